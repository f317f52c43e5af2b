// The host's cache limits of a batch scan and the job-wide pipe limits derived from them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "rm305xt/rm305xt.h"

static_assert(sizeof(BatchScanParameter) == 32);
static_assert(offsetof(BatchScanParameter, dwReferencePageCount) == 0);
static_assert(offsetof(BatchScanParameter, dwMaximumCachePage) == 4);
static_assert(offsetof(BatchScanParameter, dwMaximumCacheSize) == 8);
static_assert(offsetof(BatchScanParameter, dwMaximumCacheSizeHighDWORD) == 12);
static_assert(offsetof(BatchScanParameter, reserved) == 16);

// Takes the host's record (null: all zero) into the driver's copy, bounded; the values take
// effect at the next job start. The caller's record is not changed.
void ApplyBatchScanParameter(const BatchScanParameter* user);
// The driver's copy.
BatchScanParameter DriverBatchScanParameter();
// Sets PipeMemoryUsageDivider, PipeDiskModeHardLimit, BatchScanCachePage and
// BatchScanDisableThreshold for a job (two-sided or not) and traces them.
void SetJobPipeLimits(bool twoSided);
