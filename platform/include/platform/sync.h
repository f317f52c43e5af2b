// Threads, events, mutexes and critical sections.
#pragma once
#include "platform/types.h"

namespace plat {

using ThreadProc = unsigned (*)(void* arg);

// Starts a thread running proc(arg). Returns its handle (nullptr on failure) and its id.
Handle ThreadStart(ThreadProc proc, void* arg, uint32_t* threadId);

uint32_t CurrentThreadId();
uint32_t CurrentProcessId();
void SleepMs(uint32_t ms);

// Auto-reset (or manual-reset) event; a signal with no waiter stays pending, and one signal of
// an auto-reset event releases one waiter.
Handle EventCreate(bool manualReset, bool initiallySet);
bool EventSet(Handle event);
bool EventReset(Handle event);

// Mutex owned by one thread at a time; the owner may take it again (counted).
Handle MutexCreate(bool initiallyOwned);
bool MutexRelease(Handle mutex);

// Waits on an event (consumes an auto-reset signal), a mutex (takes it) or a thread (until it
// has ended).
WaitResult Wait(Handle h, uint32_t timeoutMs);

// Closes any handle made above. A thread handle may be closed while the thread runs.
bool CloseHandle(Handle h);

// A recursive critical section. Init and Destroy are explicit because the driver creates and
// deletes its sections at fixed points of its lifecycle.
class CriticalSection {
 public:
  CriticalSection() = default;
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Init();
  void Destroy();
  bool IsInitialized() const { return impl_ != nullptr; }
  void Enter();
  // Enters when free (or already held by this thread); false at once otherwise.
  bool TryEnter();
  void Leave();

 private:
  void* impl_ = nullptr;
};

// Scoped Enter/Leave.
class CsGuard {
 public:
  explicit CsGuard(CriticalSection& cs) : cs_(cs) { cs_.Enter(); }
  ~CsGuard() { cs_.Leave(); }
  CsGuard(const CsGuard&) = delete;
  CsGuard& operator=(const CsGuard&) = delete;

 private:
  CriticalSection& cs_;
};

// A reader/writer lock, not recursive: many shared holders or one exclusive holder. A waiting
// exclusive taker holds back new shared takers, so a steady stream of readers cannot starve it.
class RwLock {
 public:
  RwLock();
  ~RwLock();
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  void LockShared();
  // Shared at once, or within timeoutMs (checked every millisecond or so); false: not held.
  bool TryLockShared();
  bool TryLockSharedFor(uint32_t timeoutMs);
  void UnlockShared();
  void LockExclusive();
  void UnlockExclusive();

 private:
  void* impl_ = nullptr;
};

}  // namespace plat
