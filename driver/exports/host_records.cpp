// The layout of every record that crosses the exported interface: size and every field offset,
// checked where the C++ side of the driver sees the records.
#include <cstddef>

#include "device/device_record.h"
#include "rm305xt/rm305xt.h"

static_assert(sizeof(DeviceIds) == 128);
static_assert(offsetof(DeviceIds, usb.wVendorId) == 0);
static_assert(offsetof(DeviceIds, usb.wProductId) == 2);
static_assert(offsetof(DeviceIds, usb.wVendorId2) == 4);
static_assert(offsetof(DeviceIds, usb.wProductId2) == 6);
static_assert(offsetof(DeviceIds, tcp.abyAddress) == 0);
static_assert(offsetof(DeviceIds, tcp.wPort) == 4);
static_assert(offsetof(DeviceIds, text.szFirst) == 0);
static_assert(offsetof(DeviceIds, text.szSecond) == 8);

static_assert(sizeof(DeviceInfo) == 1024);
static_assert(offsetof(DeviceInfo, szName) == 0);
static_assert(offsetof(DeviceInfo, szVendor) == 256);
static_assert(offsetof(DeviceInfo, szProduct) == 320);
static_assert(offsetof(DeviceInfo, szSerial) == 384);
static_assert(offsetof(DeviceInfo, id) == 512);
static_assert(offsetof(DeviceInfo, kind) == 640);
static_assert(offsetof(DeviceInfo, byScanMethods) == 644);
static_assert(offsetof(DeviceInfo, reserved) == 645);

// A host's DeviceInfo is the head of the driver's device record, copied as it is.
static_assert(sizeof(DeviceInfo) <= sizeof(DeviceRecord));
static_assert(offsetof(DeviceRecord, szVendor) == offsetof(DeviceInfo, szVendor));
static_assert(offsetof(DeviceRecord, szProduct) == offsetof(DeviceInfo, szProduct));
static_assert(offsetof(DeviceRecord, szSerial) == offsetof(DeviceInfo, szSerial));
static_assert(offsetof(DeviceRecord, id) == offsetof(DeviceInfo, id));
static_assert(offsetof(DeviceRecord, kind) == offsetof(DeviceInfo, kind));
static_assert(offsetof(DeviceRecord, byScanMethods) == offsetof(DeviceInfo, byScanMethods));
static_assert(offsetof(DeviceRecord, reserved) == offsetof(DeviceInfo, reserved));
