/*
 * Keeps the driver's bounded copy of the host's batch-scan cache record in g_BatchScanUser and
 * derives the job-wide pipe limits from it. ApplyBatchScanParameter bounds the record and stores
 * it. DriverBatchScanParameter reads it back as a byte copy. SetJobPipeLimits runs for each job
 * and turns the stored record into the divider, the disk-mode hard limit, the cached page count
 * and the disable threshold.
 */
#include "job/batch_scan.h"

#include <algorithm>
#include <cstring>

#include "core/driver_state.h"
#include "core/log.h"
#include "job/pipe.h"

// Both copies move the record as raw bytes, so the global must be exactly one record in size.
static_assert(sizeof g_BatchScanUser == sizeof(BatchScanParameter));

namespace {
constexpr uint32_t kMaxCacheSize = 0x20000000;
constexpr uint32_t kMaxReferencePages = 32;
constexpr int64_t kDefaultHardLimit = 0x8000000;
constexpr int64_t kOneMiB = 0x100000;
}  // namespace

BatchScanParameter DriverBatchScanParameter() {
  BatchScanParameter p;
  std::memcpy(&p, g_BatchScanUser, sizeof p);
  return p;
}

void ApplyBatchScanParameter(const BatchScanParameter* user) {
  BatchScanParameter p{};
  if (user) {
    LogPrintf(1, " User.dwReferencePageCount = %d", user->dwReferencePageCount);
    LogPrintf(1, " User.dwMaximumCachePage = %d", user->dwMaximumCachePage);
    LogPrintf(1, " User.dwMaximumCacheSize = %d", user->dwMaximumCacheSize);
    LogPrintf(1, " User.dwMaximumCacheSizeHighDWORD = %d", user->dwMaximumCacheSizeHighDWORD);
    std::memcpy(&p, user, sizeof p);
  }
  // The high word is dropped, so the size stays a 32-bit value of at most 0x20000000 (512 MiB).
  // The reference page count is capped at 32, and dwMaximumCachePage is stored unbounded.
  p.dwMaximumCacheSizeHighDWORD = 0;
  p.dwMaximumCacheSize = std::min(p.dwMaximumCacheSize, kMaxCacheSize);
  p.dwReferencePageCount = std::min(p.dwReferencePageCount, kMaxReferencePages);
  std::memcpy(g_BatchScanUser, &p, sizeof p);
  LogPrintf(1, " Driver.dwReferencePageCount = %d", p.dwReferencePageCount);
  LogPrintf(1, " Driver.dwMaximumCachePage = %d", p.dwMaximumCachePage);
  LogPrintf(1, " Driver.dwMaximumCacheSize = %d", p.dwMaximumCacheSize);
  LogPrintf(1, " Driver.dwMaximumCacheSizeHighDWORD = %d", p.dwMaximumCacheSizeHighDWORD);
}

void SetJobPipeLimits(bool twoSided) {
  BatchScanParameter p = DriverBatchScanParameter();
  PipeMemoryUsageDivider = twoSided ? 4 : 2;
  // A size of 0, which is also what a null record gives, falls back to 0x8000000 and is not
  // halved. A size the host set is halved for two sides: 0x10000000 gives 0x8000000.
  if (p.dwMaximumCacheSize >= 1 && p.dwMaximumCacheSize <= kMaxCacheSize) {
    PipeDiskModeHardLimit = p.dwMaximumCacheSize;
    if (twoSided) PipeDiskModeHardLimit /= 2;
  } else {
    PipeDiskModeHardLimit = kDefaultHardLimit;
  }
  // Counts below 4, 0 among them, give 4. The upper bound of 32 is already kept by
  // ApplyBatchScanParameter.
  BatchScanCachePage =
      p.dwReferencePageCount >= 4 && p.dwReferencePageCount <= 32 ? p.dwReferencePageCount : 4;
  // The threshold is one MiB below the hard limit, so the default 0x8000000 gives 0x7F00000. A
  // limit of at most 1 MiB is used unchanged.
  BatchScanDisableThreshold =
      PipeDiskModeHardLimit > kOneMiB ? PipeDiskModeHardLimit - kOneMiB : PipeDiskModeHardLimit;
  LogPrintf(1, "BatchScan - PipeMemoryUsageDivider = %d", PipeMemoryUsageDivider);
  LogPrintf(1, "BatchScan - PipeDiskModeHardLimit = %d", static_cast<int>(PipeDiskModeHardLimit));
  LogPrintf(1, "BatchScan - BatchScanPageRange = %d ~ %d", 2, BatchScanCachePage);
  LogPrintf(1, "BatchScan - BatchScanDisableThreshold = %d",
            static_cast<int>(BatchScanDisableThreshold));
}
