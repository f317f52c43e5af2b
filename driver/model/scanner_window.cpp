// The SET WINDOW descriptor of a scan, field by field from its scan parameters.
#include "core/driver_state.h"
#include "core/log.h"
#include "model/scan_values.h"
#include "model/scanner.h"

using namespace scanvalue;

namespace {

struct ModeRow {
  uint8_t composition;
  uint8_t bitsPerPixel;
  uint8_t compression;
  uint8_t compressionArgument;
  uint8_t samples;
};

// Gray and colour use 16 bits per sample only when the asked depth is 16 or 48; any other depth
// gives 8. For example, colour at 48 bits gives 16 bits with 3 samples, and colour at 24 bits
// gives 8 bits with 3 samples.
ModeRow ModeRowOf(const ScanParameter& p) {
  switch (p.ScanMode) {
    case kModeLineArt:
      return {0, 1, 0, 0, 1};
    case kModeHalftone:
      return {1, 1, 0, 0, 1};
    case kModeGray:
      return {2, static_cast<uint8_t>(p.BitPerPixel == 16 ? 16 : 8), 0, 0, 1};
    case kModeColor:
      return {5, static_cast<uint8_t>(p.BitPerPixel == 48 ? 16 : 8), 0, 0, 3};
    case kModeYcc420:
      return {5, 8, 1, 0, 3};
    case 7:
    case 8:
    case 9:
    case 10:
      // Modes 7 to 10 share compression type 2 and take mode minus 6 as the argument, so mode 7
      // gives 1 and mode 10 gives 4.
      return {5, 8, 2, static_cast<uint8_t>(p.ScanMode - 6), 3};
    case kModeJpegGray:
      return {2, 8, 2, 4, 1};
    case kModeYcc422:
      return {5, 8, 4, 1, 3};
    default:  // 3, 5, 13 and above: the depth as asked
      // Any mode not listed passes the asked depth through unchanged, with composition 0 and one
      // sample.
      return {0, p.BitPerPixel, 0, 0, 1};
  }
}

// Left, Top, Width and Length go out in 1/1200 inch, or halved when the host asks so.
uint32_t WindowUnits(uint32_t v, const ScanParameter& p) {
  // Example: a Left of 300 is sent as 1200, or as 150 when kExtHalvedUnits is set.
  return (p.ExtScanParam & kExtHalvedUnits) ? v >> 1 : v * 4;
}

uint8_t ColourBits(const ScanParameter& p) {
  const uint8_t m = p.ScanMode;
  if (m == kModeThreeChannel || m == kModeColor || IsJpegColor(m) || m == kModeYcc422) return 0x20;
  switch (p.ColorFilter) {
    case 0:
    case 4:
      return 0x30;
    case 1:
      return 0x08;
    case 2:
      return 0x10;
    case 3:
      return 0x18;
    default:
      return 0;
  }
}

}  // namespace

