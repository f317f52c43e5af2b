/*
 * Adjusts a host's scan request for the Corvane engine, which scans 300 dpi across the full
 * 2592-pixel sensor, and builds the software stages that turn that scan back into the requested
 * image. AdjustScanParameter copies m_requested into m_adjusted and records in m_geometry the left
 * and right cuts, head and tail lines and whether scaling is needed. BuildPageStageList reads both
 * records and that geometry to fill the front and rear page lists, whose entries point into
 * m_pageBlocks and m_rearBlocks. BuildBackgroundStageList fills the background lists the same way.
 * The lists match a request only once the adjustment has run for it first.
 */
#include "model/corvane.h"

#include <cstring>

#include "core/driver_state.h"
#include "core/log.h"
#include "model/scan_values.h"
#include "model/stage_builder.h"

using namespace scanvalue;
using stagebuild::Format;
using stagebuild::FormatOf;
using stagebuild::Sides;

namespace {

constexpr uint32_t kUnknownLines = 0xFFFFFFFFu;
constexpr uint8_t kMaxBackgroundLines = 100;

// Converts a 1/300-inch distance to units of res per inch, rounding down; the product is taken in
// 64 bits so it cannot overflow. For example, 850 at 600 dpi gives 1700.
uint32_t Scaled(uint64_t v, uint32_t res) { return static_cast<uint32_t>(v * res / 300); }

// Adds delta to a cut; when the right cut would go negative the window moves left onto the
// sensor instead. A window wider than the sensor leaves a left cut below zero, which wraps to a
// value the cut stage refuses.
void PlaceOnSensor(uint32_t* leftCut, uint32_t* rightCut, int64_t delta) {
  // Example: leftCut 300, rightCut 0 and delta -200 give right = -200, so leftCut becomes 100 and
  // rightCut 0, which shifts the window 200 pixels left.
  const int64_t right = static_cast<int64_t>(*rightCut) + delta;
  if (right >= 0) {
    *rightCut = static_cast<uint32_t>(right);
    return;
  }
  *leftCut = static_cast<uint32_t>(static_cast<int64_t>(*leftCut) + right);
  *rightCut = 0;
}

}  // namespace

// The rear blocks are zeroed before the first build. The qualified call runs CCorvane's own
// builder.
CCorvane::CCorvane(const uint32_t* capabilities) : CScanner(capabilities) {
  std::memset(&m_rearBlocks, 0, sizeof m_rearBlocks);
  CCorvane::BuildPageStageList();
}

// CCorvaneLite declares no builder of its own, so this runs CCorvane's page builder again over the
// same records.
CCorvaneLite::CCorvaneLite(const uint32_t* capabilities) : CCorvane(capabilities) {
  BuildPageStageList();
}

void CCorvaneLite::GetInterleaveUnit(bool* inLines, uint32_t* size) const {
  *inLines = true;
  *size = kInterleaveLines;
}

// Each kind selects its own list, whereas the base class gives the front list for both sides. Any
// kind of 4 or more yields an empty list and a null pointer.
void CCorvane::GetStageList(uint32_t kind, uint32_t* count, const StageSpec** list) const {
  const StageList* lists[] = {&m_pageList, &m_rearPageList, &m_backgroundList, &m_rearBackgroundList};
  if (kind >= 4) {
    *count = 0;
    *list = nullptr;
    return;
  }
  *count = lists[kind]->count;
  *list = lists[kind]->entries;
}

// Only filter colours 1..3 take a table: the front copies tables[c] and the rear copies
// tables[c+4], each into slot 1 of its software gamma block. For example, colour 2 copies
// tables[2] and tables[6]; any other filter leaves both blocks unchanged.
void CCorvane::UpdateSWGammaTable(uint8_t tables[8][256]) {
  LogPrintf(1, "=> CCorvane::UpdateSWGammaTable");
  const uint8_t c = m_adjusted.ColorFilter;
  if (c >= 1 && c <= 3) {
    std::memcpy(m_pageBlocks.gamma.Tables[1], tables[c], 256);
    std::memcpy(m_rearBlocks.gamma.Tables[1], tables[c + 4], 256);
  }
  LogPrintf(1, "<= CCorvane::UpdateSWGammaTable");
}

