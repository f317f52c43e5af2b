/*
 * Checks how a caller's batch-scan record becomes the driver's clamped copy, and how that copy
 * sets the job pipe limits. ApplyBatchScanParameter copies the record and leaves it unchanged.
 * DriverBatchScanParameter reads back the copy, and a null record zeroes it. SetJobPipeLimits then
 * derives the memory divider, cache page count, disk-mode hard limit and disable threshold from
 * the last applied copy, so applying must come before it.
 */
#include "job/batch_scan.h"

#include <gtest/gtest.h>

#include "job/pipe.h"

namespace {

TEST(BatchScanTest, DriverCopyIsBoundedAndTheCallersRecordKept) {
  // 40 reference pages are clamped to 32 and a 0x30000000 size to 0x20000000. The high DWORD 5
  // becomes 0, while 7 cache pages and the reserved bytes pass unchanged.
  BatchScanParameter user{40, 7, 0x30000000, 5, {1, 2, 3}};
  BatchScanParameter before = user;
  ApplyBatchScanParameter(&user);
  EXPECT_EQ(0, memcmp(&user, &before, sizeof user));
  BatchScanParameter d = DriverBatchScanParameter();
  EXPECT_EQ(d.dwReferencePageCount, 32u);
  EXPECT_EQ(d.dwMaximumCachePage, 7u);
  EXPECT_EQ(d.dwMaximumCacheSize, 0x20000000u);
  EXPECT_EQ(d.dwMaximumCacheSizeHighDWORD, 0u);
  EXPECT_EQ(d.reserved[2], 3);

  // A null record leaves a zeroed driver copy, which the next test's zero cases rely on.
  ApplyBatchScanParameter(nullptr);
  d = DriverBatchScanParameter();
  EXPECT_EQ(d.dwReferencePageCount, 0u);
  EXPECT_EQ(d.dwMaximumCachePage, 0u);
  EXPECT_EQ(d.dwMaximumCacheSize, 0u);
  EXPECT_EQ(d.reserved[2], 0);
}

// The cache page count stays between 4 and 32 (0 and 3 give 4, 40 gives 32, 16 stays). The
// threshold is the hard limit less 1 MiB, but at a limit of 1 MiB or less it equals the limit.
TEST(BatchScanTest, JobLimits) {
  struct Case {
    uint32_t referencePages, cacheSize;
    bool twoSided;
    uint32_t divider, cachePage;
    int64_t hardLimit, threshold;
  } cases[] = {
      {0, 0, false, 2, 4, 0x8000000, 0x8000000 - 0x100000},
      {0, 0, true, 4, 4, 0x8000000, 0x8000000 - 0x100000},  // the default is not halved
      {40, 0x30000000, false, 2, 32, 0x20000000, 0x20000000 - 0x100000},
      {40, 0x30000000, true, 4, 32, 0x10000000, 0x10000000 - 0x100000},
      {3, 0x100000, false, 2, 4, 0x100000, 0x100000},  // at 1 MiB the threshold is the limit
      {16, 0x80000, true, 4, 16, 0x40000, 0x40000},
  };
  for (const Case& c : cases) {
    // Only the reference pages and the low size word are set, so the high DWORD is 0 in every
    // case.
    BatchScanParameter user{c.referencePages, 0, c.cacheSize, 0, {}};
    ApplyBatchScanParameter(&user);
    SetJobPipeLimits(c.twoSided);
    SCOPED_TRACE(testing::Message() << c.referencePages << " " << c.cacheSize << " " << c.twoSided);
    EXPECT_EQ(PipeMemoryUsageDivider, c.divider);
    EXPECT_EQ(BatchScanCachePage, c.cachePage);
    EXPECT_EQ(PipeDiskModeHardLimit, c.hardLimit);
    EXPECT_EQ(BatchScanDisableThreshold, c.threshold);
  }
}

}  // namespace
