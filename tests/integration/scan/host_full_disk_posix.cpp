// A full disk under the spill file, through the built library: the file size limit of the
// process stands for a disk with no room for the file. The job start fails with the
// full-disk pair, nothing of the job stays, and once there is room again the scan runs.
#include "../../support/file_size_limit.h"
#include "host_scan_support.h"

namespace {

using namespace hostscan;

TEST_F(HostScan, AFullDiskUnderTheSpillFileFailsTheJobStartCleanly) {
  const Request r{"300 dpi colour simplex", 4, 24, 1, 300, 0, 0, 2400, 900};
  Start("sheets 2\nsheet-lines 1000 1000\n");
  BatchScanParameter b{};
  b.dwReferencePageCount = 4;
  b.dwMaximumCacheSize = 4 * 1024 * 1024;  // every pipe spills
  ASSERT_EQ(setBatchScanParameter(&b), 1);
  ScanParameter p = r.Record();
  ASSERT_EQ(setScanParameter(&p), 1);
  {
    FileSizeLimit full(1024 * 1024);
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(startScan(), 0);
    EXPECT_EQ(Status(), (Pair{186, 186}));  // the full-disk pair
  }
  uint8_t adf = 0;
  EXPECT_EQ(getADFStatus(&adf), 1) << "the failed start left the device held";
  EXPECT_EQ(adf & 1, 1) << "the failed start took a sheet";
  const Job job = RunJob(r, 2);
  ASSERT_EQ(job.pages.size(), 2u);
  for (uint32_t i = 0; i < 2; ++i) CheckSide(r, i, 0, job.pages[i], 1000);
}

}  // namespace
