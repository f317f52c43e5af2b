// SelectDevice, GetDeviceList, DestroyDeviceList.
#include <cstring>
#include <new>

#include "core/driver_state.h"
#include "core/log.h"
#include "device/device_list.h"
#include "device/device_name.h"
#include "device/model_entry.h"
#include "exports/export_frame.h"
#include "exports/rm305xt.h"
#include "exports/scanner_setup.h"

namespace {

constexpr size_t kMaxDeviceName = sizeof szTargetDeviceName - 1;

// The supported models as device records, names built.
DeviceInfo* SupportedModelInfos(uint32_t* count) {
  uint32_t rows = 0;
  while (rows < kModelTableRows && g_ModelTable[rows].kind != DEVICE_NONE) ++rows;
  auto* infos = rows ? new (std::nothrow) DeviceInfo[rows] : nullptr;
  if (!infos) {
    *count = 0;
    return nullptr;
  }
  for (uint32_t i = 0; i < rows; ++i) {
    DeviceRecord record{};
    std::memcpy(&record.id, &g_ModelTable[i].id, sizeof record.id);
    record.kind = g_ModelTable[i].kind;
    ToDeviceInfo(record, &infos[i]);
  }
  *count = rows;
  return infos;
}

}  // namespace

extern "C" int32_t SelectDevice(const char* name) {
  if (!name) name = "";
  LogPrintf(1, "=> SelectDevice Name = %.255s", name);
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
  const bool startedHere = !LogIsStarted();
  if (startedHere) LogStart();
  LogPrintf(1, "=> GetDeviceList");
  DeviceInfo* infos = nullptr;
  uint32_t count = 0;
  int32_t ret = 1;
  try {
    if (mode == 0) {
      if (g_pDeviceList) {
        g_pDeviceList->GetDeviceInfos(&infos, &count);
      } else {
        CDeviceList temporary;
        if (temporary.GetCount() > 0)
          temporary.GetDeviceInfos(&infos, &count);
        else
          ret = 0;
      }
    } else if (mode == 1) {
      infos = SupportedModelInfos(&count);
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
