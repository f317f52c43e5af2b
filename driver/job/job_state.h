// The state of a running scan job shared by its threads and the page exports (one copy per
// process).
#pragma once
#include <cstdint>

class Pipe;

// Pipe roles; null when the job's plan has no such pipe. One pipe may fill several roles.
extern Pipe* g_pFrontIoPipe;
extern Pipe* g_pRearIoPipe;
extern Pipe* g_pFrontDeDuplexPipe;
extern Pipe* g_pRearDeDuplexPipe;
extern Pipe* g_pFrontImageInPipe;
extern Pipe* g_pRearImageInPipe;
extern Pipe* g_pFrontImageOutPipe;
extern Pipe* g_pRearImageOutPipe;
extern Pipe* g_pFrontReadPipe;
extern Pipe* g_pRearReadPipe;

// The I/O thread's front and rear block buffers, each of the job's I/O block size.
extern uint8_t* g_pFrontIoBuffer;
extern uint8_t* g_pRearIoBuffer;

// A notice the I/O thread wants the host to see (187 / 3101 multifeed, 253 / 2033 skew); it
// rides on the next packet. 0 / 0 = none.
extern uint32_t g_PendingMessageStatus;
extern uint32_t g_PendingMessageStatusLong;
// The I/O thread's view of the feeder; bit 0 = paper present.
extern uint8_t g_ADFStatus;
// Debug dump names of the I/O pipes for the current page (trace level 3 and above).
extern char g_FrontRawDumpName[32];
extern char g_RearRawDumpName[32];

// Skew angles of the pages, two bytes each; an entry is free when its first byte is 0xFF.
// The entry after the hundredth takes what does not fit and is never delivered.
constexpr int kSkewQueueEntries = 100;
extern uint8_t SkewAngleQueue[kSkewQueueEntries + 1][2];
// Set by a cancel; guarded by g_DriverLock as the queue is.
extern uint8_t g_CancelFlag;

// Marks every entry of the skew queue free.
void ClearSkewAngleQueue();
// The entry for the next page's angle, under g_DriverLock (the caller reads into it there):
// the first free one, else the overflow entry (full is true then).
uint8_t* NextSkewAngleEntry(bool* full);
// Removes entry 0 into out (two bytes), moving the rest down; false when it is free.
bool TakeSkewAngle(uint8_t out[2]);
// Sets the cancel flag when pages have started in this job.
void SetCancelFlag(uint32_t pageCounter);
bool IsCancelSet();
// Under g_DriverLock: the cancel flag, or a driver shut-down that ends the job.
bool CancelFlagOrAbort();
void ClearCancelFlag();
