// Thin wrappers over threads, synchronisation objects, byte order and processor instructions.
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

// Big-endian fields in byte buffers (command blocks, scanner data blocks).
inline void put_be16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void put_be24(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 16);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v);
}
inline void put_be32(uint8_t* p, uint32_t v) {
  put_be16(p, static_cast<uint16_t>(v >> 16));
  put_be16(p + 2, static_cast<uint16_t>(v));
}
inline uint16_t get_be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t get_be24(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
}
inline uint32_t get_be32(const uint8_t* p) {
  return (static_cast<uint32_t>(get_be16(p)) << 16) | get_be16(p + 2);
}

uint64_t ReadTimeStamp();
// Processor identification of the leaf (sub-leaf unused); returns 0. Tests may replace the
// source so that both variants of a CPU-dependent stage run on any machine.
int CpuId(uint32_t leaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx);
using CpuIdFn = void (*)(uint32_t leaf, uint32_t regs[4]);
void SetCpuIdForTest(CpuIdFn fn);  // nullptr restores the processor

// Processes that have the library loaded (each process counts for itself).
int32_t AttachedProcessCount();
void AttachProcess();
void DetachProcess();
