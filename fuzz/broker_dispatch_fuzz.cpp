// The broker service's message handling: a stream of WM_COPYDATA messages (code, size, bytes)
// decoded and dispatched onto a USB object that touches every byte it is given, so a count
// passed beyond a buffer is seen. Every answer must go to a protocol client window, as a whole
// reply record or a memory block of the size asked for; the codec must round-trip.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "broker_service/core/dispatcher.h"
#include "usb/service_message.h"

namespace {

[[noreturn]] void Fault() { std::abort(); }

class TouchingObject : public service::UsbObject {
 public:
  int Close() override { return 1; }
  int EnumAvailableDevice() override { return 1; }
  int DeviceCount() const override { return 1; }
  const int32_t* DeviceHandles() const override { return handles_; }
  void ClearDevices() override {}
  int GetFirstAvailableDevice() override { return 1; }
  int ConnectToDevice(int) override { return 1; }
  int DisconnectDevice(int) override { return 1; }
  int ConnectIsAvailable(int) override { return 1; }
  int VenderCmd_GetData(int, uint8_t, void* data, uint32_t n) override {
    if (n > broker::kReadDataSize) Fault();
    if (n) std::memset(data, 0xA5, n);
    return 1;
  }
  int VenderCmd_SetData(int, uint8_t, void* data, uint32_t n) override {
    if (n > broker::kWriteDataSize) Fault();
    volatile uint8_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) sum = sum + static_cast<uint8_t*>(data)[i];
    return 1;
  }
  int MemoryRead(int, uint32_t, uint32_t n, void* data) override {
    if (n > service::Dispatcher::kMaxMemoryRead) Fault();
    if (n) {  // the ends of the block, so a short buffer is seen without filling megabytes
      static_cast<uint8_t*>(data)[0] = 1;
      static_cast<uint8_t*>(data)[n - 1] = 2;
    }
    return 1;
  }
  uint32_t DeviceTimeOutGet(int) override { return 30; }
  int DeviceTimeOutSet(int, uint32_t) override { return 1; }

 private:
  int32_t handles_[broker::kHandleCount] = {1};
};

// Windows named by the input: protocol clients and others. Only a protocol client may ever
// be written to.
class Windows : public service::WindowSide {
 public:
  bool RefreshServiceWindow() override { return true; }
  bool HasServiceWindow() const override { return true; }
  uint32_t LastError() const override { return 0; }
  Window FindReceiver(const std::string& name) override {
    return broker::IsClientWindowName(name) ? 1 : 2;
  }
  bool SendCopyData(Window to, uint32_t code, const void* data, size_t size) override {
    if (to != 1) Fault();
    if (code == broker::kCodeCommand) {
      broker::ServiceMessage m;
      if (!broker::DecodeServiceMessage(data, size, &m)) Fault();
    } else if (code != broker::kCodeMemory || (size && !data) ||
               size > service::Dispatcher::kMaxMemoryRead) {
      Fault();
    }
    return deliver;
  }
  bool SendClose(Window to) override {
    if (to != 1) Fault();
    return true;
  }
  void Sleep(uint32_t) override {}
  bool deliver = true;
};

void CheckRoundTrip(const std::vector<uint8_t>& bytes) {
  broker::ServiceMessage m;
  if (!broker::DecodeServiceMessage(bytes.data(), bytes.size(), &m)) {
    if (bytes.size() == broker::kServiceMessageSize) Fault();
    return;
  }
  uint8_t again[broker::kServiceMessageSize];
  broker::EncodeServiceMessage(m, again);
  if (std::memcmp(again, bytes.data(), sizeof again) != 0) Fault();
  if (broker::FieldText(m.cCommand).size() >= broker::kNameSize) Fault();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  Windows windows;
  service::LogOutput output;
  output.append = [](const std::string&, const void*, size_t n) {
    if (n > service::ServiceLog::kLineBuffer) Fault();  // one write never outgrows a line
  };
  output.now = [] { return service::TimeOfDay{1, 2, 3, 4}; };
  service::ServiceLog log(output);
  log.Configure(true, "ServiceLog.txt");
  service::Dispatcher dispatcher(
      windows, log, [] { return std::make_unique<TouchingObject>(); }, nullptr);

  for (int i = 0; i < 16 && in.remaining_bytes() > 0; ++i) {
    const uint32_t codes[] = {broker::kCodeWindow, broker::kCodeCommand, broker::kCodeMemory,
                              in.ConsumeIntegral<uint32_t>()};
    const uint32_t code = in.PickValueInArray(codes);
    windows.deliver = in.ConsumeBool();
    if (in.ConsumeBool()) dispatcher.OnDeviceChange();
    std::vector<uint8_t> bytes;
    if (in.ConsumeBool()) {
      // A whole record, so the dispatcher's paths are reached rather than the size check.
      bytes = in.ConsumeBytes<uint8_t>(broker::kServiceMessageSize);
      bytes.resize(broker::kServiceMessageSize);
    } else {
      bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 2000));
    }
    CheckRoundTrip(bytes);
    // Each message in a buffer of its exact size, so a read past it is seen.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() ? bytes.size() : 1]);
    if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
    dispatcher.OnCopyData(code, bytes.empty() && in.ConsumeBool() ? nullptr : exact.get(),
                          bytes.size());
  }
  return 0;
}
