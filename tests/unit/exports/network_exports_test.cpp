// The network transport through the exports: a scanner selected by its network name is listed,
// set up and driven over the simulator's loopback TCP front end; a hostile address costs the
// other callers seconds only, and status is answered while the probe still runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/status.h"
#include "hostile_peer.h"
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
  size_t LogLines(const std::string& text) const {
    size_t n = 0;
    for (const std::string& l : logtest::SplitLines(LogText()))
      n += l.find(text) != std::string::npos;
    return n;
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

// While InitializeScanner probes a hostile address the status exports answer from the stored
// pairs, and with "Driver Busy" where only the scanner could say more; they never wait for the
// probe. The probe's time-outs and budget are far beyond the test's, so it lasts until the peer
// is stopped: every answer that came before that came while the probe held the driver.
TEST_F(NetworkExports, StatusIsAnsweredWhileAHostilePeerHoldsTheProbe) {
  constexpr uint32_t kProbeHoldsMs = 600000;
  CTcpStream::SetTimeoutsForTest(kProbeHoldsMs, kProbeHoldsMs, kProbeHoldsMs);
  CSocketIO::SetProbeBudgetForTest(kProbeHoldsMs);
  using K = HostilePeer::Kind;
  const struct {
    const char* name;
    K kind;
  } peers[] = {
      {"holds the connection and never answers", K::Silent},
      {"trickles a byte a second", K::Trickle},
      {"never accepts", K::NotAccepting},
  };
  struct Answer {
    uint8_t status = 0xEE;
    int32_t ex = -1, last = -1;
    StatusPairs after;
  };
  const struct {
    StatusPairs stored;
    uint8_t status;
    int32_t ex;  // GetLastStatusCode reports the same
  } cases[] = {
      {{0, 0, 0, 0}, 0, 0},            // as the attempt left them: cleared
      {{103, 2013, 0, 0}, 103, 2013},  // a failure
      {{0, 0, 187, 3101}, 187, 3101},  // a notice of the read path
      {{164, 2009, 0, 0}, 164, 2000},  // warming up: only the lamp can tell, busy
      {{123, 3011, 0, 0}, 123, 2000},  // calibrating: likewise
  };
  for (const auto& p : peers) {
    SCOPED_TRACE(p.name);
    HostilePeer peer(p.kind, 1000);
    const std::string name = "tcpip:" + peer.Address() + ":a:b";
    ASSERT_EQ(InitializeDriver(), 1);
    ASSERT_EQ(SelectDevice(name.c_str()), 1);
    // The log goes on from the cases before: the probe of this one is the next line.
    const size_t probesBefore = LogLines("=> CSocketIO::GetDeviceList");
    auto init = std::async(std::launch::async, [] { return InitializeScanner(); });
    // The probe has begun, so InitializeScanner holds the driver (bounded: a probe that never
    // starts fails the case).
    bool probing = false;
    for (int i = 0; i < 2000 && !probing; ++i) {
      probing = LogLines("=> CSocketIO::GetDeviceList") > probesBefore;
      if (!probing) plat::SleepMs(10);
    }
    EXPECT_TRUE(probing);
    auto poll = std::async(std::launch::async, [&] {
      std::vector<Answer> answers;
      for (const auto& c : cases) {
        StoreLastStatus(c.stored.dwStatus, c.stored.dwStatusLong);
        StoreLastMessage(c.stored.dwMessageStatus, c.stored.dwMessageStatusLong);
        Answer a;
        GetScannerStatus(0, 0, 0, &a.status);
        GetScannerStatusEx(0, 0, 0, &a.ex);
        GetLastStatusCode(0, &a.last);
        a.after = LastStatusPairs();
        answers.push_back(a);
      }
      return answers;
    });
    // A hang guard only: the answers take a fraction of a second each.
    const bool answered = poll.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    const bool stillProbing = init.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
    peer.Stop();  // the probe ends now, and with it InitializeScanner
    const bool initEnded = init.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
    EXPECT_TRUE(answered) << "a status export waited for the probe";
    EXPECT_TRUE(stillProbing) << "the probe ended before the status was asked";
    EXPECT_TRUE(initEnded);
    EXPECT_EQ(init.get(), 0);
    const std::vector<Answer> answers = poll.get();
    ASSERT_EQ(answers.size(), std::size(cases));
    for (size_t i = 0; i < answers.size(); ++i) {
      SCOPED_TRACE("stored " + std::to_string(cases[i].stored.dwStatusLong) + "/" +
                   std::to_string(cases[i].stored.dwMessageStatusLong));
      EXPECT_EQ(answers[i].status, cases[i].status);
      EXPECT_EQ(answers[i].ex, cases[i].ex);
      EXPECT_EQ(answers[i].last, cases[i].ex);
      // Nothing was asked of a scanner, so nothing new was stored.
      EXPECT_EQ(answers[i].after.dwStatus, cases[i].stored.dwStatus);
      EXPECT_EQ(answers[i].after.dwStatusLong, cases[i].stored.dwStatusLong);
      EXPECT_EQ(answers[i].after.dwMessageStatus, cases[i].stored.dwMessageStatus);
      EXPECT_EQ(answers[i].after.dwMessageStatusLong, cases[i].stored.dwMessageStatusLong);
    }
    TerminateDriver();
  }
}

}  // namespace
