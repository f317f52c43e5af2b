// The vector forms of the pixel-format kernels against their scalar references, and the
// choice between them from the processor's feature bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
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

// The 16-bit bilinear rows over column tables built as the stage builds them (down, up,
// steps past the gray groups' reach, positions held at the last pixel): the vector forms give
// the scalar forms' bytes, and those stay between the exact interpolation, truncated, and one
// more.
TEST(BilinearKernels, VectorFormsMatchScalarAndStayNearTheExactValue) {
  uint32_t seed = 3;
  for (size_t bpp : {1u, 3u})
    for (size_t srcW : {1u, 5u, 16u, 17u, 40u, 257u})
      for (double step : {0.37, 1.0, 1.5, 1.9, 2.5, 4.6}) {
        SCOPED_TRACE(testing::Message() << "bpp " << bpp << " width " << srcW << " step " << step);
        const size_t dstW = static_cast<size_t>(static_cast<double>(srcW) / step) + 3;
        std::vector<uint32_t> off(dstW);
        std::vector<int16_t> w(dstW);
        std::vector<double> frac(dstW);
        for (size_t x = 0; x < dstW; ++x) {
          const double c = static_cast<double>(x) * step;
          const bool held = c > static_cast<double>(srcW - 1);
          off[x] = static_cast<uint32_t>(bpp * (held ? srcW - 1 : static_cast<size_t>(c)));
          frac[x] = held ? 0 : c - std::floor(c);
          w[x] = kqimg::BilinearWeight(frac[x]);
        }
        kqimg::BilinearColumns cols{dstW, bpp, srcW * bpp, off.data(), w.data(), 0, nullptr};
        std::vector<kqimg::BilinearGroup> groups(dstW / 8 + 1);
        kqimg::FinishBilinearColumns(&cols, groups.data());
        const size_t n = dstW * bpp;
        const Bytes src0 = Noise(srcW * bpp, seed++), src1 = Noise(srcW * bpp, seed++);
        std::vector<int16_t> r0(n + 16), r1(n + 16);
        kqimg::BilinearRow(src0.data(), cols, r0.data(), 0, dstW);
        kqimg::BilinearRow(src1.data(), cols, r1.data(), 0, dstW);
        // The exact horizontal value of output sample b of a source line.
        auto exactRow = [&](const Bytes& s, size_t b) {
          const size_t x = b / bpp, j = b % bpp;
          const size_t o1 = off[x] + bpp < srcW * bpp ? off[x] + bpp : off[x];
          return s[off[x] + j] + frac[x] * (double(s[o1 + j]) - s[off[x] + j]);
        };
        for (double fy : {0.0, 1.0 / 3, 0.5, 0.999}) {
          Bytes got(n);
          kqimg::BilinearBlend(r0.data(), r1.data(), kqimg::BilinearWeight(fy), got.data(), n);
          for (size_t b = 0; b < n; ++b) {
            const double v = exactRow(src0, b) + fy * (exactRow(src1, b) - exactRow(src0, b));
            ASSERT_TRUE(got[b] == std::floor(v) || got[b] == std::floor(v + 1.0 / 16))
                << b << " " << v;
          }
        }
        if (!Has("avx2")) continue;
        std::vector<int16_t> v0(n + 16), v1(n + 16);
        kqimg::BilinearRowAvx2(src0.data(), cols, v0.data());
        kqimg::BilinearRowAvx2(src1.data(), cols, v1.data());
        ASSERT_TRUE(std::equal(r0.begin(), r0.begin() + n, v0.begin()));
        ASSERT_TRUE(std::equal(r1.begin(), r1.begin() + n, v1.begin()));
        for (int16_t fy : {0, 1, 12345, 16384, 32767}) {
          for (size_t len : {n, n > 33 ? n - 33 : 0}) {
            Bytes want(len), got(len);
            kqimg::BilinearBlend(r0.data(), r1.data(), fy, want.data(), len);
            kqimg::BilinearBlendAvx2(v0.data(), v1.data(), fy, got.data(), len);
            ASSERT_EQ(got, want) << fy << " " << len;
          }
        }
      }
}

