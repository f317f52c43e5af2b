// Job sizing with worked numbers, the plan table and the integer helpers.
#include <gtest/gtest.h>

#include "job/job_math.h"
#include "job/pipe.h"

// Checks the integer helpers, ComputeJobSizing and the pipe plan lookup against fixed worked
// numbers. Each sizing test fills a JobSizingInput, calls ComputeJobSizing into a JobSizing and
// compares the derived alignment, block and buffer sizes. One sized result also builds a Pipe to
// check its allocation size. Zero acts as the identity for the greatest common divisor, and the
// least common multiple of two zeros is expected to be zero.
TEST(JobMath, GcdAndLcm) {
  EXPECT_EQ(GreatestCommonDivisor(12, 18), 6u);
  EXPECT_EQ(GreatestCommonDivisor(7, 0), 7u);
  EXPECT_EQ(GreatestCommonDivisor(0, 9), 9u);
  EXPECT_EQ(LeastCommonMultiple(4, 6), 12u);
  EXPECT_EQ(LeastCommonMultiple(7776, 1), 7776u);
  EXPECT_EQ(LeastCommonMultiple(0, 0), 0u);
}

TEST(JobMath, Rm305xtColourPageAt300Dpi) {
  // 2592 pixels of 24 bits, twelve inches, the model's 2 MiB block.
  JobSizingInput in;
  in.scanMode = 4;
  in.ioBytesPerLine = in.hostBytesPerLine = 7776;
  in.ioLines = in.hostLines = 3600;
  in.modelIoBlockSize = 0x200000;
  in.modelLineAlignment = 1;
  JobSizing s;
  ASSERT_EQ(ComputeJobSizing(in, &s), SizingResult::kOk);
  EXPECT_EQ(s.lineAlignment, 7776u);
  // 2097152 / 7776 is 269.7, so the read block is 269 whole lines: 269 × 7776 = 2091744.
  EXPECT_EQ(s.readBlockSize, 2091744u);
  EXPECT_EQ(s.ioBlockSize, 0x200000u);
  // The page is 7776 × 3600 = 27993600 bytes, and 27993600 / 2097152 gives 13 whole blocks. At 36
  // bytes each that is 468, plus 668 gives 27994736.
  EXPECT_EQ(s.ioMinimum, 27994736);
  // The page plus half a page.
  EXPECT_EQ(s.rearSize, 27993600 + 13996800);
  EXPECT_EQ(s.ioMaximum, 27993600 + 13996800);
  // The 432 is 12 blocks × 36 bytes, and the 720 below is 20 × 36.
  EXPECT_EQ(s.readMinimum, 12 * 0x200000 + 432);
  EXPECT_EQ(s.readMaximum, 20 * 0x200000 + 720);
  Pipe pipe(s.ioMinimum, s.ioMinimum);
  // 14 blocks of 2 MiB, the first whole-block size above ioMinimum.
  EXPECT_EQ(pipe.MinimizeAllocateSize(), 29360128);
}

TEST(JobMath, BlockSizesOfTheTestModels) {
  struct Case {
    const char* name;
    uint8_t mode;
    bool duplex;
    uint32_t kind;
    bool deMux;
    bool cap50;
    uint32_t bpl, block, align, mult, interleave;
    uint32_t lineAlignment, readBlock, ioBlock;
  };
  // In the first row 65400 is 109 × 600, the largest multiple of the line alignment within 65536.
  // Where the block is smaller than the alignment, as in the fourth and last rows, all three sizes
  // collapse to the alignment.
  const Case cases[] = {
      {"gray, multiplier 3", 2, false, 0, false, false, 100, 0x10000, 2, 3, 0, 600, 65400, 0x10000},
      {"ycc 4:2:0 keeps line pairs", 6, false, 0, false, false, 100, 0x10000, 1, 1, 0, 200, 65400, 0x10000},
      {"jpeg aligns on bytes", 8, false, 0, false, false, 100, 0x10000, 4, 1, 0, 1, 0x10000, 0x10000},
      {"block smaller than a line", 2, false, 0, false, false, 5000, 4096, 1, 1, 0, 5000, 5000, 5000},
      {"de-multiplexed kind 1", 2, true, 1, true, false, 100, 0x10000, 1, 1, 8000, 16000, 64000, 0x10000},
      {"kind 3 with capability 50", 2, true, 3, true, true, 100, 0x10000, 1, 1, 30000, 100, 60000, 0x10000},
      {"kind 3 without 50", 2, true, 3, true, false, 96, 0x10000, 1, 1, 1000, 96, 60000, 0x10000},
      {"two interleave units above the block", 2, true, 1, true, false, 100, 0x1000, 1, 1, 8000, 16000, 16000, 16000},
  };
  // Only ten lines are used, so the page size never limits the block results.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobSizingInput in;
    in.scanMode = c.mode;
    in.duplexMethod = c.duplex;
    in.transferKind = c.kind;
    in.deMultiplex = c.deMux;
    in.readBlockCap = c.cap50;
    in.ioBytesPerLine = in.hostBytesPerLine = c.bpl;
    in.ioLines = in.hostLines = 10;
    in.modelIoBlockSize = c.block;
    in.modelLineAlignment = c.align;
    in.lineMultiplier = c.mult;
    in.interleaveBytes = c.interleave;
    JobSizing s;
    ASSERT_EQ(ComputeJobSizing(in, &s), SizingResult::kOk);
    EXPECT_EQ(s.lineAlignment, c.lineAlignment);
    EXPECT_EQ(s.readBlockSize, c.readBlock);
    EXPECT_EQ(s.ioBlockSize, c.ioBlock);
  }
}

