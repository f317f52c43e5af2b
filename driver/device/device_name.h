// Device names: the texts that name a scanner to a host ("usb:0x3A53:0x0305:SN1"), parsed
// into matching patterns and matched against the records the transports enumerate.
#pragma once
#include <cstddef>
#include <cstdint>

#include "device/device_record.h"
#include "device/model_entry.h"

// Longest name text ParseDeviceName looks at, and the most parts it splits it into.
constexpr size_t kMaxDeviceNameLength = 255;
constexpr size_t kMaxDeviceNameParts = 16;

// Writes the record's name text at its offset 0: the form of its kind, then ":" and the
// serial when the record has one. A kind without a form gives "???" alone.
void BuildDeviceName(DeviceRecord& record);
void BuildDeviceName(DeviceInfo& info);
// The first 1024 bytes of the record with the name text rebuilt.
void ToDeviceInfo(const DeviceRecord& record, DeviceInfo* info);

// Clears the entry and fills it from a name. Prefixes are compared ignoring case; a prefix
// outside the list gives kind 0 (matches nothing) with the whole first part as serial filter.
// Longer names are cut at kMaxDeviceNameLength, further colons stay in the last part, and
// every part is cut to its field.
void ParseDeviceName(ModelEntry& entry, const char* text);

// True when the record is a device the entry describes. A serial filter and a record serial
// that are both non-empty must be equal (case matters).
bool MatchDevice(const ModelEntry& entry, const DeviceRecord& record);

// "USB 3A53:0305" and the like, for the information window; cut to outSize.
void GetDeviceDisplayName(const ModelEntry& entry, char* out, size_t outSize);
