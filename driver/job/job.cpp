/*
 * Sets up and tears down a scan job. StartJob runs RunStartJob, which checks that a scan parameter
 * record exists, locks the job's transport, checks NVM, ADF and lamp, and derives the job flags
 * from the effective parameters the model returns. It then sizes the job, allocates one block
 * buffer and the planned pipes, and starts the image, demux and I/O threads. Every failure is a
 * thrown exception that StartJob turns into a stored status pair. EndJob drains the front read
 * pipe so the threads reach their last packet, joins them, frees everything the start created,
 * unlocks the transport and resets the shared globals.
 */
#include "job/job.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/driver_state.h"
#include "core/failure.h"
#include "core/log.h"
#include "core/status.h"
#include "image/image_process.h"
#include "io/io_object.h"
#include "job/batch_scan.h"
#include "job/job_state.h"
#include "job/packet.h"
#include "job/page.h"
#include "job/pipe.h"
#include "job/reader.h"
#include "job/scan_settings.h"
#include "model/scanner.h"
#include "session/current_scanner.h"
#include "session/scan_parameter.h"
#include "session/scanner_setup.h"

// Filled by the model's GetScanParameter after it takes the host record; most derived values come
// from here, while rear-only, host bytes and host lines use the host record.
EffectiveParameters IO{};
// Set only after RunStartJob returns without throwing; StartJob returns it, and EndJob clears it
// after its drains.
uint8_t ThreadScanning = 0;
std::atomic<uint8_t> APjobWorking{0};
uint8_t bJobDrainDiscarded = 0;
uint8_t bContinuousScan = 0;
uint8_t bMultifeedContinue = 0;
uint8_t bSkewContinue = 0;
uint8_t bEndlessLength = 0;
uint8_t bJpegMode = 0;
uint8_t bEopCarry = 0;
uint32_t dwDuplexTransferKind = 0;
uint8_t bRearSide = 0;
uint8_t bDeMultiplex = 0;
uint8_t bSeparateRearTransfer = 0;
uint8_t bRearOnly = 0;
uint32_t dwIoBytesPerLine = 0;
uint32_t dwHostBytesPerLine = 0;
uint32_t dwInterleaveBytes = 0;
uint32_t dwLineAlignment = 0;
uint32_t dwReadBlockSize = 0;
uint32_t dwIoBlockSize = 0;
uint64_t qwIoJobBytes = 0;
uint64_t qwHostPageBytes = 0;
JobSizing g_JobSizing{};
int g_PipePlanIndex = 0;
std::atomic<uint32_t> g_PageCounter{0};
uint8_t g_EndPageRequest = 0;
uint8_t* g_pJobBuffer = nullptr;
uint8_t* g_pImageBuffer = nullptr;
ImageProcess* g_pFrontImageProcess = nullptr;
ImageProcess* g_pRearImageProcess = nullptr;
Pipe* g_JobPipes[kMaxJobPipes] = {};
int g_JobPipeCount = 0;
KqHandle g_hImageThread = nullptr;
KqHandle g_hDeMuxThread = nullptr;
KqHandle g_hIoThread = nullptr;
WithdrawReadBufferFn g_pfnReadScanWithdrawBuffer = nullptr;

