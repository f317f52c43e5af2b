// The SET WINDOW data built from effective scan records, checked byte by byte.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "core/driver_state.h"
#include "model/scanner.h"

namespace {

using Fields = std::map<uint32_t, std::vector<uint8_t>>;  // descriptor offset -> bytes

// Pixel and line counts fill both the size fields and the transfer counts, with each 32-bit line
// count split into a low and a high 16-bit word.
ScanParameter Record(uint8_t mode, uint8_t bits, uint8_t method, uint16_t pixels, uint32_t lines) {
  ScanParameter p{};
  p.ScanMode = mode;
  p.BitPerPixel = bits;
  p.ScanMethod = method;
  p.XRes = p.YRes = 300;
  p.Width = pixels;
  p.Length = static_cast<uint16_t>(lines);
  p.HiWordLength = static_cast<uint16_t>(lines >> 16);
  p.PixelNum = pixels;
  p.LineNum = static_cast<uint16_t>(lines);
  p.HiWordLineNum = static_cast<uint16_t>(lines >> 16);
  return p;
}

// Bytes every window carries whatever the record.
Fields Common() {
  return {{22, {0x80, 0x80, 0x80}}, {29, {0x03}}, {40, {0xFF, 0x1D}}, {43, {0xFF}},
          {51, {0, 100, 0, 100, 0, 100}}};
}

// The whole 79 bytes: the header, the listed fields, zero everywhere else.
void ExpectWindow(const WindowDescriptor& w, Fields fields, const char* what) {
  // Data bytes 0-7 are a header, so descriptor offset n lands at data byte n + 8. Byte 7 holds 71,
  // the 79 bytes less the 8-byte header.
  std::vector<uint8_t> want(WindowDescriptor::kDataSize, 0);
  want[7] = 71;
  Fields all = Common();
  // A listed offset replaces the common bytes there, as the halftone case does at offset 51.
  for (auto& [offset, bytes] : fields) all[offset] = bytes;
  for (const auto& [offset, bytes] : all)
    for (size_t i = 0; i < bytes.size(); ++i) want[8 + offset + i] = bytes[i];
  std::vector<uint8_t> got(w.Data(), w.Data() + WindowDescriptor::kDataSize);
  for (size_t i = 0; i < want.size(); ++i)
    EXPECT_EQ(got[i], want[i]) << what << ": data byte " << i << " (descriptor byte " << int(i) - 8 << ")";
}

class WindowDescriptorTest : public ::testing::Test {
 protected:
  void SetUp() override { std::memset(g_InquiryData, 0, sizeof g_InquiryData); }
  void TearDown() override { std::memset(g_InquiryData, 0, sizeof g_InquiryData); }
};

TEST_F(WindowDescriptorTest, RecordsGiveTheirBytes) {
  const uint32_t none[] = {0};
  CScanner model(none);

  // 300 dpi goes out as 0x012C at offsets 2 and 4. Left 100 becomes 400 = 0x0190, width 2592
  // becomes 10368 = 0x2880 (four units a pixel), and length 3300 becomes 13200 = 0x3390. Offset 45
  // carries 2592 bytes a line (0x0A20) and 3300 lines (0x0CE4).
  ScanParameter gray = Record(2, 8, 1, 2592, 3300);
  gray.Left = 100;
  gray.byBackgroundLines = 11;

  // With halved units, Left 100 and Top 30 go out as 50 and 15, and 2480 by 3508 pixels as 1240 =
  // 0x04D8 by 1754 = 0x06DA. The line is 2480 × 3 = 7440 = 0x1D10 bytes, and wPaperLength goes out
  // big-endian at offset 34.
  ScanParameter colour = Record(4, 24, 1, 2480, 3508);
  colour.Left = 100;
  colour.Top = 30;
  colour.ExtScanParam = 0x0040;  // halved units
  colour.ColorFilter = 2;        // colour modes ignore the filter
  colour.Invert = 1;
  colour.EnableBatchScan = 1;
  colour.wPaperLength = 0x1234;

  // The line is 2592 × 3 = 7776 = 0x1E60 bytes. Length keeps only 70000's low 16 bits, 4464, which
  // becomes 4464 × 4 = 17856 = 0x45C0 at offset 18. The 5 pages go out as 3 sheets at offset 62.
  ScanParameter duplex = Record(4, 24, 4, 2592, 70000);  // 600 dpi lines at 300 across
  duplex.YRes = 600;
  duplex.byPagesThisJob = 5;
  duplex.EnableBatchScan = 1;
  duplex.ExtScanParam = 0x0400 | 0x0100 | 0x0080;
  duplex.ExtScanParam2 = (1u << 22) | (1u << 23) | (1u << 26) | (1u << 29);
  duplex.IntelligentMultiFeedStyle = 0x07;
  duplex.UltraSonicIntension = 9;

  // Every length word at 0xFFFF means 0xFFFFFFFF lines. Offset 18 holds 0xFFFF × 4 = 0x3FFFC, and
  // the announced count puts 0xFFFF at offset 47 and 0xFF at offset 60.
  ScanParameter unknown = Record(4, 24, 4, 2592, 0);
  unknown.LineNum = unknown.HiWordLineNum = unknown.Length = unknown.HiWordLength = 0xFFFF;

  // 1000 colour pixels make a line of 3000 = 0x0BB8 bytes and a width of 4000 = 0x0FA0.
  ScanParameter jpeg = Record(8, 24, 5, 1000, 1000);
  jpeg.ExtScanParam = 0x0001 | 0x0008 | 0x0020 | 0x0010 | 0x0004 | 0x0002;
  jpeg.CompressionArgument = 80;
  jpeg.ExtScanParam2 = (1u << 27) | (1u << 29) | (1u << 26) | (1u << 28);

  ScanParameter jpegGray = Record(11, 8, 0, 1000, 1000);
  jpegGray.CompressionArgument = 130;
  ScanParameter ycc420 = Record(6, 12, 1, 1000, 1000);
  ycc420.CompressionArgument = 7;  // reaches the window only for JPEG
  ScanParameter ycc422 = Record(12, 16, 1, 1000, 1000);
  // 48-bit colour goes out as 16 bits a channel, with a line of 2592 × 6 = 15552 = 0x3CC0 bytes.
  ScanParameter deep = Record(4, 48, 1, 2592, 100);
  // 1000 one-bit pixels make a line of 125 = 0x7D bytes. At methods 2 and 3, offset 49 is 0x90
  // instead of 0x10.
  ScanParameter halftone = Record(1, 1, 3, 1000, 100);
  halftone.HTPatternNo = 3;
  halftone.ColorFilter = 3;
  ScanParameter lineart = Record(0, 1, 2, 1000, 100);
  lineart.HTPatternNo = 3;  // only halftone sends a pattern
  lineart.ColorFilter = 5;  // no colour bits
  // 100 pixels give a width of 400 = 0x0190 and a line of 100 × 3 = 300 = 0x012C bytes.
  ScanParameter raw = Record(3, 24, 1, 100, 100);
  raw.ColorFilter = 4;  // a three-channel mode is colour anyway

  const struct {
    const char* what;
    ScanParameter p;
    Fields fields;
  } cases[] = {
      {"gray 2592", gray,
       {{2, {0x01, 0x2C, 0x01, 0x2C}}, {6, {0, 0, 0x01, 0x90}}, {14, {0, 0, 0x28, 0x80}},
        {18, {0, 0, 0x33, 0x90}}, {25, {2, 8}}, {42, {0xF0}}, {45, {0x0A, 0x20, 0x0C, 0xE4}},
        {49, {0x10}}, {61, {11}}}},
      {"colour 300 dpi, halved units, batch", colour,
       {{2, {0x01, 0x2C, 0x01, 0x2C}}, {6, {0, 0, 0, 50}}, {10, {0, 0, 0, 15}},
        {14, {0, 0, 0x04, 0xD8}}, {18, {0, 0, 0x06, 0xDA}}, {25, {5, 8}}, {29, {0x83}},
        {34, {0x12, 0x34}}, {42, {0xE0}}, {45, {0x1D, 0x10, 0x0D, 0xB4}}, {49, {0x10}},
        {57, {0x80}}}},
      {"duplex 600 dpi", duplex,
       // 70000 lines a side: 140000 = 0x0222E0 announced; length keeps only its low 16 bits
       {{2, {0x01, 0x2C, 0x02, 0x58}}, {14, {0, 0, 0x28, 0x80}}, {18, {0, 0, 0x45, 0xC0}},
        {25, {5, 8}}, {39, {0x98}}, {42, {0xE0}}, {45, {0x1E, 0x60, 0x22, 0xE0}}, {49, {0x10}},
        {57, {0x80 | 0x40 | 0x10 | 0x02 | 0x01}}, {60, {0x02}}, {62, {3}}, {64, {9}},
        {70, {0x43}}}},
      {"duplex of unknown length", unknown,
       {{2, {0x01, 0x2C, 0x01, 0x2C}}, {14, {0, 0, 0x28, 0x80}}, {18, {0, 0x03, 0xFF, 0xFC}},
        {25, {5, 8}}, {42, {0xE0}}, {45, {0x1E, 0x60, 0xFF, 0xFF}}, {49, {0x10}}, {57, {0x10}},
        {59, {0x00, 0xFF}}}},
      {"JPEG colour, rear", jpeg,
       {{2, {0x01, 0x2C, 0x01, 0x2C}}, {14, {0, 0, 0x0F, 0xA0}}, {18, {0, 0, 0x0F, 0xA0}},
        {25, {5, 8}}, {32, {3, 2}}, {42, {0xE0}}, {45, {0x0B, 0xB8, 0x03, 0xE8}}, {49, {0x10}},
        {57, {0x08}}, {63, {0x20 | 0x10 | 0x08 | 0x04 | 0x02}}, {65, {80}}, {70, {0xE0}}}},
      {"JPEG gray, flatbed", jpegGray,
       {{2, {0x01, 0x2C, 0x01, 0x2C}}, {14, {0, 0, 0x0F, 0xA0}}, {18, {0, 0, 0x0F, 0xA0}},
        {25, {2, 8}}, {32, {2, 4}}, {42, {0x70}}, {45, {0x03, 0xE8, 0x03, 0xE8}}, {49, {0x10}},
        {65, {130}}}},
      {"YCC 4:2:0", ycc420,
       {{2, {0x01, 0x2C, 0x01, 0x2C}}, {14, {0, 0, 0x0F, 0xA0}}, {18, {0, 0, 0x0F, 0xA0}},
        {25, {5, 8}}, {32, {1, 0}}, {42, {0xF0}}, {45, {0x0B, 0xB8, 0x03, 0xE8}}, {49, {0x10}}}},
      {"YCC 4:2:2", ycc422,
       {{2, {0x01, 0x2C, 0x01, 0x2C}}, {14, {0, 0, 0x0F, 0xA0}}, {18, {0, 0, 0x0F, 0xA0}},
        {25, {5, 8}}, {32, {4, 1}}, {42, {0xE0}}, {45, {0x0B, 0xB8, 0x03, 0xE8}}, {49, {0x10}}}},
      {"colour 48", deep,
       {{2, {0x01, 0x2C, 0x01, 0x2C}}, {14, {0, 0, 0x28, 0x80}}, {18, {0, 0, 0x01, 0x90}},
        {25, {5, 16}}, {42, {0xE0}}, {45, {0x3C, 0xC0, 0x00, 0x64}}, {49, {0x10}}}},
      {"halftone, method 3", halftone,
       {{2, {0x01, 0x2C, 0x01, 0x2C}}, {14, {0, 0, 0x0F, 0xA0}}, {18, {0, 0, 0x01, 0x90}},
        {25, {1, 1, 0, 2}}, {42, {0x58}}, {45, {0x00, 0x7D, 0x00, 0x64}}, {49, {0x90}},
        {51, {0, 100, 0, 200, 0x01, 0x90}}}},
      {"line art, method 2", lineart,
       {{2, {0x01, 0x2C, 0x01, 0x2C}}, {14, {0, 0, 0x0F, 0xA0}}, {18, {0, 0, 0x01, 0x90}},
        {25, {0, 1}}, {42, {0x40}}, {45, {0x00, 0x7D, 0x00, 0x64}}, {49, {0x90}}}},
      {"three-channel", raw,
       {{2, {0x01, 0x2C, 0x01, 0x2C}}, {14, {0, 0, 0x01, 0x90}}, {18, {0, 0, 0x01, 0x90}},
        {25, {0, 24}}, {42, {0xE0}}, {45, {0x01, 0x2C, 0x00, 0x64}}, {49, {0x10}}}},
  };
  for (const auto& c : cases) {
    WindowDescriptor w;
    model.GetWindowDescriptor(c.p, &w);
    ExpectWindow(w, c.fields, c.what);
  }
}

// Capabilities and device bytes that change single flags.
TEST_F(WindowDescriptorTest, CapabilitiesAndSensorLayoutSetTheirFlags) {
  ScanParameter p = Record(4, 24, 4, 2592, 3000);
  p.EnableBatchScan = 1;
  p.ExtScanParam = 0x2000 | 0x0020;  // continuous
  const uint32_t plain[] = {0};
  const uint32_t perSide[] = {52, 53, 0};
  const uint32_t fixedLength[] = {12, 51, 54, 0};
  WindowDescriptor w;

  CScanner a(plain);
  a.GetWindowDescriptor(p, &w);
  // Without capabilities 52 or 53, the 3000 lines are announced twice, once per side: 6000.
  EXPECT_EQ(w.Get16(47), 6000);          // both sides announced
  EXPECT_EQ(w.Byte(57), 0x80 | 0x10 | 0x04);
  EXPECT_EQ(w.Byte(63), 0x20);           // from ExtScanParam bit 0x0020
  EXPECT_EQ(w.Byte(49), 0x10);

  CScanner b(perSide);
  b.GetWindowDescriptor(p, &w);
  EXPECT_EQ(w.Get16(47), 3000);
  EXPECT_EQ(w.Byte(63), 0x20);           // continuous batch with capability 53

  CScanner c(fixedLength);
  c.GetWindowDescriptor(p, &w);
  EXPECT_EQ(w.Byte(57), 0x80 | 0x10);    // continuous by maximum length is no continuous flag
  EXPECT_EQ(w.Byte(63), 0);              // capability 51 keeps bit 0x0020 out
  EXPECT_EQ(w.Byte(49), 0);              // speed bit from ExtScanParam bit 0x4000
  p.ExtScanParam |= 0x4000;
  c.GetWindowDescriptor(p, &w);
  EXPECT_EQ(w.Byte(49), 0x10);

  g_InquiryData[91] = 8;  // the speed bit follows the speed mode the job was set up with
  a.SetSpeedMode(0);
  a.SetScanParameter(p);
  a.SetSpeedMode(1);  // set on another thread after the job's start: not this job's
  a.GetWindowDescriptor(p, &w);
  EXPECT_EQ(w.Byte(49), 0);
  // Capturing again picks up speed mode 1, so bit 0x10 returns.
  a.SetScanParameter(p);
  a.GetWindowDescriptor(p, &w);
  EXPECT_EQ(w.Byte(49), 0x10);

  // Line counts near the top of the range.
  const struct {
    uint32_t lines, announced;
  } counts[] = {{0x7FFFFFFE, 0xFFFFFFFC}, {0x7FFFFFFF, 0xFFFFFFFE}, {0xFFFFFFFF, 0xFFFFFFFF}};
  // The announced count is twice the lines, capped rather than wrapped: 0x7FFFFFFE gives
  // 0xFFFFFFFC, 0x7FFFFFFF gives 0xFFFFFFFE, and 0xFFFFFFFF stays 0xFFFFFFFF. Its low 16 bits go
  // to offset 47 and bits 16-23 to offset 60.
  for (const auto& n : counts) {
    p.LineNum = static_cast<uint16_t>(n.lines);
    p.HiWordLineNum = static_cast<uint16_t>(n.lines >> 16);
    a.GetWindowDescriptor(p, &w);
    EXPECT_EQ(w.Get16(47), n.announced & 0xFFFF) << n.lines;
    EXPECT_EQ(w.Byte(60), (n.announced >> 16) & 0xFF) << n.lines;
  }

  // Pages of a duplex job count sheets; 255 pages are 128 sheets.
  p.byPagesThisJob = 255;
  a.GetWindowDescriptor(p, &w);
  EXPECT_EQ(w.Byte(62), 128);
}

}  // namespace
