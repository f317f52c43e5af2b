// Byte order helpers: command blocks and scanner data are big-endian (the platform layer's
// helpers), the chip's records are in host order. Only these helpers touch multi-byte fields.
#pragma once
#include <cstdint>
#include <cstring>

#include "platform/bytes.h"

namespace sim {

using plat::get_be16;
using plat::get_be24;
using plat::get_be32;
using plat::put_be16;
using plat::put_be24;
using plat::put_be32;

inline void put_host32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, sizeof v); }
inline uint32_t get_host32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace sim