namespace {

// Capability numbers passed to HasCapability, and the g_InquiryData index that holds the line
// multiplier.
constexpr uint32_t kCapNvmToModel = 30;
constexpr uint32_t kCapNoSeparateRear = 45;
constexpr uint32_t kCapReadBlockTwoUnits = 50;
constexpr size_t kInqLineMultiplier = 150;

JobThreadProcs g_threadProcs;
std::atomic<int (*)()> g_deviceWaitBegin{nullptr};
std::atomic<void (*)(int)> g_deviceWaitEnd{nullptr};

// The transport the job locked, and its hold.
IoObject* g_pJobIo = nullptr;
IoLockHold g_jobLock;

// f() with the host's hold parked: the device answers in its own time.
template <class F>
auto WhileDeviceAnswers(F&& f) {
  // The scope ends on return or on a throw out of f, so the hold is always taken back.
  DeviceWaitScope wait;
  return f();
}

// Truncates the pointer to unsigned for the %x log lines; on a 64-bit build only the low 32 bits
// are shown.
unsigned Addr(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }
long long L(int64_t v) { return static_cast<long long>(v); }

// Scan methods 4 and 13 are the duplex ones; bRearOnly maps host methods 5 and 12 onto them.
bool DuplexMethod(uint8_t method) { return method == 4 || method == 13; }
uint32_t LineCount32(const ScanParameter& p) {
  // E.g. HiWordLineNum 1 and LineNum 0x0010 give 0x10010, or 65552 lines.
  return static_cast<uint32_t>(p.HiWordLineNum) << 16 | p.LineNum;
}
// Signed division by 8, toward zero.
uint32_t BytesPerLine(const ScanParameter& p) {
  // E.g. 24 bits by 100 pixels gives 300 bytes; 1 bit by 13 pixels gives 1, dropping the partial
  // byte.
  return static_cast<uint32_t>(static_cast<int32_t>(p.BitPerPixel * p.PixelNum) / 8);
}

// TerminateDriver or ResetScanner ends the job under a host that may still be reading a page
// of it: that page's reads fail from now on, and the pair says why.
void EndRunningJob() {
  // The running flag is cleared before the teardown; the abort flag and pair 159/2010 are set
  // after EndJob, so the host's next read of the page fails with them.
  APjobWorking = 0;
  EndJob();
  g_ReadState.aborted = 1;
  StoreLastStatus(159, 2010);
}

void CreatePipeline(uint32_t kind, const char* countLine, ImageProcess** slot) {
  uint32_t count = 0;
  const StageSpec* list = nullptr;
  g_pScanner->GetStageList(kind, &count, &list);
  // With no stages the slot stays null, which selects a plan without an image thread for that
  // side.
  if (count == 0 || !list) return;
  LogPrintf(1, countLine, count);
  DumpImageProcessStages(1, count, list);
  *slot = new ImageProcess;
  // The slot keeps the failed object, so EndJob still deletes it.
  if (!(*slot)->Create(count, list)) RaiseStatus((*slot)->dwStatus, (*slot)->dwStatusLong);
}

void CreatePlanPipes(const PipePlan& plan, const JobSizing& s) {
  static const char* const kNames[kSlotCount] = {
      "Allocate Front IO pipe (size: %lld-%lld) ",
      "Allocate Rear IO pipe (size: %lld-%lld) ",
      "Allocate Front DeDuplex output pipe (size: %lld-%lld) ",
      "Allocate Rear DeDuplex output pipe (size: %lld-%lld) ",
      "Allocate Front Read pipe (size: %lld-%lld) ",
      "Allocate Rear Read pipe (size: %lld-%lld) "};
  Pipe* pipes[kSlotCount] = {};
  for (int i = 0; i < plan.pipeCount; ++i) {
    const PlannedPipe& pp = plan.pipes[i];
    // Each pipe's limits come from its size kind: I/O min–max by default, read min–max, a fixed
    // rear size, or read minimum with I/O maximum.
    int64_t lo = s.ioMinimum, hi = s.ioMaximum;
    if (pp.size == kSizeRead) lo = s.readMinimum, hi = s.readMaximum;
    if (pp.size == kSizeRear) lo = hi = s.rearSize;
    if (pp.size == kSizeReadMinIoMax) lo = s.readMinimum, hi = s.ioMaximum;
    LogPrintf(1, kNames[pp.slot], L(lo), L(hi));
    Pipe* pipe = new Pipe(lo, hi);
    // Every created pipe is registered here, so EndJob frees it even if the start fails later.
    g_JobPipes[g_JobPipeCount++] = pipe;
    pipes[pp.slot] = pipe;
  }
  // kSlotNone maps a role to no pipe, and roles naming the same slot share one pipe, as the rear
  // image-out/rear read test below relies on.
  auto at = [&](PipeSlot slot) { return slot == kSlotNone ? nullptr : pipes[slot]; };
  g_pFrontIoPipe = pipes[kSlotFrontIo];
  g_pRearIoPipe = pipes[kSlotRearIo];
  g_pFrontDeDuplexPipe = at(plan.frontDeDuplexOut);
  g_pRearDeDuplexPipe = at(plan.rearDeDuplexOut);
  g_pFrontImageInPipe = at(plan.frontImageIn);
  g_pFrontImageOutPipe = at(plan.frontImageOut);
  g_pRearImageInPipe = at(plan.rearImageIn);
  g_pRearImageOutPipe = at(plan.rearImageOut);
  g_pFrontReadPipe = at(plan.frontRead);
  g_pRearReadPipe = at(plan.rearRead);
  const BatchScanParameter batch = DriverBatchScanParameter();
  // A batch cache page count of 0 sets no page limit on the front I/O pipe.
  if (batch.dwMaximumCachePage != 0) g_pFrontIoPipe->SetMaximumPageCount(batch.dwMaximumCachePage);
  // A sheet of unknown length read one side after the other: its whole rear side waits while
  // the host reads the front, so the rear read pipe takes what comes (memory, then its file)
  // instead of holding the front back.
  // The image thread writes it and knows the pages.
  if (bEndlessLength && bRearSide && !bSeparateRearTransfer && g_pRearReadPipe &&
      g_pRearImageOutPipe == g_pRearReadPipe)
    g_pRearReadPipe->AllowOverflow(PipeDiskModeHardLimit);
  // Spare blocks of earlier jobs that these pipes cannot grow into would only be held idle.
  int64_t room = 0;
  // Only memory-mode pipes count: e.g. a maximum of 8 MiB with 3 MiB held adds 5 MiB of room.
  for (int i = 0; i < g_JobPipeCount; ++i) {
    Pipe* pipe = g_JobPipes[i];
    if (!pipe->IsDiskMode())
      room += std::max<int64_t>(0, pipe->MaximumAllocateSize() - pipe->TotalBufferSize());
  }
  Pipe::TrimSpareBlocks(room);
}

void StartThread(KqHandle* slot, KqThreadProc proc) {
  uint32_t id = 0;
  // A missing procedure and a failed create both clear the slot and raise 250, so EndJob's handle
  // check skips that thread.
  if (!proc || !CreateKqThread(slot, proc, nullptr, &id)) {
    ClearHandle(slot);
    RaiseStatus(250, kLongSystemError);
  }
}

// The record InitializeDriver leaves: no SetScanParameter stored one since.
bool NoHostRecord(const HostParameters& host) {
  for (uint8_t b : host.ScanParameter)
    if (b != 0) return false;
  return true;
}

void RunStartJob() {
  IoObject* io = g_pIoObject;
  CScanner* model = g_pScanner;
  // Raised before g_pJobIo is set, so EndJob neither unlocks nor finishes a read on this
  // transport.
  if (!io || !model) RaiseStatus(129, kLongNoScanner);
  // A driver started anew (a ResetScanner of another thread between two pages) has no page
  // format: the device would feed a sheet for a page of no bytes.
  if (NoHostRecord(HostParametersCopy())) {
    LogPrintf(1, "StartJob: no scan parameter set");
    RaiseStatus(151, kLongParameterError);
  }

  // From here the job is one that TerminateDriver must end, and EndJob undoes it.
  g_pJobIo = io;
  g_pfnEndRunningJob = &EndRunningJob;
  // The lock may wait for another process of the scanner, each command for the device: the
  // state exports answer meanwhile from what the job has not yet changed.
  if (!WhileDeviceAnswers([&] { return io->PrepareReadImage() && io->IoLockStart(&g_jobLock); }))
    RaiseCommandFailure();

  // The NVM data is read from the device and handed to the model as 128 raw bytes; the
  // static_assert keeps the copy the size of g_NVMData.
  if (model->HasCapability(kCapNvmToModel)) {
    if (!WhileDeviceAnswers([&] { return ReadNVMDataInternal(*io, &g_NVMData); }))
      RaiseCommandFailure();
    uint8_t raw[128];
    static_assert(sizeof g_NVMData == sizeof raw);
    std::memcpy(raw, &g_NVMData, sizeof raw);
    model->SetNVMData(raw);
  }

  const ScanParameter host = HostScanParameter();
  // Uses the host record's method (1, 4 or 5). Bit 0 of the ADF status must be set after the
  // check, else 105/2015 is raised.
  if (host.ScanMethod == 1 || host.ScanMethod == 4 || host.ScanMethod == 5) {
    // GetADFStatus reads the last status meanwhile: it changes once the answer is in.
    uint8_t adf = bLastADFStatus;
    const bool checked = WhileDeviceAnswers([&] { return io->MediaCheck(0, 1, &adf); });
    bLastADFStatus = adf;
    if (!checked) RaiseCommandFailure();
    if (!(bLastADFStatus & 1)) RaiseStatus(105, 2015);
  }
  if (!WhileDeviceAnswers([&] { return CheckLampReady(*io); })) {
    const StatusPairs& st = LastStatusPairs();
    // Raises whatever pair is stored once the lamp check has failed.
    RaiseStatus(st.dwStatus, st.dwStatusLong);
  }

  // The model takes the host record and gives back the effective one, which p refers to from here.
  model->SetScanParameter(host);
  model->GetScanParameter(&IO.ScanParameter);
  LogScanParameterFields("IO.ScanParameter.", IO.ScanParameter, false);
  const ScanParameter& p = IO.ScanParameter;

  // Per-job counters and requests start from zero before any thread runs.
  g_PageCounter = 0;
  ClearLastStatus();
  ClearLastMessage();
  g_EndPageRequest = 0;
  bRearADFStatus = 0;

  bContinuousScan = (p.ExtScanParam & 0x2000) != 0;
  bMultifeedContinue = (p.ExtScanParam & 0x0400) != 0;
  bSkewContinue = (p.ExtScanParam2 & (1u << 27)) != 0;
  // Both line words at 0xFFFF mark a page of unknown length.
  bEndlessLength = p.LineNum == 0xFFFF && p.HiWordLineNum == 0xFFFF;
  // An endless length wins over continuous scanning.
  if (bEndlessLength) bContinuousScan = 0;
  bJpegMode = p.ScanMode >= 7 && p.ScanMode <= 11;
  // Default for end-of-page carry; duplex transfer kinds 2 and 3 override it.
  bEopCarry = model->IsDuplexCapable();

  dwDuplexTransferKind = 0;
  bRearSide = bDeMultiplex = 0;
  if (DuplexMethod(p.ScanMethod)) {
    dwDuplexTransferKind = model->GetDuplexTransferKind();
    if (bJpegMode && bContinuousScan) RaiseStatus(151, kLongParameterError);
    // Kind 0 adds the rear side; 1 also demultiplexes; 2 also sets end-of-page carry; 3 clears it.
    // Other kinds are refused only with continuous scanning; JPEG with continuous scanning is
    // refused for every duplex job.
    switch (dwDuplexTransferKind) {
      case 0: bRearSide = 1; break;
      case 1: bRearSide = bDeMultiplex = 1; break;
      case 2: bRearSide = bDeMultiplex = bEopCarry = 1; break;
      case 3: bRearSide = bDeMultiplex = 1; bEopCarry = 0; break;
      default:
        if (bContinuousScan) RaiseStatus(151, kLongParameterError);
        break;
    }
  }
  // Needs a duplex method, continuous scanning or ExtScanParam bit 0x0800, and a model without the
  // no-separate-rear capability.
  bSeparateRearTransfer = DuplexMethod(p.ScanMethod) &&
                          (bContinuousScan || (p.ExtScanParam & 0x0800) != 0) &&
                          !model->HasCapability(kCapNoSeparateRear);
  bRearOnly = (p.ScanMethod == 4 && host.ScanMethod == 5) ||
              (p.ScanMethod == 13 && host.ScanMethod == 12);
  dwIoBytesPerLine = BytesPerLine(p);
  dwHostBytesPerLine = BytesPerLine(host);
  dwInterleaveBytes = 0;
  if (bDeMultiplex) {
    bool inLines = false;
    uint32_t size = 0;
    model->GetInterleaveUnit(&inLines, &size);
    // A unit in lines is scaled: e.g. 8 lines of 300 bytes give 2400 bytes; otherwise the size is
    // already in bytes.
    dwInterleaveBytes = inLines ? size * dwIoBytesPerLine : size;
  }

  CreatePipeline(0, "Front Page Image Process Count = %i", &g_pFrontImageProcess);
  if (bRearSide) CreatePipeline(1, "Rear Page Image Process Count = %i", &g_pRearImageProcess);

  SetJobPipeLimits(bRearSide != 0);
  // The plan index depends on four flags; FindPipePlan must know it, or the start fails with 151.
  g_PipePlanIndex = PipePlanIndex(g_pFrontImageProcess != nullptr, bDeMultiplex, bRearSide,
                                  bSeparateRearTransfer);

  JobSizingInput in;
  in.scanMode = p.ScanMode;
  in.duplexMethod = DuplexMethod(p.ScanMethod);
  in.transferKind = dwDuplexTransferKind;
  in.deMultiplex = bDeMultiplex;
  in.endless = bEndlessLength;
  in.continuous = bContinuousScan;
  in.batch = host.EnableBatchScan != 0;
  in.readBlockCap = model->HasCapability(kCapReadBlockTwoUnits);
  in.ioBytesPerLine = dwIoBytesPerLine;
  in.hostBytesPerLine = dwHostBytesPerLine;
  in.ioLines = LineCount32(p);
  in.hostLines = LineCount32(host);
  in.yRes = p.YRes;
  in.modelIoBlockSize = model->GetIoBlockSize();
  in.modelLineAlignment = model->GetLineAlignment();
  // A zero inquiry byte counts as multiplier 1.
  in.lineMultiplier = g_InquiryData[kInqLineMultiplier] ? g_InquiryData[kInqLineMultiplier] : 1;
  in.interleaveBytes = dwInterleaveBytes;
  in.batchCachePage = BatchScanCachePage;
  in.batchDisableThreshold = BatchScanDisableThreshold;
  if (in.batch && !in.endless) LogPrintf(1, " BatchScan - BatchScanCachePage = %d", BatchScanCachePage);
  const SizingResult sized = ComputeJobSizing(in, &g_JobSizing);
  if (sized == SizingResult::kNoAlignment) RaiseStatus(151, kLongParameterError);
  // Thrown as a storage error, so StartJob stores 186 or 127 for it depending on its message and
  // file flag.
  if (sized == SizingResult::kPageTooLarge) throw PipeStorageError("page size above the pipe limit");
  const JobSizing& s = g_JobSizing;
  dwLineAlignment = s.lineAlignment;
  dwReadBlockSize = s.readBlockSize;
  dwIoBlockSize = s.ioBlockSize;
  qwIoJobBytes = s.ioJobBytes;
  qwHostPageBytes = s.hostPageBytes;

  const PipePlan* plan = FindPipePlan(g_PipePlanIndex);
  if (!plan) RaiseStatus(151, kLongParameterError);

  // E.g. a 64 KiB I/O block gives 1 MiB: front I/O at 0, rear I/O at 256 KiB, image at 512 KiB.
  const uint64_t bufferSize = 16ull * dwIoBlockSize;
  LogPrintf(1, "Allocate buffer size=%llu", static_cast<unsigned long long>(bufferSize));
  g_pJobBuffer = new uint8_t[bufferSize];
  g_pFrontIoBuffer = g_pJobBuffer;
  g_pRearIoBuffer = g_pJobBuffer + 4ull * dwIoBlockSize;
  g_pImageBuffer = g_pJobBuffer + 8ull * dwIoBlockSize;
  LogPrintf(1, "Alloc Buffer @ =%x ", Addr(g_pJobBuffer));
  LogPrintf(1, "  IO  Buffer @ =%x / %x ", Addr(g_pFrontIoBuffer), Addr(g_pRearIoBuffer));
  LogPrintf(1, "Image Buffer @ =%x / %x ", Addr(g_pImageBuffer), 0u);

  CreatePlanPipes(*plan, s);
  // Paired with CarryJobGammaTables in EndJob.
  KeepJobGammaTables();

  if (bContinuousScan) {
    LogPrintf(1, "Continuous scan reset variables");
    ResetContinuousReadState();
    ClearCancelFlag();
  }
  LogPrintf(1, "Reset background event");
  // The background-read flags are cleared under their mutex.
  plat::Wait(g_BackgroundMutex, plat::kInfinite);
  g_FrontBackgroundRead = g_RearBackgroundRead = 0;
  ReleaseMutexHandle(&g_BackgroundMutex);

  // The I/O thread starts last, after the threads that read the pipes it fills.
  if (plan->imageThread) StartThread(&g_hImageThread, g_threadProcs.image);
  if (plan->deMuxThread) {
    LogPrintf(1, "Create DeMux thread");
    StartThread(&g_hDeMuxThread, g_threadProcs.deMux);
  }
  LogPrintf(1, "Create IO thread");
  StartThread(&g_hIoThread, g_threadProcs.io);
}

// Discards what a packet of this header carries in the front pipe; for an image packet also
// what the rear pipe holds now (never waiting for it). A discarded page counts out, so a
// writer held back by the page limit goes on.
void DiscardPacket(const PacketHeader& h, Pipe* front, Pipe* rear) {
  // A null target drops dwSize bytes.
  front->Read(h.dwSize, nullptr);
  if (h.type == PACKET_END_OF_PAGE) front->DecreasePageCount();
  // Only the bytes the rear pipe holds now are dropped, so this never blocks on the rear writer.
  if (h.type == PACKET_IMAGE && rear && rear != front) {
    const int64_t held = rear->DataSize();
    if (held > 0) rear->Read(static_cast<uint32_t>(held), nullptr);
  }
}

void WriteFinalRelease(Pipe* pipe) {
  if (!pipe) return;
  // The release packet with bLastPacket set is the one the cancel drain and the downstream threads
  // stop on.
  PacketHeader h = MakePacketHeader(PACKET_RELEASE_UNIT);
  h.bLastPacket = 1;
  pipe->Write(sizeof h, &h);
}

void JoinJobThread(KqHandle* slot) {
  if (!IsHandleValid(slot)) return;
  JoinThread(slot);
  CloseHandleSlot(slot);
}

}  // namespace

