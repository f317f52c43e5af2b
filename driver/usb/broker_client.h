// Broker mode of CNT96226: while the broker service's window exists, every member becomes a
// request sent to the service, which runs it on its own object and answers the client window
// of this process. The decisions live here; the window side sits behind ClientChannel.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "usb/nt96226.h"
#include "usb/service_message.h"

namespace broker {

// The window side of one process: the service window, the receive thread and its window.
class ClientChannel {
 public:
  virtual ~ClientChannel() = default;
  // Looks the service window up again and keeps it (process-wide); true when found.
  virtual bool FindServiceWindow() = 0;
  // Starts the receive thread unless one runs; false when it cannot be started.
  virtual bool StartReceiver() = 0;
  // The client window exists and the receive thread runs its loop.
  virtual bool ReceiverReady() = 0;
  virtual std::string ReceiverName() = 0;
  // Sends to the service window and returns once the service has handled the message.
  virtual bool Send(uint32_t code, const void* data, size_t size) = 0;
  // Waits at most ms for the receive thread to end.
  virtual void WaitReceiverEnd(uint32_t ms) = 0;
  virtual void Sleep(uint32_t ms) = 0;
};

// The one reply of the request in flight. The receive window stores into it while the
// requester is still blocked in Send; it never waits, so a reply nobody asked for, a second
// reply or a malformed one is dropped.
class ReplySlot {
 public:
  // A request is about to be sent: empty slot, replies accepted.
  void Arm();
  // Replies no longer accepted; whatever came is dropped.
  void Disarm();
  // From the receive window. True when stored.
  bool Offer(uint32_t code, const void* data, size_t size);
  // The stored 1055 reply, when one came.
  bool TakeMessage(ServiceMessage* out);
  // The stored 1056 bytes, when they came.
  bool TakeMemory(std::vector<uint8_t>* out);

 private:
  std::mutex mutex_;
  bool pending_ = false;
  bool full_ = false;
  uint32_t code_ = 0;
  ServiceMessage message_ = {};
  std::vector<uint8_t> memory_;
};

// The process-wide slot the receive window stores into.
ReplySlot& ProcessReplySlot();

// The platform's channel (no service window outside Windows).
ClientChannel& PlatformClientChannel();
// Tests replace the channel; nullptr restores the platform's.
void SetClientChannelForTest(ClientChannel* channel);

// Broker access when the service window exists (the receive thread started), else nullptr.
std::unique_ptr<CNT96226::Access> MakeBrokerAccessIfServiceRuns();

// Readiness checks before an answered request, and their spacing.
inline constexpr int kReadyChecks = 3;
inline constexpr uint32_t kReadyCheckIntervalMs = 1000;
// How long Close waits for the receive thread to end.
inline constexpr uint32_t kCloseWaitMs = 2000;

}  // namespace broker
