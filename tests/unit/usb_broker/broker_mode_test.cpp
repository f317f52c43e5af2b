#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "broker_fakes.h"
#include "io/asic_io.h"
#include "usb/broker_client.h"
#include "usb/nt96226.h"

namespace {

using broker::ServiceMessage;

// The process's window side: "sending" runs the service's dispatcher, whose answers reach
// the process-wide reply slot as the receive window would store them.
class LoopbackChannel : public broker::ClientChannel {
 public:
  bool serviceUp = true;
  int readyAfterChecks = 0;  // ReceiverReady is false this many times first
  int starts = 0, checks = 0;
  std::vector<uint32_t> sleeps, waits;
  std::vector<std::string> commands;
  // Replaces the service when set: gets each request, may offer replies itself.
  std::function<void(const ServiceMessage&)> impostor;
  service::Dispatcher* dispatcher = nullptr;

  bool FindServiceWindow() override { return serviceUp; }
  bool StartReceiver() override {
    ++starts;
    return true;
  }
  bool ReceiverReady() override { return checks++ >= readyAfterChecks; }
  std::string ReceiverName() override { return "Pocketra_LLD0"; }
  bool Send(uint32_t code, const void* data, size_t size) override {
    ServiceMessage m;
    if (broker::DecodeServiceMessage(data, size, &m)) commands.push_back(m.cCommand);
    if (impostor) {
      impostor(m);
    } else {
      dispatcher->OnCopyData(code, data, size);
    }
    return true;
  }
  void WaitReceiverEnd(uint32_t ms) override { waits.push_back(ms); }
  void Sleep(uint32_t ms) override { sleeps.push_back(ms); }
};

class BrokerModeTest : public ::testing::Test {
 protected:
  BrokerModeTest() {
    windows.windows = {{"Pocketra_LLD0", 100}};
    windows.deliver = [](uint32_t code, const void* data, size_t size) {
      broker::ProcessReplySlot().Offer(code, data, size);
    };
    channel.dispatcher = &dispatcher;
    broker::SetClientChannelForTest(&channel);
    dispatcher.OnCopyData(broker::kCodeWindow, broker::kAnnounceText, broker::kAnnounceLength);
  }
  ~BrokerModeTest() override { broker::SetClientChannelForTest(nullptr); }

  static void Reply(const ServiceMessage& m) {
    uint8_t wire[broker::kServiceMessageSize];
    broker::EncodeServiceMessage(m, wire);
    broker::ProcessReplySlot().Offer(broker::kCodeCommand, wire, sizeof wire);
  }

