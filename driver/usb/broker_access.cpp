// Broker mode of CNT96226: each member fills the process's request record and sends it to the
// broker service; answered members take the reply the receive window stored meanwhile.
#include <cstring>

#include "core/log.h"
#include "usb/broker_client.h"
#include "usb/usb_access.h"

namespace broker {

void ReplySlot::Arm() {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_ = true;
  full_ = false;
  memory_.clear();
}

void ReplySlot::Disarm() {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_ = false;
  full_ = false;
  memory_.clear();
}

bool ReplySlot::Offer(uint32_t code, const void* data, size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!pending_ || full_) return false;
  if (code == kCodeCommand) {
    if (!DecodeServiceMessage(data, size, &message_)) return false;
  } else if (code == kCodeMemory) {
    if (size != 0 && !data) return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    memory_.assign(bytes, bytes + size);
  } else {
    return false;
  }
  code_ = code;
  full_ = true;
  return true;
}

bool ReplySlot::TakeMessage(ServiceMessage* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!full_ || code_ != kCodeCommand) return false;
  *out = message_;
  full_ = false;
  return true;
}

bool ReplySlot::TakeMemory(std::vector<uint8_t>* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!full_ || code_ != kCodeMemory) return false;
  out->swap(memory_);
  memory_.clear();
  full_ = false;
  return true;
}

ReplySlot& ProcessReplySlot() {
  static ReplySlot slot;
  return slot;
}

namespace {

ClientChannel* g_testChannel = nullptr;

ClientChannel& Channel() { return g_testChannel ? *g_testChannel : PlatformClientChannel(); }

// One request in flight per process: from filling the request record to taking the reply.
// The receive thread never takes it.
std::mutex& RequestMutex() {
  static std::mutex mutex;
  return mutex;
}

// The process's request record.
ServiceMessage& RequestRecord() {
  static ServiceMessage record = {};
  return record;
}

class BrokerAccess : public CNT96226::Access {
 public:
  int Open() override { return 1; }
  int Initialize() override { return 1; }
  // Broker mode loads no library.
  bool Loaded() const override { return false; }
  uintptr_t LibraryToken() const override { return 0; }

  int Close() override {
    std::lock_guard<std::mutex> lock(RequestMutex());
    CloseLocked();
    return 1;
  }

  int EnumAvailableDevice(CNT96226* owner) override {
    std::lock_guard<std::mutex> lock(RequestMutex());
    if (!WaitReady()) {
      CloseLocked();
      LogPrintf(1, "<= temp_time_count>=3, CNT96226::EnumAvailableDevice ret = %d", 0);
      return 0;
    }
    ServiceMessage& m = Fill("EnumAvailableDevice", 0);
    LogPrintf(1, "WindowsName=%s", m.cRecvWindowName);
    LogPrintf(1, "ready send");
    ServiceMessage reply;
    const bool answered = Ask(&reply);
    LogPrintf(1, "finish send");
    if (!answered) return 0;
    LogPrintf(1, "get message");
    int count = reply.nDeviceCount;
    if (count < 0) count = 0;
    if (count > static_cast<int>(kHandleCount)) count = static_cast<int>(kHandleCount);
    for (int i = 0; i < count; ++i)
      CNT96226::CountAvailableDeviceCallbackFunc(owner, reply.DeviceHandleTable[i]);
    return reply.nResult != 0 ? 1 : 0;
  }

  int ConnectToDevice(int hDevice) override { return SendUnanswered("ConnectToDevice", hDevice); }
  int ConnectIsAvailable(int hDevice) override {
    return SendUnanswered("ConnectIsAvailable", hDevice);
  }

  int VenderCmd_GetData(int hDevice, unsigned char cmd, void* pData,
                        unsigned int nBytes) override {
    if (!pData || nBytes == 0 || !Fits(nBytes, kReadDataSize)) return 0;
    std::lock_guard<std::mutex> lock(RequestMutex());
    if (!WaitReady()) return 0;
    ServiceMessage& m = Fill("VenderCmd_GetData", hDevice);
    m.iCmd = cmd;
    m.nBytes = nBytes;
    ServiceMessage reply;
    if (!Ask(&reply) || reply.nResult == 0 || reply.nBytes != nBytes) return 0;
    std::memcpy(pData, reply.ReadData, nBytes);
    return 1;
  }

