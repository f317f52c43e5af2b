#include "core/log_buffer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/files.h"
#include "platform/sync.h"
#include "platform/time.h"

CLogBuffer::CLogBuffer(const std::string& fileName, uint32_t flags, uint32_t level,
                       double cpuClockMHz)
    : CLogBuffer(fileName, flags, level, cpuClockMHz, Options{}) {}

CLogBuffer::CLogBuffer(const std::string& fileName, uint32_t flags, uint32_t level,
                       double cpuClockMHz, Options options)
    : fileName_(fileName),
      level_(level),
      timeStamp_(flags & kLogTimeStamp),
      prefix_(flags & kLogThreadPrefix),
      buffered_(flags & kLogBuffered),
      tickCount_(flags & kLogTickCount),
      cpuClockMHz_(cpuClockMHz),
      append_(std::move(options.append)) {
  if (level_ == 0) return;  // writes nothing, so holds nothing
  processId_ = GetKqProcessId();
  threads_[0] = GetKqThreadId();
  InitCriticalSection(&ringLock_);
  InitCriticalSection(&lineLock_);
  size_ = buffered_ ? kLogRingSize : kLogLineMax;
  // Zeroed, so that a stray read of the skipped tail could never pass for a line.
  ring_.reset(new char[size_]());
  if (buffered_ && options.writerThread && !CreateKqThread(&writer_, &WriterMain, this, nullptr))
    throw std::bad_alloc();
}

CLogBuffer::~CLogBuffer() {
  if (IsHandleValid(&writer_)) {
    stop_.store(true);
    JoinThread(&writer_);
    CloseHandleSlot(&writer_);
  } else if (buffered_ && ring_) {
    Flush();
  }
  if (ringLock_.IsInitialized()) DestroyCriticalSection(&ringLock_);
  if (lineLock_.IsInitialized()) DestroyCriticalSection(&lineLock_);
}

unsigned CLogBuffer::WriterMain(void* arg) {
  auto* self = static_cast<CLogBuffer*>(arg);
  while (!self->stop_.load()) {
    plat::SleepMs(10);
    // Busy with an exit flush, or after it: that one, or each line's writer, appends.
    if (!self->exiting_.load() && self->ClaimFlush(0)) {
      if (!self->exiting_.load()) self->Drain(true);
      self->flushing_.store(false);
    }
  }
  self->Flush();  // lines written before the stop
  return 0;
}

void CLogBuffer::AddThread(uint32_t threadId) {
  if (level_ == 0 || threadId == 0) return;
  for (auto& slot : threads_) {
    uint32_t expected = 0;
    if (slot.compare_exchange_strong(expected, threadId)) return;
  }
}

void CLogBuffer::RemoveThread(uint32_t threadId) {
  if (threadId == 0) return;
  for (auto& slot : threads_) {
    uint32_t expected = threadId;
    if (slot.compare_exchange_strong(expected, 0)) return;
  }
}

int CLogBuffer::SlotOf(uint32_t threadId) const {
  if (threadId == 0) return 0;
  for (int k = 0; k < kLogThreadSlots; ++k)
    if (threads_[k].load() == threadId) return k;
  return 0;
}

// Formats into exactly kLogLineMax bytes at most (the terminators snprintf writes included), so
// it may run at the write position with only kLogLineMax bytes left before the ring's end.
size_t CLogBuffer::FormatLine(char* dst, uint32_t threadId, int slot, const char* format,
                              va_list args) {
  constexpr size_t kBody = kLogLineMax - 2;  // room for CR LF is always kept
  size_t pos = 0;
  auto took = [&](int n) {
    if (n > 0) pos += std::min(static_cast<size_t>(n), kBody - pos);
  };
  if (prefix_)
    took(std::snprintf(dst + pos, kBody - pos + 1, "%x-%x:", GetKqProcessId(), threadId));
  if (timeStamp_) {
    if (tickCount_) {
      took(std::snprintf(dst + pos, kBody - pos + 1, "%d : ",
                         static_cast<int>(plat::GetTickCount())));
    } else {
      double ms = cpuClockMHz_ > 0
                      ? static_cast<double>(ReadTimeStamp()) / 1000.0 / cpuClockMHz_
                      : 0.0;
      took(std::snprintf(dst + pos, kBody - pos + 1, "%.3f : ", ms));
    }
  }
  size_t indent = std::min(static_cast<size_t>(4 * slot), kBody - pos);
  std::memset(dst + pos, ' ', indent);
  pos += indent;
  took(std::vsnprintf(dst + pos, kBody - pos + 1, format, args));
  dst[pos++] = '\r';
  dst[pos++] = '\n';
  return pos;
}

// Waits until more than a line's worth is free; returns where the line goes.
char* CLogBuffer::WaitForRoom() {
  for (;;) {
    LockCriticalSection(&ringLock_);
    size_t free = writeOffset_ < readOffset_ ? readOffset_ - writeOffset_
                                             : size_ - writeOffset_ + readOffset_;
    size_t at = writeOffset_;
    UnlockCriticalSection(&ringLock_);
    if (free > kLogLineMax) return ring_.get() + at;
    plat::SleepMs(10);
  }
}

