// The network transport against the simulator's loopback server: stream chunks and time-outs,
// the command framing, peer close, undefined status, the probe and its device record.
#include "io/socket_io.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "hostile_peer.h"
#include "io/tcp_stream.h"
#include "log_test_support.h"
#include "platform/named_lock.h"
#include "platform/tcp.h"
#include "platform/time.h"
#include "sim/bus.h"
#include "sim/tcp_server.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A 10-byte command block: the given leading bytes, the rest zero. Expected frames are compared
// whole.
Bytes Cdb(std::initializer_list<uint8_t> head) {
  Bytes b(10, 0);
  std::copy(head.begin(), head.end(), b.begin());
  return b;
}

class SocketIoTest : public logtest::LogFixture {
 protected:
  // Each test gets a fresh simulated bus and a loopback server on it, started by Serve or Open.
  // The stream time-outs are set to 0, 0 here and again in TearDown, so a test that shortens them
  // does not reach the next.
  void SetUp() override {
    LogFixture::SetUp();
    UseSettings(Key(1, 0));
    LogStart();
    CTcpStream::SetTimeoutsForTest(0, 0);
    bus_ = std::make_unique<sim::Bus>();
    server_ = std::make_unique<sim::TcpServer>(*bus_, 0);
  }
  void TearDown() override {
    // The transport goes first, then the server, then the bus; the server was built on the bus.
    io_.reset();
    if (server_) server_->Stop();
    server_.reset();
    bus_.reset();
    CTcpStream::SetTimeoutsForTest(0, 0);
    LogFixture::TearDown();
  }

  // receiveBuffer 0 is the default. SendIntoAStalledPeerTimesOut passes 4096 to Start directly so
  // that a stalled peer fills up quickly.
  void Serve(int receiveBuffer = 0) { ASSERT_TRUE(server_->Start(0, receiveBuffer)); }

  // A connected transport to the server, the server's events cleared.
  void Open() {
    // The record is filled only with the server's address text, lock name and kind. CreateSocketIO
    // connects, and the first server event is awaited before events are cleared, so events[0] in a
    // test is its first command.
    Serve();
    DeviceRecord record{};
    std::snprintf(record.szAddress, sizeof record.szAddress, "%s",
                  server_->AddressText().c_str());
    std::snprintf(record.szLockName, sizeof record.szLockName, "%s",
                  server_->LockName().c_str());
    record.kind = DEVICE_TCPIP;
    io_.reset(static_cast<CSocketIO*>(CreateSocketIO(record, nullptr)));
    ASSERT_TRUE(io_ != nullptr);
    WaitForEvents(1);
    server_->ClearEvents();
  }

  // The server records asynchronously: wait until it has seen n events (no time limit: the
  // test run's own time-out catches a server that never gets there).
  void WaitForEvents(size_t n) {
    while (server_->Events().size() < n) plat::SleepMs(1);
  }

  // Each line is cut after its first " : ", so HasLine matches the message text; a line without it
  // is kept whole.
  std::vector<std::string> StopAndReadLog() {
    LogStop();
    std::vector<std::string> lines;
    for (const std::string& l : logtest::SplitLines(LogText())) {
      const size_t at = l.find(" : ");
      lines.push_back(at == std::string::npos ? l : l.substr(at + 3));
    }
    return lines;
  }
  static bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

  std::unique_ptr<sim::Bus> bus_;
  std::unique_ptr<sim::TcpServer> server_;
  std::unique_ptr<CSocketIO> io_;
};

// ErrorName maps known socket error numbers to names and anything else, such as 0, -1 or 258, to
// "?". ParseAddress stores the dotted quad in network byte order and takes the port after ':'.
TEST(TcpStreamNames, ErrorNamesAndAddressText) {
  const struct {
    int32_t value;
    const char* name;
  } names[] = {{10054, "WSAECONNRESET"}, {10060, "WSAETIMEDOUT"}, {997, "WSA_IO_PENDING"},
               {87, "WSA_INVALID_PARAMETER"}, {6, "WSA_INVALID_HANDLE"}, {0, "?"},
               {-1, "?"}, {258, "?"}};
  for (const auto& n : names) EXPECT_STREQ(CTcpStream::ErrorName(n.value), n.name) << n.value;

  uint32_t address = 0;
  uint16_t port = 7;
  CTcpStream::ParseAddress("10.0.0.5:80", &address, &port);
  const uint8_t want[4] = {10, 0, 0, 5};
  EXPECT_EQ(std::memcmp(&address, want, 4), 0);  // network order: first octet first
  EXPECT_EQ(port, 80);
  // No ':' here, so port keeps the 80 left by the previous call.
  CTcpStream::ParseAddress("10.0.0.6", &address, &port);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(&address)[3], 6);
  EXPECT_EQ(port, 80);  // no ':': the port stays
}

