#include "device/device_list.h"

#include "core/driver_state.h"

// No transport is built yet, so no device is ever listed.
CDeviceList::CDeviceList() { Refresh(); }
CDeviceList::~CDeviceList() = default;
void CDeviceList::Refresh() { m_count = 0; }

bool FindScanner() {
  g_pIoObject = nullptr;
  g_pScanner = nullptr;
  return false;
}
