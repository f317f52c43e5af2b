/*
 * Wraps Windows threads, events, mutexes, critical sections and slim reader/writer locks behind
 * the opaque Handle and impl_ pointers of the platform interface. ThreadStart passes its procedure
 * and argument to ThreadTrampoline through a heap block. The event, mutex, wait and close
 * functions report a null handle as failure instead of passing it to the system. A CriticalSection
 * needs Init before Enter, TryEnter or Leave.
 */
#include <windows.h>
#include <process.h>

#include <new>

#include "platform/sync.h"

namespace plat {
namespace {

// _beginthreadex wants a __stdcall procedure (it differs from ours on i686).
struct ThreadStartArgs {
  ThreadProc proc;
  void* arg;
};

unsigned __stdcall ThreadTrampoline(void* p) {
  // The arguments are copied out and the block is freed before the procedure runs, so nothing is
  // left to free however long the thread lives.
  ThreadStartArgs args = *static_cast<ThreadStartArgs*>(p);
  delete static_cast<ThreadStartArgs*>(p);
  return args.proc(args.arg);
}

HANDLE ToHandle(Handle h) { return static_cast<HANDLE>(h); }

}  // namespace

Handle ThreadStart(ThreadProc proc, void* arg, uint32_t* threadId) {
  auto* args = new (std::nothrow) ThreadStartArgs{proc, arg};
  if (!args) return nullptr;
  unsigned id = 0;
  uintptr_t h = _beginthreadex(nullptr, 0, ThreadTrampoline, args, 0, &id);
  // When the thread cannot start, the trampoline never runs, so the block is freed here instead.
  if (h == 0) {
    delete args;
    return nullptr;
  }
  if (threadId) *threadId = id;
  return reinterpret_cast<Handle>(h);
}

uint32_t CurrentThreadId() { return ::GetCurrentThreadId(); }
uint32_t CurrentProcessId() { return ::GetCurrentProcessId(); }
void SleepMs(uint32_t ms) { ::Sleep(ms); }

Handle EventCreate(bool manualReset, bool initiallySet) {
  return ::CreateEventA(nullptr, manualReset ? TRUE : FALSE, initiallySet ? TRUE : FALSE, nullptr);
}
bool EventSet(Handle event) { return event && ::SetEvent(ToHandle(event)) != FALSE; }
bool EventReset(Handle event) { return event && ::ResetEvent(ToHandle(event)) != FALSE; }

Handle MutexCreate(bool initiallyOwned) {
  return ::CreateMutexA(nullptr, initiallyOwned ? TRUE : FALSE, nullptr);
}
bool MutexRelease(Handle mutex) { return mutex && ::ReleaseMutex(ToHandle(mutex)) != FALSE; }

WaitResult Wait(Handle h, uint32_t timeoutMs) {
  if (!h) return WaitResult::Failed;
  switch (::WaitForSingleObject(ToHandle(h), timeoutMs)) {
    case WAIT_OBJECT_0:
      return WaitResult::Signaled;
    // Abandoned means the caller got a mutex whose owning thread ended without releasing it.
    case WAIT_ABANDONED:
      return WaitResult::Abandoned;
    case WAIT_TIMEOUT:
      return WaitResult::Timeout;
    default:
      return WaitResult::Failed;
  }
}

bool CloseHandle(Handle h) { return h && ::CloseHandle(ToHandle(h)) != FALSE; }

CriticalSection::~CriticalSection() { Destroy(); }

void CriticalSection::Init() {
  // A second Init keeps the existing section and does not replace it.
  if (impl_) return;
  auto* cs = new CRITICAL_SECTION;
  ::InitializeCriticalSection(cs);
  impl_ = cs;
}

void CriticalSection::Destroy() {
  // Because impl_ is cleared afterwards, a repeated Destroy, including the one in the destructor,
  // does nothing.
  if (!impl_) return;
  auto* cs = static_cast<CRITICAL_SECTION*>(impl_);
  ::DeleteCriticalSection(cs);
  delete cs;
  impl_ = nullptr;
}

void CriticalSection::Enter() { ::EnterCriticalSection(static_cast<CRITICAL_SECTION*>(impl_)); }
bool CriticalSection::TryEnter() {
  return ::TryEnterCriticalSection(static_cast<CRITICAL_SECTION*>(impl_)) != 0;
}
void CriticalSection::Leave() { ::LeaveCriticalSection(static_cast<CRITICAL_SECTION*>(impl_)); }

RwLock::RwLock() : impl_(new SRWLOCK) { ::InitializeSRWLock(static_cast<SRWLOCK*>(impl_)); }
RwLock::~RwLock() { delete static_cast<SRWLOCK*>(impl_); }
void RwLock::LockShared() { ::AcquireSRWLockShared(static_cast<SRWLOCK*>(impl_)); }
bool RwLock::TryLockShared() {
  return ::TryAcquireSRWLockShared(static_cast<SRWLOCK*>(impl_)) != 0;
}
// Slim locks have no timed acquire: polled.
bool RwLock::TryLockSharedFor(uint32_t timeoutMs) {
  // The deadline is computed once. A timeout of 0 still makes one try before giving up, and each
  // further try follows a sleep of about a millisecond.
  const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
  for (;;) {
    if (TryLockShared()) return true;
    if (::GetTickCount64() >= deadline) return false;
    ::Sleep(1);
  }
}
void RwLock::UnlockShared() { ::ReleaseSRWLockShared(static_cast<SRWLOCK*>(impl_)); }
void RwLock::LockExclusive() { ::AcquireSRWLockExclusive(static_cast<SRWLOCK*>(impl_)); }
void RwLock::UnlockExclusive() { ::ReleaseSRWLockExclusive(static_cast<SRWLOCK*>(impl_)); }

}  // namespace plat