// Nothing listens on the address once the server is stopped. The connect fails with long status
// 2004 and return code 155, and the stream is left unconnected.
TEST_F(SocketIoTest, ConnectToAClosedPortIs2004) {
  Serve();
  const std::string address = server_->AddressText();
  server_->Stop();  // nobody listens there now
  CTcpStream stream;
  EXPECT_FALSE(stream.Connect(address.c_str()));
  EXPECT_EQ(stream.GetLongStatus(), 2004u);
  EXPECT_EQ(stream.GetReturnCode(), 155u);
  EXPECT_FALSE(stream.Connected());
}

// The three commands are TEST UNIT READY, a 128-byte read of type 0x69 and a 3-byte send of type
// 0xA2. Only four events are recorded: three blocks and the data out. Replies are not events. The
// serial is the string at offset 46 of the read data.
TEST_F(SocketIoTest, CommandsAreFramedAsBlockDataStatus) {
  Open();
  EXPECT_STREQ(io_->InterfaceName(), "TCPIP");  // the names the ability records carry
  EXPECT_STREQ(io_->PortName(), "TCPIP");
  ASSERT_TRUE(io_->TestUnitReadyDefault());
  uint8_t nvm[128] = {};
  ASSERT_TRUE(io_->ReadWithQualifier(nvm, sizeof nvm, 0x69, 0x0A0D, 0));
  const Bytes data = {0x12, 0x34, 0x56};
  ASSERT_TRUE(io_->Send(data.data(), 3, 0xA2, 0));
  WaitForEvents(4);

  using K = sim::TcpEvent::Kind;
  const auto events = server_->Events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].kind, K::Block);
  EXPECT_EQ(events[0].bytes, Cdb({0x00}));
  // Type 0x69 in byte 2, qualifier 0x0A0D split over bytes 4 and 5, and length 128 as 0x80 in byte
  // 8.
  EXPECT_EQ(events[1].bytes, Cdb({0x28, 0, 0x69, 0, 0x0A, 0x0D, 0, 0, 0x80}));
  // WRITE(10) with type 0xA2 in byte 2 and length 3 in byte 8. The three data bytes follow as a
  // separate DataOut event.
  EXPECT_EQ(events[2].bytes, Cdb({0x2A, 0, 0xA2, 0, 0, 0, 0, 0, 3}));
  EXPECT_EQ(events[3].kind, K::DataOut);
  EXPECT_EQ(events[3].bytes, data);
  const std::string serial(reinterpret_cast<char*>(nvm + 46));
  EXPECT_EQ(serial, "RM305XT-0001");
  bus_->WithDevice(0, [&](sim::Device& d) {
    EXPECT_EQ(d.Target().Sent(0xA2)->second, data);
    return 0;
  });
  EXPECT_TRUE(HasLine(StopAndReadLog(), "=> CSocketIO::DoIo code = 0x2A"));
}

TEST_F(SocketIoTest, CheckConditionAsksForTheSense) {
  Open();
  // The device answers its first TEST UNIT READY with a check condition carrying key 5 and ASC
  // 0x2000. The driver must fetch the sense to decode 2005.
  bus_->WithDevice(0, [&](sim::Device& d) {
    d.Config().statusFaults.push_back(
        {sim::kOpTestUnitReady, -1, 1, 1, 2, sim::MakeSense(5, 0x2000)});
    return 0;
  });
  EXPECT_FALSE(io_->TestUnitReadyDefault());
  EXPECT_EQ(io_->GetLongStatus(), 2005u);
  EXPECT_EQ(io_->GetReturnCode(), 151u);
  WaitForEvents(2);
  const auto blocks = server_->Blocks();
  ASSERT_EQ(blocks.size(), 2u);
  // The second block is REQUEST SENSE, operation code 0x03, sent after the check condition.
  EXPECT_EQ(blocks[1][0], 0x03);
  EXPECT_TRUE(io_->CheckDevice());  // a check condition leaves the stream as it is
}

