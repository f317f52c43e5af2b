/*
 * Checks each format stage on its own through RunStage: byte widening to 16 bits, colour to gray
 * by weights or by a single channel, planar and interleaved packing both ways, per-sample gamma
 * tables, and the plain copy stage. Most cases give a short input with an exact expected output.
 * The edge cases are partial lines or pixels, empty input and zero widths. One test compares the
 * table-driven gray kernels with the direct weighted formula in kqimg, including weights whose
 * products wrap.
 */
#include <gtest/gtest.h>

#include "image/kernels.h"
#include "image/stage_params.h"
#include "stage_test_util.h"

namespace {

// Channel 0 selects the weighted sum. The width of 0 is not used by RunStage in these cases.
const ParamColorToGray kBuilderWeights{0, 0.212671, 0.71516, 0.072169, 0};

TEST(FormatStages, WideningWritesEveryByteTwice) {
  const ParamPixelWidth w{3};
  for (int32_t type : {kStageColor24ToColor48, kStageGray8ToGray16}) {
    // Both stages repeat each input byte, so n bytes become 2n bytes.
    EXPECT_EQ(RunStage(type, w, {1, 2, 255}), (Bytes{1, 1, 2, 2, 255, 255}));
    EXPECT_TRUE(RunStage(type, w, {}).empty());
  }
  const Bytes in = Noise(1001);
  const Bytes out = RunStage(kStageColor24ToColor48, w, in);
  ASSERT_EQ(out.size(), 2002u);
  for (size_t i = 0; i < in.size(); ++i) ASSERT_TRUE(out[2 * i] == in[i] && out[2 * i + 1] == in[i]);
}

// Channels 1 to 3 pick R, G or B. Channel 0 and any value above 3 use the sum. For example, 255 ×
// 2126 / 10000 = 54 and 10×2126 + 20×7151 + 30×721 = 185910, which divided by 10000 gives 18.
TEST(FormatStages, ColorToGray8Cases) {
  struct Case {
    uint8_t channel;
    Bytes rgb;
    uint8_t gray;
  } cases[] = {
      {0, {255, 255, 255}, 254},  // truncated weights sum to 9998
      {0, {255, 0, 0}, 54},
      {0, {0, 255, 0}, 182},
      {0, {0, 0, 255}, 18},
      {0, {10, 20, 30}, 18},
      {0, {0, 0, 0}, 0},
      {1, {11, 22, 33}, 11},
      {2, {11, 22, 33}, 22},
      {3, {11, 22, 33}, 33},
      {4, {255, 255, 255}, 254},  // past the pixel: the weighted sum
      {200, {255, 0, 0}, 54},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.channel) << " " << int(c.rgb[0]));
    ParamColorToGray p = kBuilderWeights;
    p.byChannel = c.channel;
    EXPECT_EQ(RunStage(kStageColor24ToGray8, p, c.rgb), Bytes{c.gray});
    // The 16-bit form writes the same gray byte twice.
    EXPECT_EQ(RunStage(kStageColor24ToGray16, p, c.rgb), (Bytes{c.gray, c.gray}));
  }
}

TEST(FormatStages, ColorToGrayPartialPixels) {
  // Type 16-bit: 7 bytes are two pixels, reported as (2 * 7) / 3 = 4 bytes.
  EXPECT_EQ(RunStage(kStageColor24ToGray16, kBuilderWeights, {255, 0, 0, 0, 0, 255, 9}),
            (Bytes{54, 54, 18, 18}));
  // 8 bytes: (2 * 8) / 3 = 5 reported; the byte past the two pixels is zero.
  EXPECT_EQ(RunStage(kStageColor24ToGray16, kBuilderWeights, {255, 0, 0, 0, 0, 255, 9, 9}),
            (Bytes{54, 54, 18, 18, 0}));
  // 5 bytes hold one whole pixel; the 2 bytes after it give no output.
  EXPECT_EQ(RunStage(kStageColor24ToGray8, kBuilderWeights, {255, 0, 0, 7, 7}), Bytes{54});
  EXPECT_TRUE(RunStage(kStageColor24ToGray8, kBuilderWeights, {1, 2}).empty());
}

