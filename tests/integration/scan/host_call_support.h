// A host that calls the driver's exports while a page of a small job is open: the exports it
// binds, each call as such a host makes it, a read that hands its progress reports to a hook,
// and what the call and the page must show for each outcome.
#pragma once
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "host_scan_support.h"

namespace hostscan {

// A small gray page: a few reads of the host's buffer, quick under every preset.
inline const Request kPage{"300 dpi gray simplex", 2, 8, 1, 300, 0, 0, 1200, 200};
// Sheets a little longer than the window: the simulator draws no more of them than that.
inline constexpr char kFeeder[] = "sheets 3\nsheet-lines 300 300 300\n";
inline constexpr Pair kBusy{150, 2000};
inline constexpr Pair kAborted{159, 2010};
inline constexpr Pair kParameter{151, 2005};

// The callback has no context argument: the running row's hook.
inline std::function<void(uint32_t)> g_onProgress;
inline void Progress(uint32_t delivered) {
  if (g_onProgress) g_onProgress(delivered);
}

// Under TSan every n-th row of a table runs, n from the named variable.
inline bool RowRuns(const char* stepVariable, size_t index) {
  const char* step = std::getenv(stepVariable);
  const size_t n = step ? std::strtoul(step, nullptr, 10) : 1;
  return n <= 1 || index % n == 0;
}

enum class Outcome {
  Works,           // answers 1; the page comes out whole
  ParameterError,  // answers 0 with 151 / 2005 (this scanner has no concern areas), a stored
                   // failure: the page fails with it or comes out whole
  Cancels,         // the page comes out whole or fails with 159 / 2010
  Refused,         // answers 0 with 150 / 2000 at once and changes nothing: the page comes out
                   // whole
  DeviceBusy,      // a device command during the job: 0 with 150 / 2000 at once, the page fails
  Terminates,      // answers 1; the read gives up with 159 / 2010, then the driver has ended
};

class HostCalls : public HostScan {
 protected:
  void SetUp() override {
    HostScan::SetUp();
    if (HasFatalFailure()) return;
    Bind(resetScanner, "ResetScanner");
    Bind(readScanEx, "ReadScanEx");
    Bind(readScan, "ReadScan");
    Bind(getBackgroundRaster, "GetBackgroundRaster");
    Bind(getMicrData, "GetMicrData");
    Bind(setGammaTable, "SetGammaTable");
    Bind(switchStrip, "SwitchStrip");
    Bind(tuneScanLength, "TuneScanLength");
    Bind(send2DConvolutionFilter, "Send2DConvolutionFilter");
    Bind(sendUltraSonicConcernArea, "SendUltraSonicConcernArea");
    Bind(setImprinterParameter, "SetImprinterParameter");
    Bind(setPowerSaveTime, "SetPowerSaveTime");
    Bind(getScannerStatusEx, "GetScannerStatusEx");
  }
  void TearDown() override {
    g_onProgress = nullptr;
    HostScan::TearDown();
  }

  // Begins a job of the small page on a full feeder.
  void Begin() {
    Start(kFeeder);
    ScanParameter p = kPage.Record();
    ASSERT_EQ(setScanParameter(&p), 1) << LastStatus();
    ASSERT_EQ(startScanJob(), 1);
  }

  // Reads the open page with the progress callback and the effective sizes, until it ends or a
  // call fails.
  Side ReadWithProgress() {
    Side side;
    std::vector<uint8_t> buffer(readSize_);
    for (int call = 0; call < 64 && !side.ended && !side.failed; ++call) {
      IOStatus2 s{};
      s.dwSize = sizeof s;
      s.dwFlags = 0x90000000u;  // the callback and the effective sizes
      s.pBuffer = buffer.data();
      s.dwBufferSize = static_cast<uint32_t>(buffer.size());
      s.status_func = &Progress;
      const bool ok = readScanEx2(&s) == 1;
      side.failed = !ok && s.dwReturnsize < s.dwBufferSize;
      if (side.failed) side.failure = Status();
      side.ended = (s.bStatus[0] & 0x82) == 0x82;
      side.image.insert(side.image.end(), buffer.begin() + s.dwEffectiveOffset,
                        buffer.begin() + s.dwEffectiveOffset + s.dwEffectiveSize);
      if (side.ended) side.padding = s.dwReturnsize - s.dwEffectiveOffset - s.dwEffectiveSize;
    }
    return side;
  }

