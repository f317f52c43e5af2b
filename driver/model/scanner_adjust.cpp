// The base model's parameter adjustment and stage lists: the device scans what was asked where
// it can, and software stages cut, scale and convert the rest.
#include <cstring>

#include "core/driver_state.h"
#include "core/log.h"
#include "model/scan_values.h"
#include "model/scanner.h"
#include "model/stage_builder.h"
#include "platform/bytes.h"

using namespace scanvalue;
using stagebuild::Format;
using stagebuild::FormatOf;
using stagebuild::Sides;

namespace {

// Requests below 75 are scanned at 75 and scaled down by a stage; background lines are capped at
// 100; the line-count marker selects a fixed-ratio scale when the total line count is not known.
constexpr uint16_t kMinResolution = 75;
constexpr uint8_t kMaxBackgroundLines = 100;
constexpr uint32_t kUnknownLines = 0xFFFFFFFFu;

// Converts 1/300 inch into pixels or lines at res, truncating; the 64-bit product keeps large
// lengths from overflowing. Example: 2550 at 200 gives 1700.
uint32_t Scaled(uint64_t v, uint32_t res) { return static_cast<uint32_t>(v * res / 300); }

void MakeGray8(ScanParameter& p) {
  p.ScanMode = kModeGray;
  p.BitPerPixel = 8;
  p.HTPatternNo = 0;
}

}  // namespace

uint32_t CScanner::MaxLength() const { return plat::get_be16(&g_InquiryData[kInqMaxLength]); }

// Colour switches to YCC 4:2:0 only in speed mode 0 at an allowed resolution. A YCC request
// outside the allowed resolutions falls back to RGB24, while an allowed YCC request stays YCC in
// any speed mode.
void CScanner::ChooseYccTransfer() {
  ScanParameter& p = m_adjusted;
  const bool allowed = HasCapability(kCapYcc420AnyRes) ||
                       (HasCapability(kCapYcc420At150) && p.YRes == 150) ||
                       (HasCapability(kCapYcc420At200) && p.YRes == 200) ||
                       (HasCapability(kCapYcc420At300) && p.YRes == 300) ||
                       (HasCapability(kCapYcc420At600) && p.YRes == 600);
  if (p.ScanMode == kModeColor && allowed && m_jobSpeedMode == 0) {
    p.ScanMode = kModeYcc420;
    p.BitPerPixel = 12;
    LogPrintf(1, "Reset Scan Mode to YCC4:2:0");
  } else if (p.ScanMode == kModeYcc420 && !allowed) {
    p.ScanMode = kModeColor;
    p.BitPerPixel = 24;
    LogPrintf(1, "Reset Scan mode to RGB24");
  }
}

uint32_t CScanner::AlignLines(uint32_t* lines) {
  const uint32_t u = GetLineAlignment();
  // extraLines is overwritten, not added to, and stays untouched when the count is already
  // aligned. Example: 1001 lines with alignment 8 give 7 extra lines and 1008 in all.
  if (*lines % u != 0) {
    m_geometry.extraLines = u - *lines % u;
    *lines += m_geometry.extraLines;
  }
  return u;
}

void CScanner::MakeLinesEven(uint32_t* lines) {
  // Counted in extraLines too, so that the scale stage's source line count leaves the padding out.
  if (*lines % 2 != 0) {
    ++*lines;
    ++m_geometry.extraLines;
  }
  if (m_adjusted.byBackgroundLines % 2 != 0) ++m_adjusted.byBackgroundLines;
}

void CScanner::WriteBackLength(uint32_t lines, uint32_t length) {
  ScanParameter& p = m_adjusted;
  m_geometry.totalLines = lines;
  m_geometry.totalLength = length;
  // The geometry takes the values even when the record keeps its all-ones words.
  if (p.LineNum == 0xFFFF && p.HiWordLineNum == 0xFFFF && p.Length == 0xFFFF && p.HiWordLength == 0xFFFF)
    return;  // the page length is not known in advance
  p.LineNum = static_cast<uint16_t>(lines);
  p.HiWordLineNum = static_cast<uint16_t>(lines >> 16);
  p.Length = static_cast<uint16_t>(length);
  p.HiWordLength = static_cast<uint16_t>(length >> 16);
}

