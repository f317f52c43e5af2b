/* The public header compiled as C: a host written in C sees the same record sizes. */
#include "rm305xt/rm305xt.h"

_Static_assert(sizeof(DeviceIds) == 128, "DeviceIds");
_Static_assert(sizeof(DeviceInfo) == 1024, "DeviceInfo");
_Static_assert(sizeof(ScanParameter) == 69, "ScanParameter");
_Static_assert(sizeof(NVMData) == 128, "NVMData");
_Static_assert(sizeof(EdgeData) == 12, "EdgeData");
_Static_assert(sizeof(NVMInitData) == 55, "NVMInitData");
_Static_assert(sizeof(OVNVMBlock) == 160, "OVNVMBlock");
_Static_assert(sizeof(EndorserNVMData) == 128, "EndorserNVMData");
_Static_assert(sizeof(ScannerAbility) == 44, "ScannerAbility");
_Static_assert(sizeof(ScannerAbilityEx) == 142, "ScannerAbilityEx");
