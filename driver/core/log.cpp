/*
 * Runs the trace log from one never-destroyed state holding the level, folder, file path and an
 * optional CLogBuffer, all guarded by one critical section. LogStart reads the settings key,
 * deletes a too-old log, measures the CPU clock, creates the logger and writes a banner. Lines
 * then pass through VLogPrint, which goes to the logger or, without one, appends straight to the
 * file. LogStop destroys the logger, and LogFlushAtExit writes the ring when the process ends
 * without that. Test hooks replace the clock measurement, the reported OS version and logger
 * creation.
 */
#include "core/log.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "core/log_buffer.h"
#include "core/log_test_hooks.h"
#include "core/wrappers.h"
#include "platform/cpu.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/settings.h"
#include "platform/time.h"

namespace {

// One day in file-time units: 24 * 3600 * 10^7.
constexpr uint64_t kFileTimeDay = 864000000000ull;  // 100 ns units
constexpr size_t kSavePathMax = 255;                // the value is read into 256 bytes
constexpr const char* kLogFileName = "KQDrv.txt";

struct LogState {
  LogState() { InitCriticalSection(&lock); }
  // Start and stop against the lines and files of every other thread.
  KqCriticalSection lock;
  std::atomic<uint32_t> level{0};  // read without the lock, so a dropped line costs nothing
  std::string folder;              // ends in the path separator
  std::string path;
  std::unique_ptr<CLogBuffer> logger;
  // The process that made the logger; a forked child's copy of the state is not its own.
  std::atomic<uint32_t> loggerProcess{0};
  bool started = false;
  double cpuClockMHz = 0;
  std::optional<plat::OsVersion> osVersionForTest;
};

// Never destroyed: a host that unloads without TerminateDriver must not have the writer thread
// joined by the exit-time destructors.
LogState& State() {
  static LogState* state = new LogState;
  return *state;
}

// Holds the state's lock for its own lifetime; every locked accessor below takes one.
class StateGuard {
 public:
  StateGuard() : s_(State()) { LockCriticalSection(&s_.lock); }
  ~StateGuard() { UnlockCriticalSection(&s_.lock); }
  StateGuard(const StateGuard&) = delete;
  StateGuard& operator=(const StateGuard&) = delete;
  LogState& operator*() { return s_; }
  LogState* operator->() { return &s_; }

