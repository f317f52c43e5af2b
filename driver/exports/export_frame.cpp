#include "exports/export_frame.h"

#include <mutex>

#include "core/driver_state.h"
#include "platform/sync.h"
#include "rm305xt/rm305xt.h"

namespace frame_detail {

void StoreFailure(const IoObject* io) {
  if (io)
    StoreLastStatusFrom(*io);
  else
    StoreLastStatus(129, kLongNoScanner);
}

void StoreFailure(const StatusFailure& f) { StoreLastStatus(f.shortCode, f.longCode); }

// Stored directly: the table's row for 2006 says 127, but exports report 152.
void StoreAllocationFailure() { StoreLastStatus(152, kLongNoMemory); }

void StoreUnknownFailure() { StoreLastStatus(123, kLongUnknown); }

}  // namespace frame_detail

namespace {

enum class GateHeld { No, Shared, Exclusive };

// Never destroyed: an export may run while the process exits.
plat::RwLock& Gate() {
  static plat::RwLock* gate = new plat::RwLock;
  return *gate;
}

thread_local GateHeld t_held = GateHeld::No;
// A TerminateDriver called inside a read waits for the read to return.
thread_local bool t_terminateDeferred = false;

// Never destroyed, like the gate.
std::recursive_mutex& JobLock() {
  static std::recursive_mutex* lock = new std::recursive_mutex;
  return *lock;
}

}  // namespace

JobHold::JobHold() { JobLock().lock(); }
JobHold::~JobHold() { JobLock().unlock(); }

bool JobAbortedForShutdown() {
  if (!JobAbortRequested()) return false;
  LogPrintf(1, "Driver is terminating, scan call ends");
  StoreLastStatus(159, 2010);
  return true;
}

GateShared::GateShared() : taken_(t_held == GateHeld::No) {
  if (!taken_) return;
  Gate().LockShared();
  t_held = GateHeld::Shared;
}

GateShared::~GateShared() {
  if (!taken_) return;
  t_held = GateHeld::No;
  Gate().UnlockShared();
  if (t_terminateDeferred) {
    t_terminateDeferred = false;
    TerminateDriver();
    --g_JobAbortRequests;
  }
}

void StoreRefusal() {
  if (IsJobRunning())
    StoreLastMessage(150, kLongDriverBusy);
  else
    StoreLastStatus(150, kLongDriverBusy);
}

bool RefusedInsideRead() {
  if (!InHostCallback()) return false;
  LogPrintf(1, "Called from a read's progress callback: refused");
  StoreRefusal();
  return true;
}

void DeferTerminateToReadEnd() {
  if (t_terminateDeferred) return;
  LogPrintf(1,
            "Called from a read's progress callback: the driver terminates when the read returns");
  t_terminateDeferred = true;
  // The read and the job's threads give up meanwhile, as for a shut-down from another thread.
  ++g_JobAbortRequests;
}

GateExclusive::GateExclusive(bool endRunningJob) : taken_(t_held == GateHeld::No) {
  // Held exclusive already: ResetScanner's own calls. Held shared it would wait for itself: the
  // lifecycle exports refuse a read's progress callback before they come here.
  if (!taken_) return;
  // A running job is ended here only, once the gate is had: no host call of the job runs then.
  // Until then the request makes the job's threads cancel and a host call waiting on the job
  // return, so the gate comes free.
  if (endRunningJob) ++g_JobAbortRequests;
  Gate().LockExclusive();
  t_held = GateHeld::Exclusive;
  if (endRunningJob) {
    EndRunningJobFn end = g_pfnEndRunningJob;
    if (end) end();
    --g_JobAbortRequests;
  }
}

GateExclusive::~GateExclusive() {
  if (!taken_) return;
  t_held = GateHeld::No;
  Gate().UnlockExclusive();
}

GateSharedIfFree::GateSharedIfFree() : taken_(false), held_(t_held != GateHeld::No) {
  if (held_) return;
  if (!Gate().TryLockSharedFor(kStatusGateWaitMs)) return;
  taken_ = held_ = true;
  t_held = GateHeld::Shared;
}

GateSharedIfFree::~GateSharedIfFree() {
  if (!taken_) return;
  t_held = GateHeld::No;
  Gate().UnlockShared();
}
