// The dispatcher's view of the service build of CNT96226.
#include "broker_service/core/dispatcher.h"
#include "usb/service/nt96226.h"

namespace service {
namespace {

// Adapter that forwards each UsbObject call unchanged to its one CNT96226 member, so the
// dispatcher reaches the device library only through the interface; all device state lives in
// cnt_.
class CntObject : public UsbObject {
 public:
  int Close() override { return cnt_.Close(); }
  int EnumAvailableDevice() override { return cnt_.EnumAvailableDevice(); }
  int DeviceCount() const override { return cnt_.DeviceCount(); }
  const int32_t* DeviceHandles() const override { return cnt_.DeviceHandles(); }
  void ClearDevices() override { cnt_.ClearDevices(); }
  int GetFirstAvailableDevice() override { return cnt_.GetFirstAvailableDevice(); }
  int ConnectToDevice(int h) override { return cnt_.ConnectToDevice(h); }
  int DisconnectDevice(int h) override { return cnt_.DisconnectDevice(h); }
  int ConnectIsAvailable(int h) override { return cnt_.ConnectIsAvailable(h); }
  int VenderCmd_GetData(int h, uint8_t cmd, void* data, uint32_t n) override {
    return cnt_.VenderCmd_GetData(h, cmd, data, n);
  }
  int VenderCmd_SetData(int h, uint8_t cmd, void* data, uint32_t n) override {
    return cnt_.VenderCmd_SetData(h, cmd, data, n);
  }
  int MemoryRead(int h, uint32_t addr, uint32_t n, void* data) override {
    return cnt_.MemoryRead(h, addr, n, data);
  }
  uint32_t DeviceTimeOutGet(int h) override {
    // The member's timeout result is converted to the interface's uint32_t.
    return static_cast<uint32_t>(cnt_.DeviceTimeOutGet(h));
  }
  int DeviceTimeOutSet(int h, uint32_t value) override { return cnt_.DeviceTimeOutSet(h, value); }

 private:
  CNT96226 cnt_;
};

}  // namespace

// Each call builds a new adapter with its own CNT96226, so every announcement or device change
// that calls the factory gets a fresh instance.
std::unique_ptr<UsbObject> MakeCntObject() { return std::make_unique<CntObject>(); }

}  // namespace service
