// Several stages over many blocks against a whole-page scalar reference.
#include <gtest/gtest.h>

#include "image/kernels.h"
#include "image/stage_params.h"
#include "stage_test_util.h"

namespace {

// The page is 24 pixels wide and 50 lines long.
constexpr uint32_t kWidth = 24, kLines = 50;
// The cut keeps lines kTop up to kTail - 1, which is 37 lines, and drops kLeft pixels on the left
// and kRight on the right.
constexpr uint32_t kLeft = 2, kRight = 6, kTop = 3, kTail = 40;
// 24 - 2 - 6 = 16 pixels, so each gray line packs into exactly two lineart bytes.
constexpr uint32_t kKept = kWidth - kLeft - kRight;

struct ChainParams {
  ParamPixelWidth pack{kWidth};
  ParamSoftwareGamma colourGamma{};
  ParamCutImage cut{1, 0, kWidth, kLeft, kRight, kTop, kTail, 0};
  ParamMirror mirror{kKept, 3};
  // Reference uses these weights truncated to four decimals (2126, 7151, 721 over 10000).
  ParamColorToGray gray{kKept, 0.212671, 0.71516, 0.072169, 0};
  ParamSoftwareGamma grayGamma{};
  ParamLineart lineart{kKept, 100};
  ChainParams() {
    colourGamma.dwBytesPerPixel = 3;
    colourGamma.dwWidth = kWidth;
    grayGamma.dwBytesPerPixel = 1;
    grayGamma.dwWidth = kKept;
    // Table 0 is left zero; the stages read tables 1 to 3, one per sample of the pixel.
    for (int i = 0; i < 256; ++i) {
      colourGamma.Tables[1][i] = static_cast<uint8_t>(255 - i);
      colourGamma.Tables[2][i] = static_cast<uint8_t>((i * i) >> 8);
      colourGamma.Tables[3][i] = static_cast<uint8_t>(i ^ 0x5A);
      grayGamma.Tables[1][i] = static_cast<uint8_t>(i < 128 ? 2 * i : 255);
    }
  }
  std::vector<StageSpec> List(bool withLineart) const {
    // Packing runs first, so gamma, cut and mirror see interleaved RGB, and the gray gamma comes
    // after the gray conversion.
    std::vector<StageSpec> l = {{kStagePx416ColorPack, &pack}, {kStageSoftwareGamma, &colourGamma},
                                {kStageCutImage, &cut},        {kStageHorizontalMirror, &mirror},
                                {kStageColor24ToGray8, &gray}, {kStageSoftwareGamma, &grayGamma}};
    if (withLineart) l.push_back({kStageGray8ToLineart, &lineart});
    return l;
  }
};

// The same conversion written plainly over the whole page.
Bytes Reference(const ChainParams& p, const Bytes& planar, bool withLineart) {
  // The input lines are planar: 24 red bytes, then 24 green, then 24 blue. Packing and colour
  // gamma are done together, with table c + 1 for channel c.
  Bytes rgb(planar.size());
  for (uint32_t l = 0; l < kLines; ++l)
    for (uint32_t x = 0; x < kWidth; ++x)
      for (uint32_t c = 0; c < 3; ++c)
        rgb[(l * kWidth + x) * 3 + c] = p.colourGamma.Tables[c + 1][planar[l * kWidth * 3 + c * kWidth + x]];
  Bytes cut;
  for (uint32_t l = kTop; l < kTail; ++l)
    cut.insert(cut.end(), rgb.begin() + (l * kWidth + kLeft) * 3, rgb.begin() + (l * kWidth + kLeft + kKept) * 3);
  const size_t lines = kTail - kTop;
  Bytes mirrored(cut.size());
  kqimg::MirrorLinesRef(cut.data(), mirrored.data(), kKept, 3, lines);
  Bytes gray(lines * kKept);
  // The last argument is the number of output bytes per pixel; 2 would give the 16-bit form.
  kqimg::GrayWeightedRef(mirrored.data(), gray.data(), gray.size(), 2126, 7151, 721, 10000, 1);
  for (auto& v : gray) v = p.grayGamma.Tables[1][v];
  if (!withLineart) return gray;
  // 37 lines × 16 pixels = 592 gray bytes, which pack into 74 bytes at one bit per pixel.
  Bytes bits(gray.size() / 8);
  kqimg::PackLineartRef(gray.data(), bits.data(), bits.size(), 100);
  return bits;
}

TEST(Chain, ManyBlocksMatchTheWholePageReference) {
  const ChainParams params;
  const Bytes page = Noise(kWidth * 3 * kLines, 99);
  for (bool withLineart : {false, true}) {
    const Bytes expected = Reference(params, page, withLineart);
    Pipeline pl(params.List(withLineart));
    ASSERT_TRUE(pl.ok());
    // Only 50 lines fit the whole page in one block. The other sizes leave a short last block (50
    // mod 3 = 2, mod 7 = 1, mod 11 = 6). Start() is called before each page so the cut's line
    // counter begins again.
    for (size_t block : {1u, 3u, 7u, 11u, 50u}) {
      ASSERT_TRUE(pl.engine().Start());
      EXPECT_EQ(pl.RunPage(page, kWidth * 3, block), expected) << block << " lineart " << withLineart;
    }
  }
}

TEST(Chain, IrregularBlocksAndEmptyOnes) {
  // Blocks of 0, 1, 2, ... lines in turn; the output is the same page.
  const ChainParams params;
  const Bytes page = Noise(kWidth * 3 * kLines, 5);
  const Bytes expected = Reference(params, page, true);
  Pipeline pl(params.List(true));
  ASSERT_TRUE(pl.ok());
  Bytes out;
  const size_t lineBytes = kWidth * 3;
  size_t line = 0;
  // n cycles through 0..5, feeding 15 lines per cycle. After three cycles (45 lines), blocks of 0,
  // 1 and 2 reach 48, and the next block of 3 is clamped to the 2 lines left.
  for (size_t n = 0; line < kLines; n = (n + 1) % 6) {
    const size_t take = std::min<size_t>(n, kLines - line);
    const Bytes o = pl.Run(Bytes(page.begin() + line * lineBytes, page.begin() + (line + take) * lineBytes));
    // Blocks of zero lines must also succeed, not only give empty output.
    ASSERT_TRUE(pl.last_ok());
    out.insert(out.end(), o.begin(), o.end());
    line += take;
  }
  EXPECT_EQ(out, expected);
}

}  // namespace