TEST(MirrorKernels, GrayShufflesMatchTheReference) {
  uint32_t seed = 11;
  for (size_t width : kWidths)
    for (size_t lines : {0, 1, 3}) {
      SCOPED_TRACE(testing::Message() << "width " << width << " lines " << lines);
      const Bytes in = Noise(width * lines, seed++);
      Bytes want(in.size(), 0x5A);
      kqimg::MirrorLinesRef(in.data(), want.data(), width, 1, lines);
      for (auto [isa, fn] : {std::pair{"ssse3", &kqimg::MirrorGraySsse3},
                             std::pair{"avx2", &kqimg::MirrorGrayAvx2}}) {
        if (!Has(isa)) continue;
        Bytes got(in.size(), 0xA5);
        fn(in.data(), got.data(), width, 1, lines);
        ASSERT_EQ(got, want) << isa;
      }
    }
}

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

// ---- lineart ----

struct LineartCase {
  const char* isa;
  kqimg::LineartKernel fn;
};

class LineartKernels : public testing::TestWithParam<LineartCase> {};

TEST_P(LineartKernels, MatchReferenceForEveryThreshold) {
  const LineartCase& c = GetParam();
  SKIP_WITHOUT(c.isa);
  for (size_t outBytes : {1, 2, 3, 4, 5, 7, 8, 9, 324})
    for (int thr = 0; thr < 256; ++thr) {
      SCOPED_TRACE(testing::Message() << "bytes " << outBytes << " threshold " << thr);
      // Exact size (ASan), values around the threshold as well as anywhere.
      Bytes in = Noise(8 * outBytes, static_cast<uint32_t>(outBytes * 256 + thr));
      for (size_t i = 0; i < in.size(); i += 3) in[i] = static_cast<uint8_t>(thr + static_cast<int>(i % 5) - 2);
      Bytes got(outBytes, 0x5A), want(outBytes, 0xA5);
      c.fn(in.data(), got.data(), outBytes, static_cast<uint8_t>(thr));
      kqimg::PackLineartRef(in.data(), want.data(), outBytes, static_cast<uint8_t>(thr));
      ASSERT_EQ(got, want);
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, LineartKernels,
                         testing::Values(LineartCase{"ssse3", &kqimg::PackLineartSsse3},
                                         LineartCase{"avx2", &kqimg::PackLineartAvx2}));

// ---- YCC ----

// The builders' coefficients, the largest the float form takes, signs and odd sizes mixed.
const kqimg::YccCoefficients kYccSets[] = {
    {2000, 2804, -1428, -688, 3544}, {2000, 65536, -32768, -32768, -65536},
    {2000, 0, 0, 0, 0},              {2000, -2000, 1999, -1, 2001},
    {2000, 1, 65535, 1, 7},
};

// Clamping tables as the 4:2:2 stage's init builds them, from a table set or none.
struct Ycc422Tables {
  uint8_t t[3][1024];
  kqimg::YccLut lut;
};
void Build422(const uint8_t (*tables)[256], Ycc422Tables* out) {
  out->lut = {};
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < 1024; ++i) {
      const int idx = std::clamp(i - 384, 0, 255);
      out->t[c][i] = tables ? tables[c][idx] : static_cast<uint8_t>(idx);
    }
    if (tables) out->lut.lut[c] = out->t[c] + 384;
  }
}

uint8_t g_yccTables[3][256];
const uint8_t (*YccTables())[256] {
  std::mt19937 gen(9);
  for (auto& t : g_yccTables)
    for (auto& v : t) v = static_cast<uint8_t>(gen());
  return g_yccTables;
}

