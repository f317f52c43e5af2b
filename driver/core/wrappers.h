// Thin wrappers over threads, synchronisation objects, byte order and the time-stamp counter.
// Each creating wrapper stores its handle in a slot the caller owns; each closing one clears it.
#pragma once
#include <cstdint>

#include "platform/sync.h"

using KqHandle = plat::Handle;
using KqThreadProc = unsigned (*)(void* arg);
using KqCriticalSection = plat::CriticalSection;

// Threads. A thread procedure ends by returning (ExitKqThread is that return), so its
// destructors run.
bool CreateKqThread(KqHandle* slot, KqThreadProc proc, void* arg, uint32_t* threadId);
bool JoinThread(KqHandle* slot);
uint32_t GetKqThreadId();
uint32_t GetKqProcessId();

void InitCriticalSection(KqCriticalSection* cs);
void DestroyCriticalSection(KqCriticalSection* cs);
void LockCriticalSection(KqCriticalSection* cs);
void UnlockCriticalSection(KqCriticalSection* cs);

void ClearHandle(KqHandle* slot);
bool IsHandleValid(const KqHandle* slot);
bool CreateAutoEvent(KqHandle* slot);
bool CreateUnownedMutex(KqHandle* slot);
bool SignalEvent(KqHandle* slot);
plat::WaitResult WaitInfinite(KqHandle* slot);
bool ReleaseMutexHandle(KqHandle* slot);
bool CloseHandleSlot(KqHandle* slot);

// The condition wait: the caller holds the mutex and found its condition false. Releases the
// mutex, waits for the event, then takes the mutex again. The caller re-checks in a loop.
plat::WaitResult WaitEventReleasingMutex(KqHandle* event, KqHandle* mutex);

// Byte order: scanner fields are big-endian, the driver's own records host order.
constexpr uint16_t Swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
constexpr uint32_t Swap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}
constexpr uint64_t Swap64(uint64_t v) {
  return (static_cast<uint64_t>(Swap32(static_cast<uint32_t>(v))) << 32) |
         Swap32(static_cast<uint32_t>(v >> 32));
}
inline void Swap16InPlace(uint16_t* p) { *p = Swap16(*p); }
inline void Swap32InPlace(uint32_t* p) { *p = Swap32(*p); }
inline void Swap64InPlace(uint64_t* p) { *p = Swap64(*p); }

uint64_t ReadTimeStamp();

// Processes that have the library loaded (each process counts for itself).
int32_t AttachedProcessCount();
void AttachProcess();
void DetachProcess();