  int VenderCmd_SetData(int hDevice, unsigned char cmd, void* pData,
                        unsigned int nBytes) override {
    if (!pData || nBytes == 0 || !Fits(nBytes, kWriteDataSize)) return 0;
    std::lock_guard<std::mutex> lock(RequestMutex());
    if (!WaitReady()) return 0;
    LogPrintf(1, "iCmd = %d, nBytes = %d", cmd, static_cast<int>(nBytes));
    LogHexDump(1, pData, nBytes);
    ServiceMessage& m = Fill("VenderCmd_SetData", hDevice);
    m.iCmd = cmd;
    m.nBytes = nBytes;
    std::memcpy(m.WriteData, pData, nBytes);
    ServiceMessage reply;
    return Ask(&reply) && reply.nResult != 0 ? 1 : 0;
  }

  int MemoryRead(int hDevice, unsigned int dwAddr, unsigned int nBytes, void* pData) override {
    if (!pData || nBytes == 0) return 0;
    std::lock_guard<std::mutex> lock(RequestMutex());
    if (!WaitReady()) return 0;
    LogPrintf(1, "dwAddr = %d, nBytes = %d", static_cast<int>(dwAddr), static_cast<int>(nBytes));
    ServiceMessage& m = Fill("MemoryRead", hDevice);
    m.nBytes = nBytes;
    m.dwAddr = dwAddr;
    ReplySlot& slot = ProcessReplySlot();
    slot.Arm();
    std::vector<uint8_t> bytes;
    const bool answered = Send() && slot.TakeMemory(&bytes);
    slot.Disarm();
    // The service sends no bytes when the read failed.
    if (!answered || bytes.size() != nBytes) return 0;
    std::memcpy(pData, bytes.data(), nBytes);
    return 1;
  }

  // The object's own time-out stays: the service keeps the device's.
  int DeviceTimeOutSet(int hDevice, unsigned int value, uint32_t*) override {
    std::lock_guard<std::mutex> lock(RequestMutex());
    ServiceMessage& m = Fill("DeviceTimeOutSet", hDevice);
    m.dwTimeOutSet = value;
    Send();
    return 1;
  }

 private:
  static bool Fits(unsigned int nBytes, size_t area) {
    if (nBytes <= area) return true;
    LogPrintf(1, "Broker: %u bytes exceed %u", nBytes, static_cast<unsigned>(area));
    return false;
  }

  // Up to three checks of the receive window, each starting the thread when none runs.
  static bool WaitReady() {
    ClientChannel& channel = Channel();
    for (int i = 0; i < kReadyChecks; ++i) {
      channel.StartReceiver();
      if (channel.ReceiverReady()) return true;
      channel.Sleep(kReadyCheckIntervalMs);
    }
    return false;
  }

  // The request record with the receiver's name, the command and the handle; the other
  // request fields are those of the command and are set by the caller.
  static ServiceMessage& Fill(const char* command, int hDevice) {
    ServiceMessage& m = RequestRecord();
    m = ServiceMessage{};
    SetFieldText(m.cRecvWindowName, Channel().ReceiverName());
    SetFieldText(m.cCommand, command);
    m.nDeviceCount = hDevice;
    return m;
  }

  static bool Send() {
    uint8_t wire[kServiceMessageSize];
    EncodeServiceMessage(RequestRecord(), wire);
    return Channel().Send(kCodeCommand, wire, sizeof wire);
  }

  // Sends the request; the reply must be stored by the time Send returns.
  static bool Ask(ServiceMessage* reply) {
    ReplySlot& slot = ProcessReplySlot();
    slot.Arm();
    const bool answered = Send() && slot.TakeMessage(reply);
    slot.Disarm();
    return answered;
  }

  int SendUnanswered(const char* command, int hDevice) {
    std::lock_guard<std::mutex> lock(RequestMutex());
    Fill(command, hDevice);
    Send();
    return 1;
  }

  // The service closes our window; waiting for the thread to end lets the next object start
  // a fresh one instead of finding the dying one.
  static void CloseLocked() {
    Fill("Close", 0);
    Send();
    Channel().WaitReceiverEnd(kCloseWaitMs);
  }
};

}  // namespace

void SetClientChannelForTest(ClientChannel* channel) { g_testChannel = channel; }

std::unique_ptr<CNT96226::Access> MakeBrokerAccessIfServiceRuns() {
  ClientChannel& channel = Channel();
  if (!channel.FindServiceWindow()) return nullptr;
  channel.StartReceiver();
  return std::make_unique<BrokerAccess>();
}

}  // namespace broker
