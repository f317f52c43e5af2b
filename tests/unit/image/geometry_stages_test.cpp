#include <gtest/gtest.h>

#include <cmath>

#include "image/stage_params.h"
#include "stage_test_util.h"

namespace {

// Gray page whose pixel (line, x) is line * width + x (mod 256).
Bytes CountingPage(size_t width, size_t lines, size_t bpp = 1) {
  Bytes b(width * lines * bpp);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i / bpp + (i % bpp) * 64);
  return b;
}

Bytes Lines(const Bytes& page, size_t lineBytes, size_t first, size_t count, size_t left = 0,
            size_t kept = 0) {
  if (!kept) kept = lineBytes;
  Bytes out;
  for (size_t l = first; l < first + count; ++l)
    out.insert(out.end(), page.begin() + l * lineBytes + left, page.begin() + l * lineBytes + left + kept);
  return out;
}

TEST(CutImage, WindowOverBlocks) {
  const ParamCutImage p{0, 0, 4, 1, 1, 10, 20, 0};
  const Bytes page = CountingPage(4, 24);
  Pipeline pl({{kStageCutImage, &p}});
  ASSERT_TRUE(pl.ok());
  EXPECT_TRUE(pl.Run(Lines(page, 4, 0, 8)).empty());
  EXPECT_EQ(pl.Run(Lines(page, 4, 8, 8)), Lines(page, 4, 10, 6, 1, 2));
  EXPECT_EQ(pl.Run(Lines(page, 4, 16, 8)), Lines(page, 4, 16, 4, 1, 2));
  ASSERT_TRUE(pl.engine().Start());  // the line counter restarts with the page
  EXPECT_TRUE(pl.Run(Lines(page, 4, 0, 8)).empty());
}

TEST(CutImage, ColourAndFullWidthCut) {
  const ParamCutImage p{1, 0, 3, 1, 0, 0, 2, 0};
  const Bytes page = CountingPage(3, 3, 3);
  EXPECT_EQ(RunStage(kStageCutImage, p, page), Lines(page, 9, 0, 2, 3, 6));
  const ParamCutImage all{0, 0, 4, 2, 2, 0, 100, 0};
  EXPECT_TRUE(RunStage(kStageCutImage, all, CountingPage(4, 5)).empty());
  const ParamCutImage none{0, 0, 0, 0, 0, 0, 100, 0};
  EXPECT_TRUE(RunStage(kStageCutImage, none, CountingPage(4, 5)).empty());
}

TEST(CutImage, DelayedHeightDoesNotDependOnBlocks) {
  // Skip 2 lines, then a delay line of 3: page indices 3..9 output the stored lines 2..8.
  const ParamCutImage p{0, 1, 2, 0, 0, 3, 10, 2};
  const Bytes page = CountingPage(2, 16);
  const Bytes expected = Lines(page, 2, 2, 7);
  for (size_t block : {1u, 2u, 3u, 4u, 16u}) {
    Pipeline pl({{kStageCutImage, &p}});
    ASSERT_TRUE(pl.ok());
    EXPECT_EQ(pl.RunPage(page, 2, block), expected) << block;
    ASSERT_TRUE(pl.engine().Start());
    EXPECT_EQ(pl.RunPage(page, 2, block), expected) << block;
  }
  // The undelayed cut of the other side gives the same number of lines.
  const ParamCutImage q{0, 0, 2, 0, 0, 3, 10, 2};
  EXPECT_EQ(RunStage(kStageCutImage, q, page).size(), expected.size());
}

