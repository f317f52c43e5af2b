// The 1-bit bitmap handed to the barcode component: grey conversion, bit packing and the
// device-independent bitmap layout (40-byte header, black and white palette, bottom-up rows).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kqbc {

inline constexpr int kFormatGrey8 = 1;
inline constexpr int kFormatColour24 = 2;
inline constexpr size_t kDibHeaderBytes = 40;
inline constexpr size_t kDibPaletteBytes = 8;

// Sizes of one call's buffers, in 64 bits so that no host size can wrap.
struct BitmapPlan {
  uint64_t row_bytes;   // packed 1-bit row, no padding
  uint64_t stride;      // bitmap row, padded to 4 bytes
  uint64_t image_bytes; // stride x height
  uint64_t dib_bytes;   // header + palette + rows
  uint64_t work_bytes;  // working buffer (0 when the host's rows are used as they are)
};

// False when width or height is not positive or a size does not fit the bitmap's 32-bit
// fields or this process's address space.
bool PlanBitmap(int width, int height, int format, BitmapPlan* plan);

// (3 x first + 6 x second + third) / 10, whatever the byte order of the pixel.
inline uint8_t GreyOf(const uint8_t* pixel) {
  return static_cast<uint8_t>((3 * pixel[0] + 6 * pixel[1] + pixel[2]) / 10);
}

void ColourToGrey(const uint8_t* colour, uint64_t pixels, uint8_t* grey);

// 8 pixels per byte, most significant bit first, 1 for grey 128 or more; bits past the width
// are 0. `packed` may be `grey` itself (packing in place).
void PackGreyRows(const uint8_t* grey, int width, int height, uint8_t* packed);

// Writes the whole bitmap into `dib` (plan.dib_bytes bytes); `rows` are packed 1-bit rows,
// first row first, which the bitmap stores last.
void WriteDib(uint8_t* dib, const BitmapPlan& plan, const uint8_t* rows, int width, int height,
              int dpi);

// dpi x 39.37 + 0.5, fraction dropped (kept within the field's range).
int32_t PixelsPerMetre(int dpi);

}  // namespace kqbc
