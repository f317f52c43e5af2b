// All process-wide state of the driver library, in one place. The library has no driver
// object: a host's calls share these values (one copy per process).
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/nvm_data.h"
#include "core/status.h"
#include "core/wrappers.h"

constexpr size_t kScanParameterSize = 69;

// The host's copy of the scan parameter record.
struct HostParameters {
  uint8_t ScanParameter[kScanParameterSize];
};

// A heap block owned by the driver with its length.
template <class Len>
struct OwnedBuffer {
  uint8_t* data = nullptr;
  Len length = 0;
  void Free() {
    delete[] data;
    data = nullptr;
    length = 0;
  }
};

extern HostParameters AP;
// SetScanParameter stores the host's record from any host thread, also without the device lock
// (a failed lock still stores it): copies into and out of AP go under a small lock of their own.
void StoreHostParameters(const void* record);  // kScanParameterSize bytes
HostParameters HostParametersCopy();
extern uint8_t g_GammaTables[8][256];
extern uint8_t g_InquiryData[165];
extern uint8_t g_OptionStatus[8];
extern NVMData g_NVMData;
extern uint8_t g_EndorserReady;
extern uint8_t g_EndorserAttached;
extern uint8_t g_EndorserInquiry[96];
extern uint8_t g_EndorserNVMData[128];
// Ultrasonic concern areas: owned records in their send form, one slot per index.
extern uint8_t** g_ConcernAreaTable;
extern uint8_t g_ConcernAreaCount;
extern uint8_t g_LastWindow[kScanParameterSize];
extern uint8_t g_FrontBackgroundRead;
extern uint8_t g_RearBackgroundRead;
extern uint32_t g_CalibrationStarted;
extern uint32_t g_CalibrationDone;
extern uint32_t g_InitRetryCount;
extern KqCriticalSection g_DriverLock;
extern KqHandle g_BackgroundEvent;
extern KqHandle g_BackgroundMutex;
extern uint8_t g_MicrRecord[80];
extern uint8_t g_ConvolutionFilter[13];
extern uint8_t g_ImprinterSettings[32];
extern uint8_t g_BatchScanUser[32];
extern OwnedBuffer<uint32_t> g_ImprinterData[3];
extern OwnedBuffer<uint16_t> g_ImprinterDataShort;

// A running scan job registers how to end it, so that TerminateDriver ends it before it frees
// anything (also a job that only read the background raster and counted no page). Atomic: the
// job clears it from its own thread.
using EndRunningJobFn = void (*)();
extern std::atomic<EndRunningJobFn> g_pfnEndRunningJob;
bool IsJobRunning();

// Raised by TerminateDriver and ResetScanner from their call until the job they end is gone (a
// count: two of them may wait at once). The job's threads take it as a cancel that no page start
// clears, and the host's scan calls give up with 159 / 2010 instead of waiting on the job.
extern std::atomic<int> g_JobAbortRequests;
inline bool JobAbortRequested() { return g_JobAbortRequests.load() != 0; }

// A read's progress callback runs on the host's reading thread, inside the read. The exports it
// calls see this and leave the read and its job alone.
class HostCallbackScope {
 public:
  HostCallbackScope();
  ~HostCallbackScope();
  HostCallbackScope(const HostCallbackScope&) = delete;
  HostCallbackScope& operator=(const HostCallbackScope&) = delete;
};
bool InHostCallback();

void FreeConcernAreas();
