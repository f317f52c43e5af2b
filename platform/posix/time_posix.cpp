/*
 * Supplies clocks, memory figures, the OS version and processor facts on Linux, in the units of
 * their Windows counterparts. Each getter first calls the matching TimeSources hook when a test
 * has installed one through SetTimeSourcesForTest; otherwise it reads the system.
 * RunPinnedHighPriority runs a callback with the thread pinned to a single processor so that
 * cycle-counter readings come from one processor.
 */
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>
#include <x86intrin.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/time.h"

namespace plat {
namespace {

TimeSources g_sources;  // set only by tests, before the code under test runs

uint64_t NowNs(clockid_t id) {
  timespec ts;
  clock_gettime(id, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// Seconds between 1601-01-01 and 1970-01-01.
constexpr uint64_t kEpochDiff = 11644473600ull;

}  // namespace

void SetTimeSourcesForTest(const TimeSources& sources) { g_sources = sources; }

LocalTime GetLocalTime() {
  if (g_sources.localTime) return g_sources.localTime();
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t;
  localtime_r(&ts.tv_sec, &t);
  return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
          static_cast<int>(ts.tv_nsec / 1000000)};
}

uint64_t GetUtcFileTime() {
  if (g_sources.utcFileTime) return g_sources.utcFileTime();
  // A FILETIME counts 100 ns units from 1601. The value is nanoseconds divided by 100, plus the
  // epoch gap in seconds times 10^7.
  return NowNs(CLOCK_REALTIME) / 100 + kEpochDiff * 10000000ull;
}

uint32_t GetTickCount() {
  if (g_sources.tickCount) return g_sources.tickCount();
  // Truncated to 32 bits, so it wraps roughly every 49.7 days. GetMonotonicMs keeps the full
  // width.
  return static_cast<uint32_t>(NowNs(CLOCK_MONOTONIC) / 1000000);
}

uint64_t GetMonotonicMs() {
  if (g_sources.monotonicMs) return g_sources.monotonicMs();
  return NowNs(CLOCK_MONOTONIC) / 1000000;
}

uint64_t ReadCycleCounter() {
  if (g_sources.timeStamp) return g_sources.timeStamp();
  return __rdtsc();
}

bool GetMemoryStatus(MemoryStatus* out) {
  if (g_sources.memoryStatus) return g_sources.memoryStatus(out);
  std::ifstream in("/proc/meminfo");
  if (!in) return false;
  uint64_t total = 0, avail = 0, swapTotal = 0, swapFree = 0;
  std::string key;
  uint64_t kb;
  std::string unit;
  // Each line of /proc/meminfo reads "Key: value kB". getline consumes the unit and the rest of
  // the line before the next key.
  while (in >> key >> kb) {
    std::getline(in, unit);
    if (key == "MemTotal:") total = kb * 1024;
    else if (key == "MemAvailable:") avail = kb * 1024;
    else if (key == "SwapTotal:") swapTotal = kb * 1024;
    else if (key == "SwapFree:") swapFree = kb * 1024;
  }
  *out = {};
  out->totalPhys = total;
  out->availPhys = avail;
  // Percent of memory in use. For example, 16 GiB total with 4 GiB available gives 100 - 25 = 75.
  out->memoryLoad = total ? static_cast<uint32_t>(100 - avail * 100 / total) : 0;
  out->totalPageFile = total + swapTotal;
  out->availPageFile = avail + swapFree;
  // A fixed 2^47 bytes is reported, with all of it shown as available.
  out->totalVirtual = 1ull << 47;
  out->availVirtual = out->totalVirtual;
  return true;
}

uint64_t PerfCounter() { return NowNs(CLOCK_MONOTONIC); }
uint64_t PerfFrequency() { return 1000000000ull; }

OsVersion GetOsVersion() {
  OsVersion v{0, 0, 0, {}};
  utsname u;
  if (uname(&u) != 0) return v;
  unsigned a = 0, b = 0, c = 0;
  // Fields missing from the release string stay 0, so "6.1" gives build 0. The kernel name goes
  // into servicePack.
  std::sscanf(u.release, "%u.%u.%u", &a, &b, &c);
  v.major = a;
  v.minor = b;
  v.build = c;
  v.servicePack = u.sysname;
  return v;
}

uint64_t SystemAffinityMask() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Only the first 64 processors fit in the mask. If the query fails, the mask names processor 0
  // alone.
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  uint64_t mask = 0;
  for (int i = 0; i < 64; ++i)
    if (CPU_ISSET(i, &set)) mask |= 1ull << i;
  return mask;
}

uint32_t CurrentProcessor() {
  int cpu = sched_getcpu();
  return cpu < 0 ? 0 : static_cast<uint32_t>(cpu);
}

void RunPinnedHighPriority(void (*fn)(void*), void* arg) {
  // Processor 0 when the process may use it, else the lowest one it may: the measurement
  // only needs one fixed processor, and a container's set often starts higher.
  cpu_set_t old, one;
  bool pinned = pthread_getaffinity_np(pthread_self(), sizeof(old), &old) == 0;
  if (pinned) {
    int first = -1;
    for (int i = 0; i < CPU_SETSIZE && first < 0; ++i)
      if (CPU_ISSET(i, &old)) first = i;
    pinned = first >= 0;
    if (pinned) {
      CPU_ZERO(&one);
      CPU_SET(first, &one);
      pinned = pthread_setaffinity_np(pthread_self(), sizeof(one), &one) == 0;
    }
  }
  fn(arg);  // raising priority needs privileges here; pinning is what matters for rdtsc
  // The earlier affinity is restored only if pinning succeeded.
  if (pinned) pthread_setaffinity_np(pthread_self(), sizeof(old), &old);
}

}  // namespace plat
