// Small text rules shared by the settings code: the C library's reading of numbers, ASCII
// case folding, and the last-backslash splits of Windows paths kept as text.
#pragma once

#include <string>
#include <string_view>

namespace capture {

// Leading blanks, an optional sign, then digits; 0 when there are none. Saturates instead of
// overflowing.
int TextToInt(std::string_view text);

std::string AsciiLower(std::string_view text);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// Text up to (not including) the last backslash, and the text after it; no backslash gives an
// empty head and the whole text as tail.
struct PathSplit {
  std::string head;
  std::string tail;
};
PathSplit SplitAtLastBackslash(std::string_view path);

}  // namespace capture
