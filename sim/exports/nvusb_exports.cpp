// The required entry points, except NvUSB_MemoryRead (its own file, so that one build can
// leave it out), and NvUSB_DisconnectDevice.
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

}  // extern "C"
