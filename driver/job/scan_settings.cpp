#include "job/scan_settings.h"

#include <cstring>

#include "core/driver_state.h"

ScanSettings g_ScanSettings;
uint8_t g_DeviceGammaDirty = 1;

void PackConvolutionFilter(const int8_t coefficients[24], uint8_t packed[12]) {
  auto nibble = [](int8_t v) -> uint8_t {
    return v >= 0 ? static_cast<uint8_t>(v & 7) : static_cast<uint8_t>(((-v) & 7) | 8);
  };
  for (int k = 0; k < 12; ++k)
    packed[k] = static_cast<uint8_t>(nibble(coefficients[2 * k]) << 4 | nibble(coefficients[2 * k + 1]));
}

namespace {

bool CopyIfDifferent(int index, const uint8_t table[256]) {
  if (std::memcmp(g_GammaTables[index], table, 256) == 0) return false;
  std::memcpy(g_GammaTables[index], table, 256);
  return true;
}

}  // namespace

bool StoreGammaTable(const uint8_t table[256], uint8_t colour, bool* changed) {
  *changed = false;
  if (colour == 0 || colour == 0x10) {
    bool any = false;
    for (uint8_t c = 1; c <= 3; ++c) {
      bool one = false;
      StoreGammaTable(table, static_cast<uint8_t>(colour | c), &one);
      any = any || one;
    }
    *changed = any;
    return true;
  }
  if (colour >= 1 && colour <= 3) {
    // The front table and its rear twin are compared apart: either may differ.
    const bool front = CopyIfDifferent(colour, table);
    const bool rear = CopyIfDifferent(colour + 4, table);
    *changed = front || rear;
    return true;
  }
  if (colour >= 0x11 && colour <= 0x13) {
    *changed = CopyIfDifferent(colour - 0x10 + 4, table);
    return true;
  }
  return false;
}
