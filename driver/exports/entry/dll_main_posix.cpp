// Library load and unload: counts the processes that have the library loaded.
#include "core/log.h"
#include "core/wrappers.h"

__attribute__((constructor)) static void OnLoad() { AttachProcess(); }
// At the process's end (the library is never unloaded before it): a host that ends without
// TerminateDriver still has its buffered trace written.
__attribute__((destructor)) static void OnUnload() {
  LogFlushAtExit(LogExit::kOthersRunning);
  DetachProcess();
}
