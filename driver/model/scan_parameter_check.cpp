/*
 * Checks a host's scan request against the cached INQUIRY bits and the model's capabilities in a
 * fixed order: mode, depth, method, resolution, pixel boundary, duplex flow and multifeed flags.
 * The first rule that fails returns its message, so this order decides which message is reported
 * when several rules fail.
 */
#include "model/scan_parameter_check.h"

#include "core/driver_state.h"
#include "model/scanner.h"

namespace {

constexpr uint16_t kExtStopOnMultifeed = 0x0008;
constexpr uint16_t kExtContinueOnMultifeed = 0x0400;
constexpr uint16_t kExtBothSides = 0x0800;

bool Inq(size_t byte, uint8_t mask) { return (g_InquiryData[byte] & mask) != 0; }

const char* ModeError(const ScanParameter& p, const CScanner& model) {
  const uint8_t mode = p.ScanMode;
  if (mode == 5 || mode > 11) return "Unknown scan mode";
  if (mode == 6) {
    const bool ycc = model.HasCapability(kCapYccChecked) || model.HasCapability(kCapYcc420At150) ||
                     model.HasCapability(kCapYcc420At200) || model.HasCapability(kCapYcc420At300) ||
                     model.HasCapability(kCapYcc420At600) || Inq(128, 0x40) || Inq(129, 0x80);
    if (!ycc) return "Not support Q3 YCC";
    if (p.CompressionArgument != 0) return "Not support Q3 YCC compression argument";
  } else if (mode >= 7 && mode <= 10) {
    if (!Inq(129, 0x08)) return "Not support W6 JPEG";
    if (p.BitPerPixel != 24) return "Not supported BitsPerPixel for W6 JPEG(Color mode)";
    const uint8_t c = p.CompressionArgument;
    if (!(c <= 100 || (c >= 128 && c <= 131))) return "Not support W6 Jpeg compression argument";
  } else if (mode == 11) {
    if (!Inq(129, 0x08)) return "Not support W6 JPEG";
    if (p.BitPerPixel != 8) return "Not supported BitsPerPixel for W6 JPEG(Gray mode)";
  }
  return nullptr;
}

bool DepthSupported(const ScanParameter& p, const CScanner& model) {
  // Modes 0, 1, 2 and 11 take the bit count as the depth; other modes divide it by three and must
  // divide evenly. For example, 24 gives depth 8, which is checked against bit 0x10 of byte 61;
  // depth 4 in mode 6 passes without its bit.
  const bool oneChannel = p.ScanMode <= 2 || p.ScanMode == 11;
  if (!Inq(60, 0x40)) return false;
  if (!oneChannel && p.BitPerPixel % 3 != 0) return false;
  const uint32_t depth = oneChannel ? p.BitPerPixel : p.BitPerPixel / 3u;
  // The device would send colour 48 that the page stages cut and mirror as 3-byte pixels.
  if (p.ScanMode == 4 && depth == 16 && !model.CarriesSixBytePixels()) return false;
  struct Row {
    uint32_t depth;
    uint8_t bit;
  };
  static constexpr Row kDepths[] = {{1, 0x80}, {4, 0x40}, {6, 0x20}, {8, 0x10},
                                    {10, 0x08}, {12, 0x04}, {16, 0x02}};
  for (const Row& r : kDepths) {
    if (r.depth != depth) continue;
    return Inq(61, r.bit) || (depth == 4 && p.ScanMode == 6);
  }
  return false;
}

// A method passes when any one of its mask's bits is set; for example, method 0 passes with either
// 0x80 or 0x20 in byte 62. Unknown methods fail.
bool MethodSupported(uint8_t method) {
  switch (method) {
    case 0:
      return Inq(62, 0xA0);
    case 1:
      return Inq(62, 0x70);
    case 2:
    case 3:
      return Inq(62, 0x08);
    case 4:
    case 5:
      return Inq(62, 0x04);
    default:
      return false;
  }
}

}  // namespace

const char* FindScanParameterError(const ScanParameter& p, const CScanner& model) {
  if (const char* e = ModeError(p, model)) return e;
  if (!DepthSupported(p, model)) return "Device does not support this scan mode or bit per pixel.";
  if (!MethodSupported(p.ScanMethod)) return "Device does not support this scan method";

  // Byte 38 gives the limit in hundreds of dpi, so 6 allows 600. Differing X and Y resolutions
  // also need bit 0x01 of byte 50.
  const uint16_t limit = static_cast<uint16_t>(100 * g_InquiryData[38]);
  if (p.XRes > limit || p.YRes > limit) return "Resolution exceed device's resolution";
  if (p.XRes != p.YRes && !Inq(50, 0x01)) return "Device does not support X/Y resolution different";

  // GetLineUnit never returns 0, so this remainder is always defined.
  if (p.PixelNum % model.GetLineUnit(p) != 0) return "Pixel boundary is error";

  const uint32_t kind = model.GetDuplexTransferKind();
  // Transfer kinds 4 and 5 refuse continuous and both-side transfer in duplex.
  if ((kind == 4 || kind == 5) && p.ScanMethod == 4) {
    if (p.ExtScanParam & kExtScanContinuous)
      return "Device Duplex mode in simplex flow --> Can not do duplex continuous scan";
    if (p.ExtScanParam & kExtBothSides)
      return "Device Duplex mode in simplex flow --> Can not transfer both side in duplex mode";
  }
  if ((p.ExtScanParam & kExtContinueOnMultifeed) && (p.ExtScanParam & kExtStopOnMultifeed))
    return "Set Continue Scan and Stop Scan if multi feed. Logic Error";
  if ((p.IntelligentMultiFeedStyle & 3) != 0 && !Inq(133, 0x02))
    return "Firmware does not support intelligent multi feed but AP set it.";
  return nullptr;
}
