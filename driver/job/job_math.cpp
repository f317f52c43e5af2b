/*
 * Derives a scan job's page, block and pipe sizes from one JobSizingInput, and maps the four job
 * flags to a fixed pipe plan. ComputeJobSizing sets the page byte counts first, then the line
 * alignment, read block and I/O block, and finally the pipe minimums and maximums, which are
 * derived from those blocks. PipePlanIndex packs the flags into the index that FindPipePlan looks
 * up; no state is shared.
 */
#include "job/job_math.h"

#include <algorithm>

uint32_t GreatestCommonDivisor(uint32_t a, uint32_t b) {
  // Euclid's remainder loop: GCD(12, 18) steps 12,18 → 18,12 → 12,6 → 6,0 and returns 6.
  while (b != 0) {
    uint32_t r = a % b;
    a = b;
    b = r;
  }
  return a;
}

uint32_t LeastCommonMultiple(uint32_t a, uint32_t b) {
  uint32_t g = GreatestCommonDivisor(a, b);
  // Dividing before multiplying keeps the intermediate smaller: LCM(4, 6) = 4 / 2 × 6 = 12; when
  // either argument is 0 the result is 0.
  return g == 0 ? 0 : a / g * b;
}

namespace {
// The largest multiple of unit not above limit; the unit itself when limit is smaller.
uint32_t FitMultiple(uint32_t unit, uint32_t limit) {
  // FitMultiple(6, 20) gives 18, but FitMultiple(6, 4) gives 6, so the result can exceed limit.
  if (unit == 0 || limit < unit) return unit;
  return limit / unit * unit;
}
}  // namespace

SizingResult ComputeJobSizing(const JobSizingInput& in, JobSizing* out) {
  JobSizing s;
  const uint32_t bpl = in.ioBytesPerLine;
  // A multiplier of 0 counts as 1, since an LCM with 0 would make the alignment 0.
  const uint32_t mult = in.lineMultiplier ? in.lineMultiplier : 1;

  // Page sizes.
  if (in.endless) {
    s.ioJobBytes = s.hostPageBytes = 0x400000;
  } else if (in.continuous) {
    s.ioJobBytes = s.hostPageBytes = static_cast<uint64_t>(bpl) * in.yRes * 14;
  } else {
    s.ioJobBytes = static_cast<uint64_t>(in.ioLines) * bpl;
    s.hostPageBytes = static_cast<uint64_t>(in.hostBytesPerLine) * in.hostLines;
  }

  // Block sizes: every read block is a whole number of lines and of interleave units.
  s.ioBlockSize = in.modelIoBlockSize;
  if (in.scanMode == 6) {
    // Example: model alignment 4, multiplier 3 and 100 bytes per line give LCM(LCM(4, 2), 3) = 12
    // lines, so 1200 bytes.
    s.lineAlignment = LeastCommonMultiple(LeastCommonMultiple(in.modelLineAlignment, 2), mult) * bpl;
  } else if (in.scanMode >= 7 && in.scanMode <= 11) {
    s.lineAlignment = 1;
  } else {
    s.lineAlignment = LeastCommonMultiple(in.modelLineAlignment, mult) * bpl;
  }
  if (in.duplexMethod && in.transferKind == 3) {
    if (in.readBlockCap) {
      s.readBlockSize = 2 * in.interleaveBytes;
    } else {
      // Example: 512 interleave bytes and 300 bytes per line give LCM(1024, 300) = 76800; an I/O
      // block of 200000 then widens it to 153600.
      s.readBlockSize = LeastCommonMultiple(2 * in.interleaveBytes, bpl * mult);
      if (s.ioBlockSize > s.readBlockSize) s.readBlockSize = FitMultiple(s.readBlockSize, s.ioBlockSize);
    }
  } else {
    if (in.deMultiplex) {
      // De-multiplexing needs pairs of interleave units that are also whole lines, so the
      // alignment becomes an LCM of both.
      s.lineAlignment = LeastCommonMultiple(
          2 * LeastCommonMultiple(in.interleaveBytes, s.lineAlignment), bpl * mult);
    }
    s.readBlockSize = FitMultiple(s.lineAlignment, s.ioBlockSize);
  }
  // The I/O block is only raised, so it always holds at least one read block.
  s.ioBlockSize = std::max(s.ioBlockSize, s.readBlockSize);
  if (in.deMultiplex) s.ioBlockSize = std::max(s.ioBlockSize, 2 * in.interleaveBytes);
  // A nonzero ioBlockSize is also what the division below relies on.
  if (s.lineAlignment == 0 || s.readBlockSize == 0 || s.ioBlockSize == 0) {
    *out = s;
    return SizingResult::kNoAlignment;
  }

  // Pipe sizes.
  const auto limit = static_cast<uint64_t>(kJobPipeLimit);
  if (!in.continuous && !in.endless && s.hostPageBytes > limit) {
    *out = s;
    return SizingResult::kPageTooLarge;
  }
  if (s.ioJobBytes > limit) {
    s.ioMinimum = s.rearSize = kJobPipeLimit;
  } else {
    // Page bytes, plus 36 per I/O block (one packet header's size), plus 668: 1000000 bytes in
    // 65536-byte blocks give 1000000 + 15 × 36 + 668 = 1001208.
    s.ioMinimum = static_cast<int64_t>(s.ioJobBytes + s.ioJobBytes / s.ioBlockSize * 36 + 668);
    s.rearSize = static_cast<int64_t>(s.hostPageBytes + s.hostPageBytes / 2);
  }
  if (in.batch && !in.endless) {
    s.ioMaximum = static_cast<int64_t>(in.batchCachePage) * s.ioMinimum;
    if (in.deMultiplex) {
      s.ioMinimum *= 2;
      s.ioMaximum *= 2;
    }
    if (s.ioMaximum > in.batchDisableThreshold)
      s.ioMaximum = std::max(in.batchDisableThreshold, s.ioMinimum);
  } else {
    s.ioMaximum = std::max(s.ioMinimum, s.rearSize);
  }
  s.readMinimum = 12 * static_cast<int64_t>(s.ioBlockSize) + 432;
  s.readMaximum = 20 * static_cast<int64_t>(s.ioBlockSize) + 720;
  *out = s;
  return SizingResult::kOk;
}

