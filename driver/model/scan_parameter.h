// The scan parameter record a host hands to SetScanParameter (declared in the public header)
// and the option bits the driver reads.
#pragma once
#include <cstdint>

#include "rm305xt/rm305xt.h"

// ExtScanParam bit: continuous scanning.
constexpr uint16_t kExtScanContinuous = 0x2000;
