// Library load and unload: counts the processes that have the library loaded.
#include "core/wrappers.h"

__attribute__((constructor)) static void OnLoad() { AttachProcess(); }
__attribute__((destructor)) static void OnUnload() { DetachProcess(); }
