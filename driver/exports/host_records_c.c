/* The public header compiled as C: a host written in C sees the same record sizes. */
#include "rm305xt/rm305xt.h"

_Static_assert(sizeof(DeviceIds) == 128, "DeviceIds");
_Static_assert(sizeof(DeviceInfo) == 1024, "DeviceInfo");
