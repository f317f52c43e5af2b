/*
 * Holds the process-wide device list, the current transport and model, and the selected device
 * name. FindScanner clears the current pair and the set-up flag, then takes the named device, or
 * the first one when no name is set. When none is found it stores a status code.
 */
#include "session/current_scanner.h"

#include "core/log.h"
#include "core/status.h"
#include "session/device_list.h"

CDeviceList* g_pDeviceList = nullptr;
IoObject* g_pIoObject = nullptr;
CScanner* g_pScanner = nullptr;
char szTargetDeviceName[256] = {};
bool g_ScannerSetUp = false;

bool FindScanner() {
  LogPrintf(1, "=> FindScanner");
  g_pIoObject = nullptr;
  g_pScanner = nullptr;
  g_ScannerSetUp = false;
  if (g_pDeviceList) {
    if (szTargetDeviceName[0]) {
      LogPrintf(1, " 0 < strlen( szTargetDeviceName ),(%s) ", szTargetDeviceName);
      g_pDeviceList->Find(&g_pIoObject, &g_pScanner, szTargetDeviceName);
    } else {
      LogPrintf(1, " 0 < strlen( szTargetDeviceName ),else ");
      g_pDeviceList->GetFirst(&g_pIoObject, &g_pScanner);
    }
  }
  // The pair is kept only when both are non-null; otherwise both are cleared so no caller sees
  // half a selection.
  bool ok = g_pIoObject && g_pScanner;
  if (!ok) {
    g_pIoObject = nullptr;
    g_pScanner = nullptr;
    // A device that is there but whose lock was refused is not "no scanner".
    const uint32_t refused = g_pDeviceList ? g_pDeviceList->Refused() : 0;
    // A refused lock stores the short code derived from its long code. Every other failure stores
    // 129 with kLongNoScanner, including when there is no device list.
    if (refused)
      StoreLastStatus(ShortCodeFor(refused), refused);
    else
      StoreLastStatus(129, kLongNoScanner);
  }
  LogPrintf(1, "<= FindScanner ret = %d", ok ? 1 : 0);
  return ok;
}
