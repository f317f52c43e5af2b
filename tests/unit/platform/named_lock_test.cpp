// The cross-process device lock, between two processes and between two holds of one.
#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "platform/named_lock.h"
#include "platform/sync.h"
#include "platform_test_support.h"

namespace {

using kqtest::Child;

// Whether the OS frees the lock of a holder that dies (POSIX flock: yes; a Windows event: no);
// the build defines it per platform.
constexpr bool kFreedWhenHolderDies = KQ_LOCK_FREED_WHEN_HOLDER_DIES;

constexpr uint32_t kShortMs = 300;
constexpr uint32_t kLongMs = 20000;

class NamedLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mark_ = kqtest::UniquePath("lock");
    // The device's form of name, with characters a lock file cannot take as they stand.
    name_ = "Global\\KQDrv2006ACCESS" + std::to_string(plat::CurrentProcessId()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  void TearDown() override {
    for (const char* suffix : {".held", ".release", ".waiting", "2.waiting", "3.waiting"})
      plat::RemoveFile(mark_ + suffix);
  }

  std::string name_;
  std::string mark_;
};

TEST_F(NamedLockTest, SecondProcessWaitsTimesOutThenGetsItWhenTheFirstReleases) {
  Child holder({"--lock-child", "hold", name_, mark_});
  ASSERT_TRUE(holder.Started());
  ASSERT_TRUE(kqtest::WaitForFile(mark_ + ".held")) << "holder exit " << holder.Wait();

  auto lock = plat::NamedLock::Open(name_);
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(lock->Acquire(kShortMs), 0u) << "this process got a lock another one holds";

  Child impatient({"--lock-child", "try", name_, std::to_string(kShortMs), mark_ + "2"});
  ASSERT_TRUE(impatient.Started());
  EXPECT_EQ(impatient.Wait(), kqtest::kChildTimedOut);

  Child patient({"--lock-child", "try", name_, std::to_string(kLongMs), mark_ + "3"});
  ASSERT_TRUE(patient.Started());
  ASSERT_TRUE(kqtest::WaitForFile(mark_ + "3.waiting"));
  ASSERT_TRUE(kqtest::TouchFile(mark_ + ".release"));
  EXPECT_EQ(holder.Wait(), kqtest::kChildGotLock);
  EXPECT_EQ(patient.Wait(), kqtest::kChildGotLock);

  // Both children gave it back.
  uintptr_t hold = lock->Acquire(kShortMs);
  EXPECT_NE(hold, 0u);
  lock->Release(hold);
}

TEST_F(NamedLockTest, KilledHolderFreesTheLock) {
  if (!kFreedWhenHolderDies) GTEST_SKIP() << "this platform keeps a dead holder's lock";
  Child holder({"--lock-child", "hold-forever", name_, mark_});
  ASSERT_TRUE(holder.Started());
  ASSERT_TRUE(kqtest::WaitForFile(mark_ + ".held"));
  auto lock = plat::NamedLock::Open(name_);
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(lock->Acquire(kShortMs), 0u);
  holder.Kill();
  EXPECT_NE(holder.Wait(), 0);
  uintptr_t hold = lock->Acquire(kLongMs);
  EXPECT_NE(hold, 0u);
  lock->Release(hold);
}

TEST_F(NamedLockTest, HoldsInOneProcessExcludeEachOtherAndReleaseOnce) {
  auto a = plat::NamedLock::Open(name_);
  auto b = plat::NamedLock::Open(name_);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->Name(), name_);

  uintptr_t first = a->Acquire(0);  // a free lock needs no waiting
  ASSERT_NE(first, 0u);
  EXPECT_EQ(a->Acquire(kShortMs), 0u) << "holds must not be recursive";
  EXPECT_EQ(b->Acquire(kShortMs), 0u);
  a->Release(first);

  uintptr_t second = b->Acquire(kShortMs);
  ASSERT_NE(second, 0u);
  // A hold given back already, a hold of another lock object and no hold free nothing.
  a->Release(first);
  b->Release(first);
  a->Release(0);
  b->Release(0);
  EXPECT_EQ(a->Acquire(kShortMs), 0u) << "a stale hold freed the current one";
  Child other({"--lock-child", "try", name_, std::to_string(kShortMs), mark_});
  EXPECT_EQ(other.Wait(), kqtest::kChildTimedOut);

  b->Release(second);
  uintptr_t third = a->Acquire(kShortMs);
  EXPECT_NE(third, 0u);
  a->Release(third);
}

TEST_F(NamedLockTest, DestroyedLockObjectGivesBackItsHolds) {
  {
    auto a = plat::NamedLock::Open(name_);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->Acquire(0), 0u);
  }
  auto b = plat::NamedLock::Open(name_);
  uintptr_t hold = b->Acquire(kShortMs);
  EXPECT_NE(hold, 0u);
  b->Release(hold);
}

}  // namespace
