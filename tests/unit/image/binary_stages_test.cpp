#include <gtest/gtest.h>

#include <set>

#include "image/halftone_patterns.h"
#include "image/kernels.h"
#include "image/stage_params.h"
#include "stage_test_util.h"

namespace {

TEST(Lineart, ThresholdAndBitOrder) {
  const ParamLineart p{0, 128};
  // 128 stays black, 129 turns white; first pixel in the MSB.
  EXPECT_EQ(RunStage(kStageGray8ToLineart, p, {128, 129, 0, 255, 128, 129, 127, 200}), Bytes{0xAA});
  EXPECT_EQ(RunStage(kStageGray8ToLineart, p, Bytes(8, 255)), Bytes{0x00});
  // Trailing pixels past a multiple of 8 are dropped.
  EXPECT_EQ(RunStage(kStageGray8ToLineart, p, {255, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255}), Bytes{0x7F});
  EXPECT_TRUE(RunStage(kStageGray8ToLineart, p, {255, 255, 255}).empty());
}

TEST(Lineart, PackedLoopMatchesReference) {
  const Bytes in = Noise(8 * 1000 + 5, 11);
  for (int thr : {0, 1, 127, 128, 254, 255}) {
    Bytes fast(1000), ref(1000);
    kqimg::PackLineart(in.data(), fast.data(), 1000, static_cast<uint8_t>(thr));
    kqimg::PackLineartRef(in.data(), ref.data(), 1000, static_cast<uint8_t>(thr));
    EXPECT_EQ(fast, ref) << thr;
  }
}

TEST(Halftone, BuiltInPatternFamily) {
  auto at = [](unsigned p, int r, int c) { return kqimg::HalftonePattern(p)[r * 8 + c]; };
  // Pattern 0 as stored by the device, 3 its transpose, 7 its mirror.
  EXPECT_EQ(at(0, 0, 1), 201);
  EXPECT_EQ(at(0, 7, 7), 66);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      EXPECT_EQ(at(3, r, c), at(0, c, r));
      EXPECT_EQ(at(7, r, c), at(0, r, 7 - c));
      EXPECT_EQ(at(1, r, c), at(2, c, r));
      EXPECT_EQ(at(13, r, c), at(1, 7 - c, r));  // clockwise quarter turn
      EXPECT_EQ(at(14, r, c), at(1, 7 - r, 7 - c));
      EXPECT_EQ(at(15, r, c), at(1, c, 7 - r));
      EXPECT_EQ(at(4, r, c), at(4, r % 4, c % 4));  // 4 x 4 tiled
      EXPECT_EQ(at(5, r, c), at(4, c, r));
      EXPECT_EQ(at(6, r % 4, c % 4), at(4, 3 - c % 4, r % 4));
    }
  // Dispersed 8 x 8: first row of the Bayer matrix 0 32 8 40 2 34 10 42 at 4i + 2.
  const uint8_t row1[8] = {2, 130, 34, 162, 10, 138, 42, 170};
  for (int c = 0; c < 8; ++c) EXPECT_EQ(at(1, 0, c), row1[c]);
  // 4 x 4 first row from Bayer 0 8 2 10 at 16 + 202 i / 15.
  const uint8_t row4[4] = {16, 123, 42, 150};
  for (int c = 0; c < 4; ++c) EXPECT_EQ(at(4, 0, c), row4[c]);
  for (unsigned p : {1u, 2u, 13u, 14u, 15u}) {
    std::set<int> v(kqimg::HalftonePattern(p), kqimg::HalftonePattern(p) + 64);
    EXPECT_EQ(v.size(), 64u) << p;
    EXPECT_EQ(*v.begin(), 2);
    EXPECT_EQ(*v.rbegin(), 254);
    for (int t : v) EXPECT_EQ(t % 4, 2);
  }
  for (unsigned p : {4u, 5u, 6u}) {
    std::set<int> v(kqimg::HalftonePattern(p), kqimg::HalftonePattern(p) + 64);
    EXPECT_EQ(v.size(), 16u) << p;
    EXPECT_EQ(*v.begin(), 16);
    EXPECT_EQ(*v.rbegin(), 218);
  }
  // 8..12 copy 3, 4, 5, 6 and 0; past 15 means 0.
  const unsigned copies[][2] = {{8, 3}, {9, 4}, {10, 5}, {11, 6}, {12, 0}, {16, 0}, {255, 0}};
  for (const auto& c : copies)
    EXPECT_EQ(0, std::memcmp(kqimg::HalftonePattern(c[0]), kqimg::HalftonePattern(c[1]), 64));
}

ParamHalftone Halftone(uint32_t width, uint8_t index) {
  ParamHalftone p{};
  p.dwWidth = width;
  p.byPatternIndex = index;
  return p;
}

