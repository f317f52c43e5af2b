// The broker message: one USB request from a driver process to the broker service, or the
// reply to one, carried by WM_COPYDATA. Both sides build and read it through the codec below;
// the record itself never lies over received bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace broker {

// WM_COPYDATA codes.
inline constexpr uint32_t kCodeWindow = 1054;   // "WindowCreat" / "TerminateDriver"
inline constexpr uint32_t kCodeCommand = 1055;  // one ServiceMessage
inline constexpr uint32_t kCodeMemory = 1056;   // raw MemoryRead bytes

inline constexpr const char* kServiceWindowName = "Pocketra_Service";
inline constexpr const char* kClientWindowPrefix = "Pocketra_LLD";
inline constexpr int kMaxClientWindowNumber = 98;
// The announcement is the first 11 characters of "WindowCreate", unterminated.
inline constexpr const char kAnnounceText[] = "WindowCreat";
inline constexpr size_t kAnnounceLength = 11;
inline constexpr const char kTerminateText[] = "TerminateDriver";

inline constexpr size_t kNameSize = 128;
inline constexpr size_t kWriteDataSize = 256;
inline constexpr size_t kReadDataSize = 1024;
inline constexpr size_t kHandleCount = 26;

#pragma pack(push, 1)
struct ServiceMessage {
  char cRecvWindowName[kNameSize];  // request: the client window to answer
  char cCommand[kNameSize];         // request: the CNT96226 member name
  uint8_t WriteData[kWriteDataSize];
  uint8_t ReadData[kReadDataSize];
  uint8_t iCmd;
  uint8_t Reserved[3];
  int32_t nDeviceCount;  // request: device handle; reply: count or handle
  int32_t DeviceHandleTable[kHandleCount];
  uint32_t nBytes;
  uint32_t dwAddr;
  uint32_t dwTimeOutGet;
  uint32_t dwTimeOutSet;
  int32_t nResult;
};
#pragma pack(pop)

inline constexpr size_t kServiceMessageSize = 1668;
static_assert(sizeof(ServiceMessage) == kServiceMessageSize);
static_assert(offsetof(ServiceMessage, cRecvWindowName) == 0x000);
static_assert(offsetof(ServiceMessage, cCommand) == 0x080);
static_assert(offsetof(ServiceMessage, WriteData) == 0x100);
static_assert(offsetof(ServiceMessage, ReadData) == 0x200);
static_assert(offsetof(ServiceMessage, iCmd) == 0x600);
static_assert(offsetof(ServiceMessage, Reserved) == 0x601);
static_assert(offsetof(ServiceMessage, nDeviceCount) == 0x604);
static_assert(offsetof(ServiceMessage, DeviceHandleTable) == 0x608);
static_assert(offsetof(ServiceMessage, nBytes) == 0x670);
static_assert(offsetof(ServiceMessage, dwAddr) == 0x674);
static_assert(offsetof(ServiceMessage, dwTimeOutGet) == 0x678);
static_assert(offsetof(ServiceMessage, dwTimeOutSet) == 0x67C);
static_assert(offsetof(ServiceMessage, nResult) == 0x680);

// Writes the record's 1668 wire bytes (little-endian integers).
void EncodeServiceMessage(const ServiceMessage& message, uint8_t* out);
// Reads a record; false (out untouched) unless size is exactly 1668 and data is given.
bool DecodeServiceMessage(const void* data, size_t size, ServiceMessage* out);

// A text field as text: up to 127 characters, stopping at the first NUL, whatever the sender
// left in the rest of the field.
std::string FieldText(const char (&field)[kNameSize]);
// Stores text cut to 127 characters, NUL-filled.
void SetFieldText(char (&field)[kNameSize], const std::string& text);

// "Pocketra_LLD%d" with n from 0 to 98 written plainly (no sign, no leading zero).
std::string ClientWindowName(int number);
bool IsClientWindowName(const std::string& name);

}  // namespace broker
