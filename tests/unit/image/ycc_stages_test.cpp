#include <gtest/gtest.h>

#include <cmath>

#include <cstdlib>

#include "image/stage_params.h"
#include "stage_test_util.h"

namespace {

ParamYcc Ycc(uint32_t width, bool tables = false) {
  ParamYcc p{};
  p.dwWidth = width;
  p.dKr = 0.299;
  p.dKg = 0.587;
  p.dKb = 0.114;
  p.byUseTables = tables;
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 256; ++i) p.Tables[t][i] = static_cast<uint8_t>(i);
  return p;
}

ParamRgbToYcc RgbToYcc(uint32_t width) { return ParamRgbToYcc{width, 0.299, 0.587, 0.114}; }

TEST(Q3YccToColor, GroupCases) {
  struct Case {
    Bytes group;  // Y top-left, Y bottom-left, Y top-right, Y bottom-right, Cr, Cb
    Bytes out;    // top line then bottom line, 2 pixels each
  } cases[] = {
      {{10, 20, 30, 40, 128, 128}, {10, 10, 10, 30, 30, 30, 20, 20, 20, 40, 40, 40}},
      // Y 255 with Cr 255 clamps red to 255, never wraps to 0.
      {{255, 255, 255, 255, 255, 128}, {255, 164, 255, 255, 164, 255, 255, 164, 255, 255, 164, 255}},
      {{0, 0, 0, 0, 0, 0}, {0, 135, 0, 0, 135, 0, 0, 135, 0, 0, 135, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(RunStage(kStageQ3YccToColor24, Ycc(2), c.group), c.out);
  // Tables replace the clamped results.
  ParamYcc t = Ycc(2, true);
  for (int i = 0; i < 256; ++i) t.Tables[1][i] = static_cast<uint8_t>(255 - i);
  EXPECT_EQ(RunStage(kStageQ3YccToColor24, t, {10, 20, 30, 40, 128, 128}),
            (Bytes{245, 10, 10, 225, 30, 30, 235, 20, 20, 215, 40, 40}));
}

TEST(Q3YccToColor, PartialAndOddSizes) {
  // A partial line pair is dropped; the length is what was written.
  EXPECT_EQ(RunStage(kStageQ3YccToColor24, Ycc(2), {1, 2, 3, 4, 128, 128, 9, 9, 9}).size(), 12u);
  // Width 3: one group per pair; the last pixel of both lines has no group and is zero.
  EXPECT_EQ(RunStage(kStageQ3YccToColor24, Ycc(3), {1, 2, 3, 4, 128, 128}),
            (Bytes{1, 1, 1, 3, 3, 3, 0, 0, 0, 2, 2, 2, 4, 4, 4, 0, 0, 0}));
  EXPECT_TRUE(RunStage(kStageQ3YccToColor24, Ycc(1), {1, 2, 3, 4, 128, 128}).empty());
  EXPECT_TRUE(RunStage(kStageQ3YccToColor24, Ycc(0), {1, 2, 3, 4, 128, 128}).empty());
}

TEST(ColorToQ3Ycc, GroupLayoutAndOddLines) {
  // Black: Y 0, chroma (0 - 0) / k - 128 = -128, stored as its low byte 128.
  EXPECT_EQ(RunStage(kStageColor24ToQ3Ycc, RgbToYcc(2), Bytes(12, 0)), (Bytes{0, 0, 0, 0, 128, 128}));
  // An odd third line is dropped: one pair of width 2 gives 3 x 2 bytes.
  EXPECT_EQ(RunStage(kStageColor24ToQ3Ycc, RgbToYcc(2), Bytes(18, 0)).size(), 6u);
  EXPECT_TRUE(RunStage(kStageColor24ToQ3Ycc, RgbToYcc(2), Bytes(6, 0)).empty());
  EXPECT_TRUE(RunStage(kStageColor24ToQ3Ycc, RgbToYcc(0), Bytes(6, 0)).empty());
  // Pixel order inside a group: top-left, bottom-left, top-right, bottom-right.
  const Bytes rgb = {50, 50, 50, 150, 150, 150, 100, 100, 100, 200, 200, 200};
  const Bytes out = RunStage(kStageColor24ToQ3Ycc, RgbToYcc(2), rgb);
  ASSERT_EQ(out.size(), 6u);
  const int expectY[4] = {50, 100, 150, 200};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(out[i], expectY[i], 1) << i;
}

// A page's blocks need not hold whole line pairs: an odd line waits for the next block, so
// the page comes out as if it were one block, whatever its blocks' line counts.
TEST(ColorToQ3Ycc, LinePairsSpanBlocks) {
  for (uint32_t width : {2u, 6u}) {
    const ParamRgbToYcc p = RgbToYcc(width);
    const size_t line = 3 * width;
    const Bytes page = Noise(8 * line, width);
    const Bytes whole = RunStage(kStageColor24ToQ3Ycc, p, page);
    ASSERT_EQ(whole.size(), 4 * 3 * width);
    for (size_t blockLines : {1, 3, 5}) {
      SCOPED_TRACE(testing::Message() << "width " << width << ", blocks of " << blockLines);
      Pipeline chain({{kStageColor24ToQ3Ycc, &p}});
      ASSERT_TRUE(chain.ok());
      EXPECT_EQ(chain.RunPage(page, line, blockLines), whole);
    }
  }
}

// A held line belongs to its page: neither a new page's start nor the page's last block lets
// it pair with a later line.
TEST(ColorToQ3Ycc, HeldLineEndsWithItsPage) {
  const ParamRgbToYcc p = RgbToYcc(2);
  const Bytes odd = Noise(3 * 6, 7), next = Noise(2 * 6, 8);
  const Bytes alone = RunStage(kStageColor24ToQ3Ycc, p, next);
  for (bool lastBlock : {false, true}) {
    SCOPED_TRACE(lastBlock ? "page end" : "page start");
    Pipeline chain({{kStageColor24ToQ3Ycc, &p}});
    ASSERT_TRUE(chain.ok());
    EXPECT_EQ(chain.Run(odd, lastBlock).size(), 6u);
    if (!lastBlock) ASSERT_TRUE(chain.engine().Start());
    EXPECT_EQ(chain.Run(next), alone);
  }
}

// Weights that make the luma NaN or push the chroma terms past 32 bits still give a defined
// block (the sanitizer build aborts on the undefined conversions and sums).
TEST(ColorToQ3Ycc, OddWeightsGiveADefinedBlock) {
  const Bytes in = Noise(4 * 2 * 3, 6);
  for (double k : {std::nan(""), 1e300, -1e300, 1.0}) {
    SCOPED_TRACE(k);
    ParamRgbToYcc p = RgbToYcc(4);
    p.dKr = p.dKb = k;
    EXPECT_EQ(RunStage(kStageColor24ToQ3Ycc, p, in).size(), 12u);
  }
  ParamRgbToYcc nan = RgbToYcc(4);
  nan.dKg = std::nan("");
  const Bytes out = RunStage(kStageColor24ToQ3Ycc, nan, in);
  ASSERT_EQ(out.size(), 12u);
  EXPECT_EQ(out[0], 0);  // a NaN luma is stored as 0
}

TEST(ColorToQ3Ycc, RoundTripKeepsGrayAndSaturatedColours) {
  struct Case {
    uint8_t r, g, b;
  } cases[] = {{0, 0, 0}, {37, 37, 37}, {128, 128, 128}, {200, 200, 200}, {255, 255, 255},
               {255, 0, 0}, {0, 0, 255}, {0, 255, 0}, {255, 255, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.r) << "," << int(c.g) << "," << int(c.b));
    Bytes block;
    for (int i = 0; i < 4 * 2; ++i) block.insert(block.end(), {c.r, c.g, c.b});
    const ParamRgbToYcc to = RgbToYcc(4);
    const ParamYcc back = Ycc(4);
    Pipeline chain({{kStageColor24ToQ3Ycc, &to}, {kStageQ3YccToColor24, &back}});
    ASSERT_TRUE(chain.ok());
    const Bytes out = chain.Run(block);
    ASSERT_EQ(out.size(), block.size());
    // Saturated red and blue come back within a few units, not as green. Grays keep red
    // and blue within 1; a luma sum just below an integer (128 gives 127.99999) truncates
    // and biases both chroma averages by one, which costs green up to 3.
    const bool gray = c.r == c.g && c.g == c.b;
    for (size_t i = 0; i < out.size(); ++i)
      EXPECT_NEAR(out[i], block[i], !gray ? 4 : (i % 3 == 1 ? 3 : 1)) << i;
  }
}

TEST(Ycc422, ToColorCases) {
  // Rows: Y even, Y odd, Cb, Cr; chroma shared by both lines.
  const Bytes in = {100, 200, 50, 60, 128, 128, 128, 255};
  EXPECT_EQ(RunStage(kStageOstrelYcc422ToC24, Ycc(2), in),
            (Bytes{100, 100, 100, 255, 109, 200, 50, 50, 50, 238, 0, 60}));
  // Tables: below 0 takes entry 0, above 255 entry 255.
  ParamYcc t = Ycc(2, true);
  for (int i = 0; i < 256; ++i) t.Tables[1][i] = static_cast<uint8_t>(i / 2 + 1);
  for (int i = 0; i < 256; ++i) t.Tables[2][i] = static_cast<uint8_t>(i / 2 + 2);
  EXPECT_EQ(RunStage(kStageOstrelYcc422ToC24, t, in),
            (Bytes{51, 52, 100, 128, 56, 200, 26, 27, 50, 120, 2, 60}));
  // A partial group (6 rows) is dropped.
  Bytes six = in;
  six.insert(six.end(), {1, 2, 3, 4});
  EXPECT_EQ(RunStage(kStageOstrelYcc422ToC24, Ycc(2), six).size(), 12u);
  EXPECT_TRUE(RunStage(kStageOstrelYcc422ToC24, Ycc(0), in).empty());
}

TEST(Ycc422, ExtremeCoefficientsStayInsideTheTables) {
  ParamYcc p = Ycc(4);
  p.dKg = 1e-9;  // huge green coefficients
  const Bytes in = Noise(4 * 4 * 3, 4);
  EXPECT_EQ(RunStage(kStageOstrelYcc422ToC24, p, in).size(), 4u * 6 * 3);
  p.dKg = 0;  // no finite coefficient at all
  EXPECT_EQ(RunStage(kStageOstrelYcc422ToC24, p, in).size(), 4u * 6 * 3);
  EXPECT_EQ(RunStage(kStageQ3YccToColor24, p, in).size(), 2u * 4 * 3 * 4);
}

TEST(Ycc422, TrueGrayKeepsTheLumaRows) {
  ParamTrueGray p{};
  p.dwWidth = 2;
  const Bytes in = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
  EXPECT_EQ(RunStage(kStageOstrelYcc422ToTrueGray, p, in), (Bytes{1, 2, 3, 4, 9, 10, 11, 12}));
  p.dwUseTable = 1;
  for (int i = 0; i < 256; ++i) p.Table[i] = static_cast<uint8_t>(i * 2);
  EXPECT_EQ(RunStage(kStageOstrelYcc422ToTrueGray, p, in), (Bytes{2, 4, 6, 8, 18, 20, 22, 24}));
  p.dwWidth = 0;
  EXPECT_TRUE(RunStage(kStageOstrelYcc422ToTrueGray, p, in).empty());
}

// Colour lines of width 1 whose R, G, B carry the line number plus 0, 100, 200.
Bytes DelayPage(int lines) {
  Bytes b;
  for (int i = 0; i < lines; ++i)
    b.insert(b.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(100 + i), static_cast<uint8_t>(200 + i)});
  return b;
}

TEST(LineDifference, RealignsDelayedChannels) {
  const ParamLineDifference p{1, 0, 2, 4};
  const Bytes page = DelayPage(10);
  // Output m = (R of m, G of m + 2, B of m + 4); the first comes with the fifth line.
  Bytes expected;
  for (int m = 0; m < 6; ++m)
    expected.insert(expected.end(), {static_cast<uint8_t>(m), static_cast<uint8_t>(102 + m), static_cast<uint8_t>(204 + m)});
  for (size_t block : {1u, 3u, 10u}) {
    Pipeline pl({{kStageLineDifference, &p}});
    ASSERT_TRUE(pl.ok());
    std::vector<size_t> sizes;
    EXPECT_EQ(pl.RunPage(page, 3, block, &sizes), expected) << block;
    if (block == 1) {
      EXPECT_EQ(sizes[3], 0u);
      EXPECT_EQ(sizes[4], 3u);
    }
    ASSERT_TRUE(pl.engine().Start());  // a new page primes again
    EXPECT_EQ(pl.RunPage(page, 3, block), expected);
  }
}

TEST(LineDifference, NoDelayPassesEveryLine) {
  const ParamLineDifference p{5, 0, 0, 0};
  const Bytes page = Noise(15 * 4, 2);
  EXPECT_EQ(RunStage(kStageLineDifference, p, page), page);
  const ParamLineDifference r{2, 1, 0, 0};  // red one line late
  const Bytes out = RunStage(kStageLineDifference, r, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  EXPECT_EQ(out, (Bytes{7, 2, 3, 10, 5, 6}));
  EXPECT_TRUE(RunStage(kStageLineDifference, ParamLineDifference{0, 1, 2, 3}, page).empty());
}

TEST(SegmentPack, OstrelThreeSegments) {
  // Two bytes per pixel carry the input pixel number.
  ParamSegmentPack p{};
  p.dwResolution = 300;  // 2580 pixels, three segments of 860
  p.dwBytesPerPixel = 2;
  p.dwStartPixel = 0;
  p.dwPixels = 2580;
  Bytes line;
  for (int j = 0; j < 2580; ++j) line.insert(line.end(), {static_cast<uint8_t>(j >> 8), static_cast<uint8_t>(j)});
  auto pixel = [](const Bytes& b, size_t i) { return (b[2 * i] << 8) | b[2 * i + 1]; };
  Bytes out = RunStage(kStageOstrelCisPack, p, line);
  ASSERT_EQ(out.size(), line.size());
  for (int i = 0; i < 3; ++i)
    for (int k : {0, 1, 500, 859}) EXPECT_EQ(pixel(out, i * 860 + k), 3 * k + i);
  p.dwReverse = 1;
  out = RunStage(kStageOstrelCisPack, p, line);
  EXPECT_EQ(pixel(out, 0), 3 * 859 + 2);
  EXPECT_EQ(pixel(out, 2579), 0);
  // A window past the sensor's end is filled white instead of read past the table.
  p.dwReverse = 0;
  p.dwStartPixel = 2578;
  p.dwPixels = 4;
  out = RunStage(kStageOstrelCisPack, p, line);
  ASSERT_EQ(out.size(), 8u);
  EXPECT_EQ(pixel(out, 0), 3 * 858 + 2);
  EXPECT_EQ(pixel(out, 1), 3 * 859 + 2);
  EXPECT_EQ(Bytes(out.begin() + 4, out.end()), Bytes(4, 0xFF));
  p.dwResolution = 600;
  EXPECT_TRUE(RunStage(kStageOstrelCisPack, p, line).empty());  // shorter than one 5160 line
}

TEST(SegmentPack, QuadSegmentsOrderTrimAndPadding) {
  ParamQuadSegmentPack p{};
  p.dwSegmentPixels = 4;
  p.dwBytesPerPixel = 1;
  p.dwPixels = 16;
  p.byNaturalOrder = 1;
  p.byWholeSegments = 1;
  Bytes line(16);
  for (int i = 0; i < 16; ++i) line[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(RunStage(kStageTl7300RgbCisPack, p, line),
            (Bytes{0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15}));
  p.byNaturalOrder = 0;
  const uint8_t order[4] = {3, 2, 1, 0};
  std::memcpy(p.Order, order, 4);
  p.byReverse = 1;
  EXPECT_EQ(RunStage(kStageTl7300RgbCisPack, p, line),
            (Bytes{12, 8, 4, 0, 13, 9, 5, 1, 14, 10, 6, 2, 15, 11, 7, 3}));
  // Trimmed segments leave fewer pixels than asked for: the rest is white.
  p.byReverse = 0;
  p.byWholeSegments = 0;
  for (int d = 0; d < 4; ++d) p.Trim[d][0] = 1, p.Trim[d][1] = 2;  // one pixel each
  p.dwStartPixel = 1;
  p.dwPixels = 5;
  EXPECT_EQ(RunStage(kStageTl7300RgbCisPack, p, line), (Bytes{6, 5, 4, 0xFF, 0xFF}));
  // Two planes: a pixel's bytes come from each plane in turn.
  ParamQuadSegmentPack two{};
  two.dwSegmentPixels = 1;
  two.dwBytesPerPixel = 2;
  two.dwPixels = 4;
  two.byNaturalOrder = 1;
  two.byWholeSegments = 1;
  EXPECT_EQ(RunStage(kStageTl7300RgbCisPack, two, {0, 1, 2, 3, 10, 11, 12, 13}),
            (Bytes{0, 10, 1, 11, 2, 12, 3, 13}));
  two.Order[0] = 9;  // no such segment: keeps its position
  two.byNaturalOrder = 0;
  two.Order[1] = 1, two.Order[2] = 2, two.Order[3] = 3;
  EXPECT_EQ(RunStage(kStageTl7300RgbCisPack, two, {0, 1, 2, 3, 10, 11, 12, 13}),
            (Bytes{0, 10, 1, 11, 2, 12, 3, 13}));
}

}  // namespace
