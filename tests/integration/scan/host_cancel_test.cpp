// A cancel once the device has fed and scanned sheets the host has not read yet: the job
// throws them away, and the host is told so.
#include <fstream>

#include "host_scan_support.h"
#include "platform/sync.h"

namespace {

using namespace hostscan;

class HostCancel : public HostScan {
 protected:
  // Commands of this opcode the device has taken since the call log was emptied (the
  // simulator appends every call to the file NVUSB_SIM_LOG names).
  static int CommandsTaken(const char* opcode) {
    const char* path = std::getenv("NVUSB_SIM_LOG");
    std::ifstream in(path ? path : "");
    const std::string mark = std::string(" out=") + opcode;
    int n = 0;
    for (std::string line; std::getline(in, line);)
      if (line.find(mark) != std::string::npos) ++n;
    return n;
  }
  static void EmptyCallLog() {
    if (const char* path = std::getenv("NVUSB_SIM_LOG")) std::ofstream(path, std::ios::trunc);
  }
};

// DoCancel once the device has fed and scanned every sheet, while the host is at the end of
// the first sheet's front: the page is whole, and the StopScan that throws later sheets away
// says so, since they were neither delivered nor left in the feeder (the next page finds it
// empty). The rear of the sheet being read is thrown away too, and is reported the same way.
TEST_F(HostCancel, ACancelThatDiscardsScannedSheetsIsReported) {
  struct Case {
    const char* what;
    Request request;
    uint32_t sheets;
    int32_t stop;
    Pair pair;
  };
  const Case cases[] = {
      {"simplex, two sheets read ahead", {"simplex", 4, 24, 1, 300, 0, 0, 600, 300}, 3, 0,
       {159, 2010}},
      {"duplex, two sheets read ahead", {"duplex", 4, 24, 4, 300, 0, 0, 600, 300}, 3, 0,
       {159, 2010}},
      {"duplex, only the rear of the sheet", {"duplex", 4, 24, 4, 300, 0, 0, 600, 300}, 1, 0,
       {159, 2010}},
      {"simplex, nothing after the sheet", {"simplex", 4, 24, 1, 300, 0, 0, 600, 300}, 1, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Request& r = c.request;
    EmptyCallLog();
    Start("sheets " + std::to_string(c.sheets) + "\n");
    ScanParameter p = r.Record();
    ASSERT_EQ(setScanParameter(&p), 1);
    ASSERT_EQ(startScanJob(), 1);
    ASSERT_EQ(startScan(), 1);
    CheckSide(r, 0, 0, ReadSide(uint64_t{r.LineBytes()} * r.Lines(), Padding(r)));
    // Every sheet scanned and released: the job's reading is over before the cancel comes.
    const int sheets = static_cast<int>(c.sheets);
    for (int i = 0; i < 60000 && CommandsTaken("17") < sheets; ++i) plat::SleepMs(1);
    ASSERT_EQ(CommandsTaken("1B"), sheets) << "the job did not read ahead";
    ASSERT_EQ(CommandsTaken("17"), sheets);
    doCancel();
    EXPECT_EQ(stopScan(), c.stop);
    EXPECT_EQ(Status(), c.pair);
    EXPECT_EQ(startScan(), 0) << "a discarded sheet was fed again";
    EXPECT_EQ(endScanJob(), 1);
    EXPECT_EQ(terminateDriver(), 1);
    started_ = false;
  }
}

// DoCancel before or after any read of a duplex sheet's front, once the device has scanned the
// whole three-sheet job: the front comes out whole, and its StopScan says the sheet's rear (and
// any sheet of the job after it) is thrown away, whether or not the feeder holds more sheets.
// What the host gets next is a new job's first page, the next sheet in the feeder, each side
// judged by its own lines, never a later sheet as this sheet's rear.
TEST_F(HostCancel, ACancelDuringADuplexFrontReportsTheRearItThrowsAway) {
  Request r{"duplex gray", 2, 8, 4, 300, 0, 0, 600, 300};
  r.pagesThisJob = 6;
  constexpr uint32_t kJobSheets = 3;
  const uint64_t sideBytes = uint64_t{r.LineBytes()} * r.Lines();
  // Reads that end a side: the cancel comes before the first, or after any of them.
  const uint32_t reads = static_cast<uint32_t>(sideBytes / readSize_ + 1);
  struct Case {
    const char* what;
    uint32_t sheet;   // whose front is cancelled
    uint32_t feeder;  // sheets in the feeder at the start
  };
  const Case cases[] = {
      {"last sheet, more in the feeder", 2, 5},
      {"last sheet, none left", 2, 3},
      {"middle sheet, more in the feeder", 1, 5},
      {"middle sheet, none left", 1, 3},
  };
  for (const Case& c : cases)
    for (uint32_t at = 0; at <= reads; ++at) {
      SCOPED_TRACE(std::string(c.what) + ", cancel after read " + std::to_string(at));
      EmptyCallLog();
      Start("sheets " + std::to_string(c.feeder) + "\n");
      ScanParameter p = r.Record();
      ASSERT_EQ(setScanParameter(&p), 1);
      ASSERT_EQ(startScanJob(), 1);
      for (uint32_t sheet = 0; sheet < c.sheet; ++sheet)
        for (uint32_t side = 0; side < 2; ++side) {
          ASSERT_EQ(startScan(), 1);
          CheckSide(r, sheet, side, ReadSide(sideBytes, Padding(r)));
          ASSERT_EQ(stopScan(), 1) << Status();
        }
      ASSERT_EQ(startScan(), 1);
      for (int i = 0; i < 60000 && CommandsTaken("17") < int{kJobSheets}; ++i) plat::SleepMs(1);
      ASSERT_EQ(CommandsTaken("17"), int{kJobSheets}) << "the job did not read ahead";
      if (at == 0) doCancel();
      uint32_t calls = 0;
      const Side front = ReadSide(sideBytes, Padding(r), [&](uint64_t) {
        if (++calls == at) doCancel();
      });
      ASSERT_GE(calls, at) << "the side ended before the cancel";
      CheckSide(r, c.sheet, 0, front);
      EXPECT_EQ(stopScan(), 0) << "the rear of the sheet was thrown away unreported";
      EXPECT_EQ(Status(), (Pair{159, 2010}));
      // The host asks for the next page: the job is over, and a new one starts at the feeder
      // and runs to its end with the sheets left there.
      if (c.feeder > kJobSheets) {
        for (uint32_t sheet = kJobSheets; sheet < c.feeder; ++sheet)
          for (uint32_t side = 0; side < 2; ++side) {
            ASSERT_EQ(startScan(), 1) << Status();
            CheckSide(r, sheet, side, ReadSide(sideBytes, Padding(r)));
            EXPECT_EQ(stopScan(), 1) << Status();
          }
        EXPECT_EQ(startScan(), 0);
        EXPECT_EQ(Status(), (Pair{105, 2015}));
      } else {
        EXPECT_EQ(startScan(), 0) << "a discarded sheet was fed again";
        EXPECT_EQ(Status(), (Pair{105, 2015}));
      }
      EXPECT_EQ(endScanJob(), 1);
      EXPECT_EQ(terminateDriver(), 1);
      started_ = false;
    }
}

// DoCancel after the first read of a duplex job's first rear, once the device has answered
// the job's later sheets: the rear comes out whole, and its StopScan tells what the device did
// with them. A sheet it scanned is thrown away (159 / 2010); a scan that fed no sheet ended the
// job with the device's own pair, and is no sheet thrown away.
TEST_F(HostCancel, ACancelDuringADuplexRearTellsWhatTheDeviceDidWithTheLaterSheets) {
  const Request r{"duplex gray", 2, 8, 4, 300, 0, 0, 600, 300};
  const uint64_t sideBytes = uint64_t{r.LineBytes()} * r.Lines();
  const std::string notFed = "key=3 asc=0x80 ascq=0x01\n";
  struct Case {
    const char* what;
    std::string scenario;
    int releases;  // the device's releases once it has answered every later sheet
    Pair pair;
  };
  const Case cases[] = {
      {"the next sheet not fed", "sheets 3\nfault status op=0x1B n=2 " + notFed, 2, {103, 2013}},
      {"the next sheet scanned", "sheets 2\n", 2, {159, 2010}},
      {"the next sheet scanned, the one after not fed",
       "sheets 3\nfault status op=0x1B n=3 " + notFed,
       3,
       {159, 2010}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EmptyCallLog();
    Start(c.scenario);
    ScanParameter p = r.Record();
    ASSERT_EQ(setScanParameter(&p), 1);
    ASSERT_EQ(startScanJob(), 1);
    ASSERT_EQ(startScan(), 1);
    CheckSide(r, 0, 0, ReadSide(sideBytes, Padding(r)));
    ASSERT_EQ(stopScan(), 1) << Status();
    ASSERT_EQ(startScan(), 1);
    uint32_t calls = 0;
    const Side rear = ReadSide(sideBytes, Padding(r), [&](uint64_t) {
      if (++calls != 1) return;
      // The failed scan's sheet is withdrawn by a release too.
      for (int i = 0; i < 60000 && CommandsTaken("17") < c.releases; ++i) plat::SleepMs(1);
      ASSERT_EQ(CommandsTaken("17"), c.releases) << "the job did not read ahead";
      doCancel();
    });
    ASSERT_GE(calls, 1u);
    CheckSide(r, 0, 1, rear);
    EXPECT_EQ(stopScan(), 0);
    EXPECT_EQ(Status(), c.pair);
    EXPECT_EQ(endScanJob(), 1);
    EXPECT_EQ(terminateDriver(), 1);
    started_ = false;
  }
}

// A cancel in the first sheet's last side (its first and its last read) while the next sheet's
// SCAN fails with each of the device's failures, simplex and duplex, once the device has
// answered that SCAN and released the sheet: the side the host gets is whole, a sheet the
// device never fed is no sheet thrown away, the page ends on the device's own pair, and the
// sheet is still in the feeder for the next job.
TEST_F(HostCancel, ACancelBesideALaterFailedScanEndsOnTheDevicesPair) {
  struct Fault {
    const char* what;
    const char* sense;
    Pair pair;
  };
  const Fault faults[] = {
      {"jam", "key=3 asc=0x80 ascq=0x01", {103, 2013}},
      {"multifeed", "key=3 asc=0x80 ascq=0x05", {187, 3101}},
      {"cover open", "key=2 asc=0x80 ascq=0x02", {104, 2014}},
  };
  const Request modes[] = {{"simplex gray", 2, 8, 1, 300, 0, 0, 600, 300},
                           {"duplex gray", 2, 8, 4, 300, 0, 0, 600, 300}};
  for (const Request& r : modes)
    for (const Fault& f : faults) {
      const bool duplex = r.Record().ScanMethod == 4;
      const uint64_t sideBytes = uint64_t{r.LineBytes()} * r.Lines();
      const uint32_t reads = static_cast<uint32_t>(sideBytes / readSize_ + 1);
      for (uint32_t at : {1u, reads}) {
        const std::string what = std::string(r.what) + ", " + f.what +
                                 " at sheet 2, cancel after read " + std::to_string(at);
        SCOPED_TRACE(what);
        Deadline deadline(what.c_str(), 300);
        EmptyCallLog();
        Start(std::string("sheets 3\nfault status op=0x1B n=2 ") + f.sense + "\n");
        ScanParameter p = r.Record();
        ASSERT_EQ(setScanParameter(&p), 1);
        ASSERT_EQ(startScanJob(), 1);
        if (duplex) {
          ASSERT_EQ(startScan(), 1);
          CheckSide(r, 0, 0, ReadSide(sideBytes, Padding(r)));
          ASSERT_EQ(stopScan(), 1) << Status();
        }
        ASSERT_EQ(startScan(), 1);
        uint32_t calls = 0;
        const Side got = ReadSide(sideBytes, Padding(r), [&](uint64_t) {
          if (++calls != at) return;
          // The failed SCAN of sheet 2 and the release after it, as the device answered them.
          for (int i = 0; i < 60000 && (CommandsTaken("1B") < 2 || CommandsTaken("17") < 2); ++i)
            plat::SleepMs(1);
          doCancel();
        });
        CheckSide(r, 0, duplex ? 1 : 0, got);
        EXPECT_EQ(stopScan(), 0);
        EXPECT_EQ(Status(), f.pair);
        // The sheet the device never fed is a new job's first page.
        EXPECT_EQ(endScanJob(), 1) << Status();
        ASSERT_EQ(startScanJob(), 1);
        ASSERT_EQ(startScan(), 1) << Status();
        CheckSide(r, 1, 0, ReadSide(sideBytes, Padding(r)));
        EXPECT_EQ(stopScan(), 1) << Status();
        endScanJob();
        EXPECT_EQ(terminateDriver(), 1);
        started_ = false;
      }
    }
}

}  // namespace