// Hands the line to the writer thread. Fewer than a line's worth left before the ring's end is
// skipped and writing goes on at the start, but only once the writer thread has read past the
// start: wrapping onto an unread start would make a full ring look empty.
void CLogBuffer::Advance(size_t length) {
  LockCriticalSection(&ringLock_);
  writeOffset_ += length;
  while (size_ - writeOffset_ < kLogLineMax) {
    if (readOffset_ != 0) {
      skippedTail_ = size_ - writeOffset_;
      writeOffset_ = 0;
      break;
    }
    UnlockCriticalSection(&ringLock_);
    plat::SleepMs(10);
    LockCriticalSection(&ringLock_);
  }
  UnlockCriticalSection(&ringLock_);
}

void CLogBuffer::Append(const char* data, size_t length) {
  if (length == 0) return;
  if (append_)
    append_(fileName_, data, length);
  else
    plat::AppendToFile(fileName_, data, length);  // a file that cannot be opened loses the block
}

int CLogBuffer::Write(uint32_t threadId, uint32_t level, const char* format, va_list args) {
  if (level_ == 0 || level > level_ || closed_.load()) return 0;
  int slot = SlotOf(threadId);
  LockCriticalSection(&lineLock_);
  size_t length;
  if (buffered_) {
    length = FormatLine(WaitForRoom(), threadId, slot, format, args);
    Advance(length);
    // After an exit flush no writer thread appends: each line goes out with its writer. Looked
    // at after the line is in the ring, so that the exit flush or this one takes it.
    if (exiting_.load()) Flush();
  } else {
    length = FormatLine(ring_.get(), threadId, slot, format, args);
    Append(ring_.get(), length);
  }
  UnlockCriticalSection(&lineLock_);
  return static_cast<int>(length);
}

// Works from one snapshot of the ring state: lines written while the file is appended stay for
// the next flush, and a skipped tail recorded meanwhile is kept for it.
void CLogBuffer::Flush() {
  if (!buffered_ || !ring_ || closed_.load()) return;
  if (!ClaimFlush(kLogExitPatienceMs)) return;  // an exit flush that takes it all
  Drain(true);
  flushing_.store(false);
}

bool CLogBuffer::ClaimFlush(uint32_t patienceMs) {
  for (uint32_t waited = 0;; ++waited) {
    bool expected = false;
    if (flushing_.compare_exchange_strong(expected, true)) return true;
    if (waited >= patienceMs) return false;
    plat::SleepMs(1);
  }
}

// The caller holds the flush claim, or is the only thread left (locked false).
void CLogBuffer::Drain(bool locked) {
  if (locked) LockCriticalSection(&ringLock_);
  size_t r = readOffset_, w = writeOffset_, skipped = skippedTail_;
  if (locked) UnlockCriticalSection(&ringLock_);
  if (r == w) return;
  if (w < r) {  // wrapped: the tail up to the skipped bytes, then from the ring's start
    AppendPart(r, size_ - skipped - r, 0, true, locked);
    r = 0;
  }
  AppendPart(r, w - r, w, false, locked);
}

// Reading moves on after each part, so that no part is appended twice.
void CLogBuffer::AppendPart(size_t from, size_t length, size_t readAfter, bool clearsTail,
                            bool locked) {
  if (locked) LockCriticalSection(&ringLock_);
  inFlight_ = {from, length, readAfter, clearsTail, true};
  if (locked) UnlockCriticalSection(&ringLock_);
  Append(ring_.get() + from, length);
  if (locked) LockCriticalSection(&ringLock_);
  readOffset_ = readAfter;
  if (clearsTail) skippedTail_ = 0;
  inFlight_.active = false;
  if (locked) UnlockCriticalSection(&ringLock_);
}

// The system ended the writer thread in the middle of a part: it reached the file, or not yet.
void CLogBuffer::AppendLeftInFlight() {
  if (!inFlight_.active) return;
  const InFlight part = inFlight_;
  if (!plat::FileEndsWith(fileName_, ring_.get() + part.from, part.length))
    Append(ring_.get() + part.from, part.length);
  readOffset_ = part.readAfter;
  if (part.clearsTail) skippedTail_ = 0;
  inFlight_.active = false;
}

void CLogBuffer::FlushAtExit(Exit how) {
  if (!buffered_ || !ring_ || processId_ != GetKqProcessId()) return;
  if (how == Exit::kOthersGone) {
    // Every lock another thread held may stay taken, and the flush claim with them.
    closed_.store(true);
    exiting_.store(true);
    AppendLeftInFlight();
    Drain(false);
    return;
  }
  if (!ClaimFlush(how == Exit::kNoWaiting ? 0 : kLogExitPatienceMs)) return;
  exiting_.store(true);
  Drain(true);
  flushing_.store(false);
}

CLogBuffer::RingState CLogBuffer::RingStateForTest() {
  if (!ring_) return {0, 0, 0};
  LockCriticalSection(&ringLock_);
  RingState s{readOffset_, writeOffset_, skippedTail_};
  UnlockCriticalSection(&ringLock_);
  return s;
}
