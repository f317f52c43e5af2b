// Every entry point the library can export. Which ones a build exports is decided by its
// export list (exports.list, less what the variant leaves out), not here.
#include "global_bus.h"
#include "nvusb_api.h"

using sim::GlobalBus;

extern "C" {

int NvUSB_EnumAvailableDevice(void* context, NvUSB_EnumCallback callback) {
  return GlobalBus().EnumAvailableDevice(context, callback);
}

int NvUSB_GetFirstAvailableDevice(void) { return GlobalBus().GetFirstAvailableDevice(); }

int NvUSB_ConnectToDevice(int handle) { return GlobalBus().ConnectToDevice(handle); }

int NvUSB_DisconnectDevice(int handle) { return GlobalBus().DisconnectDevice(handle); }

int NvUSB_ConnectIsAvailable(int handle) { return GlobalBus().ConnectIsAvailable(handle); }

int NvUSB_VenderCmd_GetData(int handle, unsigned char command, void* buffer, unsigned int count) {
  return GlobalBus().VenderCmdGetData(handle, command, buffer, count);
}

int NvUSB_VenderCmd_SetData(int handle, unsigned char command, void* buffer, unsigned int count) {
  return GlobalBus().VenderCmdSetData(handle, command, buffer, count);
}

int NvUSB_MemoryWrite(int handle, unsigned int address, unsigned int count, void* buffer) {
  return GlobalBus().MemoryWrite(handle, address, count, buffer);
}

int NvUSB_MemoryRead(int handle, unsigned int address, unsigned int count, void* buffer) {
  return GlobalBus().MemoryRead(handle, address, count, buffer);
}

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

int NvUSBSim_LoadScenario(const char* path) {
  return GlobalBus().LoadFile(path == nullptr ? "" : path) ? 1 : 0;
}

}  // extern "C"
