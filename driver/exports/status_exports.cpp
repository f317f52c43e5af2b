// GetScannerStatus, GetScannerStatusEx, GetLastStatusCode.
#include "core/driver_state.h"
#include "core/log.h"
#include "exports/export_frame.h"
#include "io/io_object.h"
#include "rm305xt/rm305xt.h"
#include "session/current_scanner.h"

namespace {

constexpr uint8_t kTypeLight = 0xA0;
constexpr uint8_t kTypeStartCalibration = 0x60;
constexpr uint8_t kTypeCalibrationState = 0x6D;

// The current transport's pair, for a poll whose command failed.
void CodesOf(const IoObject* io, uint32_t* shortCode, uint32_t* longCode) {
  if (io) {
    *shortCode = io->GetReturnCode();
    *longCode = io->GetLongStatus();
  } else {
    *shortCode = 129;
    *longCode = kLongNoScanner;
  }
}

// Runs fn(io) under the device lock of the current transport.
template <class Fn>
bool UnderDeviceLock(Fn&& fn) {
  IoObject* io = g_pIoObject;
  if (!io) return false;
  IoLockHold hold;
  bool ok = io->IoLockStart(&hold) && fn(*io);
  io->IoLockEnd(&hold);
  return ok;
}

// The lamp state: 1 ready, 2 warming up.
int32_t Internal_GetLightStatus(uint8_t* state, uint32_t* shortCode, uint32_t* longCode) {
  LogPrintf(1, "=> Internal_GetLightStatus");
  bool ok = UnderDeviceLock([&](IoObject& io) { return io.Read(state, 1, kTypeLight, 0); });
  if (!ok) CodesOf(g_pIoObject, shortCode, longCode);
  LogPrintf(1, "<= Internal_GetLightStatus ret = %d", ok ? 1 : 0);
  return ok ? 1 : 0;
}

int32_t PollCalibrationState(uint8_t state[4], bool firstPoll, uint32_t* shortCode,
                             uint32_t* longCode) {
  bool ok = UnderDeviceLock([&](IoObject& io) {
    if (firstPoll) {
      const uint8_t start[4] = {0, 0, 0, 0};
      if (!io.Send(start, sizeof start, kTypeStartCalibration, 0)) return false;
    }
    return io.Read(state, 4, kTypeCalibrationState, 0);
  });
  if (!ok) CodesOf(g_pIoObject, shortCode, longCode);
  return ok ? 1 : 0;
}

// Asks the scanner again about a stored warm-up or calibration. Returns false when the poll's
// command failed: then its pair is stored and *value is its long code.
bool LivePoll(int32_t* value) {
  uint32_t shortCode = 0, longCode = 0;
  if (*value == static_cast<int32_t>(kLongWarmUp)) {
    uint8_t light = 0;
    if (!Internal_GetLightStatus(&light, &shortCode, &longCode)) {
      StoreLastStatus(shortCode, longCode);
      *value = static_cast<int32_t>(longCode);
      return false;
    }
    if (light == 1) {
      *value = 0;
      ClearLastStatus();
    } else if (light == 2) {
      *value = -2000;
    }
    // Any other state: the stored code stands.
  } else if (*value == static_cast<int32_t>(kLongCalibrating)) {
    uint8_t state[4] = {};
    if (!PollCalibrationState(state, g_CalibrationStarted == 0, &shortCode, &longCode)) {
      StoreLastStatus(shortCode, longCode);
      *value = static_cast<int32_t>(longCode);
      return false;
    }
    g_CalibrationStarted = 1;
    if (state[0] != 0) {
      *value = -2002;
    } else {
      *value = 0;
      ClearLastStatus();
      g_CalibrationDone = 1;
    }
  }
  return true;
}

// The reported long code: the last failure, else the last notice.
int32_t ReportedLongCode() {
  const StatusPairs st = LastStatusPairs();
  return static_cast<int32_t>(st.dwStatusLong ? st.dwStatusLong : st.dwMessageStatusLong);
}

bool NeedsLivePoll(int32_t value) {
  return value == static_cast<int32_t>(kLongWarmUp) ||
         value == static_cast<int32_t>(kLongCalibrating);
}

// GetScannerStatusEx's answer with its trace lines. Without the gate (a lifecycle export holds
// it) the stored pairs are all there is to report: a code that only the scanner can update is
// answered as the driver being busy, and stays stored for a poll once the gate is free.
void ReportStatusEx(bool mayPoll, int32_t* pStatus) {
  LogPrintf(1, "=> GetScannerStatusEx");
  int32_t value = ReportedLongCode();
  bool traced = true;
  if (mayPoll) {
    traced = LivePoll(&value);
  } else if (NeedsLivePoll(value)) {
    LogPrintf(1, "Driver is busy, the scanner is not asked");
    value = static_cast<int32_t>(kLongDriverBusy);
  }
  if (pStatus) *pStatus = value;
  if (!traced) return;  // a failed poll reports its code without further lines
  LogPrintf(1, "ErrorCode = %d", value);
  LogPrintf(1, "<= GetScannerStatusEx");
}

}  // namespace

extern "C" int32_t GetScannerStatus(intptr_t, intptr_t, intptr_t, uint8_t* pStatus) {
  LogPrintf(1, "=> GetScannerStatus");
  const StatusPairs st = LastStatusPairs();
  uint32_t code = st.dwStatus ? st.dwStatus : st.dwMessageStatus;
  uint8_t byte = static_cast<uint8_t>(code);  // only the low byte is reported
  if (pStatus) *pStatus = byte;
  LogPrintf(1, "ErrorCode = %d", byte);
  LogPrintf(1, "<= GetScannerStatus ret = %d", 1);
  return 1;
}

extern "C" int32_t GetScannerStatusEx(intptr_t, intptr_t, intptr_t, int32_t* pStatus) {
  GateSharedIfFree gate;
  ReportStatusEx(gate.Held(), pStatus);
  return 1;
}

extern "C" int32_t GetLastStatusCode(intptr_t, int32_t* pStatus) {
  GateSharedIfFree gate;  // one wait for both answers
  LogPrintf(1, "=> GetLastStatusCode");
  int32_t value = 0;
  ReportStatusEx(gate.Held(), &value);
  if (gate.Held() && NeedsLivePoll(value)) LivePoll(&value);
  if (pStatus) *pStatus = value;
  LogPrintf(1, "Status = %d", value);
  LogPrintf(1, "<= GetLastStatusCode");
  return 1;
}
