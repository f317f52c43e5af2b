/*
 * Converts ServiceMessage to and from its 1668-byte wire form, one field at a time at the packed
 * struct's offsets. Integers are written byte by byte in little-endian order, so the bytes do not
 * depend on host order or alignment. It also reads and writes the fixed 128-byte text fields, and
 * builds and checks client window names.
 */
#include "usb/service_message.h"

#include <cstdio>
#include <cstring>

namespace broker {
namespace {

// The least significant byte comes first: 0x12345678 is stored as 78 56 34 12.
void put_le32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t get_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Signed fields travel as their two's-complement bit pattern, so -1 is stored as FF FF FF FF and
// reads back as -1.
void put_le32s(uint8_t* p, int32_t v) { put_le32(p, static_cast<uint32_t>(v)); }
int32_t get_le32s(const uint8_t* p) { return static_cast<int32_t>(get_le32(p)); }

}  // namespace

void EncodeServiceMessage(const ServiceMessage& m, uint8_t* out) {
  // Every byte is copied, including Reserved and the tails of the text fields past their NUL.
  // Decoding and encoding again therefore gives back the same 1668 bytes.
  std::memcpy(out + offsetof(ServiceMessage, cRecvWindowName), m.cRecvWindowName, kNameSize);
  std::memcpy(out + offsetof(ServiceMessage, cCommand), m.cCommand, kNameSize);
  std::memcpy(out + offsetof(ServiceMessage, WriteData), m.WriteData, kWriteDataSize);
  std::memcpy(out + offsetof(ServiceMessage, ReadData), m.ReadData, kReadDataSize);
  out[offsetof(ServiceMessage, iCmd)] = m.iCmd;
  std::memcpy(out + offsetof(ServiceMessage, Reserved), m.Reserved, sizeof m.Reserved);
  put_le32s(out + offsetof(ServiceMessage, nDeviceCount), m.nDeviceCount);
  for (size_t i = 0; i < kHandleCount; ++i)
    put_le32s(out + offsetof(ServiceMessage, DeviceHandleTable) + 4 * i, m.DeviceHandleTable[i]);
  put_le32(out + offsetof(ServiceMessage, nBytes), m.nBytes);
  put_le32(out + offsetof(ServiceMessage, dwAddr), m.dwAddr);
  put_le32(out + offsetof(ServiceMessage, dwTimeOutGet), m.dwTimeOutGet);
  put_le32(out + offsetof(ServiceMessage, dwTimeOutSet), m.dwTimeOutSet);
  put_le32s(out + offsetof(ServiceMessage, nResult), m.nResult);
}

bool DecodeServiceMessage(const void* data, size_t size, ServiceMessage* out) {
  if (!data || size != kServiceMessageSize) return false;
  const auto* in = static_cast<const uint8_t*>(data);
  // The record is filled in a local and assigned to out as a whole. Out is only written once the
  // size check has passed.
  ServiceMessage m;
  std::memcpy(m.cRecvWindowName, in + offsetof(ServiceMessage, cRecvWindowName), kNameSize);
  std::memcpy(m.cCommand, in + offsetof(ServiceMessage, cCommand), kNameSize);
  std::memcpy(m.WriteData, in + offsetof(ServiceMessage, WriteData), kWriteDataSize);
  std::memcpy(m.ReadData, in + offsetof(ServiceMessage, ReadData), kReadDataSize);
  m.iCmd = in[offsetof(ServiceMessage, iCmd)];
  std::memcpy(m.Reserved, in + offsetof(ServiceMessage, Reserved), sizeof m.Reserved);
  m.nDeviceCount = get_le32s(in + offsetof(ServiceMessage, nDeviceCount));
  for (size_t i = 0; i < kHandleCount; ++i)
    m.DeviceHandleTable[i] = get_le32s(in + offsetof(ServiceMessage, DeviceHandleTable) + 4 * i);
  m.nBytes = get_le32(in + offsetof(ServiceMessage, nBytes));
  m.dwAddr = get_le32(in + offsetof(ServiceMessage, dwAddr));
  m.dwTimeOutGet = get_le32(in + offsetof(ServiceMessage, dwTimeOutGet));
  m.dwTimeOutSet = get_le32(in + offsetof(ServiceMessage, dwTimeOutSet));
  m.nResult = get_le32s(in + offsetof(ServiceMessage, nResult));
  *out = m;
  return true;
}

std::string FieldText(const char (&field)[kNameSize]) {
  size_t n = 0;
  while (n < kNameSize - 1 && field[n] != '\0') ++n;
  return std::string(field, n);
}

void SetFieldText(char (&field)[kNameSize], const std::string& text) {
  std::memset(field, 0, kNameSize);
  // Copies at most 127 bytes after zeroing, so the last byte always stays NUL. A 200-character
  // text keeps its first 127.
  std::memcpy(field, text.data(), text.size() < kNameSize ? text.size() : kNameSize - 1);
}

std::string ClientWindowName(int number) {
  char name[32];
  // The 12-character prefix plus at most 11 characters for an int fits in 32 bytes; snprintf cuts
  // rather than overruns in any case.
  std::snprintf(name, sizeof name, "%s%d", kClientWindowPrefix, number);
  return name;
}

bool IsClientWindowName(const std::string& name) {
  const size_t prefix = std::strlen(kClientWindowPrefix);
  // The prefix must be followed by at least one character.
  if (name.size() <= prefix || name.compare(0, prefix, kClientWindowPrefix) != 0) return false;
  const std::string digits = name.substr(prefix);
  // Accepts one or two digits with no leading zero. 7 and 98 pass; 07, 099 and -1 are refused here
  // or in the digit loop, and 99 fails the final range test.
  if (digits.size() > 2 || (digits.size() == 2 && digits[0] == '0')) return false;
  int n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  return n <= kMaxClientWindowNumber;
}

}  // namespace broker
