// The trace log's line writer: lines go into a 512 KiB ring that a writer thread appends to the
// log file every 10 ms, or (unbuffered) each line is appended at once. A process that ends, or a
// library that goes, without the logger's destruction has the ring written by FlushAtExit.
#pragma once
#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/wrappers.h"

// Construction flags.
constexpr uint32_t kLogTimeStamp = 0x1;     // "%.3f : " milliseconds (or ticks, below)
constexpr uint32_t kLogThreadPrefix = 0x2;  // "%x-%x:" process and thread id
constexpr uint32_t kLogBuffered = 0x4;      // ring and writer thread
constexpr uint32_t kLogTickCount = 0x8;     // "%d : " tick count instead of milliseconds

constexpr size_t kLogRingSize = 0x80000;
// A whole line, prefix, indentation and CR LF included. Longer text is cut.
constexpr size_t kLogLineMax = 256;
constexpr int kLogThreadSlots = 8;
// How long an exit flush waits for a flush or a line in progress on another thread: any append
// is over by then, and an ending process never hangs on a stuck one.
constexpr uint32_t kLogExitPatienceMs = 5000;

class CLogBuffer {
 public:
  // Appends one block to the log file; plat::AppendToFile unless a test replaces it.
  using AppendFn = std::function<void(const std::string& path, const char* data, size_t length)>;

  struct Options {
    // False: no writer thread; the owner drains the ring with Flush (and the destructor does).
    bool writerThread = true;
    AppendFn append;
  };

  // Throws std::bad_alloc when the ring, the line buffer or the writer thread cannot be had;
  // nothing is left allocated then.
  CLogBuffer(const std::string& fileName, uint32_t flags, uint32_t level, double cpuClockMHz);
  CLogBuffer(const std::string& fileName, uint32_t flags, uint32_t level, double cpuClockMHz,
             Options options);
  // Stops the writer thread after its last flush, so no line written before is lost.
  ~CLogBuffer();

  CLogBuffer(const CLogBuffer&) = delete;
  CLogBuffer& operator=(const CLogBuffer&) = delete;

  // One line; returns its length in bytes (0 when dropped by level).
  int Write(uint32_t threadId, uint32_t level, const char* format, va_list args);

  // First free slot of the thread table (none free: nothing); slot k indents by 4 x k blanks.
  void AddThread(uint32_t threadId);
  void RemoveThread(uint32_t threadId);

  // Appends what the ring holds; the writer thread calls it every 10 ms.
  void Flush();

  // How the process or library is ending when FlushAtExit is called.
  enum class Exit {
    kOthersRunning,  // other threads may be logging or flushing: waited for, a bounded time
    kNoWaiting,      // nothing may be waited for (the loader's lock is held): a busy ring is left
    kOthersGone,     // the system has ended every other thread: no lock taken, nothing waited for
  };
  // The calling thread appends what the ring holds, once (a block the writer thread was ended in
  // the middle of is appended unless the file already ends with it). After it the writer thread
  // appends nothing more: with others running, each later line is appended by its own writer;
  // with the others gone, later lines are dropped (a lock they held may never be given back).
  // Nothing in a process forked from the logger's: its ring is a copy of the parent's.
  void FlushAtExit(Exit how);

  struct RingState {
    size_t readOffset, writeOffset, skippedTail;
  };
  RingState RingStateForTest();

 private:
  static unsigned WriterMain(void* self);
  int SlotOf(uint32_t threadId) const;
  size_t FormatLine(char* dst, uint32_t threadId, int slot, const char* format, va_list args);
  char* WaitForRoom();
  void Advance(size_t length);
  void Append(const char* data, size_t length);
  bool ClaimFlush(uint32_t patienceMs);
  void Drain(bool locked);
  void AppendPart(size_t from, size_t length, size_t readAfter, bool clearsTail, bool locked);
  void AppendLeftInFlight();

  std::string fileName_;
  uint32_t level_;
  bool timeStamp_, prefix_, buffered_, tickCount_;
  double cpuClockMHz_;
  AppendFn append_;

  std::unique_ptr<char[]> ring_;  // the ring when buffered, else the one-line buffer
  size_t size_ = 0;
  // Guarded by ringLock_; shared by the writing threads and the writer thread.
  size_t readOffset_ = 0, writeOffset_ = 0, skippedTail_ = 0;
  KqCriticalSection ringLock_;
  // Makes each line's formatting and hand-over atomic.
  KqCriticalSection lineLock_;

  std::atomic<uint32_t> threads_[kLogThreadSlots] = {};

  KqHandle writer_ = nullptr;
  std::atomic<bool> stop_{false};

  // One flush at a time: the writer thread's and an exit flush never append the same bytes.
  std::atomic<bool> flushing_{false};
  // Set by FlushAtExit: the writer thread flushes no more.
  std::atomic<bool> exiting_{false};
  // Lines are dropped (the others are gone, their locks may be held for ever).
  std::atomic<bool> closed_{false};
  // The part being appended, so that an exit flush after the system ended its thread in the
  // middle of it knows where reading stood (guarded by ringLock_; length 0: none).
  struct InFlight {
    size_t from = 0, length = 0, readAfter = 0;
    bool clearsTail = false;
    bool active = false;
  } inFlight_;
  uint32_t processId_ = 0;
};
