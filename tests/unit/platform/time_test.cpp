// Clocks, the injectable sources, processor identification and memory status.
#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <string>

#include "platform/cpu.h"
#include "platform/sync.h"
#include "platform/time.h"

namespace {

// TearDown restores the real sources even when an assertion ends the test early, so injected
// clocks never reach later tests.
class TimeSourcesTest : public ::testing::Test {
 protected:
  void TearDown() override { plat::SetTimeSourcesForTest({}); }
};

TEST_F(TimeSourcesTest, InjectedSourcesAreUsedAndNullRestoresTheReal) {
  plat::TimeSources s;
  // The check below uses only the first field, year, and the last field, milliseconds.
  s.localTime = [] { return plat::LocalTime{2009, 2, 3, 4, 5, 6, 7}; };
  s.utcFileTime = [] { return uint64_t{128780000000000000}; };
  s.tickCount = [] { return uint32_t{0xFFFFFFF0}; };
  s.monotonicMs = [] { return uint64_t{123456}; };
  // ReadCycleCounter takes its value from this timeStamp source, as the check against 99 shows.
  s.timeStamp = [] { return uint64_t{99}; };
  s.memoryStatus = [](plat::MemoryStatus* m) {
    *m = {};
    m->availPhys = 4096;
    return true;
  };
  plat::SetTimeSourcesForTest(s);
  plat::LocalTime t = plat::GetLocalTime();
  EXPECT_EQ(t.year, 2009);
  EXPECT_EQ(t.milliseconds, 7);
  EXPECT_EQ(plat::GetUtcFileTime(), 128780000000000000u);
  EXPECT_EQ(plat::GetTickCount(), 0xFFFFFFF0u);
  EXPECT_EQ(plat::GetMonotonicMs(), 123456u);
  EXPECT_EQ(plat::ReadCycleCounter(), 99u);
  plat::MemoryStatus m;
  ASSERT_TRUE(plat::GetMemoryStatus(&m));
  EXPECT_EQ(m.availPhys, 4096u);

  plat::SetTimeSourcesForTest({});
  // Once the real sources are back, the monotonic clock no longer returns the injected value.
  EXPECT_NE(plat::GetMonotonicMs(), 123456u);
  EXPECT_GT(plat::GetUtcFileTime(), 132223104000000000u);  // after 2020-01-01
}

TEST_F(TimeSourcesTest, RealClocksAreSane) {
  plat::LocalTime t = plat::GetLocalTime();
  EXPECT_GE(t.year, 2020);
  EXPECT_TRUE(t.month >= 1 && t.month <= 12);
  EXPECT_TRUE(t.day >= 1 && t.day <= 31);
  EXPECT_TRUE(t.hour >= 0 && t.hour <= 23);
  EXPECT_TRUE(t.minute >= 0 && t.minute <= 59);
  // A value of 60 is allowed so that a leap second does not fail the test.
  EXPECT_TRUE(t.second >= 0 && t.second <= 60);
  EXPECT_TRUE(t.milliseconds >= 0 && t.milliseconds <= 999);

  const uint64_t m1 = plat::GetMonotonicMs();
  const uint64_t p1 = plat::PerfCounter();
  // The 20 ms sleep gives each clock time to advance, so the strict greater-than comparisons below
  // can hold.
  plat::SleepMs(20);
  EXPECT_GT(plat::GetMonotonicMs(), m1);
  EXPECT_GT(plat::PerfCounter(), p1);
  EXPECT_GT(plat::PerfFrequency(), 0u);
  // The tick count is the monotonic clock's low 32 bits on every platform we run on; at
  // least it must move with it.
  const uint32_t tick = plat::GetTickCount();
  plat::SleepMs(20);
  // A second sleep checks only that the 32-bit tick count moves, not by how much.
  EXPECT_NE(plat::GetTickCount(), tick);
}

TEST(CpuTest, VendorLeafGivesPrintableVendor) {
  uint32_t regs[4] = {};
  // For leaf 0, regs[0] is eax, which holds the highest supported leaf; leaf 1 is queried below,
  // so it must be at least 1.
  plat::CpuIdLeaf(0, regs);
  EXPECT_GE(regs[0], 1u) << "highest leaf";
  // The vendor text is ebx, edx, ecx.
  char vendor[13] = {};
  // Each register holds four characters with the lowest byte first; for example, regs[1] >> 8
  // gives the second character.
  for (int i = 0; i < 4; ++i) {
    vendor[i] = static_cast<char>(regs[1] >> (8 * i));
    vendor[4 + i] = static_cast<char>(regs[3] >> (8 * i));
    vendor[8 + i] = static_cast<char>(regs[2] >> (8 * i));
  }
  // Only the 12 vendor characters are checked. vendor[12] stays zero, which ends the text printed
  // on failure.
  for (char c : std::string(vendor, 12)) EXPECT_TRUE(std::isprint(static_cast<unsigned char>(c))) << vendor;
  plat::CpuIdLeaf(1, regs);
  EXPECT_NE(regs[0], 0u) << "family and model";
  EXPECT_NE(plat::ReadCycleCounter(), 0u);
}

// It pins to a processor the process may use: processor 0 where it may, else the lowest one
// (a container's processor set often starts higher).
TEST(CpuTest, RunPinnedHighPriorityRunsOnceOnThisThreadOnAnAllowedProcessor) {
  // RunPinnedHighPriority passes only a void*, so this struct carries the call count, the thread
  // id and the processors seen by the callback.
  struct Ctx {
    int calls = 0;
    uint32_t thread = 0;
    uint32_t cpu[2] = {0, 0};
  } ctx;
  plat::RunPinnedHighPriority(
      [](void* p) {
        auto* c = static_cast<Ctx*>(p);
        ++c->calls;
        c->thread = plat::CurrentThreadId();
        c->cpu[0] = plat::CurrentProcessor();
        plat::SleepMs(5);  // a chance to migrate, were it not pinned
        c->cpu[1] = plat::CurrentProcessor();
      },
      &ctx);
  EXPECT_EQ(ctx.calls, 1);
  EXPECT_EQ(ctx.thread, plat::CurrentThreadId());
  // The processor seen before and after the sleep must be the same one.
  EXPECT_EQ(ctx.cpu[0], ctx.cpu[1]);
  uint64_t allowed = plat::SystemAffinityMask();
  // Shifting a 64-bit value by 64 or more is undefined, so the index is bounded before the bit is
  // built.
  ASSERT_LT(ctx.cpu[0], 64u);
  EXPECT_NE(allowed & (1ull << ctx.cpu[0]), 0u) << "processor " << ctx.cpu[0];
#ifndef _WIN32
  // Off Windows, the chosen processor must be the lowest allowed one. countr_zero gives the index
  // of the lowest set bit; for example, mask 0b1100 gives 2.
  EXPECT_EQ(ctx.cpu[0], static_cast<uint32_t>(std::countr_zero(allowed)));
#endif
}

// Only consistency checks are made, because the amounts vary from machine to machine.
TEST(SystemTest, MemoryStatusAndVersion) {
  plat::MemoryStatus m;
  ASSERT_TRUE(plat::GetMemoryStatus(&m));
  EXPECT_GT(m.totalPhys, 0u);
  EXPECT_LE(m.availPhys, m.totalPhys);
  EXPECT_LE(m.memoryLoad, 100u);
  EXPECT_GE(m.totalPageFile, m.availPageFile);
  EXPECT_GT(plat::GetOsVersion().major, 0u);
}

}  // namespace
