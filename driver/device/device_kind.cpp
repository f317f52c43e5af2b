/*
 * Maps device kinds to their name prefixes and back through one shared table, so both directions
 * stay in step.
 */
#include "device/device_kind.h"

#include <cstring>

#include "device/text_util.h"

namespace {

struct PrefixRow {
  DeviceKind kind;
  const char* prefix;
};

constexpr PrefixRow kPrefixes[] = {
    {DEVICE_USB, "usb"},     {DEVICE_SCSI, "scsi"},       {DEVICE_DUALUSB, "dualusb"},
    {DEVICE_TCPIP, "tcpip"}, {DEVICE_VIRTUAL, "virtual"},
};

}  // namespace

const char* DeviceKindPrefix(int32_t kind) {
  for (const PrefixRow& row : kPrefixes) {
    if (row.kind == kind) return row.prefix;
  }
  return nullptr;
}

// The compared length must equal the row's prefix length, so a shorter text such as "dual" never
// matches "dualusb".
DeviceKind DeviceKindFromPrefix(const char* prefix, uint32_t prefixLength) {
  if (prefix == nullptr) return DEVICE_NONE;
  const size_t length = BoundedLength(prefix, prefixLength);
  for (const PrefixRow& row : kPrefixes) {
    if (std::strlen(row.prefix) == length && EqualsIgnoringCase(row.prefix, prefix, length)) {
      return row.kind;
    }
  }
  return DEVICE_NONE;
}