TEST(Halftone, ThresholdPerMatrixCell) {
  // Row 0 of pattern 0 is 127 201 174 147 120 46 73 100: 127 is white only above 120.
  EXPECT_EQ(RunStage(kStageGray8ToHalftone, Halftone(8, 0), Bytes(8, 127)), Bytes{0xF0});
  // Line 1 uses row 1 (103 83 56 110 137 157 184 130).
  EXPECT_EQ(RunStage(kStageGray8ToHalftone, Halftone(8, 0), Bytes(16, 120)), (Bytes{0xF8, 0x0F}));
  const Bytes page = Noise(64 * 24, 5);
  EXPECT_EQ(RunStage(kStageGray8ToHalftone, Halftone(64, 12), page),
            RunStage(kStageGray8ToHalftone, Halftone(64, 0), page));
  EXPECT_EQ(RunStage(kStageGray8ToHalftone, Halftone(64, 77), page),
            RunStage(kStageGray8ToHalftone, Halftone(64, 0), page));
  ParamHalftone custom = Halftone(64, 3);
  custom.byCustom = 1;
  std::memset(custom.Pattern, 100, 64);
  EXPECT_EQ(RunStage(kStageGray8ToHalftone, custom, page),
            RunStage(kStageGray8ToLineart, ParamLineart{64, 100}, page));
}

TEST(Halftone, RowsRunOnAcrossBlocksAndRestartPerPage) {
  const ParamHalftone p = Halftone(16, 1);
  const Bytes page = Noise(16 * 8, 9);
  const Bytes whole = RunStage(kStageGray8ToHalftone, p, page);
  Pipeline pl({{kStageGray8ToHalftone, &p}});
  ASSERT_TRUE(pl.ok());
  Bytes split = pl.Run(Bytes(page.begin(), page.begin() + 48));  // lines 0-2
  const Bytes rest = pl.Run(Bytes(page.begin() + 48, page.end()));  // lines 3-7
  split.insert(split.end(), rest.begin(), rest.end());
  EXPECT_EQ(split, whole);
  ASSERT_TRUE(pl.engine().Start());
  EXPECT_EQ(pl.Run(page), whole);
}

TEST(Halftone, ColumnCounterRunsOnAcrossLinesOfABlock) {
  // White only where the column counter is 0. Width 3: pixels 0..7 of the block see columns
  // 0..7 (no reset at line starts); the ninth pixel is dropped with the partial byte.
  ParamHalftone p = Halftone(3, 0);
  p.byCustom = 1;
  for (int i = 0; i < 64; ++i) p.Pattern[i] = (i % 8 == 0) ? 0 : 255;
  EXPECT_EQ(RunStage(kStageGray8ToHalftone, p, Bytes(9, 128)), Bytes{0x7F});
  EXPECT_TRUE(RunStage(kStageGray8ToHalftone, Halftone(0, 0), Bytes(9, 128)).empty());
}

TEST(ErrorDiffusion, HandCheckedLine) {
  // Mid gray: the diffused error alternates white and black from the first pixel on.
  EXPECT_EQ(RunStage(kStageGray8ToErrorDiffusion, ParamErrorDiffusion{8}, Bytes(8, 128)), Bytes{0x55});
}

TEST(ErrorDiffusion, UniformPagesOverManyBlocks) {
  const ParamErrorDiffusion p{24};
  for (auto [value, expected] : {std::pair<uint8_t, uint8_t>{255, 0x00}, {0, 0xFF}}) {
    Pipeline pl({{kStageGray8ToErrorDiffusion, &p}});
    ASSERT_TRUE(pl.ok());
    std::vector<size_t> sizes;
    const Bytes out = pl.RunPage(Bytes(24 * 40, value), 24, 7, &sizes);
    EXPECT_EQ(out, Bytes(24 * 40 / 8, expected));
  }
}

TEST(ErrorDiffusion, SharpVerticalEdge) {
  // Black left half, white right half: the edge test stops error flowing across.
  Bytes page;
  for (int l = 0; l < 12; ++l)
    for (int x = 0; x < 16; ++x) page.push_back(x < 8 ? 0 : 255);
  Bytes expected;
  for (int l = 0; l < 12; ++l) {
    expected.push_back(0xFF);
    expected.push_back(0x00);
  }
  EXPECT_EQ(RunStage(kStageGray8ToErrorDiffusion, ParamErrorDiffusion{16}, page), expected);
}

