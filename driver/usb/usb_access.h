// The seam between CNT96226's members and the way they reach the device. The members keep
// their traces and their table; an Access carries the calls out.
#pragma once
#include <cstdint>
#include <memory>

#include "usb/nt96226.h"

class CNT96226::Access {
 public:
  virtual ~Access() = default;

  virtual int Open() = 0;
  virtual int Close() = 0;
  virtual int Initialize() = 0;
  virtual bool Loaded() const = 0;
  // Value the destructor trace shows for the library handle (0 when none).
  virtual uintptr_t LibraryToken() const = 0;

  // Calls CountAvailableDeviceCallbackFunc(owner, handle) once per device.
  virtual int EnumAvailableDevice(CNT96226* owner) = 0;
  virtual int ConnectToDevice(int hDevice) = 0;
  virtual int ConnectIsAvailable(int hDevice) = 0;
  virtual int VenderCmd_GetData(int hDevice, unsigned char cmd, void* pData,
                                unsigned int nBytes) = 0;
  virtual int VenderCmd_SetData(int hDevice, unsigned char cmd, void* pData,
                                unsigned int nBytes) = 0;
  virtual int MemoryRead(int hDevice, unsigned int dwAddr, unsigned int nBytes, void* pData) = 0;
  // timeOut is the object's device time-out field, for the modes that keep it.
  virtual int DeviceTimeOutSet(int hDevice, unsigned int value, uint32_t* timeOut) = 0;
};

// Direct mode: the access library loaded into this process.
std::unique_ptr<CNT96226::Access> MakeDirectAccess(CNT96226::LibraryLoader loader);
