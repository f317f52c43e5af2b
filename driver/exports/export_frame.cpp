#include "exports/export_frame.h"

#include "core/driver_state.h"
#include "platform/sync.h"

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

}  // namespace

GateShared::GateShared() : taken_(t_held == GateHeld::No) {
  if (!taken_) return;
  Gate().LockShared();
  t_held = GateHeld::Shared;
}

GateShared::~GateShared() {
  if (!taken_) return;
  t_held = GateHeld::No;
  Gate().UnlockShared();
}

GateExclusive::GateExclusive(bool endRunningJob) : taken_(t_held == GateHeld::No) {
  // Held shared already, it would wait for itself: no export that holds it calls a lifecycle one.
  if (!taken_) return;
  for (;;) {
    if (endRunningJob) {
      EndRunningJobFn end = g_pfnEndRunningJob;
      if (end) end();
    }
    Gate().LockExclusive();
    if (!endRunningJob || !IsJobRunning()) break;
    Gate().UnlockExclusive();
  }
  t_held = GateHeld::Exclusive;
}

GateExclusive::~GateExclusive() {
  if (!taken_) return;
  t_held = GateHeld::No;
  Gate().UnlockExclusive();
}
