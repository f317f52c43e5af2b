// The four entry points a host may do without (the partial build leaves this file out).
#include "global_bus.h"
#include "nvusb_api.h"

using sim::GlobalBus;

extern "C" {

unsigned int NvUSB_GetProcAddress(int handle, const char* name) {
  return GlobalBus().GetProcAddress(handle, name);
}

int NvUSB_Call(int handle, unsigned int value, void* buffer, unsigned int length) {
  return GlobalBus().Call(handle, value, buffer, length);
}

unsigned int NvUSB_Cfg_DeviceTimeOutGet(int handle) { return GlobalBus().DeviceTimeOutGet(handle); }

int NvUSB_Cfg_DeviceTimeOutSet(int handle, unsigned int timeout) {
  return GlobalBus().DeviceTimeOutSet(handle, timeout);
}

}  // extern "C"