TEST_F(SocketIoTest, UndefinedStatusFailsWithUnknownError) {
  Open();
  // The first command's reply carries status byte 4. The transport fails it with 2999 and return
  // code 123, yet reads the whole reply, so the next command still succeeds.
  server_->AddFault({sim::TcpFault::Kind::Status, 1, 4});
  EXPECT_FALSE(io_->TestUnitReadyDefault());
  EXPECT_EQ(io_->GetLongStatus(), 2999u);
  EXPECT_EQ(io_->GetReturnCode(), 123u);
  EXPECT_TRUE(io_->TestUnitReadyDefault());  // the stream is still in step
  const auto log = StopAndReadLog();
  EXPECT_TRUE(HasLine(log, "Status return 4, undefined value"));
  EXPECT_TRUE(HasLine(log, "Socket error return 2999 (Socket error code=?(0) )"));
}

// A broken transfer closes the stream, so late bytes cannot pose as the next reply; the next
// lock start connects again.
TEST_F(SocketIoTest, PeerCloseFailsAndTheNextLockReconnects) {
  Open();
  // The peer closes the connection partway through the first command's reply. The transport fails
  // with 155 and 123 and drops the stream, so CheckDevice reports it gone.
  server_->AddFault({sim::TcpFault::Kind::CloseAfter, 1, 5});
  uint8_t nvm[128];
  EXPECT_FALSE(io_->ReadWithQualifier(nvm, sizeof nvm, 0x69, 0x0A0D, 0));
  EXPECT_EQ(io_->GetLongStatus(), 155u);
  EXPECT_EQ(io_->GetReturnCode(), 123u);
  EXPECT_FALSE(io_->CheckDevice());

  IoLockHold hold;
  // IoLockStart connects again. Open cleared the first connect, so the single Connect counted
  // below is this reconnect.
  ASSERT_TRUE(io_->IoLockStart(&hold));
  EXPECT_TRUE(io_->ReadWithQualifier(nvm, sizeof nvm, 0x69, 0x0A0D, 0));
  io_->IoLockEnd(&hold);
  size_t connects = 0;
  for (const auto& e : server_->Events()) connects += e.kind == sim::TcpEvent::Kind::Connect;
  EXPECT_EQ(connects, 1u);
  const auto log = StopAndReadLog();
  EXPECT_TRUE(HasLine(log, "Read data error(A)"));
  EXPECT_TRUE(HasLine(log, "Socket error return 155 (Socket error code=?(0) )"));
}

TEST_F(SocketIoTest, TwoThreadsAtALostStreamReconnectItOnce) {
  Open();
  // The fault numbers count commands over the whole test: round r breaks command 3r + 1, because
  // each earlier round issued three.
  constexpr uint32_t kRounds = 8;
  for (uint32_t round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Each round is three commands: the one the peer breaks, then one per thread.
    server_->AddFault({sim::TcpFault::Kind::CloseAfter, 3 * round + 1, 5});
    uint8_t nvm[128];
    ASSERT_FALSE(io_->ReadWithQualifier(nvm, sizeof nvm, 0x69, 0x0A0D, 0));
    // Cleared so that only this round's reconnects are counted.
    server_->ClearEvents();
    std::atomic<int> ready{0};
    // The spin on ready makes both threads reach IoLockStart at about the same time, so they race
    // for the lost stream.
    auto host = [&] {
      ++ready;
      while (ready.load() < 2) {
      }
      IoLockHold hold;
      uint8_t data[128];
      const bool ok =
          io_->IoLockStart(&hold) && io_->ReadWithQualifier(data, sizeof data, 0x69, 0x0A0D, 0);
      io_->IoLockEnd(&hold);
      return ok;
    };
    auto a = std::async(std::launch::async, host);
    auto b = std::async(std::launch::async, host);
    EXPECT_TRUE(a.get());
    EXPECT_TRUE(b.get());
    size_t connects = 0;
    for (const auto& e : server_->Events()) connects += e.kind == sim::TcpEvent::Kind::Connect;
    EXPECT_EQ(connects, 1u);
  }
}