void CScanner::AddLineUnitMargin(uint32_t f, bool rear) {
  ScanParameter& p = m_adjusted;
  const Format fmt = FormatOf(p);
  // The margin needs the capability, equal X and Y resolutions, one of these formats and one of
  // five resolutions. Example: f = 8 at 200 dpi widens PixelNum by 16 and moves Left back by
  // 8*300/200 = 12, so 100 becomes 88 and 10 becomes 0.
  const bool format = fmt == Format{kModeColor, 24} || fmt == Format{kModeGray, 8} ||
                      ((p.ScanMode == kModeLineArt || p.ScanMode == kModeHalftone) && p.BitPerPixel == 1);
  const uint16_t r = p.XRes;
  const bool res = r == 600 || r == 300 || r == 200 || r == 150 || r == 75;
  if (!HasCapability(kCapLineUnitMargin) || p.XRes != p.YRes || !format || !res) return;
  m_geometry.leftCut += f;
  m_geometry.rightCut += f;
  if (rear) {
    m_geometry.rearLeftCut += f;
    m_geometry.rearRightCut += f;
  }
  p.PixelNum = static_cast<uint16_t>(p.PixelNum + 2 * f);
  if (p.Left != 0) {
    const uint32_t g = f * 300 / p.XRes;
    p.Left = p.Left < g ? 0 : static_cast<uint16_t>(p.Left - g);
  }
}

void CScanner::AdjustScanParameter() {
  ScanParameter& p = m_adjusted;
  p = m_requested;
  uint32_t lines = LineCount(p);
  uint32_t length = WindowLength(p);
  // Only these fields are reset here; head lines and rear cuts keep whatever they hold.
  m_geometry.extraLines = m_geometry.leftCut = m_geometry.rightCut = 0;
  // Cleared here too so that one job's scaling does not reach the next.
  m_geometry.scaled = false;

  // A zero count becomes 2 for YCC and 1 for the lower modes; higher modes stay 0 but are still
  // logged.
  if (HasCapability(kCapModelBackgroundLines) && (g_InquiryData[kInqBackgroundLines] & 0x04) &&
      IsSheetFeeder(p.ScanMethod)) {
    bool reset = false;
    if (p.byBackgroundLines == 0) {
      if (p.ScanMode == kModeYcc420)
        p.byBackgroundLines = 2;
      else if (p.ScanMode < kModeYcc420)
        p.byBackgroundLines = 1;
      reset = true;
    } else if (p.byBackgroundLines > kMaxBackgroundLines) {
      p.byBackgroundLines = kMaxBackgroundLines;
      reset = true;
    }
    if (reset) LogPrintf(1, "Reset Background Line to %d", p.byBackgroundLines);
  }

  if (p.ScanMethod == kMethodAdfRear && HasCapability(kCapNoRearOnly)) {
    p.ScanMethod = kMethodAdfDuplex;
    p.ExtScanParam |= kExtBothSides;
    LogPrintf(1, "Device does not support rear page reset to duplex to simulate");
  }

  bool recompute = false;
  // Both resolutions go to 75 even when only one is low, and the binary modes become 8-bit gray so
  // that later stages can scale and binarise.
  if (p.XRes < kMinResolution || p.YRes < kMinResolution) {
    p.XRes = p.YRes = kMinResolution;
    m_geometry.scaled = true;
    recompute = true;
    if (p.ScanMode < kModeGray) MakeGray8(p);
  }
  // Halftone is scanned as gray when software does all halftoning, or when the requested pattern
  // is beyond the device's patterns or the device has none.
  if (p.ScanMode == kModeHalftone &&
      (HasCapability(kCapSoftwareHalftone) ||
       (HasCapability(kCapSoftwareHalftoneBeyondDevice) &&
        (p.HTPatternNo > g_InquiryData[kInqHalftonePatterns] || g_InquiryData[kInqHalftonePatterns] == 0)))) {
    MakeGray8(p);
    recompute = true;
  }
  if (HasCapability(kCapBinaryAsGray) && p.ScanMode < kModeGray) {
    MakeGray8(p);
    recompute = true;
  }

  // The unit comes from the requested record, so it follows the mode the host asked for, not the
  // gray mode chosen above.
  const uint32_t f = GetModeLineUnit(m_requested);
  if (recompute) {
    // Width rounds up to the unit. Example: 2550 at 75 gives 637, and with f = 8 that becomes 640.
    // Unless already scaled, the extra pixels go to the right cut; fewer pixels than requested
    // turn scaling on.
    uint32_t pixels = Scaled(p.Width, p.XRes);
    pixels = (pixels + f - 1) / f * f;
    if (!m_geometry.scaled) {
      if (pixels < p.PixelNum)
        m_geometry.scaled = true;
      else
        m_geometry.rightCut += pixels - p.PixelNum;
    }
    p.PixelNum = static_cast<uint16_t>(pixels);
    lines = Scaled(length, p.YRes);
  }

  AddLineUnitMargin(f, false);
  ChooseYccTransfer();

  if ((HasCapability(kCapContinuousByMaxLength) || HasCapability(kCapContinuousByMaxLength2)) &&
      (p.ExtScanParam & kExtScanContinuous)) {
    p.Top = 0;
    length = MaxLength();
    lines = Scaled(MaxLength(), p.YRes);
    LogPrintf(1, "Simulate continuous scan: reset length to %d/%dLine", length, lines);
  }

  // Alignment comes before the 600-dpi limit, which recomputes lines as a multiple of the same
  // alignment.
  const uint32_t u = AlignLines(&lines);

  const uint8_t layout = g_InquiryData[kInqSensorLayout];
  if ((layout == 0x80 || layout == 0x81) && !HasCapability(kCapNo600DpiLengthLimit) && p.YRes == 600 &&
      length > MaxLength() && IsSheetFeeder(p.ScanMethod)) {
    length = MaxLength();
    // Example: a maximum of 4200 at alignment 8 gives 8400 lines.
    lines = u * ((MaxLength() * 600 / 300) / u);
    LogPrintf(1, "PX416 600 DPI ADF Mode adjust scan length to %d/%dLine", length, lines);
  }

  // Evening happens after alignment and may add one more line to extraLines.
  if (p.ScanMode == kModeYcc420) MakeLinesEven(&lines);
  WriteBackLength(lines, length);
}

