// Framing a host's scan: the job series, page start and end, cancel, and the paper and
// imprinter state.
#include <cstring>

#include "core/driver_state.h"
#include "core/log.h"
#include "core/status.h"
#include "exports/export_frame.h"
#include "job/io_thread.h"
#include "job/job.h"
#include "job/job_state.h"
#include "job/page.h"
#include "model/scanner.h"
#include "rm305xt/rm305xt.h"
#include "session/current_scanner.h"

extern "C" int32_t StartScanJob(void) {
  LogPrintf(1, "=> StartScanJob");
  if (RefusedInsideRead()) {
    LogPrintf(1, "<= StartScanJob ret = %i", 0);
    return 0;
  }
  JobHold hold;
  if (RefusedBesideRead()) {
    LogPrintf(1, "<= StartScanJob ret = %i", 0);
    return 0;
  }
  if (IsJobRunning()) {
    // The running job's I/O thread uses the window cache and fills the skew queue: they are
    // the next job's to clear.
    LogPrintf(1, "StartScanJob: a job is running, its window and skew angles stay");
  } else {
    std::memset(g_LastWindow, 0, sizeof g_LastWindow);
    g_WindowSent = g_GammaSent = 0;
    // The hundred entries only: the overflow entry keeps what it has.
    std::memset(SkewAngleQueue, 0xFF, kSkewQueueEntries * sizeof SkewAngleQueue[0]);
  }
  LogPrintf(1, "<= StartScanJob ret = %i", 1);
  return 1;
}

extern "C" int32_t StartScan(void) {
  LogPrintf(1, "=> StartScan");
  if (RefusedInsideRead()) {
    LogPrintf(1, "<= StartScan ret = %d", 0);
    return 0;
  }
  JobHold hold;
  LogPrintf(1, "Thread Scanning = %d, APjobWorking = %d", ThreadScanning, APjobWorking.load());
  if (RefusedBesideRead() || JobAbortedForShutdown()) {
    LogPrintf(1, "<= StartScan ret = %d", 0);
    return 0;
  }
  if (bHostPageOpen && APjobWorking) {
    // A new page start would drop the open page's reading state in the middle of its packets.
    LogPrintf(1, "StartScan: the page is still open, StopScan ends it first");
    StoreRefusal();
    LogPrintf(1, "<= StartScan ret = %d", 0);
    return 0;
  }
  bHostPageOpen = 0;
  if (!APjobWorking && !StartJob()) {
    EndJob();
    g_PageCounter = 0;
    LogPrintf(1, "<= StartScan ret = %d", 0);
    return 0;
  }
  StartPage();
  bHostPageOpen = 1;
  ++g_PageCounter;
  LogPrintf(1, "Page %d", g_PageCounter.load());
  LogPrintf(1, "<= StartScan ret = %d", 1);
  return 1;
}

extern "C" int32_t StopScan(void) {
  LogPrintf(1, "=> StopScan");
  if (RefusedInsideRead()) {
    LogPrintf(1, "<= StopScan ret = %d", 0);
    return 0;
  }
  JobHold hold;
  if (RefusedBesideRead()) {
    LogPrintf(1, "<= StopScan ret = %d", 0);
    return 0;
  }
  bStopScanFails = 0;
  int32_t r = 1;
  const bool pageOpen = bHostPageOpen != 0;
  bHostPageOpen = 0;
  if (JobAbortedForShutdown()) {
    r = 0;
  } else if (APjobWorking && !pageOpen) {
    // Ending a page that is not open would take the next sheet's packets for its own.
    LogPrintf(1, "No page open do nothing");
  } else if (APjobWorking) {
    r = EndPage();
    LogPrintf(1, "Page %d end", g_PageCounter.load());
    if (!APjobWorking) {
      const int32_t ended = EndJob();
      if (r != 0) r = ended;
    }
  } else {
    LogPrintf(1, "Not in scanning state do nothing");
  }
  if (bStopScanFails) r = 0;
  LogPrintf(1, "<= StopScan ret = %d", r);
  return r;
}