// firstMs and laterMs go to SetTimeoutsForTest as its first two time-outs. readLength 0 sends TEST
// UNIT READY instead of a read.
struct TimeoutCase {
  const char* name;
  sim::TcpFault fault;
  uint32_t readLength;  // 0: TEST UNIT READY
  uint32_t firstMs, laterMs;
  uint32_t code;
  const char* trace;
};

// Each case's other time-out is long enough that waiting on it would overrun the test run's
// own time-out: only the right one lets the case finish.
TEST_F(SocketIoTest, TimeOutsOfEachPhase) {
  const TimeoutCase cases[] = {
      {"pause before the first byte", {sim::TcpFault::Kind::PauseAt, 1, 0}, 3000, 30, 600000,
       173, "Read data error(A)"},
      {"pause before the second chunk", {sim::TcpFault::Kind::PauseAt, 1, 1460}, 3000, 600000,
       30, 173, "Read data error(A)"},
      {"no status byte", {sim::TcpFault::Kind::NoStatus, 1, 0}, 0, 30, 600000, 173,
       "Read status error(A)"},
  };
  for (const TimeoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    CTcpStream::SetTimeoutsForTest(c.firstMs, c.laterMs);
    Open();
    server_->AddFault(c.fault);
    bus_->WithDevice(0, [&](sim::Device& d) {
      // A 3000-byte reply for type 0x70 gives the read something to pause inside.
      d.Config().readData[0x70] = Bytes(3000, 0x5A);
      return 0;
    });
    // One byte extra, so the buffer is never empty, even for the TEST UNIT READY case.
    std::vector<uint8_t> buf(c.readLength + 1);
    const bool ok = c.readLength ? io_->Read(buf.data(), c.readLength, 0x70, 0)
                                 : io_->TestUnitReadyDefault();
    EXPECT_FALSE(ok);
    EXPECT_EQ(io_->GetLongStatus(), c.code);
    EXPECT_FALSE(io_->CheckDevice());
    // The peer is resumed and the server stopped before the next case's Open starts it again. The
    // log is read and restarted so each case's trace is checked on its own.
    server_->Resume();
    io_.reset();
    server_->Stop();
    const auto log = StopAndReadLog();
    EXPECT_TRUE(HasLine(log, c.trace));
    LogStart();
  }
}

TEST_F(SocketIoTest, SendIntoAStalledPeerTimesOut) {
  // The server's receive buffer is 4096 bytes and it stops reading. A 64 MiB send cannot drain, so
  // it fails once the 50 ms time-out runs out, with 172 as both codes.
  CTcpStream::SetTimeoutsForTest(50, 50);
  ASSERT_TRUE(server_->Start(0, 4096));
  server_->AddFault({sim::TcpFault::Kind::StopReading, 1, 0});
  CTcpStream stream;
  ASSERT_TRUE(stream.Connect(server_->AddressText().c_str()));
  // Far more than both sockets' buffers hold.
  std::vector<uint8_t> block(64u << 20, 0);
  EXPECT_FALSE(stream.Send(block.data(), static_cast<uint32_t>(block.size())));
  EXPECT_EQ(stream.GetLongStatus(), 172u);
  EXPECT_EQ(stream.GetReturnCode(), 172u);
  server_->Resume();
}