// A delayed cut as a duplex front uses it: 2 lines skipped, a delay line of 5 (the window's
// top), a window of 6 lines (page lines 2-7, tail 11). Whatever the sheet's length and the
// blocks, the page's end brings out what the ring holds: the sheet's lines of the window, up
// to its end, and never one more.
TEST(CutImage, PageEndGivesOutTheDelayedLinesOfTheWindow) {
  struct Case {
    const char* what;
    uint8_t colour;
    size_t sheetLines;
  };
  const Case cases[] = {
      {"sheet ends before the delay line fills", 0, 4},
      {"sheet ends inside the window", 0, 6},
      {"sheet ends with the window", 0, 8},
      {"sheet ends between window and tail", 0, 10},
      {"sheet ends at the tail", 0, 11},
      {"sheet longer than the tail", 0, 14},
      {"colour, cut at both edges, sheet ends inside the window", 1, 7},
      {"empty sheet", 0, 0},
  };
  using End = Pipeline::End;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t bpp = c.colour ? 3 : 1, width = 4;
    const ParamCutImage p{c.colour, 1, width, c.colour, c.colour, 5, 11, 2};
    const size_t lineBytes = width * bpp, left = c.colour * bpp, kept = lineBytes - 2 * left;
    const Bytes page = CountingPage(width, c.sheetLines, bpp);
    const size_t lines = c.sheetLines < 8 ? (c.sheetLines > 2 ? c.sheetLines - 2 : 0) : 6;
    const Bytes expected = Lines(page, lineBytes, 2, lines, left, kept);
    for (const End end : {End::LastBlock, End::EmptyBlock})
      for (size_t block : {1u, 3u, 16u}) {
        SCOPED_TRACE(std::to_string(block) + "-line blocks" +
                     (end == End::EmptyBlock ? ", then an empty last block" : ""));
        Pipeline pl({{kStageCutImage, &p}});
        ASSERT_TRUE(pl.ok());
        EXPECT_EQ(pl.RunPage(page, lineBytes, block, nullptr, end), expected);
        EXPECT_TRUE(pl.Run(Bytes(), true).empty()) << "a second page end gives nothing more";
        // The next page starts clean and holds back the same.
        ASSERT_TRUE(pl.engine().Start());
        EXPECT_EQ(pl.RunPage(page, lineBytes, block, nullptr, end), expected);
      }
  }
}

// An undelayed cut holds nothing back: the page's end changes nothing.
TEST(CutImage, PageEndLeavesAnUndelayedCutAsItIs) {
  const ParamCutImage p{0, 0, 2, 0, 0, 3, 10, 0};
  const Bytes page = CountingPage(2, 7);
  Pipeline pl({{kStageCutImage, &p}});
  ASSERT_TRUE(pl.ok());
  // Page lines 3-6, two bytes each.
  EXPECT_EQ(pl.RunPage(page, 2, 3, nullptr, Pipeline::End::EmptyBlock),
            Bytes(page.begin() + 6, page.end()));
}

ParamScale Scale(uint32_t sw, uint32_t sl, uint32_t dw, uint32_t dl, bool color = false) {
  return ParamScale{sw, sl, dw, dl, 0, 0, static_cast<uint8_t>(color), 0};
}
ParamScale Fixed(uint32_t sw, uint32_t dw, uint32_t num, uint32_t den, bool color = false) {
  return ParamScale{sw, 0, dw, 0, num, den, static_cast<uint8_t>(color), 1};
}

TEST(NearestScale, HorizontalIndexAndLineDoubling) {
  // 5 -> 3 pixels: sources 0, 1, 3; 2 -> 4 lines repeats each line.
  const Bytes page = CountingPage(5, 2);
  EXPECT_EQ(RunStage(kStageNearestScale, Scale(5, 2, 3, 4), page),
            (Bytes{0, 1, 3, 0, 1, 3, 5, 6, 8, 5, 6, 8}));
  const Bytes colour = CountingPage(2, 1, 3);
  EXPECT_EQ(RunStage(kStageNearestScale, Scale(2, 1, 4, 1, true), colour),
            (Bytes{0, 64, 128, 0, 64, 128, 1, 65, 129, 1, 65, 129}));
}

TEST(NearestScale, ProportionalPageTotals) {
  for (auto [src, dst, block] : {std::tuple{100u, 37u, 7u}, {100u, 100u, 9u}, {30u, 75u, 4u}, {50u, 1u, 50u}}) {
    const ParamScale p = Scale(3, src, 2, dst);
    Pipeline pl({{kStageNearestScale, &p}});
    ASSERT_TRUE(pl.ok());
    std::vector<size_t> sizes;
    const Bytes out = pl.RunPage(CountingPage(3, src), 3, block, &sizes);
    EXPECT_EQ(out.size(), 2u * (src * dst / src)) << src << "->" << dst;
    // Every block gives the growth of floor(cumulative input * dst / src).
    uint64_t cum = 0, prevOut = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
      cum = std::min<uint64_t>(cum + block, src);
      const uint64_t total = cum * dst / src;
      EXPECT_EQ(sizes[i], 2 * (total - prevOut)) << i;
      prevOut = total;
    }
  }
}

