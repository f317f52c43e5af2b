// Bar patterns of the four symbologies the component reads. Shared by the decoder and the
// test encoder, so both read one table.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kqbc {

// Type numbers as the component reports them; bit n of a type mask selects type n.
enum BarcodeType : int32_t {
  kCode128 = 1,
  kEan13 = 2,
  kInterleaved2of5 = 7,
  kCode39 = 9,
};
// The types this component can read; others in a mask are ignored.
inline constexpr uint32_t kReadableTypes =
    (1u << kCode128) | (1u << kEan13) | (1u << kInterleaved2of5) | (1u << kCode39);

// Code 128: element widths in modules, bar first; values 0..105, then the stop (7 elements).
inline constexpr int kCode128Stop = 106;
inline constexpr int kCode128StartA = 103;
inline constexpr int kCode128StartB = 104;
inline constexpr int kCode128StartC = 105;
extern const std::array<std::string_view, 107> kCode128Patterns;

// EAN-13: L-code widths (space, bar, space, bar) per digit; the R code has the same widths
// starting with a bar, the G code the L widths reversed. Parity of the left half per first digit.
extern const std::array<std::string_view, 10> kEanLWidths;
extern const std::array<std::string_view, 10> kEanParity;  // 'L' or 'G' per left-half digit

// Interleaved 2 of 5: five elements per digit, 'w' wide and 'n' narrow.
extern const std::array<std::string_view, 10> kI25Patterns;

// Code 39: nine elements per character (bar first), 'w' wide and 'n' narrow.
struct Code39Char {
  char c;
  std::string_view pattern;
};
extern const std::array<Code39Char, 44> kCode39Chars;

// EAN-13 check digit of the first 12 digits (weights 1, 3, 1, ... from the left).
int EanCheckDigit(std::string_view twelve_digits);

}  // namespace kqbc
