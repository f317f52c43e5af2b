#include "lucidra_encode.h"

#include "jpeg_encoder.h"
#include "jpeg_params.h"

namespace outlibs {

int LucidraEncode(const unsigned char* pixels, const unsigned char* params, std::vector<unsigned char>& out) {
  using namespace capture::jpegparam;
  out.clear();
  if (!pixels || !params) return 1;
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

}  // namespace outlibs