TEST(ErrorDiffusion, BlockSizeDoesNotMatterForColumnConstantPages) {
  // With every column constant the next line equals the current one at block ends too, so
  // only the alternating error rows carry state: splitting must not change a bit.
  const uint32_t width = 40;
  const Bytes line = Noise(width, 21);
  Bytes page;
  for (int l = 0; l < 30; ++l) page.insert(page.end(), line.begin(), line.end());
  const ParamErrorDiffusion p{width};
  const Bytes whole = RunStage(kStageGray8ToErrorDiffusion, p, page);
  for (size_t block : {1u, 2u, 7u}) {
    Pipeline pl({{kStageGray8ToErrorDiffusion, &p}});
    ASSERT_TRUE(pl.ok());
    EXPECT_EQ(pl.RunPage(page, width, block), whole) << block;
    // A new page starts with fresh error rows.
    ASSERT_TRUE(pl.engine().Start());
    EXPECT_EQ(pl.RunPage(page, width, block), whole) << block;
  }
}

// Smooth shading with grain (the edge test rarely fires, so errors run along whole lines),
// or noise (edges everywhere).
Bytes DiffusionPage(size_t width, size_t lines, bool smooth, uint32_t seed) {
  Bytes page = Noise(width * lines, seed);
  if (smooth)
    for (size_t i = 0; i < page.size(); ++i)
      page[i] = static_cast<uint8_t>((i % width) * 200 / width + (i / width) % 40 + (page[i] & 7));
  return page;
}

TEST(ErrorDiffusion, FastFormGivesTheReferenceBitsAndErrorRows) {
  uint32_t seed = 5;
  for (size_t width : {1u, 2u, 3u, 5u, 8u, 13u, 64u, 201u})
    for (size_t lines : {0u, 1u, 2u, 3u, 6u})
      for (uint32_t first : {0u, 1u, 6u})
        for (bool smooth : {true, false}) {
          SCOPED_TRACE(testing::Message() << width << " x " << lines << " from line " << first
                                          << " smooth " << smooth);
          const Bytes page = DiffusionPage(width, lines, smooth, seed++);
          // Error rows as a page in progress leaves them: stored errors lie in -127..127.
          std::vector<int16_t> refErrors((4 * width + 90) / 2), errors;
          const Bytes noise = Noise(refErrors.size(), seed++);
          for (size_t i = 0; i < refErrors.size(); ++i)
            refErrors[i] = static_cast<int16_t>(noise[i] % 255 - 127);
          errors = refErrors;
          // A partial line as well, and one output byte less than the pixels fill.
          for (size_t bits :
               {width * lines / 8 * 8, width * lines > 8 ? (width * lines / 8 - 1) * 8 : 0}) {
            Bytes ref(bits / 8, 0xFF), got(bits / 8, 0xFF);
            std::vector<int16_t> e1 = refErrors, e2 = errors;
            std::vector<int16_t> scratch(kqimg::DiffusionScratchEntries(width));
            kqimg::DiffuseErrorsRef(page.data(), width, lines, first, e1.data(), ref.data(), bits);
            kqimg::DiffuseErrors(page.data(), width, lines, first, e2.data(), got.data(), bits,
                                 scratch.data(), &kqimg::PackLineart);
            ASSERT_EQ(got, ref) << bits;
            ASSERT_EQ(e2, e1) << bits;
          }
        }
}

TEST(ErrorDiffusion, StageMatchesTheReferenceOverBlocks) {
  // A wide smooth page through the stage in blocks of odd sizes against one reference pass
  // per block on the same error rows.
  const uint32_t width = 301;
  const Bytes page = DiffusionPage(width, 40, true, 3);
  const ParamErrorDiffusion p{width};
  for (size_t block : {1u, 3u, 8u, 40u}) {
    Pipeline pl({{kStageGray8ToErrorDiffusion, &p}});
    ASSERT_TRUE(pl.ok());
    std::vector<int16_t> errors((4 * width + 90) / 2, -1);
    for (size_t l = 0; l < 40; l += block) {
      const size_t n = std::min<size_t>(block, 40 - l);
      const Bytes in(page.begin() + l * width, page.begin() + (l + n) * width);
      Bytes want(in.size() / 8, 0xFF);
      kqimg::DiffuseErrorsRef(in.data(), width, n, static_cast<uint32_t>(l), errors.data(),
                              want.data(), want.size() * 8);
      ASSERT_EQ(pl.Run(in), want) << block << " " << l;
    }
  }
}

TEST(ErrorDiffusion, OddSizes) {
  // One pixel per line: eight lines make one byte; a partial line stays black.
  const Bytes out = RunStage(kStageGray8ToErrorDiffusion, ParamErrorDiffusion{1}, Bytes(8, 255));
  EXPECT_EQ(out, Bytes{0x00});
  EXPECT_EQ(RunStage(kStageGray8ToErrorDiffusion, ParamErrorDiffusion{12}, Bytes(17, 255)),
            (Bytes{0x00, 0x0F}));
  EXPECT_TRUE(RunStage(kStageGray8ToErrorDiffusion, ParamErrorDiffusion{0}, Bytes(17, 255)).empty());
}

}  // namespace
