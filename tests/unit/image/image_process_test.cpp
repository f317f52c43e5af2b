/*
 * Tests the ImageProcess engine directly and through Pipeline. Create validates each stage type
 * against g_StageTable and each stage's parameters; on failure it sets the status pair 151/2005,
 * and Start and Process then fail too. Start must come before Process. EnsureStageOutput grows a
 * 16-byte-aligned per-stage buffer and reports 152/2006 when a size passes 32 bits. The tests also
 * cover per-stage output retrieval, parameter updates, which apply only to stages of the same
 * type, and the CPU feature mask, read through a replaceable CPUID hook.
 */
#include <gtest/gtest.h>

#include "image/stage_params.h"
#include "platform/cpu.h"
#include "stage_test_util.h"

namespace {

// With no stages, Process returns the caller's pointer itself, not a copy.
TEST(ImageProcess, EmptyListHandsTheInputBack) {
  ImageProcess ip;
  ASSERT_TRUE(ip.Create(0, nullptr));
  ASSERT_TRUE(ip.Start());
  const Bytes in = {1, 2, 3};
  const uint8_t* out = nullptr;
  uint32_t len = 0;
  ASSERT_TRUE(ip.Process(in.data(), 3, &out, &len));
  EXPECT_EQ(out, in.data());
  EXPECT_EQ(len, 3u);
}

TEST(ImageProcess, TypesWithoutRowFailCreate) {
  const ParamPixelWidth w{8};
  // Types with no row in g_StageTable fail Create, including 27, which has a name but no row (see
  // StageTypeName below). The failing stage is second, after a valid one.
  for (int32_t type : {1, 2, 3, 7, 8, 9, 10, 11, 24, 25, 27, 0, 36, 0xFFFF, -1}) {
    SCOPED_TRACE(type);
    ImageProcess ip;
    const StageSpec list[] = {{kStageNoProcessing, &w}, {type, &w}};
    EXPECT_FALSE(ip.Create(2, list));
    EXPECT_EQ(ip.dwStatus, 151u);
    EXPECT_EQ(ip.dwStatusLong, 2005u);
    const uint8_t* out;
    uint32_t len;
    // After a failed Create, Process fails as well.
    EXPECT_FALSE(ip.Process(nullptr, 0, &out, &len));
  }
}

TEST(ImageProcess, StageTableOrderAndNames) {
  int rows = 0;
  // The table ends with a kStageTableEnd sentinel and is not sorted by type: 35 sits at row 22,
  // before 34 at row 23.
  while (g_StageTable[rows].type != kStageTableEnd) {
    EXPECT_NE(StageTypeName(g_StageTable[rows].type), nullptr);
    EXPECT_NE(g_StageTable[rows].process, nullptr);
    EXPECT_NE(g_StageTable[rows].init, nullptr);
    EXPECT_NE(g_StageTable[rows].start, nullptr);
    ++rows;
  }
  EXPECT_EQ(rows, 25);
  EXPECT_EQ(FindStageRow(35), 22);
  EXPECT_EQ(FindStageRow(34), 23);
  EXPECT_EQ(FindStageRow(0xFFFE), 24);
  EXPECT_STREQ(StageTypeName(6), "Color 24 to Gray 8");
  EXPECT_STREQ(StageTypeName(0xFFFE), "No Processing");
  EXPECT_STREQ(StageTypeName(27), "Q3 Shift bug");
  EXPECT_EQ(StageTypeName(0xFFFF), nullptr);
  EXPECT_EQ(StageTypeName(36), nullptr);
}

// Every stage must turn an empty block into empty output without failing. This includes the
// scalers, the cut and error diffusion, which keep state across lines.
TEST(ImageProcess, EmptyBlockPassesEveryStage) {
  ParamPixelWidth w{4};
  ParamColorToGray gray{4, 0.212671, 0.71516, 0.072169, 0};
  ParamSoftwareGamma gamma{};
  gamma.dwBytesPerPixel = 1;
  gamma.dwWidth = 4;
  ParamScale scale{4, 10, 2, 5, 1, 2, 0, 0};
  ParamCutImage cut{0, 1, 4, 1, 1, 1, 8, 0};
  ParamErrorDiffusion ed{2};
  ParamMirror mirror{2, 1};
  ParamPadding pad{2, 1, 1, 0};
  ParamLineDifference ld{2, 0, 1, 2};
  const std::vector<StageSpec> list = {
      {kStageColor24ToColor48, &w}, {kStageNoProcessing, &w},    {kStagePx416ColorPack, &w},
      {kStageColor24ToGray8, &gray}, {kStageSoftwareGamma, &gamma}, {kStageCutImage, &cut},
      {kStageBilinearScale, &scale}, {kStageNearestScale, &scale}, {kStageHorizontalMirror, &mirror},
      {kStageLeftRightPadding, &pad}, {kStageGray8ToErrorDiffusion, &ed},
      {kStageLineDifference, &ld}};
  Pipeline p(list);
  ASSERT_TRUE(p.ok());
  EXPECT_TRUE(p.Run({}).empty());
  EXPECT_TRUE(p.last_ok());
}

TEST(ImageProcess, EnsureStageOutputOnlyGrows) {
  StageContext ctx{};
  // The capacity is the request plus 32 (100 gives 132). pOut is pOutRaw rounded up to a 16-byte
  // boundary, less than 16 bytes past it.
  ASSERT_TRUE(EnsureStageOutput(&ctx, 100));
  EXPECT_EQ(ctx.dwOutCapacity, 132u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(ctx.pOut) % 16, 0u);
  EXPECT_GE(ctx.pOut, ctx.pOutRaw);
  EXPECT_LT(ctx.pOut, ctx.pOutRaw + 16);
  uint8_t* const first = ctx.pOut;
  ASSERT_TRUE(EnsureStageOutput(&ctx, 50));  // well below capacity - 32
  // Requests up to capacity - 32 reuse the buffer. 101 reallocates with capacity 133, and its
  // pointer is not compared with the first.
  ASSERT_TRUE(EnsureStageOutput(&ctx, 100));  // exactly capacity - 32
  EXPECT_EQ(ctx.pOut, first);
  EXPECT_EQ(ctx.dwOutCapacity, 132u);
  ASSERT_TRUE(EnsureStageOutput(&ctx, 101));
  EXPECT_EQ(ctx.dwOutCapacity, 133u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(ctx.pOut) % 16, 0u);
  std::memset(ctx.pOut, 0xAB, 101);  // whole length writable (ASan checks)
  // Past 32 bits: a failure with the memory pair and no buffer.
  EXPECT_FALSE(EnsureStageOutput(&ctx, 0xFFFFFFF0ull));
  EXPECT_EQ(ctx.dwStatus, 152u);
  EXPECT_EQ(ctx.dwStatusLong, 2006u);
  EXPECT_EQ(ctx.pOut, nullptr);
  EXPECT_EQ(ctx.pOutRaw, nullptr);
  EXPECT_EQ(ctx.dwOutCapacity, 0u);
}

TEST(ImageProcess, VerticalMirrorEmptiesTheRestAndStageOutputs) {
  ParamPixelWidth w{1};
  ParamMirror m{1, 1};
  Pipeline p({{kStageNoProcessing, &w}, {kStageVerticalMirror, &m}, {kStageNoProcessing, &w}});
  ASSERT_TRUE(p.ok());
  const Bytes in = {5, 6, 7};
  // The vertical mirror stage gives nothing for this block, so the last stage sees empty input.
  EXPECT_TRUE(p.Run(in).empty());
  EXPECT_TRUE(p.last_ok());
  // len starts non-zero to show that GetStageOutput overwrites it.
  uint32_t len = 9;
  const uint8_t* out = nullptr;
  ASSERT_TRUE(p.engine().GetStageOutput(0, &len, &out));
  EXPECT_EQ(Bytes(out, out + len), in);
  EXPECT_NE(out, in.data());  // a copy, never the input itself
  ASSERT_TRUE(p.engine().GetStageOutput(1, &len, &out));
  EXPECT_EQ(len, 0u);
  // Index 3 is past the three stages: the call fails and clears both outputs.
  EXPECT_FALSE(p.engine().GetStageOutput(3, &len, &out));
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(out, nullptr);
}

TEST(ImageProcess, StageFailureStopsTheBlockWithItsPair) {
  ParamPixelWidth w{1};
  ImageProcess ip;
  const StageSpec list[] = {{kStageColor24ToColor48, &w}, {kStageNoProcessing, &w}};
  ASSERT_TRUE(ip.Create(2, list));
  ASSERT_TRUE(ip.Start());
  // Doubling 2 GiB needs an output past 32 bits: the stage fails before reading its input.
  uint8_t small[4] = {};
  const uint8_t* out = small;
  uint32_t len = 7;
  // 0x80000000 × 2 = 2^32 does not fit 32 bits. The 4-byte buffer is enough only because the stage
  // fails before it reads.
  EXPECT_FALSE(ip.Process(small, 0x80000000u, &out, &len));
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(ip.dwStatus, 152u);
  EXPECT_EQ(ip.dwStatusLong, 2006u);
  // After a failed block, no stage output can be read.
  EXPECT_FALSE(ip.GetStageOutput(0, &len, &out));
  EXPECT_EQ(out, nullptr);
}

TEST(ImageProcess, FailedInitReleasesOnlyWhatWasInitialised) {
  // Stages before the failing one own buffers; the ones after it never ran their init.
  ParamErrorDiffusion ed{64};
  ParamScale scale{64, 100, 32, 50, 0, 0, 1, 0};
  // 6 + 5 = 11 > width 10, so the third stage's init fails after two stages have allocated.
  ParamCutImage badCut{0, 1, 10, 6, 5, 2, 9, 0};  // left + right > width
  ParamLineDifference ld{64, 3, 0, 1};
  ImageProcess ip;
  const StageSpec list[] = {{kStageGray8ToErrorDiffusion, &ed},
                            {kStageBilinearScale, &scale},
                            {kStageCutImage, &badCut},
                            {kStageLineDifference, &ld},
                            {kStageNearestScale, &scale}};
  EXPECT_FALSE(ip.Create(5, list));
  EXPECT_EQ(ip.dwStatus, 151u);
  EXPECT_EQ(ip.dwStatusLong, 2005u);
  // Start also fails after a failed Create.
  EXPECT_FALSE(ip.Start());
  // Leaks or bad frees in the destructor show up under ASan.
}

TEST(ImageProcess, CutWiderThanScanFailsButEqualIsEmpty) {
  // 4 + 6 equals the width of 10; Create accepts this.
  ParamCutImage cut{1, 0, 10, 4, 6, 0, 100, 0};
  {
    ImageProcess ip;
    const StageSpec list[] = {{kStageCutImage, &cut}};
    EXPECT_TRUE(ip.Create(1, list));
  }
  // 4 + 0xFFFFFFFF wraps to 3 in 32 bits, which would pass a sum check against 10, yet Create must
  // reject it.
  cut.dwCutRight = 0xFFFFFFFFu;  // would wrap in 32 bits
  ImageProcess ip;
  const StageSpec list[] = {{kStageCutImage, &cut}};
  EXPECT_FALSE(ip.Create(1, list));
  EXPECT_EQ(ip.dwStatus, 151u);
  EXPECT_EQ(ip.dwStatusLong, 2005u);
}

TEST(ImageProcess, UpdateParametersRefreshesGammaFromTheNextBlock) {
  ParamSoftwareGamma g{};
  g.dwBytesPerPixel = 1;
  g.dwWidth = 4;
  for (int i = 0; i < 256; ++i) g.Tables[1][i] = static_cast<uint8_t>(i);
  ParamPixelWidth w{4};
  std::vector<StageSpec> list = {{kStageSoftwareGamma, &g}, {kStageNoProcessing, &w}};
  Pipeline p(list);
  ASSERT_TRUE(p.ok());
  const Bytes in = {0, 1, 2, 200};
  // Table 1 is the identity, so the output matches the input.
  EXPECT_EQ(p.Run(in), in);
  // The model rewrites its block: the engine keeps its copy until told.
  for (int i = 0; i < 256; ++i) g.Tables[1][i] = static_cast<uint8_t>(255 - i);
  EXPECT_EQ(p.Run(in), in);
  // A longer list than the engine's is cut to the stage count.
  list.push_back({kStageSoftwareGamma, &g});
  EXPECT_TRUE(p.engine().UpdateParameters(3, list.data()));
  // Applied from the next block: 255 - 200 = 55. The third entry is ignored because there are only
  // two stages.
  EXPECT_EQ(p.Run(in), (Bytes{255, 254, 253, 55}));
  // An entry whose type differs from the stage is not copied.
  for (int i = 0; i < 256; ++i) g.Tables[1][i] = 7;
  const StageSpec other[] = {{kStageNoProcessing, &w}};
  // The call still succeeds, but the gray stage keeps its earlier tables.
  EXPECT_TRUE(p.engine().UpdateParameters(1, other));
  EXPECT_EQ(p.Run(in), (Bytes{255, 254, 253, 55}));
}

struct FakeLeaves {
  // The fields are static so the plain function pointer Fn can read them. regs is eax, ebx, ecx,
  // edx; leaf 1 fills ecx and edx, and 0x80000000 returns the highest extended leaf in eax.
  static inline uint32_t edx1, ecx1, extMax, extEdx;
  static void Fn(uint32_t leaf, uint32_t regs[4]) {
    regs[0] = regs[1] = regs[2] = regs[3] = 0;
    if (leaf == 1) {
      regs[2] = ecx1;
      regs[3] = edx1;
    } else if (leaf == 0x80000000u) {
      regs[0] = extMax;
    } else if (leaf == 0x80000001u) {
      regs[3] = extEdx;
    }
  }
};

// Cases follow the standard CPUID bits: edx 23, 25 and 26 of leaf 1 for MMX, SSE and SSE2; ecx 0,
// 9, 19 and 20 for SSE3 to SSE4.2. Bit 31 of 0x80000001's edx counts only when eax of 0x80000000
// is above 0x80000001.
TEST(ImageProcess, CpuFeatureMaskFromProcessorLeaves) {
  struct Case {
    uint32_t edx1, ecx1, extMax, extEdx, mask;
  } cases[] = {
      {0, 0, 0, 0, 0},
      {1u << 23, 0, 0, 0, kCpuMmx},
      {(1u << 23) | (1u << 25) | (1u << 26), 0, 0, 0, kCpuMmx | kCpuSse | kCpuSse2},
      {0, (1u << 0) | (1u << 9) | (1u << 19) | (1u << 20), 0, 0,
       kCpuSse3 | kCpuSsse3 | kCpuSse41 | kCpuSse42},
      {0, 0, 0x80000008u, 1u << 31, kCpu3DNow},
      {0, 0, 0x80000001u, 1u << 31, 0},  // extended leaf not above 0x80000001: not asked
  };
  for (const Case& c : cases) {
    FakeLeaves::edx1 = c.edx1;
    FakeLeaves::ecx1 = c.ecx1;
    FakeLeaves::extMax = c.extMax;
    FakeLeaves::extEdx = c.extEdx;
    // The hook is set before Create and cleared after each case, so no later test sees the fake
    // leaves.
    plat::SetCpuIdForTest(&FakeLeaves::Fn);
    EXPECT_EQ(ComputeCpuFeatureMask(), c.mask);
    ImageProcess ip;
    ASSERT_TRUE(ip.Create(0, nullptr));
    EXPECT_EQ(ip.CpuFeatureMask(), c.mask);
    plat::SetCpuIdForTest(nullptr);
  }
}

}  // namespace