 private:
  LogState& s_;
};

// Test hooks, atomic because tests may set them from any thread.
std::atomic<LogClockMeasureFn> g_measureClock{nullptr};
std::atomic<bool> g_failLoggerCreation{false};

// Sizes with a copy of args first, since a va_list can be consumed only once. A format that fails
// or yields nothing (n <= 0) gives an empty string. The second call is told size + 1 so the
// terminator lands in the string's own trailing null.
std::string FormatText(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) return {};
  std::string text(static_cast<size_t>(n), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

// Level 0 writes nothing at all, whatever the line's level.
bool Wanted(uint32_t level) {
  // With an effective level of 2, lines of level 1 and 2 are written and level 3 is not.
  uint32_t effective = State().level.load();
  return effective != 0 && level <= effective;
}

int VLogPrint(uint32_t level, const char* format, va_list args) {
  if (!Wanted(level)) return 0;
  StateGuard s;
  if (!Wanted(level)) return 0;  // a start in between may have changed it
  // The logger applies its own level check and formats from args itself.
  if (s->logger) return s->logger->Write(GetKqThreadId(), level, format, args);
  if (s->path.empty()) return 0;
  // No logger: the bare text, as the file's text mode would write it on Windows.
  std::string text = FormatText(format, args);
  std::string line = text + "\r\n";
  plat::AppendToFile(s->path, line.data(), line.size());
  return static_cast<int>(text.size());
}

struct ClockRun {
  double mhz = 0;
};

// Times nine intervals, each at least 1/20 s of the performance counter. Each interval's
// time-stamp ticks are cut to millions, then scaled by f over the elapsed counts. Example:
// 150,000,000 ticks in exactly 0.05 s gives 150 * 20 = 3000 MHz, and the result is the mean of the
// nine.
void MeasureOnPinnedThread(void* arg) {
  const uint64_t f = plat::PerfFrequency();
  uint64_t pc = plat::PerfCounter();
  uint64_t ts = ReadTimeStamp();
  double sum = 0;
  for (int i = 0; i < 9; ++i) {
    uint64_t pcNow;
    do {
      pcNow = plat::PerfCounter();
    } while (pcNow - pc < f / 20);
    uint64_t tsNow = ReadTimeStamp();
    sum += static_cast<double>((tsNow - ts) / 1000) / 1000.0 *
           (static_cast<double>(f) / static_cast<double>(pcNow - pc));
    pc = pcNow;
    ts = tsNow;
  }
  static_cast<ClockRun*>(arg)->mhz = sum / 9;
}

// Compares whole days: created 10 days before today with days 7 removes the file. A creation day
// after today, a missing file or an unreadable time keeps it.
void DeleteOldLog(const std::string& path, uint32_t days) {
  uint64_t created = 0;
  if (!plat::FileExists(path) || !plat::FileCreationTime(path, &created)) return;
  uint64_t createdDay = created / kFileTimeDay;
  uint64_t today = plat::GetUtcFileTime() / kFileTimeDay;
  if (today >= createdDay && today - createdDay >= days) plat::RemoveFile(path);
}

// For example, 6 GiB of physical memory is reported as 0xFFFFFFFF.
uint32_t Classic(uint64_t v) {  // the classic status saturates like the old query
  return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

// LogStart calls this while it holds the state lock, after the level and logger are set, so each
// banner line takes the normal line path.
void WriteBanner(const LogState& s) {
  LogPrintf(1, "============Debug Start==========");
  plat::LocalTime t = plat::GetLocalTime();
  LogPrintf(1, "Date : %d/%d/%d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
            t.second);
  LogPrintf(1, "Process ID : %x", GetKqProcessId());
  plat::OsVersion v = s.osVersionForTest ? *s.osVersionForTest : plat::GetOsVersion();
  LogPrintf(1, "Windows : Version %d.%d build %d %s", static_cast<int>(v.major),
            static_cast<int>(v.minor), static_cast<int>(v.build), v.servicePack.c_str());

  plat::MemoryStatus m{};
  // A failed query logs zeros rather than partial values.
  if (!plat::GetMemoryStatus(&m)) m = plat::MemoryStatus{};
  LogPrintf(1, "MemoryStatus.dwMemoryLoad : %u", m.memoryLoad);
  // Major versions above 4 get the 64-bit fields; older ones get the saturated 32-bit values.
  if (v.major > 4) {
    LogPrintf(1, "MemoryStatus.ullTotalPhys : %" PRIu64, m.totalPhys);
    LogPrintf(1, "MemoryStatus.ullAvailPhys : %" PRIu64, m.availPhys);
    LogPrintf(1, "MemoryStatus.ullTotalPageFile : %" PRIu64, m.totalPageFile);
    LogPrintf(1, "MemoryStatus.ullAvailPageFile : %" PRIu64, m.availPageFile);
    LogPrintf(1, "MemoryStatus.ullTotalVirtual : %" PRIu64, m.totalVirtual);
    LogPrintf(1, "MemoryStatus.ullAvailVirtual : %" PRIu64, m.availVirtual);
    LogPrintf(1, "MemoryStatus.ullAvailExtendedVirtual : %" PRIu64, m.availExtendedVirtual);
  } else {
    LogPrintf(1, "MemoryStatus.dwTotalPhys : %u", Classic(m.totalPhys));
    LogPrintf(1, "MemoryStatus.dwAvailPhys : %u", Classic(m.availPhys));
    LogPrintf(1, "MemoryStatus.dwTotalPageFile : %u", Classic(m.totalPageFile));
    LogPrintf(1, "MemoryStatus.dwAvailPageFile : %u", Classic(m.availPageFile));
    LogPrintf(1, "MemoryStatus.dwTotalVirtual : %u", Classic(m.totalVirtual));
    LogPrintf(1, "MemoryStatus.dwAvailVirtual : %u", Classic(m.availVirtual));
  }

  uint32_t r[4];
  // Leaf 0x80000000 reports the highest extended leaf. When that exceeds 0x80000001, leaves
  // 0x80000002..0x80000004 give 16 brand bytes each, 48 in all plus the terminator.
  plat::CpuIdLeaf(0x80000000u, r);
  if (r[0] > 0x80000001u) {
    char brand[49];
    for (uint32_t leaf = 0; leaf < 3; ++leaf) {
      plat::CpuIdLeaf(0x80000002u + leaf, r);
      std::memcpy(brand + 16 * leaf, r, 16);
    }
    brand[48] = '\0';
    LogPrintf(1, "CPU Name String : %s", brand);
  }
  plat::CpuIdLeaf(1, r);
  // Leaf 1 EAX holds the family in bits 8-11, the model in bits 4-7 and the stepping in bits 0-3.
  // For example, 0x000306A9 gives family 6, model 10, stepping 9.
  LogPrintf(1, "CPU Family %d Model %d Stepping %d", static_cast<int>((r[0] >> 8) & 0xF),
            static_cast<int>((r[0] >> 4) & 0xF), static_cast<int>(r[0] & 0xF));
  // Counts only the lowest eight processors of the mask: a mask of 0x3F gives 6.
  LogPrintf(1, "CPU Count : %d", std::popcount(plat::SystemAffinityMask() & 0xFF));
  LogPrintf(1, "CPU Frequency : %.3f Mhz", s.cpuClockMHz);
}

}  // namespace

double MeasureCpuClock() {
  ClockRun run;
  // run lives on this stack and is read right after the call, so the measurement must be finished
  // when RunPinnedHighPriority returns.
  plat::RunPinnedHighPriority(&MeasureOnPinnedThread, &run);
  return run.mhz;
}

// The whole start runs under the state lock, so concurrent callers start once. Without a settings
// key the level is 0, buffered is 1, and the empty folder becomes just the separator.
void LogStart() {
  StateGuard s;
  if (s->started) return;

  std::string folder;
  uint32_t level = 0, buffered = 1, deleteDays = 0;
  if (std::unique_ptr<plat::SettingsKey> key = plat::OpenSettingsKey()) {
    std::optional<std::string> savePath = key->GetString("SAVEPATH");
    // A longer text does not fit the value's buffer, which reads as a missing value.
    folder = savePath && savePath->size() <= kSavePathMax ? *savePath : plat::DefaultLogFolder();
    // The larger level wins: DEBUGLEVEL 2 with DRIVERLEVEL 5 gives 5.
    level = std::max(key->GetDword("DEBUGLEVEL").value_or(0),
                     key->GetDword("DRIVERLEVEL").value_or(0));
    buffered = key->GetDword("BUFFERED_LOG").value_or(1);
    deleteDays = key->GetDword("DELETELOG").value_or(0);
  }
  const char sep = plat::PathSeparator();
  // "logs" becomes "logs/" where the separator is '/', and a folder already ending in it is kept
  // as is.
  if (folder.empty() || folder.back() != sep) folder += sep;
  s->folder = folder;
  s->path = folder + kLogFileName;
  s->level.store(level);

  // Old logs are deleted only while logging is on.
  if (deleteDays != 0 && level > 0) DeleteOldLog(s->path, deleteDays);

  // Only written time stamps need the clock; the measurement busy-waits half a second.
  s->cpuClockMHz = 0;
  if (level > 0) {
    LogClockMeasureFn measure = g_measureClock.load();
    s->cpuClockMHz = measure ? measure() : MeasureCpuClock();
  }

  // Buffered gives flags 0x7, unbuffered 0x3.
  const uint32_t flags = buffered ? (kLogTimeStamp | kLogThreadPrefix | kLogBuffered)
                                  : (kLogTimeStamp | kLogThreadPrefix);
  try {
    // The hook takes the same path as a real allocation failure.
    if (g_failLoggerCreation.load()) throw std::bad_alloc();
    s->logger = std::make_unique<CLogBuffer>(s->path, flags, level, s->cpuClockMHz);
    s->loggerProcess.store(GetKqProcessId());
  } catch (const std::bad_alloc&) {
    s->logger.reset();  // lines go straight to the file
  }

  if (level > 0) WriteBanner(*s);
  // Set last and even without a logger, so a later call does not retry; lines then go straight to
  // the file.
  s->started = true;
}

void LogStop() {
  StateGuard s;
  s->logger.reset();  // flushes the ring and joins the writer thread
  s->started = false;
}

void LogFlushAtExit(LogExit how) {
  LogState& s = State();
  if (s.loggerProcess.load() != GetKqProcessId()) return;  // no logger, or a forked copy
  if (how == LogExit::kOthersGone) {
    // A lock an ended thread held is never given back: lines from now on would wait for it.
    s.level.store(0);
    if (s.logger) s.logger->FlushAtExit(CLogBuffer::Exit::kOthersGone);
    return;
  }
  // Against a LogStart or LogStop on another thread; a line in progress holds it shortly.
  const uint32_t patience = how == LogExit::kNoWaiting ? 0 : kLogExitPatienceMs;
  // kOthersRunning retries every millisecond up to kLogExitPatienceMs (5000) times, while
  // kNoWaiting tries once. On giving up nothing is flushed.
  for (uint32_t waited = 0; !s.lock.TryEnter(); ++waited) {
    if (waited >= patience) return;
    plat::SleepMs(1);
  }
  if (s.logger)
    s.logger->FlushAtExit(how == LogExit::kNoWaiting ? CLogBuffer::Exit::kNoWaiting
                                                     : CLogBuffer::Exit::kOthersRunning);
  UnlockCriticalSection(&s.lock);
}

bool LogIsStarted() {
  StateGuard s;
  return s->started;
}

// Returns what VLogPrint reports: 0 for a dropped line, otherwise the characters handed on.
int LogPrintf(uint32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = VLogPrint(level, format, args);
  va_end(args);
  return n;
}

void LogSystemError() {
  LogPrintf(1, "System return error code = %d", static_cast<int>(plat::LastSystemError()));
}

// Null data or a count of 0 logs nothing. The 65-byte line fits the 7-character prefix of offsets
// below 0x10000 plus 48 characters for 16 bytes. Each line passes the level check again through
// LogPrintf.
void LogHexDump(uint32_t level, const void* data, size_t count) {
  if (!Wanted(level) || !data) return;
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t offset = 0; offset < count; offset += 16) {
    char line[16 + 16 * 3 + 1];
    int n = std::snprintf(line, sizeof line, "%04x : ", static_cast<unsigned>(offset));
    for (size_t i = offset; i < count && i < offset + 16; ++i)
      n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "%02x ", bytes[i]);
    LogPrintf(level, "%s", line);
  }
}

