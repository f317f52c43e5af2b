// The rules of the scan parameter check, one row per decision.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "core/driver_state.h"
#include "model/scan_parameter_check.h"
#include "model/scanner.h"

namespace {

// Test model whose traits each row picks: the capability list goes to the CScanner base, the
// duplex transfer kind is written into the base member, and the six-byte-pixel answer is
// overridden.
struct TestModel : CScanner {
  TestModel(const uint32_t* caps, uint32_t duplexKind, bool sixBytePixels)
      : CScanner(caps), sixBytePixels_(sixBytePixels) {
    // Written after the base constructor has run; the duplex rows use kinds 3, 4 and 5 to show
    // which flows allow a duplex continuous scan and a transfer of both sides.
    m_duplexTransferKind = duplexKind;
  }
  // Only rows that set sixBytePixels make this true, and then colour at 48 bits passes the depth
  // rule as long as byte 61 keeps its 0x02 bit.
  bool CarriesSixBytePixels() const override { return sixBytePixels_; }
  bool sixBytePixels_;
};

// A device that allows every depth, method and 600 dpi, and a valid 300 dpi colour record.
void GoodInquiry() {
  // Clears the whole global first so no byte from an earlier row survives; byte 38 at 6 gives the
  // 600 dpi limit that the 600 and 601 rows probe, and byte 60 must keep 0x40 or even the good
  // record is refused.
  std::memset(g_InquiryData, 0, sizeof g_InquiryData);
  g_InquiryData[38] = 6;
  g_InquiryData[60] = 0x40;
  // The rows clear 0x02 of byte 61 to refuse 16-bit gray and 48-bit colour, and leave only 0x10 to
  // refuse 12-bit colour, while YCC at 12 bits still passes there with capability 2.
  g_InquiryData[61] = 0xFE;
  // The method rows overwrite this whole byte, so for example Set(62, 0x20) leaves 0x20 as the
  // only bit, which is all the flatbed row needs.
  g_InquiryData[62] = 0xFC;
  // Units of 1 in bytes 54 to 59 let any PixelNum pass; rows that raise one of them to 8 make 2481
  // or 2484 break the boundary, since neither is a multiple of 8.
  for (size_t b = 54; b <= 59; ++b) g_InquiryData[b] = 1;
}

// 2480 pixels is 310 × 8, a multiple of every unit the rows use, so the record passes as is.
ScanParameter GoodRecord() {
  ScanParameter p{};
  p.ScanMode = 4;
  p.BitPerPixel = 24;
  p.ScanMethod = 1;
  p.XRes = p.YRes = 300;
  p.PixelNum = 2480;
  return p;
}

// record and inquiry edit the good record and page in place, and caps lists capability numbers
// without the terminating zero, which the test appends.
struct Case {
  const char* name;
  std::function<void(ScanParameter&)> record;
  std::function<void(uint8_t*)> inquiry;
  const char* error;  // nullptr: accepted
  std::vector<uint32_t> caps = {};
  uint32_t duplexKind = 0;
  bool sixBytePixels = false;  // the model's page stages carry colour 48
};

// Compared with EXPECT_STREQ, so changing one character of a message in the check fails every row
// that names it.
const char* const kUnknown = "Unknown scan mode";
const char* const kDepth = "Device does not support this scan mode or bit per pixel.";
const char* const kMethod = "Device does not support this scan method";
const char* const kJpeg = "Not support W6 JPEG";
const char* const kJpegArg = "Not support W6 Jpeg compression argument";
const char* const kYcc = "Not support Q3 YCC";

// Mode also resets CompressionArgument, to 0 unless given; the lambda captures by value because it
// is called after Mode has returned.
auto Mode(uint8_t mode, uint8_t bits, uint8_t arg = 0) {
  return [=](ScanParameter& p) {
    p.ScanMode = mode;
    p.BitPerPixel = bits;
    p.CompressionArgument = arg;
  };
}
// Replaces the whole byte rather than one bit, so the row fixes every bit of it; 0x5F at byte 62
// drops both 0x20 and 0x80.
auto Set(size_t byte, uint8_t value) {
  return [=](uint8_t* inq) { inq[byte] = value; };
}
void Keep(ScanParameter&) {}
void KeepInq(uint8_t*) {}

// Each row rebuilds its state, so the order of rows does not matter; the last row breaks both the
// method and the resolution and expects the method message, so the method rule is checked first.
const Case kCases[] = {
    {"valid colour record", Keep, KeepInq, nullptr},
    {"mode 5", Mode(5, 24), KeepInq, kUnknown},
    {"mode 12", Mode(12, 24), KeepInq, kUnknown},
    {"mode 255", Mode(255, 8), KeepInq, kUnknown},
    {"jpeg without the inquiry bit", Mode(7, 24), KeepInq, kJpeg},
    {"jpeg gray without the inquiry bit", Mode(11, 8), KeepInq, kJpeg},
    {"jpeg argument 100", Mode(7, 24, 100), Set(129, 0x08), nullptr},
    {"jpeg argument 128", Mode(8, 24, 128), Set(129, 0x08), nullptr},
    {"jpeg argument 131", Mode(10, 24, 131), Set(129, 0x08), nullptr},
    {"jpeg argument 101", Mode(7, 24, 101), Set(129, 0x08), kJpegArg},
    {"jpeg argument 127", Mode(9, 24, 127), Set(129, 0x08), kJpegArg},
    {"jpeg argument 132", Mode(7, 24, 132), Set(129, 0x08), kJpegArg},
    {"jpeg colour at 8 bits", Mode(7, 8), Set(129, 0x08),
     "Not supported BitsPerPixel for W6 JPEG(Color mode)"},
    {"jpeg gray at 24 bits", Mode(11, 24), Set(129, 0x08),
     "Not supported BitsPerPixel for W6 JPEG(Gray mode)"},
    {"jpeg gray ignores the argument", Mode(11, 8, 200), Set(129, 0x08), nullptr},
    {"ycc without support", Mode(6, 12), KeepInq, kYcc},
    {"ycc by inquiry byte 128", Mode(6, 12), Set(128, 0x40), nullptr},
    {"ycc by inquiry byte 129", Mode(6, 12), Set(129, 0x80), nullptr},
    {"ycc by capability 7", Mode(6, 12), KeepInq, nullptr, {7}},
    {"ycc by capability 4", Mode(6, 12), KeepInq, nullptr, {4}},
    {"ycc with an argument", Mode(6, 12, 1), KeepInq, "Not support Q3 YCC compression argument",
     {1}},
    {"ycc at 12 bits without the 4-bit depth bit", Mode(6, 12), Set(61, 0x10), nullptr, {2}},
    {"colour at 12 bits without the 4-bit depth bit", Mode(4, 12), Set(61, 0x10), kDepth},
    {"colour at 25 bits", Mode(4, 25), KeepInq, kDepth},
    {"colour at 48 bits", Mode(4, 48), KeepInq, kDepth},
    {"colour at 48 bits on stages that carry it", Mode(4, 48), KeepInq, nullptr, {}, 0, true},
    {"colour at 48 bits without the 16-bit depth bit", Mode(4, 48), Set(61, 0xFC), kDepth, {}, 0,
     true},
    {"gray at 16 bits", Mode(2, 16), KeepInq, nullptr},
    {"gray at 16 bits without its bit", Mode(2, 16), Set(61, 0xFC), kDepth},
    {"gray at 3 bits", Mode(2, 3), KeepInq, kDepth},
    {"line art at 1 bit", Mode(0, 1), KeepInq, nullptr},
    {"inquiry byte 60 without 0x40", Keep, Set(60, 0x80), kDepth},
    {"flatbed", [](ScanParameter& p) { p.ScanMethod = 0; }, Set(62, 0x20), nullptr},
    {"flatbed unsupported", [](ScanParameter& p) { p.ScanMethod = 0; }, Set(62, 0x5F), kMethod},
    {"method 3", [](ScanParameter& p) { p.ScanMethod = 3; }, Set(62, 0x08), nullptr},
    {"method 2 unsupported", [](ScanParameter& p) { p.ScanMethod = 2; }, Set(62, 0xF7), kMethod},
    {"duplex unsupported", [](ScanParameter& p) { p.ScanMethod = 4; }, Set(62, 0xFB), kMethod},
    {"rear side", [](ScanParameter& p) { p.ScanMethod = 5; }, Set(62, 0x04), nullptr},
    {"method 6", [](ScanParameter& p) { p.ScanMethod = 6; }, Set(62, 0xFF), kMethod},
    {"resolution at the limit", [](ScanParameter& p) { p.XRes = p.YRes = 600; }, KeepInq,
     nullptr},
    {"resolution above the limit", [](ScanParameter& p) { p.XRes = p.YRes = 601; }, KeepInq,
     "Resolution exceed device's resolution"},
    {"x and y differ", [](ScanParameter& p) { p.YRes = 150; }, KeepInq,
     "Device does not support X/Y resolution different"},
    {"x and y differ, allowed", [](ScanParameter& p) { p.YRes = 150; }, Set(50, 0x01), nullptr},
    {"pixel unit from the inquiry", [](ScanParameter& p) { p.PixelNum = 2481; }, Set(54, 8),
     "Pixel boundary is error"},
    {"pixel unit 0 counts as 1", [](ScanParameter& p) { p.PixelNum = 2481; }, Set(54, 0),
     nullptr},
    {"fixed unit 8 for line art", [](ScanParameter& p) { Mode(0, 1)(p); p.PixelNum = 2484; },
     KeepInq, "Pixel boundary is error", {29}},
    {"fixed unit ignores the inquiry", [](ScanParameter& p) { p.PixelNum = 2481; }, Set(54, 8),
     nullptr, {29}},
    {"halftone device pattern unit", [](ScanParameter& p) { Mode(1, 1)(p); p.HTPatternNo = 3;
                                                            // Pattern 3 equals inquiry byte 64 and byte 59 is 8,
                                                            // and the row expects 2484, which is 310 × 8 + 4, to
                                                            // break the pixel boundary.
                                                            p.PixelNum = 2484; },
     [](uint8_t* inq) { inq[64] = 3; inq[59] = 8; }, "Pixel boundary is error"},
    {"duplex continuous in simplex flow",
     [](ScanParameter& p) { p.ScanMethod = 4; p.ExtScanParam = 0x2800; }, KeepInq,
     "Device Duplex mode in simplex flow --> Can not do duplex continuous scan", {}, 4},
    {"duplex both sides in simplex flow",
     [](ScanParameter& p) { p.ScanMethod = 4; p.ExtScanParam = 0x0800; }, KeepInq,
     "Device Duplex mode in simplex flow --> Can not transfer both side in duplex mode", {}, 5},
    {"duplex both sides in a duplex flow",
     [](ScanParameter& p) { p.ScanMethod = 4; p.ExtScanParam = 0x2800; }, KeepInq, nullptr, {},
     3},
    {"continue and stop on multifeed", [](ScanParameter& p) { p.ExtScanParam = 0x0408; },
     KeepInq, "Set Continue Scan and Stop Scan if multi feed. Logic Error"},
    {"continue on multifeed", [](ScanParameter& p) { p.ExtScanParam = 0x0400; }, KeepInq,
     nullptr},
    {"stop on multifeed", [](ScanParameter& p) { p.ExtScanParam = 0x0008; }, KeepInq, nullptr},
    {"intelligent multifeed unsupported",
     [](ScanParameter& p) { p.IntelligentMultiFeedStyle = 2; }, KeepInq,
     "Firmware does not support intelligent multi feed but AP set it."},
    {"intelligent multifeed supported", [](ScanParameter& p) { p.IntelligentMultiFeedStyle = 1; },
     Set(133, 0x02), nullptr},
    {"intelligent multifeed other bits", [](ScanParameter& p) { p.IntelligentMultiFeedStyle = 4; },
     KeepInq, nullptr},
    {"first failing rule wins", [](ScanParameter& p) { p.ScanMethod = 9; p.XRes = 9999; },
     KeepInq, kMethod},
};

// Clears the global page after each row so later suites never see a row's edited bytes.
class ScanParameterCheck : public ::testing::TestWithParam<Case> {
 protected:
  void TearDown() override { std::memset(g_InquiryData, 0, sizeof g_InquiryData); }
};

// The good page is set before the row's page edit and the good record before its record edit, so
// each edit lands on known defaults.
TEST_P(ScanParameterCheck, FirstBrokenRuleGivesItsMessage) {
  const Case& c = GetParam();
  GoodInquiry();
  c.inquiry(g_InquiryData);
  ScanParameter p = GoodRecord();
  c.record(p);
  std::vector<uint32_t> caps = c.caps;
  // The zero ends the capability list; caps must stay alive and unchanged while model is used,
  // since only its data pointer is passed.
  caps.push_back(0);
  TestModel model(caps.data(), c.duplexKind, c.sixBytePixels);
  const char* error = FindScanParameterError(p, model);
  if (c.error)
    EXPECT_STREQ(error, c.error);
  else
    EXPECT_EQ(error, nullptr) << error;
}

// Test names may hold only letters, digits and underscores, so any other character becomes '_': "x
// and y differ, allowed" turns into "x_and_y_differ__allowed"; row names must stay distinct after
// this.
INSTANTIATE_TEST_SUITE_P(Rules, ScanParameterCheck, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

}  // namespace
