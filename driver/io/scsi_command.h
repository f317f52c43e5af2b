// The scanner's SCSI-2 style 10-byte command blocks and its fixed-format sense data: one named
// setter or getter per field, so that no caller handles raw offsets. Multi-byte fields are
// big-endian.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>

#include "platform/bytes.h"

namespace scsi {

enum Opcode : uint8_t {
  kTestUnitReady = 0x00,
  kRequestSense = 0x03,
  kMediaCheck = 0x08,
  kInquiry = 0x12,
  kReserveUnit = 0x16,
  kReleaseUnit = 0x17,
  kScan = 0x1B,
  kSetWindow = 0x24,
  kRead10 = 0x28,
  kSend10 = 0x2A,
  kObjectPosition = 0x31,
};

// Data-type codes of READ(10) / SEND(10) that this layer handles itself.
enum DataType : uint8_t {
  kTypeImage = 0x00,
  kTypeNvm = 0x69,
  kTypeCalibrationState = 0x6D,
  kTypeButton = 0xA1,
};

inline constexpr uint32_t kCommandSize = 10;
inline constexpr uint16_t kDefaultQualifier = 0x0A0D;
inline constexpr uint32_t kMaxTransferLength = 0xFFFFFF;  // 24-bit length field

class CommandBlock {
 public:
  explicit CommandBlock(uint8_t opcode = 0) { bytes_[0] = opcode; }

  const uint8_t* Bytes() const { return bytes_.data(); }
  uint8_t Opcode() const { return bytes_[0]; }
  uint8_t DataType() const { return bytes_[2]; }

  // Byte 1.
  void SetLogicalUnit(uint8_t unit) { bytes_[1] = static_cast<uint8_t>(unit << 5); }
  void SetCalibrationStateFlag(bool on) { bytes_[1] = on ? 1 : 0; }
  void SetPositionKind(uint8_t kind) { bytes_[1] = kind & 7; }
  // Byte 2.
  void SetDataType(uint8_t type) { bytes_[2] = type; }
  // Byte 3.
  void SetMediaCode(uint8_t code) { bytes_[3] = code; }
  void SetTypeModifier(uint8_t value) { bytes_[3] = value; }
  // Byte 4: INQUIRY, REQUEST SENSE and MEDIA CHECK.
  void SetAllocationLength(uint8_t length) { bytes_[4] = length; }
  // Bytes 4-5: READ(10) and SEND(10).
  void SetQualifier(uint16_t qualifier) { plat::put_be16(&bytes_[4], qualifier); }
  // Byte 5.
  void SetControl(uint8_t control) { bytes_[5] = control; }
  void SetReleaseLevel(uint8_t level) { bytes_[5] = level; }
  void SetScanSides(bool first, bool second) {
    bytes_[5] = static_cast<uint8_t>((first ? 0x80 : 0) | (second ? 0x40 : 0));
  }
  // Bytes 6-8.
  void SetTransferLength(uint32_t length) { plat::put_be24(&bytes_[6], length); }

 private:
  std::array<uint8_t, kCommandSize> bytes_{};
};

// READ(10) and SEND(10) of a data type: qualifier in bytes 4-5, length in bytes 6-8.
inline CommandBlock TransferBlock(Opcode opcode, uint8_t type, uint32_t length,
                                  uint16_t qualifier) {
  CommandBlock block(opcode);
  block.SetDataType(type);
  block.SetQualifier(qualifier);
  block.SetTransferLength(length);
  return block;
}
inline CommandBlock Read10(uint8_t type, uint32_t length, uint16_t qualifier = 0) {
  return TransferBlock(kRead10, type, length, qualifier);
}
inline CommandBlock Send10(uint8_t type, uint32_t length, uint16_t qualifier = 0) {
  return TransferBlock(kSend10, type, length, qualifier);
}

inline constexpr uint32_t kSenseSize = 32;
inline constexpr uint8_t kSenseShortLength = 22;
inline constexpr uint8_t kSenseExtendedLength = 32;

// Fixed-format sense data as REQUEST SENSE returns it.
class SenseData {
 public:
  uint8_t* Bytes() { return bytes_.data(); }
  const uint8_t* Bytes() const { return bytes_.data(); }
  void Clear() { bytes_.fill(0); }
  void Assign(const uint8_t* data) { std::memcpy(bytes_.data(), data, kSenseSize); }

  uint8_t ErrorCode() const { return bytes_[0]; }
  uint8_t Key() const { return bytes_[2] & 0x0F; }
  uint8_t InformationHigh() const { return bytes_[3]; }
  uint32_t Information() const { return plat::get_be32(&bytes_[3]); }
  uint16_t AscAscq() const { return static_cast<uint16_t>(bytes_[12] << 8 | bytes_[13]); }
  uint32_t Vendor1() const { return plat::get_be24(&bytes_[22]); }
  uint32_t Vendor2() const { return plat::get_be24(&bytes_[25]); }
  uint32_t Vendor3() const { return plat::get_be32(&bytes_[28]); }

 private:
  std::array<uint8_t, kSenseSize> bytes_{};
};

}  // namespace scsi