void CScanner::BuildPageStageList() {
  const ScanParameter& a = m_adjusted;
  const ScanParameter& r = m_requested;
  const ScanGeometry& g = m_geometry;
  StageBlocks& b = m_pageBlocks;
  // Both blocks and list are cleared, so no stage or field of the previous job survives; stages
  // are added in the order pack, gamma, cut, scale, conversion.
  std::memset(&b, 0, sizeof b);
  m_pageList.count = 0;
  const Sides list{&m_pageList, nullptr};

  if ((g_InquiryData[kInqPlanarColor] & 0x40) && FormatOf(a) == Format{kModeColor, 24}) {
    b.pack.dwWidth = a.PixelNum;
    list.Add(kStagePx416ColorPack, &b.pack);
  }
  if (HasCapability(kCapBinaryAsGray)) {
    stagebuild::FillGamma(&b.gamma, nullptr, a, a.ScanMode == kModeColor ? 3 : 1, a.PixelNum);
    list.Add(kStageSoftwareGamma, &b.gamma);
  }
  if (g.leftCut != 0 || g.rightCut != 0 || g.frontHeadLines != 0) {
    // One-bit lines are cut in bytes, so pixel widths and cuts are divided by 8.
    const uint32_t div = a.BitPerPixel == 1 ? 8 : 1;
    b.cut.byColor = a.ScanMode == kModeColor;
    b.cut.dwSrcWidth = a.PixelNum / div;
    b.cut.dwCutLeft = g.leftCut / div;
    b.cut.dwCutRight = g.rightCut / div;
    b.cut.dwCutTop = g.frontHeadLines;
    b.cut.dwCutTail = LineCount(a);
    list.Add(kStageCutImage, &b.cut);
  }
  if (g.scaled) {
    b.scale.byColor = a.ScanMode == kModeColor;
    b.scale.dwSrcWidth = a.PixelNum - g.rightCut - g.leftCut;
    b.scale.dwDstWidth = r.PixelNum;
    // A known length scales the device's lines without the padding to the requested count; an
    // unknown length or a continuous scan uses the resolution ratio instead.
    if (g.totalLines != kUnknownLines && !(a.ExtScanParam & kExtScanContinuous)) {
      b.scale.dwSrcLines = g.totalLines - g.extraLines;
      b.scale.dwDstLines = LineCount(r);
    } else {
      b.scale.byFixedRatio = 1;
      b.scale.dwRatioNum = r.YRes;
      b.scale.dwRatioDen = a.YRes;
    }
    const bool nearest = (a.ExtScanParam & kExtNearestScale) || m_jobSpeedMode == 0;
    list.Add(nearest ? kStageNearestScale : kStageBilinearScale, &b.scale);
  }
  // Conversion and binarisation are added only when mode and depth both differ from the request.
  if (a.ScanMode != r.ScanMode && a.BitPerPixel != r.BitPerPixel) {
    const Format current = stagebuild::AppendColourConversion(a, r, &b, list, false);
    stagebuild::AppendBinarisation(*this, current, r, &b, list);
  }
}

void CScanner::BuildBackgroundStageList() {
  StageBlocks& b = m_backgroundBlocks;
  std::memset(&b, 0, sizeof b);
  m_backgroundList.count = 0;
  const Sides list{&m_backgroundList, nullptr};
  stagebuild::AppendBackgroundSteps(*this, m_adjusted, m_requested, &b, list);
  if (stagebuild::OnlyPack(m_backgroundList)) {
    m_backgroundList.count = 0;  // the device's planar strip is what the background wants
    return;
  }
  if (stagebuild::WantsColourUnpack(m_requested)) {
    b.unpack.dwWidth = m_requested.PixelNum;
    list.Add(kStageBackgroundColorUnpack, &b.unpack);
  }
}