TEST(YccKernels, Q3ToColorMatchesReferenceOnEveryInput) {
  SKIP_WITHOUT("avx2");
  // Every (Y, Cr, Cb) for the builders' set (64 groups per chroma pair, four Y each, as one
  // long line pair); every fifth chroma value for the other sets and with tables.
  auto inputs = [](int step) {
    Bytes in;
    for (int cr = 0; cr < 256; cr += step)
      for (int cb = 0; cb < 256; cb += step)
        for (int y = 0; y < 256; y += 4)
          in.insert(in.end(), {uint8_t(y), uint8_t(y + 1), uint8_t(y + 2), uint8_t(y + 3), uint8_t(cr), uint8_t(cb)});
    return in;
  };
  const Bytes all = inputs(1), some = inputs(5);
  const auto* tables = YccTables();
  for (const auto& k : kYccSets)
    for (bool useTables : {false, true}) {
      SCOPED_TRACE(testing::Message() << "crR " << k.crR << " tables " << useTables);
      ASSERT_TRUE(kqimg::YccFitsFloat(k));
      const Bytes& in = &k == &kYccSets[0] && !useTables ? all : some;
      const size_t groups = in.size() / 6;
      kqimg::YccLut lut{};
      if (useTables) lut = {{tables[0], tables[1], tables[2]}};
      Bytes got(12 * groups, 1), want(12 * groups, 2);
      kqimg::Q3YccPairAvx2(in.data(), got.data(), got.data() + 6 * groups, groups, k, lut);
      kqimg::Q3YccPairRef(in.data(), want.data(), want.data() + 6 * groups, groups, k, lut);
      ASSERT_EQ(got, want);
      if (useTables || &k != &kYccSets[0]) continue;
      // Short pairs: the step of four groups and its tail.
      for (size_t n = 0; n <= 13; ++n) {
        Bytes g2(12 * n, 1), w2(12 * n, 2);
        kqimg::Q3YccPairAvx2(in.data() + 6000, g2.data(), g2.data() + 6 * n, n, k, lut);
        kqimg::Q3YccPairRef(in.data() + 6000, w2.data(), w2.data() + 6 * n, n, k, lut);
        ASSERT_EQ(g2, w2) << n;
      }
    }
}

TEST(YccKernels, Ycc422ToColorMatchesReferenceOnEveryInput) {
  SKIP_WITHOUT("avx2");
  // Every (Y, Cb, Cr) with the odd line's Y reversed, one pixel per position; the sets after
  // the builders' plain tables take the first sixteenth of the positions (every Y and Cb, 16 values of Cr).
  const size_t width = 256 * 256 * 256;
  Bytes rows(4 * width);
  for (size_t x = 0; x < width; ++x) {
    rows[x] = static_cast<uint8_t>(x);
    rows[width + x] = static_cast<uint8_t>(255 - x);
    rows[2 * width + x] = static_cast<uint8_t>(x >> 8);
    rows[3 * width + x] = static_cast<uint8_t>(x >> 16);
  }
  Ycc422Tables plain, mapped;
  Build422(nullptr, &plain);
  Build422(YccTables(), &mapped);
  for (const auto& k : kYccSets)
    for (const Ycc422Tables* t : {&plain, &mapped}) {
      SCOPED_TRACE(testing::Message() << "crR " << k.crR << " tables " << (t == &mapped));
      const size_t full = &k == &kYccSets[0] && t == &plain ? width : width / 16;
      for (size_t w : {full, size_t{0}, size_t{1}, size_t{9}, size_t{10}, size_t{17}, size_t{18}}) {
        // The short widths run over the first pixels of the same rows.
        const uint8_t* r = rows.data();
        Bytes got(6 * w, 1), want(6 * w, 2);
        kqimg::Ycc422PairAvx2(r, r + width, r + 2 * width, r + 3 * width, got.data(), got.data() + 3 * w, w,
                              k, t->lut);
        kqimg::Ycc422PairRef(r, r + width, r + 2 * width, r + 3 * width, want.data(), want.data() + 3 * w, w,
                             k, t->t);
        ASSERT_EQ(got, want) << "width " << w;
      }
      if (&k != &kYccSets[0]) break;  // the tables once are enough for the other sets
    }
}

