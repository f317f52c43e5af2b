// Clocks, the time-stamp counter and memory status. Every source
// that a test must control is injectable.
#pragma once
#include <cstdint>
#include <string>

namespace plat {

struct LocalTime {
  int year, month, day, hour, minute, second, milliseconds;
};

struct MemoryStatus {
  uint32_t memoryLoad;
  uint64_t totalPhys, availPhys, totalPageFile, availPageFile, totalVirtual, availVirtual,
      availExtendedVirtual;
};

struct OsVersion {
  uint32_t major, minor, build;
  std::string servicePack;
};

// The injectable sources. Each member left null falls back to the real one.
struct TimeSources {
  LocalTime (*localTime)() = nullptr;
  uint64_t (*utcFileTime)() = nullptr;  // 100 ns units since 1601-01-01
  uint32_t (*tickCount)() = nullptr;    // milliseconds since an arbitrary start, wraps
  uint64_t (*monotonicMs)() = nullptr;  // milliseconds, never goes back
  uint64_t (*timeStamp)() = nullptr;    // processor time-stamp counter
  bool (*memoryStatus)(MemoryStatus*) = nullptr;
};
void SetTimeSourcesForTest(const TimeSources& sources);  // all null restores the real ones

LocalTime GetLocalTime();
uint64_t GetUtcFileTime();
uint32_t GetTickCount();
uint64_t GetMonotonicMs();
uint64_t ReadCycleCounter();
bool GetMemoryStatus(MemoryStatus* out);

// High-resolution counter and its frequency (counts per second), for clock measurement.
uint64_t PerfCounter();
uint64_t PerfFrequency();

OsVersion GetOsVersion();
uint64_t SystemAffinityMask();

// The processor the calling thread runs on now.
uint32_t CurrentProcessor();

// Runs fn pinned to processor 0 (or, where the process may not use it, the lowest processor
// it may) at the highest priority, restoring both afterwards.
void RunPinnedHighPriority(void (*fn)(void*), void* arg);

}  // namespace plat
