#include "job/job_state.h"

#include <cstring>

#include "core/driver_state.h"

Pipe* g_pFrontIoPipe = nullptr;
Pipe* g_pRearIoPipe = nullptr;
Pipe* g_pFrontDeDuplexPipe = nullptr;
Pipe* g_pRearDeDuplexPipe = nullptr;
Pipe* g_pFrontImageInPipe = nullptr;
Pipe* g_pRearImageInPipe = nullptr;
Pipe* g_pFrontImageOutPipe = nullptr;
Pipe* g_pRearImageOutPipe = nullptr;
Pipe* g_pFrontReadPipe = nullptr;
Pipe* g_pRearReadPipe = nullptr;

uint8_t* g_pFrontIoBuffer = nullptr;
uint8_t* g_pRearIoBuffer = nullptr;

uint32_t g_PendingMessageStatus = 0;
uint32_t g_PendingMessageStatusLong = 0;
uint8_t g_ADFStatus = 0;
char g_FrontRawDumpName[32] = {};
char g_RearRawDumpName[32] = {};

uint8_t SkewAngleQueue[kSkewQueueEntries + 1][2];
uint8_t g_CancelFlag = 0;

namespace {
// Outside the driver's life the section does not exist, and no job thread runs to race with:
// the exports that come here then hold the lifecycle gate, which keeps it from being made or
// deleted meanwhile.
struct DriverLockHold {
  DriverLockHold() : held(g_DriverLock.IsInitialized()) {
    if (held) LockCriticalSection(&g_DriverLock);
  }
  ~DriverLockHold() {
    if (held) UnlockCriticalSection(&g_DriverLock);
  }
  bool held;
  DriverLockHold(const DriverLockHold&) = delete;
  DriverLockHold& operator=(const DriverLockHold&) = delete;
};
}  // namespace

void ClearSkewAngleQueue() { std::memset(SkewAngleQueue, 0xFF, sizeof SkewAngleQueue); }

// Every entry is free from the start: a host that asks before any job gets a free entry.
[[maybe_unused]] const bool g_skewQueueFreeAtLoad = (ClearSkewAngleQueue(), true);

uint8_t* NextSkewAngleEntry(bool* full) {
  for (auto& entry : SkewAngleQueue) {
    if (&entry == &SkewAngleQueue[kSkewQueueEntries]) break;
    if (entry[0] == 0xFF) {
      *full = false;
      return entry;
    }
  }
  *full = true;
  return SkewAngleQueue[kSkewQueueEntries];
}

bool TakeSkewAngle(uint8_t out[2]) {
  DriverLockHold hold;
  out[0] = SkewAngleQueue[0][0];
  out[1] = SkewAngleQueue[0][1];
  std::memmove(SkewAngleQueue[0], SkewAngleQueue[1], (kSkewQueueEntries - 1) * 2);
  SkewAngleQueue[kSkewQueueEntries - 1][0] = 0xFF;
  SkewAngleQueue[kSkewQueueEntries - 1][1] = 0xFF;
  return out[0] != 0xFF;
}

void SetCancelFlag(uint32_t pageCounter) {
  DriverLockHold hold;
  if (pageCounter != 0) g_CancelFlag = 1;
}

bool IsCancelSet() {
  DriverLockHold hold;
  return CancelFlagOrAbort();
}

bool CancelFlagOrAbort() { return g_CancelFlag != 0 || JobAbortRequested(); }

void ClearCancelFlag() {
  DriverLockHold hold;
  g_CancelFlag = 0;
}
