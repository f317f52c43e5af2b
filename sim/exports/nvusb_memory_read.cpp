/*
 * Exports NvUSB_MemoryRead with C linkage; arguments and result pass through GlobalBus's
 * MemoryRead unchanged.
 */
#include "global_bus.h"
#include "nvusb_api.h"

extern "C" int NvUSB_MemoryRead(int handle, unsigned int address, unsigned int count,
                                void* buffer) {
  return sim::GlobalBus().MemoryRead(handle, address, count, buffer);
}
