// Fakes around the service's dispatcher: a window side that records what the service sends
// and to whom, a USB object over the simulated bus, and a log that keeps its bytes.
#pragma once
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "broker_service/core/dispatcher.h"
#include "sim/bus.h"

namespace brokertest {

struct Sent {
  service::WindowSide::Window to;
  uint32_t code;  // 1055, 1056, or 0 for WM_CLOSE
  std::vector<uint8_t> data;
};

class FakeWindows : public service::WindowSide {
 public:
  // Windows that exist, by class-and-title name; a hung one never takes a message.
  std::map<std::string, Window> windows;
  std::vector<Window> hung;
  bool serviceWindow = true;
  std::vector<Sent> sent;
  std::vector<std::string> lookedUp;
  // Called for each delivered copy-data (the client's receive window in loopback tests).
  std::function<void(uint32_t, const void*, size_t)> deliver;

  bool RefreshServiceWindow() override { return serviceWindow; }
  bool HasServiceWindow() const override { return serviceWindow; }
  uint32_t LastError() const override { return 1400; }
  Window FindReceiver(const std::string& name) override {
    lookedUp.push_back(name);
    auto it = windows.find(name);
    return it == windows.end() ? 0 : it->second;
  }
  bool SendCopyData(Window to, uint32_t code, const void* data, size_t size) override {
    if (IsHung(to)) return false;
    const auto* p = static_cast<const uint8_t*>(data);
    sent.push_back({to, code, std::vector<uint8_t>(p, p + (data ? size : 0))});
    if (deliver) deliver(code, data, size);
    return true;
  }
  bool SendClose(Window to) override {
    if (IsHung(to)) return false;
    sent.push_back({to, 0, {}});
    return true;
  }
  void Sleep(uint32_t) override {}

 private:
  bool IsHung(Window w) const {
    for (Window h : hung)
      if (h == w) return true;
    return false;
  }
};

// The service's USB object over a simulated bus (the bus keeps the call log).
class BusObject : public service::UsbObject {
 public:
  explicit BusObject(sim::Bus& bus) : bus_(bus) {}
  int Close() override { return closeResult; }
  int EnumAvailableDevice() override {
    ClearDevices();
    return bus_.EnumAvailableDevice(this, [](void* ctx, int h) {
      auto* self = static_cast<BusObject*>(ctx);
      if (h <= 0 || self->count_ >= 26) return 0;
      self->handles_[self->count_++] = h;
      return 1;
    });
  }
  int DeviceCount() const override { return count_; }
  const int32_t* DeviceHandles() const override { return handles_; }
  void ClearDevices() override {
    std::memset(handles_, 0, sizeof handles_);
    count_ = 0;
  }
  int GetFirstAvailableDevice() override { return bus_.GetFirstAvailableDevice(); }
  int ConnectToDevice(int h) override { return bus_.ConnectToDevice(h); }
  int DisconnectDevice(int h) override { return bus_.DisconnectDevice(h); }
  int ConnectIsAvailable(int h) override { return bus_.ConnectIsAvailable(h); }
  int VenderCmd_GetData(int h, uint8_t cmd, void* data, uint32_t n) override {
    return n ? bus_.VenderCmdGetData(h, cmd, data, n) : 0;
  }
  int VenderCmd_SetData(int h, uint8_t cmd, void* data, uint32_t n) override {
    return n ? bus_.VenderCmdSetData(h, cmd, data, n) : 0;
  }
  int MemoryRead(int h, uint32_t addr, uint32_t n, void* data) override {
    return n ? bus_.MemoryRead(h, addr, n, data) : 0;
  }
  uint32_t DeviceTimeOutGet(int h) override { return bus_.DeviceTimeOutGet(h); }
  int DeviceTimeOutSet(int h, uint32_t value) override { return bus_.DeviceTimeOutSet(h, value); }

  int closeResult = 1;

 private:
  sim::Bus& bus_;
  int32_t handles_[26] = {};
  int count_ = 0;
};

// A log whose bytes stay in memory, at a fixed time of day.
struct MemoryLog {
  std::string bytes;
  service::ServiceLog log{service::LogOutput{
      [this](const std::string&, const void* d, size_t n) {
        bytes.append(static_cast<const char*>(d), n);
      },
      [] { return service::TimeOfDay{9, 5, 7, 42}; }}};
  MemoryLog() { log.Configure(true, "ServiceLog.txt"); }
};

}  // namespace brokertest
