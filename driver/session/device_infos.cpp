/*
 * Allocates zeroed DeviceInfo arrays with nothrow new[]; a test switch forces nullptr instead.
 */
#include "session/device_infos.h"

#include <atomic>
#include <new>

namespace {
std::atomic<bool> g_failAllocation{false};
}  // namespace

DeviceInfo* AllocDeviceInfos(uint32_t count) {
  if (g_failAllocation.load()) return nullptr;
  return new (std::nothrow) DeviceInfo[count]();
}

void FailDeviceInfoAllocationForTest(bool fail) { g_failAllocation = fail; }
