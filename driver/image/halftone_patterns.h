// The sixteen built-in 8 x 8 halftone threshold matrices, row by row.
#pragma once
#include <cstdint>

namespace kqimg {

constexpr unsigned kHalftonePatternCount = 16;
// Pattern `index` (an index above 15 gives pattern 0).
const uint8_t* HalftonePattern(unsigned index);

}  // namespace kqimg
