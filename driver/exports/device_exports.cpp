// SelectDevice, GetDeviceList, DestroyDeviceList.
#include <cstring>
#include <new>

#include "core/driver_state.h"
#include "core/log.h"
#include "exports/export_frame.h"
#include "rm305xt/rm305xt.h"
#include "session/current_scanner.h"
#include "session/device_list.h"
#include "session/model_table.h"
#include "session/scanner_setup.h"

namespace {

constexpr size_t kMaxDeviceName = sizeof szTargetDeviceName - 1;

}  // namespace

extern "C" int32_t SelectDevice(const char* name) {
  if (!name) name = "";
  LogPrintf(1, "=> SelectDevice Name = %.255s", name);
  // From a read's progress callback: it would set up a scanner under the read's job.
  if (RefusedInsideRead()) {
    LogPrintf(1, "<= SelectDevice ret = %d", 0);
    return 0;
  }
  GateExclusive gate(false);
  if (RefusedBesideRead()) {
    LogPrintf(1, "<= SelectDevice ret = %d", 0);
    return 0;
  }
  int32_t ret = RunExport("", "<= SelectDevice ret = %d", [&]() -> int32_t {
    if (std::strlen(name) > kMaxDeviceName) RaiseStatus(151, kLongParameterError);
    if (!g_pDeviceList) {
      std::strcpy(szTargetDeviceName, name);
      return 1;
    }
    IoObject* io = nullptr;
    CScanner* model = nullptr;
    g_pDeviceList->Find(&io, &model, name);
    if (!io || !model) RaiseStatus(129, kLongNoScanner);
    // The current scanner again: nothing to do, unless its set-up failed.
    if (io == g_pIoObject && model == g_pScanner && g_ScannerSetUp) return 1;
    // Switching would leave the running job's transport behind.
    if (IsJobRunning() && (io != g_pIoObject || model != g_pScanner))
      RaiseStatus(150, kLongDriverBusy);
    g_pIoObject = io;
    g_pScanner = model;
    std::strcpy(szTargetDeviceName, name);
    return ConfigureSelectedScanner() ? 1 : 0;
  });
  return ret;
}

extern "C" int32_t GetDeviceList(DeviceInfo** ppInfos, uint32_t* pCount, int32_t mode) {
  GateShared gate;
  const bool startedHere = !LogIsStarted();
  if (startedHere) LogStart();
  LogPrintf(1, "=> GetDeviceList");
  DeviceInfo* infos = nullptr;
  uint32_t count = 0;
  int32_t ret = 1;
  try {
    // A list whose array cannot be had is a failure, not an empty list.
    if (mode == 0) {
      if (g_pDeviceList) {
        if (g_pDeviceList->GetCount() > 0 && !g_pDeviceList->GetDeviceInfos(&infos, &count))
          ret = 0;
      } else {
        CDeviceList temporary;
        if (temporary.GetCount() == 0 || !temporary.GetDeviceInfos(&infos, &count)) ret = 0;
      }
    } else if (mode == 1) {
      infos = SupportedModelInfos(&count);
      if (!infos) ret = 0;
    }
  } catch (const std::bad_alloc&) {
    // No status is stored here: the empty answer says it.
    delete[] infos;
    infos = nullptr;
    count = 0;
    ret = 0;
  }
  if (ppInfos) *ppInfos = infos;
  else delete[] infos;
  if (pCount) *pCount = count;
  LogPrintf(1, "<= GetDeviceList ret = %d", ret);
  if (startedHere) LogStop();
  return ret;
}

extern "C" int32_t DestroyDeviceList(DeviceInfo* pInfos) {
  delete[] pInfos;
  return 1;
}
