// The frame every export follows: the lifecycle gate, entry trace, device lock around scanner
// commands, every failure turned into the last status pair, locks released on every path, exit
// trace.
#pragma once
#include <cstdint>
#include <new>

#include "core/driver_state.h"
#include "core/failure.h"
#include "core/log.h"
#include "core/status.h"
#include "io/io_object.h"
#include "session/current_scanner.h"

namespace frame_detail {
// Turns what the body raised into the last status pair. Never throws.
void StoreFailure(const IoObject* io);
void StoreFailure(const StatusFailure& f);
void StoreAllocationFailure();
void StoreUnknownFailure();
}  // namespace frame_detail

// The lifecycle gate. The lifecycle exports create and free the device list, the current
// transport and the current model: they hold the gate alone (GateExclusive); every export that
// uses them holds it shared (GateShared, taken by the frames below). A thread that holds it
// already (an export calling another) does not take it again. The gate is always taken before
// the device lock, and a job's own threads never take it, so a job never waits on it.
class GateShared {
 public:
  GateShared();
  ~GateShared();
  GateShared(const GateShared&) = delete;
  GateShared& operator=(const GateShared&) = delete;

 private:
  bool taken_;
};

class GateExclusive {
 public:
  // endRunningJob: a running job is ended first, outside the gate (its threads may be in a host
  // call that waits for the gate), and again if one started before the gate was had.
  explicit GateExclusive(bool endRunningJob);
  // ResetScanner's: refused (Refused(), the refusal stored, nothing raised or taken) when a read
  // of another thread waits in its progress callback; else a running job is ended as above. The
  // choice and the job's abort request are one step against a read entering its callback.
  struct UnlessBesideRead {};
  explicit GateExclusive(UnlessBesideRead);
  ~GateExclusive();
  GateExclusive(const GateExclusive&) = delete;
  GateExclusive& operator=(const GateExclusive&) = delete;

  // True when another thread's read waits in its progress callback (ReadWaitsOnHost) once the
  // gate was had: the job was not ended, and the caller must leave the read's state alone.
  bool BesideRead() const { return besideRead_; }
  bool Refused() const { return refused_; }

 private:
  void Acquire(bool endRunningJob);

  bool taken_;
  bool besideRead_ = false;
  bool refused_ = false;
};

// A call out of order fails alone, with 150 / 2000 ("Driver Busy"): while a job runs the pair is
// the last message, which the status exports report and the job's reads do not take for a
// failure of their page; else it is the last status.
void StoreRefusal();

// True, with the refusal stored, when the calling thread is inside a read's progress callback:
// a job or lifecycle export run there would change the job and the state under that read.
bool RefusedInsideRead();

// TerminateDriver from a read's progress callback: the read gives up with 159 / 2010, and the
// driver terminates as soon as the read has returned.
void DeferTerminateToReadEnd();

// A read runs its host's progress callback with its job hold and its share of the gate given
// back: a host whose callback waits for another of its threads (a window thread it hands the
// progress to) would otherwise wait for itself when that thread calls the driver. Meanwhile
// the read waits on the host (ReadWaitsOnHost): the other threads' state, status and settings
// exports answer from driver state, and what would change the read's job or free what it uses
// is refused (RefusedBesideRead) or, for TerminateDriver, left to the read's end.
void RunHostProgress(void (*progress)(uint32_t), uint32_t delivered);
// Also while a TerminateDriver waits for that read's end.
bool ReadWaitsOnHost();

// True, with the refusal stored, when a read of another thread waits in its progress callback
// (see RunHostProgress), or a TerminateDriver waits for that read's end: a job or lifecycle
// export would change the job or the state under that read. Checked with the job hold or the
// gate held, which the read takes back before it goes on.
bool RefusedBesideRead();

// TerminateDriver beside a read that waits in its progress callback: carried out by the
// reading thread when its read has returned, as from the callback itself.
void DeferTerminateToOtherRead();

