/*
 * Checks the byte swap helpers and the thread, event and mutex wrappers. A consumer thread takes
 * 100 items that the main thread produces under the mutex, each followed by an event signal. The
 * thread is then joined, and the test shows that CloseHandleSlot clears a slot and fails on one
 * already empty.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "core/wrappers.h"

namespace {

TEST(ByteOrder, Swaps) {
  EXPECT_EQ(Swap16(0x1234), 0x3412);
  EXPECT_EQ(Swap32(0x12345678u), 0x78563412u);
  EXPECT_EQ(Swap64(0x0102030405060708ull), 0x0807060504030201ull);
  EXPECT_EQ(Swap32(Swap32(0xDEADBEEFu)), 0xDEADBEEFu);
  uint64_t v = 0x1122334455667788ull;
  Swap64InPlace(&v);
  Swap64InPlace(&v);
  EXPECT_EQ(v, 0x1122334455667788ull);
}

// The mutex guards items and taken, and the event is signalled after each item is added.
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

// Signals can outrun the consumer and be merged by the auto-reset event, so the check is that the
// consumer still takes all 100 items and JoinThread returns.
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
  // A successful close leaves the slot invalid.
  EXPECT_TRUE(CloseHandleSlot(&thread));
  EXPECT_FALSE(IsHandleValid(&thread));
  CloseHandleSlot(&s.event);
  CloseHandleSlot(&s.mutex);
  // Closing an empty slot fails and still leaves it clear.
  EXPECT_FALSE(CloseHandleSlot(&s.event));
  EXPECT_FALSE(IsHandleValid(&s.event));
}

}  // namespace
