/*
 * Emulates handle-based events, recursive mutexes and threads on top of std::mutex and
 * std::condition_variable. Each object carries a Kind tag so that Wait, EventSet, MutexRelease and
 * CloseHandle can check an opaque Handle before casting it. Every object has its own lock and
 * condition variable, and all state changes happen under that lock while waiters re-check a
 * predicate. A thread object is shared by the handle and the running thread through a count of
 * two, so either side may finish first. CriticalSection and RwLock wrap a std::recursive_mutex and
 * a pthread rwlock held through impl_.
 */
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/sync.h"

namespace plat {
namespace {

enum class Kind { Event, Mutex, Thread };

// Base of every handle. kind is read before any downcast, so a handle of the wrong kind makes
// EventSet, EventReset and MutexRelease return false.
struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  Kind kind;
  std::mutex m;
  std::condition_variable cv;
};

struct EventObj : Object {
  EventObj(bool manual, bool set) : Object(Kind::Event), manualReset(manual), signaled(set) {}
  bool manualReset;
  bool signaled;
};

// Held by one thread at a time. count tracks the owner's recursive acquisitions, and the mutex
// becomes free only when count falls back to zero.
struct MutexObj : Object {
  MutexObj() : Object(Kind::Mutex) {}
  bool owned = false;
  std::thread::id owner;
  unsigned count = 0;
};

struct ThreadObj : Object {
  ThreadObj() : Object(Kind::Thread) {}
  ThreadProc proc = nullptr;
  void* arg = nullptr;
  bool ended = false;
  uint32_t tid = 0;
  // Shared between the handle and the running thread: whoever finishes last frees it.
  int refs = 2;
};

// Drops one of the two references. The decrement happens under the object's own lock, and the
// delete comes after that lock is released, because the lock lives inside the object.
void Unref(ThreadObj* t) {
  bool last;
  {
    std::lock_guard<std::mutex> g(t->m);
    last = --t->refs == 0;
  }
  if (last) delete t;
}

// Publishes the kernel thread id first, so ThreadStart, which waits for tid != 0, can return.
// ended is set only after proc returns, which wakes any Wait on the handle.
void* ThreadMain(void* p) {
  auto* t = static_cast<ThreadObj*>(p);
  {
    std::lock_guard<std::mutex> g(t->m);
    t->tid = CurrentThreadId();
  }
  t->cv.notify_all();
  t->proc(t->arg);
  {
    std::lock_guard<std::mutex> g(t->m);
    t->ended = true;
  }
  t->cv.notify_all();
  Unref(t);
  return nullptr;
}

// Infinite waits use the untimed wait rather than passing kInfinite as a millisecond count.
// Returns the predicate's value, which is false on time-out.
template <class Pred>
bool WaitFor(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, uint32_t timeoutMs,
             Pred pred) {
  if (timeoutMs == kInfinite) {
    cv.wait(lk, pred);
    return true;
  }
  return cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), pred);
}

}  // namespace

Handle ThreadStart(ThreadProc proc, void* arg, uint32_t* threadId) {
  auto* t = new ThreadObj;
  t->proc = proc;
  t->arg = arg;
  pthread_t th;
  if (pthread_create(&th, nullptr, ThreadMain, t) != 0) {
    // The thread never ran, so the handle holds the only reference and the object can be deleted
    // outright.
    delete t;
    return nullptr;
  }
  pthread_detach(th);
  // The id is the kernel's thread id, known once the thread runs.
  std::unique_lock<std::mutex> lk(t->m);
  // t may still be read here even if the thread has already finished, because the handle's
  // reference keeps the object alive until CloseHandle.
  t->cv.wait(lk, [t] { return t->tid != 0; });
  if (threadId) *threadId = t->tid;
  return t;
}

uint32_t CurrentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }
uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }
void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

Handle EventCreate(bool manualReset, bool initiallySet) {
  return new EventObj(manualReset, initiallySet);
}

bool EventSet(Handle h) {
  auto* o = static_cast<Object*>(h);
  if (!o || o->kind != Kind::Event) return false;
  auto* e = static_cast<EventObj*>(o);
  // Notify under the lock: a waiter that wakes may close the event at once, so the setter
  // must be done with it before the waiter can get the lock.
  std::lock_guard<std::mutex> g(e->m);
  e->signaled = true;
  if (e->manualReset)
    e->cv.notify_all();
  else
    e->cv.notify_one();
  return true;
}

bool EventReset(Handle h) {
  auto* o = static_cast<Object*>(h);
  if (!o || o->kind != Kind::Event) return false;
  std::lock_guard<std::mutex> g(o->m);
  static_cast<EventObj*>(o)->signaled = false;
  return true;
}

Handle MutexCreate(bool initiallyOwned) {
  auto* m = new MutexObj;
  if (initiallyOwned) {
    m->owned = true;
    m->owner = std::this_thread::get_id();
    m->count = 1;
  }
  return m;
}

