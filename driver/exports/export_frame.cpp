#include "exports/export_frame.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/driver_state.h"
#include "job/job.h"
#include "job/pipe.h"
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

// The job hold: recursive, and its owner can give it back whole for a while and take it back
// at the same depth (a read around its host's progress callback). A job export that waits for
// the device (its data in a pipe, a command, the job's threads) parks it: the state exports
// (JobStateHold) may take it meanwhile, the job exports still wait for it.
class JobHoldLock {
 public:
  void Lock(bool stateOnly) {
    std::unique_lock<std::mutex> l(m_);
    const std::thread::id me = std::this_thread::get_id();
    if (depth_ > 0 && owner_ == me) {
      ++depth_;
      return;
    }
    // A parked hold lets the state exports in until its read wants it back.
    free_.wait(l, [&] {
      return depth_ == 0 && (park_ == Park::None || (stateOnly && park_ == Park::Parked));
    });
    owner_ = me;
    depth_ = 1;
  }
  void Unlock() {
    std::lock_guard<std::mutex> l(m_);
    if (--depth_ == 0) free_.notify_all();
  }
  // The calling thread's depth, given back (0: it held nothing).
  int GiveBack(bool park = false) {
    std::lock_guard<std::mutex> l(m_);
    if (depth_ == 0 || owner_ != std::this_thread::get_id()) return 0;
    const int depth = depth_;
    depth_ = 0;
    park_ = park ? Park::Parked : Park::None;
    free_.notify_all();
    return depth;
  }
  void TakeBack(int depth) {
    if (depth == 0) return;
    std::unique_lock<std::mutex> l(m_);
    // The state exports still inside return first; no new one comes in meanwhile.
    if (park_ == Park::Parked) park_ = Park::Reclaimed;
    free_.wait(l, [this] { return depth_ == 0; });
    owner_ = std::this_thread::get_id();
    depth_ = depth;
    park_ = Park::None;
  }

 private:
  std::mutex m_;
  std::condition_variable free_;
  std::thread::id owner_;
  int depth_ = 0;
  // Given back by a job export waiting for the device: for the state exports only, and for
  // none once the export is taking it back.
  enum class Park { None, Parked, Reclaimed };
  Park park_ = Park::None;
};

// Never destroyed, like the gate.
JobHoldLock& JobLock() {
  static JobHoldLock* lock = new JobHoldLock;
  return *lock;
}

// Set by a read while it waits in its host's progress callback, with its hold and gate given
// back; changed only with both held, so a thread holding either sees it as it is.
std::atomic<bool> g_readWaitsOnHost{false};
// A TerminateDriver of another thread for that read to carry out at its end.
std::atomic<bool> g_terminateForRead{false};
// Terminations left to a read's end and not yet carried out.
std::atomic<int> g_terminatesPending{0};
// ResetScanner calls that chose to end the running job and wait for the gate.
std::atomic<int> g_endsAwaitingGate{0};

// Held while a read enters its progress callback and while a ResetScanner chooses between
// refusing beside a read and raising the job's abort request.
std::mutex& BesideReadMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

}  // namespace

namespace {

// JobHolds of the calling thread: only a job export parks its hold, never a state export nor
// a job's own thread.
thread_local int t_jobHolds = 0;

// Around a wait of a job export's thread for the device: a pipe read that waits for data, a
// device command of the job start, the job's threads at its end.
int ParkJobHold() { return t_jobHolds > 0 ? JobLock().GiveBack(true) : 0; }
void UnparkJobHold(int depth) { JobLock().TakeBack(depth); }

}  // namespace

JobHold::JobHold() {
  static const bool hooked = (Pipe::SetReaderWaitHooks(&ParkJobHold, &UnparkJobHold),
                              SetDeviceWaitHooks(&ParkJobHold, &UnparkJobHold), true);
  (void)hooked;
  JobLock().Lock(false);
  ++t_jobHolds;
}
JobHold::~JobHold() {
  --t_jobHolds;
  JobLock().Unlock();
}

