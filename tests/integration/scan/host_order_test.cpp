// A host that calls the driver out of the expected order, through the built library against the
// simulated scanner: exports called from a read's progress callback, and every page and job
// export in every state of a job. Each case ends its job and scans a whole page afterwards; a
// page that reports its end at 0/0 must be the device's page, line for line.
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "host_scan_support.h"

namespace {

using namespace hostscan;

// A small gray page: a few reads of the host's buffer, quick under every preset.
const Request kPage{"300 dpi gray simplex", 2, 8, 1, 300, 0, 0, 1200, 200};
// Sheets a little longer than the window: the simulator draws no more of them than that.
constexpr char kFeeder[] = "sheets 3\nsheet-lines 300 300 300\n";
constexpr Pair kBusy{150, 2000};
constexpr Pair kAborted{159, 2010};

// The callback has no context argument: the running case's hook.
std::function<void(uint32_t)> g_onProgress;
void Progress(uint32_t delivered) {
  if (g_onProgress) g_onProgress(delivered);
}

// Under TSan every n-th case of the state table runs (KQ_ORDER_ROW_STEP): a step prime to the
// seven states samples every export and every state.
bool CaseRuns(size_t index) {
  const char* step = std::getenv("KQ_ORDER_ROW_STEP");
  const size_t n = step ? std::strtoul(step, nullptr, 10) : 1;
  return n <= 1 || index % n == 0;
}

class HostOrder : public HostScan {
 protected:
  void SetUp() override {
    HostScan::SetUp();
    if (HasFatalFailure()) return;
    Bind(resetScanner, "ResetScanner");
    Bind(readScanEx, "ReadScanEx");
    Bind(readScan, "ReadScan");
    Bind(getBackgroundRaster, "GetBackgroundRaster");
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

  uint64_t PageBytes() const { return uint64_t{kPage.LineBytes()} * kPage.Lines(); }

  // Begins a job of the small page on a full feeder.
  void Begin() {
    Start(kFeeder);
    ScanParameter p = kPage.Record();
    ASSERT_EQ(setScanParameter(&p), 1) << LastStatus();
    ASSERT_EQ(startScanJob(), 1);
  }

  // A page that says it ended at 0/0 is the sheet's; any other page failed with a pair.
  void CheckPage(const Side& got, uint32_t sheet) {
    if (got.ended && !got.failed) {
      CheckSide(kPage, sheet, 0, got);
    } else {
      EXPECT_TRUE(got.failed) << "the page neither ended nor failed";
      EXPECT_NE(got.failure, Pair{}) << "a page that failed must say why";
    }
  }

  // After a case: the job ends, and a new job on a new feeder scans its first page whole.
  void ScanAgain() {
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

  // The tables of the tests below: they call the fixture's exports.
  static int32_t ReadInto(HostOrder& h, std::vector<uint8_t>* buffer, uint8_t* bStatus);
  static std::vector<struct Reentry> ReentryRows();
  static std::vector<struct OrderRow> OrderRows();

  decltype(&ResetScanner) resetScanner = nullptr;
  decltype(&ReadScanEx) readScanEx = nullptr;
  decltype(&ReadScan) readScan = nullptr;
  decltype(&GetBackgroundRaster) getBackgroundRaster = nullptr;
  decltype(&SetGammaTable) setGammaTable = nullptr;
  decltype(&SwitchStrip) switchStrip = nullptr;
  decltype(&TuneScanLength) tuneScanLength = nullptr;
  decltype(&Send2DConvolutionFilter) send2DConvolutionFilter = nullptr;
  decltype(&SendUltraSonicConcernArea) sendUltraSonicConcernArea = nullptr;
  decltype(&SetImprinterParameter) setImprinterParameter = nullptr;
  decltype(&SetPowerSaveTime) setPowerSaveTime = nullptr;
  decltype(&GetScannerStatusEx) getScannerStatusEx = nullptr;
};

// One call of an export as a host makes it; its result (the void ones answer 1).
using Call = std::function<int32_t(HostOrder&)>;

int32_t HostOrder::ReadInto(HostOrder& h, std::vector<uint8_t>* buffer, uint8_t* bStatus) {
  IOStatus2 s{};
  s.dwSize = sizeof s;
  s.pBuffer = buffer->data();
  s.dwBufferSize = static_cast<uint32_t>(buffer->size());
  const int32_t ret = h.readScanEx2(&s);
  if (bStatus) *bStatus = s.bStatus[0];
  return ret;
}

// ---- Exports called from the progress callback ----

enum class Outcome {
  Works,       // answers 1 and the page comes out whole
  Cancels,     // the page comes out whole or fails with 159 / 2010
  Refused,     // answers 0 with 150 / 2000 at once, changes nothing: the page comes out whole
  DeviceBusy,  // a device command during the job: 0 with 150 / 2000 at once, the page fails
  Terminates,  // answers 1; the read gives up with 159 / 2010, then the driver has ended
};

struct Reentry {
  const char* name;
  Outcome outcome;
  Call call;
};

std::vector<Reentry> HostOrder::ReentryRows() {
  static std::vector<uint8_t> nested(4096);
  static uint8_t raster[64];
  return {
      {"DoCancel", Outcome::Cancels, [](HostOrder& h) { return h.doCancel(), 1; }},
      {"GetScannerStatus", Outcome::Works,
       [](HostOrder& h) {
         uint8_t s = 0;
         return h.getScannerStatus(0, 0, 0, &s);
       }},
      {"GetScannerStatusEx", Outcome::Works,
       [](HostOrder& h) {
         int32_t s = 0;
         return h.getScannerStatusEx(0, 0, 0, &s);
       }},
      {"GetADFStatus", Outcome::Works,
       [](HostOrder& h) {
         uint8_t s = 0;
         return h.getADFStatus(&s);
       }},
      {"GetEOPStatus", Outcome::Works, [](HostOrder& h) { return h.getEOPStatus(), 1; }},
      {"SetScanParameter, the same record", Outcome::Works,
       [](HostOrder& h) {
         ScanParameter p = kPage.Record();
         return h.setScanParameter(&p);
       }},
      {"GetBackgroundRaster", Outcome::Works,
       [](HostOrder& h) { return h.getBackgroundRaster(raster, sizeof raster); }},
      {"StartScanJob", Outcome::Refused, [](HostOrder& h) { return h.startScanJob(); }},
      {"StartScan", Outcome::Refused, [](HostOrder& h) { return h.startScan(); }},
      {"StopScan", Outcome::Refused, [](HostOrder& h) { return h.stopScan(); }},
      {"EndScanJob", Outcome::Refused, [](HostOrder& h) { return h.endScanJob(); }},
      {"ReadScanEx2", Outcome::Refused, [](HostOrder& h) { return ReadInto(h, &nested, nullptr); }},
      {"ReadScan", Outcome::Refused,
       [](HostOrder& h) {
         return h.readScan(0, nested.data(), static_cast<uint32_t>(nested.size()));
       }},
      {"InitializeDriver", Outcome::Refused, [](HostOrder& h) { return h.initializeDriver(); }},
      {"InitializeScanner", Outcome::Refused, [](HostOrder& h) { return h.initializeScanner(); }},
      {"ResetScanner", Outcome::Refused, [](HostOrder& h) { return h.resetScanner(); }},
      {"SelectDevice", Outcome::Refused, [](HostOrder& h) { return h.selectDevice(""); }},
      // A device command would wait out the lock the job holds: refused at once instead.
      {"SetPowerSaveTime", Outcome::DeviceBusy,
       [](HostOrder& h) { return h.setPowerSaveTime(15); }},
      {"TerminateDriver", Outcome::Terminates, [](HostOrder& h) { return h.terminateDriver(); }},
  };
}

TEST_F(HostOrder, ExportsCalledFromTheProgressCallback) {
  const std::vector<Reentry> rows = ReentryRows();
  for (const Reentry& row : rows) {
    SCOPED_TRACE(row.name);
    Deadline deadline(row.name, 300);
    ASSERT_NO_FATAL_FAILURE(Begin());
    ASSERT_EQ(startScan(), 1) << LastStatus();

    // The first progress report of the page calls the export, once.
    bool called = false;
    int32_t nestedRet = -1;
    Pair nestedPair;
    g_onProgress = [&](uint32_t) {
      if (called) return;
      called = true;
      nestedRet = row.call(*this);
      nestedPair = Status();
    };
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
    g_onProgress = nullptr;
    ASSERT_TRUE(called);
    EXPECT_TRUE(side.ended || side.failed) << "the page neither ended nor failed";

    switch (row.outcome) {
      case Outcome::Works:
        EXPECT_EQ(nestedRet, 1) << nestedPair;
        CheckSide(kPage, 0, 0, side);
        break;
      case Outcome::Cancels:
        if (side.failed)
          EXPECT_EQ(side.failure, kAborted);
        else
          CheckSide(kPage, 0, 0, side);
        break;
      case Outcome::Refused:
        EXPECT_EQ(nestedRet, 0);
        EXPECT_EQ(nestedPair, kBusy);
        CheckSide(kPage, 0, 0, side);
        break;
      case Outcome::DeviceBusy:
        EXPECT_EQ(nestedRet, 0);
        EXPECT_EQ(nestedPair, kBusy);
        EXPECT_TRUE(side.failed);
        EXPECT_EQ(side.failure, kBusy);
        break;
      case Outcome::Terminates:
        EXPECT_EQ(nestedRet, 1);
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

// ---- Every page and job export in every state of a job ----

enum class State {
  NoJob,           // parameters set, nothing started
  JobNoPage,       // the job started by the background raster, no page
  PageUnread,      // StartScan, nothing read
  PagePartlyRead,  // one read of the page
  PageAtItsEnd,    // read to its end and one read more, no StopScan
  AfterStopScan,   // the first page ended, the job goes on
  AfterEndScanJob,
};

const char* StateName(State s) {
  switch (s) {
    case State::NoJob:
      return "no job";
    case State::JobNoPage:
      return "job started, no page";
    case State::PageUnread:
      return "page started, unread";
    case State::PagePartlyRead:
      return "page partly read";
    case State::PageAtItsEnd:
      return "page at its end";
    case State::AfterStopScan:
      return "after StopScan";
    case State::AfterEndScanJob:
      return "after EndScanJob";
  }
  return "";
}

bool PageOpen(State s) {
  return s == State::PageUnread || s == State::PagePartlyRead || s == State::PageAtItsEnd;
}

enum class Kind { Start, Read, Other };

struct OrderRow {
  const char* name;
  Kind kind;
  Call call;
};

std::vector<OrderRow> HostOrder::OrderRows() {
  static std::vector<uint8_t> buffer(4096);
  static uint8_t raster[64];
  static uint8_t identity[256];
  for (int i = 0; i < 256; ++i) identity[i] = static_cast<uint8_t>(i);
  return {
      {"StartScanJob", Kind::Other, [](HostOrder& h) { return h.startScanJob(); }},
      {"StartScan", Kind::Start, [](HostOrder& h) { return h.startScan(); }},
      {"StopScan", Kind::Other, [](HostOrder& h) { return h.stopScan(); }},
      {"EndScanJob", Kind::Other, [](HostOrder& h) { return h.endScanJob(); }},
      {"ReadScanEx2", Kind::Read, [](HostOrder& h) { return ReadInto(h, &buffer, nullptr); }},
      {"ReadScanEx", Kind::Read,
       [](HostOrder& h) {
         ReadScanExRecord r{};
         r.pBuffer = buffer.data();
         r.dwCount = static_cast<uint32_t>(buffer.size());
         return h.readScanEx(&r);
       }},
      {"ReadScan", Kind::Read,
       [](HostOrder& h) {
         return h.readScan(0, buffer.data(), static_cast<uint32_t>(buffer.size()));
       }},
      {"GetBackgroundRaster", Kind::Other,
       [](HostOrder& h) { return h.getBackgroundRaster(raster, sizeof raster); }},
      {"SetScanParameter, the same record", Kind::Other,
       [](HostOrder& h) {
         ScanParameter p = kPage.Record();
         return h.setScanParameter(&p);
       }},
      {"SetScanParameter, another window", Kind::Other,
       [](HostOrder& h) {
         ScanParameter p = kPage.Record();
         p.Top += 100;
         return h.setScanParameter(&p);
       }},
      {"SetBatchScanParameter", Kind::Other,
       [](HostOrder& h) {
         BatchScanParameter b{};
         b.dwMaximumCacheSize = 16u << 20;
         return h.setBatchScanParameter(&b);
       }},
      {"SetGammaTable", Kind::Other,
       [](HostOrder& h) { return h.setGammaTable(identity, 0, 256); }},
      {"SetSpeedMode", Kind::Other, [](HostOrder& h) { return h.setSpeedMode(1), 1; }},
      {"SwitchStrip", Kind::Other, [](HostOrder& h) { return h.switchStrip(1); }},
      {"TuneScanLength", Kind::Other, [](HostOrder& h) { return h.tuneScanLength(1, 10, 0); }},
      {"Send2DConvolutionFilter", Kind::Other,
       [](HostOrder& h) {
         const int8_t c[24] = {1, -1, 2, -2};
         return h.send2DConvolutionFilter(1, c);
       }},
      {"SendUltraSonicConcernArea", Kind::Other,
       [](HostOrder& h) {
         static UltraSonicConcernArea a{};
         a.ItemCount = 1;
         a.AreaPosition[1] = 100;
         return h.sendUltraSonicConcernArea(&a);
       }},
      {"SetImprinterParameter", Kind::Other,
       [](HostOrder& h) {
         uint8_t record[64] = {64};
         record[4] = 1;  // the counter on
         return h.setImprinterParameter(record, nullptr, nullptr, nullptr);
       }},
  };
}

TEST_F(HostOrder, EveryJobExportInEveryJobState) {
  const State states[] = {State::NoJob,          State::JobNoPage,    State::PageUnread,
                          State::PagePartlyRead, State::PageAtItsEnd, State::AfterStopScan,
                          State::AfterEndScanJob};
  const std::vector<OrderRow> rows = OrderRows();
  size_t index = 0;
  for (const OrderRow& row : rows) {
    for (State state : states) {
      // A read in an open page is the page's own road, which the scan tests cover.
      if (row.kind == Kind::Read && PageOpen(state)) continue;
      if (!CaseRuns(index++)) continue;
      const std::string what = std::string(row.name) + " when " + StateName(state);
      SCOPED_TRACE(what);
      Deadline deadline(what.c_str(), 300);
      ASSERT_NO_FATAL_FAILURE(Begin());

      int32_t ret = -1;
      Pair pair;
      auto callRow = [&] {
        ret = row.call(*this);
        pair = Status();
      };
      // The sheet of the page the row opens or finds open, and that page as read.
      uint32_t sheet = 0;
      Side page;
      bool pageRead = false;
      const std::vector<uint8_t> pad = Padding(kPage);
      switch (state) {
        case State::NoJob:
          callRow();
          break;
        case State::JobNoPage:
          ASSERT_EQ(getBackgroundRaster(nullptr, 0), 1) << Status();
          callRow();
          break;
        case State::PageUnread:
          ASSERT_EQ(startScan(), 1) << Status();
          callRow();
          page = ReadSide(PageBytes(), pad);
          pageRead = true;
          break;
        case State::PagePartlyRead: {
          ASSERT_EQ(startScan(), 1) << Status();
          bool once = false;
          page = ReadSide(PageBytes(), pad, [&](uint64_t) {
            if (!once) callRow();
            once = true;
          });
          pageRead = true;
          break;
        }
        case State::PageAtItsEnd:
          ASSERT_EQ(startScan(), 1) << Status();
          page = ReadSide(PageBytes(), pad);
          ASSERT_TRUE(page.ended && !page.failed) << page.failure;
          callRow();
          pageRead = true;
          break;
        case State::AfterStopScan:
          ASSERT_EQ(startScan(), 1) << Status();
          CheckSide(kPage, 0, 0, ReadSide(PageBytes(), pad));
          ASSERT_EQ(stopScan(), 1) << Status();
          sheet = 1;
          callRow();
          break;
        case State::AfterEndScanJob:
          ASSERT_EQ(startScan(), 1) << Status();
          CheckSide(kPage, 0, 0, ReadSide(PageBytes(), pad));
          ASSERT_EQ(stopScan(), 1) << Status();
          // Sheets the job had already scanned ahead are thrown away, and the host is told.
          if (endScanJob() != 1) ASSERT_EQ(Status(), kAborted);
          // A full feeder again.
          ASSERT_EQ(load_(scenarioFile_.c_str()), 1);
          ASSERT_EQ(initializeScanner(), 1) << LastStatus();
          callRow();
          break;
      }
      SCOPED_TRACE("the row answered " + std::to_string(ret));

      // What the call itself answers.
      EXPECT_TRUE(ret == 1 || (ret == 0 && pair.status != 0 && pair.detail != 0)) << pair;
      if (row.kind == Kind::Start && PageOpen(state)) {
        EXPECT_EQ(ret, 0) << "a page starts only after StopScan ended the open one";
        EXPECT_EQ(pair, kBusy);
      }
      if (row.kind == Kind::Read) {
        EXPECT_EQ(ret, 0) << "no page is open";
        EXPECT_EQ(pair, kBusy);
      }
      if (row.kind == Kind::Start && !PageOpen(state)) {
        // The page it opened is the next sheet's.
        EXPECT_EQ(ret, 1) << pair;
        if (ret == 1) {
          page = ReadSide(PageBytes(), pad);
          pageRead = true;
        }
      }
      // No page that says it ended at 0/0 is anything but the sheet's.
      if (pageRead) CheckPage(page, sheet);
      ASSERT_NO_FATAL_FAILURE(ScanAgain());
      EXPECT_EQ(terminateDriver(), 1);
      started_ = false;
    }
  }
}

// A read outside an open page delivers nothing: not the padding of the page before, not the
// next page's packets. It fails alone: the job's next page comes out whole.
TEST_F(HostOrder, ReadsBetweenPagesDeliverNothingAndFailAlone) {
  ASSERT_NO_FATAL_FAILURE(Begin());
  const std::vector<uint8_t> pad = Padding(kPage);
  for (uint32_t sheet = 0; sheet < 3; ++sheet) {
    ASSERT_EQ(startScan(), 1) << Status();
    CheckSide(kPage, sheet, 0, ReadSide(PageBytes(), pad));
    ASSERT_EQ(stopScan(), 1) << Status();
    std::vector<uint8_t> buffer(4096, 0x5A);
    uint8_t bStatus = 0xFF;
    EXPECT_EQ(ReadInto(*this, &buffer, &bStatus), 0);
    EXPECT_EQ(Status(), kBusy);
    EXPECT_EQ(bStatus, 0);
    EXPECT_EQ(buffer, std::vector<uint8_t>(4096, 0));
  }
  EXPECT_EQ(endScanJob(), 1);
}

}  // namespace
