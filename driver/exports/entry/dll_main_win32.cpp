// Library entry point: counts the processes that have the library loaded.
#include <windows.h>

#include "core/wrappers.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(module);
    AttachProcess();
  } else if (reason == DLL_PROCESS_DETACH) {
    DetachProcess();
  }
  return TRUE;
}
