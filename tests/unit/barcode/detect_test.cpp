/*
 * Tests the barcode detection entry points against FakeHost, which plays the component from a
 * parsed Script: what each read returns, and which entry fails or throws on which call. Detector
 * bundles the host, a DetectState and a 0xAA-filled result block, so any byte that DetectBarcode
 * leaves unwritten shows up. The host logs each component call as an "entry value" string, along
 * with failures, debug output and freed blocks, and the tests match these against expected
 * sequences; ExpectClean closes each case. As read here, the result block holds the count at byte
 * 0, the low byte of each type from byte 1, and 64-byte texts from byte 65. DetectState keeps the
 * count and the positions for GetBarcodePosition.
 */
#include "core/detect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "core/bitmap.h"
#include "decode/symbologies.h"
#include "encoder.h"
#include "fake_host.h"
#include "largest_block.h"

namespace {

using namespace kqbc;
using kqbc_test::FakeHost;
using kqbc_test::Page;
using Buffer = std::vector<uint8_t>;

// Little-endian 32-bit read; the top byte is widened to uint32_t first, because shifting an int of
// 128 or more left by 24 overflows int.
uint32_t Le32(const Buffer& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// A parse error is reported as a test failure with its message, and the test goes on with whatever
// the Script was filled with.
Script ParseOrDie(const std::string& text) {
  Script s;
  std::string error;
  EXPECT_TRUE(ParseScript(text, &s, &error)) << error;
  return s;
}

struct Detector {
  FakeHost host;
  DetectState state;
  // Prefilled with 0xAA so that bytes the call does not write stay visible.
  Buffer result = Buffer(kResultBytes, 0xAA);

  int Run(const uint8_t* pixels, int w, int h, int format, int dpi = 300) {
    // Reset on each run, so Dib() and the allocation count see only this call.
    host.freed.clear();
    host.allocations = 0;
    return DetectBarcode(host, state, pixels, w, h, format, dpi, result.data());
  }
  int RunScript(const std::string& script) {
    host.script = ParseOrDie(script);
    // An 8 x 4 white 1-bit page, one byte per row; the script, not the pixels, decides what the
    // component reports.
    static const uint8_t white[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    return Run(white, 8, 4, 0);
  }
  // Text slot i starts at 65 + 64 * i and is read up to its first zero byte.
  std::string Text(int i) const { return reinterpret_cast<const char*>(&result[65 + 64 * i]); }
  bool AllZero() const {
    return std::all_of(result.begin(), result.end(), [](uint8_t b) { return b == 0; });
  }
  // The freed block that is the bitmap.
  const Buffer& Dib() const {
    for (const auto& [h, bytes] : host.freed) {
      // The bitmap is recognised by its header: size field 40 at offset 0 and two palette colours
      // at offset 32.
      if (bytes.size() >= 48 && Le32(bytes, 0) == 40 && Le32(bytes, 32) == 2) return bytes;
    }
    static const Buffer none;
    // If no bitmap was freed, the test fails and an empty buffer comes back.
    ADD_FAILURE() << "no bitmap freed";
    return none;
  }
  bool Called(const std::string& line) const {
    return std::find(host.calls.begin(), host.calls.end(), line) != host.calls.end();
  }
};

TEST(BarcodeBitmap, GreyAndColourRowsPackBottomUpWithPadding) {
  // Width 10: 2 data bytes and 2 pad bytes per row; pixel 0 (100, 200, 50) is grey 155 (white),
  // pixel 1 (40, 40, 40) is grey 40 (black); the second row is all black.
  Buffer colour(10 * 2 * 3, 255), grey(10 * 2, 255);
  const uint8_t p0[3] = {100, 200, 50}, p1[3] = {40, 40, 40};
  std::memcpy(&colour[0], p0, 3);
  std::memcpy(&colour[3], p1, 3);
  std::fill(colour.begin() + 30, colour.end(), 0);
  EXPECT_EQ(GreyOf(p0), 155);
  EXPECT_EQ(GreyOf(p1), 40);
  grey[0] = 155;
  grey[1] = 40;
  // 127 lies below the threshold and packs as black, like 40.
  std::fill(grey.begin() + 10, grey.end(), 127);
  // 1-bit rows are taken as they are, trailing bits too.
  const Buffer bits = {0xBF, 0xFF, 0x00, 0x01};

  struct Case {
    const char* what;
    const uint8_t* pixels;
    int format;
    Buffer first_row, second_row;  // as stored in the bitmap
  } cases[] = {
      {"colour", colour.data(), kFormatColour24, {0xBF, 0xC0, 0xFF, 0xFF}, {0, 0, 0xFF, 0xFF}},
      {"grey", grey.data(), kFormatGrey8, {0xBF, 0xC0, 0xFF, 0xFF}, {0, 0, 0xFF, 0xFF}},
      {"bits", bits.data(), 7, {0xBF, 0xFF, 0xFF, 0xFF}, {0x00, 0x01, 0xFF, 0xFF}},
  };
  // Row 0 packs as 0xBF 0xC0: pixel 1 is black (bit 6 clear), pixels 8 and 9 are white, the byte's
  // six spare bits are 0, and two pad bytes of 0xFF follow; the all-black row packs as 0x00 0x00
  // 0xFF 0xFF. Format 7 is taken as 1-bit rows.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Detector d;
    // With an empty script the component reports nothing, so the run returns 0 and the bitmap is
    // still built and freed.
    d.host.script = Script{};
    ASSERT_EQ(d.Run(c.pixels, 10, 2, c.format), 0);
    const Buffer& dib = d.Dib();
    ASSERT_EQ(dib.size(), 48u + 8u);
    // The header fields are: size 40, width 10, height 2, planes 1 and bit count 1 packed in one
    // word, no compression, 8 image bytes (2 rows of 4), 11811 pixels per metre on both axes, then
    // 2 colours used and 2 important.
    const uint32_t header[] = {40, 10, 2, 0x00010001, 0, 8, 11811, 11811, 2, 2};
    for (size_t f = 0; f < 10; ++f) EXPECT_EQ(Le32(dib, 4 * f), header[f]) << "field " << f;
    EXPECT_EQ(Le32(dib, 40), 0u);
    // Palette entry 0 is black and entry 1 is white.
    EXPECT_EQ(Le32(dib, 44), 0x00FFFFFFu);
    // Rows are stored bottom-up, so the image's second row comes first.
    EXPECT_EQ(Buffer(dib.begin() + 48, dib.begin() + 52), c.second_row);
    EXPECT_EQ(Buffer(dib.begin() + 52, dib.end()), c.first_row);
    d.host.ExpectClean();
  }
}

TEST(BarcodeBitmap, PlanRejectsSizesThatDoNotFit) {
  BitmapPlan plan;
  EXPECT_TRUE(PlanBitmap(10, 3, 0, &plan));
  // 10 bits need 2 bytes, padded to a 4-byte stride; 48 bytes of header and palette plus 3 rows of
  // 4 bytes make 60.
  EXPECT_EQ(plan.stride, 4u);
  EXPECT_EQ(plan.dib_bytes, 48u + 12u);
  // 1-bit input needs no working buffer; colour input needs one byte per pixel, 10 x 3 = 30.
  EXPECT_EQ(plan.work_bytes, 0u);
  EXPECT_TRUE(PlanBitmap(10, 3, kFormatColour24, &plan));
  EXPECT_EQ(plan.work_bytes, 30u);
  EXPECT_FALSE(PlanBitmap(0, 3, 0, &plan));
  EXPECT_FALSE(PlanBitmap(3, -1, 0, &plan));
  // 0x7FFFFFFF x 0x7FFFFFFF: the image size overflows the 32-bit header field.
  EXPECT_FALSE(PlanBitmap(0x7FFFFFFF, 0x7FFFFFFF, 0, &plan));
  // Even 200 rows of a grey page 0x7FFFFFFF pixels wide are refused.
  EXPECT_FALSE(PlanBitmap(0x7FFFFFFF, 200, kFormatGrey8, &plan));
  // 300 / 0.0254 = 11811.02 and 200 / 0.0254 = 7874.02, both rounded to whole pixels; a dpi this
  // large is capped at 0x7FFFFFFF rather than overflowing.
  EXPECT_EQ(PixelsPerMetre(300), 11811);
  EXPECT_EQ(PixelsPerMetre(200), 7874);
  EXPECT_EQ(PixelsPerMetre(0x7FFFFFFF), 0x7FFFFFFF);
}

TEST(BarcodeDetect, BadArgumentsAndMissingMemoryGiveMinus3) {
  const Buffer pixels(4096, 0xFF);
  struct Case {
    const char* what;
    bool null_pixels;
    int width, height, format, fail_allocation;
    bool fail_lock;
  } cases[] = {
      {"null pixels", true, 8, 8, 1, 0, false},
      {"zero width", false, 0, 8, 1, 0, false},
      {"negative height", false, 8, -2, 2, 0, false},
      {"sizes overflow", false, 0x7FFFFFFF, 0x7FFFFFFF, 0, 0, false},
      {"no working buffer", false, 8, 8, 2, 1, false},
      {"no bitmap memory (grey)", false, 8, 8, 1, 2, false},
      {"no bitmap memory (bits)", false, 8, 8, 0, 1, false},
      {"lock fails", false, 8, 8, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Detector d;
    d.host.fail_allocation = c.fail_allocation;
    d.host.fail_lock = c.fail_lock;
    // Stale state from an earlier call must be cleared even when this call is refused.
    d.state.count = 3;  // left over from an earlier call
    d.state.positions[0][0] = 9;
    // fail_allocation picks which allocation fails, counted from 1, with 0 meaning none.
    EXPECT_EQ(d.Run(c.null_pixels ? nullptr : pixels.data(), c.width, c.height, c.format), -3);
    EXPECT_TRUE(d.AllZero());
    EXPECT_EQ(d.state.count, 0);
    EXPECT_EQ(d.state.positions[0][0], 0);
    // Every refusal here happens before the component is connected.
    EXPECT_EQ(d.host.connects, 0);
    d.host.ExpectClean();
  }
  FakeHost host;
  DetectState state;
  // A null result block is refused with -3 as well.
  EXPECT_EQ(DetectBarcode(host, state, pixels.data(), 8, 8, 1, 300, nullptr), -3);
  host.ExpectClean();
}

TEST(BarcodeDetect, NoComponentOrNoDualInterfaceGiveMinus4) {
  // With no-dual the component connects (connects is 1) but lacks the dual interface, so the
  // scripted read and its result go unused and nothing is stored.
  for (const char* script : {"no-component\n", "no-dual\nread\nresult 9 1 2 3 4 KQCTRL\n"}) {
    SCOPED_TRACE(script);
    Detector d;
    EXPECT_EQ(d.RunScript(script), -4);
    EXPECT_TRUE(d.AllZero());
    EXPECT_EQ(d.host.connects, 1);
    d.host.ExpectClean();
  }
}

TEST(BarcodeDetect, ResultsAreAssembledIntoBufferAndTable) {
  Detector d;
  const std::string long_text(70, 'x');
  // 4660 is 0x1234; 70000 as left, 32768 as height and a 70-character text exercise the narrowing
  // and truncation.
  ASSERT_EQ(d.RunScript("read\n"
                        "result 4660 70000 -5 32767 32768 " + long_text + "\n"
                        "result 2 10 20 30 40 4006381333931\n"),
            0);
  EXPECT_EQ(d.result[0], 2);
  EXPECT_EQ(d.result[1], 0x34);  // low byte of 0x1234
  EXPECT_EQ(d.result[2], 2);
  EXPECT_EQ(d.Text(0), long_text.substr(0, 63));
  // 63 characters plus a terminator fill the 64-byte slot.
  EXPECT_EQ(d.result[65 + 63], 0);
  EXPECT_EQ(d.Text(1), "4006381333931");
  // Everything after the two text slots is zero.
  for (size_t i = 65 + 128; i < kResultBytes; ++i) ASSERT_EQ(d.result[i], 0) << i;
  EXPECT_EQ(d.state.count, 2);

  int16_t v[4] = {};
  ASSERT_EQ(GetBarcodePosition(d.state, 0, &v[0], &v[1], &v[2], &v[3]), 0);
  // Positions are stored as int16_t: 70000 wraps to 4464 and 32768 wraps to -32768, while -5 and
  // 32767 fit as they are.
  EXPECT_EQ(v[0], 70000 - 65536);
  EXPECT_EQ(v[1], -5);
  EXPECT_EQ(v[2], 32767);
  EXPECT_EQ(v[3], -32768);
  ASSERT_EQ(GetBarcodePosition(d.state, 1, &v[0], &v[1], &v[2], &v[3]), 0);
  EXPECT_EQ((std::vector<int16_t>(v, v + 4)), (std::vector<int16_t>{10, 20, 30, 40}));
  // Index 2 equals the count, 64 is past the table and -1 is negative; each returns -1 without
  // writing its outputs.
  for (int index : {2, 64, -1}) {
    int16_t untouched = 77;
    EXPECT_EQ(GetBarcodePosition(d.state, index, &untouched, &untouched, &untouched, &untouched), -1);
    EXPECT_EQ(untouched, 77);
  }

  // The default mask: all, without bit 7, without bit 19; then entry 100 and the image.
  const std::vector<std::string> start(d.host.calls.begin(), d.host.calls.begin() + 8);
  // -129 is ~0x80 and -524417 is ~0x80080: the mask is put and read back with all bits set, then
  // without bit 7, and is finally put without bits 7 and 19.
  EXPECT_EQ(start, (std::vector<std::string>{"17 -1", "16 -1", "17 -129", "16 -129",
                                             "17 -524417", "100 0", "102 1", "15 2"}));
  EXPECT_EQ(d.host.debug, std::vector<std::string>{"7\n"});
  d.host.ExpectClean();
}

TEST(BarcodeDetect, ControlSheetAsksForTheSecondPass) {
  struct Case {
    const char* what;
    uint32_t known_mask;
    const char* control;  // type and text of the first read's result
    bool second_pass;
  } cases[] = {
      {"control sheet", 0, "9 1 2 3 4 KQCTRL", true},
      {"known mask", 0x80, "9 1 2 3 4 KQCTRL", false},
      {"lower case", 0, "9 1 2 3 4 kqctrl", false},
      {"longer text", 0, "9 1 2 3 4 KQCTRL1", false},
      {"low byte 9 only", 0, "265 1 2 3 4 KQCTRL", false},
      {"other type", 0, "1 1 2 3 4 KQCTRL", false},
  };
  // The second pass runs only when the first read's result has type exactly 9 (265 has low byte 9
  // but fails), text exactly KQCTRL, and no known mask is set; its second read then adds the
  // 123456 result.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Detector d;
    d.state.known_mask = c.known_mask;
    ASSERT_EQ(d.RunScript(std::string("read\nresult ") + c.control +
                          "\nread\nresult 7 5 6 7 8 123456\n"),
              0);
    EXPECT_EQ(d.result[0], c.second_pass ? 2 : 1);
    EXPECT_EQ(d.Text(1), c.second_pass ? "123456" : "");
    EXPECT_EQ(d.result[2], c.second_pass ? 7 : 0);
    // The second pass puts mask 0 and then mask 128, which is bit 7.
    EXPECT_EQ(d.Called("17 0") && d.Called("17 128"), c.second_pass);
    // One debug line per pass.
    EXPECT_EQ(d.host.debug.size(), c.second_pass ? 2u : 1u);
    if (c.known_mask) {  // one put, the known mask, and nothing else
      // A known mask of 0x80 is put as is, as 128, without a read-back, and is followed by entry
      // 100.
      EXPECT_EQ(d.host.calls[0], "17 128");
      EXPECT_EQ(d.host.calls[1], "100 0");
    }
    d.host.ExpectClean();
  }
}

// Builds n results of one type; result i is at left i and its text is prefix followed by i.
std::string ManyResults(int n, int type, const char* prefix) {
  std::string s = "read\n";
  for (int i = 0; i < n; ++i) {
    s += "result " + std::to_string(type) + " " + std::to_string(i) + " 0 1 1 " + prefix +
         std::to_string(i) + "\n";
  }
  return s;
}

TEST(BarcodeDetect, CountsStatusAndTheLimitOf64) {
  struct Case {
    const char* what;
    std::string script;
    int stored;
    const char* last_text;
  } cases[] = {
      {"nothing found", "read\n", 0, ""},
      {"count 0 despite results", "read\ncount 0\nresult 1 0 0 1 1 A\n", 0, ""},
      {"status not 0", "read\nstatus 1\nresult 1 0 0 1 1 A\n", 0, ""},
      {"70 results", ManyResults(70, 1, "r"), 64, "r63"},
      {"both passes over 64",
       ManyResults(60, 1, "r") + "result 9 0 0 1 1 KQCTRL\n" + ManyResults(10, 7, "s"), 64,
       "s2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Detector d;
    ASSERT_EQ(d.RunScript(c.script), 0);
    // A count of 0 wins over listed results, and a non-zero status drops them; the limit of 64
    // spans both passes: 60 results plus the control sheet make 61, so the second pass adds only
    // s0 to s2.
    EXPECT_EQ(d.result[0], c.stored);
    EXPECT_EQ(d.state.count, c.stored);
    EXPECT_EQ(d.Text(c.stored ? c.stored - 1 : 0), c.last_text);
    // Entry 109 is called, with 0 or 1, exactly when the read reports a non-zero count, even when
    // the status is non-zero.
    EXPECT_EQ(d.Called("109 0") || d.Called("109 1"), c.script.find("count 0") == std::string::npos &&
                                                        c.script != "read\n");
    d.host.ExpectClean();
  }
}

TEST(BarcodeDetect, FailingComponentCallClearsEverythingAndReturnsMinus4) {
  const std::string reads = "read\nresult 9 1 2 3 4 KQCTRL\nread\nresult 7 5 6 7 8 123456\n";
  struct Case {
    int entry, call, rc;
  } cases[] = {
      // Entry 17 is put three times and 16 got twice before the first read; the second pass
      // puts twice and gets once.
      {15, 1, -4}, {15, 2, -4}, {16, 1, -4}, {16, 3, -4}, {17, 1, -4}, {17, 3, -4},
      {17, 4, -4}, {17, 5, -4}, {76, 1, -4}, {76, 2, -4}, {79, 1, -4}, {79, 4, -4}, {80, 1, -4},
      {81, 1, -4}, {84, 1, -4}, {85, 1, -4}, {86, 1, -4}, {87, 2, -4}, {100, 1, -4},
      {102, 1, -4}, {109, 1, -4}, {109, 2, -4},
      {101, 1, 0},  // the clean-up's get: handle 0, the bitmap is freed all the same
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("entry " + std::to_string(c.entry) + " call " + std::to_string(c.call));
    Detector d;
    // "fail E N" makes the Nth call of entry E fail, which the host logs as "E failed".
    ASSERT_EQ(d.RunScript(reads + "fail " + std::to_string(c.entry) + " " +
                          std::to_string(c.call) + "\n"),
              c.rc);
    EXPECT_TRUE(d.Called(std::to_string(c.entry) + " failed"));
    int16_t v = 0;
    if (c.rc == 0) {
      EXPECT_EQ(d.result[0], 2);
      EXPECT_EQ(GetBarcodePosition(d.state, 1, &v, &v, &v, &v), 0);
    } else {
      // Any failure before the clean-up clears both the result block and the position table.
      EXPECT_TRUE(d.AllZero());
      EXPECT_EQ(GetBarcodePosition(d.state, 0, &v, &v, &v, &v), -1);
    }
    d.host.ExpectClean();
  }
}

// A 12000 x 12000 1-bit page: its bitmap fits, the component's one byte per pixel does not.
TEST(BarcodeDetect, PageTooBigForTheProcessGivesMinus3) {
  const int side = 12000;
  const Buffer pixels(static_cast<size_t>(side / 8) * side, 0xFF);
  Detector d;
  d.state.count = 2;
  int rc = 0;
  {
    // Caps the largest allocatable block at 64 MiB for this scope: the 1-bit bitmap, 1500 x 12000
    // = 18,000,000 bytes plus its header, fits, while 12000 x 12000 = 144,000,000 bytes does not.
    kq_test::LargestBlock limit(64u << 20);
    // An allocation failure must surface as -3, not as an exception.
    EXPECT_NO_THROW(rc = d.Run(pixels.data(), side, side, 0));
  }
  EXPECT_EQ(rc, -3);
  EXPECT_TRUE(d.AllZero());
  EXPECT_EQ(d.state.count, 0);
  // The failure comes after the component was connected.
  EXPECT_EQ(d.host.connects, 1);
  d.host.ExpectClean();
}

// Memory that runs out inside any of the component's entries: -3, nothing stored, and the
// clean-up still frees every block and drops the component.
TEST(BarcodeDetect, ComponentOutOfMemoryInAnyEntryGivesMinus3) {
  const std::string reads = "read\nresult 9 1 2 3 4 KQCTRL\nread\nresult 7 5 6 7 8 123456\n";
  struct Case {
    int entry, call, rc;
  } cases[] = {
      {15, 1, -3},  {15, 2, -3},  {16, 1, -3}, {17, 1, -3}, {17, 5, -3}, {76, 2, -3},
      {79, 1, -3},  {80, 1, -3},  {81, 1, -3}, {84, 1, -3}, {87, 2, -3}, {100, 1, -3},
      {102, 1, -3}, {109, 2, -3}, {101, 1, 0},  // the clean-up's get: the results stand, the bitmap
                                                // is freed all the same
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("entry " + std::to_string(c.entry) + " call " + std::to_string(c.call));
    Detector d;
    int rc = 1;
    // "throw E N" makes the Nth call of entry E throw, which the host logs as "E out of memory".
    EXPECT_NO_THROW(rc = d.RunScript(reads + "throw " + std::to_string(c.entry) + " " +
                                     std::to_string(c.call) + "\n"));
    EXPECT_EQ(rc, c.rc);
    EXPECT_TRUE(d.Called(std::to_string(c.entry) + " out of memory"));
    // Only a failure in the clean-up's entry 101 leaves the results in place.
    EXPECT_EQ(d.AllZero(), c.rc != 0);
    d.host.ExpectClean();
  }
}

TEST(BarcodeDetect, NextCallClearsResultsEvenWhenItFails) {
  Detector d;
  ASSERT_EQ(d.RunScript("read\nresult 1 1 2 3 4 A\n"), 0);
  ASSERT_EQ(d.state.count, 1);
  // Refilled, so that only the next call's own writes can zero it.
  d.result.assign(kResultBytes, 0xAA);
  EXPECT_EQ(d.RunScript("no-component\n"), -4);
  EXPECT_EQ(d.state.count, 0);
  EXPECT_TRUE(d.AllZero());
  ASSERT_EQ(d.RunScript("read\nresult 1 1 2 3 4 A\n"), 0);
  d.result.assign(kResultBytes, 0xAA);
  // A refusal for null pixels still clears what the earlier successful call left behind.
  EXPECT_EQ(d.Run(nullptr, 8, 8, 1), -3);
  EXPECT_EQ(d.state.count, 0);
  EXPECT_TRUE(d.AllZero());
}

TEST(BarcodeDetect, ReadsAControlSheetPageForReal) {
  Page page(800, 400);
  // The page is drawn, not scripted, and goes through every input format; each must yield the same
  // two results, with the 180-degree I2 of 5 reported at its drawn left 300, top 200 and height
  // 50.
  page.Draw(kCode39, "KQCTRL", 2, 60, 40, 40, 0);
  page.Draw(kInterleaved2of5, "0123456789", 3, 300, 200, 50, 180);
  const Buffer rgb = page.Rgb(), bits = page.Bits();
  const uint8_t* inputs[] = {page.grey.data(), rgb.data(), bits.data()};
  const int formats[] = {kFormatGrey8, kFormatColour24, 0};
  for (int f = 0; f < 3; ++f) {
    SCOPED_TRACE(formats[f]);
    Detector d;
    ASSERT_EQ(d.Run(inputs[f], page.width, page.height, formats[f]), 0);
    ASSERT_EQ(d.result[0], 2);
    EXPECT_EQ(d.result[1], kCode39);
    EXPECT_EQ(d.Text(0), "KQCTRL");
    EXPECT_EQ(d.result[2], kInterleaved2of5);
    EXPECT_EQ(d.Text(1), "0123456789");
    int16_t left, top, width, height;
    ASSERT_EQ(GetBarcodePosition(d.state, 1, &left, &top, &width, &height), 0);
    EXPECT_EQ(left, 300);
    EXPECT_EQ(top, 200);
    EXPECT_EQ(height, 50);
    d.host.ExpectClean();
  }
}

TEST(BarcodeDetect, ComponentTextBecomesBytes) {
  const uint16_t units[] = {'A', 0x7F, 0x80, 0x20AC, 'z'};
  // Units up to 0x7F pass through, while 0x80 and 0x20AC each become '?'.
  EXPECT_EQ(NarrowText(units, 5), "A\x7F??z");
  EXPECT_EQ(NarrowText(units, 0), "");
}

TEST(BarcodeScript, RejectsMalformedLines) {
  Script s;
  std::string error;
  // Refused: a count before any read, a negative count, a fail line without a call number or with
  // call 0, a result with too few fields, and an unknown keyword.
  for (const char* bad : {"count 3\n", "read\ncount -1\n", "fail 15\n", "fail 15 0\n",
                          "read\nresult 1 2 3\n", "unknown\n"}) {
    EXPECT_FALSE(ParseScript(bad, &s, &error)) << bad;
  }
  // Accepted: a # comment line, a fail line before any read, CR LF endings, and a text with
  // spaces, which is kept whole without the CR.
  ASSERT_TRUE(ParseScript("# c\nfail 80 2\nread\nresult 9 1 2 3 4 two words\r\n", &s, &error));
  ASSERT_EQ(s.reads.size(), 1u);
  EXPECT_EQ(s.reads[0].results[0].text, "two words");
  EXPECT_EQ(s.failures[0].entry, 80);
  EXPECT_EQ(s.failures[0].call, 2);
}

}  // namespace
