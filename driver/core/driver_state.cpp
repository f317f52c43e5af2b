/*
 * Defines the process-wide driver values declared in the header, each zero or null at load. It
 * also holds the small mutex that serialises copies into and out of the host's scan parameter
 * record. A thread-local depth counter backs HostCallbackScope, and one function releases the
 * concern-area table.
 */
#include "core/driver_state.h"

#include <cstring>
#include <mutex>

HostParameters AP = {};
uint8_t g_GammaTables[8][256] = {};
uint8_t g_InquiryData[165] = {};
uint8_t g_OptionStatus[8] = {};
NVMData g_NVMData = {};
uint8_t g_EndorserReady = 0;
uint8_t g_EndorserAttached = 0;
uint8_t g_EndorserInquiry[96] = {};
uint8_t g_EndorserNVMData[128] = {};
uint8_t** g_ConcernAreaTable = nullptr;
uint8_t g_ConcernAreaCount = 0;
uint8_t g_LastWindow[kScanParameterSize] = {};
uint8_t g_FrontBackgroundRead = 0;
uint8_t g_RearBackgroundRead = 0;
uint32_t g_CalibrationStarted = 0;
uint32_t g_CalibrationDone = 0;
uint32_t g_InitRetryCount = 0;
KqCriticalSection g_DriverLock;
KqHandle g_BackgroundEvent = nullptr;
KqHandle g_BackgroundMutex = nullptr;
uint8_t g_MicrRecord[80] = {};
uint8_t g_ConvolutionFilter[13] = {};
uint8_t g_ImprinterSettings[32] = {};
uint8_t g_BatchScanUser[32] = {};
OwnedBuffer<uint32_t> g_ImprinterData[3];
OwnedBuffer<uint16_t> g_ImprinterDataShort;
std::atomic<EndRunningJobFn> g_pfnEndRunningJob{nullptr};
std::atomic<int> g_JobAbortRequests{0};

namespace {
std::mutex g_HostParametersGuard;
}  // namespace

// Copies exactly sizeof AP.ScanParameter (kScanParameterSize, 69) bytes under the guard, so the
// caller must supply that many readable bytes.
void StoreHostParameters(const void* record) {
  std::lock_guard<std::mutex> g(g_HostParametersGuard);
  std::memcpy(AP.ScanParameter, record, sizeof AP.ScanParameter);
}

// Returns the whole struct by value while the guard is held, so a reader never sees a record
// half-stored by StoreHostParameters.
HostParameters HostParametersCopy() {
  std::lock_guard<std::mutex> g(g_HostParametersGuard);
  return AP;
}

// A job counts as running exactly while it has a non-null end function registered.
bool IsJobRunning() { return g_pfnEndRunningJob.load() != nullptr; }

namespace {
// Thread-local, so a scope on one host thread does not mark other threads; nested scopes add up
// and unwind in turn.
thread_local int t_hostCallbackDepth = 0;
}  // namespace

HostCallbackScope::HostCallbackScope() { ++t_hostCallbackDepth; }
HostCallbackScope::~HostCallbackScope() { --t_hostCallbackDepth; }
bool InHostCallback() { return t_hostCallbackDepth > 0; }

// Frees the first g_ConcernAreaCount slots and then the table. Nulling the table pointer makes a
// repeated call do nothing.
void FreeConcernAreas() {
  if (g_ConcernAreaTable) {
    for (unsigned i = 0; i < g_ConcernAreaCount; ++i) delete[] g_ConcernAreaTable[i];
    delete[] g_ConcernAreaTable;
    g_ConcernAreaTable = nullptr;
  }
}
