// The record a transport fills for each device it enumerates, and its exported prefix.
#pragma once
#include <cstddef>
#include <cstdint>

enum DeviceKind : int32_t {
  DEVICE_NONE = 0,
  DEVICE_USB = 1,
  DEVICE_SCSI = 2,
  DEVICE_FIREWIRE = 3,
  DEVICE_DUALUSB = 0x101,
  DEVICE_TCPIP = 0x201,
  DEVICE_VIRTUAL = 0xF01,
};

#pragma pack(push, 1)
// Bytes 512..639 of a record and the same area of a model table row, by kind. USB: vendor and
// product id. Dual USB: also the second pair. TCP/IP: the IPv4 octets in order (first octet at
// the lowest byte) and the port. Text kinds: the first text (8 bytes, not terminated when all 8
// are used) and the second text.
union DeviceIds {
  struct {
    uint16_t wVendorId;
    uint16_t wProductId;
    uint16_t wVendorId2;
    uint16_t wProductId2;
  } usb;
  struct {
    uint8_t abyAddress[4];
    uint16_t wPort;
  } tcp;
  struct {
    char szFirst[8];
    char szSecond[120];
  } text;
  uint8_t raw[128];
};
static_assert(sizeof(DeviceIds) == 128);

// Host byte order; every text is zero-terminated.
struct DeviceRecord {
  char szName[256];     // device name, built by BuildDeviceName when handed to a host
  char szVendor[64];    // 8 INQUIRY characters, trailing blanks removed
  char szProduct[64];   // 16 INQUIRY characters, trailing blanks removed
  char szSerial[128];   // SN field of the non-volatile memory
  DeviceIds id;
  int32_t kind;                 // DeviceKind
  uint8_t byScanMethods;        // INQUIRY byte 62
  uint8_t reserved[379];
  char szAddress[512];          // TCP/IP: a.b.c.d:port as the host gave it
  char szLockName[512];         // name of the device lock
  int32_t hDevice;              // handle of the USB access class
};
#pragma pack(pop)

static_assert(sizeof(DeviceRecord) == 2052);
static_assert(offsetof(DeviceRecord, szVendor) == 256);
static_assert(offsetof(DeviceRecord, szProduct) == 320);
static_assert(offsetof(DeviceRecord, szSerial) == 384);
static_assert(offsetof(DeviceRecord, id) == 512);
static_assert(offsetof(DeviceRecord, id.usb.wProductId) == 514);
static_assert(offsetof(DeviceRecord, id.usb.wVendorId2) == 516);
static_assert(offsetof(DeviceRecord, id.usb.wProductId2) == 518);
static_assert(offsetof(DeviceRecord, id.tcp.wPort) == 516);
static_assert(offsetof(DeviceRecord, id.text.szSecond) == 520);
static_assert(offsetof(DeviceRecord, kind) == 640);
static_assert(offsetof(DeviceRecord, byScanMethods) == 644);
static_assert(offsetof(DeviceRecord, szAddress) == 1024);
static_assert(offsetof(DeviceRecord, szLockName) == 1536);
static_assert(offsetof(DeviceRecord, hDevice) == 2048);

// What GetDeviceList hands a host: the first 1024 bytes of a record, name rebuilt.
#pragma pack(push, 1)
struct DeviceInfo {
  char szName[256];
  char szVendor[64];
  char szProduct[64];
  char szSerial[128];
  DeviceIds id;
  int32_t kind;
  uint8_t byScanMethods;
  uint8_t reserved[379];
};
#pragma pack(pop)
static_assert(sizeof(DeviceInfo) == 1024);
static_assert(offsetof(DeviceInfo, szVendor) == 256);
static_assert(offsetof(DeviceInfo, szProduct) == 320);
static_assert(offsetof(DeviceInfo, szSerial) == 384);
static_assert(offsetof(DeviceInfo, id) == 512);
static_assert(offsetof(DeviceInfo, kind) == 640);
static_assert(offsetof(DeviceInfo, byScanMethods) == 644);

// The record arrays of the transports' enumerations: allocated with new[] here, freed by the
// caller with FreeDeviceRecords. Zeroed; nullptr when memory is short.
DeviceRecord* AllocDeviceRecords(uint32_t count);
void FreeDeviceRecords(DeviceRecord* records);
