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
// empty). The rear of the sheet being read is not such a sheet.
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
      {"duplex, only the rear of the sheet", {"duplex", 4, 24, 4, 300, 0, 0, 600, 300}, 1, 1, {}},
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

}  // namespace