  // What the call answered (ret, then the status pair) and the page it was made in.
  void CheckOutcome(Outcome outcome, int32_t ret, const Pair& pair, const Side& side) {
    // The page fails with the pair or comes out whole.
    auto wholeOrFailedWith = [&](const Pair& failure) {
      if (side.failed)
        EXPECT_EQ(side.failure, failure);
      else
        CheckSide(kPage, 0, 0, side);
    };
    switch (outcome) {
      case Outcome::Works:
        EXPECT_EQ(ret, 1) << pair;
        CheckSide(kPage, 0, 0, side);
        break;
      case Outcome::ParameterError:
        EXPECT_EQ(ret, 0);
        EXPECT_EQ(pair, kParameter);
        wholeOrFailedWith(kParameter);
        break;
      case Outcome::Cancels:
        wholeOrFailedWith(kAborted);
        break;
      case Outcome::Refused:
        EXPECT_EQ(ret, 0);
        EXPECT_EQ(pair, kBusy);
        CheckSide(kPage, 0, 0, side);
        break;
      case Outcome::DeviceBusy:
        EXPECT_EQ(ret, 0);
        EXPECT_EQ(pair, kBusy);
        EXPECT_TRUE(side.failed);
        EXPECT_EQ(side.failure, kBusy);
        break;
      case Outcome::Terminates:
        EXPECT_EQ(ret, 1);
        EXPECT_TRUE(side.failed);
        EXPECT_EQ(side.failure, kAborted);
        break;
    }
  }

  // After a row: the job ends, and a new job on a new feeder scans its first page whole. A row
  // that ended the driver has the host start it again first.
  void ScanAgain(bool driverEnded = false) {
    if (driverEnded) {
      EXPECT_EQ(stopScan(), 1);
      ASSERT_EQ(initializeDriver(), 1);
    }
    stopScan();
    endScanJob();
    ASSERT_EQ(load_(scenarioFile_.c_str()), 1);
    ASSERT_EQ(initializeScanner(), 1) << LastStatus();
    // A job of one page: it leaves the other sheets in the feeder, as its end does not drain.
    Request one = kPage;
    one.pagesThisJob = 1;
    const Job job = RunJob(one, 1);
    ASSERT_EQ(job.pages.size(), 1u);
    CheckSide(kPage, 0, 0, job.pages[0]);
  }

  // A read of the page's data into a buffer of its own, and the status byte it reported.
  int32_t ReadInto(std::vector<uint8_t>* buffer, uint8_t* bStatus = nullptr) {
    IOStatus2 s{};
    s.dwSize = sizeof s;
    s.pBuffer = buffer->data();
    s.dwBufferSize = static_cast<uint32_t>(buffer->size());
    const int32_t ret = readScanEx2(&s);
    if (bStatus) *bStatus = s.bStatus[0];
    return ret;
  }