// Always starts again from the host's request and a cleared geometry, so calling it twice for the
// same request gives the same result and cuts do not pile up.
void CCorvane::AdjustScanParameter() {
  ScanParameter& p = m_adjusted;
  ScanGeometry& g = m_geometry;
  p = m_requested;
  uint32_t lines = LineCount(p);
  uint32_t length = WindowLength(p);
  g = ScanGeometry{};

  // A count of 0 takes a default by mode: 2 for YCC, 1 for modes below YCC 4:2:0, and otherwise it
  // stays 0. Counts above 100 are capped, and then 10 lines are added. For example, 0 in colour
  // becomes 1 and then 11; 150 becomes 100 and then 110.
  if (HasCapability(kCapModelBackgroundLines)) {
    if (p.byBackgroundLines == 0) {
      if (p.ScanMode == kModeYcc420 || p.ScanMode == kModeYcc422)
        p.byBackgroundLines = 2;
      else if (p.ScanMode < kModeYcc420)
        p.byBackgroundLines = 1;
    } else if (p.byBackgroundLines > kMaxBackgroundLines) {
      p.byBackgroundLines = kMaxBackgroundLines;
    }
    p.byBackgroundLines = static_cast<uint8_t>(p.byBackgroundLines + kAddedBackgroundLines);
    LogPrintf(1, "Reset Background Line to %d", p.byBackgroundLines);
  }

  // When a model cannot scan the rear alone, a rear-only request is scanned as duplex with both
  // sides flagged.
  if (p.ScanMethod == kMethodAdfRear && HasCapability(kCapNoRearOnly)) {
    p.ScanMethod = kMethodAdfDuplex;
    p.ExtScanParam |= kExtBothSides;
    LogPrintf(1, "Device does not support rear page reset to duplex to simulate");
  }

  // The engine always scans 300 dpi across: higher requests scan at 300x600 and lower ones at
  // 300x300, and both record that scaling is needed. Binary modes are scanned as 8-bit grey, and
  // on models with both capabilities, modes up to grey are scanned as 24-bit colour.
  bool recompute = false;
  if (p.XRes > 300) {
    p.XRes = 300;
    p.YRes = 600;
    g.scaled = recompute = true;
  } else if (p.XRes < 300) {
    p.XRes = p.YRes = 300;
    g.scaled = recompute = true;
  }
  if (p.ScanMode == kModeLineArt || p.ScanMode == kModeHalftone) {
    p.ScanMode = kModeGray;
    p.BitPerPixel = 8;
    p.HTPatternNo = 0;
    recompute = true;
  }
  if (HasCapability(kCapBinaryAsGray) && HasCapability(kCapGrayAsColor) && p.ScanMode <= kModeGray) {
    p.ScanMode = kModeColor;
    p.BitPerPixel = 24;
    p.HTPatternNo = 0;
    recompute = true;
  }

  // The pixel count is recomputed from the width at the new resolution. When only the mode
  // changed, extra pixels go to the right cuts: a width of 850 at 300 dpi gives 850 pixels, and a
  // request for 800 gives a right cut of 50. A count that is not larger turns on scaling instead.
  if (recompute) {
    const uint32_t pixels = Scaled(p.Width, p.XRes);
    if (!g.scaled) {
      if (pixels > p.PixelNum) {
        g.rightCut += pixels - p.PixelNum;
        g.rearRightCut += pixels - p.PixelNum;
      } else {
        g.scaled = true;
      }
    }
    p.PixelNum = static_cast<uint16_t>(pixels);
    lines = Scaled(length, p.YRes);
  }

  const uint32_t perInch = p.YRes / 300;  // lines per 1/300 inch
  if (p.ScanMethod == kMethodAdfDuplex) {
    // In duplex the rear sensor trails the front, so both sides skip 125 lines per 1/300 inch of
    // resolution; at 600 dpi that is 250 head lines. Rear-only scanning skips them on the front
    // and marks the front for mirroring.
    const uint32_t k = perInch * kDuplexOffsetLines;
    g.frontHeadLines += k;
    g.rearHeadLines += k;
    length += kDuplexOffsetLines;
    lines += g.frontHeadLines;
  } else if (p.ScanMethod == kMethodAdfRear) {
    m_frontMirrorPending = 1;
    g.frontHeadLines += perInch * kDuplexOffsetLines;
    length += kDuplexOffsetLines;
    lines += g.frontHeadLines;
  }

  AddLineUnitMargin(GetModeLineUnit(m_requested), true);

  // A window narrower than the sensor is scanned at the full 2592 pixels, and the cut stage takes
  // out the window. For example, PixelNum 2400 and Left 10 at 300 dpi give Left 14, a left cut of
  // 14 and a delta of 2592-2400-14 = 178, so the right cut is 178. The top offset plus the
  // background lines becomes head lines.
  if (p.PixelNum != kSensorPixels) {
    p.Left = static_cast<uint16_t>(p.Left + 4);
    const uint32_t left = Scaled(p.Left, p.XRes);
    g.leftCut += left;
    g.rearLeftCut += left;
    PlaceOnSensor(&g.leftCut, &g.rightCut,
                  static_cast<int64_t>(kSensorPixels) - p.PixelNum - static_cast<int64_t>(g.leftCut));
    PlaceOnSensor(&g.rearLeftCut, &g.rearRightCut,
                  static_cast<int64_t>(kSensorPixels) - p.PixelNum - static_cast<int64_t>(g.rearLeftCut));
    const uint32_t top = static_cast<uint32_t>(p.Top) + p.byBackgroundLines;
    g.topLines = Scaled(top, p.YRes);
    p.Width = p.PixelNum = kSensorPixels;
    g.frontHeadLines += g.topLines;
    g.rearHeadLines += g.topLines;
    p.Left = p.Top = 0;
  }

  ChooseYccTransfer();

  // In a simulated continuous scan the window becomes the device's maximum length. Otherwise each
  // side's tail line is its page lines plus its head lines, and a shorter page that still fits is
  // scanned at full length, with the cut stage keeping only the requested part.
  const uint32_t maxLines = MaxLength() * perInch;
  if ((HasCapability(kCapContinuousByMaxLength) || HasCapability(kCapContinuousByMaxLength2)) &&
      (p.ExtScanParam & kExtScanContinuous)) {
    p.Top = 0;
    length = MaxLength();
    lines = maxLines;
    LogPrintf(1, "Simulate continuous scan: reset length to %d/%dLine", length, lines);
  } else {
    const uint32_t pageLines = Scaled(p.Length, p.YRes);
    g.frontTailLine += pageLines + g.frontHeadLines;
    g.rearTailLine += pageLines + g.rearHeadLines;
    if (MaxLength() > p.Length && g.frontTailLine < maxLines) {
      // The device scans the full sheet; the cut stage keeps the requested part.
      length = MaxLength();
      lines = maxLines;
      LogPrintf(1, "Simulate maximum size scan: reset length to %d/%d Line", length, lines);
    }
  }

  AlignLines(&lines);

  // The line count is aligned first and then made even for YCC before it is written back.
  if (p.ScanMode == kModeYcc420 || p.ScanMode == kModeYcc422) MakeLinesEven(&lines);
  WriteBackLength(lines, length);
}

