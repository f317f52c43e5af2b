// A host that reads on a worker thread and hands each progress report to its window thread,
// waiting until that thread is done with it, while the window thread calls the driver: every
// export such a thread may call returns while the read still waits, through the built library
// against the simulated scanner. Each row then checks the page line by line (or its failure
// pair), ends the job and scans a whole page on a new feeder.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host_scan_support.h"

namespace {

using namespace hostscan;

const Request kPage{"300 dpi gray simplex", 2, 8, 1, 300, 0, 0, 1200, 200};
constexpr char kFeeder[] = "sheets 3\nsheet-lines 300 300 300\n";
constexpr Pair kBusy{150, 2000};
constexpr Pair kAborted{159, 2010};
constexpr Pair kParameter{151, 2005};

// Only to turn a call that never returns into a failure: the callback gives up after this.
constexpr auto kCallBound = std::chrono::seconds(60);

// The callback has no context argument: the running row's hook.
std::function<void(uint32_t)> g_onProgress;
void Progress(uint32_t delivered) {
  if (g_onProgress) g_onProgress(delivered);
}

// Under TSan every n-th row runs (KQ_WINDOW_ROW_STEP).
bool RowRuns(size_t index) {
  const char* step = std::getenv("KQ_WINDOW_ROW_STEP");
  const size_t n = step ? std::strtoul(step, nullptr, 10) : 1;
  return n <= 1 || index % n == 0;
}

enum class Outcome {
  Works,           // answers 1; the page comes out whole
  ParameterError,  // answers 0 with 151 / 2005 (this scanner has no concern areas), a stored
                   // failure: the page fails with it or comes out whole
  Cancels,         // the page comes out whole or fails with 159 / 2010
  Refused,         // answers 0 with 150 / 2000 and changes nothing: the page comes out whole
  Terminates,      // answers 1; the read gives up with 159 / 2010, then the driver has ended
};

class HostWindowThread : public HostScan {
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
    Bind(getScannerStatusEx, "GetScannerStatusEx");
  }
  void TearDown() override {
    g_onProgress = nullptr;
    HostScan::TearDown();
  }

  // After a row: the job ends, and a new job on a new feeder scans its first page whole.
  void ScanAgain() {
    stopScan();
    endScanJob();
    ASSERT_EQ(load_(scenarioFile_.c_str()), 1);
    ASSERT_EQ(initializeScanner(), 1) << LastStatus();
    Request one = kPage;
    one.pagesThisJob = 1;
    const Job job = RunJob(one, 1);
    ASSERT_EQ(job.pages.size(), 1u);
    CheckSide(kPage, 0, 0, job.pages[0]);
  }

  struct Row {
    const char* name;
    Outcome outcome;
    std::function<int32_t(HostWindowThread&)> call;
  };
  static std::vector<Row> Rows();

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
  decltype(&GetScannerStatusEx) getScannerStatusEx = nullptr;
};

std::vector<HostWindowThread::Row> HostWindowThread::Rows() {
  using H = HostWindowThread;
  static std::vector<uint8_t> other(4096);
  static uint8_t raster[64];
  static uint8_t identity[256];
  for (int i = 0; i < 256; ++i) identity[i] = static_cast<uint8_t>(i);
  return {
      // Status and state.
      {"GetScannerStatus", Outcome::Works,
       [](H& h) {
         uint8_t s = 0;
         return h.getScannerStatus(0, 0, 0, &s);
       }},
      {"GetScannerStatusEx", Outcome::Works,
       [](H& h) {
         int32_t s = 0;
         return h.getScannerStatusEx(0, 0, 0, &s);
       }},
      {"GetLastStatusCode", Outcome::Works,
       [](H& h) {
         int32_t code = 0;
         return h.getLastStatusCode(0, &code);
       }},
      {"GetADFStatus", Outcome::Works,
       [](H& h) {
         uint8_t s = 0;
         return h.getADFStatus(&s);
       }},
      {"GetEOPStatus", Outcome::Works, [](H& h) { return h.getEOPStatus() == 0 ? 1 : -1; }},
      {"GetMicrData", Outcome::Works,
       [](H& h) {
         uint8_t data[80];
         T_MICR_DATA m{};
         m.pData = data;
         return h.getMicrData(&m);
       }},
      {"GetBackgroundRaster", Outcome::Works,
       [](H& h) { return h.getBackgroundRaster(raster, sizeof raster); }},
      // Settings: a running job keeps its values.
      {"SetScanParameter, the same record", Outcome::Works,
       [](H& h) {
         ScanParameter p = kPage.Record();
         return h.setScanParameter(&p);
       }},
      {"SetGammaTable", Outcome::Works, [](H& h) { return h.setGammaTable(identity, 0, 256); }},
      {"SetSpeedMode", Outcome::Works, [](H& h) { return h.setSpeedMode(0), 1; }},
      {"SwitchStrip", Outcome::Works, [](H& h) { return h.switchStrip(1); }},
      {"TuneScanLength", Outcome::Works, [](H& h) { return h.tuneScanLength(1, 10, 0); }},
      {"Send2DConvolutionFilter", Outcome::Works,
       [](H& h) {
         const int8_t c[24] = {1, -1, 2, -2};
         return h.send2DConvolutionFilter(1, c);
       }},
      {"SetImprinterParameter", Outcome::Works,
       [](H& h) {
         uint8_t record[64] = {64};
         record[4] = 1;  // the counter on
         return h.setImprinterParameter(record, nullptr, nullptr, nullptr);
       }},
      {"SendUltraSonicConcernArea", Outcome::ParameterError,
       [](H& h) {
         static UltraSonicConcernArea a{};
         a.ItemCount = 1;
         a.AreaPosition[1] = 100;
         return h.sendUltraSonicConcernArea(&a);
       }},
      {"DoCancel", Outcome::Cancels, [](H& h) { return h.doCancel(), 1; }},
      // The job: the read's page and job stay its own.
      {"StartScanJob", Outcome::Refused, [](H& h) { return h.startScanJob(); }},
      {"StartScan", Outcome::Refused, [](H& h) { return h.startScan(); }},
      {"StopScan", Outcome::Refused, [](H& h) { return h.stopScan(); }},
      {"EndScanJob", Outcome::Refused, [](H& h) { return h.endScanJob(); }},
      {"ReadScanEx2", Outcome::Refused,
       [](H& h) {
         IOStatus2 s{};
         s.dwSize = sizeof s;
         s.pBuffer = other.data();
         s.dwBufferSize = static_cast<uint32_t>(other.size());
         return h.readScanEx2(&s);
       }},
      {"ReadScanEx", Outcome::Refused,
       [](H& h) {
         ReadScanExRecord r{};
         r.pBuffer = other.data();
         r.dwCount = static_cast<uint32_t>(other.size());
         return h.readScanEx(&r);
       }},
      {"ReadScan", Outcome::Refused,
       [](H& h) { return h.readScan(0, other.data(), static_cast<uint32_t>(other.size())); }},
      // The lifecycle: nothing the read uses is cleared or freed under it.
      {"InitializeDriver", Outcome::Refused, [](H& h) { return h.initializeDriver(); }},
      {"InitializeScanner", Outcome::Refused, [](H& h) { return h.initializeScanner(); }},
      {"ResetScanner", Outcome::Refused, [](H& h) { return h.resetScanner(); }},
      {"SelectDevice", Outcome::Refused, [](H& h) { return h.selectDevice(""); }},
      {"TerminateDriver", Outcome::Terminates, [](H& h) { return h.terminateDriver(); }},
  };
}

