/*
 * Holds the SET WINDOW bytes in one array. Setters write at the descriptor offset plus the 8-byte
 * header, and getters read from the same descriptor offsets. Multi-byte values are big-endian, and
 * 24-bit values are split between a 16-bit field and a separate high byte.
 */
#include "model/window_descriptor.h"

#include <cstring>

#include "platform/bytes.h"

WindowDescriptor::WindowDescriptor() {
  std::memset(m_data, 0, sizeof m_data);
  // Header bytes 6 and 7 carry the descriptor length, 71.
  plat::put_be16(m_data + 6, kDescriptorSize);
}

void WindowDescriptor::Put16(uint32_t offset, uint16_t v) { plat::put_be16(m_data + kHeaderSize + offset, v); }
void WindowDescriptor::Put32(uint32_t offset, uint32_t v) { plat::put_be32(m_data + kHeaderSize + offset, v); }
uint16_t WindowDescriptor::Get16(uint32_t offset) const { return plat::get_be16(Descriptor() + offset); }
uint32_t WindowDescriptor::Get32(uint32_t offset) const { return plat::get_be32(Descriptor() + offset); }

void WindowDescriptor::SetVendorMarks(uint8_t b40, uint8_t b41, uint8_t b43) {
  Put8(40, b40);
  Put8(41, b41);
  Put8(43, b43);
}

void WindowDescriptor::SetBytesPerLine(uint32_t v) {
  Put16(45, static_cast<uint16_t>(v));
  // Example: 70000 (0x11170) puts 0x1170 at 45-46 and 0x01 at 59; bits above 23 are dropped.
  Put8(59, static_cast<uint8_t>(v >> 16));
}

void WindowDescriptor::SetLineCount(uint32_t v) {
  Put16(47, static_cast<uint16_t>(v));
  Put8(60, static_cast<uint8_t>(v >> 16));
}

void WindowDescriptor::SetMethodValues(uint16_t a, uint16_t b, uint16_t c) {
  Put16(51, a);
  Put16(53, b);
  Put16(55, c);
}
