/*
 * Parses a fixed-size, big-endian window record into WindowFields and derives a page format from
 * it. ParseWindow rejects the record unless its first six bytes are zero, the descriptor length
 * matches, and resolution, width, depth, compression and line size pass their checks.
 * PageForWindow takes a scenario's page and overrides it with the window's values, unless the
 * scenario is fixed or no window parsed.
 */
#include "sim/window.h"

#include <algorithm>

#include "sim/bytes.h"

namespace sim {

namespace {

constexpr uint32_t kLastCompression = 4;  // 0 none .. 4 YCC 4:2:2

// Composition 0 accepts any nonzero depth, 1 accepts only one bit, and 2 and 5 accept 8 or 16
// bits; every other composition fails.
bool DepthFits(uint8_t composition, uint8_t bits) {
  switch (composition) {
    case 0:
      return bits != 0;  // line art, or a raw three-channel format
    case 1:
      return bits == 1;
    case 2:
    case 5:
      return bits == 8 || bits == 16;
    default:
      return false;
  }
}

}  // namespace

std::optional<WindowFields> ParseWindow(const uint8_t* data, uint32_t count) {
  if (data == nullptr || count != kWindowDataSize) return std::nullopt;
  for (uint32_t i = 0; i < 6; ++i)
    if (data[i] != 0) return std::nullopt;
  if (get_be16(data + 6) != kWindowDescriptorSize) return std::nullopt;

  const uint8_t* d = data + kWindowHeaderSize;
  WindowFields w;
  if (d[0] != 0) return std::nullopt;
  w.xRes = get_be16(d + 2);
  w.yRes = get_be16(d + 4);
  w.left = get_be32(d + 6);
  w.top = get_be32(d + 10);
  w.width = get_be32(d + 14);
  w.length = get_be32(d + 18);
  w.composition = d[25];
  w.bitsPerPixel = d[26];
  w.halftonePattern = get_be16(d + 27);
  w.padding = d[29];
  w.compression = d[32];
  w.compressionArgument = d[33];
  w.paperLength = get_be16(d + 34);
  w.sideFlags = d[42];
  // Both counts are 24 bits wide, with the high byte stored apart from the low 16 bits; for
  // example, d[59]=1 with 0x0010 gives 65552.
  w.bytesPerLine = static_cast<uint32_t>(d[59]) << 16 | get_be16(d + 45);
  w.lineCount = static_cast<uint32_t>(d[60]) << 16 | get_be16(d + 47);
  w.feedFlags = d[57];
  w.backgroundLines = d[61];
  w.pagesThisJob = d[62];
  w.optionFlags = d[63];
  w.multifeedFlags = d[70];

  if (w.xRes == 0 || w.yRes == 0 || w.width == 0) return std::nullopt;
  if (!DepthFits(w.composition, w.bitsPerPixel)) return std::nullopt;
  if (w.compression > kLastCompression || w.bytesPerLine == 0) return std::nullopt;
  return w;
}

PageFormat PageForWindow(const PageFormat& scenario, const std::optional<WindowFields>& window) {
  if (scenario.fixed || !window) return scenario;
  const WindowFields& w = *window;
  PageFormat f = scenario;
  const bool duplex = (w.feedFlags & 0x10) != 0;
  uint32_t pixelBytes = 1;
  // At 16 bits, composition 5 gives 3*2=6 bytes per pixel; if the line length is not a multiple of
  // that, pixels count as single bytes.
  if (w.composition == 5) pixelBytes = 3 * (w.bitsPerPixel / 8);
  if (w.composition == 2) pixelBytes = w.bitsPerPixel / 8;
  if (w.bytesPerLine % pixelBytes != 0) pixelBytes = 1;
  f.bytesPerPixel = pixelBytes;
  f.width = w.bytesPerLine / pixelBytes;
  f.sides = duplex ? 2 : 1;
  f.rearOnly = !duplex && (w.feedFlags & 0x08) != 0;
  f.interleaveLines = 0;
  // Zero, or counts of 0x7FFFFF and above, keep the scenario's line count.
  const uint32_t lines = duplex ? w.lineCount / 2 : w.lineCount;
  if (lines > 0 && lines < 0xFFFFFF / 2) f.lines = lines;
  f.backgroundLines = w.backgroundLines;
  // A byte of a one-bit line holds eight pixels: it shows the sheet's gray there.
  f.xRes = w.bitsPerPixel == 1 ? std::max(1, w.xRes / 8) : w.xRes;
  f.yRes = w.yRes;
  f.left = w.left;
  f.top = w.top;
  return f;
}

}  // namespace sim
