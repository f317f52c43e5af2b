// The broker service's build of the USB access class: direct mode only, no trace, seventeen
// members that the service program exports under their decorated names.
#pragma once
#include <cstdint>
#include <memory>

#include "usb/data_information.h"
#include "usb/nvusb_api.h"

#ifndef KQ_SERVICE_EXPORT
#define KQ_SERVICE_EXPORT
#endif

namespace plat {
class DynamicLibrary;
}

class CNT96226 {
 public:
  static constexpr int kMaxDevices = 26;
  static constexpr unsigned long kInitialTimeOut = 10;

  // Loads and binds the library; a failure leaves the object unloaded.
  CNT96226();
  virtual ~CNT96226();
  CNT96226(const CNT96226&) = delete;
  CNT96226& operator=(const CNT96226&) = delete;

  KQ_SERVICE_EXPORT int Open();
  KQ_SERVICE_EXPORT int Close();
  KQ_SERVICE_EXPORT int Initialize();
  KQ_SERVICE_EXPORT int Check();
  KQ_SERVICE_EXPORT int EnumAvailableDevice();
  static int CountAvailableDeviceCallbackFunc(void* context, int handle);
  KQ_SERVICE_EXPORT int GetFirstAvailableDevice();
  KQ_SERVICE_EXPORT int ConnectToDevice(int hDevice);
  KQ_SERVICE_EXPORT int DisconnectDevice(int hDevice);
  KQ_SERVICE_EXPORT int ConnectIsAvailable(int hDevice);
  KQ_SERVICE_EXPORT int VenderCmd_GetData(int hDevice, unsigned char cmd, void* pData,
                                          unsigned long nBytes);
  KQ_SERVICE_EXPORT int VenderCmd_SetData(int hDevice, unsigned char cmd, void* pData,
                                          unsigned long nBytes);
  KQ_SERVICE_EXPORT int MemoryWrite(int hDevice, unsigned long dwAddr, unsigned long nBytes,
                                    void* pData);
  KQ_SERVICE_EXPORT int MemoryRead(int hDevice, unsigned long dwAddr, unsigned long nBytes,
                                   void* pData);
  KQ_SERVICE_EXPORT unsigned long GetProcessAddress(int hDevice, const char* name);
  KQ_SERVICE_EXPORT int Call(int hDevice, unsigned long value, void* pData, unsigned long length);
  KQ_SERVICE_EXPORT unsigned long DeviceTimeOutGet(int hDevice);
  KQ_SERVICE_EXPORT int DeviceTimeOutSet(int hDevice, unsigned long value);

  int DeviceCount() const { return m_nDeviceCount; }
  const int32_t* DeviceHandles() const { return DeviceHandleTable; }
  // An announcement or a device change starts from an empty table.
  void ClearDevices();
  unsigned long DeviceTimeOut() const { return m_dwDeviceTimeOut; }

  // How the library is loaded (the service uses the wide call); nullptr: the platform's.
  using LibraryLoader = std::unique_ptr<plat::DynamicLibrary> (*)();
  static void SetLibraryLoader(LibraryLoader loader);
  // Where VenderCmd_SetData's log texts go (nullptr: nowhere).
  using LogSink = void (*)(const char* text);
  static void SetLogSink(LogSink sink);

 private:
  bool Usable(int hDevice) const { return m_hLibNvUSB && hDevice > 0; }
  bool Usable(int hDevice, const void* data, unsigned long count) const {
    return Usable(hDevice) && data && count != 0 && FitsU32(count);
  }
  // The library takes 32-bit counts; a wider unsigned long must not be cut.
  static bool FitsU32(unsigned long v) {
    return static_cast<unsigned long>(static_cast<uint32_t>(v)) == v;
  }

  std::unique_ptr<plat::DynamicLibrary> m_hLibNvUSB;
  int32_t DeviceHandleTable[kMaxDevices] = {};
  int32_t m_nDeviceCount = 0;
  DataInformation m_Information = {};
  unsigned long m_dwDeviceTimeOut = kInitialTimeOut;
  nvusb::EntryPoints m_api;
};
