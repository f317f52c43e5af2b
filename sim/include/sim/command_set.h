// The SCSI-style command set the device understands, whatever carries it: opcodes, data types,
// the sizes of the records it answers with, status and sense. Kept here on purpose (not shared
// with the driver) so that the simulator checks the driver instead of mirroring it.
#pragma once
#include <cstdint>

namespace sim {

inline constexpr uint32_t kCdbSize = 10;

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
  kTypeScanProfile = 0xA6,       // q2 SEND clears, q1 SEND stores / READ reads the list
  kTypeNetworkValue = 0xA7,      // qualifier = the value's type; SEND stores, READ reads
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

}  // namespace sim
