// A baseline JPEG (JFIF) encoder: 8-bit gray or RGB, one sample per pixel per component
// (4:4:4), the example quantisation and Huffman tables scaled by a quality of 1 to 100.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace outlibs {

struct JpegSource {
  const unsigned char* pixels = nullptr;  // top-down rows
  uint32_t width = 0, height = 0;
  int components = 0;           // 1 gray, 3 RGB (red first)
  size_t bytesPerLine = 0;      // at least width × components
  uint16_t xDensity = 0, yDensity = 0;  // dots per inch; 0 gives an aspect ratio of 1:1
};

// The encoded file, or empty when the source cannot be encoded (no pixels, a size of 0 or
// above 65535, a component count other than 1 or 3, lines shorter than the pixels or so long
// that the page's end is past the address space).
std::vector<unsigned char> EncodeJpeg(const JpegSource& src, int quality);

}  // namespace outlibs