TEST(NearestScale, FixedRatioAndZeroDivisors) {
  const Bytes page = CountingPage(2, 5);
  // 1 per 2 lines: sources 0 and 2 (t * den / num).
  EXPECT_EQ(RunStage(kStageNearestScale, Fixed(2, 2, 1, 2), page), (Bytes{0, 1, 4, 5}));
  // 3 per 2 lines on a 2-line block enlarges: sources 0, 0, 1.
  EXPECT_EQ(RunStage(kStageNearestScale, Fixed(2, 2, 3, 2), Lines(page, 2, 0, 2)),
            (Bytes{0, 1, 0, 1, 2, 3}));
  EXPECT_TRUE(RunStage(kStageNearestScale, Fixed(2, 2, 1, 0), page).empty());
  EXPECT_TRUE(RunStage(kStageNearestScale, Scale(2, 0, 2, 5), page).empty());
  EXPECT_TRUE(RunStage(kStageNearestScale, Scale(0, 5, 2, 5), page).empty());
  EXPECT_TRUE(RunStage(kStageNearestScale, Scale(2, 5, 0, 5), page).empty());
}

TEST(NearestScale, CumulativeCountDoesNotWrapOnLongPages) {
  // 70000 lines each way: the cumulative product passes 32 bits halfway down the page.
  const ParamScale p = Scale(1, 70000, 1, 70000);
  Pipeline pl({{kStageNearestScale, &p}});
  ASSERT_TRUE(pl.ok());
  size_t total = 0;
  const Bytes block(5000, 7);
  for (int i = 0; i < 14; ++i) {
    const size_t n = pl.Run(block).size();
    EXPECT_EQ(n, 5000u) << i;
    total += n;
  }
  EXPECT_EQ(total, 70000u);
}

TEST(HighQualityScaleUp, PerPixelNearest) {
  const Bytes page = CountingPage(2, 2);  // 0 1 / 2 3
  EXPECT_EQ(RunStage(kStageHighQualityScaleUp, Scale(2, 2, 4, 3), page),
            (Bytes{0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3}));
  EXPECT_EQ(RunStage(kStageHighQualityScaleUp, Scale(1, 1, 2, 1, true), {1, 2, 3}), (Bytes{1, 2, 3, 1, 2, 3}));
  EXPECT_TRUE(RunStage(kStageHighQualityScaleUp, Scale(2, 0, 4, 3), page).empty());
  EXPECT_TRUE(RunStage(kStageHighQualityScaleUp, Scale(2, 2, 0, 3), page).empty());
}

TEST(NearestAndScaleUp, ColumnTablesMatchThePerPixelRules) {
  // Widths around the four-byte colour copies at the line ends, both directions, blocks of
  // several lines so that repeated lines are copied.
  for (bool colour : {false, true})
    for (auto [sw, dw] : {std::pair{1u, 1u}, {1u, 5u}, {2u, 3u}, {3u, 2u}, {5u, 13u}, {13u, 5u}, {7u, 7u},
                          {100u, 201u}, {201u, 100u}, {2592u, 5184u}, {2592u, 1728u}}) {
      SCOPED_TRACE(testing::Message() << sw << " -> " << dw << (colour ? " colour" : " gray"));
      const size_t bpp = colour ? 3 : 1, lines = 5;
      const Bytes in = Noise(sw * bpp * lines, sw + dw);
      for (auto [sl, dl] : {std::pair{5u, 11u}, {5u, 5u}, {5u, 3u}}) {
        const ParamScale p = Scale(sw, sl, dw, dl, colour);
        // Nearest: floor(x * sw / dw) in integers; lines as the stage counts them.
        const Bytes nearest = RunStage(kStageNearestScale, p, in);
        const size_t out = lines * dl / sl;
        ASSERT_EQ(nearest.size(), out * dw * bpp);
        for (size_t t = 0; t < out; ++t) {
          const size_t sy = dl > sl ? t * lines / out : static_cast<size_t>(static_cast<double>(t) * sl / dl);
          for (size_t x = 0; x < dw; ++x)
            for (size_t j = 0; j < bpp; ++j)
              ASSERT_EQ(nearest[(t * dw + x) * bpp + j], in[(sy * sw + x * sw / dw) * bpp + j]) << t << "," << x;
        }
        if (dl < sl || dw < sw) continue;
        // Scale-up: both indices through double ratios.
        const Bytes up = RunStage(kStageHighQualityScaleUp, p, in);
        ASSERT_EQ(up.size(), out * dw * bpp);
        for (size_t t = 0; t < out; ++t) {
          const size_t sy = std::min<size_t>(static_cast<size_t>(t * (static_cast<double>(sl) / dl)), lines - 1);
          for (size_t x = 0; x < dw; ++x) {
            const size_t sx = std::min<size_t>(static_cast<size_t>(x * (static_cast<double>(sw) / dw)), sw - 1);
            for (size_t j = 0; j < bpp; ++j)
              ASSERT_EQ(up[(t * dw + x) * bpp + j], in[(sy * sw + sx) * bpp + j]) << t << "," << x;
          }
        }
      }
    }
}

