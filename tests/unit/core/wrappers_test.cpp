#include <gtest/gtest.h>

#include <atomic>

#include "core/wrappers.h"

namespace {

TEST(ByteOrder, SwapsAndBigEndianHelpers) {
  EXPECT_EQ(Swap16(0x1234), 0x3412);
  EXPECT_EQ(Swap32(0x12345678u), 0x78563412u);
  EXPECT_EQ(Swap64(0x0102030405060708ull), 0x0807060504030201ull);
  EXPECT_EQ(Swap32(Swap32(0xDEADBEEFu)), 0xDEADBEEFu);
  uint64_t v = 0x1122334455667788ull;
  Swap64InPlace(&v);
  Swap64InPlace(&v);
  EXPECT_EQ(v, 0x1122334455667788ull);
  uint8_t b[4];
  put_be32(b, 0xA1B2C3D4u);
  EXPECT_EQ(b[0], 0xA1);
  EXPECT_EQ(b[3], 0xD4);
  EXPECT_EQ(get_be32(b), 0xA1B2C3D4u);
  put_be24(b, 0x123456);
  EXPECT_EQ(get_be24(b), 0x123456u);
  put_be16(b, 0xBEEF);
  EXPECT_EQ(get_be16(b), 0xBEEF);
}

struct Shared {
  KqHandle event = nullptr;
  KqHandle mutex = nullptr;
  int items = 0;
  int taken = 0;
};

// Consumer of the condition wait: takes items as they are produced.
unsigned Consumer(void* p) {
  auto* s = static_cast<Shared*>(p);
  WaitInfinite(&s->mutex);
  while (s->taken < 100) {
    while (s->items == 0) WaitEventReleasingMutex(&s->event, &s->mutex);
    --s->items;
    ++s->taken;
  }
  ReleaseMutexHandle(&s->mutex);
  return 0;
}

TEST(Wrappers, ConditionWaitLosesNoSignal) {
  Shared s;
  ASSERT_TRUE(CreateAutoEvent(&s.event));
  ASSERT_TRUE(CreateUnownedMutex(&s.mutex));
  KqHandle thread = nullptr;
  uint32_t id = 0;
  ASSERT_TRUE(CreateKqThread(&thread, Consumer, &s, &id));
  EXPECT_NE(id, 0u);
  for (int i = 0; i < 100; ++i) {
    WaitInfinite(&s.mutex);
    ++s.items;
    ReleaseMutexHandle(&s.mutex);
    SignalEvent(&s.event);
  }
  EXPECT_TRUE(JoinThread(&thread));
  EXPECT_EQ(s.taken, 100);
  EXPECT_TRUE(CloseHandleSlot(&thread));
  EXPECT_FALSE(IsHandleValid(&thread));
  CloseHandleSlot(&s.event);
  CloseHandleSlot(&s.mutex);
  // Closing an empty slot fails and still leaves it clear.
  EXPECT_FALSE(CloseHandleSlot(&s.event));
  EXPECT_FALSE(IsHandleValid(&s.event));
}

TEST(Wrappers, CpuIdIsReplaceableForTests) {
  SetCpuIdForTest([](uint32_t leaf, uint32_t regs[4]) {
    regs[0] = leaf;
    regs[1] = 1;
    regs[2] = 2;
    regs[3] = 3;
  });
  uint32_t a, b, c, d;
  EXPECT_EQ(CpuId(7, &a, &b, &c, &d), 0);
  EXPECT_EQ(a, 7u);
  EXPECT_EQ(d, 3u);
  SetCpuIdForTest(nullptr);
  CpuId(0, &a, &b, &c, &d);
  EXPECT_GE(a, 1u);  // every x86-64 processor has leaf 1
}

}  // namespace
