// The arithmetic of a scan job's start: block sizes, page sizes, pipe sizes and the plan of
// pipes and threads that the four job flags choose. Pure functions, so every case can be
// checked with worked numbers.
#pragma once
#include <cstdint>

uint32_t GreatestCommonDivisor(uint32_t a, uint32_t b);
// a / gcd × b in 32 bits; 0 when both are 0.
uint32_t LeastCommonMultiple(uint32_t a, uint32_t b);

struct JobSizingInput {
  uint8_t scanMode = 0;
  bool duplexMethod = false;  // ScanMethod 4 or 13
  uint32_t transferKind = 0;
  bool deMultiplex = false;
  bool endless = false;
  bool continuous = false;
  bool batch = false;       // EnableBatchScan of the host's record
  bool readBlockCap = false;  // capability 50: a read block of two interleave units
  uint32_t ioBytesPerLine = 0;
  uint32_t hostBytesPerLine = 0;
  uint32_t ioLines = 0;
  uint32_t hostLines = 0;
  uint32_t yRes = 0;
  uint32_t modelIoBlockSize = 0;
  uint32_t modelLineAlignment = 0;
  uint32_t lineMultiplier = 1;  // INQUIRY byte 150, 0 counting as 1
  uint32_t interleaveBytes = 0;
  uint32_t batchCachePage = 4;
  int64_t batchDisableThreshold = 0;
};

struct JobSizing {
  uint32_t lineAlignment = 0;
  uint32_t readBlockSize = 0;
  uint32_t ioBlockSize = 0;
  uint64_t ioJobBytes = 0;
  uint64_t hostPageBytes = 0;
  int64_t ioMinimum = 0;
  int64_t ioMaximum = 0;
  int64_t rearSize = 0;
  int64_t readMinimum = 0;
  int64_t readMaximum = 0;
};

enum class SizingResult { kOk, kNoAlignment, kPageTooLarge };

// Largest pipe a job asks for: 150 000 000 000 bytes.
constexpr int64_t kJobPipeLimit = 150000000000LL;

SizingResult ComputeJobSizing(const JobSizingInput& in, JobSizing* out);

// Pipes of the plan, by role.
enum PipeSlot : int8_t {
  kSlotNone = -1,
  kSlotFrontIo,
  kSlotRearIo,
  kSlotFrontDeDuplex,
  kSlotRearDeDuplex,
  kSlotFrontRead,
  kSlotRearRead,
  kSlotCount
};
// The sizes a pipe is created with: the I/O, read or rear size; the read minimum with the
// I/O maximum.
enum PipeSizeKind : uint8_t { kSizeIo, kSizeRead, kSizeRear, kSizeReadMinIoMax };

struct PlannedPipe {
  PipeSlot slot;
  PipeSizeKind size;
};

struct PipePlan {
  int index;
  int pipeCount;
  PlannedPipe pipes[5];  // in creation order
  PipeSlot frontImageIn, frontImageOut, rearImageIn, rearImageOut;
  PipeSlot frontDeDuplexOut, rearDeDuplexOut;
  PipeSlot frontRead, rearRead;
  bool imageThread, deMuxThread;
};

// Index: bit 0 front image pipeline, bit 1 de-multiplexing, bit 2 rear side, bit 3 separate
// rear transfer.
int PipePlanIndex(bool frontPipeline, bool deMultiplex, bool rearSide, bool separateRear);
// The plan of an index, or nullptr for the indexes that cannot run (2, 3, 8-11).
const PipePlan* FindPipePlan(int index);