TEST(HighQualityScaleUp, NewWidthsAfterAnUpdateTakeEffect) {
  // The stage keeps its column table between blocks; an update of the widths rebuilds it.
  ParamScale p = Scale(2, 1, 4, 1);
  Pipeline pl({{kStageHighQualityScaleUp, &p}});
  ASSERT_TRUE(pl.ok());
  EXPECT_EQ(pl.Run({10, 20}), (Bytes{10, 10, 20, 20}));
  p = Scale(2, 1, 3, 1);
  const StageSpec list[] = {{kStageHighQualityScaleUp, &p}};
  ASSERT_TRUE(pl.engine().UpdateParameters(1, list));
  EXPECT_EQ(pl.Run({10, 20}), (Bytes{10, 10, 20}));
}

// Runs a bilinear page in one of its forms: float, 2^23 fixed point, 16-bit vector rows.
struct BilinearRun {
  Bytes out;
  std::vector<size_t> sizes;
};
const FakeCpu kBilinearForms[] = {FakeCpu::kSse2, FakeCpu::kSse, FakeCpu::kAvx2};
BilinearRun RunBilinear(const ParamScale& p, const Bytes& page, size_t lineBytes, size_t block,
                        FakeCpu form) {
  ScopedCpu cpu(form);
  Pipeline pl({{kStageBilinearScale, &p}});
  EXPECT_TRUE(pl.ok());
  BilinearRun r;
  r.out = pl.RunPage(page, lineBytes, block, &r.sizes);
  return r;
}

TEST(BilinearScale, LineCountsPerBlockAndPage) {
  for (FakeCpu form : kBilinearForms) {
    if (!Runnable(form)) continue;
    // Proportional: growth of the cumulative count, at least one line for the first block.
    const ParamScale p = Scale(10, 100, 6, 30, true);
    const BilinearRun r = RunBilinear(p, CountingPage(10, 100, 3), 30, 9, form);
    EXPECT_EQ(r.out.size(), 30u * 18);
    uint64_t cum = 0, prev = 0;
    for (size_t i = 0; i < r.sizes.size(); ++i) {
      cum = std::min<uint64_t>(cum + 9, 100);
      const uint64_t total = std::max<uint64_t>(cum * 30 / 100, 1);
      EXPECT_EQ(r.sizes[i], 18 * (total - prev)) << i;
      prev = total;
    }
    // A tiny first block still yields one line; the page total stays right.
    const ParamScale q = Scale(4, 10, 4, 2);
    const BilinearRun s = RunBilinear(q, CountingPage(4, 10), 4, 1, form);
    EXPECT_EQ(s.sizes[0], 4u);
    EXPECT_EQ(s.out.size(), 8u);
    // Fixed ratio: lines * num / den per block.
    const BilinearRun f = RunBilinear(Fixed(8, 5, 2, 3), CountingPage(8, 30), 8, 7, form);
    for (size_t i = 0; i + 1 < f.sizes.size(); ++i) EXPECT_EQ(f.sizes[i], 5u * (7 * 2 / 3));
    EXPECT_EQ(f.sizes.back(), 5u * (2 * 2 / 3));
  }
}

