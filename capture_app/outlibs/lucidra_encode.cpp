/*
 * Turns the program's parameter block into a JpegSource and encodes it at quality 50. The C entry
 * wraps that call, catches anything raised inside it, and hands the file back in a malloc'd
 * buffer.
 */
#include "lucidra_encode.h"

#include <cstdlib>
#include <cstring>

#include "boundary.h"
#include "jpeg_encoder.h"
#include "jpeg_params.h"

namespace outlibs {

int LucidraEncode(const unsigned char* pixels, const unsigned char* params, std::vector<unsigned char>& out) {
  using namespace capture::jpegparam;
  out.clear();
  if (!pixels || !params) return 1;
  // Only 8 bits (one gray component) and 24 bits (three) are accepted; bpp / 8 gives the component
  // count.
  const int bpp = params[kBitsPerPixel];
  if (bpp != 8 && bpp != 24) return 2;
  JpegSource src;
  src.pixels = pixels;
  src.width = capture::GetLe(params, kWidth, 4);
  src.height = capture::GetLe(params, kLength, 4);
  src.components = bpp / 8;
  src.bytesPerLine = capture::GetLe(params, kBytesPerLine, 4);
  src.xDensity = static_cast<uint16_t>(capture::GetLe(params, kXDpi, 2));
  src.yDensity = static_cast<uint16_t>(capture::GetLe(params, kYDpi, 2));
  out = EncodeJpeg(src, 50);
  return out.empty() ? 3 : 0;
}

int LucidraJpegEncoder(const unsigned char* pixels, unsigned char** out,
                       const unsigned char* params, uint32_t* length) noexcept {
  // Cleared first, so every failure, the early return included, leaves *out null and *length 0.
  if (out) *out = nullptr;
  if (length) *length = 0;
  if (!out || !length) return 1;
  // What can be raised here is a lack of memory for the page's coefficients or its file.
  return AtBoundary(4, [&] {
    std::vector<unsigned char> file;
    int rc = LucidraEncode(pixels, params, file);
    if (rc != 0) return rc;
    // The length goes out as 32 bits; a larger file is refused with 3.
    if (file.size() > UINT32_MAX) return 3;
    auto* copy = static_cast<unsigned char*>(std::malloc(file.size()));
    if (!copy) return 4;
    std::memcpy(copy, file.data(), file.size());
    *out = copy;
    *length = static_cast<uint32_t>(file.size());
    return 0;
  });
}

}  // namespace outlibs
