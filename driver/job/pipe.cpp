/*
 * Carries a byte stream from one writer thread to one reader thread, through a ring of memory
 * blocks or, when the rounded minimum size exceeds the memory limit, through one reserved
 * temporary file used as a ring. Write and Read take the mutex only to check and publish sizes and
 * positions, and copy with it released. Each side waits on an auto event (freeReady_ for the
 * writer, dataReady_ for the reader) until the other side signals enough room or data. Only the
 * writer links blocks into the ring, up to maximumAllocateSize_, and ended blocks go to a
 * process-wide spare pool for later pipes. After AllowOverflow, writes that find the ring full go
 * to a second circular spill file, and fileFirst_ tells Read which store holds the older bytes.
 */
#include "job/pipe.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/log.h"
#include "core/status.h"
#include "platform/time.h"

// Share of available physical memory that QueryMemoryLimit gives each pipe; 0 acts as 1.
uint32_t PipeMemoryUsageDivider = 2;
// Cap on a pipe's memory limit, and the limit used when the memory status cannot be read.
int64_t PipeDiskModeHardLimit = 0x8000000;
uint32_t BatchScanCachePage = 4;
int64_t BatchScanDisableThreshold = 0x8000000 - 0x100000;

namespace {

// Reader wait hooks, atomic so they can be replaced while readers run. Read calls the end hook
// with the count the begin hook returned.
std::atomic<Pipe::ReaderWaitBegin> s_waitBegin{nullptr};
std::atomic<Pipe::ReaderWaitEnd> s_waitEnd{nullptr};

// Default spill file factory. On failure it reports through failed which step went wrong.
std::unique_ptr<plat::TempFile> RealSpillFile(const char* prefix, plat::TempFileStep* failed) {
  return plat::TempFile::Create(prefix, failed);
}

// The allocation exception's text for the step of the spill file that failed.
const char* SpillFileFailureText(plat::TempFileStep step) {
  switch (step) {
    case plat::TempFileStep::kTempPath:
      return "Can not get temp path";
    case plat::TempFileStep::kFileName:
      return "Can not get Temp File Name";
    case plat::TempFileStep::kPosition:
      return "Set file pointer error";
    case plat::TempFileStep::kEndOfFile:
      return "DISK_FULL:Set End of File Error";
    default:
      return "Can not create temp file";
  }
}

// Used by CreateTempFile and MakeRoomLocked; SetSpillFileFactoryForTest replaces it.
Pipe::SpillFileFactory g_spillFileFactory = RealSpillFile;

// Casts sizes for the %lld conversions in the trace.
long long L(int64_t v) { return static_cast<long long>(v); }

// Addresses print as the low 32 bits, as the trace has always shown them.
unsigned Addr(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

// Blocks of ended pipes, kept for the next: at most what the pipes of a job may hold in memory
// (two of the largest, each at the memory limit, and the read pipes).
constexpr size_t kMostSpareBlocks = 3 * 0x8000000 / 0x200000;
// The mutex guards blocks across every pipe. Storage is reserved to the cap that FreeNode keeps
// to.
struct SparePool {
  SparePool() { blocks.reserve(kMostSpareBlocks); }
  std::mutex mutex;
  std::vector<uint8_t*> blocks;
};
// A function-local static, so the first call from any thread builds it once.
SparePool& Spares() {
  static SparePool* pool = new SparePool;  // outlives every pipe, also at exit
  return *pool;
}

// The size rounded up to whole blocks; a whole multiple still gains one block.
int64_t RoundToBlocks(int64_t size) { return (size / Pipe::kBlockSize + 1) * Pipe::kBlockSize; }

}  // namespace

// The end hook is stored before the begin hook, so a reader that loads the new begin hook
// afterwards also loads the matching end hook.
void Pipe::SetReaderWaitHooks(ReaderWaitBegin begin, ReaderWaitEnd end) {
  s_waitEnd = end;
  s_waitBegin = begin;
}

// A null factory restores the real temporary file.
void Pipe::SetSpillFileFactoryForTest(SpillFileFactory factory) {
  g_spillFileFactory = factory ? factory : RealSpillFile;
}

// memoryLimit_ must be set first, because Allocate's Reset compares the minimum against it. A
// throwing constructor runs no destructor, so each failure path calls Destroy itself before
// rethrowing.
Pipe::Pipe(int64_t minimum, int64_t maximum) {
  memoryLimit_ = QueryMemoryLimit();
  CreateUnownedMutex(&mutex_);
  CreateAutoEvent(&dataReady_);
  CreateAutoEvent(&freeReady_);
  InitCriticalSection(&fileLock_);
  if (!IsHandleValid(&mutex_) || !IsHandleValid(&dataReady_) || !IsHandleValid(&freeReady_)) {
    Destroy();
    throw std::bad_alloc();
  }
  try {
    Allocate(minimum, maximum);
  } catch (...) {
    Destroy();
    throw;
  }
}

// Destroy is guarded by destroyed_, so running it after a failed construction is harmless.
Pipe::~Pipe() { Destroy(); }

// Every trace line names the pipe by this value.
unsigned Pipe::Id() const { return Addr(this); }

// Waits without a timeout; a pipe never gives up on its own mutex.
void Pipe::Lock() { plat::Wait(mutex_, plat::kInfinite); }
void Pipe::Unlock() { ReleaseMutexHandle(&mutex_); }

// Example: 1 GiB available with divider 2 gives 512 MiB, which is capped at 0x8000000 (128 MiB).
// With 100 MiB available the limit is 50 MiB.
int64_t Pipe::QueryMemoryLimit() {
  plat::MemoryStatus ms{};
  if (!plat::GetMemoryStatus(&ms)) return PipeDiskModeHardLimit;
  uint32_t divider = PipeMemoryUsageDivider ? PipeMemoryUsageDivider : 1;
  auto share = static_cast<int64_t>(std::min<uint64_t>(ms.availPhys / divider, INT64_MAX));
  return std::min(share, PipeDiskModeHardLimit);
}

// Both sizes are rounded to blocks, and the maximum is raised to the minimum if needed. The result
// is Reset's, which returns true or throws.
bool Pipe::Allocate(int64_t minimum, int64_t maximum) {
  requestedMinimum_ = minimum;
  maximumAllocateSize_ = RoundToBlocks(maximum);
  minimizeAllocateSize_ = RoundToBlocks(minimum);
  if (maximumAllocateSize_ < minimizeAllocateSize_) maximumAllocateSize_ = minimizeAllocateSize_;
  LogPrintf(2, "Pipe = %x Allocate size = %lld ~ %lld", Id(), L(minimum), L(maximum));
  return Reset();
}

// Reuses a spare block before allocating a new one. A reused block keeps its old bytes. Failure
// returns null rather than throwing, and next is left null for the caller to link.
Pipe::Node* Pipe::NewNode() {
  auto* node = new (std::nothrow) Node{nullptr, nullptr};
  if (!node) return nullptr;
  {
    SparePool& pool = Spares();
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (!pool.blocks.empty()) {
      node->data = pool.blocks.back();
      pool.blocks.pop_back();
      return node;
    }
  }
  node->data = new (std::nothrow) uint8_t[kBlockSize];
  if (!node->data) {
    delete node;
    return nullptr;
  }
  return node;
}

// The node itself is always deleted, and its block goes back to the pool while the pool is under
// its cap.
void Pipe::FreeNode(Node* node) {
  uint8_t* data = node->data;
  delete node;
  {
    SparePool& pool = Spares();
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (pool.blocks.size() < kMostSpareBlocks) {
      pool.blocks.push_back(data);
      return;
    }
  }
  delete[] data;
}

int64_t Pipe::SpareBlocks() {
  SparePool& pool = Spares();
  std::lock_guard<std::mutex> lock(pool.mutex);
  return static_cast<int64_t>(pool.blocks.size());
}

// The blocks are swapped out under the lock and freed outside it, so other pipes are not held up
// by the frees.
void Pipe::ReleaseSpareBlocks() {
  std::vector<uint8_t*> blocks;
  {
    SparePool& pool = Spares();
    std::lock_guard<std::mutex> lock(pool.mutex);
    blocks.swap(pool.blocks);
  }
  for (uint8_t* b : blocks) delete[] b;
}

// keep rounds down, and a negative size keeps none. The earliest-pooled blocks stay and the latest
// go. Example: 4.5 blocks' worth of bytes keeps 4.
void Pipe::TrimSpareBlocks(int64_t bytes) {
  const auto keep = static_cast<size_t>(std::max<int64_t>(bytes, 0) / kBlockSize);
  std::vector<uint8_t*> freed;
  {
    SparePool& pool = Spares();
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (pool.blocks.size() <= keep) return;
    freed.assign(pool.blocks.begin() + static_cast<std::ptrdiff_t>(keep), pool.blocks.end());
    pool.blocks.resize(keep);
  }
  for (uint8_t* b : freed) delete[] b;
}

// Walks the circular list from the node after blocks_ back around to it, freeing blocks_ last.
// Also ends disk mode and zeroes the sizes. The wait sizes are left to the caller.
void Pipe::FreeBlocks() {
  if (blocks_) {
    Node* node = blocks_->next;
    while (node != blocks_) {
      Node* next = node->next;
      FreeNode(node);
      node = next;
    }
    FreeNode(blocks_);
    blocks_ = nullptr;
  }
  readBlock_ = writeBlock_ = nullptr;
  if (diskMode_) CloseTempFile();
  totalBufferSize_ = freeSize_ = dataSize_ = 0;
}

// The guard releases the mutex on every exit, also when NewNode or CreateTempFile throws. Disk
// mode makes the whole file one block of maximumAllocateSize_, with no nodes, so blockSize_ wraps
// writes and reads at the file's end. Otherwise the ring has at least two blocks and grows to the
// rounded minimum. Example: a minimum of 0 rounds to one block, so the ring gets two.
bool Pipe::Reset() {
  Lock();
  struct Unlocker {
    Pipe* p;
    ~Unlocker() { p->Unlock(); }
  } unlocker{this};

  currentPageCount_ = waitPage_ = 0;
  FreeBlocks();
  overflowBytes_ = overflowRead_ = 0;
  written_ = read_ = pageMark_ = 0;
  fileFirst_ = overflowWaiting_ = false;
  overflowFile_.reset();
  readOffset_ = writeOffset_ = 0;
  if (minimizeAllocateSize_ > memoryLimit_) {
    blockSize_ = maximumAllocateSize_;
    CreateTempFile(maximumAllocateSize_);
    totalBufferSize_ = maximumAllocateSize_;
  } else {
    // Capped at the memory limit only here. The minimum is within that limit in this branch, so
    // the maximum stays at or above the minimum.
    maximumAllocateSize_ = std::min(maximumAllocateSize_, memoryLimit_);
    blockSize_ = kBlockSize;
    Node* first = NewNode();
    // The ring is closed before each extension, so FreeBlocks can always walk it back to blocks_
    // after a partial build.
    Node* second = first ? NewNode() : nullptr;
    if (!second) {
      if (first) FreeNode(first);
      throw std::bad_alloc();
    }
    first->next = second;
    second->next = first;
    blocks_ = first;
    totalBufferSize_ = 2 * kBlockSize;
    Node* last = second;
    while (totalBufferSize_ < minimizeAllocateSize_) {
      Node* node = NewNode();
      if (!node) {
        FreeBlocks();
        throw std::bad_alloc();
      }
      node->next = first;
      last->next = node;
      last = node;
      totalBufferSize_ += kBlockSize;
    }
    readBlock_ = writeBlock_ = first;
  }
  freeSize_ = totalBufferSize_;
  dataSize_ = 0;
  readWaitSize_ = writeWaitSize_ = 0;
  LogPrintf(2, "Pipe = %x Reset Total = %lld Free = %lld Data = %lld", Id(), L(totalBufferSize_),
            L(freeSize_), L(dataSize_));
  return true;
}

// The file is kept, and diskMode_ set, only after its full size is reserved. A throw leaves the
// pipe in memory mode with no file. The second argument marks only the case where no file could be
// created.
void Pipe::CreateTempFile(int64_t size) {
  plat::TempFileStep failed = plat::TempFileStep::kCreate;
  std::unique_ptr<plat::TempFile> file = g_spillFileFactory("EPM", &failed);
  if (!file) {
    // Not a lack of memory: the folder is missing or not writable, and the trace says which.
    LogPrintf(1, "Pipe = %x can not create a spill file in %s", Id(), plat::TempFolder().c_str());
    throw PipeStorageError(SpillFileFailureText(failed), true);
  }
  if (!file->Reserve(static_cast<uint64_t>(size))) {
    const bool position = file->ReserveFailure() == plat::TempFileStep::kPosition;
    throw PipeStorageError(SpillFileFailureText(position ? plat::TempFileStep::kPosition
                                                         : plat::TempFileStep::kEndOfFile));
  }
  tempFile_ = std::move(file);
  diskMode_ = true;
}

void Pipe::CloseTempFile() {
  tempFile_.reset();
  diskMode_ = false;
}

// fileLock_ keeps the reader's and the writer's file calls from running at once. A failure is
// traced and flagged, not thrown, and the caller goes on with what dest holds.
void Pipe::ReadFileAt(void* dest, int64_t count, int64_t offset) {
  bool ok;
  {
    plat::CsGuard guard(fileLock_);
    ok = tempFile_->ReadAt(static_cast<uint64_t>(offset), dest, static_cast<size_t>(count));
  }
  if (!ok) ReportFileError("read", count, offset);
}

// Same locking and failure handling as ReadFileAt.
void Pipe::WriteFileAt(const void* src, int64_t count, int64_t offset) {
  bool ok;
  {
    plat::CsGuard guard(fileLock_);
    ok = tempFile_->WriteAt(static_cast<uint64_t>(offset), src, static_cast<size_t>(count));
  }
  if (!ok) ReportFileError("write", count, offset);
}

// Sets the flag HadFileError reports and stores a last status; the caller is not stopped.
void Pipe::ReportFileError(const char* what, int64_t count, int64_t offset) {
  LogPrintf(1, "Pipe = %x spill file %s failed at offset %lld size = %lld", Id(), what,
            L(offset), L(count));
  fileError_ = true;
  StoreLastStatus(186, 186);
}

// The write block also holds the unread head of the data: the bytes after the write offset
// are unread, so nothing may be linked in after the write block.
bool Pipe::WriteWrapsOntoUnreadHead() const {
  // Equal offsets mean a full ring when data are present, and an empty one otherwise. Example:
  // write offset 40 and read offset 100 in the same block leave a free gap of 60 bytes, with the
  // oldest data starting at 100.
  return writeBlock_ == readBlock_ &&
         (writeOffset_ < readOffset_ || (writeOffset_ == readOffset_ && dataSize_ > 0));
}

// Runs with the mutex held, from Write and from MakeRoomLocked. Links one block at a time after
// the write block until the write fits or the maximum is reached. When the next block is the read
// block, a block is added whenever the write would not fit in the rest of the current block.
// Example: with block size B, write offset B-16 and size 32, it grows. Otherwise it grows only
// while total free space is short.
void Pipe::GrowForWrite(uint32_t size) {
  for (;;) {
    LogPrintf(2, "Pipe = %x Write Total = %lld Free = %lld Data = %lld", Id(),
              L(totalBufferSize_), L(freeSize_), L(dataSize_));
    if (totalBufferSize_ >= maximumAllocateSize_) return;
    // A block linked in here would fall between the write offset and the unread tail of the same
    // block, splitting the data, so the writer must wait (EnlargeBuffer can split it instead).
    if (WriteWrapsOntoUnreadHead() && readOffset_ - writeOffset_ < size) {
      LogPrintf(2,
                "Pipe = %x write & read in same block %x, Write offset %lld Read offset %lld "
                "data size %lld",
                Id(), Addr(writeBlock_), L(writeOffset_), L(readOffset_), L(dataSize_));
      LogPrintf(2,
                "Graw size skipped (Need wait), write & read in same block and may overran "
                "existed data");
      return;
    }
    Node* next = writeBlock_->next;
    bool grow = next == readBlock_ ? size >= kBlockSize - writeOffset_ : freeSize_ < size;
    if (!grow) return;
    Node* node = NewNode();
    if (!node) return;  // the writer waits for the reader instead
    node->next = next;
    writeBlock_->next = node;
    totalBufferSize_ += kBlockSize;
    freeSize_ += kBlockSize;
    LogPrintf(2, "Pipe = %x Write graw size Total = %lld Free = %lld Data = %lld", Id(),
              L(totalBufferSize_), L(freeSize_), L(dataSize_));
  }
}

// A zero size returns at once without taking the mutex. With overflow allowed, the room comes from
// MakeRoomLocked. Otherwise, and when it picks the ring, the write goes into the ring. A null data
// pointer moves the positions and counts without copying.
bool Pipe::Write(uint32_t size, const void* data) {
  LogPrintf(2, "Pipe = %x Write ==>", Id());
  if (size == 0) {
    LogPrintf(2, "Pipe = %x Write <==", Id());
    return true;
  }
  Lock();
  if (overflowAllowed_) {
    Room room;
    // A refused write returns false. Otherwise the writer sleeps until Read, seeing
    // overflowWaiting_, signals freeReady_.
    while ((room = MakeRoomLocked(size)) == Room::kNone) {
      // Only a reader that still has an earlier page to take is sure to make room.
      if (read_ >= pageMark_) {
        LogPrintf(1, "Pipe = %x Overflow full, write of %lld bytes refused", Id(), L(size));
        Unlock();
        LogPrintf(2, "Pipe = %x Write <==", Id());
        return false;
      }
      LogPrintf(2, "Pipe = %x Overflow wait for the reader, size = %lld", Id(), L(size));
      overflowWaiting_ = true;
      WaitEventReleasingMutex(&freeReady_, &mutex_);
    }
    if (room == Room::kFile) {
      // The append position in the circular file. Example: limit 1000, read position 900 and 200
      // stored bytes give 100.
      const int64_t at = (overflowRead_ + overflowBytes_) % overflowLimit_;
      // The file copy runs unlocked. overflowBytes_ grows only afterwards, so the reader never
      // counts bytes not yet written.
      Unlock();
      LogPrintf(2, "Pipe = %x Overflow Write to offset %lld size = %lld", Id(), L(at), L(size));
      if (data) OverflowTransfer(true, static_cast<uint8_t*>(const_cast<void*>(data)), size, at);
      Lock();
      overflowBytes_ += size;
      written_ += size;
      // readWaitSize_ is cleared so that one wait gets one signal; the reader counts both stores.
      const bool wake = readWaitSize_ != 0 && dataSize_ + overflowBytes_ >= readWaitSize_;
      if (wake) readWaitSize_ = 0;
      Unlock();
      if (wake) SignalEvent(&dataReady_);
      LogPrintf(2, "Pipe = %x Write <==", Id());
      return true;
    }
  }
  // Also reached after MakeRoomLocked picked the ring; growing again changes nothing once the
  // write fits.
  if (!diskMode_) GrowForWrite(size);
  // The reader signals only once enough is free; the loop keeps a stale signal from letting
  // the writer overrun unread data.
  while (freeSize_ < size) {
    writeWaitSize_ = size;
    LogPrintf(2, "Pipe = %x Need to wait free for size = %lld", Id(), L(size));
    WaitEventReleasingMutex(&freeReady_, &mutex_);
  }
  // A snapshot for the unlocked copy. The reader never touches the free bytes ahead of the write
  // position, and only this thread moves writeBlock_.
  Node* block = writeBlock_;
  int64_t offset = writeOffset_;
  Unlock();

  LogPrintf(2, "Pipe = %x start to write data", Id());
  auto* src = static_cast<const uint8_t*>(data);
  int64_t left = size;
  while (left > 0) {
    // In disk mode blockSize_ is the whole file, so the offset wraps to 0 at the file's end.
    int64_t chunk = std::min(left, blockSize_ - offset);
    if (diskMode_) {
      LogPrintf(2, "Pipe = %x file Write to offset %lld size = %lld", Id(), L(offset), L(chunk));
      if (src) WriteFileAt(src, chunk, offset);
    } else {
      LogPrintf(2, "Pipe = %x Memory Write Copy to %x + %lld size = %lld", Id(),
                Addr(block->data), L(offset), L(chunk));
      if (src) std::memcpy(block->data + offset, src, static_cast<size_t>(chunk));
    }
    if (src) src += chunk;
    left -= chunk;
    offset += chunk;
    if (offset == blockSize_) {
      offset = 0;
      if (!diskMode_) block = block->next;  // only this thread links blocks in
    }
  }

  // Publishing the new position and sizes together under the mutex makes the bytes visible to the
  // reader.
  Lock();
  writeBlock_ = block;
  writeOffset_ = offset;
  dataSize_ += size;
  freeSize_ -= size;
  written_ += size;
  LogPrintf(2, "Pipe = %x Write after write free space Total = %lld Free = %lld Data = %lld",
            Id(), L(totalBufferSize_), L(freeSize_), L(dataSize_));
  LogPrintf(2, "Pipe = %x Write read wait size = %lld", Id(), L(readWaitSize_));
  bool wake = readWaitSize_ != 0 && dataSize_ + overflowBytes_ >= readWaitSize_;
  if (wake) readWaitSize_ = 0;
  Unlock();
  if (wake) {
    LogPrintf(2, "Pipe = %x Set read data ready", Id());
    SignalEvent(&dataReady_);
  }
  LogPrintf(2, "Pipe = %x Write <==", Id());
  return true;
}

// True for a waiting writer with enough free space and a page condition met: either no page limit,
// or a count that has fallen to waitPage_. This matches the exit condition of
// WaitFreeAndPageCount.
bool Pipe::WriterMayGo() const {
  return writeWaitSize_ != 0 && freeSize_ >= writeWaitSize_ &&
         (waitPage_ == 0 || waitPage_ >= currentPageCount_);
}

// Called with the mutex held, and always releases it before signalling, so callers must not unlock
// again. The wait fields are cleared, and a writer still short sets them again in its loop.
void Pipe::WakeWriterLocked() {
  bool wake = WriterMayGo();
  if (wake) {
    writeWaitSize_ = 0;
    waitPage_ = 0;
  }
  Unlock();
  if (wake) {
    LogPrintf(2, "Pipe = %x Set write data ready", Id());
    SignalEvent(&freeReady_);
  }
}

// Takes exactly size bytes or waits for them: a short read never happens. On the first shortage
// the begin hook runs once. Once the data suffice, the end hook gets back what begin returned, and
// the loop checks again because the mutex was released. Without a hook, or after it ran, the
// reader sleeps on dataReady_ with readWaitSize_ set.
bool Pipe::Read(uint32_t size, void* dest) {
  LogPrintf(2, "Pipe = %x Read ==>", Id());
  if (size == 0) {
    LogPrintf(2, "Pipe = %x Read <==", Id());
    return true;
  }
  Lock();
  bool waited = false;
  int given = 0;
  for (;;) {
    LogPrintf(2, "Pipe = %x Read Total = %lld Free = %lld Data = %lld", Id(), L(totalBufferSize_),
              L(freeSize_), L(dataSize_));
    if (dataSize_ + overflowBytes_ >= size) {
      if (given == 0) break;
      // What was given back is taken back before the data are: only this reader takes data
      // out, so they are still there.
      Unlock();
      s_waitEnd.load()(given);
      Lock();
      waited = false;
      given = 0;
      continue;
    }
    const ReaderWaitBegin begin = s_waitBegin.load();
    if (!waited && begin) {
      // Not under the mutex: what the hook gives back may be taken by a call that asks this
      // pipe for its sizes.
      waited = true;
      Unlock();
      given = begin();
      Lock();
      continue;
    }
    readWaitSize_ = size;
    WaitEventReleasingMutex(&dataReady_, &mutex_);
  }
  Node* block = readBlock_;
  int64_t offset = readOffset_;
  // The older store first; the rest from the other.
  const bool fileFirst = fileFirst_ && overflowBytes_ > 0;
  // Example: ring 300, file 500, size 400. When the file is older, all 400 come from it; otherwise
  // 300 come from the ring and 100 from the file.
  const int64_t fromRing = fileFirst ? size - std::min<int64_t>(size, overflowBytes_)
                                     : std::min<int64_t>(size, dataSize_);
  const int64_t fromFile = size - fromRing;
  const int64_t fileAt = overflowRead_;
  Unlock();

  auto* out = static_cast<uint8_t*>(dest);
  if (fileFirst && fromFile > 0) {
    LogPrintf(2, "Pipe = %x Overflow Read from offset %lld size = %lld", Id(), L(fileAt),
              L(fromFile));
    if (out) OverflowTransfer(false, out, fromFile, fileAt);
    if (out) out += fromFile;
  }
  int64_t left = fromRing;
  // Bytes copied out but not yet added to freeSize_, so the writer cannot reuse them early.
  int64_t unpublished = 0;  // consumed bytes not yet counted free
  while (left > 0) {
    int64_t chunk = std::min(left, blockSize_ - offset);
    if (diskMode_) {
      LogPrintf(2, "Pipe = %x Read file from offset %lld size = %lld", Id(), L(offset), L(chunk));
      if (out) ReadFileAt(out, chunk, offset);
    } else {
      LogPrintf(2, "Pipe = %x Read Copy from %x + %lld size = %lld", Id(), Addr(block->data),
                L(offset), L(chunk));
      if (out) std::memcpy(out, block->data + offset, static_cast<size_t>(chunk));
    }
    if (out) out += chunk;
    left -= chunk;
    offset += chunk;
    unpublished += chunk;
    // In memory mode each emptied block is handed back at once, so a waiting writer can use it
    // during a long read. In disk mode the whole file is one block, and the bytes are handed back
    // at the end.
    if (offset == blockSize_) {
      offset = 0;
      if (!diskMode_) {
        // The writer may link a block in before the next one: follow the link and hand the
        // block just emptied back under the mutex.
        Lock();
        block = block->next;
        readBlock_ = block;
        readOffset_ = 0;
        dataSize_ -= unpublished;
        freeSize_ += unpublished;
        unpublished = 0;
        Unlock();
      }
    }
  }

  // When the ring held the older bytes, the file's bytes follow them.
  if (!fileFirst && fromFile > 0) {
    LogPrintf(2, "Pipe = %x Overflow Read from offset %lld size = %lld", Id(), L(fileAt),
              L(fromFile));
    if (out) OverflowTransfer(false, out, fromFile, fileAt);
  }

  // overflowRead_ wraps like the write position. read_ advances so that Write can compare it with
  // the page mark.
  Lock();
  dataSize_ -= unpublished;
  freeSize_ += unpublished;
  readBlock_ = block;
  readOffset_ = offset;
  if (fromFile > 0) {
    overflowBytes_ -= fromFile;
    overflowRead_ = (overflowRead_ + fromFile) % overflowLimit_;
  }
  read_ += size;
  // An overflow writer waits without writeWaitSize_ set, so WakeWriterLocked would not wake it; it
  // gets its own signal. A second signal on the auto event is harmless, because both wait loops
  // check again.
  const bool wakeOverflowWriter = overflowWaiting_;
  overflowWaiting_ = false;
  LogPrintf(2, "Pipe = %x Read after read free space Total = %lld Free = %lld Data = %lld", Id(),
            L(totalBufferSize_), L(freeSize_), L(dataSize_));
  LogPrintf(2, "Pipe = %x Read write wait size = %lld", Id(), L(writeWaitSize_));
  if (writeWaitSize_ != 0 || waitPage_ != 0) {
    LogPrintf(2, "Pipe = %x wait size = %lld wait page = %d  FreeSize = %lld PageCount = %d", Id(),
              L(writeWaitSize_), waitPage_, L(freeSize_), currentPageCount_);
  }
  WakeWriterLocked();
  if (wakeOverflowWriter) SignalEvent(&freeReady_);
  LogPrintf(2, "Pipe = %x Read <==", Id());
  return true;
}

// Waits until size bytes are free without reserving them. A zero size returns at once. waitPage_ 0
// makes only the bytes count for the reader's wake-up.
void Pipe::WaitFree(int64_t size) {
  LogPrintf(2, "Pipe = %x WaitFree ==> size = %lld", Id(), L(size));
  if (size != 0) {
    Lock();
    while (freeSize_ < size) {
      LogPrintf(2, "Pipe = %x need to wait ", Id());
      writeWaitSize_ = size;
      waitPage_ = 0;
      WaitEventReleasingMutex(&freeReady_, &mutex_);
    }
    Unlock();
  }
  LogPrintf(2, "Pipe = %x WaitFree <== ", Id());
}

// Sets the page limit in waitPage_ so that Read and DecreasePageCount wake this writer only when
// both conditions hold.
void Pipe::WaitFreeAndPageCount(int64_t size, uint32_t page) {
  LogPrintf(2, "Pipe = %x WaitFreeAndPageCount ==> size = %lld page = %d", Id(), L(size), page);
  if (size != 0) {
    Lock();
    // Leaves only when the bytes are free and the pages have fallen to the limit.
    while (freeSize_ < size || currentPageCount_ > page) {
      LogPrintf(2, "Pipe = %x need to wait ", Id());
      writeWaitSize_ = size;
      waitPage_ = page;
      WaitEventReleasingMutex(&freeReady_, &mutex_);
    }
    Unlock();
  }
  LogPrintf(2, "Pipe = %x WaitFree <== ", Id());
}

// High when the free space plus the room still allowed for growth falls below the minimum size, or
// the page count has reached a nonzero page limit. Example: 1 block free, maximum 8, total 8,
// minimum 2 gives 1 < 2, so high.
bool Pipe::IsHighUsage() {
  LogPrintf(2, "Pipe = %x ==> IsHighUsage", Id());
  Lock();
  LogPrintf(2,
            "Pipe = %x Free size (%lld) + MaximumAllocateSize(%lld) - TotalBufferSize(%lld) : "
            "MinimizeAllocateSize(%lld)",
            Id(), L(freeSize_), L(maximumAllocateSize_), L(totalBufferSize_),
            L(minimizeAllocateSize_));
  LogPrintf(2, "Pipe = %x MaximumPage Count = %d : Current Page Count = %d", Id(),
            maximumPageCount_, currentPageCount_);
  bool high = freeSize_ + maximumAllocateSize_ - totalBufferSize_ < minimizeAllocateSize_ ||
              (maximumPageCount_ != 0 && currentPageCount_ >= maximumPageCount_);
  Unlock();
  LogPrintf(2, "Pipe = %x <== IsHighUsage ret = %d", Id(), high ? 1 : 0);
  return high;
}

void Pipe::WaitForLowUsage() {
  Lock();
  LogPrintf(2, "Pipe=%x Allocate size = %lld ~ %lld", Id(), L(minimizeAllocateSize_),
            L(maximumAllocateSize_));
  LogPrintf(2, "Pipe=%x MaximumPage Count = %d : Current Page Count = %d", Id(),
            maximumPageCount_, currentPageCount_);
  // Example with block size B: minimum 2B, maximum 8B, total 6B gives max(6B, 2B) = 6B, capped at
  // the total, so it waits until the ring is empty.
  int64_t low = std::max(maximumAllocateSize_ - minimizeAllocateSize_, minimizeAllocateSize_);
  low = std::min(low, totalBufferSize_);
  LogPrintf(2, "Pipe=%x Low size = %lld ", Id(), L(low));
  // With the page limit reached, it also waits until at most one page remains. The values are
  // taken under the mutex, and the waits run after it is released.
  bool pageLimitReached = maximumPageCount_ != 0 && currentPageCount_ >= maximumPageCount_;
  Unlock();
  if (low == 0) return;
  if (pageLimitReached) {
    WaitFreeAndPageCount(low, 1);
  } else {
    WaitFree(low);
  }
}

// Counts only the present free space, not the room that growing could add.
bool Pipe::IsBufferFull(uint32_t size) {
  Lock();
  bool full = freeSize_ < size;
  Unlock();
  return full;
}

// Adds one block in memory mode without checking maximumAllocateSize_, and returns false in disk
// mode, before a ring exists, or when no block can be had.
bool Pipe::EnlargeBuffer() {
  LogPrintf(2, "Pipe = %x ==> Enlarge buffer", Id());
  bool ok = false;
  Lock();
  if (!diskMode_ && writeBlock_) {
    Node* node = NewNode();
    if (node) {
      // Example with block size B: write offset 40 and read offset 100 in the same block. The new
      // block gets bytes 0 to 40 and is linked before the old block, becoming the write block.
      // Free space grows from 60 to (B - 40) + 100, exactly one block more. Finding the
      // predecessor walks the whole ring.
      if (WriteWrapsOntoUnreadHead()) {
        // The written start of this block moves into the new block, which takes its place as
        // the write block; the rest of this block stays unread data.
        std::memcpy(node->data, writeBlock_->data, static_cast<size_t>(writeOffset_));
        Node* prev = writeBlock_;
        while (prev->next != writeBlock_) prev = prev->next;
        node->next = writeBlock_;
        prev->next = node;
        writeBlock_ = node;
      } else {
        node->next = writeBlock_->next;
        writeBlock_->next = node;
      }
      totalBufferSize_ += kBlockSize;
      freeSize_ += kBlockSize;
      LogPrintf(2, "Pipe = %x Graw size Total = %lld Free = %lld Data = %lld", Id(),
                L(totalBufferSize_), L(freeSize_), L(dataSize_));
      ok = true;
    }
  }
  Unlock();
  LogPrintf(2, "Pipe=%x  <==Enlarge buffer ret=%d", Id(), ok ? 1 : 0);
  return ok;
}

// A file limit of 0 or less means MakeRoomLocked never creates the file. The limit applies from
// the next write on.
void Pipe::AllowOverflow(int64_t fileLimit) {
  Lock();
  overflowAllowed_ = true;
  overflowLimit_ = fileLimit;
  // The ring may take all the memory the job may use before anything goes to the file.
  if (!diskMode_) maximumAllocateSize_ = std::max(maximumAllocateSize_, memoryLimit_);
  LogPrintf(2, "Pipe = %x Overflow allowed, memory up to %lld, file up to %lld", Id(),
            L(maximumAllocateSize_), L(fileLimit));
  Unlock();
}

// Write refuses an overflow write, rather than waiting, once the reader has taken everything
// written before this mark.
void Pipe::MarkPageStart() {
  Lock();
  pageMark_ = written_;
  Unlock();
}

// Called with the mutex held. The stream is kept in at most two runs, one per store, so new bytes
// must go to the store holding the newer run or to an empty one. When both stores hold data and
// the file holds the older run, a full ring gives kNone: the write must wait.
Pipe::Room Pipe::MakeRoomLocked(uint32_t size) {
  // The ring, when it holds the newer data or one of the two is empty, and has or can grow
  // the room; it is preferred to the file.
  if (overflowBytes_ == 0 || dataSize_ == 0 || fileFirst_) {
    if (!diskMode_) GrowForWrite(size);
    if (freeSize_ >= size) {
      fileFirst_ = overflowBytes_ > 0;
      return Room::kRing;
    }
  }
  if (!(dataSize_ == 0 || overflowBytes_ == 0 || !fileFirst_)) return Room::kNone;
  // The file is created once, at its full limit. A failure zeroes the limit so later calls return
  // kNone without trying again. overflowDiskFull_ marks a file that was created but could not be
  // reserved.
  if (!overflowFile_) {
    if (overflowLimit_ <= 0) return Room::kNone;
    plat::TempFileStep failed = plat::TempFileStep::kCreate;
    std::unique_ptr<plat::TempFile> file = g_spillFileFactory("EPM", &failed);
    if (!file || !file->Reserve(static_cast<uint64_t>(overflowLimit_))) {
      overflowDiskFull_ = file != nullptr;
      LogPrintf(1, "Pipe = %x Overflow file of %lld bytes cannot be had%s", Id(), L(overflowLimit_),
                overflowDiskFull_ ? " (disk full)" : "");
      overflowLimit_ = 0;  // not tried again
      return Room::kNone;
    }
    overflowFile_ = std::move(file);
    LogPrintf(2, "Pipe = %x Overflow file of %lld bytes", Id(), L(overflowLimit_));
  }
  if (overflowLimit_ - overflowBytes_ < size) return Room::kNone;
  // With the ring empty, the file's bytes are the oldest.
  fileFirst_ = dataSize_ == 0;
  return Room::kFile;
}

// Splits a transfer at the file's end. Example: limit 1000, offset 900, count 200 moves 100 bytes
// at 900 and 100 at 0. Errors are traced and flagged, and the loop goes on.
void Pipe::OverflowTransfer(bool write, uint8_t* data, int64_t count, int64_t offset) {
  while (count > 0) {
    const int64_t chunk = std::min(count, overflowLimit_ - offset);
    bool ok;
    {
      plat::CsGuard guard(fileLock_);
      ok = write ? overflowFile_->WriteAt(static_cast<uint64_t>(offset), data,
                                          static_cast<size_t>(chunk))
                 : overflowFile_->ReadAt(static_cast<uint64_t>(offset), data,
                                         static_cast<size_t>(chunk));
    }
    if (!ok) ReportFileError(write ? "overflow write" : "overflow read", chunk, offset);
    data += chunk;
    count -= chunk;
    offset = (offset + chunk) % overflowLimit_;
  }
}

// A count of 0 means no page limit in IsHighUsage and WaitForLowUsage.
void Pipe::SetMaximumPageCount(uint32_t count) {
  LogPrintf(2, "Pipe = %x SetMaximumPageCount = %d", Id(), count);
  Lock();
  maximumPageCount_ = count;
  Unlock();
}

// No writer is woken here; only a falling count can release one.
void Pipe::IncreasePageCount() {
  Lock();
  ++currentPageCount_;
  LogPrintf(2, "Pipe = %x IncreasePageCount after = %d", Id(), currentPageCount_);
  Unlock();
}

// The count stays at 0 or above. WakeWriterLocked releases the mutex and wakes a writer waiting on
// the page limit.
void Pipe::DecreasePageCount() {
  Lock();
  if (currentPageCount_ > 0) --currentPageCount_;
  LogPrintf(2, "Pipe = %x DecreasePageCount after = %d", Id(), currentPageCount_);
  WakeWriterLocked();
}

// Each handle is checked separately, because a failed constructor may have created only some of
// them. FreeBlocks already closes the disk file in disk mode, and the second close does nothing.
void Pipe::Destroy() {
  if (destroyed_) return;
  destroyed_ = true;
  FreeBlocks();
  CloseTempFile();
  overflowFile_.reset();
  if (IsHandleValid(&mutex_)) CloseHandleSlot(&mutex_);
  if (IsHandleValid(&dataReady_)) CloseHandleSlot(&dataReady_);
  if (IsHandleValid(&freeReady_)) CloseHandleSlot(&freeReady_);
  if (fileLock_.IsInitialized()) DestroyCriticalSection(&fileLock_);
}

// Each observer reads its value under the mutex. DataSize counts the ring and the overflow file
// together.
#define PIPE_OBSERVER(type, name, expr) \
  type Pipe::name() {                   \
    Lock();                             \
    type v = expr;                      \
    Unlock();                           \
    return v;                           \
  }
PIPE_OBSERVER(int64_t, TotalBufferSize, totalBufferSize_)
PIPE_OBSERVER(int64_t, FreeSize, freeSize_)
PIPE_OBSERVER(int64_t, DataSize, dataSize_ + overflowBytes_)
PIPE_OBSERVER(int64_t, MaximumAllocateSize, maximumAllocateSize_)
PIPE_OBSERVER(int64_t, MinimizeAllocateSize, minimizeAllocateSize_)
PIPE_OBSERVER(uint32_t, PageCount, currentPageCount_)
PIPE_OBSERVER(bool, IsDiskMode, diskMode_)
PIPE_OBSERVER(bool, HadFileError, fileError_)
PIPE_OBSERVER(bool, OverflowDiskFull, overflowDiskFull_)
#undef PIPE_OBSERVER
