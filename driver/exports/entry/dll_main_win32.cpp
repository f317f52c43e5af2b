// Library entry point: counts the processes that have the library loaded.
#include <windows.h>

#include "core/log.h"
#include "core/wrappers.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(module);
    // Kept loaded until the process ends, as the Linux build is: a host that frees the library
    // without TerminateDriver leaves no thread of the driver (the log's writer) in freed code.
    HMODULE pinned = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(module), &pinned);
    AttachProcess();
  } else if (reason == DLL_PROCESS_DETACH) {
    // A host that ends without TerminateDriver still has its buffered trace written. At the
    // process's end (reserved set) the system has ended every other thread; an unload (only
    // where the pin failed) holds the loader's lock, under which nothing is waited for.
    LogFlushAtExit(reserved ? LogExit::kOthersGone : LogExit::kNoWaiting);
    DetachProcess();
  }
  return TRUE;
}