// 4099 pixels are converted by both paths for each weight set, to 8-bit and 16-bit output.
TEST(FormatStages, GrayTablesMatchTheDirectFormula) {
  // Including weights whose products wrap in 32 bits.
  const int32_t weights[][3] = {{2126, 7151, 721}, {10000, 0, 0}, {-10000, 30000, 5},
                                {2147483, 99999, -1}, {3333, 3333, 3334}};
  const Bytes rgb = Noise(3 * 4099, 7);
  for (const auto& w : weights) {
    kqimg::GrayTables t;
    kqimg::BuildGrayTables(w[0], w[1], w[2], &t);
    Bytes fast8(4099), ref8(4099), fast16(8198), ref16(8198);
    kqimg::GrayWeighted8(rgb.data(), fast8.data(), 4099, t);
    kqimg::GrayWeightedRef(rgb.data(), ref8.data(), 4099, w[0], w[1], w[2], 10000, 1);
    kqimg::GrayWeighted16(rgb.data(), fast16.data(), 4099, t);
    kqimg::GrayWeightedRef(rgb.data(), ref16.data(), 4099, w[0], w[1], w[2], 10000, 2);
    EXPECT_EQ(fast8, ref8);
    EXPECT_EQ(fast16, ref16);
  }
}

TEST(FormatStages, PlanePackingBothWays) {
  const ParamPixelWidth w{2};
  // With width 2, a line is planes R(1,2), G(3,4), B(5,6), which interleave as 1,3,5 and 2,4,6.
  EXPECT_EQ(RunStage(kStagePx416ColorPack, w, {1, 2, 3, 4, 5, 6}), (Bytes{1, 3, 5, 2, 4, 6}));
  EXPECT_EQ(RunStage(kStageBackgroundColorUnpack, w, {1, 3, 5, 2, 4, 6}), (Bytes{1, 2, 3, 4, 5, 6}));
  // A partial line keeps the stated length; its bytes are zero.
  EXPECT_EQ(RunStage(kStagePx416ColorPack, w, {1, 2, 3, 4, 5, 6, 7, 8, 9}),
            (Bytes{1, 3, 5, 2, 4, 6, 0, 0, 0}));
  // 8 bytes are one full 6-byte line plus 2 bytes of a second line.
  EXPECT_EQ(RunStage(kStageBackgroundColorUnpack, w, {1, 3, 5, 2, 4, 6, 7, 8}),
            (Bytes{1, 2, 3, 4, 5, 6, 0, 0}));
  // Width 0 gives nothing rather than a division by zero.
  EXPECT_TRUE(RunStage(kStagePx416ColorPack, ParamPixelWidth{0}, {1, 2, 3}).empty());
  EXPECT_TRUE(RunStage(kStageBackgroundColorUnpack, ParamPixelWidth{0}, {1, 2, 3}).empty());
  // Round trip over several lines of an odd width.
  const ParamPixelWidth w7{7};
  // Width 7 × 3 bytes = 21 bytes per line, over 5 lines.
  const Bytes in = Noise(21 * 5, 3);
  EXPECT_EQ(RunStage(kStageBackgroundColorUnpack, w7, RunStage(kStagePx416ColorPack, w7, in)), in);
}

TEST(FormatStages, SoftwareGammaUsesTablesOneToThree) {
  ParamSoftwareGamma g{};
  for (int i = 0; i < 256; ++i) {
    g.Tables[0][i] = 0;  // never read
    g.Tables[1][i] = static_cast<uint8_t>(i + 1);
    g.Tables[2][i] = static_cast<uint8_t>(i + 2);
    g.Tables[3][i] = static_cast<uint8_t>(255 - i);
  }
  g.dwBytesPerPixel = 1;
  g.dwWidth = 3;
  // With one byte per pixel, every byte goes through table 1; 255 + 1 wraps to 0.
  EXPECT_EQ(RunStage(kStageSoftwareGamma, g, {0, 10, 255, 4, 5, 6}), (Bytes{1, 11, 0, 5, 6, 7}));
  // A partial line keeps the length and is zero.
  EXPECT_EQ(RunStage(kStageSoftwareGamma, g, {0, 10, 255, 4}), (Bytes{1, 11, 0, 0}));
  g.dwBytesPerPixel = 3;
  g.dwWidth = 2;
  // With three bytes per pixel, sample k of each pixel uses table k + 1; for example 30 becomes
  // 255 - 30 = 225.
  EXPECT_EQ(RunStage(kStageSoftwareGamma, g, {0, 0, 0, 10, 20, 30}), (Bytes{1, 2, 255, 11, 22, 225}));
  // Samples past the third of a wider pixel pass unchanged (no table 4 exists).
  g.dwBytesPerPixel = 4;
  g.dwWidth = 1;
  EXPECT_EQ(RunStage(kStageSoftwareGamma, g, {0, 0, 0, 77}), (Bytes{1, 2, 255, 77}));
  // Width 0 gives no output.
  g.dwWidth = 0;
  EXPECT_TRUE(RunStage(kStageSoftwareGamma, g, {0, 0, 0, 77}).empty());
}

TEST(FormatStages, NoProcessingCopies) {
  const Bytes in = Noise(77);
  EXPECT_EQ(RunStage(kStageNoProcessing, ParamPixelWidth{5}, in), in);
}

}  // namespace