// The window thread: it makes the row's call when the reader's callback hands it a report,
// and tells the callback when the call has returned.
struct Handover {
  std::mutex m;
  std::condition_variable cv;
  bool asked = false, returned = false, readDone = false;
};

TEST_F(HostWindowThread, EveryExportReturnsWhileTheReadWaitsForIt) {
  const std::vector<Row> rows = Rows();
  for (size_t index = 0; index < rows.size(); ++index) {
    if (!RowRuns(index)) continue;
    const Row& row = rows[index];
    SCOPED_TRACE(row.name);
    Deadline deadline(row.name, 300);
    Start(kFeeder);
    ScanParameter p = kPage.Record();
    ASSERT_EQ(setScanParameter(&p), 1) << LastStatus();
    ASSERT_EQ(startScanJob(), 1);
    ASSERT_EQ(startScan(), 1) << LastStatus();

    Handover h;
    bool gaveUp = false;
    // The first progress report waits until the window thread's call has returned.
    g_onProgress = [&](uint32_t) {
      std::unique_lock<std::mutex> lock(h.m);
      if (h.asked) return;
      h.asked = true;
      h.cv.notify_all();
      gaveUp = !h.cv.wait_for(lock, kCallBound, [&] { return h.returned; });
    };
    Side side;
    std::thread reader([&] {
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
      std::lock_guard<std::mutex> lock(h.m);
      h.readDone = true;
      h.cv.notify_all();
    });

    int32_t ret = -1;
    Pair pair;
    {
      std::unique_lock<std::mutex> lock(h.m);
      h.cv.wait(lock, [&] { return h.asked || h.readDone; });
    }
    const bool asked = h.asked;
    if (asked) {
      ret = row.call(*this);
      pair = Status();
      std::lock_guard<std::mutex> lock(h.m);
      h.returned = true;
      h.cv.notify_all();
    }
    reader.join();
    g_onProgress = nullptr;
    ASSERT_TRUE(asked) << "the read made no progress report";
    EXPECT_FALSE(gaveUp) << "the call returned only after the read";
    EXPECT_TRUE(side.ended || side.failed) << "the page neither ended nor failed";

    switch (row.outcome) {
      case Outcome::Works:
        EXPECT_EQ(ret, 1) << pair;
        CheckSide(kPage, 0, 0, side);
        break;
      case Outcome::ParameterError:
        EXPECT_EQ(ret, 0);
        EXPECT_EQ(pair, kParameter);
        if (side.failed)
          EXPECT_EQ(side.failure, kParameter);
        else
          CheckSide(kPage, 0, 0, side);
        break;
      case Outcome::Cancels:
        if (side.failed)
          EXPECT_EQ(side.failure, kAborted);
        else
          CheckSide(kPage, 0, 0, side);
        break;
      case Outcome::Refused:
        EXPECT_EQ(ret, 0);
        EXPECT_EQ(pair, kBusy);
        CheckSide(kPage, 0, 0, side);
        break;
      case Outcome::Terminates:
        EXPECT_EQ(ret, 1);
        EXPECT_TRUE(side.failed);
        EXPECT_EQ(side.failure, kAborted);
        // The driver has ended: the host starts it again.
        EXPECT_EQ(stopScan(), 1);
        ASSERT_EQ(initializeDriver(), 1);
        break;
    }
    ASSERT_NO_FATAL_FAILURE(ScanAgain());
    EXPECT_EQ(terminateDriver(), 1);
    started_ = false;
  }
}

}  // namespace
