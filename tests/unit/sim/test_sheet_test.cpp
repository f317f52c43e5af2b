// The test sheet: what a person reads on it, how it follows the window's resolution, the rear's
// mirror, the sheet number, and pages served by copying its lines.
#include "sim/test_sheet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "sim/pattern.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kBackground = 11;

// The whole sensor (2592 pixels at 300 dpi) and 4 inches more than the sheet, at a resolution.
sim::PageFormat Format(uint32_t dpi, uint32_t bpp) {
  sim::PageFormat f;
  f.width = 2592 * dpi / 300;
  f.lines = 12 * dpi + kBackground;
  f.bytesPerPixel = bpp;
  f.backgroundLines = kBackground;
  f.xRes = f.yRes = dpi;
  return f;
}

Bytes Pixel(const sim::TestSheet& s, uint32_t side, uint32_t x, uint32_t y, uint32_t bpp) {
  const uint8_t* p = s.Line(side, y) + uint64_t{x} * bpp;
  return Bytes(p, p + bpp);
}

// Whether some line of the side holds every one of these pixels (looked for in steps smaller
// than the smallest patch).
bool SomeLineHolds(const sim::TestSheet& s, const sim::PageFormat& f, uint32_t side,
                   const std::vector<Bytes>& pixels) {
  const uint32_t bpp = f.bytesPerPixel;
  for (uint32_t y = 0; y < f.lines; y += 8) {
    std::vector<bool> seen(pixels.size());
    for (uint32_t x = 0; x < f.width; x += 4)
      for (size_t k = 0; k < pixels.size(); ++k)
        if (!seen[k] &&
            std::memcmp(s.Line(side, y) + uint64_t{x} * bpp, pixels[k].data(), bpp) == 0)
          seen[k] = true;
    if (std::all_of(seen.begin(), seen.end(), [](bool b) { return b; })) return true;
  }
  return false;
}

bool Same(const sim::TestSheet& a, uint32_t sideA, uint32_t xA, uint32_t yA,
          const sim::TestSheet& b, uint32_t sideB, uint32_t xB, uint32_t yB) {
  return std::memcmp(a.Line(sideA, yA) + xA * 3, b.Line(sideB, yB) + xB * 3, 3) == 0;
}

TEST(SimTestSheet, ShowsTheWedgeAndTheColourPatchesInEveryFormat) {
  struct Case {
    uint32_t dpi, bpp;
  };
  for (const Case c : {Case{300, 3}, Case{200, 1}, Case{150, 6}, Case{100, 2}}) {
    SCOPED_TRACE(std::to_string(c.dpi) + " dpi, " + std::to_string(c.bpp) + " bytes a pixel");
    const sim::PageFormat f = Format(c.dpi, c.bpp);
    sim::TestSheet sheet(f);
    sheet.SetSheet(0);
    auto px = [&](uint8_t r, uint8_t g, uint8_t b) {
      if (c.bpp == 3) return Bytes{r, g, b};
      if (c.bpp == 6) return Bytes{r, r, g, g, b, b};
      const auto y = static_cast<uint8_t>((2126u * r + 7152u * g + 722u * b) / 10000u);
      return Bytes(c.bpp, y);
    };
    std::vector<Bytes> wedge;
    for (uint32_t i = 0; i < 16; ++i) {
      const auto v = static_cast<uint8_t>(255 - 17 * i);
      wedge.push_back(px(v, v, v));
    }
    EXPECT_TRUE(SomeLineHolds(sheet, f, 0, wedge));
    EXPECT_TRUE(SomeLineHolds(sheet, f, 1, wedge));
    if (c.bpp == 3 || c.bpp == 6) {
      const std::vector<Bytes> patches = {px(255, 0, 0),   px(0, 255, 0),   px(0, 0, 255),
                                          px(0, 255, 255), px(255, 0, 255), px(255, 255, 0)};
      EXPECT_TRUE(SomeLineHolds(sheet, f, 0, patches));
    }
    // The background lines and the sensor beyond the sheet show the feeder's background.
    EXPECT_EQ(Pixel(sheet, 0, 0, 0, c.bpp), Bytes(c.bpp, sim::BackgroundValue(0)));
    EXPECT_EQ(Pixel(sheet, 1, f.width - 1, kBackground + 3, c.bpp),
              Bytes(c.bpp, sim::BackgroundValue(1)));
    EXPECT_EQ(Pixel(sheet, 0, f.width - 1, kBackground + 3, c.bpp),
              Bytes(c.bpp, sim::BackgroundValue(0)));
  }
}

// Share of the pixels of lines [from, to) at 300 dpi that a page at another resolution shows
// the same at the same place of the sheet.
double SameAsAt300(const sim::TestSheet& at300, const sim::TestSheet& other, uint32_t dpi,
                   uint32_t side, uint32_t from, uint32_t to) {
  uint64_t same = 0, all = 0;
  for (uint32_t y = from; y < to; y += 2)
    for (uint32_t x = 0; x < 2592; x += 3) {
      // The centre of the 300 dpi pixel, in pixels of the other resolution.
      const uint32_t ox = (2 * x + 1) * dpi / 600, oy = (2 * (y - kBackground) + 1) * dpi / 600;
      same += Same(at300, side, x, y, other, side, ox, oy + kBackground);
      ++all;
    }
  return double(same) / double(all);
}

