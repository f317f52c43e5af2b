/*
 * Keeps the fixed stores for tags 0x4001..0x400B in one table indexed by tag minus 0x4001. Their
 * capacities are 64, 64, then four 16/256 pairs, then 1; the tag 0x400C heap block sits beside
 * them.
 */
#include "core/held_values.h"

#include <cstring>

namespace {

HeldValue g_held[kLastStoredTag - kFirstHeldTag + 1] = {
    {{}, 0, 64},  {{}, 0, 64},  {{}, 0, 16}, {{}, 0, 256}, {{}, 0, 16}, {{}, 0, 256},
    {{}, 0, 16},  {{}, 0, 256}, {{}, 0, 16}, {{}, 0, 256}, {{}, 0, 1},
};

}  // namespace

OwnedBuffer<uint32_t> g_EndorserPageSettings;

// No range check: tag must lie in 0x4001..0x400B, where 0x400B maps to index 10.
HeldValue& HeldValueFor(uint16_t tag) {
  return g_held[tag - kFirstHeldTag];
}

void StoreJpegTables(const uint8_t* luminance, const uint8_t* chrominance) {
  const uint8_t* tables[] = {luminance, chrominance};
  for (int i = 0; i < 2; ++i) {
    HeldValue& v = HeldValueFor(static_cast<uint16_t>(kFirstHeldTag + i));
    std::memcpy(v.bytes, tables[i], 64);
    v.size = 64;
  }
}

// A store never set (size 0) reads as not requested.
bool MicrRequested() {
  const HeldValue& v = HeldValueFor(kLastStoredTag);
  return v.size > 0 && v.bytes[0] != 0;
}

void FreeHeldValues() { g_EndorserPageSettings.Free(); }
