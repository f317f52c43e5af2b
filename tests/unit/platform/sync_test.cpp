// Events, mutexes, critical sections and threads of the platform layer.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "platform/sync.h"
#include "platform/time.h"

namespace {

using plat::Handle;
using plat::WaitResult;

// Long enough never to run out on a loaded machine; reaching it means the test failed.
constexpr uint32_t kLongMs = 20000;
// How long a waiter that must stay asleep is given to wake up wrongly.
constexpr uint32_t kQuietMs = 200;

// A thread running a std::function, joined by the destructor at the latest.
class TestThread {
 public:
  explicit TestThread(std::function<void()> body) : body_(std::move(body)) {
    handle_ = plat::ThreadStart(&TestThread::Main, this, &id_);
  }
  ~TestThread() { Join(); }
  bool Started() const { return handle_ != nullptr; }
  uint32_t Id() const { return id_; }
  Handle handle() const { return handle_; }
  bool Join() {
    if (!handle_) return false;
    bool ok = plat::Wait(handle_, kLongMs) == WaitResult::Signaled;
    plat::CloseHandle(handle_);
    handle_ = nullptr;
    return ok;
  }

 private:
  static unsigned Main(void* self) {
    static_cast<TestThread*>(self)->body_();
    return 0;
  }
  std::function<void()> body_;
  Handle handle_ = nullptr;
  uint32_t id_ = 0;
};

// One step per character: S set, R reset, + a wait that finds the event signalled,
// - a wait that times out. All waits use a zero time-out.
struct EventCase {
  const char* name;
  bool manualReset;
  bool initiallySet;
  const char* steps;
};

class EventSemantics : public ::testing::TestWithParam<EventCase> {};

TEST_P(EventSemantics, FollowsSteps) {
  const EventCase& c = GetParam();
  Handle ev = plat::EventCreate(c.manualReset, c.initiallySet);
  ASSERT_NE(ev, nullptr);
  int index = 0;
  for (const char* s = c.steps; *s; ++s, ++index) {
    SCOPED_TRACE(std::string("step ") + std::to_string(index) + " '" + *s + "'");
    switch (*s) {
      case 'S': EXPECT_TRUE(plat::EventSet(ev)); break;
      case 'R': EXPECT_TRUE(plat::EventReset(ev)); break;
      case '+': EXPECT_EQ(plat::Wait(ev, 0), WaitResult::Signaled); break;
      case '-': EXPECT_EQ(plat::Wait(ev, 0), WaitResult::Timeout); break;
      default: FAIL() << "bad step";
    }
  }
  EXPECT_TRUE(plat::CloseHandle(ev));
}

INSTANTIATE_TEST_SUITE_P(
    Table, EventSemantics,
    ::testing::Values(EventCase{"AutoStartsClear", false, false, "-"},
                      EventCase{"AutoSignalBeforeWaitIsKept", false, false, "S+-"},
                      EventCase{"AutoTwoSignalsWakeOnce", false, false, "SS+-"},
                      EventCase{"AutoInitiallySetWakesOnce", false, true, "+-"},
                      EventCase{"AutoResetDropsSignal", false, false, "SR-S+"},
                      EventCase{"ManualStaysSetUntilReset", true, false, "S+++R-"},
                      EventCase{"ManualInitiallySet", true, true, "++R-S+"}),
    [](const ::testing::TestParamInfo<EventCase>& info) { return std::string(info.param.name); });

struct WakeCounter {
  Handle event;
  Handle report = plat::EventCreate(false, false);
  std::atomic<int> woken{0};
  void WaitAndReport() {
    if (plat::Wait(event, kLongMs) == WaitResult::Signaled) ++woken;
    plat::EventSet(report);
  }
};

TEST(EventTest, OneSignalOfAutoEventWakesExactlyOneOfTwoWaiters) {
  WakeCounter w{plat::EventCreate(false, false)};
  {
    TestThread a([&] { w.WaitAndReport(); });
    TestThread b([&] { w.WaitAndReport(); });
    ASSERT_TRUE(a.Started() && b.Started());
    EXPECT_TRUE(plat::EventSet(w.event));
    ASSERT_EQ(plat::Wait(w.report, kLongMs), WaitResult::Signaled);
    EXPECT_EQ(plat::Wait(w.report, kQuietMs), WaitResult::Timeout) << "second waiter woke too";
    EXPECT_EQ(w.woken.load(), 1);
    EXPECT_TRUE(plat::EventSet(w.event));
    ASSERT_EQ(plat::Wait(w.report, kLongMs), WaitResult::Signaled);
    EXPECT_EQ(w.woken.load(), 2);
  }
  // Both signals were consumed by the waiters.
  EXPECT_EQ(plat::Wait(w.event, 0), WaitResult::Timeout);
  plat::CloseHandle(w.event);
  plat::CloseHandle(w.report);
}

TEST(EventTest, OneSignalOfManualEventWakesBothWaiters) {
  WakeCounter w{plat::EventCreate(true, false)};
  {
    TestThread a([&] { w.WaitAndReport(); });
    TestThread b([&] { w.WaitAndReport(); });
    EXPECT_TRUE(plat::EventSet(w.event));
    // Two reports may merge into one signal; the count tells.
    while (w.woken.load() < 2) ASSERT_EQ(plat::Wait(w.report, kLongMs), WaitResult::Signaled);
  }
  EXPECT_EQ(w.woken.load(), 2);
  EXPECT_EQ(plat::Wait(w.event, 0), WaitResult::Signaled);  // still set
  plat::CloseHandle(w.event);
  plat::CloseHandle(w.report);
}

// A waiter may close the event as soon as it wakes, while the signalling thread is still
// returning from EventSet (a worker's "done" event). The setter must not touch it afterwards.
TEST(EventTest, WaiterMayCloseTheEventAsSoonAsItWakes) {
  for (int round = 0; round < 300; ++round) {
    Handle done = plat::EventCreate(false, false);
    ASSERT_NE(done, nullptr);
    TestThread setter([done] { plat::EventSet(done); });
    // Polling finds the signal at the earliest moment, while EventSet may still run.
    const uint64_t deadline = plat::GetMonotonicMs() + kLongMs;
    while (plat::Wait(done, 0) != WaitResult::Signaled)
      ASSERT_LT(plat::GetMonotonicMs(), deadline);
    plat::CloseHandle(done);
  }
}

TEST(EventTest, ClosedOrNullHandlesFail) {
  EXPECT_EQ(plat::Wait(nullptr, 0), WaitResult::Failed);
  EXPECT_FALSE(plat::EventSet(nullptr));
  EXPECT_FALSE(plat::CloseHandle(nullptr));
}

// Runs fn on another thread and returns its result.
template <class T>
T OnOtherThread(std::function<T()> fn) {
  T result{};
  TestThread t([&] { result = fn(); });
  EXPECT_TRUE(t.Join());
  return result;
}

TEST(MutexTest, OwnerMayRecurseOthersWaitAndCannotRelease) {
  Handle m = plat::MutexCreate(false);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(plat::Wait(m, 0), WaitResult::Signaled);
  ASSERT_EQ(plat::Wait(m, 0), WaitResult::Signaled);  // counted
  EXPECT_EQ(OnOtherThread<WaitResult>([&] { return plat::Wait(m, 0); }), WaitResult::Timeout);
  EXPECT_FALSE(OnOtherThread<bool>([&] { return plat::MutexRelease(m); }));
  EXPECT_TRUE(plat::MutexRelease(m));
  EXPECT_EQ(OnOtherThread<WaitResult>([&] { return plat::Wait(m, 0); }), WaitResult::Timeout)
      << "released after the first of two releases";
  EXPECT_TRUE(plat::MutexRelease(m));
  EXPECT_FALSE(plat::MutexRelease(m));  // not owned any more
  EXPECT_TRUE(OnOtherThread<bool>([&] {
    bool ok = plat::Wait(m, 0) == WaitResult::Signaled;
    return plat::MutexRelease(m) && ok;
  }));
  plat::CloseHandle(m);
}

TEST(MutexTest, InitiallyOwnedBelongsToCreator) {
  Handle m = plat::MutexCreate(true);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(OnOtherThread<WaitResult>([&] { return plat::Wait(m, 0); }), WaitResult::Timeout);
  EXPECT_TRUE(plat::MutexRelease(m));
  EXPECT_FALSE(plat::MutexRelease(m));
  plat::CloseHandle(m);
}

// The driver's condition wait built from these primitives: release the mutex, wait for the
// event, take the mutex again, re-check. A signal that comes between the release and the wait
// must not be lost, or the consumer would sleep on a full queue.
TEST(ConditionWaitTest, ProducersAndConsumerLoseNoWakeUp) {
  constexpr int kProducers = 3, kItems = 2000;
  Handle mutex = plat::MutexCreate(false);
  Handle ready = plat::EventCreate(false, false);
  std::vector<int> queue;  // guarded by mutex
  int produced = 0;
  std::vector<TestThread*> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.push_back(new TestThread([&] {
      for (int i = 0; i < kItems; ++i) {
        ASSERT_EQ(plat::Wait(mutex, kLongMs), WaitResult::Signaled);
        queue.push_back(++produced);
        plat::EventSet(ready);
        plat::MutexRelease(mutex);
      }
    }));
  long long sum = 0;
  int consumed = 0;
  bool stuck = false;
  ASSERT_EQ(plat::Wait(mutex, kLongMs), WaitResult::Signaled);
  while (consumed < kProducers * kItems && !stuck) {
    while (queue.empty()) {
      plat::MutexRelease(mutex);
      if (plat::Wait(ready, kLongMs) != WaitResult::Signaled) stuck = true;
      ASSERT_EQ(plat::Wait(mutex, kLongMs), WaitResult::Signaled);
      if (stuck) break;
    }
    for (int v : queue) sum += v;
    consumed += static_cast<int>(queue.size());
    queue.clear();
  }
  plat::MutexRelease(mutex);
  for (auto* t : producers) delete t;
  EXPECT_FALSE(stuck) << "a wake-up was lost";
  const long long n = kProducers * kItems;
  EXPECT_EQ(consumed, n);
  EXPECT_EQ(sum, n * (n + 1) / 2);
  plat::CloseHandle(mutex);
  plat::CloseHandle(ready);
}

TEST(CriticalSectionTest, RecursiveAndExcludesOtherThreads) {
  plat::CriticalSection cs;
  EXPECT_FALSE(cs.IsInitialized());
  cs.Init();
  cs.Init();  // a second Init keeps the same section
  ASSERT_TRUE(cs.IsInitialized());
  {
    plat::CsGuard outer(cs);
    plat::CsGuard inner(cs);  // the owner enters again
  }
  constexpr int kThreads = 4, kRounds = 20000;
  long counter = 0;  // deliberately not atomic: the section is what protects it
  {
    std::vector<TestThread*> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.push_back(new TestThread([&] {
        for (int i = 0; i < kRounds; ++i) {
          plat::CsGuard g(cs);
          ++counter;
        }
      }));
    for (auto* t : threads) delete t;
  }
  EXPECT_EQ(counter, long{kThreads} * kRounds);
  cs.Destroy();
  EXPECT_FALSE(cs.IsInitialized());
  cs.Destroy();  // harmless twice
}

// The tries of a shared hold: beside other readers they succeed, against a writer they give up
// (the timed one once its time is out), and a writer that lets go during the wait lets it in.
TEST(RwLockTest, SharedTriesBesideReadersAndAgainstAWriter) {
  plat::RwLock lock;
  auto tryNow = [&] {
    const bool got = lock.TryLockShared();
    if (got) lock.UnlockShared();
    return got;
  };
  auto tryFor = [&](uint32_t ms) {
    const bool got = lock.TryLockSharedFor(ms);
    if (got) lock.UnlockShared();
    return got;
  };

  lock.LockShared();
  EXPECT_TRUE(OnOtherThread<bool>(tryNow));
  EXPECT_TRUE(OnOtherThread<bool>([&] { return tryFor(kLongMs); }));
  lock.UnlockShared();

  lock.LockExclusive();  // held across both tries
  EXPECT_FALSE(OnOtherThread<bool>(tryNow));
  EXPECT_FALSE(OnOtherThread<bool>([&] { return tryFor(kQuietMs); }));
  lock.UnlockExclusive();

  EXPECT_TRUE(tryNow());
  lock.LockExclusive();
  std::atomic<bool> got{false};
  {
    TestThread waiter([&] { got = tryFor(kLongMs); });
    plat::SleepMs(kQuietMs);  // most likely inside the wait by now; let go either way
    lock.UnlockExclusive();
    ASSERT_TRUE(waiter.Join());
  }
  EXPECT_TRUE(got.load());
}

TEST(ThreadTest, IdMatchesTheThreadsOwnAndJoinWaitsForTheEnd) {
  std::atomic<uint32_t> seenId{0};
  Handle go = plat::EventCreate(false, false);
  int arg = 7;
  struct Ctx {
    std::atomic<uint32_t>* seen;
    Handle go;
    int* arg;
  } ctx{&seenId, go, &arg};
  uint32_t id = 0;
  Handle t = plat::ThreadStart(
      [](void* p) -> unsigned {
        auto* c = static_cast<Ctx*>(p);
        c->seen->store(plat::CurrentThreadId());
        plat::Wait(c->go, kLongMs);
        *c->arg *= 6;
        return 0;
      },
      &ctx, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, plat::CurrentThreadId());
  EXPECT_EQ(plat::Wait(t, 0), WaitResult::Timeout) << "thread ended before it was let go";
  plat::EventSet(go);
  ASSERT_EQ(plat::Wait(t, kLongMs), WaitResult::Signaled);
  EXPECT_EQ(seenId.load(), id);
  EXPECT_EQ(arg, 42);
  EXPECT_EQ(plat::Wait(t, 0), WaitResult::Signaled);  // an ended thread stays signalled
  EXPECT_TRUE(plat::CloseHandle(t));
  plat::CloseHandle(go);
}

TEST(ThreadTest, HandleMayBeClosedWhileTheThreadRuns) {
  Handle go = plat::EventCreate(false, false);
  Handle done = plat::EventCreate(false, false);
  struct Ctx {
    Handle go, done;
  } ctx{go, done};
  Handle t = plat::ThreadStart(
      [](void* p) -> unsigned {
        auto* c = static_cast<Ctx*>(p);
        plat::Wait(c->go, kLongMs);
        plat::EventSet(c->done);
        return 0;
      },
      &ctx, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(plat::CloseHandle(t));
  plat::EventSet(go);
  EXPECT_EQ(plat::Wait(done, kLongMs), WaitResult::Signaled);
  plat::CloseHandle(go);
  plat::CloseHandle(done);
}

TEST(ThreadTest, ProcessIdIsStable) {
  uint32_t pid = plat::CurrentProcessId();
  EXPECT_NE(pid, 0u);
  EXPECT_EQ(OnOtherThread<uint32_t>([] { return plat::CurrentProcessId(); }), pid);
}

}  // namespace