// Builds the stages in a fixed order: colour pack, software gamma, cut, scale, mirror, conversion
// and binarisation, then a filler for an empty rear list. Both block sets are zeroed on each
// build, and the list entries point into them, so each list matches only the latest build.
void CCorvane::BuildPageStageList() {
  const ScanParameter& a = m_adjusted;
  const ScanParameter& r = m_requested;
  const ScanGeometry& g = m_geometry;
  StageBlocks& b = m_pageBlocks;
  StageBlocks& rb = m_rearBlocks;
  std::memset(&b, 0, sizeof b);
  std::memset(&rb, 0, sizeof rb);
  m_pageList.count = m_rearPageList.count = 0;
  StageList& front = m_pageList;
  StageList& rear = m_rearPageList;
  const Sides both{&front, &rear};
  const uint32_t startPixels = a.PixelNum;
  const bool colour = a.ScanMode == kModeColor;

  // The pack stage is added only when the device sends colour plane by plane and the scan is
  // 24-bit colour.
  if ((g_InquiryData[kInqPlanarColor] & 0x40) && FormatOf(a) == Format{kModeColor, 24}) {
    b.pack.dwWidth = a.PixelNum;
    both.Add(kStagePx416ColorPack, &b.pack);
  }
  const bool grayAsColour = HasCapability(kCapGrayAsColor);
  // Gamma is applied here at the scanned format, unless gray-as-colour scanning changed the
  // format; in that case it is applied after the conversion below.
  if (HasCapability(kCapBinaryAsGray) && (!grayAsColour || FormatOf(a) == FormatOf(r))) {
    stagebuild::FillGamma(&b.gamma, &rb.gamma, a, colour ? 3 : 1, a.PixelNum);
    front.Add(kStageSoftwareGamma, &b.gamma);
    rear.Add(kStageSoftwareGamma, &rb.gamma);
  }

  // For 1-bit data the widths and cuts are in bytes, 8 pixels per byte.
  const uint32_t div = a.BitPerPixel == 1 ? 8 : 1;
  const bool duplex = a.ScanMethod == kMethodAdfDuplex;
  auto fillCut = [&](ParamCutImage* cut, uint32_t left, uint32_t right, uint32_t head, uint32_t tail) {
    cut->byColor = colour;
    cut->dwSrcWidth = a.PixelNum / div;
    cut->dwCutLeft = left / div;
    cut->dwCutRight = right / div;
    cut->dwCutTop = head;
    // A tail of 0 means the cut keeps lines up to LineNum.
    cut->dwCutTail = tail != 0 ? tail : a.LineNum;
  };
  // A cut stage is added only when some cut, head line or tail line is nonzero.
  if (g.leftCut != 0 || g.rightCut != 0 || g.frontHeadLines != 0 || g.frontTailLine != 0) {
    fillCut(&b.cut, g.leftCut, g.rightCut, g.frontHeadLines, g.frontTailLine);
    b.cut.dwSkipLines = g.topLines;
    b.cut.byDelayed = duplex ? 1 : 0;  // the front leads the rear by the duplex offset
    LogPrintf(1, "ParamCutImageFront.dwCutTop %d, ParamCutImageFront.dwCutTail %d", b.cut.dwCutTop,
              b.cut.dwCutTail);
    front.Add(kStageCutImage, &b.cut);
  }
  if (g.rearLeftCut != 0 || g.rearRightCut != 0 || g.rearHeadLines != 0 || g.rearTailLine != 0) {
    fillCut(&rb.cut, g.rearLeftCut, g.rearRightCut, g.rearHeadLines, g.rearTailLine);
    rb.cut.byDelayed = duplex ? 0 : 1;
    rear.Add(kStageCutImage, &rb.cut);
  }

  // The source width is the width left after both cuts. With a known line count and no continuous
  // scan, the stage maps source lines to the requested count. Otherwise it scales by the fixed
  // ratio r.YRes / a.YRes; for example, 300/600 halves the lines.
  if (g.scaled) {
    b.scale.byColor = colour;
    b.scale.dwSrcWidth = a.PixelNum - g.rightCut - g.leftCut;
    b.scale.dwDstWidth = r.PixelNum;
    if (LineCount(r) != kUnknownLines && !(a.ExtScanParam & kExtScanContinuous)) {
      b.scale.dwSrcLines = g.frontTailLine != 0 ? g.frontTailLine - g.frontHeadLines : g.totalLines - g.extraLines;
      b.scale.dwDstLines = LineCount(r);
    } else {
      b.scale.byFixedRatio = 1;
      b.scale.dwRatioNum = r.YRes;
      b.scale.dwRatioDen = a.YRes;
    }
    // Nearest-neighbour scaling is chosen when the request asks for it or when the speed mode at
    // job start was 0.
    const bool nearest = (a.ExtScanParam & kExtNearestScale) || m_jobSpeedMode == 0;
    both.Add(nearest ? kStageNearestScale : kStageBilinearScale, &b.scale);
  }

  // The front mirror is added once per pending flag, which is cleared here, so a later build adds
  // it only if an adjustment sets the flag again. The rear mirror is added on every build while
  // m_rearMirror is set.
  if (m_mirrorEnabled && IsSheetFeeder(a.ScanMethod)) {
    const uint32_t bytes = colour ? 3 : 1;
    if (m_frontMirrorPending) {
      m_frontMirrorPending = 0;
      b.mirror = ParamMirror{r.PixelNum, bytes};
      front.Add(kStageHorizontalMirror, &b.mirror);
    }
    if (m_rearMirror) {
      rb.mirror = ParamMirror{r.PixelNum, bytes};
      rear.Add(kStageHorizontalMirror, &rb.mirror);
    }
  }

  // Conversion and binarisation run only when both the mode and the depth differ from the request.
  if (a.ScanMode != r.ScanMode && a.BitPerPixel != r.BitPerPixel) {
    const Format current = stagebuild::AppendColourConversion(a, r, &b, both, grayAsColour);
    if (grayAsColour && HasCapability(kCapBinaryAsGray)) {
      stagebuild::FillGamma(&b.gamma, &rb.gamma, r, r.ScanMode == kModeColor ? 3 : 1, r.PixelNum);
      front.Add(kStageSoftwareGamma, &b.gamma);
      rear.Add(kStageSoftwareGamma, &rb.gamma);
    }
    stagebuild::AppendBinarisation(*this, current, r, &b, both);
  }

  // In duplex, a rear side with no stages while the front has some gets a no-processing stage at
  // the width the build started with.
  if (front.count != 0 && rear.count == 0 && a.ScanMethod == kMethodAdfDuplex) {
    rb.noProcessing.dwWidth = startPixels;
    rear.Add(kStageNoProcessing, &rb.noProcessing);
  }
}

// Both background lists are rebuilt from zeroed blocks; the two lists share the single
// m_backgroundBlocks set.
void CCorvane::BuildBackgroundStageList() {
  StageBlocks& b = m_backgroundBlocks;
  std::memset(&b, 0, sizeof b);
  m_backgroundList.count = m_rearBackgroundList.count = 0;
  const Sides both{&m_backgroundList, &m_rearBackgroundList};
  stagebuild::AppendBackgroundSteps(*this, m_adjusted, m_requested, &b, both);
  // The front's planar strip is what its background wants; the rear keeps the pack. An emptied
  // front list gets no unpack either, or it would scramble the planar data.
  const bool frontEmptied = stagebuild::OnlyPack(m_backgroundList);
  if (frontEmptied) m_backgroundList.count = 0;
  if (stagebuild::WantsColourUnpack(m_requested)) {
    b.unpack.dwWidth = m_requested.PixelNum;
    if (!frontEmptied) m_backgroundList.Add(kStageBackgroundColorUnpack, &b.unpack);
    m_rearBackgroundList.Add(kStageBackgroundColorUnpack, &b.unpack);
  }
}