// Front pipeline and rear side with no other flag give 1 | 4 = 5.
int PipePlanIndex(bool frontPipeline, bool deMultiplex, bool rearSide, bool separateRear) {
  return (frontPipeline ? 1 : 0) | (deMultiplex ? 2 : 0) | (rearSide ? 4 : 0) |
         (separateRear ? 8 : 0);
}

namespace {
constexpr PipeSlot N = kSlotNone;
constexpr PipeSlot FIO = kSlotFrontIo, RIO = kSlotRearIo, FDD = kSlotFrontDeDuplex,
                   RDD = kSlotRearDeDuplex, FRD = kSlotFrontRead, RRD = kSlotRearRead;

// Each row holds the index, pipe count, pipes in creation order, then the pipe filling each role;
// indexes 2, 3 and 8 to 11 have no row.
const PipePlan kPlans[] = {
    {0, 1, {{FIO, kSizeIo}}, N, N, N, N, N, N, FIO, N, false, false},
    {1, 2, {{FIO, kSizeIo}, {FRD, kSizeRead}}, FIO, FRD, N, N, N, N, FRD, N, true, false},
    {4, 2, {{FIO, kSizeIo}, {RIO, kSizeRear}}, N, N, N, N, N, N, FIO, RIO, false, false},
    {5, 4, {{FIO, kSizeIo}, {RIO, kSizeIo}, {FRD, kSizeRead}, {RRD, kSizeRear}},
     FIO, FRD, RIO, RRD, N, N, FRD, RRD, true, false},
    {6, 3, {{FIO, kSizeIo}, {FRD, kSizeRead}, {RRD, kSizeRear}},
     N, N, N, N, FRD, RRD, FRD, RRD, false, true},
    {7, 5, {{FIO, kSizeIo}, {FDD, kSizeRead}, {RDD, kSizeRead}, {FRD, kSizeRead}, {RRD, kSizeRear}},
     FDD, FRD, RDD, RRD, FDD, RDD, FRD, RRD, true, true},
    {12, 2, {{FIO, kSizeIo}, {RIO, kSizeIo}}, N, N, N, N, N, N, FIO, RIO, false, false},
    {13, 4, {{FIO, kSizeIo}, {RIO, kSizeIo}, {FRD, kSizeRead}, {RRD, kSizeRead}},
     FIO, FRD, RIO, RRD, N, N, FRD, RRD, true, false},
    {14, 3, {{FIO, kSizeIo}, {FRD, kSizeRead}, {RRD, kSizeRead}},
     N, N, N, N, FRD, RRD, FRD, RRD, false, true},
    {15, 5,
     {{FIO, kSizeIo}, {FDD, kSizeRead}, {RDD, kSizeRead}, {FRD, kSizeRead}, {RRD, kSizeReadMinIoMax}},
     FDD, FRD, RDD, RRD, FDD, RDD, FRD, RRD, true, true},
};
}  // namespace

const PipePlan* FindPipePlan(int index) {
  for (const auto& p : kPlans)
    if (p.index == index) return &p;
  return nullptr;
}