TEST_F(SocketIoTest, ProbeFillsTheNetworkRecord) {
  Serve();
  // An upper-case TCPIP prefix, the server address, then vendor and product. The probe fills the
  // record from the server's INQUIRY data and memory read, and the address fields from the
  // loopback address and the server's port.
  const std::string name = "TCPIP:" + server_->AddressText() + ":PERIVANE:RM-305XT";
  DeviceRecord* records = nullptr;
  uint32_t count = 0;
  ASSERT_TRUE(CSocketIO::GetDeviceList(name.c_str(), &records, &count));
  ASSERT_EQ(count, 1u);
  const DeviceRecord& r = records[0];
  EXPECT_EQ(r.kind, DEVICE_TCPIP);
  EXPECT_STREQ(r.szVendor, "PERIVANE");
  EXPECT_STREQ(r.szProduct, "RM-305XT");
  EXPECT_STREQ(r.szSerial, "RM305XT-0001");
  EXPECT_EQ(r.byScanMethods, 0x54);
  EXPECT_EQ(r.id.tcp.abyAddress[0], 127);
  EXPECT_EQ(r.id.tcp.abyAddress[3], 1);
  EXPECT_EQ(r.id.tcp.wPort, server_->Port());
  EXPECT_EQ(std::string(r.szAddress), server_->AddressText());
  EXPECT_EQ(std::string(r.szLockName), server_->LockName());
  FreeDeviceRecords(records);
  WaitForEvents(4);
  const auto blocks = server_->Blocks();
  ASSERT_EQ(blocks.size(), 2u);
  // INQUIRY, operation code 0x12, with allocation length 0xA5 in byte 4. It is followed by the
  // same 128-byte memory read the transport issues.
  EXPECT_EQ(blocks[0], Cdb({0x12, 0, 0, 0, 0xA5}));
  EXPECT_EQ(blocks[1], Cdb({0x28, 0, 0x69, 0, 0x0A, 0x0D, 0, 0, 0x80}));
  EXPECT_TRUE(HasLine(StopAndReadLog(), "<= CSocketIO::GetDeviceList return 1 devices"));
}

// Names that select no network device still succeed. An empty name or another transport's name
// yields one record that is zero except for its kind. A malformed tcpip name, or one where nobody
// answers, yields none.
TEST_F(SocketIoTest, ProbeListsOfOtherNames) {
  Serve();
  const std::string port = std::to_string(server_->Port());
  DeviceRecord zero{};
  zero.kind = DEVICE_TCPIP;
  struct Case {
    std::string name;
    uint32_t count;
  } cases[] = {
      {"", 1},                              // nothing selected: one zero record
      {"usb:0x3A53:0x0305", 1},             // another transport's name: the same
      {"tcpip:127.0.0.1:" + port, 0},       // no third ':'
      {"tcpip:127.0.0.1:1:a:b", 0},         // nobody there
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceRecord* records = nullptr;
    // Starts at 9 so each case proves the count was written. records must be null exactly when the
    // count is 0.
    uint32_t count = 9;
    ASSERT_TRUE(CSocketIO::GetDeviceList(c.name.c_str(), &records, &count));
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(records == nullptr, c.count == 0);
    if (records) EXPECT_EQ(std::memcmp(records, &zero, sizeof zero), 0);
    FreeDeviceRecords(records);
  }
}

TEST_F(SocketIoTest, ProbeAfterTwoFailedInquiriesKeepsZeros) {
  Serve();
  bus_->WithDevice(0, [&](sim::Device& d) {
    // Both INQUIRY attempts get a check condition with key 5 and ASC 0x2400. The probe still
    // returns one record, with empty strings and no memory read, while the kind and lock name are
    // filled.
    d.Config().statusFaults.push_back({sim::kOpInquiry, -1, 1, 2, 2, sim::MakeSense(5, 0x2400)});
    return 0;
  });
  const std::string name = "tcpip:" + server_->AddressText() + ":a:b";
  DeviceRecord* records = nullptr;
  uint32_t count = 0;
  ASSERT_TRUE(CSocketIO::GetDeviceList(name.c_str(), &records, &count));
  ASSERT_EQ(count, 1u);
  EXPECT_STREQ(records[0].szVendor, "");
  EXPECT_STREQ(records[0].szSerial, "");
  EXPECT_EQ(records[0].kind, DEVICE_TCPIP);
  EXPECT_EQ(std::string(records[0].szLockName), server_->LockName());
  FreeDeviceRecords(records);
  WaitForEvents(3);
  const auto blocks = server_->Blocks();
  ASSERT_EQ(blocks.size(), 2u);  // two INQUIRYs, no memory read
  EXPECT_EQ(blocks[1][0], 0x12);
}

