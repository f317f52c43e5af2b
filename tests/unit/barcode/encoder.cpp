/*
 * Turns text into a barcode's run of element widths and paints it onto a grey page for the reading
 * tests. EncodeModules picks the builder for the symbology, and each builder returns widths in
 * modules that alternate bar, space, bar, starting with a bar. Page::Draw scales those widths by
 * module_px into a pixel run. It then checks that the rotated rectangle fits the page and writes
 * black pixels into the row-major grey buffer. Rgb and Bits convert the finished page into the
 * other two pixel formats.
 */
#include "encoder.h"

#include <stdexcept>

#include "decode/symbologies.h"

namespace kqbc_test {
namespace {

using namespace kqbc;

// Each character is one decimal width, so "2122" appends 2, 1, 2, 2.
void AppendDigits(std::vector<int>* out, std::string_view widths) {
  for (char c : widths) out->push_back(c - '0');
}

// A wide element is 3 modules and a narrow one is 1, so "wnn" appends 3, 1, 1.
void AppendWideNarrow(std::vector<int>* out, std::string_view pattern) {
  for (char c : pattern) out->push_back(c == 'w' ? 3 : 1);
}

std::vector<int> Code128(std::string_view text) {
  // Code set C packs two digits per value, so it needs an even count of at least four. "1234" and
  // "20240613" use C, while "123" and "Scan-42" fall back to B.
  bool digits = text.size() >= 4 && text.size() % 2 == 0;
  for (char c : text) digits = digits && c >= '0' && c <= '9';
  std::vector<int> values{digits ? kCode128StartC : kCode128StartB};
  if (digits) {
    // Each pair becomes one value: "20240613" gives 20, 24, 6, 13.
    for (size_t i = 0; i < text.size(); i += 2) values.push_back((text[i] - '0') * 10 + text[i + 1] - '0');
  } else {
    for (char c : text) {
      if (c < 32 || c > 127) throw std::invalid_argument("code set B only");
      // Code set B values are the character code minus 32, so 'A' (65) becomes 33.
      values.push_back(c - 32);
    }
  }
  // The start value has weight 1, and each later value is weighted by its position. For start S
  // and data 20, 24 the sum is S + 1·20 + 2·24, which is then reduced mod 103.
  int sum = values[0];
  for (size_t i = 1; i < values.size(); ++i) sum += static_cast<int>(i) * values[i];
  values.push_back(sum % 103);
  values.push_back(kCode128Stop);
  std::vector<int> out;
  for (int v : values) AppendDigits(&out, kCode128Patterns[v]);
  return out;
}

std::vector<int> Ean13(std::string_view text) {
  std::string d(text);
  // With 12 digits the computed check digit is appended, so "400638133393" becomes the 13 digits
  // that the tests expect to read back.
  if (d.size() == 12) d.push_back(static_cast<char>('0' + EanCheckDigit(d)));
  if (d.size() != 13) throw std::invalid_argument("EAN-13 takes 12 or 13 digits");
  // The leading guard has three single-module elements.
  std::vector<int> out{1, 1, 1};
  // The first digit is not drawn itself. It only picks which of the left six digits use the
  // reversed G form.
  const std::string_view parity = kEanParity[d[0] - '0'];
  for (int k = 0; k < 6; ++k) {
    std::string w(kEanLWidths[d[1 + k] - '0']);
    // A G digit has the same widths as its L form in reverse order.
    if (parity[k] == 'G') w = std::string(w.rbegin(), w.rend());
    AppendDigits(&out, w);
  }
  // The centre guard has five single-module elements, which puts the right half back on a
  // bar-first boundary.
  AppendDigits(&out, "11111");
  // The right-half digits reuse the L widths unchanged. The whole symbol has 3 + 24 + 5 + 24 + 3 =
  // 59 elements.
  for (int k = 7; k < 13; ++k) AppendDigits(&out, kEanLWidths[d[k] - '0']);
  AppendDigits(&out, "111");
  return out;
}

std::vector<int> Interleaved2of5(std::string_view text) {
  if (text.size() % 2 != 0) throw std::invalid_argument("I2of5 takes an even number of digits");
  // Start pattern of four narrow elements: bar, space, bar, space.
  std::vector<int> out{1, 1, 1, 1};
  for (size_t i = 0; i < text.size(); i += 2) {
    // In each pair the first digit sets the five bar widths and the second digit sets the five
    // space widths between them. The loop pushes them alternately.
    const std::string_view bars = kI25Patterns[text[i] - '0'];
    const std::string_view spaces = kI25Patterns[text[i + 1] - '0'];
    for (int k = 0; k < 5; ++k) {
      out.push_back(bars[k] == 'w' ? 3 : 1);
      out.push_back(spaces[k] == 'w' ? 3 : 1);
    }
  }
  // Stop pattern: a wide bar, a narrow space and a narrow bar.
  AppendWideNarrow(&out, "wnn");
  return out;
}

std::string_view Code39Pattern(char c) {
  for (const auto& e : kCode39Chars) {
    if (e.c == c) return e.pattern;
  }
  throw std::invalid_argument("no Code 39 character");
}

std::vector<int> Code39(std::string_view text) {
  std::vector<int> out;
  // The '*' start and stop characters wrap the text, and a character with no table entry throws in
  // Code39Pattern.
  const std::string full = "*" + std::string(text) + "*";
  for (size_t i = 0; i < full.size(); ++i) {
    if (i > 0) out.push_back(1);  // gap between characters
    AppendWideNarrow(&out, Code39Pattern(full[i]));
  }
  return out;
}

}  // namespace

std::vector<int> EncodeModules(int32_t type, std::string_view text) {
  switch (type) {
    case kCode128: return Code128(text);
    case kEan13: return Ean13(text);
    case kInterleaved2of5: return Interleaved2of5(text);
    case kCode39: return Code39(text);
  }
  throw std::invalid_argument("unknown type");
}

Rect Page::Draw(int32_t type, std::string_view text, int module_px, int x, int y,
                int bar_height, int rotation) {
  std::vector<bool> bar;  // per pixel along the symbol
  const std::vector<int> modules = EncodeModules(type, text);
  // Even indexes are bars. With module_px 2, widths {1, 1, 1} become six pixels: bar, bar, space,
  // space, bar, bar.
  for (size_t i = 0; i < modules.size(); ++i) bar.insert(bar.end(), modules[i] * module_px, i % 2 == 0);
  const int length = static_cast<int>(bar.size());
  const bool vertical = rotation == 90 || rotation == 270;
  const bool reversed = rotation == 180 || rotation == 270;
  // Rotations of 90 and 270 swap the symbol's length and bar height in the returned rectangle.
  const Rect r{x, y, vertical ? bar_height : length, vertical ? length : bar_height};
  // The check runs before any pixel is written, so a symbol that does not fit throws and leaves
  // the page unchanged.
  if (r.left < 0 || r.top < 0 || r.left + r.width > width || r.top + r.height > height) {
    throw std::out_of_range("symbol outside the page");
  }
  for (int a = 0; a < length; ++a) {
    // For 180 and 270 the run is read from its far end, so the symbol still starts at (x, y) but
    // reads backwards along its axis.
    if (!bar[reversed ? length - 1 - a : a]) continue;
    for (int b = 0; b < bar_height; ++b) {
      const int px = vertical ? x + b : x + a;
      const int py = vertical ? y + a : y + b;
      grey[static_cast<size_t>(py) * width + px] = 0;
    }
  }
  return r;
}

std::vector<uint8_t> Page::Rgb() const {
  std::vector<uint8_t> out;
  out.reserve(grey.size() * 3);
  for (uint8_t g : grey) out.insert(out.end(), {g, g, g});
  return out;
}

std::vector<uint8_t> Page::Bits() const {
  // Rows are rounded up to whole bytes: a width of 901 gives 113 bytes per row.
  const int row_bytes = (width + 7) / 8;
  std::vector<uint8_t> out(static_cast<size_t>(row_bytes) * height, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (grey[static_cast<size_t>(y) * width + x] >= 128) {
        // The most significant bit is the leftmost pixel, and grey 128 and above counts as white
        // (1).
        out[static_cast<size_t>(y) * row_bytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
    }
  }
  return out;
}

}  // namespace kqbc_test
