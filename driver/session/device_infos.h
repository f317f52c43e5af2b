// The DeviceInfo arrays handed to a host: allocated here with new[], freed by
// DestroyDeviceList with delete[].
#pragma once
#include <cstdint>

#include "rm305xt/rm305xt.h"

// Zeroed; nullptr when memory is short (or a test makes it so).
DeviceInfo* AllocDeviceInfos(uint32_t count);
// Every following AllocDeviceInfos fails while set, as on a machine out of memory.
void FailDeviceInfoAllocationForTest(bool fail);