TEST(BilinearScale, UniformImageStaysUniform) {
  for (FakeCpu form : kBilinearForms) {
    if (!Runnable(form)) continue;
    for (uint8_t v : {0, 1, 128, 254, 255}) {
      const Bytes page(37 * 3 * 53, v);
      const BilinearRun r = RunBilinear(Scale(37, 53, 23, 31, true), page, 111, 8, form);
      ASSERT_EQ(r.out.size(), 69u * 31);
      for (uint8_t o : r.out) ASSERT_NEAR(o, v, 1) << int(v) << " form " << int(form);
      const BilinearRun up = RunBilinear(Scale(37, 53, 80, 120, true), page, 111, 5, form);
      for (uint8_t o : up.out) ASSERT_NEAR(o, v, 1) << int(v) << " form " << int(form);
    }
  }
}

TEST(BilinearScale, SamplesAndHalvesAreExact) {
  const Bytes line = {10, 21, 40, 255, 0, 7, 8, 100};
  // 8 -> 16 pixels: even outputs sit on samples, odd ones halfway; past the last sample the
  // last one is held.
  Bytes expected;
  for (int x = 0; x < 16; ++x) {
    if (x >= 14) expected.push_back(line[7]);
    else if (x % 2 == 0) expected.push_back(line[x / 2]);
    else expected.push_back(static_cast<uint8_t>((line[x / 2] + line[x / 2 + 1]) / 2));
  }
  // Vertically: 3 lines -> 5 lines with step 0.5 (lines 0, 0.5, 1, 1.5, 2).
  Bytes page;
  for (int l = 0; l < 3; ++l) page.insert(page.end(), line.begin(), line.end());
  for (FakeCpu form : kBilinearForms) {
    if (!Runnable(form)) continue;
    EXPECT_EQ(RunBilinear(Scale(8, 1, 16, 1), line, 8, 1, form).out, expected) << int(form);
    const BilinearRun r = RunBilinear(Scale(8, 3, 16, 5), page, 8, 3, form);
    ASSERT_EQ(r.out.size(), 80u);
    for (int t = 0; t < 5; ++t) EXPECT_EQ(Lines(r.out, 16, t, 1), expected) << t;
    // Halving: every other sample, exactly.
    EXPECT_EQ(RunBilinear(Scale(8, 1, 4, 1), line, 8, 1, form).out, (Bytes{10, 40, 0, 8}));
  }
}

TEST(BilinearScale, RampFollowsTwoTapInterpolation) {
  // Horizontal and vertical ramps in one block.
  const size_t sw = 101, sl = 50, dw = 40, dl = 20;
  Bytes page(sw * sl);
  for (size_t l = 0; l < sl; ++l)
    for (size_t x = 0; x < sw; ++x) page[l * sw + x] = static_cast<uint8_t>((2 * x + 3 * l) / 2);
  auto exact = [&](double x, double y) {
    auto at = [&](size_t xi, size_t yi) { return double(page[std::min(yi, sl - 1) * sw + std::min(xi, sw - 1)]); };
    const size_t x0 = size_t(x), y0 = size_t(y);
    const double fx = x - x0, fy = y - y0;
    const double top = at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx;
    const double bot = at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx;
    return top * (1 - fy) + bot * fy;
  };
  for (FakeCpu form : kBilinearForms) {
    if (!Runnable(form)) continue;
    const BilinearRun r = RunBilinear(Scale(sw, sl, dw, dl), page, sw, sl, form);
    ASSERT_EQ(r.out.size(), dw * dl);
    for (size_t t = 0; t < dl; ++t)
      for (size_t x = 0; x < dw; ++x) {
        double cx = x * double(sw) / dw;
        if (cx > sw - 1) cx = sw - 1;
        const double cy = t * double(sl - 1) / (dl - 1);
        ASSERT_NEAR(r.out[t * dw + x], exact(cx, cy), 1.0)
            << t << "," << x << " form " << int(form);
      }
  }
}

TEST(BilinearScale, VariantsAgreeWithinOne) {
  // Colour and gray, down and up, with steps the gray vector groups can and cannot take.
  const Bytes page = Noise(61 * 3 * 90, 17);
  for (const ParamScale& p :
       {Scale(61, 90, 40, 55, true), Scale(61, 90, 100, 140, true), Fixed(61, 33, 5, 7, true),
        Scale(183, 90, 97, 55), Scale(183, 90, 40, 30), Scale(183, 90, 500, 140)}) {
    const size_t lineBytes = p.dwSrcWidth * (p.byColor ? 3 : 1);
    const BilinearRun a = RunBilinear(p, page, lineBytes, 11, FakeCpu::kSse2);
    for (FakeCpu form : {FakeCpu::kSse, FakeCpu::kAvx2}) {
      if (!Runnable(form)) continue;
      const BilinearRun b = RunBilinear(p, page, lineBytes, 11, form);
      ASSERT_EQ(a.out.size(), b.out.size());
      ASSERT_EQ(a.sizes, b.sizes);
      for (size_t i = 0; i < a.out.size(); ++i)
        ASSERT_NEAR(a.out[i], b.out[i], 1) << i << " form " << int(form);
    }
  }
}