JobStateHold::JobStateHold() { JobLock().Lock(true); }
JobStateHold::~JobStateHold() { JobLock().Unlock(); }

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
  // An export inside the callback takes the gate itself (the read gave its share back): the
  // read's own end carries it out.
  if (t_terminateDeferred && !InHostCallback()) {
    t_terminateDeferred = false;
    TerminateDriver();
    --g_JobAbortRequests;
    --g_terminatesPending;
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
  ++g_terminatesPending;
  // The read and the job's threads give up meanwhile, as for a shut-down from another thread.
  ++g_JobAbortRequests;
}

void DeferTerminateToOtherRead() {
  LogPrintf(1, "A read waits in its progress callback: the driver terminates when it returns");
  if (g_terminateForRead.exchange(true)) return;
  ++g_terminatesPending;
  ++g_JobAbortRequests;
}

bool ReadWaitsOnHost() {
  return g_readWaitsOnHost.load() || (g_terminatesPending.load() != 0 && !InHostCallback());
}

bool RefusedBesideRead() {
  if (InHostCallback() || !ReadWaitsOnHost()) return false;
  LogPrintf(1, "A read waits in its progress callback: refused");
  StoreRefusal();
  return true;
}

void RunHostProgress(void (*progress)(uint32_t), uint32_t delivered) {
  struct GiveBack {
    bool gate = t_held == GateHeld::Shared;
    bool left = false;  // the report left out
    int depth = 0;
    GiveBack() {
      {
        std::lock_guard<std::mutex> l(BesideReadMutex());
        // A ResetScanner of another thread has chosen to end the job and waits for the gate:
        // its choice holds, so this read never waits beside it.
        left = g_endsAwaitingGate.load() > 0;
        if (!left) g_readWaitsOnHost = true;
      }
      if (left) {
        LogPrintf(1, "The job is being reset: progress not reported");
        return;
      }
      depth = JobLock().GiveBack();
      if (gate) {
        t_held = GateHeld::No;
        Gate().UnlockShared();
      }
    }
    // Back in the order they are always taken: the gate, then the hold.
    ~GiveBack() {
      if (left) return;
      if (gate) {
        Gate().LockShared();
        t_held = GateHeld::Shared;
      }
      JobLock().TakeBack(depth);
      g_readWaitsOnHost = false;
      if (g_terminateForRead.exchange(false)) {
        if (t_terminateDeferred) {
          // The callback asked for it as well: one termination.
          --g_JobAbortRequests;
          --g_terminatesPending;
        } else {
          t_terminateDeferred = true;
        }
      }
    }
  } giveBack;
  if (!giveBack.left) progress(delivered);
}

GateExclusive::GateExclusive(bool endRunningJob) : taken_(t_held == GateHeld::No) {
  // Held exclusive already: ResetScanner's own calls. Held shared it would wait for itself: the
  // lifecycle exports refuse a read's progress callback before they come here.
  if (!taken_) return;
  // A running job is ended here only, once the gate is had: no host call of the job runs then.
  // Until then the request makes the job's threads cancel and a host call waiting on the job
  // return, so the gate comes free.
  if (endRunningJob) ++g_JobAbortRequests;
  Acquire(endRunningJob);
}

GateExclusive::GateExclusive(UnlessBesideRead) : taken_(t_held == GateHeld::No) {
  if (!taken_) return;
  {
    // One step against a read entering its progress callback: refused beside it, or the
    // request raised, and a read leaves its callback out until the gate is had.
    std::lock_guard<std::mutex> l(BesideReadMutex());
    if (RefusedBesideRead()) {
      refused_ = true;
      taken_ = false;
      return;
    }
    ++g_JobAbortRequests;
    ++g_endsAwaitingGate;
  }
  Acquire(true);
  // No read runs while the gate is held: none comes to its callback before it is given back.
  --g_endsAwaitingGate;
}

void GateExclusive::Acquire(bool endRunningJob) {
  Gate().LockExclusive();
  t_held = GateHeld::Exclusive;
  besideRead_ = g_readWaitsOnHost.load();
  if (endRunningJob) {
    // A read waiting in its callback goes on with its job afterwards: not ended under it.
    EndRunningJobFn end = g_pfnEndRunningJob;
    if (end && !besideRead_) end();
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
