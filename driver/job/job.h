// The scan job: its start and end, the state its threads and the page exports share, and
// the trace of a stage list.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/wrappers.h"
#include "image/stage_params.h"
#include "job/job_math.h"
#include "model/scan_parameter.h"

class ImageProcess;
class IoObject;
class Pipe;

// The effective parameters of the running job, as the model derived them.
using ScanParameterRecord = ScanParameter;
struct EffectiveParameters {
  ScanParameterRecord ScanParameter;
};
extern EffectiveParameters IO;

// Job state, written by StartJob before the first thread starts.
extern uint8_t ThreadScanning;
// The job's running flag: the settings exports of other host threads read it while the page
// ends clear it.
extern std::atomic<uint8_t> APjobWorking;
extern uint8_t bContinuousScan;
extern uint8_t bMultifeedContinue;
extern uint8_t bSkewContinue;
extern uint8_t bEndlessLength;
extern uint8_t bJpegMode;
extern uint8_t bEopCarry;
extern uint32_t dwDuplexTransferKind;
extern uint8_t bRearSide;
extern uint8_t bDeMultiplex;
extern uint8_t bSeparateRearTransfer;
extern uint8_t bRearOnly;
extern uint32_t dwIoBytesPerLine;
extern uint32_t dwHostBytesPerLine;
extern uint32_t dwInterleaveBytes;
extern uint32_t dwLineAlignment;
extern uint32_t dwReadBlockSize;
extern uint32_t dwIoBlockSize;
extern uint64_t qwIoJobBytes;
extern uint64_t qwHostPageBytes;
extern JobSizing g_JobSizing;
extern int g_PipePlanIndex;
// Pages started in this job (the page exports count them).
// Atomic: DoCancel reads it on any host thread.
extern std::atomic<uint32_t> g_PageCounter;
// The last EndJob threw away image data the device had already scanned.
extern uint8_t bJobDrainDiscarded;
// The I/O thread's request to end the page early.
extern uint8_t g_EndPageRequest;

// The job's block buffers: 16 I/O blocks; the I/O buffers at 0 and 4 blocks (also
// g_pFrontIoBuffer and g_pRearIoBuffer), the image buffer at 8 blocks.
extern uint8_t* g_pJobBuffer;
extern uint8_t* g_pImageBuffer;

// The image pipelines of both sides; null when the model gives that side no stages.
extern ImageProcess* g_pFrontImageProcess;
extern ImageProcess* g_pRearImageProcess;

// The pipes the job owns, each once.
constexpr int kMaxJobPipes = 5;
extern Pipe* g_JobPipes[kMaxJobPipes];
extern int g_JobPipeCount;

// The job's threads; a cleared slot when not started.
extern KqHandle g_hImageThread;
extern KqHandle g_hDeMuxThread;
extern KqHandle g_hIoThread;

// The thread procedures the job starts. The scanning threads register them; a missing one
// cannot be created, so its job fails to start.
struct JobThreadProcs {
  KqThreadProc image = nullptr;
  KqThreadProc deMux = nullptr;
  KqThreadProc io = nullptr;
};
void SetJobThreadProcs(const JobThreadProcs& procs);
JobThreadProcs GetJobThreadProcs();

// The page reader's hand-back of the bytes of the current packet the host did not take.
// The image reading exports register it; without them nothing is pending.
using WithdrawReadBufferFn = void (*)();
extern WithdrawReadBufferFn g_pfnReadScanWithdrawBuffer;
void ReadScanWithdrawBuffer();

// A wait of the host's thread for the device inside a job export (a command of the job start,
// the job's threads at its end, a background scan): meanwhile the state and settings exports of
// other host threads answer, so nothing they read may change under it. The export frame sets
// the hooks, as it does for a pipe wait (Pipe::SetReaderWaitHooks); without them, or on a
// thread that holds nothing, nothing is given back.
class DeviceWaitScope {
 public:
  DeviceWaitScope();
  ~DeviceWaitScope();
  DeviceWaitScope(const DeviceWaitScope&) = delete;
  DeviceWaitScope& operator=(const DeviceWaitScope&) = delete;

 private:
  int given_;
};
void SetDeviceWaitHooks(int (*begin)(), void (*end)(int));

// 1 when the job runs (or already ran); 0 with the status pair set. The caller calls EndJob
// after a failure.
int32_t StartJob();
// Takes everything down; 0 only when a withdrawn continuous job ended with a failure status.
int32_t EndJob();

void DumpImageProcessStages(uint32_t level, uint32_t count, const StageSpec* list);
