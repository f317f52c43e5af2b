/*
 * Appends the stages that turn the data a device delivers into the format the host asked for,
 * filling one parameter block per stage in StageBlocks. AppendColourConversion first decodes YCC
 * to colour 24, or accepts colour 24 as it is. It then converts colour 24 to gray 16, gray 8 or
 * YCC, and returns the format the list ends in. AppendBinarisation takes gray 8 on to line art,
 * halftone or error diffusion. AppendBackgroundSteps chains pack and scale steps with these two
 * for the background strip. Every stage goes through Sides, so the front and rear lists point at
 * the same block.
 */
#include "model/stage_builder.h"

#include <cstring>

#include "core/driver_state.h"
#include "model/scan_values.h"
#include "platform/bytes.h"

using namespace scanvalue;

namespace stagebuild {

namespace {

// The Luma weights serve both YCC directions; the Gray weights serve colour-to-gray unless channel
// weights replace them.
constexpr double kLumaRed = 0.299, kLumaGreen = 0.587, kLumaBlue = 0.114;
constexpr double kGrayRed = 0.212671, kGrayGreen = 0.71516, kGrayBlue = 0.072169;
constexpr uint8_t kLineartThreshold = 128;
constexpr uint32_t kSoftwareHalftonePatterns = 5;

// Colour gamma modes are three-channel, colour, and every mode from kModeYcc420 to kModeJpegGray
// inclusive.
bool IsColourGammaMode(uint8_t mode) {
  return mode == kModeThreeChannel || mode == kModeColor || (mode >= kModeYcc420 && mode <= kModeJpegGray);
}

void FillYcc(ParamYcc* b, uint32_t width, bool tables) {
  // Zeroing first leaves Tables all zero when tables is false.
  std::memset(b, 0, sizeof *b);
  b->dwWidth = width;
  b->dKr = kLumaRed;
  b->dKg = kLumaGreen;
  b->dKb = kLumaBlue;
  b->byUseTables = tables ? 1 : 0;
  if (tables) std::memcpy(b->Tables, g_GammaTables, sizeof b->Tables);
}

void FillGray(ParamColorToGray* b, uint32_t width, uint8_t channel, bool channelWeights) {
  std::memset(b, 0, sizeof *b);
  b->dwWidth = width;
  b->dRed = kGrayRed;
  b->dGreen = kGrayGreen;
  b->dBlue = kGrayBlue;
  b->byChannel = channel;
  // With channel weights, filter 2 gives weights 0, 1, 0; without them, or with no filter, the
  // fixed weights stay in place.
  if (channelWeights && channel != 0) {
    b->dRed = channel == 1 ? 1 : 0;
    b->dGreen = channel == 2 ? 1 : 0;
    b->dBlue = channel == 3 ? 1 : 0;
  }
}

}  // namespace

void FillGamma(ParamSoftwareGamma* front, ParamSoftwareGamma* rear, const ScanParameter& p,
               uint32_t bytesPerPixel, uint32_t width) {
  const uint8_t c = ChannelOf(p);
  // A record with no filter counts as colour, so a gray without a filter also gets three tables.
  const bool colour = IsColourGammaMode(p.ScanMode) || c == 0;
  ParamSoftwareGamma* blocks[2] = {front, rear};
  for (uint32_t side = 0; side < 2; ++side) {
    ParamSoftwareGamma* b = blocks[side];
    if (b == nullptr) continue;
    std::memset(b, 0, sizeof *b);
    b->dwBytesPerPixel = bytesPerPixel;
    b->dwWidth = width;
    // Example: on the rear side with filter 2, g_GammaTables[6] goes into Tables[1]. Tables[0] is
    // always left zero.
    const uint32_t base = side * 4;  // the rear side's tables are 4-7
    if (colour) {
      for (uint32_t t = 1; t <= 3; ++t) std::memcpy(b->Tables[t], g_GammaTables[base + t], 256);
    } else {
      std::memcpy(b->Tables[1], g_GammaTables[base + c], 256);
    }
  }
}

Format AppendColourConversion(const ScanParameter& adjusted, const ScanParameter& requested,
                              StageBlocks* blocks, Sides sides, bool channelWeights) {
  const Format from = FormatOf(adjusted);
  const uint32_t width = requested.PixelNum;
  // Only a CompressionArgument of 0 is decoded here, and only the 4:2:0 decoder also gets the
  // gamma tables.
  if (from == Format{kModeYcc420, 12} && adjusted.CompressionArgument == 0) {
    FillYcc(&blocks->ycc, width, true);
    sides.Add(kStageQ3YccToColor24, &blocks->ycc);
  } else if (from == Format{kModeYcc422, 16} && adjusted.CompressionArgument == 0) {
    FillYcc(&blocks->ycc, width, false);
    sides.Add(kStageOstrelYcc422ToC24, &blocks->ycc);
  } else if (!(from == Format{kModeColor, 24})) {
    return from;  // nothing converts it to colour
  }

  // A request for colour mode or 24 bits stops here, so the list delivers colour 24.
  if (requested.ScanMode == kModeColor || requested.BitPerPixel == 24) return {kModeColor, 24};
  const Format to = FormatOf(requested);
  // Gray 16 always uses the fixed weights, even when channelWeights is set.
  if (to == Format{kModeGray, 16}) {
    FillGray(&blocks->toGray, width, ChannelOf(requested), false);
    sides.Add(kStageColor24ToGray16, &blocks->toGray);
    return to;
  }
  if (to == Format{kModeYcc420, 12} && requested.CompressionArgument == 0) {
    std::memset(&blocks->toYcc, 0, sizeof blocks->toYcc);
    blocks->toYcc.dwWidth = width;
    blocks->toYcc.dKr = kLumaRed;
    blocks->toYcc.dKg = kLumaGreen;
    blocks->toYcc.dKb = kLumaBlue;
    sides.Add(kStageColor24ToQ3Ycc, &blocks->toYcc);
    return to;
  }
  // Every other request passes through gray 8: a line-art request returns gray 8 for
  // AppendBinarisation to finish.
  FillGray(&blocks->toGray, width, ChannelOf(requested), channelWeights);
  sides.Add(kStageColor24ToGray8, &blocks->toGray);
  return {kModeGray, 8};
}

void AppendBinarisation(const CScanner& model, Format current, const ScanParameter& requested,
                        StageBlocks* blocks, Sides sides) {
  // Only acts on gray 8 input when the host asked for neither gray mode nor 8 bits.
  if (!(current == Format{kModeGray, 8}) || requested.ScanMode == kModeGray || requested.BitPerPixel == 8)
    return;
  const uint32_t width = requested.PixelNum;
  const Format to = FormatOf(requested);
  if (to == Format{kModeLineArt, 1}) {
    std::memset(&blocks->lineart, 0, sizeof blocks->lineart);
    blocks->lineart.dwWidth = width;
    blocks->lineart.byThreshold = kLineartThreshold;
    sides.Add(kStageGray8ToLineart, &blocks->lineart);
    return;
  }
  if (!(to == Format{kModeHalftone, 1})) return;
  const bool software = model.HasCapability(kCapSoftwareHalftone);
  const uint32_t h = requested.HTPatternNo;
  // Pattern numbers are valid from 1 to the limit and must also be below 10. The limit is 5 for
  // software halftone; otherwise the device reports it in its inquiry data.
  const uint32_t limit = software ? kSoftwareHalftonePatterns : g_InquiryData[kInqHalftonePatterns];
  if (h >= 1 && h <= limit && h < 10) {
    std::memset(&blocks->halftone, 0, sizeof blocks->halftone);
    blocks->halftone.dwWidth = width;
    // Device patterns map through the inquiry table entry for h, minus 1. A result below 0 or at
    // 16 or above falls back to 0, so a map entry of 0 gives index 0.
    int index = software ? static_cast<int>(h) - 1 : g_InquiryData[kInqHalftonePatternMap + h] - 1;
    if (index < 0 || index >= 16) index = 0;
    blocks->halftone.byPatternIndex = static_cast<uint8_t>(index);
    sides.Add(kStageGray8ToHalftone, &blocks->halftone);
    return;
  }
  // Any pattern number out of range, 0 included, selects error diffusion. Only the width of its
  // block is set here.
  blocks->diffusion.dwWidth = width;
  sides.Add(kStageGray8ToErrorDiffusion, &blocks->diffusion);
}

void AppendBackgroundSteps(const CScanner& model, const ScanParameter& a, const ScanParameter& r,
                           StageBlocks* b, Sides sides) {
  const uint32_t u = model.GetModeLineUnit(a);
  // Without kCapPageWideBackground, the device's maximum width is scaled by XRes/300 in 64 bits:
  // 2550 at 600 dpi gives 5100.
  uint32_t w = model.HasCapability(kCapPageWideBackground)
                   ? a.PixelNum
                   : static_cast<uint32_t>(uint64_t{plat::get_be16(&g_InquiryData[kInqMaxWidth])} * a.XRes / 300);
  // Rounds down to a whole line unit, so 5100 with a unit of 8 becomes 5096. The unit must not be
  // 0.
  w -= w % u;
  if ((g_InquiryData[kInqPlanarColor] & 0x40) && FormatOf(a) == Format{kModeColor, 24}) {
    b->pack.dwWidth = w;
    sides.Add(kStagePx416ColorPack, &b->pack);
  }
  // Scaling changes the width only; the source and destination line counts are both the background
  // line count.
  if (w != r.PixelNum) {
    b->scale.dwSrcWidth = w;
    b->scale.dwDstWidth = r.PixelNum;
    b->scale.dwSrcLines = b->scale.dwDstLines = a.byBackgroundLines;
    b->scale.byColor = a.ScanMode == kModeColor;
    sides.Add(kStageNearestScale, &b->scale);
  }
  // JPEG transfers count as the colour or gray they decode to.
  auto base = [](uint8_t m) -> uint8_t { return IsJpegColor(m) ? kModeColor : m == kModeJpegGray ? kModeGray : m; };
  // Conversion runs only when both the base mode and the depth differ, and uses the fixed gray
  // weights.
  if (base(a.ScanMode) != base(r.ScanMode) && a.BitPerPixel != r.BitPerPixel) {
    const Format current = AppendColourConversion(a, r, b, sides, false);
    AppendBinarisation(model, current, r, b, sides);
  }
}

bool WantsColourUnpack(const ScanParameter& r) {
  return (r.ScanMode == kModeColor || IsJpegColor(r.ScanMode)) && r.BitPerPixel == 24;
}

// True when the list's single stage is the colour pack.
bool OnlyPack(const StageList& list) {
  return list.count == 1 && list.entries[0].type == kStagePx416ColorPack;
}

}  // namespace stagebuild