extern "C" void DoCancel(void) {
  LogPrintf(1, "=> DoCancel");
  GateShared gate;  // the driver lock stays while it is used
  SetCancelFlag(g_PageCounter);
  LogPrintf(1, "<= DoCancel ");
}

extern "C" int32_t EndScanJob(void) {
  LogPrintf(1, "=> EndScanJob");
  if (RefusedInsideRead()) {
    LogPrintf(1, "<= EndScanJob ret = %i", 0);
    return 0;
  }
  JobHold hold;
  int32_t ret = 1;
  if (RefusedBesideRead() || JobAbortedForShutdown()) {
    ret = 0;
  } else if (APjobWorking == 1) {
    LogPrintf(1, "EndScanJob have job stop");
    if (LastStatusPairs().dwStatusLong == 0) DoCancel();
    ret = StopScan();
    // A page that did not end the job, or no page open, leaves it running: end it through the
    // draining EndJob. Sheets it throws away were fed and scanned: the host is told.
    if (APjobWorking) {
      APjobWorking = 0;
      EndJob();
      if (bJobDrainDiscarded && ret == 1) {
        LogPrintf(1, "Cancel discarded sheets already scanned");
        StoreLastStatus(159, 2010);
        ret = 0;
      }
    }
  }
  LogPrintf(1, "<= EndScanJob ret = %i", ret);
  return ret;
}

extern "C" int32_t GetADFStatus(uint8_t* pStatus) {
  return RunExport("GetADFStatus", "<= GetADFStatus ret = %d", [&]() -> int32_t {
    // A job that is starting or ending on another thread finishes its step first, unless it
    // waits for the device: the answer is then the job's, and the paper state the job starts
    // from is never cleared under it. A job being started or ended holds the device as a
    // running one does: the answer is the last status then too.
    JobStateHold job;
    if (!pStatus) RaiseStatus(151, kLongParameterError);
    if (APjobWorking == 1 || IsJobRunning()) {
      *pStatus = bLastADFStatus;
      LogPrintf(1, "Job is working, return last status = %x", bLastADFStatus);
      return 1;
    }
    if (g_pScanner && g_pScanner->HasCapability(kCapOptionStatus) && !(g_OptionStatus[0] & 1)) {
      *pStatus = 0;
      LogPrintf(1, "ADF not connected, return no paper");
      return 1;
    }
    IoObject* io = g_pIoObject;
    if (!io) RaiseStatus(129, kLongNoScanner);
    bLastADFStatus = 0;
    IoLockHold hold;
    const bool ok = io->IoLockStart(&hold) && io->MediaCheck(0, 1, &bLastADFStatus);
    io->IoLockEnd(&hold);
    if (!ok) RaiseCommandFailure();
    *pStatus = bLastADFStatus;
    LogPrintf(1, "Return status = %x", bLastADFStatus);
    return 1;
  });
}

extern "C" int32_t GetImprinterStatus(uint8_t* pStatus) {
  return RunExport("GetImprinterStatus", "<= GetImprinterStatus ret = %d", [&]() -> int32_t {
    if (!pStatus) RaiseStatus(151, kLongParameterError);
    *pStatus = 0;
    IoObject* io = g_pIoObject;
    if (!io || !io->IsEndorserAttached()) return 1;
    static const uint8_t kCommand[10] = {0x28, 0, 0x46, 0, 0, 0, 0, 0, 0x2B, 0};
    uint8_t answer[43] = {};
    IoLockHold hold;
    const bool ok = io->IoLockStart(&hold) && io->EndorserDoIo(kCommand, answer, 43, 0);
    io->IoLockEnd(&hold);
    if (!ok) RaiseCommandFailure();
    *pStatus = static_cast<uint8_t>(answer[0] >> 7);
    LogPrintf(1, "Imprinter status return status = %x", *pStatus);
    return 1;
  });
}