// The host's side of a scan job: the exports that start, read, end or ask about a job run one
// at a time (a second host thread's call waits for the first to return, unless that one is a
// read waiting in its progress callback: see RunHostProgress), each also inside the gate.
// Recursive: an export may call another. DoCancel stays outside it, so that it can stop a
// read that another thread waits in. While such an export waits for the device (its data in a
// pipe, a command of the job start, the job's threads at its end) it parks its hold for the
// state exports (see JobStateHold).
class JobHold {
 public:
  JobHold();
  ~JobHold();
  JobHold(const JobHold&) = delete;
  JobHold& operator=(const JobHold&) = delete;

 private:
  GateShared gate_;
};

// The hold for the exports that answer from driver state or store a setting for the next job:
// like JobHold, a job that is starting or ending on another thread finishes its steps first,
// but a job export of another thread that waits for the device does not keep them waiting: it
// parks its hold meanwhile, and takes it back when they have returned. A job start takes its
// copy of the settings after its device waits, so a setting stored during one is that job's.
class JobStateHold {
 public:
  JobStateHold();
  ~JobStateHold();
  JobStateHold(const JobStateHold&) = delete;
  JobStateHold& operator=(const JobStateHold&) = delete;

 private:
  GateShared gate_;
};

// True, with 159 / 2010 stored, when TerminateDriver or ResetScanner is ending the job: the
// host's scan calls then give up at once and leave the job to them.
bool JobAbortedForShutdown();

// An export that never talks to the scanner: body() returns the result.
template <class Body>
int32_t RunExport(const char* name, const char* exitFormat, Body&& body) {
  if (*name) LogPrintf(1, "=> %s", name);  // an empty name: the caller traced its own entry
  int32_t ret = 0;
  GateShared gate;
  try {
    ret = body();
  } catch (const StatusFailure& f) {
    frame_detail::StoreFailure(f);
  } catch (const CommandFailure&) {
    frame_detail::StoreFailure(g_pIoObject);
  } catch (const std::bad_alloc&) {
    frame_detail::StoreAllocationFailure();
  } catch (...) {
    frame_detail::StoreUnknownFailure();
  }
  LogPrintf(1, exitFormat, ret);
  return ret;
}

// Runs body(io) on the current scanner under one hold of its device lock and gives back what
// body returns. With no current scanner it raises 129 / 2019 and sends nothing.
template <class Body>
auto WithDeviceLock(Body&& body) {
  IoObject* io = g_pIoObject;
  if (!io) RaiseStatus(129, kLongNoScanner);
  // The job holds the device: from inside its read the wait could only run out.
  if (InHostCallback() && IsJobRunning()) RaiseStatus(150, kLongDriverBusy);
  IoLockHold hold;
  struct Release {
    IoObject* io;
    IoLockHold* hold;
    ~Release() { io->IoLockEnd(hold); }
  } release{io, &hold};
  if (!io->IoLockStart(&hold)) RaiseCommandFailure();
  return body(*io);
}

// An export that sends scanner commands under the device lock: body(io) returns the result.
// With no current scanner it fails with 129 / 2019 and sends nothing.
template <class Body>
int32_t RunDeviceExport(const char* name, const char* exitFormat, Body&& body) {
  return RunExport(name, exitFormat, [&]() -> int32_t { return WithDeviceLock(body); });
}

// The gate for the status exports: taken shared when it comes free within a short wait
// (kStatusGateWaitMs), so that a host polling status while a lifecycle export holds the gate
// (a network probe may hold it for seconds) is answered at once from the stored pairs. Without
// the gate nothing may touch the device list or the current transport.
class GateSharedIfFree {
 public:
  static constexpr uint32_t kStatusGateWaitMs = 200;
  GateSharedIfFree();
  ~GateSharedIfFree();
  GateSharedIfFree(const GateSharedIfFree&) = delete;
  GateSharedIfFree& operator=(const GateSharedIfFree&) = delete;
  // True also when this thread held the gate already.
  bool Held() const { return held_; }

 private:
  bool taken_;
  bool held_;
};
