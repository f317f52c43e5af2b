// The bounded byte queue between the threads of a scan job and the host: a ring of 2 MiB
// blocks that grows on demand, or one temporary file when the job may not hold its minimum in
// memory. One writer thread and one reader thread per pipe.
#pragma once
#include <cstdint>
#include <memory>
#include <new>

#include "core/wrappers.h"
#include "platform/files.h"

// A storage failure of a pipe: the allocation exception with its reason. A reason that begins
// "DISK_FULL" means the disk could not hold the spill file; fileFailure, that the spill file
// could not be made at all.
class PipeStorageError : public std::bad_alloc {
 public:
  explicit PipeStorageError(const char* reason, bool fileFailure = false)
      : reason_(reason), fileFailure_(fileFailure) {}
  const char* what() const noexcept override { return reason_; }
  bool IsFileFailure() const { return fileFailure_; }

 private:
  const char* reason_;
  bool fileFailure_;
};

// Job-wide limits, written at every job start and read by every pipe constructed afterwards.
extern uint32_t PipeMemoryUsageDivider;
extern int64_t PipeDiskModeHardLimit;
extern uint32_t BatchScanCachePage;
extern int64_t BatchScanDisableThreshold;

class Pipe {
 public:
  static constexpr int64_t kBlockSize = 0x200000;

  // Raises PipeStorageError when the storage cannot be had.
  Pipe(int64_t minimum, int64_t maximum);
  ~Pipe();
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  bool Allocate(int64_t minimum, int64_t maximum);
  bool Reset();
  // Blocking append; a null data pointer publishes the bytes without copying.
  bool Write(uint32_t size, const void* data);
  // Blocking removal; a null destination discards the bytes.
  bool Read(uint32_t size, void* dest);
  void WaitFree(int64_t size);
  void WaitFreeAndPageCount(int64_t size, uint32_t page);
  bool IsHighUsage();
  void WaitForLowUsage();
  bool IsBufferFull(uint32_t size);
  bool EnlargeBuffer();
  void SetMaximumPageCount(uint32_t count);
  void IncreasePageCount();
  void DecreasePageCount();
  void Destroy();

  // For a pipe whose reader may take a page's data only after the writer wrote all of it (the
  // rear side of a sheet read after its whole front): the ring grows up to the memory limit,
  // then the bytes go to an overflow file of at most fileLimit bytes. The writer waits only
  // while bytes of an earlier page are unread (the reader is bound to take them); when the
  // page alone fills memory and file, Write refuses the bytes as a whole and returns false.
  // Set before the writer starts.
  void AllowOverflow(int64_t fileLimit);
  // The writer's next byte opens a page.
  void MarkPageStart();
  // The overflow file could not be had: the disk is full.
  bool OverflowDiskFull();

  // Observers, each under the mutex.
  int64_t TotalBufferSize();
  int64_t FreeSize();
  int64_t DataSize();
  int64_t MaximumAllocateSize();
  int64_t MinimizeAllocateSize();
  uint32_t PageCount();
  bool IsDiskMode();
  // True once a transfer on the spill file failed (the failure is also stored as 186 / 186).
  bool HadFileError();

  // Memory blocks that ended pipes left for the next ones (already touched, so a new job
  // writes into pages it has instead of faulting fresh ones in), and their release.
  static int64_t SpareBlocks();
  static void ReleaseSpareBlocks();
  // Frees the spare blocks beyond bytes (whole blocks kept): a job keeps no more of them than
  // its pipes may still grow into.
  static void TrimSpareBlocks(int64_t bytes);

  // Called by a reader around a wait for data not yet written (before it takes any of them):
  // begin's result, when not 0 (something was given back), goes to end. The host's reading
  // thread gives back meanwhile what other host threads' calls would wait for; the job's own
  // threads have nothing to give back (0), and their waits never call end.
  using ReaderWaitBegin = int (*)();
  using ReaderWaitEnd = void (*)(int);
  static void SetReaderWaitHooks(ReaderWaitBegin begin, ReaderWaitEnd end);

  // The spill file layer; tests replace it (nullptr restores the real one).
  // failed names the step when it returns null.
  using SpillFileFactory = std::unique_ptr<plat::TempFile> (*)(const char* prefix,
                                                               plat::TempFileStep* failed);
  static void SetSpillFileFactoryForTest(SpillFileFactory factory);

 private:
  struct Node {
    Node* next;
    uint8_t* data;
  };

  void Lock();
  void Unlock();
  unsigned Id() const;
  int64_t QueryMemoryLimit();
  void CreateTempFile(int64_t size);
  void CloseTempFile();
  void ReadFileAt(void* dest, int64_t count, int64_t offset);
  void WriteFileAt(const void* src, int64_t count, int64_t offset);
  // A failed spill-file transfer: traced, remembered and stored as 186 / 186.
  void ReportFileError(const char* what, int64_t count, int64_t offset);
  void FreeBlocks();
  static Node* NewNode();
  static void FreeNode(Node* node);
  // Under the mutex: the writer may go on when it waits and its size and page hold.
  bool WriterMayGo() const;
  void WakeWriterLocked();  // releases the mutex
  void GrowForWrite(uint32_t size);
  bool WriteWrapsOntoUnreadHead() const;
  // Under the mutex: where size bytes go without waiting, keeping the order of the data.
  enum class Room { kNone, kRing, kFile };
  Room MakeRoomLocked(uint32_t size);
  // Copies through the overflow file, wrapping at its end.
  void OverflowTransfer(bool write, uint8_t* data, int64_t count, int64_t offset);

  Node* blocks_ = nullptr;  // any node of the ring
  int64_t totalBufferSize_ = 0;
  int64_t freeSize_ = 0;
  int64_t dataSize_ = 0;
  int64_t requestedMinimum_ = 0;
  int64_t maximumAllocateSize_ = 0;
  int64_t minimizeAllocateSize_ = 0;
  int64_t blockSize_ = kBlockSize;
  Node* readBlock_ = nullptr;
  int64_t readOffset_ = 0;
  Node* writeBlock_ = nullptr;
  int64_t writeOffset_ = 0;
  KqHandle dataReady_ = nullptr;
  KqHandle freeReady_ = nullptr;
  int64_t readWaitSize_ = 0;
  int64_t writeWaitSize_ = 0;
  KqHandle mutex_ = nullptr;
  std::unique_ptr<plat::TempFile> tempFile_;
  bool diskMode_ = false;
  KqCriticalSection fileLock_;
  int64_t memoryLimit_ = 0;
  uint32_t maximumPageCount_ = 0;
  uint32_t currentPageCount_ = 0;
  uint32_t waitPage_ = 0;
  bool fileError_ = false;
  bool destroyed_ = false;
  // The overflow: bytes [overflowRead_, + overflowBytes_) of a circular file. When both the
  // ring and the file hold data, fileFirst_ tells which holds the older ones; the writer adds
  // only to the newer store, or to an empty one.
  bool overflowAllowed_ = false;
  bool fileFirst_ = false;
  bool overflowWaiting_ = false;
  int64_t written_ = 0;   // bytes ever written
  int64_t read_ = 0;      // bytes ever read
  int64_t pageMark_ = 0;  // written_ at the writer's page start
  bool overflowDiskFull_ = false;
  int64_t overflowLimit_ = 0;
  int64_t overflowBytes_ = 0;
  int64_t overflowRead_ = 0;
  std::unique_ptr<plat::TempFile> overflowFile_;
};
