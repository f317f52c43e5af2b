// The record a transport fills for each device it enumerates; its first 1024 bytes are the
// host's DeviceInfo.
#pragma once
#include <cstddef>
#include <cstdint>

#include "rm305xt/rm305xt.h"  // DeviceIds, DeviceInfo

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

// Which enumerated devices a transport keeps; asked before a device is probed. Null keeps
// every device.
using DeviceFilter = bool (*)(const DeviceRecord& record);

// The record arrays of the transports' enumerations: allocated with new[] here, freed by the
// caller with FreeDeviceRecords. Zeroed; nullptr when memory is short.
DeviceRecord* AllocDeviceRecords(uint32_t count);
void FreeDeviceRecords(DeviceRecord* records);