DeviceWaitScope::DeviceWaitScope() {
  int (*begin)() = g_deviceWaitBegin.load();
  // begin returns a token; 0 means nothing was given back, and the destructor then skips end.
  given_ = begin ? begin() : 0;
}

DeviceWaitScope::~DeviceWaitScope() {
  if (given_ != 0) g_deviceWaitEnd.load()(given_);
}

void SetDeviceWaitHooks(int (*begin)(), void (*end)(int)) {
  // end is stored before begin, so a constructor that loads the new begin finds its matching end.
  g_deviceWaitEnd = end;
  g_deviceWaitBegin = begin;
}

void SetJobThreadProcs(const JobThreadProcs& procs) { g_threadProcs = procs; }
JobThreadProcs GetJobThreadProcs() { return g_threadProcs; }

void ReadScanWithdrawBuffer() {
  if (g_pfnReadScanWithdrawBuffer) g_pfnReadScanWithdrawBuffer();
}

int32_t StartJob() {
  LogPrintf(1, "=> StartJob");
  int32_t ret = 1;
  // A call while a job runs does nothing and returns 1.
  if (!ThreadScanning) {
    try {
      RunStartJob();
      ThreadScanning = 1;
    } catch (const PipeStorageError& e) {
      LogPrintf(1, "memory allocation failed : %s", e.what());
      // A "DISK_FULL" message or a file failure stores 186; any other storage error counts as no
      // memory.
      if (std::strncmp(e.what(), "DISK_FULL", 9) == 0) {
        LogPrintf(1, "Maybe Disk full for allocation");
        StoreLastStatus(186, 186);
      } else if (e.IsFileFailure()) {
        StoreLastStatus(186, 186);
      } else {
        StoreLastStatus(127, kLongNoMemory);
      }
    } catch (const std::bad_alloc& e) {
      LogPrintf(1, "memory allocation failed : %s", e.what());
      StoreLastStatus(127, kLongNoMemory);
    } catch (const StatusFailure& f) {
      LogPrintf(1, "Get error code = %d", f.longCode);
      StoreLastStatus(f.shortCode, f.longCode);
    } catch (const CommandFailure&) {
      // Only once the transport was recorded can its own status pair be stored.
      if (g_pJobIo) StoreLastStatusFrom(*g_pJobIo);
      LogPrintf(1, "Get error code = %d", LastStatusPairs().dwStatusLong);
    }
    // 0 after any caught failure, since ThreadScanning was never set.
    ret = ThreadScanning;
  }
  APjobWorking = ThreadScanning;
  LogPrintf(1, "<= StartJob ret = %d", ret);
  return ret;
}

