/*
 * Tests the barcode decoder on synthetic input. Pages drawn by the test encoder are thresholded by
 * FromPage into a BitImage and passed to DecodeImage. These tests check round trips for every
 * symbology, rotation and module size, result order, type masks, and the need for more than one
 * scan line. Runs turns EncodeModules output into one scan line's run lengths for DecodeRuns, so
 * bad check digits and short quiet zones can be tested without drawing. The symbology tables and
 * BitImageFromDib's bottom-up reading of 1-bit bitmaps are checked directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "decode/decoder.h"
#include "decode/symbologies.h"
#include "encoder.h"

namespace {

using namespace kqbc;
using kqbc_test::Page;
using kqbc_test::Rect;

// Grey below 128 is black, so 127 is black and 128 is white; pixels keep the page's row-by-row
// order.
BitImage FromPage(const Page& page) {
  BitImage img{page.width, page.height, {}};
  for (uint8_t g : page.grey) img.black.push_back(g < 128);
  return img;
}

constexpr uint32_t kAll = kReadableTypes;

TEST(BarcodeTables, PatternsAreDistinctAndWellFormed) {
  std::set<std::string_view> c128(kCode128Patterns.begin(), kCode128Patterns.end());
  EXPECT_EQ(c128.size(), kCode128Patterns.size());
  // Each pattern is six digit widths, alternating bar and space and starting with a bar, so even
  // indices are bars; for example, widths 2,1,2,2,2,2 add up to 11, with bars 2+2+2 = 6, which is
  // even.
  for (int v = 0; v < kCode128Stop; ++v) {
    int modules = 0, bars = 0;
    for (size_t i = 0; i < 6; ++i) {
      modules += kCode128Patterns[v][i] - '0';
      if (i % 2 == 0) bars += kCode128Patterns[v][i] - '0';
    }
    EXPECT_EQ(modules, 11) << v;
    EXPECT_EQ(bars % 2, 0) << v;  // the symbology's parity rule
  }
  std::set<std::string_view> c39;
  for (const auto& c : kCode39Chars) {
    c39.insert(c.pattern);
    // Every Code 39 pattern has exactly three wide elements, marked 'w'.
    EXPECT_EQ(std::count(c.pattern.begin(), c.pattern.end(), 'w'), 3) << c.c;
  }
  EXPECT_EQ(c39.size(), kCode39Chars.size());
  EXPECT_EQ(EanCheckDigit("400638133393"), 1);  // a published EAN-13: 4006381333931
  EXPECT_EQ(EanCheckDigit("036000291452"), 2);  // UPC-A 036000291452 read as EAN-13 with a leading 0
}

struct RoundTrip {
  int32_t type;
  const char* text;
  const char* expected;  // as read
  int module;
  int rotation;
};

TEST(BarcodeDecoder, RoundTripsEverySymbologyModuleAndRotation) {
  const RoundTrip cases[] = {
      {kCode128, "Hello-128", "Hello-128", 2, 0},
      {kCode128, "12345678", "12345678", 3, 90},
      {kCode128, "a~{x}|z", "a~{x}|z", 4, 180},
      {kEan13, "400638133393", "4006381333931", 2, 270},
      {kEan13, "036000291452", "0360002914522", 3, 0},
      {kEan13, "590123412345", "5901234123457", 4, 180},
      {kInterleaved2of5, "123456", "123456", 2, 180},
      {kInterleaved2of5, "00998877665544", "00998877665544", 3, 270},
      {kCode39, "KQCTRL", "KQCTRL", 2, 90},
      {kCode39, "A-1 $/+%.", "A-1 $/+%.", 3, 0},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " rotation " + std::to_string(c.rotation));
    Page page(640, 640);
    // Every case draws at left 37 and top 53 with bars 41 px high; whatever the rotation, the
    // decoder must report exactly the rectangle that Draw returns.
    const Rect r = page.Draw(c.type, c.text, c.module, 37, 53, 41, c.rotation);
    const std::vector<Decoded> found = DecodeImage(FromPage(page), kAll);
    // Exactly one result, so no symbol is reported twice or misread as a second one.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].type, c.type);
    EXPECT_EQ(found[0].text, c.expected);
    EXPECT_EQ((Rect{found[0].left, found[0].top, found[0].width, found[0].height}), r);
  }
}

TEST(BarcodeDecoder, SeveralCodesComeByTopThenLeft) {
  Page page(900, 500);
  page.Draw(kCode39, "RIGHT", 2, 500, 40, 30, 0);
  page.Draw(kCode128, "LEFT", 2, 40, 42, 30, 0);
  page.Draw(kEan13, "400638133393", 2, 40, 300, 30, 0);
  page.Draw(kInterleaved2of5, "246810", 2, 600, 200, 30, 90);
  const std::vector<Decoded> found = DecodeImage(FromPage(page), kAll);
  // RIGHT at top 40 comes before LEFT at top 42 although LEFT lies further left, so top decides
  // first; the rotated I2 of 5 at top 200 precedes the EAN at top 300.
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].text, "RIGHT");
  EXPECT_EQ(found[1].text, "LEFT");
  EXPECT_EQ(found[2].text, "246810");
  EXPECT_EQ(found[3].text, "4006381333931");
}

TEST(BarcodeDecoder, ReadsOnlyTheTypesOfTheMask) {
  Page page(700, 200);
  page.Draw(kCode39, "ABC", 2, 30, 30, 30, 0);
  page.Draw(kInterleaved2of5, "123456", 2, 400, 30, 30, 0);
  const BitImage img = FromPage(page);
  const auto only = [&](uint32_t mask) {
    std::vector<std::string> texts;
    for (const Decoded& d : DecodeImage(img, mask)) texts.push_back(d.text);
    return texts;
  };
  EXPECT_EQ(only(1u << kCode39), std::vector<std::string>{"ABC"});
  EXPECT_EQ(only(1u << kInterleaved2of5), std::vector<std::string>{"123456"});
  // A mask holding only types not drawn here, plus bit 19, reads nothing even though both symbols
  // are on the page.
  EXPECT_TRUE(only((1u << kCode128) | (1u << kEan13) | (1u << 19)).empty());
  // All bits set, including bits outside kReadableTypes, reads both symbols.
  EXPECT_EQ(only(0xFFFFFFFFu).size(), 2u);
}

// Runs of one scan line: a quiet zone, the symbol scaled by `px`, a quiet zone.
std::vector<int> Runs(const std::vector<int>& modules, int px, int quiet_before, int quiet_after) {
  // For example, modules {1, 2, 1} with px 2 and quiet zones 20 and 30 give runs {20, 2, 4, 2,
  // 30}.
  std::vector<int> runs{quiet_before};
  for (int m : modules) runs.push_back(m * px);
  runs.push_back(quiet_after);
  return runs;
}

TEST(BarcodeDecoder, RejectsBrokenSymbols) {
  using kqbc_test::EncodeModules;
  struct Case {
    const char* what;
    std::vector<int> runs;
  };
  std::vector<int> ean = EncodeModules(kEan13, "4006381333931");
  // Swapping two neighbouring widths keeps the symbol's total width, so only the check fails and
  // not the length.
  std::vector<int> bad_ean = ean;
  std::swap(bad_ean[3], bad_ean[4]);  // first left digit changed: check digit fails
  std::vector<int> c128 = EncodeModules(kCode128, "Hello");
  std::vector<int> bad_c128 = c128;
  std::swap(bad_c128[7], bad_c128[8]);  // a data symbol changed: check symbol fails
  const Case cases[] = {
      {"EAN quiet zone of 6 modules", Runs(ean, 2, 12, 40)},
      {"EAN trailing quiet zone of 6 modules", Runs(ean, 2, 40, 12)},
      {"EAN check digit wrong", Runs(bad_ean, 2, 40, 40)},
      {"Code 128 check wrong", Runs(bad_c128, 2, 40, 40)},
      {"Code 128 quiet zone of 6 modules", Runs(c128, 3, 18, 40)},
      {"I2 of 5 with 4 digits", Runs(EncodeModules(kInterleaved2of5, "1234"), 2, 40, 40)},
      {"Code 39 quiet zone of 6 narrow", Runs(EncodeModules(kCode39, "AB"), 2, 12, 40)},
      {"Code 39 without characters", Runs(EncodeModules(kCode39, ""), 2, 40, 40)},
  };
  for (const Case& c : cases) {
    // DecodeRuns sees a single scan line, unlike DecodeImage.
    EXPECT_TRUE(DecodeRuns(c.runs, kAll).empty()) << c.what;
  }
  // The same symbols with 7-module quiet zones read.
  EXPECT_EQ(DecodeRuns(Runs(ean, 2, 14, 14), kAll).size(), 1u);
  EXPECT_EQ(DecodeRuns(Runs(c128, 3, 21, 21), kAll).size(), 1u);
  EXPECT_EQ(DecodeRuns(Runs(EncodeModules(kInterleaved2of5, "123456"), 2, 14, 14), kAll).size(), 1u);
  EXPECT_EQ(DecodeRuns(Runs(EncodeModules(kCode39, "AB"), 2, 14, 14), kAll).size(), 1u);
}

TEST(BarcodeDecoder, OneScanLineIsNotEnough) {
  // Bars 3 px high meet at most one of the rows 0, 4, 8, ...
  Page page(400, 100);
  // Bars 3 px high from top 41 cover rows 41 to 43, which misses both sampled rows 40 and 44.
  page.Draw(kCode128, "THIN", 2, 20, 41, 3, 0);
  EXPECT_TRUE(DecodeImage(FromPage(page), kAll).empty());
  Page taller(400, 100);
  taller.Draw(kCode128, "THIN", 2, 20, 41, 8, 0);  // rows 44 and 48
  // Two sampled rows crossing the bars are enough to read the symbol.
  ASSERT_EQ(DecodeImage(FromPage(taller), kAll).size(), 1u);
}

TEST(BarcodeDecoder, BitmapRowsAreReadBottomUpWithThePalette) {
  // 9 x 2 bitmap, stride 4: stored row 0 is the image's last row.
  std::vector<uint8_t> dib(48 + 8, 0);
  // The bitmap header fields are: size 40, width 9, height 2 (positive, so bottom-up), planes 1 at
  // offset 12, bit count 1 at offset 14 and 2 colours used at offset 32; the palette follows at
  // offset 40, with entry 0 left black.
  dib[0] = 40;
  dib[4] = 9;
  dib[8] = 2;
  dib[12] = 1;
  dib[14] = 1;
  dib[32] = 2;
  dib[44] = dib[45] = dib[46] = 255;  // entry 1 white
  // Each stored row takes 4 bytes for 9 pixels; the most significant bit is the leftmost pixel,
  // and a 0 bit selects palette entry 0, which is black.
  dib[48] = 0x7F;                     // last row: pixel 0 black
  dib[49] = 0xFF;
  dib[52] = 0xFF;                     // first row: pixel 8 black
  dib[53] = 0x7F;
  BitImage img;
  ASSERT_TRUE(BitImageFromDib(dib.data(), dib.size(), &img));
  ASSERT_EQ(img.width, 9);
  ASSERT_EQ(img.height, 2);
  // Image row 0 is stored row 1, at offset 52: pixel 8, the top bit of byte 53, is 0 and so black.
  EXPECT_TRUE(img.IsBlack(8, 0));
  EXPECT_FALSE(img.IsBlack(0, 0));
  EXPECT_TRUE(img.IsBlack(0, 1));
  EXPECT_FALSE(img.IsBlack(8, 1));

  std::vector<uint8_t> short_dib(dib.begin(), dib.end() - 1);
  // One byte short of header, palette and two 4-byte rows, so the bitmap is refused.
  EXPECT_FALSE(BitImageFromDib(short_dib.data(), short_dib.size(), &img));
  std::vector<uint8_t> eight_bit = dib;
  // An 8-bit bitmap is refused; only 1-bit input is read.
  eight_bit[14] = 8;
  EXPECT_FALSE(BitImageFromDib(eight_bit.data(), eight_bit.size(), &img));
}

}  // namespace
