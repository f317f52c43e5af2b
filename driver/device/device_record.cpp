/*
 * Allocates zeroed device record arrays with nothrow new[] and frees them with the matching
 * delete[].
 */
#include "device/device_record.h"

#include <new>

DeviceRecord* AllocDeviceRecords(uint32_t count) { return new (std::nothrow) DeviceRecord[count](); }

void FreeDeviceRecords(DeviceRecord* records) { delete[] records; }
