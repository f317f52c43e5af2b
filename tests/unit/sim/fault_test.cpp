// Injected faults: failing transfers, check conditions, image-ready records, unplug and re-plug.
#include <gtest/gtest.h>

#include "sim/pattern.h"
#include "sim_host.h"

namespace {

using simtest::Block;
using simtest::Bytes;
using simtest::Host;
using simtest::ImageBlock;
using simtest::ParseOrDie;
using simtest::ReadBlock;

// 8 pixels × 2 lines × 1 byte per pixel gives the 16 bytes, so two 8-byte reads empty a side.
const char kPage[] = "page width=8 lines=2 bpp=1\n";  // 16 bytes a side

struct Scanner {
  explicit Scanner(const std::string& faults)
      : bus(ParseOrDie(std::string("device serial=F1\n") + kPage + faults)), host(bus, 1) {
    EXPECT_TRUE(host.Connect());
  }
  void StartPage() {
    // Both blocks must finish with status 0 before any ReadImage; the image tests call this before
    // each page.
    ASSERT_EQ(host.Run(Block(0x16), 0).status, 0u);
    ASSERT_EQ(host.Run(Block(0x1B), 0).status, 0u);
  }
  sim::Bus bus;
  Host host;
};

// A failed transfer changes nothing: repeating it gives what the first try would have given.
TEST(SimFaults, FailedTransferIsRetriedToTheSameResult) {
  const struct {
    const char* fault;
    // Always equals the fault's times= value, or 1 when times is absent, because each failing try
    // is counted once and then retried.
    int failedCalls;
  } cases[] = {
      {"fault fail fn=SetData code=0 n=2\n", 1},
      {"fault fail fn=GetData code=0 n=1 times=2\n", 2},
      {"fault fail fn=GetData code=1 n=2 times=3\n", 3},
      {"fault fail fn=GetData code=2 n=1\n", 1},
      {"fault fail fn=MemoryRead n=1 times=2\n", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    Scanner clean("");
    Scanner faulty(c.fault);
    // Two commands and a page of two blocks; every call repeated until it succeeds.
    auto script = [](Scanner& s) {
      int failures = 0;
      auto retry = [&](auto call) {
        // Five tries is above the largest times= in the cases (3), so a retried call always ends
        // in success.
        for (int tries = 0; tries < 5; ++tries) {
          if (call()) return true;
          ++failures;
        }
        return false;
      };
      Bytes out;
      const std::vector<Bytes> blocks = {Block(0x12, 0, 0, 0, 36), ReadBlock(0x69, 128)};
      for (const Bytes& b : blocks) {
        // Each length matches what its block asks for: 36 for the first block, 128 for the
        // ReadBlock.
        const uint32_t len = b[0] == 0x12 ? 36 : 128;
        Bytes data(len);
        uint8_t w[4];
        // Each command is SetData code 0 with the 10-byte block, then its data on GetData code 0,
        // then a 4-byte status word on GetData code 1.
        EXPECT_TRUE(retry([&] { return s.bus.VenderCmdSetData(1, 0, b.data(), 10); }));
        EXPECT_TRUE(retry([&] { return s.bus.VenderCmdGetData(1, 0, data.data(), len); }));
        EXPECT_TRUE(retry([&] { return s.bus.VenderCmdGetData(1, 1, w, 4); }));
        out.insert(out.end(), data.begin(), data.end());
        out.insert(out.end(), w, w + 4);
      }
      s.StartPage();
      for (int i = 0; i < 2; ++i) {
        const Bytes read = ReadBlock(0, 8);
        uint8_t rec[24], w[4];
        Bytes data(8);
        EXPECT_TRUE(retry([&] { return s.bus.VenderCmdSetData(1, 0, read.data(), 10); }));
        // Code 2 returns the 24-byte image-ready record, and bytes 20–23 give the chip address for
        // the memory read below.
        EXPECT_TRUE(retry([&] { return s.bus.VenderCmdGetData(1, 2, rec, 24); }));
        EXPECT_TRUE(retry([&] {
          return s.bus.MemoryRead(1, simtest::Host32(rec + 20), 8, data.data());
        }));
        EXPECT_TRUE(retry([&] { return s.bus.VenderCmdGetData(1, 1, w, 4); }));
        out.insert(out.end(), data.begin(), data.end());
      }
      return std::make_pair(out, failures);
    };
    const auto expected = script(clean);
    const auto got = script(faulty);
    EXPECT_EQ(expected.second, 0);
    EXPECT_EQ(got.second, c.failedCalls);
    EXPECT_EQ(got.first, expected.first);
    // Failed command transfers were not taken as commands.
    EXPECT_EQ(faulty.bus.Commands().size(), clean.bus.Commands().size());
  }
}

TEST(SimFaults, StatusFaultOnAnImageReadStillDeliversTheBlock) {
  // The fault hits the second READ only, so the first block comes back with status word 0.
  Scanner s("fault status op=0x28 type=0 n=2 word=2 key=0x0B asc=0x80 ascq=0x05\n");
  s.StartPage();
  EXPECT_EQ(s.host.ReadImage(8).statusWord, 0u);
  ImageBlock r = s.host.ReadImage(8);
  EXPECT_EQ(r.status, 1u);
  EXPECT_EQ(r.data.size(), 8u);
  EXPECT_TRUE(r.memoryRead);
  // The block is still delivered by memory read, and the status word is the fault's word=2.
  EXPECT_EQ(r.statusWord, 2u);
  Bytes sense = s.host.Sense(32);
  // In fixed-format sense data, byte 2 holds the sense key and bytes 12 and 13 the ASC and ASCQ,
  // which here echo key, asc and ascq.
  EXPECT_EQ(sense[2], 0x0B);
  EXPECT_EQ(sense[12], 0x80);
  EXPECT_EQ(sense[13], 0x05);
  // The two 8-byte reads used up the 16-byte side, so the third read reports end of page, status
  // 3.
  EXPECT_EQ(s.host.ReadImage(8).status, 3u);
}

TEST(SimFaults, NotReadyForeverNeverGivesABlock) {
  Scanner s("fault not-ready n=1 polls=forever\n");
  s.StartPage();
  // Polling stops at the given limit of 5000, and no block arrives.
  ImageBlock r = s.host.ReadImage(8, 5000);
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(r.polls, 5000u);
  // The next READ is not affected.
  EXPECT_EQ(s.host.ReadImage(8).status, 1u);
}

TEST(SimFaults, NotReadyForSomePollsOfTheNthRead) {
  Scanner s("fault not-ready n=2 polls=4\n");
  s.StartPage();
  // The fault applies to the second READ (n=2), so the first one needs no polls.
  EXPECT_EQ(s.host.ReadImage(8).polls, 0u);
  ImageBlock r = s.host.ReadImage(8);
  EXPECT_EQ(r.polls, 4u);
  EXPECT_EQ(r.status, 1u);
}

TEST(SimFaults, ImageRecordOverrides) {
  const struct {
    const char* fault;
    uint32_t status, a, b, addr;
  } cases[] = {
      {"fault record n=1 oversize=1\n", 1, 1, 9, sim::kImageAddress},
      {"fault record n=1 a=0x10000 b=0x10000\n", 1, 0x10000, 0x10000, sim::kImageAddress},
      {"fault record n=1 status=2\n", 2, 1, 8, sim::kImageAddress},
      {"fault record n=1 status=7 addr=0\n", 7, 1, 8, 0},
      {"fault record n=1 status=3 a=1 b=100\n", 3, 1, 100, sim::kImageAddress},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    Scanner s(c.fault);
    s.StartPage();
    ImageBlock r = s.host.ReadImage(8);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.a, c.a);
    EXPECT_EQ(r.b, c.b);
    EXPECT_EQ(r.addr, c.addr);
    // In every override case the host ends up making no memory read.
    EXPECT_FALSE(r.memoryRead);
  }
}

// A cut block brings fewer bytes, an empty one none, and the page goes on where it stopped.
TEST(SimFaults, BlockFaultsCutTheReadAndThePageGoesOn) {
  Scanner s("fault block n=1 bytes=0\nfault block n=2 bytes=3\n");
  s.StartPage();
  const ImageBlock empty = s.host.ReadImage(8);
  EXPECT_EQ(empty.status, 1u);
  // The empty block has a=0, yet it still gives the normal address and a clean status word.
  EXPECT_EQ(empty.a, 0u);
  EXPECT_EQ(empty.addr, sim::kImageAddress);
  EXPECT_EQ(empty.statusWord, 0u);
  const ImageBlock cut = s.host.ReadImage(8);
  ASSERT_EQ(cut.data.size(), 3u);
  const ImageBlock rest = s.host.ReadImage(16);
  // 16 − 3 = 13 bytes remain of the 16-byte side, so the empty read used up nothing and the cut
  // read used up only its 3 bytes.
  ASSERT_EQ(rest.data.size(), 13u);
  simtest::Bytes page = cut.data;
  page.insert(page.end(), rest.data.begin(), rest.data.end());
  for (uint32_t i = 0; i < 16; ++i)
    EXPECT_EQ(page[i], sim::PatternValue(0, 0, i % 8, i / 8, 0)) << i;
  EXPECT_EQ(s.host.ReadImage(8).status, 3u);
}

TEST(SimFaults, UnplugThenReplugUnderANewHandle) {
  // The second ConnectIsAvailable call unplugs the device; replug=new brings it back under a
  // handle other than 1.
  Scanner s("fault unplug fn=ConnectIsAvailable n=2 replug=new\n");
  EXPECT_EQ(s.bus.ConnectIsAvailable(1), 1);
  EXPECT_EQ(s.bus.ConnectIsAvailable(1), 0);
  // The device has no handle while it is unplugged, so connecting and fetching data on the old
  // handle both fail.
  EXPECT_EQ(s.bus.HandleOf(0), 0);
  EXPECT_EQ(s.bus.ConnectToDevice(1), 0);
  uint8_t id[2];
  EXPECT_EQ(s.bus.VenderCmdGetData(1, 3, id, 2), 0);

  const auto handles = simtest::Enumerate(s.bus);
  ASSERT_EQ(handles.size(), 1u);
  const int h = handles[0];
  EXPECT_NE(h, 1);
  EXPECT_EQ(s.bus.HandleOf(0), h);
  // The new handle reports unavailable until a Host connects on it; the old handle 1 still refuses
  // to connect.
  EXPECT_EQ(s.bus.ConnectIsAvailable(h), 0);  // connect again first
  EXPECT_EQ(s.bus.ConnectToDevice(1), 0);
  Host again(s.bus, h);
  ASSERT_TRUE(again.Connect());
  auto nvm = again.Run(ReadBlock(0x69, 128), 128);
  // Bytes from 46 on of the 128-byte block hold the serial as a NUL-terminated string.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&nvm.data[46])), "F1");
}

TEST(SimFaults, UnplugDropsTheCommandInProgress) {
  // The device unplugs on the first data fetch and returns at once under the same handle.
  Scanner s("fault unplug fn=GetData code=0 n=1 replug=same\n");
  const Bytes inq = Block(0x12, 0, 0, 0, 36);
  ASSERT_TRUE(s.bus.VenderCmdSetData(1, 0, inq.data(), 10));
  uint8_t buf[36];
  EXPECT_FALSE(s.bus.VenderCmdGetData(1, 0, buf, 36));
  EXPECT_EQ(simtest::Enumerate(s.bus), std::vector<int>{1});
  ASSERT_TRUE(s.host.Connect());
  // After reconnecting, the earlier block has no pending command: fetching its data fails, while a
  // status read gives 0.
  EXPECT_FALSE(s.bus.VenderCmdGetData(1, 0, buf, 36));
  EXPECT_EQ(s.host.Status(), 0u);
}

TEST(SimFaults, NewHandleOnReenumeration) {
  // The second enumeration unplugs the device and reports it again as handle 2; handle 1 stays
  // dead.
  Scanner s("fault unplug fn=EnumAvailableDevice n=2 replug=new\n");
  EXPECT_EQ(simtest::Enumerate(s.bus), std::vector<int>{1});
  EXPECT_EQ(simtest::Enumerate(s.bus), std::vector<int>{2});
  EXPECT_EQ(s.bus.ConnectIsAvailable(1), 0);
  EXPECT_EQ(simtest::Enumerate(s.bus), std::vector<int>{2});
}

TEST(SimFaults, UnplugWithoutReplugStaysAway) {
  sim::Bus bus(ParseOrDie("device\ndevice\n"));
  // Device 0 never returns. Device 1, replugged under its same handle, is listed again at once as
  // handle 2.
  bus.Unplug(0, sim::Replug::Never);
  EXPECT_EQ(simtest::Enumerate(bus), std::vector<int>{2});
  bus.Unplug(1, sim::Replug::SameHandle);
  EXPECT_EQ(simtest::Enumerate(bus), std::vector<int>{2});
  EXPECT_EQ(bus.GetFirstAvailableDevice(), 2);
}

TEST(SimFaults, EnumerationFailureCallsNoCallback) {
  sim::Bus bus(ParseOrDie("device\nfault fail fn=EnumAvailableDevice n=1\n"));
  int calls = 0;
  // The failing enumeration returns 0 without calling the callback; the next one lists handle 1 as
  // usual.
  EXPECT_EQ(bus.EnumAvailableDevice(&calls, [](void* c, int) { return ++*static_cast<int*>(c); }),
            0);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(simtest::Enumerate(bus), std::vector<int>{1});
}

// A delayed call does what it would have done, only late, and the bus serves other calls
// meanwhile (a sleeper that holds the lock would deadlock on Log()).
TEST(SimFaults, DelayedCallAnswersAsItWouldHaveAndFreesTheBusMeanwhile) {
  // Two SetData faults match the same block, and the longer one, 30 ms, applies. The 750 ms delay
  // hits the second status read, since the TUR read came first.
  const std::string delays = "fault delay fn=GetData code=1 n=2 ms=750\n"
                             "fault delay fn=SetData op=0x12 n=1 ms=20\n"
                             "fault delay fn=SetData op=0x12 n=1 times=2 ms=30\n"
                             "fault delay fn=EnumAvailableDevice n=1 ms=5\n";
  Scanner clean("");
  Scanner s(delays);
  std::vector<std::pair<uint32_t, size_t>> slept;  // delay, calls logged by then
  // The sleeper records each delay with the log size at that moment. It calls Log() from inside
  // the delayed call, which works only if the bus is not locked while sleeping.
  s.bus.SetSleeper([&](uint32_t ms) { slept.emplace_back(ms, s.bus.Log().size()); });
  for (Scanner* x : {&clean, &s}) {
    // Both scanners send the TUR first, so their call sequences match and the faults hit the same
    // calls.
    EXPECT_EQ(x->host.Run(Block(0x00), 0).status, 0u);
  }
  const auto want = clean.host.Run(Block(0x12, 0, 0, 0, 36), 36);
  const auto got = s.host.Run(Block(0x12, 0, 0, 0, 36), 36);
  EXPECT_TRUE(got.sent);
  EXPECT_TRUE(got.dataOk);
  EXPECT_EQ(got.data, want.data);
  EXPECT_EQ(got.status, want.status);
  EXPECT_EQ(simtest::Enumerate(s.bus), std::vector<int>{1});

  // Connect, TEST UNIT READY block and status, INQUIRY block (the longer of two delays), its
  // data, its status (the second status read), the enumeration.
  const std::vector<std::pair<uint32_t, size_t>> expected = {{30, 4}, {750, 6}, {5, 7}};
  EXPECT_EQ(slept, expected);
  const auto log = s.bus.Log();
  ASSERT_EQ(log.size(), 7u);
  for (size_t i = 0; i < log.size(); ++i) {
    // Entries 3, 5 and 6 are the INQUIRY block, its status read and the enumeration; they carry
    // the delays, and every call still succeeds.
    const uint32_t delay = i == 3 ? 30 : i == 5 ? 750 : i == 6 ? 5 : 0;
    EXPECT_EQ(log[i].delayMs, delay) << i;
    EXPECT_NE(log[i].result, 0) << i;
  }
}

TEST(SimFaults, FaultsAddedAtRunTime) {
  Scanner s("");
  // Changes device 0's configuration after the Scanner was built, so the fault takes effect
  // without a new scenario.
  s.bus.WithDevice(0, [](sim::Device& d) {
    sim::StatusFault f;
    f.opcode = 0x00;
    f.first = 1;
    f.sense = sim::MakeSense(2, 0x0000);
    d.Config().statusFaults.push_back(f);
  });
  EXPECT_NE(s.host.Run(Block(0x00), 0).status, 0u);
  // The sense key set through MakeSense(2, …) comes back at byte 2.
  EXPECT_EQ(s.host.Sense(22)[2], 2);
}

}  // namespace
