// The page content both benchmark programs run on.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Smooth content with some noise, like a scanned page.
inline std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> b(n);
  uint32_t s = 12345;
  for (size_t i = 0; i < n; ++i) {
    s = s * 1103515245u + 12345u;
    b[i] = static_cast<uint8_t>(((i / 3) % 251) + ((s >> 24) & 7));
  }
  return b;
}