void CScanner::GetWindowDescriptor(const ScanParameter& p, WindowDescriptor* out) const {
  LogPrintf(1, "=> CScanner::GetWindowDescriptor");
  // The descriptor is built in a local and copied to out only at the end, so out receives the
  // finished descriptor in one step.
  WindowDescriptor w;
  const ModeRow row = ModeRowOf(p);
  const uint16_t ext = p.ExtScanParam;
  const uint32_t ext2 = p.ExtScanParam2;
  const uint8_t method = p.ScanMethod;
  const bool adf = IsSheetFeeder(method);
  const bool batch = p.EnableBatchScan != 0;
  // Both kMethodAdfDuplex and method 13 count as duplex here. Later they double the line count and
  // halve the page count.
  const bool duplexMethod = method == kMethodAdfDuplex || method == 13;
  // Continuous batch needs all of these: a sheet feeder, kExtScanContinuous, batch enabled, and no
  // kCapContinuousByMaxLength. It sets feed bit 0x04 and can set option bit 0x20.
  const bool continuousBatch =
      adf && (ext & kExtScanContinuous) && batch && !HasCapability(kCapContinuousByMaxLength);

  w.SetXResolution(p.XRes);
  w.SetYResolution(p.YRes);
  w.SetUpperLeftX(WindowUnits(p.Left, p));
  w.SetUpperLeftY(WindowUnits(p.Top, p));
  w.SetWidth(WindowUnits(p.Width, p));
  w.SetLength(WindowUnits(p.Length, p));
  w.SetBrightness(0x80);
  w.SetThreshold(0x80);
  w.SetContrast(0x80);
  w.SetImageComposition(row.composition);
  w.SetBitsPerPixel(row.bitsPerPixel);
  // HTPatternNo counts from 1, but the descriptor counts from 0. Pattern 3 is sent as 2; pattern 0
  // or any mode other than halftone is sent as 0.
  w.SetHalftonePattern(p.ScanMode == kModeHalftone && p.HTPatternNo != 0 ? p.HTPatternNo - 1 : 0);
  w.SetPadding(static_cast<uint8_t>(0x03 | (p.Invert == 1 ? 0x80 : 0)));
  // When kExtJpegVariant is set, compression type 2 (modes 7 to 10) is sent as 3.
  w.SetCompressionType(row.compression == 2 && (ext & kExtJpegVariant) ? 3 : row.compression);
  w.SetCompressionArgument(row.compressionArgument);
  w.SetPaperLength(p.wPaperLength);

  uint8_t options = 0;
  if ((ext2 & Ext2Bit(26)) && (ext2 & Ext2Bit(29)) && !(ext2 & Ext2Bit(27))) options |= 0x80;
  if (ext2 & Ext2Bit(23)) options |= 0x10;
  if (ext2 & Ext2Bit(22)) options |= 0x08;
  w.SetExtendedOptions(options);
  w.SetVendorMarks(0xFF, 0x1D, 0xFF);

  const bool frontFlag = adf || method == 11 || method == 12 || method == 13;
  w.SetSideAndColour(static_cast<uint8_t>((frontFlag ? 0x80 : 0) | 0x40 | ColourBits(p)));

  // Example: 2550 pixels of 8-bit colour give 2550*8*3/8 = 7650 bytes. The setter keeps only the
  // low 24 bits.
  w.SetBytesPerLine(static_cast<uint32_t>(p.PixelNum) * row.bitsPerPixel * row.samples / 8);
  uint32_t lines = LineCount(p);
  // Sent lines count both sides unless kCapWindowLinesPerSide is set: 3300 becomes 6600.
  // 0xFFFFFFFF passes unchanged, and values at or above 0x7FFFFFFF saturate to 0xFFFFFFFE so the
  // doubling cannot wrap.
  if (duplexMethod && !HasCapability(kCapWindowLinesPerSide) && lines != 0xFFFFFFFFu)
    lines = lines < 0x7FFFFFFFu ? lines * 2 : 0xFFFFFFFEu;  // both sides of the sheet
  w.SetLineCount(lines);

  uint8_t methodFlags = (method == kMethodTwo || method == kMethodThree) ? 0x80 : 0;
  bool speedBit;
  // The speed bit comes from the job speed mode when sensor layout byte is 8. Otherwise it follows
  // kExtNearestScale if the model has that capability, and otherwise it is always set.
  if (g_InquiryData[kInqSensorLayout] == 8)
    speedBit = m_jobSpeedMode == 1;
  else if (HasCapability(kCapSpeedFlagFromRequest))
    speedBit = (ext & kExtNearestScale) != 0;
  else
    speedBit = true;
  if (speedBit) methodFlags |= 0x10;
  w.SetMethodFlags(methodFlags);
  const bool three = method == kMethodThree;
  // Methods other than kMethodThree send 100, 100, 100; kMethodThree sends 100, 200, 400.
  w.SetMethodValues(100, three ? 200 : 100, three ? 400 : 100);

  uint8_t feed = 0;
  if (duplexMethod) feed |= 0x10;
  if (method == kMethodAdfRear || method == 12) feed |= 0x08;
  if (ext & 0x0080) feed |= 0x02;
  if (ext & 0x0100) feed |= 0x01;
  // Bit 0x04 is set by continuous batch, or by a sheet-feeder batch on a model with
  // kCapDuplexWithModelFlag and a non-zero m_modelDuplex.
  if (continuousBatch || (adf && batch && HasCapability(kCapDuplexWithModelFlag) && m_modelDuplex != 0))
    feed |= 0x04;
  if (adf && batch) feed |= 0x80;
  if (ext & 0x0400) feed |= 0x40;
  w.SetFeedFlags(feed);

  w.SetBackgroundLines(p.byBackgroundLines);
  uint8_t pages = p.byPagesThisJob;
  // The page count is rounded up to sheets: 5 pages become 3 sheets and 0 stays 0. The sum is
  // computed as int, so 255 gives 128 without wrapping.
  if ((method == kMethodAdfDuplex || method == 13) && pages != 0)
    pages = static_cast<uint8_t>((pages + 1) / 2);  // the device counts sheets
  w.SetPagesThisJob(pages);

  uint8_t option = 0;
  if (method == 11 || method == 12 || method == 13) option |= 0x40;
  // The continuous-window capability takes priority; otherwise ext bit 0x0020 sets 0x20 unless
  // kCapNoExtOption20Flag is set.
  if (continuousBatch && HasCapability(kCapContinuousWindowFlag))
    option |= 0x20;
  else if ((ext & 0x0020) && !HasCapability(kCapNoExtOption20Flag))
    option |= 0x20;
  // Ext bit 0x0400 suppresses 0x08 here and sets feed bit 0x40 instead.
  if ((ext & 0x0008) && !(ext & 0x0400)) option |= 0x08;
  // Ext bits 0x10, 0x04 and 0x02 are copied into the same positions.
  option |= static_cast<uint8_t>(ext & (0x0010 | 0x0004 | 0x0002));
  w.SetOptionFlags(option);

  w.SetUltrasonicIntensity(p.UltraSonicIntension);
  const bool jpeg = IsJpegColor(p.ScanMode) || p.ScanMode == kModeJpegGray;
  w.SetJpegArgument(jpeg ? p.CompressionArgument : 0);

  // Only the low two bits of the style are kept; ext2 bits 28 and 29 add 0x20 and 0x40.
  uint8_t multifeed = p.IntelligentMultiFeedStyle & 3;
  if (ext2 & Ext2Bit(28)) multifeed |= 0x20;
  if (ext2 & Ext2Bit(29)) multifeed |= 0x40;
  if ((ext2 & Ext2Bit(29)) && (ext2 & Ext2Bit(27))) multifeed |= 0x80;
  w.SetMultifeedFlags(multifeed);

  *out = w;
  LogPrintf(1, "<= CScanner::GetWindowDescriptor");
}

void CScanner::BuildWindowDescriptor(WindowDescriptor* out) const {
  ScanParameter adjusted;
  // The descriptor is built from the record GetScanParameter returns, not from any record the
  // caller holds.
  GetScanParameter(&adjusted);
  GetWindowDescriptor(adjusted, out);
}
