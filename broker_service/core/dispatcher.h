// The broker service's request handling: every WM_COPYDATA that reaches the service window
// comes here, is checked, run on the service's one USB access object and answered.
// Senders are other processes and the service runs as LocalSystem, so nothing in a message
// is trusted: its size, its texts, its counts and the window it names.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "broker_service/core/service_log.h"
#include "usb/service_message.h"

namespace service {

// The service's CNT96226 as the dispatcher calls it.
class UsbObject {
 public:
  virtual ~UsbObject() = default;
  virtual int Close() = 0;
  virtual int EnumAvailableDevice() = 0;
  virtual int DeviceCount() const = 0;
  virtual const int32_t* DeviceHandles() const = 0;  // 26 entries
  virtual void ClearDevices() = 0;
  virtual int GetFirstAvailableDevice() = 0;
  virtual int ConnectToDevice(int h) = 0;
  virtual int DisconnectDevice(int h) = 0;
  virtual int ConnectIsAvailable(int h) = 0;
  virtual int VenderCmd_GetData(int h, uint8_t cmd, void* data, uint32_t n) = 0;
  virtual int VenderCmd_SetData(int h, uint8_t cmd, void* data, uint32_t n) = 0;
  virtual int MemoryRead(int h, uint32_t addr, uint32_t n, void* data) = 0;
  virtual uint32_t DeviceTimeOutGet(int h) = 0;
  virtual int DeviceTimeOutSet(int h, uint32_t value) = 0;
};

// The real object over the service build of CNT96226.
std::unique_ptr<UsbObject> MakeCntObject();

// The window side of the service.
class WindowSide {
 public:
  using Window = uintptr_t;  // 0: none
  virtual ~WindowSide() = default;
  // Finds the service window by name and keeps it; false when there is none.
  virtual bool RefreshServiceWindow() = 0;
  virtual bool HasServiceWindow() const = 0;
  virtual uint32_t LastError() const = 0;
  // A top-level window whose class and title are both name.
  virtual Window FindReceiver(const std::string& name) = 0;
  // WM_COPYDATA with a bounded wait; false when it was not delivered in time.
  virtual bool SendCopyData(Window to, uint32_t code, const void* data, size_t size) = 0;
  virtual bool SendClose(Window to) = 0;
  virtual void Sleep(uint32_t ms) = 0;
};

class Dispatcher {
 public:
  // The largest MemoryRead served: eight times the largest image block.
  static constexpr uint32_t kMaxMemoryRead = 16u << 20;

  using ObjectFactory = std::function<std::unique_ptr<UsbObject>()>;
  Dispatcher(WindowSide& windows, ServiceLog& log, ObjectFactory factory,
             std::function<void()> readSettings);

  // WM_COPYDATA as received (data may be null).
  void OnCopyData(uint32_t code, const void* data, size_t size);
  // WM_DEVICECHANGE: a fresh object with an empty table.
  void OnDeviceChange();

  UsbObject* Object() const { return object_.get(); }

 private:
  void WindowControl(const void* data, size_t size);
  void Request(const broker::ServiceMessage& request);
  // Answers with the reply record; false when the receiver is missing or did not take it.
  bool Answer(WindowSide::Window receiver);

  void EnumAvailableDevice(const broker::ServiceMessage& rq, WindowSide::Window receiver,
                           const std::string& name);
  void GetData(const broker::ServiceMessage& rq, WindowSide::Window receiver,
               const std::string& name);
  void SetData(const broker::ServiceMessage& rq, WindowSide::Window receiver,
               const std::string& name);
  void MemoryRead(const broker::ServiceMessage& rq, WindowSide::Window receiver,
                  const std::string& name);

  WindowSide& windows_;
  ServiceLog& log_;
  ObjectFactory factory_;
  std::function<void()> readSettings_;
  std::unique_ptr<UsbObject> object_;
  // Shared by all answers; fields an answer does not write keep earlier values.
  broker::ServiceMessage reply_ = {};
};

}  // namespace service
