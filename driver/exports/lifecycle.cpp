// Driver lifecycle: InitializeDriver, InitializeScanner, TerminateDriver, ResetScanner.
#include <cstring>

#include "core/driver_state.h"
#include "core/held_values.h"
#include "core/log.h"
#include "exports/export_frame.h"
#include "job/background.h"
#include "job/pipe.h"
#include "job/scan_road.h"
#include "rm305xt/rm305xt.h"
#include "session/current_scanner.h"
#include "session/device_list.h"
#include "session/scanner_setup.h"

namespace {

void ClearDriverRecords() {
  std::memset(g_MicrRecord, 0, sizeof g_MicrRecord);
  std::memset(g_ConvolutionFilter, 0, sizeof g_ConvolutionFilter);
  std::memset(g_ImprinterSettings, 0, sizeof g_ImprinterSettings);
  std::memset(g_BatchScanUser, 0, sizeof g_BatchScanUser);
  g_CalibrationStarted = 0;
  g_CalibrationDone = 0;
}

// One attempt of InitializeScanner, with its own trace lines.
int32_t InitializeScannerAttempt() {
  return RunExport("InitializeScanner", "<= InitializeScanner ret = %d", []() -> int32_t {
    ClearLastStatus();
    ClearLastMessage();
    if (g_pDeviceList)
      g_pDeviceList->Refresh();
    else
      g_pDeviceList = new CDeviceList;  // a failure here is an allocation failure
    if (!FindScanner()) {
      // A scanner whose lock was refused is there: its own pair, not "no scanner".
      const uint32_t refused = g_pDeviceList->Refused();
      if (refused) RaiseStatus(ShortCodeFor(refused), refused);
      RaiseStatus(129, kLongNoScanner);
    }
    return ConfigureSelectedScanner() ? 1 : 0;
  });
}

// A lifecycle export called from a read's progress callback, or beside a read of another
// thread that waits in it: the read uses what it would clear or free. Refused with its own
// trace lines.
int32_t RefuseInsideRead(const char* name, const char* exitFormat) {
  LogPrintf(1, "=> %s", name);
  if (!RefusedInsideRead()) RefusedBesideRead();
  LogPrintf(1, exitFormat, 0);
  return 0;
}

}  // namespace

extern "C" int32_t InitializeDriver(void) {
  if (InHostCallback()) return RefuseInsideRead("InitializeDriver", "<= InitializeDriver ret = %d");
  GateExclusive gate(false);
  // Another thread's read waits in its callback: what it uses stays as it is.
  if (ReadWaitsOnHost())
    return RefuseInsideRead("InitializeDriver", "<= InitializeDriver ret = %d");
  if (IsJobRunning()) {
    // The job's reads and threads use the scan parameter, tables and records it would clear.
    LogPrintf(1, "=> InitializeDriver");
    StoreRefusal();
    LogPrintf(1, "<= InitializeDriver ret = %d", 0);
    return 0;
  }
  LogStart();
  LogPrintf(1, "=> InitializeDriver");
  std::memset(AP.ScanParameter, 0, sizeof AP.ScanParameter);
  for (auto& table : g_GammaTables)
    for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
  ClearLastStatus();
  ClearLastMessage();
  ClearDriverRecords();
  // A second call without TerminateDriver creates only what is absent.
  if (!IsHandleValid(&g_BackgroundEvent)) CreateAutoEvent(&g_BackgroundEvent);
  if (!IsHandleValid(&g_BackgroundMutex)) CreateUnownedMutex(&g_BackgroundMutex);
  if (!g_DriverLock.IsInitialized()) InitCriticalSection(&g_DriverLock);
  InstallScanRoad();
  LogPrintf(1, "<= InitializeDriver ret = %d", 1);
  return 1;
}

extern "C" int32_t InitializeScanner(void) {
  if (InHostCallback())
    return RefuseInsideRead("InitializeScanner", "<= InitializeScanner ret = %d");
  GateExclusive gate(false);
  if (ReadWaitsOnHost())
    return RefuseInsideRead("InitializeScanner", "<= InitializeScanner ret = %d");
  if (IsJobRunning()) {
    // The job holds the device: refreshing the list would destroy its transport.
    LogPrintf(1, "=> InitializeScanner");
    StoreRefusal();
    LogPrintf(1, "<= InitializeScanner ret = %d", 0);
    return 0;
  }
  for (;;) {
    int32_t ret = InitializeScannerAttempt();
    if (ret == 1 || g_InitRetryCount >= 2) {
      g_InitRetryCount = 0;
      return ret;
    }
    ++g_InitRetryCount;
  }
}

extern "C" int32_t TerminateDriver(void) {
  LogPrintf(1, "=> TerminateDriver");
  if (InHostCallback()) {
    DeferTerminateToReadEnd();
    LogPrintf(1, "<= TerminateDriver ret = %d", 1);
    return 1;
  }
  // A running job ends before anything it uses is freed.
  GateExclusive gate(true);
  if (gate.BesideRead()) {
    DeferTerminateToOtherRead();
    LogPrintf(1, "<= TerminateDriver ret = %d", 1);
    return 1;
  }
  FreeConcernAreas();
  delete g_pDeviceList;
  g_pDeviceList = nullptr;
  g_pIoObject = nullptr;
  g_pScanner = nullptr;
  g_ScannerSetUp = false;
  ReleaseBackgroundRaster();
  if (g_DriverLock.IsInitialized()) DestroyCriticalSection(&g_DriverLock);
  if (IsHandleValid(&g_BackgroundMutex)) CloseHandleSlot(&g_BackgroundMutex);
  if (IsHandleValid(&g_BackgroundEvent)) CloseHandleSlot(&g_BackgroundEvent);
  for (auto& b : g_ImprinterData) b.Free();
  g_ImprinterDataShort.Free();
  std::memset(g_ImprinterSettings, 0, sizeof g_ImprinterSettings);
  FreeHeldValues();
  Pipe::ReleaseSpareBlocks();
  LogPrintf(1, "<= TerminateDriver ret = %d", 1);
  LogStop();
  return 1;
}

extern "C" int32_t ResetScanner(void) {
  if (InHostCallback()) return RefuseInsideRead("ResetScanner", "<= ResetScanner ret = %d");
  LogPrintf(1, "=> ResetScanner");
  // Refused before the gate is asked for: its wait raises the job's abort request, which
  // would cancel the page of the read this call leaves alone.
  GateExclusive gate(GateExclusive::UnlessBesideRead{});
  if (gate.Refused() || RefusedBesideRead()) {
    LogPrintf(1, "<= ResetScanner ret = %d", 0);
    return 0;
  }
  int32_t ret = TerminateDriver();
  if (ret == 1) ret = InitializeDriver();
  if (ret == 1) ret = InitializeScanner();
  LogPrintf(1, "<= ResetScanner ret = %d", ret);
  return ret;
}
