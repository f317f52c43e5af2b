// The vector forms of the pixel-format kernels against their scalar references, and the
// choice between them from the processor's feature bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/wrappers.h"
#include "image/image_process.h"
#include "image/kernels.h"
#include "stage_test_util.h"

namespace {

using kqimg::GrayKernel;
using kqimg::PlaneKernel;

// The real processor, asked directly (not through the feature mask under test).
bool Has(const std::string& isa) {
  if (isa == "ssse3") return __builtin_cpu_supports("ssse3");
  if (isa == "avx2") return __builtin_cpu_supports("avx2");
  return true;
}

#define SKIP_WITHOUT(isa) \
  if (!Has(isa)) GTEST_SKIP() << "processor lacks " << (isa)

// Widths around the 16- and 32-pixel steps, odd ones, and the scanner's line.
const size_t kWidths[] = {0, 1, 2, 3, 5, 15, 16, 17, 31, 32, 33, 47, 48, 49, 63, 64, 65, 95, 96, 97, 100, 2592, 2593};

struct PlaneCase {
  const char* isa;
  PlaneKernel fn;
  PlaneKernel ref;
};

class PlaneKernels : public testing::TestWithParam<PlaneCase> {};

TEST_P(PlaneKernels, MatchScalarOverWidthsAndLines) {
  const PlaneCase& c = GetParam();
  SKIP_WITHOUT(c.isa);
  uint32_t seed = 1;
  for (size_t width : kWidths)
    for (size_t lines : {0, 1, 3}) {
      SCOPED_TRACE(testing::Message() << "width " << width << " lines " << lines);
      // Exact sizes, so that ASan sees any access past the lines.
      const Bytes in = Noise(3 * width * lines, seed++);
      Bytes got(in.size(), 0xA5), want(in.size(), 0x5A);
      c.fn(in.data(), got.data(), width, lines);
      c.ref(in.data(), want.data(), width, lines);
      ASSERT_EQ(got, want);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Variants, PlaneKernels,
    testing::Values(PlaneCase{"ssse3", &kqimg::PlanarToPixelsSsse3, &kqimg::PlanarToPixels},
                    PlaneCase{"avx2", &kqimg::PlanarToPixelsAvx2, &kqimg::PlanarToPixels},
                    PlaneCase{"ssse3", &kqimg::PixelsToPlanarSsse3, &kqimg::PixelsToPlanar},
                    PlaneCase{"avx2", &kqimg::PixelsToPlanarAvx2, &kqimg::PixelsToPlanar}));

struct GrayCase {
  const char* isa;
  GrayKernel fn;
  int repeat;
};

class GrayKernels : public testing::TestWithParam<GrayCase> {};

// Weights in the signed 16-bit range the vector forms accept: the builders' set, extremes,
// negatives (sums that wrap past 2^32 to the top of the unsigned range) and sets whose sums
// fall on multiples of 10000 and their neighbours at the bottom and the top of the range.
const int32_t kWeights[][3] = {
    {2126, 7151, 721},   {10000, 0, 0},          {0, 0, 0},          {3333, 3333, 3334},
    {32767, 32767, 32767}, {-32768, -32768, -32768}, {-1, 0, 0},      {-10000, 30000, 5},
    {10000, 1, -1},      {-10000, -1, -7295},    {12345, -321, 32000}, {1, 1, 1},
};

void CheckGray(const GrayCase& c, const int32_t w[3], const Bytes& rgb, size_t pixels) {
  kqimg::GrayTables t;
  kqimg::BuildGrayTables(w[0], w[1], w[2], &t);
  const size_t n = pixels * static_cast<size_t>(c.repeat);
  Bytes got(n, 0xA5), want(n, 0x5A);
  c.fn(rgb.data(), got.data(), pixels, t);
  kqimg::GrayWeightedRef(rgb.data(), want.data(), pixels, w[0], w[1], w[2], 10000, c.repeat);
  ASSERT_EQ(got, want);
}

TEST_P(GrayKernels, MatchScalarOnNoiseOverLengths) {
  const GrayCase& c = GetParam();
  SKIP_WITHOUT(c.isa);
  uint32_t seed = 5;
  for (const auto& w : kWeights)
    for (size_t pixels : kWidths) {
      SCOPED_TRACE(testing::Message() << "weights " << w[0] << "," << w[1] << "," << w[2]
                                      << " pixels " << pixels);
      const Bytes rgb = Noise(3 * pixels, seed++);
      CheckGray(c, w, rgb, pixels);
    }
}

TEST_P(GrayKernels, MatchScalarOnEveryRedGreenPair) {
  // All 65536 (R, G) pairs with B at 0, 1, 2 and 255: with the weights above this reaches
  // every quotient boundary those weights can produce, near 0 and near 2^32.
  const GrayCase& c = GetParam();
  SKIP_WITHOUT(c.isa);
  Bytes rgb;
  for (int b : {0, 1, 2, 255})
    for (int r = 0; r < 256; ++r)
      for (int g = 0; g < 256; ++g) rgb.insert(rgb.end(), {uint8_t(r), uint8_t(g), uint8_t(b)});
  for (const auto& w : kWeights) {
    SCOPED_TRACE(testing::Message() << "weights " << w[0] << "," << w[1] << "," << w[2]);
    CheckGray(c, w, rgb, rgb.size() / 3);
  }
}

TEST_P(GrayKernels, MatchScalarOnRandomWeights) {
  const GrayCase& c = GetParam();
  SKIP_WITHOUT(c.isa);
  std::mt19937 gen(77);
  std::uniform_int_distribution<int32_t> weight(-32768, 32767);
  for (int i = 0; i < 200; ++i) {
    const int32_t w[3] = {weight(gen), weight(gen), weight(gen)};
    SCOPED_TRACE(testing::Message() << "weights " << w[0] << "," << w[1] << "," << w[2]);
    CheckGray(c, w, Noise(3 * 1027, static_cast<uint32_t>(i) + 100), 1027);
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, GrayKernels,
                         testing::Values(GrayCase{"ssse3", &kqimg::GrayWeighted8Ssse3, 1},
                                         GrayCase{"ssse3", &kqimg::GrayWeighted16Ssse3, 2},
                                         GrayCase{"avx2", &kqimg::GrayWeighted8Avx2, 1},
                                         GrayCase{"avx2", &kqimg::GrayWeighted16Avx2, 2}));

TEST(GammaKernel, MatchesPerSampleReference) {
  uint8_t tables[4][256];
  std::mt19937 gen(3);
  for (auto& t : tables)
    for (auto& v : t) v = static_cast<uint8_t>(gen());
  for (uint32_t bpp : {1u, 2u, 3u, 4u, 6u})
    for (size_t bytes : {0, 1, 2, 3, 7, 8, 15, 16, 17, 23, 24, 25, 47, 48, 49, 1000, 7776}) {
      SCOPED_TRACE(testing::Message() << "bpp " << bpp << " bytes " << bytes);
      const Bytes in = Noise(bytes, static_cast<uint32_t>(bytes) + bpp);
      Bytes got(bytes, 1), want(bytes, 2);
      kqimg::ApplyGamma(in.data(), got.data(), bytes, bpp, tables);
      kqimg::ApplyGammaRef(in.data(), want.data(), bytes, bpp, tables);
      // The three-sample loop converts whole pixels only; the stage hands it whole lines.
      const size_t whole = bpp == 3 ? bytes / 3 * 3 : bytes;
      ASSERT_EQ(Bytes(got.begin(), got.begin() + whole), Bytes(want.begin(), want.begin() + whole));
    }
}

// ---- choice of form from the feature bits ----

enum class Fake { kBaseline, kSsse3, kAvx2, kAvx2WithoutOs };
Fake g_fake = Fake::kBaseline;

void FakeCpuId(uint32_t leaf, uint32_t r[4]) {
  r[0] = r[1] = r[2] = r[3] = 0;
  if (leaf == 0) r[0] = 7;
  if (leaf == 1) {
    r[3] = (1u << 23) | (1u << 25) | (1u << 26);  // MMX, SSE, SSE2
    if (g_fake != Fake::kBaseline) r[2] |= 1u << 9;  // SSSE3 (the OS-less one: AVX, no OSXSAVE)
    if (g_fake == Fake::kAvx2WithoutOs) r[2] |= 1u << 28;
    if (g_fake == Fake::kAvx2) r[2] |= (1u << 27) | (1u << 28);  // OSXSAVE, AVX
  }
  if (leaf == 7 && (g_fake == Fake::kAvx2 || g_fake == Fake::kAvx2WithoutOs)) r[1] = 1u << 5;
}

class ScopedFakeCpu {
 public:
  explicit ScopedFakeCpu(Fake f) {
    g_fake = f;
    plat::SetCpuIdForTest(&FakeCpuId);
  }
  ~ScopedFakeCpu() { plat::SetCpuIdForTest(nullptr); }
};

struct DispatchCase {
  Fake fake;
  const char* isa;  // the form the stages must choose
};

class Dispatch : public testing::TestWithParam<DispatchCase> {};

TEST_P(Dispatch, StagesChooseTheFormAndMatchTheReference) {
  const DispatchCase& c = GetParam();
  SKIP_WITHOUT(c.isa);  // the chosen form runs for real below
  ScopedFakeCpu cpu(c.fake);
  const uint32_t mask = ComputeCpuFeatureMask();
  EXPECT_EQ(std::string(kqimg::SelectPlanarToPixels(mask).name), c.isa);
  EXPECT_EQ(std::string(kqimg::SelectPixelsToPlanar(mask).name), c.isa);
  kqimg::GrayTables t;
  kqimg::BuildGrayTables(2126, 7151, 721, &t);
  EXPECT_EQ(std::string(kqimg::SelectGrayWeighted(mask, 1, t).name), c.isa);
  EXPECT_EQ(std::string(kqimg::SelectGrayWeighted(mask, 2, t).name), c.isa);
  // Weights past 16 bits keep the scalar form whatever the processor has.
  kqimg::BuildGrayTables(40000, 0, 0, &t);
  EXPECT_STREQ(kqimg::SelectGrayWeighted(mask, 1, t).name, "scalar");

  // Through the engine, several blocks of odd sizes (partial lines and pixels included).
  const size_t width = 101;
  const ParamPixelWidth pw{static_cast<uint32_t>(width)};
  const ParamColorToGray gray{0, 0.212671, 0.71516, 0.072169, 0};
  for (size_t len : {size_t{0}, size_t{1}, 3 * width - 1, 3 * width, 7 * 3 * width + 40}) {
    SCOPED_TRACE(testing::Message() << "block " << len);
    const Bytes in = Noise(len, static_cast<uint32_t>(len) + 9);
    const size_t lines = len / (3 * width), pixels = len / 3;
    Pipeline pack({{kStagePx416ColorPack, &pw}}), unpack({{kStageBackgroundColorUnpack, &pw}});
    Pipeline g8({{kStageColor24ToGray8, &gray}}), g16({{kStageColor24ToGray16, &gray}});
    ASSERT_TRUE(pack.ok() && unpack.ok() && g8.ok() && g16.ok());
    EXPECT_EQ(pack.engine().CpuFeatureMask(), mask);

    Bytes want(len, 0);
    kqimg::PlanarToPixels(in.data(), want.data(), width, lines);
    EXPECT_EQ(pack.Run(in), want);
    want.assign(len, 0);
    kqimg::PixelsToPlanar(in.data(), want.data(), width, lines);
    EXPECT_EQ(unpack.Run(in), want);
    want.assign(pixels, 0);
    kqimg::GrayWeightedRef(in.data(), want.data(), pixels, 2126, 7151, 721, 10000, 1);
    EXPECT_EQ(g8.Run(in), want);
    want.assign(2 * len / 3, 0);
    kqimg::GrayWeightedRef(in.data(), want.data(), pixels, 2126, 7151, 721, 10000, 2);
    EXPECT_EQ(g16.Run(in), want);
  }
}

INSTANTIATE_TEST_SUITE_P(Processors, Dispatch,
                         testing::Values(DispatchCase{Fake::kBaseline, "scalar"},
                                         DispatchCase{Fake::kSsse3, "ssse3"},
                                         DispatchCase{Fake::kAvx2, "avx2"}));

TEST(Dispatch, Avx2NeedsTheOperatingSystemsRegisterSupport) {
  // The processor has AVX2 but the OS does not save the 256-bit registers: not usable.
  ScopedFakeCpu cpu(Fake::kAvx2WithoutOs);
  const uint32_t mask = ComputeCpuFeatureMask();
  EXPECT_EQ(mask & (kCpuSsse3 | kCpuAvx2), uint32_t{kCpuSsse3});
  EXPECT_STREQ(kqimg::SelectPlanarToPixels(mask).name, "ssse3");
}

}  // namespace