TEST(JobMath, PageAndPipeSizes) {
  JobSizingInput base;
  base.scanMode = 2;
  base.ioBytesPerLine = base.hostBytesPerLine = 1000;
  // 2000000 / 65536 gives 30 whole blocks. 30 × 36 + 668 adds 1748, so the batch minimum is
  // 2001748.
  base.ioLines = base.hostLines = 2000;  // 2 000 000 bytes
  base.modelIoBlockSize = 0x10000;
  base.modelLineAlignment = 1;
  base.yRes = 200;
  base.batchCachePage = 10;
  base.batchDisableThreshold = 0x8000000 - 0x100000;
  JobSizing s;

  JobSizingInput endless = base;
  endless.endless = true;
  endless.batch = true;  // ignored without a known length
  ASSERT_EQ(ComputeJobSizing(endless, &s), SizingResult::kOk);
  // Without a page length the job is taken as 4 MiB, and the maximum adds 2 MiB.
  EXPECT_EQ(s.ioJobBytes, 0x400000u);
  const int64_t endlessMin = 0x400000 + 0x400000 / s.ioBlockSize * 36 + 668;
  EXPECT_EQ(s.ioMinimum, endlessMin);
  EXPECT_EQ(s.ioMaximum, 0x400000 + 0x200000);

  JobSizingInput continuous = base;
  continuous.continuous = true;
  ASSERT_EQ(ComputeJobSizing(continuous, &s), SizingResult::kOk);
  // 1000 bytes per line × 200 lines per inch × 14.
  EXPECT_EQ(s.ioJobBytes, 1000u * 200 * 14);

  JobSizingInput batch = base;
  batch.batch = true;
  ASSERT_EQ(ComputeJobSizing(batch, &s), SizingResult::kOk);
  const int64_t min = 2000000 + 2000000 / 65536 * 36 + 668;
  EXPECT_EQ(s.ioMinimum, min);
  // The maximum is batchCachePage (10) copies of the minimum, unless the disable threshold is
  // lower.
  EXPECT_EQ(s.ioMaximum, 10 * min);

  batch.batchDisableThreshold = 5 * min;  // the threshold wins
  ASSERT_EQ(ComputeJobSizing(batch, &s), SizingResult::kOk);
  EXPECT_EQ(s.ioMaximum, 5 * min);
  batch.batchDisableThreshold = min / 2;  // but never below the minimum
  ASSERT_EQ(ComputeJobSizing(batch, &s), SizingResult::kOk);
  EXPECT_EQ(s.ioMaximum, min);

  batch.batchDisableThreshold = INT64_MAX;
  batch.deMultiplex = true;
  batch.interleaveBytes = 1000;
  ASSERT_EQ(ComputeJobSizing(batch, &s), SizingResult::kOk);
  const int64_t dmMin = 2000000 + 2000000 / s.ioBlockSize * 36 + 668;
  // De-multiplexing doubles the minimum, so the maximum becomes 20 × dmMin.
  EXPECT_EQ(s.ioMinimum, 2 * dmMin);
  EXPECT_EQ(s.ioMaximum, 20 * dmMin);

  JobSizingInput huge = base;
  huge.hostBytesPerLine = 0xFFFFFFFF;
  huge.hostLines = 0xFFFFFFFF;
  // 0xFFFFFFFF squared exceeds the page limit.
  EXPECT_EQ(ComputeJobSizing(huge, &s), SizingResult::kPageTooLarge);

  JobSizingInput noPixels = base;
  noPixels.ioBytesPerLine = 0;
  // A zero-byte line leaves no alignment to derive.
  EXPECT_EQ(ComputeJobSizing(noPixels, &s), SizingResult::kNoAlignment);
}

TEST(JobMath, PlanIndexes) {
  // The four flags map to bits 0 to 3 in argument order: 1 + 4 + 8 = 13 and 2 + 4 = 6.
  EXPECT_EQ(PipePlanIndex(true, false, true, true), 13);
  EXPECT_EQ(PipePlanIndex(false, true, true, false), 6);
  for (int i : {2, 3, 8, 9, 10, 11}) EXPECT_EQ(FindPipePlan(i), nullptr) << i;
  for (int i : {0, 1, 4, 5, 6, 7, 12, 13, 14, 15}) {
    const PipePlan* p = FindPipePlan(i);
    ASSERT_NE(p, nullptr);
    // Bit 0 selects the image thread and bit 1 the de-multiplex thread.
    EXPECT_EQ(p->imageThread, (i & 1) != 0);
    EXPECT_EQ(p->deMuxThread, (i & 2) != 0);
  }
}
