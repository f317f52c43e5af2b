// The TCP stream: a receive polled with short time-outs while the peer sends must hand over
// every byte, also one that arrived as the time-out ran out.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/tcp.h"

namespace {

TEST(TcpStream, PolledReceiveLosesNoBytes) {
  ASSERT_TRUE(plat::SocketLibraryStart());
  plat::TcpListener listener;
  ASSERT_TRUE(listener.Listen(0, 0));
  constexpr int kBytes = 4000;
  std::thread sender([port = listener.Port()] {
    plat::TcpStream s;
    if (!s.Create() || !s.Connect(plat::InetAddr("127.0.0.1"), port, 10000)) return;
    for (int i = 0; i < kBytes; ++i) {
      const uint8_t b = static_cast<uint8_t>(i * 7);
      uint32_t moved = 0;
      int32_t error = 0;
      while (s.Send(&b, 1, 1000, &moved, &error) == plat::TcpResult::Timeout) {
      }
    }
    s.Close();
  });
  std::unique_ptr<plat::TcpStream> in = listener.Accept(30000);
  std::vector<uint8_t> got;
  if (in) {
    for (;;) {
      uint8_t b = 0;
      uint32_t moved = 0;
      int32_t error = 0;
      const plat::TcpResult r = in->Receive(&b, 1, 0, &moved, &error);
      if (r == plat::TcpResult::Moved) got.push_back(b);
      if (r == plat::TcpResult::Closed || r == plat::TcpResult::Failed) break;
    }
  }
  sender.join();
  ASSERT_TRUE(in);
  std::vector<uint8_t> want(kBytes);
  for (int i = 0; i < kBytes; ++i) want[i] = static_cast<uint8_t>(i * 7);
  EXPECT_EQ(got, want);
  plat::SocketLibraryEnd();
}

}  // namespace
