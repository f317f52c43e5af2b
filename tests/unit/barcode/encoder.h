// Test-only barcode encoder: draws Code 128, EAN-13, Interleaved 2 of 5 and Code 39 symbols on
// a grey page so the reading tests have known content.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kqbc_test {

// Element widths in modules, bar first, without quiet zones. Code 128 uses code set C for an
// even number of digits (4 or more), else B; EAN-13 takes 12 digits (check added) or 13.
std::vector<int> EncodeModules(int32_t type, std::string_view text);

struct Rect {
  int left, top, width, height;
  bool operator==(const Rect&) const = default;
};

// 8-bit grey page, first row first, 255 = white.
struct Page {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> grey;
  Page(int w, int h) : width(w), height(h), grey(static_cast<size_t>(w) * h, 255) {}

  // Draws the symbol with its top-left corner at (x, y). Rotation 0 reads left to right, 90 top
  // to bottom, 180 right to left, 270 bottom to top. Returns the rectangle the bars cover.
  Rect Draw(int32_t type, std::string_view text, int module_px, int x, int y, int bar_height,
            int rotation);
  // The same page as 24-bit colour (three equal bytes) or packed 1-bit rows (1 = white).
  std::vector<uint8_t> Rgb() const;
  std::vector<uint8_t> Bits() const;
};

}  // namespace kqbc_test