bool MutexRelease(Handle h) {
  auto* o = static_cast<Object*>(h);
  if (!o || o->kind != Kind::Mutex) return false;
  auto* m = static_cast<MutexObj*>(o);
  std::lock_guard<std::mutex> g(m->m);  // notify under it, as in EventSet
  if (!m->owned || m->owner != std::this_thread::get_id()) return false;
  // A thread that acquired the mutex three times must release it three times before one waiter is
  // woken.
  if (--m->count > 0) return true;
  m->owned = false;
  m->cv.notify_one();
  return true;
}

WaitResult Wait(Handle h, uint32_t timeoutMs) {
  auto* o = static_cast<Object*>(h);
  if (!o) return WaitResult::Failed;
  std::unique_lock<std::mutex> lk(o->m);
  switch (o->kind) {
    case Kind::Event: {
      auto* e = static_cast<EventObj*>(o);
      if (!WaitFor(lk, e->cv, timeoutMs, [e] { return e->signaled; })) return WaitResult::Timeout;
      // An auto-reset event is consumed by the single waiter that saw it set, so each EventSet
      // lets through at most one such waiter.
      if (!e->manualReset) e->signaled = false;
      return WaitResult::Signaled;
    }
    case Kind::Mutex: {
      auto* m = static_cast<MutexObj*>(o);
      auto self = std::this_thread::get_id();
      // Re-entry by the owning thread succeeds at once and never waits.
      if (m->owned && m->owner == self) {
        ++m->count;
        return WaitResult::Signaled;
      }
      if (!WaitFor(lk, m->cv, timeoutMs, [m] { return !m->owned; })) return WaitResult::Timeout;
      m->owned = true;
      m->owner = self;
      m->count = 1;
      return WaitResult::Signaled;
    }
    case Kind::Thread: {
      auto* t = static_cast<ThreadObj*>(o);
      if (!WaitFor(lk, t->cv, timeoutMs, [t] { return t->ended; })) return WaitResult::Timeout;
      return WaitResult::Signaled;
    }
  }
  return WaitResult::Failed;
}

bool CloseHandle(Handle h) {
  auto* o = static_cast<Object*>(h);
  if (!o) return false;
  // A thread handle only drops its reference; the object lives on until the thread's own Unref.
  // Objects of other kinds are deleted at once.
  if (o->kind == Kind::Thread)
    Unref(static_cast<ThreadObj*>(o));
  else
    delete o;
  return true;
}

CriticalSection::~CriticalSection() { Destroy(); }

void CriticalSection::Init() {
  // Init may be called again without effect. Enter, TryEnter and Leave all dereference impl_, so
  // they need Init to have run.
  if (!impl_) impl_ = new std::recursive_mutex;
}
void CriticalSection::Destroy() {
  delete static_cast<std::recursive_mutex*>(impl_);
  impl_ = nullptr;
}
void CriticalSection::Enter() { static_cast<std::recursive_mutex*>(impl_)->lock(); }
bool CriticalSection::TryEnter() { return static_cast<std::recursive_mutex*>(impl_)->try_lock(); }
void CriticalSection::Leave() { static_cast<std::recursive_mutex*>(impl_)->unlock(); }

RwLock::RwLock() {
  auto* lock = new pthread_rwlock_t;
  pthread_rwlockattr_t attr;
  pthread_rwlockattr_init(&attr);
#ifdef __GLIBC__
  // glibc prefers readers unless told otherwise.
  pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
#endif
  pthread_rwlock_init(lock, &attr);
  pthread_rwlockattr_destroy(&attr);
  impl_ = lock;
}
RwLock::~RwLock() {
  pthread_rwlock_destroy(static_cast<pthread_rwlock_t*>(impl_));
  delete static_cast<pthread_rwlock_t*>(impl_);
}
void RwLock::LockShared() { pthread_rwlock_rdlock(static_cast<pthread_rwlock_t*>(impl_)); }
bool RwLock::TryLockShared() {
  return pthread_rwlock_tryrdlock(static_cast<pthread_rwlock_t*>(impl_)) == 0;
}
// Polled: the timed lock counts on the wall clock, which may jump, and the monotonic one has no
// interceptor under TSan.
bool RwLock::TryLockSharedFor(uint32_t timeoutMs) {
  // steady_clock does not jump, so the deadline holds across wall-clock changes. The loop retries
  // every millisecond until the deadline passes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (TryLockShared()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
void RwLock::UnlockShared() { pthread_rwlock_unlock(static_cast<pthread_rwlock_t*>(impl_)); }
void RwLock::LockExclusive() { pthread_rwlock_wrlock(static_cast<pthread_rwlock_t*>(impl_)); }
void RwLock::UnlockExclusive() { pthread_rwlock_unlock(static_cast<pthread_rwlock_t*>(impl_)); }

}  // namespace plat
