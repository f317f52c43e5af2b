/*
 * Reads numbers, folds case and splits paths by hand, using only ASCII rules, so results do not
 * depend on the locale.
 */
#include "text_rules.h"

#include <climits>

namespace capture {

int TextToInt(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Caps the magnitude at INT_MAX + 1, so a long run of digits cannot overflow and a negative
    // value still reaches INT_MIN. Example: "-2147483649" clamps to 2147483648 and returns
    // INT_MIN, while "2147483649" returns INT_MAX.
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) return static_cast<int>(-value);
  return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  // Compares the sizes first, so strings of different lengths are rejected without lowering either
  // one.
  return a.size() == b.size() && AsciiLower(a) == AsciiLower(b);
}

PathSplit SplitAtLastBackslash(std::string_view path) {
  // Example: "C:\scan\a.tif" gives the head "C:\scan" and the tail "a.tif"; a trailing backslash
  // gives an empty tail.
  size_t pos = path.rfind('\\');
  if (pos == std::string_view::npos) return {std::string(), std::string(path)};
  return {std::string(path.substr(0, pos)), std::string(path.substr(pos + 1))};
}

}  // namespace capture