  sim::Bus bus;
  brokertest::FakeWindows windows;
  brokertest::MemoryLog mlog;
  service::Dispatcher dispatcher{windows, mlog.log,
                                 [this] { return std::make_unique<brokertest::BusObject>(bus); },
                                 nullptr};
  LoopbackChannel channel;
};

TEST_F(BrokerModeTest, MembersRunInTheServiceAndResultsComeBack) {
  CNT96226 cnt;
  EXPECT_FALSE(cnt.IsLibraryLoaded());
  EXPECT_EQ(1, channel.starts);
  ASSERT_EQ(1, cnt.EnumAvailableDevice());
  ASSERT_EQ(1, cnt.DeviceCount());
  EXPECT_EQ(1, cnt.DeviceHandle(0));
  EXPECT_EQ(1, cnt.ConnectToDevice(1));
  EXPECT_TRUE(bus.IsConnected(0));
  uint8_t cdb[10] = {0x12, 0, 0, 0, 0xA5};
  EXPECT_EQ(1, cnt.VenderCmd_SetData(1, 0, cdb, sizeof cdb));
  uint8_t inquiry[165] = {};
  ASSERT_EQ(1, cnt.VenderCmd_GetData(1, 0, inquiry, sizeof inquiry));
  EXPECT_EQ(0, std::memcmp(inquiry + 8, "PERIVANE", 8));
  EXPECT_EQ(1, cnt.DeviceTimeOutSet(1, 30));
  EXPECT_EQ(10u, cnt.DeviceTimeOut());  // the object's own value stays
  EXPECT_EQ(30u, bus.DeviceTimeOutGet(1));
  // No image read is current, so the device sends nothing and the read fails.
  uint8_t block[100];
  EXPECT_EQ(0, cnt.MemoryRead(1, 0x00400000, sizeof block, block));
  EXPECT_TRUE(channel.sleeps.empty());
}

TEST_F(BrokerModeTest, OversizeTransfersAreRefusedUnsent) {
  CNT96226 cnt;
  std::vector<uint8_t> big(2048);
  EXPECT_EQ(0, cnt.VenderCmd_SetData(1, 0, big.data(), 257));
  EXPECT_EQ(0, cnt.VenderCmd_GetData(1, 0, big.data(), 1025));
  EXPECT_EQ(0, cnt.VenderCmd_GetData(1, 0, big.data(), 0));
  EXPECT_TRUE(channel.commands.empty());
}

// A READ whose data the broker cannot carry is refused before its command block goes out: the
// device would otherwise wait for a data phase that never comes.
TEST_F(BrokerModeTest, TheUsbTransportRefusesAnOversizeReadBeforeTheCommand) {
  CAsicIO io(nullptr);
  channel.commands.clear();
  std::vector<uint8_t> data(2048);
  EXPECT_FALSE(io.ReadWithQualifier(data.data(), 1025, 0x86, 0, 0));
  EXPECT_EQ(io.GetLongStatus(), 2023u);
  EXPECT_TRUE(channel.commands.empty());
  // The largest read it carries goes out.
  io.ReadWithQualifier(data.data(), 1024, 0x86, 0, 0);
  ASSERT_FALSE(channel.commands.empty());
  EXPECT_EQ(channel.commands[0], "VenderCmd_SetData");
}

TEST_F(BrokerModeTest, AWindowNotReadyInThreeChecksFailsTheAnsweredRequest) {
  channel.readyAfterChecks = 3;
  CNT96226 cnt;
  EXPECT_EQ(0, cnt.EnumAvailableDevice());
  EXPECT_EQ(std::vector<uint32_t>({1000, 1000, 1000}), channel.sleeps);
  EXPECT_EQ(std::vector<std::string>({"Close"}), channel.commands);
  EXPECT_EQ(1 + 3, channel.starts);  // each check starts the thread when none runs
  uint8_t b[4];
  channel.readyAfterChecks = 100;
  channel.commands.clear();
  EXPECT_EQ(0, cnt.VenderCmd_GetData(1, 1, b, 4));
  EXPECT_TRUE(channel.commands.empty());
}

TEST_F(BrokerModeTest, RepliesThatDoNotMatchTheRequestAreNotTaken) {
  CNT96226 cnt;
  const struct {
    const char* what;
    int32_t count;
    int expectedCount;
  } enums[] = {{"count above the table", 99, 26}, {"negative count", -5, 0}, {"three", 3, 3}};
  for (const auto& c : enums) {
    channel.impostor = [&](const ServiceMessage&) {
      ServiceMessage r = {};
      r.nResult = 1;
      r.nDeviceCount = c.count;
      for (int i = 0; i < 26; ++i) r.DeviceHandleTable[i] = i + 1;
      Reply(r);
      r.nDeviceCount = 1;
      Reply(r);  // a second reply is dropped
    };
    EXPECT_EQ(1, cnt.EnumAvailableDevice()) << c.what;
    EXPECT_EQ(c.expectedCount, cnt.DeviceCount()) << c.what;
  }

  // GetData: only a reply carrying exactly the count is taken.
  uint8_t buf[8];
  std::memset(buf, 0xEE, sizeof buf);
  channel.impostor = [](const ServiceMessage&) {
    ServiceMessage r = {};
    r.nResult = 1;
    r.nBytes = 1024;
    std::memset(r.ReadData, 0x11, sizeof r.ReadData);
    Reply(r);
  };
  EXPECT_EQ(0, cnt.VenderCmd_GetData(1, 0, buf, sizeof buf));
  EXPECT_EQ(0xEE, buf[0]);

  // MemoryRead: only bytes of exactly the count.
  for (size_t sent : {size_t{0}, size_t{7}, size_t{9}}) {
    channel.impostor = [sent](const ServiceMessage&) {
      std::vector<uint8_t> bytes(sent, 0x22);
      broker::ProcessReplySlot().Offer(broker::kCodeMemory, bytes.data(), bytes.size());
    };
    EXPECT_EQ(0, cnt.MemoryRead(1, 0, sizeof buf, buf)) << sent;
  }
  channel.impostor = [](const ServiceMessage&) {
    uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    broker::ProcessReplySlot().Offer(broker::kCodeMemory, bytes, sizeof bytes);
  };
  EXPECT_EQ(1, cnt.MemoryRead(1, 0, sizeof buf, buf));
  EXPECT_EQ(8, buf[7]);

  // A reply with no request in flight, or of the wrong size, is never stored.
  uint8_t wire[broker::kServiceMessageSize] = {};
  EXPECT_FALSE(broker::ProcessReplySlot().Offer(broker::kCodeCommand, wire, sizeof wire));
  broker::ProcessReplySlot().Arm();
  EXPECT_FALSE(broker::ProcessReplySlot().Offer(broker::kCodeCommand, wire, sizeof wire - 1));
  EXPECT_FALSE(broker::ProcessReplySlot().Offer(1054, wire, 11));
  broker::ProcessReplySlot().Disarm();
}

TEST_F(BrokerModeTest, CloseAsksTheServiceAndWaitsForTheReceiveThread) {
  {
    CNT96226 cnt;
    EXPECT_EQ(1, cnt.Close());
    EXPECT_EQ(std::vector<uint32_t>({2000}), channel.waits);
    ASSERT_FALSE(windows.sent.empty());
    EXPECT_EQ(0u, windows.sent.back().code);  // WM_CLOSE to our window
  }
  // Destroying a broker object sends nothing more.
  EXPECT_EQ(std::vector<std::string>({"Close"}), channel.commands);

  channel.serviceUp = false;
  CNT96226 direct;  // the service went away: this one loads the library itself
  EXPECT_EQ(1u, channel.commands.size());
}

}  // namespace
