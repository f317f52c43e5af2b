// The transports the device list asks for devices, in order: each enumerates its devices and
// creates the I/O object of one.
#pragma once
#include <cstdint>

#include "device/device_record.h"

class IoObject;

// Fills *records with an array of *count records from AllocDeviceRecords (new[]) of the devices
// the filter keeps (asked before a device is probed); the caller frees it with
// FreeDeviceRecords. With no device the array may be nullptr and the count 0.
using EnumerateFn = bool (*)(DeviceFilter filter, DeviceRecord** records, uint32_t* count);
// A new I/O object for the device (owned by the caller), or nullptr. The filter is the one its
// own re-listing uses. *refused gets the long code of a device whose lock was refused.
using TransportFactory = IoObject* (*)(const DeviceRecord& record, DeviceFilter filter,
                                       uint32_t* refused);

struct TransportEntry {
  EnumerateFn pfnEnumerate;
  TransportFactory pfnCreate;
};

// Ended by a row of nulls.
extern const TransportEntry g_TransportTable[];
