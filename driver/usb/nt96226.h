// The USB access class: the only code that touches the scanner's USB chip. It binds the chip
// vendor's USB access library by name and offers its functions on a table of device handles.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "usb/data_information.h"

namespace plat {
class DynamicLibrary;
}

class CNT96226 {
 public:
  static constexpr int kMaxDevices = 26;
  static constexpr uint32_t kInitialTimeOut = 10;

  // Binds the library (direct mode); a failure leaves the object unloaded, so every device
  // member fails. Never throws except for allocation failure.
  CNT96226();
  virtual ~CNT96226();
  CNT96226(const CNT96226&) = delete;
  CNT96226& operator=(const CNT96226&) = delete;

  // Every member returns 1 for success and 0 for failure.
  int Open();
  int Close();
  int Initialize();
  int EnumAvailableDevice();
  static int CountAvailableDeviceCallbackFunc(void* context, int handle);
  int ConnectToDevice(int hDevice);
  int ConnectIsAvailable(int hDevice);
  int VenderCmd_GetData(int hDevice, unsigned char cmd, void* pData, unsigned int nBytes);
  int VenderCmd_SetData(int hDevice, unsigned char cmd, void* pData, unsigned int nBytes);
  int MemoryRead(int hDevice, unsigned int dwAddr, unsigned int nBytes, void* pData);
  int DeviceTimeOutSet(int hDevice, unsigned int value);

  // True while the access library is loaded and bound.
  bool IsLibraryLoaded() const;
  // True when the requests go to the broker service instead of a library of this process.
  bool IsBrokered() const { return m_bBrokered; }
  int DeviceCount() const { return m_nDeviceCount; }
  // Handle at index (0 .. DeviceCount()-1); 0 outside.
  int DeviceHandle(int index) const;
  // The image-ready record; the USB transport reads it here.
  DataInformation& Information() { return m_Information; }
  uint32_t DeviceTimeOut() const { return m_dwDeviceTimeOut; }

  // File name the library is loaded by.
  static const char* LibraryName();
  // Tests replace how the library is loaded (the name is still the one above); nullptr
  // restores the platform loader.
  using LibraryLoader = std::unique_ptr<plat::DynamicLibrary> (*)(const std::string& name);
  static void SetLibraryLoaderForTest(LibraryLoader loader);

  // How the members reach the device; direct mode calls the loaded library.
  class Access;

 private:
  std::unique_ptr<Access> m_access;
  int32_t DeviceHandleTable[kMaxDevices] = {};
  int32_t m_nDeviceCount = 0;
  DataInformation m_Information = {};
  uint32_t m_dwDeviceTimeOut = kInitialTimeOut;
  bool m_bBrokered = false;
};
