/*
 * Resets and fills model table rows: Clear zeroes every field and marks the name "?", and Set
 * always clears first, so nothing of an earlier row survives.
 */
#include "device/model_entry.h"

#include <cstring>

#include "device/text_util.h"

void ModelEntry::Clear() {
  std::memset(szName, 0, sizeof szName);
  szName[0] = '?';
  std::memset(&id, 0, sizeof id);
  std::memset(szSerial, 0, sizeof szSerial);
  kind = DEVICE_NONE;
  pfnCreate = nullptr;
}

void ModelEntry::Set(DeviceKind newKind, const char* name, ModelFactory factory,
                     uint16_t vendorId, uint16_t productId) {
  Clear();
  // A null or empty name keeps the "?" that Clear wrote.
  if (name != nullptr && name[0] != '\0') CopyTerminated(szName, sizeof szName, name);
  kind = newKind;
  pfnCreate = factory;
  id.usb.wVendorId = vendorId;
  id.usb.wProductId = productId;
}