TEST(SimTestSheet, EveryResolutionShowsTheSameSheetScaled) {
  sim::TestSheet at300(Format(300, 3));
  at300.SetSheet(4);
  for (uint32_t dpi : {150u, 200u, 600u}) {
    SCOPED_TRACE(std::to_string(dpi) + " dpi");
    sim::TestSheet other(Format(dpi, 3));
    other.SetSheet(4);
    for (uint32_t side : {0u, 1u}) {
      // Only where an edge falls inside a pixel may the two differ.
      EXPECT_GT(SameAsAt300(at300, other, dpi, side, kBackground, 3600), 0.97) << side;
    }
  }
}

TEST(SimTestSheet, TheRearIsTheSheetSeenFromBehindAndLater) {
  const sim::PageFormat f = Format(300, 3);
  sim::TestSheet sheet(f);
  sheet.SetSheet(0);
  // The rear sensor reads a point of the sheet 125 lines after the front one, and sees the
  // sheet's left edge at the sensor's far end: everything but the title lies mirrored there.
  constexpr uint32_t kLag = 125, kMirror = (9921 + 2 * 16) / 4;
  uint64_t same = 0, all = 0;
  for (uint32_t y = kBackground; y < 3400; ++y) {
    if (y >= kBackground + 200 && y < kBackground + 600) continue;  // the title
    for (uint32_t x = 4; x < 2484; x += 2) {
      same += Same(sheet, 0, x, y, sheet, 1, kMirror - x, y + kLag);
      ++all;
    }
  }
  EXPECT_GT(double(same) / double(all), 0.99);
  // Not the same picture the right way round.
  uint64_t unmirrored = 0, tried = 0;
  for (uint32_t y = kBackground + 2000; y < 3400; y += 7)
    for (uint32_t x = 4; x < 2484; x += 2, ++tried)
      unmirrored += Same(sheet, 0, x, y, sheet, 1, x, y + kLag);
  EXPECT_LT(double(unmirrored) / double(tried), 0.9);
}

TEST(SimTestSheet, SheetsDifferInTheirTitleOnlyAndTheDrawingRepeats) {
  const sim::PageFormat f = Format(300, 3);
  sim::TestSheet a(f), b(f);
  auto side = [&](const sim::TestSheet& s, uint32_t which) {
    Bytes out;
    for (uint32_t y = 0; y < f.lines; ++y)
      out.insert(out.end(), s.Line(which, y), s.Line(which, y) + f.LineBytes());
    return out;
  };
  a.SetSheet(1);
  b.SetSheet(1);
  const Bytes front1 = side(a, 0), rear1 = side(a, 1);
  EXPECT_EQ(front1, side(b, 0));
  EXPECT_EQ(rear1, side(b, 1));
  EXPECT_NE(front1, rear1);
  b.SetSheet(2);
  const Bytes front2 = side(b, 0);
  ASSERT_EQ(front1.size(), front2.size());
  uint32_t firstDiff = f.lines, lastDiff = 0;
  for (uint32_t y = 0; y < f.lines; ++y)
    if (std::memcmp(&front1[y * f.LineBytes()], &front2[y * f.LineBytes()], f.LineBytes()) != 0) {
      firstDiff = std::min(firstDiff, y);
      lastDiff = y;
    }
  ASSERT_LE(firstDiff, lastDiff) << "sheets 2 and 3 look alike";
  // One band of text lines, under an inch high.
  EXPECT_LT(lastDiff - firstDiff, 300u);
  // Back to sheet 2: the same bytes again.
  b.SetSheet(1);
  EXPECT_EQ(side(b, 0), front1);
}

TEST(SimTestSheet, PageStreamsCopyTheSheetsLines) {
  sim::PageFormat f;
  f.width = 700;
  f.lines = 500;
  f.bytesPerPixel = 3;
  f.backgroundLines = 5;
  f.xRes = f.yRes = 75;
  f.sides = 2;
  sim::TestSheet sheet(f);
  sheet.SetSheet(2);
  const uint64_t lb = f.LineBytes();
  auto sideBytes = [&](uint32_t side) {
    Bytes out;
    for (uint32_t y = 0; y < f.lines; ++y)
      out.insert(out.end(), sheet.Line(side, y), sheet.Line(side, y) + lb);
    return out;
  };
  const Bytes front = sideBytes(0), rear = sideBytes(1);
  // Read in blocks that end inside lines and pixels.
  auto read = [&](const sim::PageStream& s, uint32_t side) {
    Bytes out(s.Size());
    for (uint64_t at = 0; at < out.size(); at += 1001)
      s.Fill(side, at, out.data() + at,
             static_cast<uint32_t>(std::min<uint64_t>(1001, out.size() - at)));
    return out;
  };
  {
    const sim::PageStream s(f, 2, &sheet);
    EXPECT_EQ(read(s, 0), front);
    EXPECT_EQ(read(s, 1), rear);
  }
  // Interleaved: units of 30 front lines then 30 rear lines, the last pair of 20 lines.
  f.interleaveLines = 30;
  const sim::PageStream s(f, 2, &sheet);
  Bytes want;
  for (uint32_t y = 0; y < f.lines; y += 30) {
    const uint64_t n = std::min<uint32_t>(30, f.lines - y) * lb;
    want.insert(want.end(), front.begin() + y * lb, front.begin() + y * lb + n);
    want.insert(want.end(), rear.begin() + y * lb, rear.begin() + y * lb + n);
  }
  EXPECT_EQ(read(s, 0), want);
}

}  // namespace
