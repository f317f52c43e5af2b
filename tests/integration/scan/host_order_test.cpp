// A host that calls the driver out of the expected order, through the built library against the
// simulated scanner: exports called from a read's progress callback, and every page and job
// export in every state of a job. Each case ends its job and scans a whole page afterwards; a
// page that reports its end at 0/0 must be the device's page, line for line.
#include <functional>
#include <string>
#include <vector>

#include "host_call_support.h"

namespace {

using namespace hostscan;

// Under TSan every n-th case of the state table runs (KQ_ORDER_ROW_STEP): a step prime to the
// seven states samples every export and every state.
bool CaseRuns(size_t index) { return RowRuns("KQ_ORDER_ROW_STEP", index); }

class HostOrder : public HostCalls {
 protected:
  uint64_t PageBytes() const { return uint64_t{kPage.LineBytes()} * kPage.Lines(); }

  // A page that says it ended at 0/0 is the sheet's; any other page failed with a pair.
  void CheckPage(const Side& got, uint32_t sheet) {
    if (got.ended && !got.failed) {
      CheckSide(kPage, sheet, 0, got);
    } else {
      EXPECT_TRUE(got.failed) << "the page neither ended nor failed";
      EXPECT_NE(got.failure, Pair{}) << "a page that failed must say why";
    }
  }

  // The tables of the tests below: they call the fixture's exports.
  static std::vector<struct Reentry> ReentryRows();
  static std::vector<struct OrderRow> OrderRows();
};

// One call of an export as a host makes it; its result (the void ones answer 1).
using Call = std::function<int32_t(HostOrder&)>;

// ---- Exports called from the progress callback ----

// A row without a call of its own makes the shared call of its name.
struct Reentry {
  const char* name;
  Outcome outcome;
  Call call = {};
};

std::vector<Reentry> HostOrder::ReentryRows() {
  return {
      {"DoCancel", Outcome::Cancels},
      {"GetScannerStatus", Outcome::Works},
      {"GetScannerStatusEx", Outcome::Works},
      {"GetADFStatus", Outcome::Works},
      {"GetEOPStatus", Outcome::Works, [](HostOrder& h) { return h.getEOPStatus(), 1; }},
      {"SetScanParameter, the same record", Outcome::Works},
      {"GetBackgroundRaster", Outcome::Works},
      {"StartScanJob", Outcome::Refused},
      {"StartScan", Outcome::Refused},
      {"StopScan", Outcome::Refused},
      {"EndScanJob", Outcome::Refused},
      {"ReadScanEx2", Outcome::Refused},
      {"ReadScan", Outcome::Refused},
      {"InitializeDriver", Outcome::Refused},
      {"InitializeScanner", Outcome::Refused},
      {"ResetScanner", Outcome::Refused},
      {"SelectDevice", Outcome::Refused},
      // A device command would wait out the lock the job holds: refused at once instead.
      {"SetPowerSaveTime", Outcome::DeviceBusy,
       [](HostOrder& h) { return h.setPowerSaveTime(15); }},
      {"TerminateDriver", Outcome::Terminates},
  };
}

TEST_F(HostOrder, ExportsCalledFromTheProgressCallback) {
  const std::vector<Reentry> rows = ReentryRows();
  for (const Reentry& row : rows) {
    SCOPED_TRACE(row.name);
    const Call call = row.call ? row.call : Call(CallOf(row.name));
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
      nestedRet = call(*this);
      nestedPair = Status();
    };
    const Side side = ReadWithProgress();
    g_onProgress = nullptr;
    ASSERT_TRUE(called);
    EXPECT_TRUE(side.ended || side.failed) << "the page neither ended nor failed";
    CheckOutcome(row.outcome, nestedRet, nestedPair, side);
    ASSERT_NO_FATAL_FAILURE(ScanAgain(row.outcome == Outcome::Terminates));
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

// A row without a call of its own makes the shared call of its name.
struct OrderRow {
  const char* name;
  Kind kind;
  Call call = {};
};

std::vector<OrderRow> HostOrder::OrderRows() {
  return {
      {"StartScanJob", Kind::Other},
      {"StartScan", Kind::Start},
      {"StopScan", Kind::Other},
      {"EndScanJob", Kind::Other},
      {"ReadScanEx2", Kind::Read},
      {"ReadScanEx", Kind::Read},
      {"ReadScan", Kind::Read},
      {"GetBackgroundRaster", Kind::Other},
      {"SetScanParameter, the same record", Kind::Other},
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
      {"SetGammaTable", Kind::Other},
      {"SetSpeedMode", Kind::Other, [](HostOrder& h) { return h.setSpeedMode(1), 1; }},
      {"SwitchStrip", Kind::Other},
      {"TuneScanLength", Kind::Other},
      {"Send2DConvolutionFilter", Kind::Other},
      {"SendUltraSonicConcernArea", Kind::Other},
      {"SetImprinterParameter", Kind::Other},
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
      const Call call = row.call ? row.call : Call(CallOf(row.name));
      auto callRow = [&] {
        ret = call(*this);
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
    EXPECT_EQ(ReadInto(&buffer, &bStatus), 0);
    EXPECT_EQ(Status(), kBusy);
    EXPECT_EQ(bStatus, 0);
    EXPECT_EQ(buffer, std::vector<uint8_t>(4096, 0));
  }
  EXPECT_EQ(endScanJob(), 1);
}

}  // namespace
