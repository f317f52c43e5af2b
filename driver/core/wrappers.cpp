/*
 * Maps the driver's thread, lock, event, mutex and time-stamp calls onto the platform layer,
 * keeping each handle in a slot the caller owns. The creating calls report success only by whether
 * the slot ended up non-null, and CloseHandleSlot nulls the slot after closing.
 */
#include "core/wrappers.h"

#include <atomic>

#include "platform/time.h"

// Success is judged only by a non-null handle in the slot; threadId may be null.
bool CreateKqThread(KqHandle* slot, KqThreadProc proc, void* arg, uint32_t* threadId) {
  uint32_t id = 0;
  *slot = plat::ThreadStart(proc, arg, &id);
  if (threadId) *threadId = id;
  return IsHandleValid(slot);
}

bool JoinThread(KqHandle* slot) {
  // Any wait result other than Signaled counts as not joined.
  return plat::Wait(*slot, plat::kInfinite) == plat::WaitResult::Signaled;
}

uint32_t GetKqThreadId() { return plat::CurrentThreadId(); }
uint32_t GetKqProcessId() { return plat::CurrentProcessId(); }

void InitCriticalSection(KqCriticalSection* cs) { cs->Init(); }
void DestroyCriticalSection(KqCriticalSection* cs) { cs->Destroy(); }
void LockCriticalSection(KqCriticalSection* cs) { cs->Enter(); }
void UnlockCriticalSection(KqCriticalSection* cs) { cs->Leave(); }

void ClearHandle(KqHandle* slot) { *slot = nullptr; }
bool IsHandleValid(const KqHandle* slot) { return *slot != nullptr; }

bool CreateAutoEvent(KqHandle* slot) {
  *slot = plat::EventCreate(false, false);
  return IsHandleValid(slot);
}

bool CreateUnownedMutex(KqHandle* slot) {
  *slot = plat::MutexCreate(false);
  return IsHandleValid(slot);
}

bool SignalEvent(KqHandle* slot) { return plat::EventSet(*slot); }
plat::WaitResult WaitInfinite(KqHandle* slot) { return plat::Wait(*slot, plat::kInfinite); }
bool ReleaseMutexHandle(KqHandle* slot) { return plat::MutexRelease(*slot); }

bool CloseHandleSlot(KqHandle* slot) {
  // The slot is cleared even when the close fails, so the same handle is never closed twice
  // through it.
  bool ok = plat::CloseHandle(*slot);
  *slot = nullptr;
  return ok;
}

plat::WaitResult WaitEventReleasingMutex(KqHandle* event, KqHandle* mutex) {
  plat::MutexRelease(*mutex);
  plat::WaitResult r = plat::Wait(*event, plat::kInfinite);
  // When the event wait does not signal, the mutex is not taken again and the caller no longer
  // holds it.
  if (r != plat::WaitResult::Signaled) return r;
  return plat::Wait(*mutex, plat::kInfinite);
}

uint64_t ReadTimeStamp() { return plat::ReadCycleCounter(); }

namespace {
// Kept in a section of its own; it is not shared between processes, so each counts for itself.
__attribute__((section("Shared"))) std::atomic<int32_t> g_attached{0};
}  // namespace

// AttachProcess calls minus DetachProcess calls made in this process.
int32_t AttachedProcessCount() { return g_attached.load(); }
void AttachProcess() { ++g_attached; }
void DetachProcess() { --g_attached; }
