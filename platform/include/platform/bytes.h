// Big-endian fields in byte buffers (command blocks, scanner data blocks, wire records).
#pragma once
#include <cstdint>

namespace plat {

// Writes the high byte first: 0x1234 stores 0x12 at p[0], 0x34 at p[1].
inline void put_be16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void put_be24(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 16);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v);
}
// Two 16-bit halves, high half first, so 0x12345678 becomes bytes 12 34 56 78.
inline void put_be32(uint8_t* p, uint32_t v) {
  put_be16(p, static_cast<uint16_t>(v >> 16));
  put_be16(p + 2, static_cast<uint16_t>(v));
}
inline uint16_t get_be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
// Bytes are widened to 32 bits before shifting; bytes 01 02 03 read back as 0x010203.
inline uint32_t get_be24(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
}
inline uint32_t get_be32(const uint8_t* p) {
  return (static_cast<uint32_t>(get_be16(p)) << 16) | get_be16(p + 2);
}

}  // namespace plat
