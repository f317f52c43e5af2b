// The chip vendor's USB access library as the driver binds it: the thirteen entry points, their
// types and their exported names. Results are non-zero on success.
#pragma once

namespace nvusb {

using EnumCallback = int (*)(void* context, int handle);

using EnumAvailableDeviceFn = int (*)(void* context, EnumCallback callback);
using GetFirstAvailableDeviceFn = int (*)();
using ConnectToDeviceFn = int (*)(int handle);
using DisconnectDeviceFn = int (*)(int handle);
using ConnectIsAvailableFn = int (*)(int handle);
using VenderCmdGetDataFn = int (*)(int handle, unsigned char command, void* buffer,
                                   unsigned int count);
using VenderCmdSetDataFn = int (*)(int handle, unsigned char command, void* buffer,
                                   unsigned int count);
using MemoryWriteFn = int (*)(int handle, unsigned int address, unsigned int count,
                              void* buffer);
using MemoryReadFn = int (*)(int handle, unsigned int address, unsigned int count, void* buffer);
using GetProcAddressFn = unsigned int (*)(int handle, const char* name);
using CallFn = int (*)(int handle, unsigned int value, void* buffer, unsigned int length);
using CfgDeviceTimeOutGetFn = unsigned int (*)(int handle);
using CfgDeviceTimeOutSetFn = int (*)(int handle, unsigned int timeout);

// Entry points in their binding order; null when the library does not export one.
struct EntryPoints {
  // Initialize fails when this slot stays null. It is called with the CNT96226 object as context
  // and the static count callback, which appends each positive handle to the object's device
  // table.
  EnumAvailableDeviceFn EnumAvailableDevice = nullptr;
  GetFirstAvailableDeviceFn GetFirstAvailableDevice = nullptr;
  ConnectToDeviceFn ConnectToDevice = nullptr;
  // Initialize binds this slot without requiring it, so a library lacking the export still loads.
  // The DisconnectDevice member then returns 0.
  DisconnectDeviceFn DisconnectDevice = nullptr;
  ConnectIsAvailableFn ConnectIsAvailable = nullptr;
  VenderCmdGetDataFn VenderCmd_GetData = nullptr;
  VenderCmdSetDataFn VenderCmd_SetData = nullptr;
  MemoryWriteFn MemoryWrite = nullptr;
  MemoryReadFn MemoryRead = nullptr;
  // GetProcAddress, Call and both time-out entry points are also bound without being required. The
  // members using them return 0 while their slot is null.
  GetProcAddressFn GetProcAddress = nullptr;
  CallFn Call = nullptr;
  CfgDeviceTimeOutGetFn Cfg_DeviceTimeOutGet = nullptr;
  CfgDeviceTimeOutSetFn Cfg_DeviceTimeOutSet = nullptr;
};

// Each name is the exported symbol looked up for the EntryPoints member in the same position. A
// name that matches no export leaves its slot null, and for a required slot that makes Initialize
// return 0.
inline constexpr const char* kEnumAvailableDevice = "NvUSB_EnumAvailableDevice";
inline constexpr const char* kGetFirstAvailableDevice = "NvUSB_GetFirstAvailableDevice";
inline constexpr const char* kConnectToDevice = "NvUSB_ConnectToDevice";
inline constexpr const char* kDisconnectDevice = "NvUSB_DisconnectDevice";
inline constexpr const char* kConnectIsAvailable = "NvUSB_ConnectIsAvailable";
inline constexpr const char* kVenderCmdGetData = "NvUSB_VenderCmd_GetData";
inline constexpr const char* kVenderCmdSetData = "NvUSB_VenderCmd_SetData";
inline constexpr const char* kMemoryWrite = "NvUSB_MemoryWrite";
inline constexpr const char* kMemoryRead = "NvUSB_MemoryRead";
inline constexpr const char* kGetProcAddress = "NvUSB_GetProcAddress";
inline constexpr const char* kCall = "NvUSB_Call";
inline constexpr const char* kCfgDeviceTimeOutGet = "NvUSB_Cfg_DeviceTimeOutGet";
inline constexpr const char* kCfgDeviceTimeOutSet = "NvUSB_Cfg_DeviceTimeOutSet";

}  // namespace nvusb