TEST(BilinearScale, TinySizesAndZeroDivisors) {
  for (FakeCpu form : kBilinearForms) {
    if (!Runnable(form)) continue;
    for (uint32_t s : {1u, 2u})
      for (uint32_t d : {1u, 2u}) {
        const Bytes page = Noise(s * 3 * s, s + d);
        for (size_t block : {1u, 2u}) {
          const BilinearRun r = RunBilinear(Scale(s, s, d, d, true), page, 3 * s, block, form);
          EXPECT_EQ(r.out.size(), 3u * d * d) << s << "->" << d;
          const BilinearRun f = RunBilinear(Fixed(s, d, d, s, true), page, 3 * s, block, form);
          EXPECT_EQ(f.out.size() % (3 * d), 0u);
        }
      }
    // One destination line: a vertical step of 0, so the first line.
    const Bytes page = CountingPage(3, 4);
    EXPECT_EQ(RunBilinear(Scale(3, 4, 3, 1), page, 3, 4, form).out, (Bytes{0, 1, 2}));
    EXPECT_TRUE(RunBilinear(Scale(3, 4, 3, 0), page, 3, 4, form).out.empty());
    EXPECT_TRUE(RunBilinear(Scale(3, 0, 3, 2), page, 3, 4, form).out.empty());
    EXPECT_TRUE(RunBilinear(Fixed(3, 3, 0, 2), page, 3, 4, form).out.empty());
    EXPECT_TRUE(RunBilinear(Fixed(3, 3, 1, 0), page, 3, 4, form).out.empty());
    EXPECT_TRUE(RunBilinear(Scale(0, 4, 3, 2), page, 3, 4, form).out.empty());
    EXPECT_TRUE(RunBilinear(Scale(3, 4, 0, 2), page, 3, 4, form).out.empty());
  }
}

TEST(HorizontalMirror, ReversesPixelsNotBytes) {
  EXPECT_EQ(RunStage(kStageHorizontalMirror, ParamMirror{3, 1}, {1, 2, 3, 4, 5, 6}), (Bytes{3, 2, 1, 6, 5, 4}));
  EXPECT_EQ(RunStage(kStageHorizontalMirror, ParamMirror{2, 3}, {1, 2, 3, 4, 5, 6}), (Bytes{4, 5, 6, 1, 2, 3}));
  // A partial line keeps the length and is zero; width 0 gives nothing.
  EXPECT_EQ(RunStage(kStageHorizontalMirror, ParamMirror{2, 1}, {1, 2, 3}), (Bytes{2, 1, 0}));
  EXPECT_TRUE(RunStage(kStageHorizontalMirror, ParamMirror{0, 3}, {1, 2, 3}).empty());
  for (uint32_t bpp : {1u, 2u, 3u, 4u, 5u}) {
    const ParamMirror m{13, bpp};
    const Bytes page = Noise(13 * bpp * 6, bpp);
    const ParamMirror* mp = &m;
    Pipeline twice({{kStageHorizontalMirror, mp}, {kStageHorizontalMirror, mp}});
    ASSERT_TRUE(twice.ok());
    EXPECT_EQ(twice.Run(page), page) << bpp;
  }
}

TEST(LeftRightPadding, Cases) {
  EXPECT_EQ(RunStage(kStageLeftRightPadding, ParamPadding{2, 0, 0, 9}, {1, 2, 3, 4, 5}), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(RunStage(kStageLeftRightPadding, ParamPadding{2, 2, 1, 9}, {1, 2, 3, 4}),
            (Bytes{9, 9, 1, 2, 9, 9, 9, 3, 4, 9}));
  EXPECT_TRUE(RunStage(kStageLeftRightPadding, ParamPadding{0, 2, 1, 9}, {1, 2}).empty());
}

}  // namespace