  // The exports as the tables call them, by name, each answering its result (the void ones 1);
  // a row that needs another call brings its own.
  static std::function<int32_t(HostCalls&)> CallOf(const char* name) {
    static std::vector<uint8_t> buffer(4096);
    static uint8_t raster[64];
    static uint8_t identity[256];
    for (int i = 0; i < 256; ++i) identity[i] = static_cast<uint8_t>(i);
    const std::vector<std::pair<const char*, std::function<int32_t(HostCalls&)>>> calls = {
        // Status and state.
        {"GetScannerStatus",
         [](HostCalls& h) {
           uint8_t s = 0;
           return h.getScannerStatus(0, 0, 0, &s);
         }},
        {"GetScannerStatusEx",
         [](HostCalls& h) {
           int32_t s = 0;
           return h.getScannerStatusEx(0, 0, 0, &s);
         }},
        {"GetLastStatusCode",
         [](HostCalls& h) {
           int32_t code = 0;
           return h.getLastStatusCode(0, &code);
         }},
        {"GetADFStatus",
         [](HostCalls& h) {
           uint8_t s = 0;
           return h.getADFStatus(&s);
         }},
        {"GetMicrData",
         [](HostCalls& h) {
           uint8_t data[80];
           T_MICR_DATA m{};
           m.pData = data;
           return h.getMicrData(&m);
         }},
        {"GetBackgroundRaster",
         [](HostCalls& h) { return h.getBackgroundRaster(raster, sizeof raster); }},
        // Settings.
        {"SetScanParameter, the same record",
         [](HostCalls& h) {
           ScanParameter p = kPage.Record();
           return h.setScanParameter(&p);
         }},
        {"SetGammaTable", [](HostCalls& h) { return h.setGammaTable(identity, 0, 256); }},
        {"SwitchStrip", [](HostCalls& h) { return h.switchStrip(1); }},
        {"TuneScanLength", [](HostCalls& h) { return h.tuneScanLength(1, 10, 0); }},
        {"Send2DConvolutionFilter",
         [](HostCalls& h) {
           const int8_t c[24] = {1, -1, 2, -2};
           return h.send2DConvolutionFilter(1, c);
         }},
        {"SetImprinterParameter",
         [](HostCalls& h) {
           uint8_t record[64] = {64};
           record[4] = 1;  // the counter on
           return h.setImprinterParameter(record, nullptr, nullptr, nullptr);
         }},
        {"SendUltraSonicConcernArea",
         [](HostCalls& h) {
           static UltraSonicConcernArea a{};
           a.ItemCount = 1;
           a.AreaPosition[1] = 100;
           return h.sendUltraSonicConcernArea(&a);
         }},
        {"DoCancel", [](HostCalls& h) { return h.doCancel(), 1; }},
        // The job.
        {"StartScanJob", [](HostCalls& h) { return h.startScanJob(); }},
        {"StartScan", [](HostCalls& h) { return h.startScan(); }},
        {"StopScan", [](HostCalls& h) { return h.stopScan(); }},
        {"EndScanJob", [](HostCalls& h) { return h.endScanJob(); }},
        {"ReadScanEx2", [](HostCalls& h) { return h.ReadInto(&buffer); }},
        {"ReadScanEx",
         [](HostCalls& h) {
           ReadScanExRecord r{};
           r.pBuffer = buffer.data();
           r.dwCount = static_cast<uint32_t>(buffer.size());
           return h.readScanEx(&r);
         }},
        {"ReadScan",
         [](HostCalls& h) {
           return h.readScan(0, buffer.data(), static_cast<uint32_t>(buffer.size()));
         }},
        // The lifecycle.
        {"InitializeDriver", [](HostCalls& h) { return h.initializeDriver(); }},
        {"InitializeScanner", [](HostCalls& h) { return h.initializeScanner(); }},
        {"ResetScanner", [](HostCalls& h) { return h.resetScanner(); }},
        {"SelectDevice", [](HostCalls& h) { return h.selectDevice(""); }},
        {"TerminateDriver", [](HostCalls& h) { return h.terminateDriver(); }},
    };
    for (const auto& [n, call] : calls)
      if (std::strcmp(n, name) == 0) return call;
    ADD_FAILURE() << "no call for " << name;
    return [](HostCalls&) { return -1; };
  }

  decltype(&ResetScanner) resetScanner = nullptr;
  decltype(&ReadScanEx) readScanEx = nullptr;
  decltype(&ReadScan) readScan = nullptr;
  decltype(&GetBackgroundRaster) getBackgroundRaster = nullptr;
  decltype(&GetMicrData) getMicrData = nullptr;
  decltype(&SetGammaTable) setGammaTable = nullptr;
  decltype(&SwitchStrip) switchStrip = nullptr;
  decltype(&TuneScanLength) tuneScanLength = nullptr;
  decltype(&Send2DConvolutionFilter) send2DConvolutionFilter = nullptr;
  decltype(&SendUltraSonicConcernArea) sendUltraSonicConcernArea = nullptr;
  decltype(&SetImprinterParameter) setImprinterParameter = nullptr;
  decltype(&SetPowerSaveTime) setPowerSaveTime = nullptr;
  decltype(&GetScannerStatusEx) getScannerStatusEx = nullptr;
};

}  // namespace hostscan
