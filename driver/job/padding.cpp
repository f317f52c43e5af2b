#include "job/padding.h"

#include <cstring>
#include <mutex>

uint8_t g_FrontPaddingColor[3] = {220, 220, 220};
uint8_t g_RearPaddingColor[3] = {220, 220, 220};

namespace {
// The I/O thread sets the colours while the host's reads pad with them.
std::mutex g_PaddingMutex;
}  // namespace

void GetPaddingColours(uint8_t front[3], uint8_t rear[3]) {
  std::lock_guard<std::mutex> lock(g_PaddingMutex);
  std::memcpy(front, g_FrontPaddingColor, 3);
  std::memcpy(rear, g_RearPaddingColor, 3);
}

void SetPaddingColours(const uint8_t front[3], const uint8_t rear[3]) {
  std::lock_guard<std::mutex> lock(g_PaddingMutex);
  std::memcpy(g_FrontPaddingColor, front, 3);
  std::memcpy(g_RearPaddingColor, rear, 3);
}
