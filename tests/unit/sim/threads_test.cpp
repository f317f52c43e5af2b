// Host threads and an I/O thread call the library at once: each device's command sequences
// stay whole and the log stays consistent.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "sim_host.h"

namespace {

using simtest::Bytes;
using simtest::Host;

// Both hosts and the poller share one bus; every failed check bumps the atomic counter, because
// gtest assertions are not used inside the threads.
TEST(SimThreads, ConcurrentCallersOnSeveralDevices) {
  // The first device's page is 64 pixels by 8 lines at one byte a pixel, 512 bytes, so each
  // ReadImage(512) below must deliver exactly one whole page.
  sim::Bus bus(simtest::ParseOrDie(
      "device serial=T1\nsheets 1000\npage width=64 lines=8 bpp=1\n"
      "device serial=T2\n"));
  constexpr int kRounds = 200;
  std::atomic<int> errors{0};
  std::atomic<bool> done{false};

  std::thread scanner([&] {
    Host host(bus, 1);
    if (!host.Connect()) ++errors;
    for (int i = 0; i < kRounds; ++i) {
      if (host.Run(simtest::Block(0x1B), 0).status != 0) ++errors;
      simtest::ImageBlock r = host.ReadImage(512);
      if (r.status != 1 || r.data.size() != 512 || r.statusWord != 0) ++errors;
      // A second READ in the same round must end its poll with status 3, not the block-ready
      // status 1.
      if (host.ReadImage(512).status != 3) ++errors;
    }
  });
  std::thread other([&] {
    Host host(bus, 2);
    if (!host.Connect()) ++errors;
    for (int i = 0; i < kRounds; ++i) {
      auto io = host.Run(simtest::ReadBlock(0x69, 128), 128);
      // The 128-byte reply must carry the serial as a NUL-terminated string starting at byte 46.
      if (io.status != 0 || std::string(reinterpret_cast<char*>(&io.data[46])) != "T2") ++errors;
    }
  });
  // Runs until both hosts finish, so availability checks and enumerations interleave with their
  // command sequences.
  std::thread poller([&] {
    while (!done) {
      bus.ConnectIsAvailable(1);
      simtest::Enumerate(bus);
    }
  });
  scanner.join();
  other.join();
  done = true;
  poller.join();

  EXPECT_EQ(errors.load(), 0);
  const auto log = bus.Log();
  // Sequence numbers must run without gaps however the three threads interleaved.
  for (size_t i = 1; i < log.size(); ++i) ASSERT_EQ(log[i].seq, log[i - 1].seq + 1);
  // Three commands a round reach the first device: the 0x1B command and the two READs.
  EXPECT_EQ(bus.Commands(0).size(), 3u * kRounds);
  EXPECT_EQ(bus.Commands(1).size(), 1u * kRounds);
}

}  // namespace
