// No desktop to show the information windows on: both answer 0 at once.
#include "rm305xt/rm305xt.h"

extern "C" {
int32_t ShowInfo(void*) { return 0; }
int32_t ShowSupportDevices(void*, void*) { return 0; }
}
