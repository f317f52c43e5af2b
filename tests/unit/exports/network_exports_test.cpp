// The network transport through the exports: a scanner selected by its network name is listed,
// set up and driven over the simulator's loopback TCP front end; a hostile address costs the
// other callers seconds only.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "io/socket_io.h"
#include "io/tcp_stream.h"
#include "log_test_support.h"
#include "model/rm305xt.h"
#include "platform/tcp.h"
#include "platform/time.h"
#include "rm305xt/rm305xt.h"
#include "session/model_table.h"
#include "sim/tcp_server.h"

namespace {

// The shipped table has no network model: the tests add one, the RM-305XT reached over TCP.
class NetworkExports : public logtest::LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    UseSettings(Key(1, 0));
    g_ModelTable[1].Set(DEVICE_TCPIP, "CRM305XT", &CreateRM305XT, 0, 0);
    server_ = std::make_unique<sim::TcpServer>(bus_, 0);
    ASSERT_TRUE(server_->Start());
  }
  void TearDown() override {
    TerminateDriver();
    server_->Stop();
    g_ModelTable[1].Clear();
    SelectDevice("");
    CTcpStream::SetTimeoutsForTest(0, 0, 0);
    CSocketIO::SetProbeBudgetForTest(0);
    LogFixture::TearDown();
  }
  // The network device selected before the first InitializeScanner, as a host does (the
  // network transport lists only the selected name), then set up over TCP.
  void StartOverTcp() {
    name_ = "tcpip:" + server_->AddressText() + ":PERIVANE:RM-305XT";
    ASSERT_EQ(InitializeDriver(), 1);
    ASSERT_EQ(SelectDevice(name_.c_str()), 1);
    ASSERT_EQ(InitializeScanner(), 1);
  }
  size_t TcpBlocks(uint8_t opcode) const {
    size_t n = 0;
    for (const auto& b : server_->Blocks()) n += !b.empty() && b[0] == opcode;
    return n;
  }

  sim::Bus bus_;
  std::unique_ptr<sim::TcpServer> server_;
  std::string name_;
};

TEST_F(NetworkExports, ListSetUpCommandsAndAScanOverTcp) {
  StartOverTcp();
  // Set up over the network: the inquiry of the probe and the set-up's commands came by TCP.
  EXPECT_GE(TcpBlocks(0x12), 1u);
  EXPECT_GE(server_->Blocks().size(), 3u);

  DeviceInfo* infos = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(GetDeviceList(&infos, &count, 0), 1);
  bool listed = false;
  for (uint32_t i = 0; i < count; ++i) listed |= std::strncmp(infos[i].szName, "tcpip:", 6) == 0;
  DestroyDeviceList(infos);
  EXPECT_TRUE(listed);

  const size_t before = TcpBlocks(0x2A);
  ASSERT_EQ(SetLEDNumber(5), 1);
  EXPECT_EQ(TcpBlocks(0x2A), before + 1);

  // One scan: no image data travels over this transport, so the page fails with a pair; it
  // neither hangs nor ends as an empty page with success.
  ScanParameter p{};
  p.ScanMethod = 1;
  p.ScanMode = 2;
  p.BitPerPixel = 8;
  p.XRes = p.YRes = 100;
  p.Width = 2480;
  p.Length = 3508;
  p.PixelNum = 824;
  p.LineNum = 100;
  p.byPagesThisJob = 1;
  ASSERT_EQ(SetScanParameter(&p), 1);
  auto scan = std::async(std::launch::async, [&] {
    if (StartScanJob() != 1) return std::string("job refused");
    std::string result = "no end";
    if (StartScan() == 1) {
      std::vector<uint8_t> block(0x10000);
      for (int i = 0; i < 1000; ++i) {
        IOStatus2 s{};
        s.dwSize = sizeof s;
        s.pBuffer = block.data();
        s.dwBufferSize = static_cast<uint32_t>(block.size());
        const int32_t r = ReadScanEx2(&s);
        if (r != 1) {
          result = "failed";
          break;
        }
        if (s.bStatus[0] & 1) {
          result = "ended";
          break;
        }
      }
      StopScan();
    } else {
      result = "failed";
    }
    EndScanJob();
    return result;
  });
  const bool ended = scan.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  if (!ended) DoCancel();  // the reads never end by themselves: stop them so the case ends
  EXPECT_TRUE(ended) << "the scan over TCP did not end";
  EXPECT_EQ(scan.get(), "failed");
  int32_t code = 0;
  GetLastStatusCode(0, &code);
  EXPECT_EQ(code, 2023);
}

// A peer that trickles one byte at a time: the probe inside InitializeScanner holds the driver
// alone, and another thread's export must get its turn within seconds.
TEST_F(NetworkExports, AHostileAddressCostsOtherThreadsSecondsOnly) {
  CTcpStream::SetTimeoutsForTest(300, 100, 300);
  CSocketIO::SetProbeBudgetForTest(2000);
  plat::TcpListener listener;
  ASSERT_TRUE(listener.Listen(0));
  const std::string name = "tcpip:127.0.0.1:" + std::to_string(listener.Port()) + ":a:b";
  ASSERT_EQ(InitializeDriver(), 1);
  ASSERT_EQ(SelectDevice(name.c_str()), 1);
  std::atomic<bool> stop{false};
  std::atomic<int> accepted{0};
  std::thread peer([&] {
    std::vector<std::unique_ptr<plat::TcpStream>> open;
    while (!stop) {
      auto s = listener.Accept(20);
      if (!s) continue;
      ++accepted;
      open.push_back(std::move(s));
      while (!stop) {
        const uint8_t one = 0x20;
        uint32_t n = 0;
        int32_t e = 0;
        if (open.back()->Send(&one, 1, 1000, &n, &e) != plat::TcpResult::Moved) break;
        plat::SleepMs(80);  // inside the later-chunk time-out: only a deadline cuts it off
      }
    }
  });
  auto init = std::async(std::launch::async, [] { return InitializeScanner(); });
  // The other export starts once the probe holds the driver (bounded: a probe that never
  // connects fails the case below).
  for (int i = 0; i < 1000 && accepted == 0; ++i) plat::SleepMs(10);
  EXPECT_GT(accepted.load(), 0);
  auto other = std::async(std::launch::async, [] { return SetLEDNumber(1); });
  const bool otherReturned = other.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  const bool initReturned = init.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  stop = true;
  listener.Close();
  peer.join();
  EXPECT_TRUE(otherReturned);
  EXPECT_TRUE(initReturned);
  init.wait();
  other.wait();
}

}  // namespace
