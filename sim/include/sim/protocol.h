// The device's side of the wire: USB ids, the chip's vendor command codes, the command set
// behind them and the byte layouts the device answers with. Kept here on purpose (not shared
// with the driver) so that the simulator checks the driver instead of mirroring it.
#pragma once
#include <cstdint>
#include <cstring>

namespace sim {

inline constexpr uint16_t kVendorId = 0x3A53;
inline constexpr uint16_t kProductId = 0x0305;

// The access library hands out handles 1..26.
inline constexpr int kMaxHandle = 26;

// Vendor command codes of the chip.
enum VendorCode : uint8_t {
  kCodeCommand = 0,    // SetData: command block + data-out; GetData: data-in
  kCodeStatus = 1,     // GetData: 4-byte status word, host order
  kCodeImageInfo = 2,  // GetData: 24-byte image-ready record, host order
  kCodeVendorId = 3,   // GetData: 2 bytes, big-endian
  kCodeProductId = 4,  // GetData: 2 bytes, big-endian
};

inline constexpr uint32_t kCdbSize = 10;
inline constexpr uint32_t kStatusSize = 4;
inline constexpr uint32_t kImageInfoSize = 24;
inline constexpr uint32_t kIdSize = 2;

// Offsets inside the image-ready record (u32 each).
inline constexpr uint32_t kInfoStatus = 0;
inline constexpr uint32_t kInfoA = 12;
inline constexpr uint32_t kInfoB = 16;
inline constexpr uint32_t kInfoAddr = 20;

// Status field of the image-ready record.
enum ImageStatus : uint32_t {
  kImageNotReady = 0,
  kImageReady = 1,
  kImageAborted = 2,
  kImageEndOfPage = 3,
};

// Chip memory address at which a ready image block is placed.
inline constexpr uint32_t kImageAddress = 0x00400000;

enum Opcode : uint8_t {
  kOpTestUnitReady = 0x00,
  kOpRequestSense = 0x03,
  kOpMediaCheck = 0x08,
  kOpInquiry = 0x12,
  kOpReserveUnit = 0x16,
  kOpReleaseUnit = 0x17,
  kOpScan = 0x1B,
  kOpSetWindow = 0x24,
  kOpRead10 = 0x28,
  kOpSend10 = 0x2A,
  kOpObjectPosition = 0x31,
};

// Data-type codes of READ(10) / SEND(10) (block byte 2) that the device understands itself.
enum DataType : uint8_t {
  kTypeImage = 0x00,
  kTypeCalibrationStart = 0x60,  // SEND
  kTypeNvm = 0x69,               // READ
  kTypeCalibrationState = 0x6D,  // READ
  kTypeNvmWrite = 0x85,          // SEND
  kTypeLamp = 0xA0,              // READ and SEND
  kTypeButton = 0xA1,            // READ
};

inline constexpr uint16_t kNvmQualifier = 0x0A0D;
inline constexpr uint16_t kPartnerQualifier = 0x00F0;

inline constexpr uint32_t kInquirySize = 165;
inline constexpr uint32_t kNvmSize = 128;
inline constexpr uint32_t kPartnerSize = 160;
inline constexpr uint32_t kSenseSize = 32;
inline constexpr uint32_t kButtonSize = 16;
inline constexpr uint32_t kCalibrationStateSize = 4;

// NVM record fields the device fills itself.
inline constexpr uint32_t kNvmSerial = 46;
inline constexpr uint32_t kNvmSerialSize = 24;

// Status word of a check condition (any non-zero value means one).
inline constexpr uint32_t kCheckCondition = 2;

// Sense keys and additional sense codes (ASC << 8 | ASCQ) the device reports.
enum SenseKey : uint8_t {
  kKeyNoSense = 0x0,
  kKeyNotReady = 0x2,
  kKeyIllegalRequest = 0x5,
};
inline constexpr uint16_t kAscParameterLength = 0x1A00;   // data-out length wrong
inline constexpr uint16_t kAscInvalidOpcode = 0x2000;
inline constexpr uint16_t kAscInvalidField = 0x2400;      // field in the command block
inline constexpr uint16_t kAscUnitNotSupported = 0x2500;
inline constexpr uint16_t kAscInvalidParameter = 0x2600;  // field in the data-out bytes
inline constexpr uint16_t kAscSequenceError = 0x2C00;
inline constexpr uint16_t kAscEndOfPage = 0x8004;
inline constexpr uint16_t kAscNoPaper = 0x8003;

// Fixed-format sense data offsets.
inline constexpr uint32_t kSenseErrorCode = 0;
inline constexpr uint32_t kSenseKeyByte = 2;
inline constexpr uint32_t kSenseInformation = 3;  // u32 big-endian
inline constexpr uint32_t kSenseAdditionalLength = 7;
inline constexpr uint32_t kSenseAsc = 12;
inline constexpr uint32_t kSenseAscq = 13;
inline constexpr uint32_t kSenseVendor1 = 22;  // 24-bit big-endian
inline constexpr uint32_t kSenseVendor2 = 25;  // 24-bit big-endian
inline constexpr uint32_t kSenseVendor3 = 28;  // u32 big-endian
inline constexpr uint8_t kSenseFixedCurrent = 0x70;

// Byte order helpers: command blocks and scanner data are big-endian, chip records host order.
inline uint16_t get_be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t get_be24(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
}
inline uint32_t get_be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | get_be24(p + 1);
}
inline void put_be16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void put_be24(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 16);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v);
}
inline void put_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  put_be24(p + 1, v);
}
inline void put_host32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, sizeof v); }
inline uint32_t get_host32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace sim