TEST(YccKernels, RgbToQ3MatchesReference) {
  SKIP_WITHOUT("avx2");
  // Every colour once (the top line the first half of the cube, the bottom the second),
  // gray runs and the corners as whole groups, then noise of odd lengths.
  Bytes cube(3 * 256 * 256 * 256);
  for (size_t v = 0; v < cube.size() / 3; ++v) {
    cube[3 * v] = static_cast<uint8_t>(v >> 16);
    cube[3 * v + 1] = static_cast<uint8_t>(v >> 8);
    cube[3 * v + 2] = static_cast<uint8_t>(v);
  }
  Bytes flat;
  for (int v = 0; v < 256; ++v)
    for (int i = 0; i < 4; ++i) flat.insert(flat.end(), {uint8_t(v), uint8_t(v), uint8_t(v)});
  for (int c = 0; c < 8; ++c)
    for (int i = 0; i < 4; ++i)
      flat.insert(flat.end(), {uint8_t(c & 1 ? 255 : 0), uint8_t(c & 2 ? 255 : 0), uint8_t(c & 4 ? 255 : 0)});
  const kqimg::RgbToYccWeights sets[] = {{0.299, 0.587, 0.114}, {0.2126, 0.7152, 0.0722}, {0, 1, 0},
                                         {-0.5, 1.25, 0.25},     {0.995, 0.0, 0.995},      {100, -100, 3}};
  auto check = [](const Bytes& px, size_t groups, const kqimg::RgbToYccWeights& w) {
    // Pixels of the pair: 2 * groups per line.
    const uint8_t* top = px.data();
    const uint8_t* bottom = top + 6 * groups;
    Bytes got(6 * groups, 1), want(6 * groups, 2);
    kqimg::RgbPairToQ3YccAvx2(top, bottom, got.data(), groups, w);
    kqimg::RgbPairToQ3YccRef(top, bottom, want.data(), groups, w);
    ASSERT_EQ(got, want) << "groups " << groups;
  };
  for (const auto& w : sets) {
    SCOPED_TRACE(testing::Message() << "weights " << w.kr << "," << w.kg << "," << w.kb);
    ASSERT_TRUE(kqimg::RgbToYccFitsVector(w));
    if (&w == &sets[0] || &w == &sets[3]) check(cube, cube.size() / 12, w);
    // Flat groups: top line pixels 0, 1 and bottom 0, 1 of a group share one colour.
    Bytes quads;
    for (size_t g = 0; g < flat.size() / 12; ++g)
      quads.insert(quads.end(), flat.begin() + 12 * g, flat.begin() + 12 * g + 6);
    for (size_t g = 0; g < flat.size() / 12; ++g)
      quads.insert(quads.end(), flat.begin() + 12 * g + 6, flat.begin() + 12 * g + 12);
    check(quads, flat.size() / 12, w);
    for (size_t groups : {0, 1, 3, 4, 5, 7, 8, 9, 1296}) check(Noise(12 * groups, static_cast<uint32_t>(groups)), groups, w);
  }
}

