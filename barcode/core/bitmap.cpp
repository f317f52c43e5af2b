/*
 * Sizes, converts and lays out the 1-bit bitmap. PlanBitmap computes every buffer size in 64 bits
 * and refuses sizes that do not fit, ColourToGrey and PackGreyRows turn host pixels into packed
 * rows, and WriteDib writes header, palette and bottom-up rows into a buffer of plan.dib_bytes. A
 * caller plans first and allocates what the plan gives before converting or writing.
 */
#include "core/bitmap.h"

#include <cstring>
#include <limits>

namespace kqbc {
namespace {

// Little-endian whatever the host's byte order.
void PutLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

bool PlanBitmap(int width, int height, int format, BitmapPlan* plan) {
  if (width <= 0 || height <= 0) return false;
  const uint64_t w = static_cast<uint64_t>(width);
  const uint64_t h = static_cast<uint64_t>(height);
  BitmapPlan p{};
  // Width 1001 gives 126 packed bytes and a stride of 128; with height 10 the image takes 1280
  // bytes and the whole bitmap 1328.
  p.row_bytes = (w + 7) / 8;
  p.stride = (p.row_bytes + 3) / 4 * 4;
  p.image_bytes = p.stride * h;
  p.dib_bytes = kDibHeaderBytes + kDibPaletteBytes + p.image_bytes;
  // Any other format is taken as already packed 1-bit rows, so work_bytes stays 0 and the host's
  // rows are used directly.
  uint64_t input_bytes = p.row_bytes * h;
  if (format == kFormatColour24) {
    // Colour needs one grey byte per pixel, packed in place afterwards; grey input only needs room
    // for the packed rows.
    p.work_bytes = w * h;
    input_bytes = 3 * w * h;  // below 2^64: both factors are below 2^31
  } else if (format == kFormatGrey8) {
    p.work_bytes = p.row_bytes * h;
    input_bytes = w * h;
  }
  // The header's image size is 32-bit; every buffer must be addressable here.
  constexpr uint64_t kAddressable = std::numeric_limits<size_t>::max();
  // The image size must fit the header's 32-bit field, and every buffer must fit size_t.
  if (p.image_bytes > std::numeric_limits<uint32_t>::max() || p.dib_bytes > kAddressable ||
      p.work_bytes > kAddressable || input_bytes > kAddressable) {
    return false;
  }
  *plan = p;
  return true;
}

void ColourToGrey(const uint8_t* colour, uint64_t pixels, uint8_t* grey) {
  for (uint64_t i = 0; i < pixels; ++i) grey[i] = GreyOf(colour + 3 * i);
}

void PackGreyRows(const uint8_t* grey, int width, int height, uint8_t* packed) {
  const size_t w = static_cast<size_t>(width);
  const size_t row_bytes = (w + 7) / 8;
  // Output byte k of row y never lies after input pixel 8k of that row, so in place is safe.
  for (size_t y = 0; y < static_cast<size_t>(height); ++y) {
    const uint8_t* in = grey + y * w;
    uint8_t* out = packed + y * row_bytes;
    for (size_t k = 0; k < row_bytes; ++k) {
      uint8_t byte = 0;
      for (size_t b = 0; b < 8; ++b) {
        const size_t x = 8 * k + b;
        // Bits past the width stay 0: width 10 gives 2 bytes, the last 6 bits of the second one
        // cleared.
        if (x < w && in[x] >= 128) byte |= static_cast<uint8_t>(0x80 >> b);
      }
      out[k] = byte;
    }
  }
}

int32_t PixelsPerMetre(int dpi) {
  // 300 dpi gives 11811 + 0.5 = 11811.5, kept as 11811.
  const double v = dpi * 39.37 + 0.5;
  // Clamped before the conversion because converting an out-of-range double to int32_t is
  // undefined.
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

void WriteDib(uint8_t* dib, const BitmapPlan& plan, const uint8_t* rows, int width, int height,
              int dpi) {
  // Zeroed first so that compression, palette entry 0 (black) and the reserved bytes need no
  // writes of their own.
  std::memset(dib, 0, kDibHeaderBytes + kDibPaletteBytes);
  const int32_t ppm = PixelsPerMetre(dpi);
  // Header fields in order: header size, width, positive height for bottom-up rows, 1 plane, 1 bit
  // per pixel, no compression, image size, both resolutions, 2 colours used and 2 important.
  PutLe32(dib + 0, 40);
  PutLe32(dib + 4, static_cast<uint32_t>(width));
  PutLe32(dib + 8, static_cast<uint32_t>(height));
  PutLe16(dib + 12, 1);
  PutLe16(dib + 14, 1);
  PutLe32(dib + 16, 0);
  PutLe32(dib + 20, static_cast<uint32_t>(plan.image_bytes));
  PutLe32(dib + 24, static_cast<uint32_t>(ppm));
  PutLe32(dib + 28, static_cast<uint32_t>(ppm));
  PutLe32(dib + 32, 2);
  PutLe32(dib + 36, 2);
  // Palette: entry 0 black, entry 1 white.
  dib[44] = dib[45] = dib[46] = 255;
  uint8_t* pixels = dib + kDibHeaderBytes + kDibPaletteBytes;
  const size_t row_bytes = static_cast<size_t>(plan.row_bytes);
  const size_t stride = static_cast<size_t>(plan.stride);
  for (size_t y = 0; y < static_cast<size_t>(height); ++y) {
    // The first source row is stored last.
    uint8_t* out = pixels + (static_cast<size_t>(height) - 1 - y) * stride;
    std::memcpy(out, rows + y * row_bytes, row_bytes);
    // The 0 to 3 padding bytes of each row are filled with 0xFF.
    std::memset(out + row_bytes, 0xFF, stride - row_bytes);
  }
}

}  // namespace kqbc
