// Device kinds and the name prefix that stands for each in a device name.
#pragma once
#include <cstdint>

#include "device/device_record.h"

// "usb", "scsi", "dualusb", "tcpip", "virtual"; nullptr for none, FireWire (named as "scsi")
// and kinds outside the list.
const char* DeviceKindPrefix(int32_t kind);
// The kind a name prefix stands for, compared ignoring case; DEVICE_NONE when none does.
// Only the first prefixLength characters of the prefix are looked at.
DeviceKind DeviceKindFromPrefix(const char* prefix, uint32_t prefixLength);
// SCSI and FireWire devices are told apart by their two texts, not by ids.
constexpr bool IsScsiLikeKind(int32_t kind) { return kind == DEVICE_SCSI || kind == DEVICE_FIREWIRE; }