TEST(YccKernels, VectorFormsOnlyForCoefficientsTheyCover) {
  const uint32_t avx2 = kCpuSse | kCpuSse2 | kCpuSsse3 | kCpuAvx2;
  const kqimg::YccCoefficients builders{2000, 2804, -1428, -688, 3544};
  EXPECT_NE(kqimg::SelectQ3Ycc(avx2, builders), nullptr);
  EXPECT_NE(kqimg::SelectYcc422(avx2, builders), nullptr);
  EXPECT_EQ(kqimg::SelectQ3Ycc(kCpuSse | kCpuSse2 | kCpuSsse3, builders), nullptr);
  EXPECT_EQ(kqimg::SelectYcc422(kCpuSse | kCpuSse2 | kCpuSsse3, builders), nullptr);
  for (const kqimg::YccCoefficients& k : {kqimg::YccCoefficients{2000, 65537, 0, 0, 0},
                                          kqimg::YccCoefficients{2000, 0, 0, 0, -65537},
                                          kqimg::YccCoefficients{2000, 0, 40000, -30000, 0},
                                          kqimg::YccCoefficients{2000, INT32_MIN, 0, 0, 0}}) {
    EXPECT_EQ(kqimg::SelectQ3Ycc(avx2, k), nullptr) << k.crR << " " << k.crG;
    EXPECT_EQ(kqimg::SelectYcc422(avx2, k), nullptr);
  }
  const kqimg::RgbToYccWeights builderWeights{0.299, 0.587, 0.114};
  EXPECT_NE(kqimg::SelectRgbToYcc(avx2, builderWeights), nullptr);
  EXPECT_EQ(kqimg::SelectRgbToYcc(kCpuSse | kCpuSse2 | kCpuSsse3, builderWeights), nullptr);
  const double nan = std::nan("");
  for (const kqimg::RgbToYccWeights& w : {kqimg::RgbToYccWeights{nan, 0.5, 0.1}, {0.3, nan, 0.1}, {0.3, 0.5, 1e300},
                                          {1, 0.5, 0.1}, {0.3, 0.5, 0.996}, {101, 0, 0}}) {
    EXPECT_EQ(kqimg::SelectRgbToYcc(avx2, w), nullptr) << w.kr << " " << w.kg << " " << w.kb;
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
  EXPECT_EQ(std::string(kqimg::SelectLineart(mask).name), c.isa);
  EXPECT_EQ(std::string(kqimg::SelectMirror(mask, 1).name), c.isa);
  EXPECT_STREQ(kqimg::SelectMirror(mask, 3).name, "scalar");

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
    const ParamLineart lineart{0, 131};
    want.assign(len / 8, 0);
    if (!want.empty()) kqimg::PackLineartRef(in.data(), want.data(), len / 8, 131);
    EXPECT_EQ(RunStage(kStageGray8ToLineart, lineart, in), want);
    const ParamMirror mirror{static_cast<uint32_t>(width), 1};
    want.assign(len, 0);  // the partial last line stays zero
    kqimg::MirrorLinesRef(in.data(), want.data(), width, 1, len / width);
    EXPECT_EQ(RunStage(kStageHorizontalMirror, mirror, in), want);
  }

  // The YCC stages with the builders' weights, odd widths and tables, over several blocks.
  const kqimg::YccCoefficients k{2000, 2804, -1428, -688, 3544};
  const auto* tables = YccTables();
  for (uint32_t w : {1u, 2u, 7u, 10u, 101u, 2592u})
    for (uint8_t useTables : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "width " << w << " tables " << int(useTables));
      ParamYcc ycc{w, 0.299, 0.587, 0.114, useTables, {}};
      for (int t = 1; t < 4; ++t) std::memcpy(ycc.Tables[t], tables[t - 1], 256);
      const ParamRgbToYcc toYcc{w, 0.299, 0.587, 0.114};
      Pipeline q3({{kStageQ3YccToColor24, &ycc}}), toQ3({{kStageColor24ToQ3Ycc, &toYcc}});
      Pipeline y422({{kStageOstrelYcc422ToC24, &ycc}});
      ASSERT_TRUE(q3.ok() && toQ3.ok() && y422.ok());
      const size_t groups = w / 2, lineOut = 3 * w;
      kqimg::YccLut lut{};
      if (useTables) lut = {{ycc.Tables[1], ycc.Tables[2], ycc.Tables[3]}};
      Ycc422Tables t422;
      Build422(useTables ? ycc.Tables + 1 : nullptr, &t422);
      for (size_t pairs : {0, 1, 3}) {
        Bytes in = Noise(pairs * 6 * groups + 5, static_cast<uint32_t>(w + pairs));
        Bytes want(pairs * 2 * lineOut, 0);
        for (size_t pr = 0; pr < pairs; ++pr)
          kqimg::Q3YccPairRef(in.data() + pr * 6 * groups, want.data() + pr * 2 * lineOut,
                              want.data() + pr * 2 * lineOut + lineOut, groups, k, lut);
        if (groups) EXPECT_EQ(q3.Run(in), want);

        // Each block ends its page with an odd line, which has no partner to pair with.
        in = Noise(2 * pairs * 3 * w + 3 * w, static_cast<uint32_t>(w * 7 + pairs));
        want.assign(pairs * 3 * w, 0);
        for (size_t pr = 0; pr < pairs; ++pr)
          kqimg::RgbPairToQ3YccRef(in.data() + pr * 6 * w, in.data() + pr * 6 * w + 3 * w,
                                   want.data() + pr * 6 * groups, groups, {0.299, 0.587, 0.114});
        EXPECT_EQ(toQ3.Run(in, true), want);

        in = Noise(pairs * 4 * w + 1, static_cast<uint32_t>(w * 13 + pairs));
        want.assign(pairs * 6 * w, 0);
        for (size_t pr = 0; pr < pairs; ++pr) {
          const uint8_t* r = in.data() + pr * 4 * w;
          kqimg::Ycc422PairRef(r, r + w, r + 2 * w, r + 3 * w, want.data() + pr * 6 * w,
                               want.data() + pr * 6 * w + 3 * w, w, k, t422.t);
        }
        EXPECT_EQ(y422.Run(in), want);
      }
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
