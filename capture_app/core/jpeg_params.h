// The parameter block the program hands to the maker's JPEG encoder library, and how that
// library reads it back. 241 bytes, little-endian integers, zero except the fields below.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace capture {

constexpr size_t kJpegParamsBytes = 241;
using JpegEncoderParams = std::array<unsigned char, kJpegParamsBytes>;

namespace jpegparam {
constexpr size_t kBitsPerPixel = 30, kWidth = 36, kLength = 40, kWidth16 = 46, kXDpi = 48,
                 kYDpi = 50, kBytesPerLine = 52;
}  // namespace jpegparam

inline void PutLe(JpegEncoderParams& p, size_t at, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[at + static_cast<size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
}
inline uint32_t GetLe(const unsigned char* p, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[at + static_cast<size_t>(i)];
  return v;
}

// For an 8-bit (gray) or 24-bit (RGB) page.
inline JpegEncoderParams BuildJpegEncoderParams(uint32_t width, uint32_t length, int bitsPerPixel,
                                                uint32_t xDpi, uint32_t yDpi) {
  using namespace jpegparam;
  JpegEncoderParams p{};
  const bool rgb = bitsPerPixel == 24;
  p[29] = rgb ? 4 : 2;
  p[kBitsPerPixel] = rgb ? 24 : 8;
  p[31] = rgb ? 3 : 1;
  PutLe(p, kWidth, width, 4);
  PutLe(p, kLength, length, 4);
  PutLe(p, kWidth16, width & 0xFFFF, 2);
  PutLe(p, kXDpi, xDpi & 0xFFFF, 2);
  PutLe(p, kYDpi, yDpi & 0xFFFF, 2);
  PutLe(p, kBytesPerLine, static_cast<uint32_t>((static_cast<uint64_t>(p[kBitsPerPixel]) * width + 7) / 8), 4);
  PutLe(p, 64, rgb ? 4 : 2, 2);
  p[103] = rgb ? 0 : 2;
  p[109] = rgb ? 0 : 10;
  p[149] = rgb ? 2 : 0;
  p[150] = rgb ? 10 : 0;
  return p;
}

}  // namespace capture
