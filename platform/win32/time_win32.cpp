/*
 * Reads clocks, counters, memory figures and the OS version, and runs work pinned to one processor
 * at raised priority. The clock, counter and memory readers first call the matching function in
 * g_sources, which tests install through SetTimeSourcesForTest. They fall back to the system only
 * when that slot is empty. The performance counter, version and processor calls always ask the
 * system.
 */
#include <windows.h>
#include <x86intrin.h>

#include "platform/time.h"

namespace plat {
namespace {

TimeSources g_sources;  // set only by tests, before the code under test runs

using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);

}  // namespace

void SetTimeSourcesForTest(const TimeSources& sources) { g_sources = sources; }

LocalTime GetLocalTime() {
  if (g_sources.localTime) return g_sources.localTime();
  SYSTEMTIME st;
  ::GetLocalTime(&st);
  return {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
}

uint64_t GetUtcFileTime() {
  if (g_sources.utcFileTime) return g_sources.utcFileTime();
  FILETIME ft;
  ::GetSystemTimeAsFileTime(&ft);
  // The two halves join into one count of 100-nanosecond intervals since 1601 in UTC.
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

uint32_t GetTickCount() {
  if (g_sources.tickCount) return g_sources.tickCount();
  return ::GetTickCount();
}

uint64_t GetMonotonicMs() {
  if (g_sources.monotonicMs) return g_sources.monotonicMs();
  return ::GetTickCount64();
}

uint64_t ReadCycleCounter() {
  if (g_sources.timeStamp) return g_sources.timeStamp();
  // Reads the processor's time-stamp counter directly, which is a count and not a time in any
  // fixed unit.
  return __rdtsc();
}

bool GetMemoryStatus(MemoryStatus* out) {
  if (g_sources.memoryStatus) return g_sources.memoryStatus(out);
  // dwLength must be set before the call.
  MEMORYSTATUSEX ms{};
  ms.dwLength = sizeof(ms);
  if (!::GlobalMemoryStatusEx(&ms)) return false;
  out->memoryLoad = ms.dwMemoryLoad;
  out->totalPhys = ms.ullTotalPhys;
  out->availPhys = ms.ullAvailPhys;
  out->totalPageFile = ms.ullTotalPageFile;
  out->availPageFile = ms.ullAvailPageFile;
  out->totalVirtual = ms.ullTotalVirtual;
  out->availVirtual = ms.ullAvailVirtual;
  out->availExtendedVirtual = ms.ullAvailExtendedVirtual;
  return true;
}

uint64_t PerfCounter() {
  LARGE_INTEGER v;
  ::QueryPerformanceCounter(&v);
  return static_cast<uint64_t>(v.QuadPart);
}

uint64_t PerfFrequency() {
  LARGE_INTEGER v;
  ::QueryPerformanceFrequency(&v);
  return static_cast<uint64_t>(v.QuadPart);
}

OsVersion GetOsVersion() {
  OsVersion v{0, 0, 0, {}};
  // GetVersionEx reports what the manifest allows, RtlGetVersion what really runs.
  HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
  // The address is converted through a generic function-pointer type to the signature it is called
  // with. When ntdll or the export is missing, the pointer is null and the older query below is
  // used.
  auto rtlGetVersion = ntdll ? reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void (*)()>(
                                   ::GetProcAddress(ntdll, "RtlGetVersion")))
                             : nullptr;
  OSVERSIONINFOW w{};
  w.dwOSVersionInfoSize = sizeof(w);
  // A return of zero means success; any other result falls back to GetVersionExA.
  if (rtlGetVersion && rtlGetVersion(&w) == 0) {
    v.major = w.dwMajorVersion;
    v.minor = w.dwMinorVersion;
    v.build = w.dwBuildNumber;
    char sp[sizeof(w.szCSDVersion)];
    // The -1 length converts the terminator too. sp has as many bytes as the wide array, and n > 0
    // means the conversion, terminator included, succeeded.
    int n = ::WideCharToMultiByte(CP_ACP, 0, w.szCSDVersion, -1, sp, sizeof(sp), nullptr, nullptr);
    if (n > 0) v.servicePack = sp;
    return v;
  }
  OSVERSIONINFOA a{};
  a.dwOSVersionInfoSize = sizeof(a);
  if (::GetVersionExA(&a)) {
    v.major = a.dwMajorVersion;
    v.minor = a.dwMinorVersion;
    v.build = a.dwBuildNumber;
    v.servicePack = a.szCSDVersion;
  }
  return v;
}

uint64_t SystemAffinityMask() {
  DWORD_PTR process = 0, system = 0;
  // When the masks cannot be read, 1 stands for processor 0 alone.
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) return 1;
  return system;
}

uint32_t CurrentProcessor() { return ::GetCurrentProcessorNumber(); }

void RunPinnedHighPriority(void (*fn)(void*), void* arg) {
  // Processor 0 when the process may use it, else the lowest one it may.
  HANDLE self = ::GetCurrentThread();
  DWORD_PTR process = 0, system = 0, one = 1;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process)
    one = process & (~process + 1);
  DWORD_PTR oldMask = ::SetThreadAffinityMask(self, one);  // 0 when it failed
  int oldPriority = ::GetThreadPriority(self);
  // The priority is raised, and later restored, only when the old priority could be read. The
  // affinity is restored only when setting it returned the old mask.
  bool raised = oldPriority != THREAD_PRIORITY_ERROR_RETURN &&
                ::SetThreadPriority(self, THREAD_PRIORITY_TIME_CRITICAL);
  fn(arg);
  if (raised) ::SetThreadPriority(self, oldPriority);
  if (oldMask) ::SetThreadAffinityMask(self, oldMask);
}

}  // namespace plat
