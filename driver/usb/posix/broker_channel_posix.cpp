// No broker service outside Windows: the service window is never found, so every object runs
// in direct mode.
#include "usb/broker_client.h"

namespace broker {
namespace {

class NoServiceChannel : public ClientChannel {
 public:
  bool FindServiceWindow() override { return false; }
  bool StartReceiver() override { return false; }
  bool ReceiverReady() override { return false; }
  std::string ReceiverName() override { return {}; }
  bool Send(uint32_t, const void*, size_t) override { return false; }
  void WaitReceiverEnd(uint32_t) override {}
  void Sleep(uint32_t) override {}
};

}  // namespace

ClientChannel& PlatformClientChannel() {
  static NoServiceChannel channel;
  return channel;
}

}  // namespace broker