int32_t EndJob() {
  LogPrintf(1, "=> EndJob");
  int32_t ret = 1;
  bJobDrainDiscarded = 0;
  const bool ioThread = IsHandleValid(&g_hIoThread);
  // With no I/O thread to end them, the image and demux threads get a last release packet written
  // into their input pipes.
  if (!ioThread) {
    // Threads with no I/O thread in front of them end on a last release packet.
    if (IsHandleValid(&g_hImageThread)) WriteFinalRelease(g_pFrontImageInPipe);
    if (IsHandleValid(&g_hDeMuxThread)) WriteFinalRelease(g_pFrontIoPipe);
  }
  // The host's pending bytes are handed back first; the drain ends at the first release packet,
  // whose status becomes the job's and sets ret to 0 when nonzero.
  if (bContinuousScan && ioThread && ThreadScanning && g_pFrontReadPipe) {
    LogPrintf(1, "EndJob continuous scan withdraw image data in pipe.");
    ReadScanWithdrawBuffer();
    PacketHeader h;
    for (;;) {
      g_pFrontReadPipe->Read(sizeof h, &h);
      if (h.type == PACKET_RELEASE_UNIT) break;
      g_pFrontReadPipe->Read(h.dwSize, nullptr);
      if (h.type == PACKET_END_OF_PAGE) g_pFrontReadPipe->DecreasePageCount();
      // With a separate rear transfer, each front image packet drops the same byte count from the
      // rear read pipe.
      if (bSeparateRearTransfer && h.type == PACKET_IMAGE && g_pRearReadPipe)
        g_pRearReadPipe->Read(h.dwSize, nullptr);
    }
    // Cleared here so the cancel drain below is skipped.
    ThreadScanning = 0;
    StoreLastStatus(h.dwStatus, h.dwStatusLong);
    if (h.dwStatus != 0) ret = 0;
  }
  if (ThreadScanning && ioThread && g_pFrontReadPipe) {
    // The threads still run: cancel and let them reach the job's last packet, so nothing is
    // freed under them. The stored pairs stay as they are.
    LockCriticalSection(&g_DriverLock);
    // The cancel flag is set under the driver lock.
    g_CancelFlag = 1;
    UnlockCriticalSection(&g_DriverLock);
    ReadScanWithdrawBuffer();
    PacketHeader h;
    do {
      g_pFrontReadPipe->Read(sizeof h, &h);
      // Flags that scanned image data was thrown away.
      if (h.type == PACKET_IMAGE && h.dwSize > 0) bJobDrainDiscarded = 1;
      DiscardPacket(h, g_pFrontReadPipe, g_pRearReadPipe);
    } while (!(h.type == PACKET_RELEASE_UNIT && h.bLastPacket == 1));
  }
  ThreadScanning = 0;

  {
    // The I/O thread may still wait for the device's answer to its last command.
    DeviceWaitScope wait;
    // Joined from the I/O thread down to the image thread, inside a wait scope so other host
    // threads can still be answered.
    JoinJobThread(&g_hIoThread);
    JoinJobThread(&g_hDeMuxThread);
    JoinJobThread(&g_hImageThread);
  }
  CarryJobGammaTables();

  delete[] g_pJobBuffer;
  g_pJobBuffer = g_pFrontIoBuffer = g_pRearIoBuffer = g_pImageBuffer = nullptr;
  bRearPagePending = 0;
  g_PageCounter = 0;
  // ClearCancelFlag runs only once the driver lock is initialized.
  if (g_DriverLock.IsInitialized()) ClearCancelFlag();

  // Each owned pipe is destroyed and deleted once; the role pointers, including the read state's,
  // are then cleared.
  for (int i = 0; i < g_JobPipeCount; ++i) {
    g_JobPipes[i]->Destroy();
    delete g_JobPipes[i];
    g_JobPipes[i] = nullptr;
  }
  g_JobPipeCount = 0;
  g_pFrontIoPipe = g_pRearIoPipe = g_pFrontDeDuplexPipe = g_pRearDeDuplexPipe = nullptr;
  g_pFrontImageInPipe = g_pRearImageInPipe = g_pFrontImageOutPipe = g_pRearImageOutPipe = nullptr;
  g_pFrontReadPipe = g_pRearReadPipe = nullptr;
  g_ReadState.frontPipe = g_ReadState.rearPipe = nullptr;

  delete g_pFrontImageProcess;
  delete g_pRearImageProcess;
  g_pFrontImageProcess = g_pRearImageProcess = nullptr;

  // Set from the start's recording of the transport on, even if the lock was never taken.
  if (g_pJobIo) {
    g_pJobIo->IoLockEnd(&g_jobLock);
    g_pJobIo->FinishReadImage();
    g_pJobIo = nullptr;
  }
  // From here TerminateDriver and ResetScanner no longer end a running job.
  g_pfnEndRunningJob = nullptr;
  APjobWorking = 0;
  LogPrintf(1, "<= EndJob ret = %d", ret);
  return ret;
}