// Without a logger nothing is registered and no line is indented.
void LogAddThread(uint32_t threadId) {
  StateGuard s;
  if (s->logger) s->logger->AddThread(threadId);
}

void LogRemoveThread(uint32_t threadId) {
  StateGuard s;
  if (s->logger) s->logger->RemoveThread(threadId);
}

// Read without the lock, like the check in Wanted.
uint32_t LogLevel() { return State().level.load(); }

// A null name, or null data with a non-zero length, is ignored. The folder is the one LogStart
// set, and empty before it.
void AppendSaveFile(const char* name, const void* data, size_t length) {
  if (!name || (!data && length != 0)) return;
  StateGuard s;
  plat::AppendToFile(s->folder + name, data, length);
}

void DeleteSaveFile(const char* name) {
  if (!name) return;
  StateGuard s;
  plat::RemoveFile(s->folder + name);
}

std::string LogFilePath() {
  StateGuard s;
  return s->path;
}

std::string LogFolder() {
  StateGuard s;
  return s->folder;
}

double LogCpuClock() {
  StateGuard s;
  return s->cpuClockMHz;
}

void LogSetClockMeasureForTest(LogClockMeasureFn measure) { g_measureClock.store(measure); }

// Null restores the real query for later banners.
void LogSetOsVersionForTest(const plat::OsVersion* version) {
  StateGuard s;
  if (version)
    s->osVersionForTest = *version;
  else
    s->osVersionForTest.reset();
}

void LogFailLoggerCreationForTest(bool fail) { g_failLoggerCreation.store(fail); }