// Each case ends by its own deadline; one the driver does not keep fails the case (and stopping
// the peer then releases the call).
TEST_F(SocketIoTest, AHostilePeerCostsTheProbeSecondsAtMost) {
  using K = HostilePeer::Kind;
  const struct {
    const char* name;
    K kind;
    int connections;  // the probe's connections the peer accepts (-1: none looked at)
  } cases[] = {
      {"accepts and never answers", K::Silent, 2},
      {"trickles one byte at a time", K::Trickle, 2},
      {"closes mid-frame", K::CloseMidFrame, 2},
      {"never accepts", K::NotAccepting, -1},
  };
  // Three stream time-outs and a 3000 ms probe budget. The budget is reset to 0 after the loop.
  CTcpStream::SetTimeoutsForTest(200, 50, 200);
  CSocketIO::SetProbeBudgetForTest(3000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostilePeer peer(c.kind);
    const std::string name = "tcpip:" + peer.Address() + ":a:b";
    const uint64_t start = plat::GetMonotonicMs();
    // The probe runs on its own thread so the test can stop waiting after 20 s. peer.Stop comes
    // before probe.wait, so a probe that overruns is still released.
    auto probe = std::async(std::launch::async, [&] {
      DeviceRecord* records = nullptr;
      uint32_t count = 0;
      CSocketIO::GetDeviceList(name.c_str(), &records, &count);
      FreeDeviceRecords(records);
      return count;
    });
    // Generous against the 3 s budget, far short of a system time-out or a trickle's forever.
    const bool ended = probe.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    const uint64_t took = plat::GetMonotonicMs() - start;
    peer.Stop();
    probe.wait();
    EXPECT_TRUE(ended) << "still probing after " << took << " ms";
    // A peer that accepts must have seen exactly the number of connections the case gives.
    if (c.connections >= 0) EXPECT_EQ(peer.Accepted(), c.connections);
  }
  CSocketIO::SetProbeBudgetForTest(0);
}

// One transfer ends by its deadline however the peer paces its bytes.
TEST_F(SocketIoTest, ATricklingPeerCannotStretchATransfer) {
  CTcpStream::SetTimeoutsForTest(200, 50, 200);
  HostilePeer peer(HostilePeer::Kind::Trickle);
  CTcpStream stream;
  ASSERT_TRUE(stream.Connect(peer.Address().c_str()));
  // 3000 bytes in 1460-byte chunks, as the pause case in TimeOutsOfEachPhase uses, is 1460 + 1460
  // + 80. The deadline is the first time-out plus the later one per added chunk: 200 + 2 × 50 =
  // 300 ms.
  EXPECT_EQ(stream.TransferDeadlineMs(3000), 200u + 2 * 50u);  // three chunks
  const uint8_t block[10] = {0x12};
  ASSERT_TRUE(stream.Send(block, sizeof block));
  auto receive = std::async(std::launch::async, [&] {
    std::vector<uint8_t> buf(3000);
    return stream.Receive(buf.data(), 3000);
  });
  const bool ended = receive.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  peer.Stop();
  EXPECT_TRUE(ended);
  // The trickle never completes 3000 bytes, so the receive fails with 173, the same code as a read
  // time-out.
  EXPECT_FALSE(receive.get());
  EXPECT_EQ(stream.GetLongStatus(), 173u);
}

// A peer that never accepts fails the connect by its time-out, not the system's.
TEST_F(SocketIoTest, ConnectToAPeerThatNeverAcceptsTimesOut) {
  // The connect runs on its own thread and must end within 20 s. It fails with 2004, the code a
  // closed port gives.
  CTcpStream::SetTimeoutsForTest(200, 50, 200);
  HostilePeer peer(HostilePeer::Kind::NotAccepting);
  auto connect = std::async(std::launch::async, [&] {
    CTcpStream stream;
    const bool ok = stream.Connect(peer.Address().c_str());
    return std::make_pair(ok, stream.GetLongStatus());
  });
  const bool ended = connect.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  peer.Stop();
  EXPECT_TRUE(ended);
  const auto result = connect.get();
  EXPECT_FALSE(result.first);
  EXPECT_EQ(result.second, 2004u);
}

}  // namespace
