/*
 * Builds device name texts from records, parses names given by a host into ModelEntry patterns,
 * matches those patterns against enumerated records, and formats short display names. A name is a
 * set of colon-separated parts whose layout depends on its kind prefix. BuildName writes that
 * layout and ParseDeviceName reads it back by part position, with an optional serial as the part
 * after the kind's fields. Field sizes come from the structs themselves, so the %.*s precisions
 * and the copy limits follow any change to them.
 */
#include "device/device_name.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device/device_kind.h"
#include "device/text_util.h"

namespace {

// Precisions for %.*s, so texts that fill their arrays without a terminating zero are still read
// only within them.
constexpr int kFirstTextSize = static_cast<int>(sizeof(DeviceIds{}.text.szFirst));
constexpr int kSecondTextSize = static_cast<int>(sizeof(DeviceIds{}.text.szSecond));
constexpr int kInquiryTextSize = static_cast<int>(sizeof(DeviceRecord{}.szVendor));
constexpr int kSerialSize = static_cast<int>(sizeof(DeviceRecord{}.szSerial));

// The fields of a name, shared by records and by the host's DeviceInfo copies.
struct NameFields {
  char* name;  // 256 bytes
  const char* vendor;
  const char* product;
  const char* serial;
  const DeviceIds& id;
  int32_t kind;
};

// Each kind's form is written with snprintf, cut to the name array. FireWire shares the scsi form,
// and a tcpip name takes its texts from the record's vendor and product rather than from id.
void BuildName(const NameFields& f) {
  constexpr size_t kNameSize = sizeof(DeviceRecord{}.szName);
  char* out = f.name;
  int n = 0;
  switch (f.kind) {
    case DEVICE_USB:
      n = std::snprintf(out, kNameSize, "usb:0x%04X:0x%04X", f.id.usb.wVendorId, f.id.usb.wProductId);
      break;
    case DEVICE_SCSI:
    case DEVICE_FIREWIRE:
      n = std::snprintf(out, kNameSize, "scsi:%.*s:%.*s", kFirstTextSize, f.id.text.szFirst,
                        kSecondTextSize, f.id.text.szSecond);
      break;
    case DEVICE_DUALUSB:
      n = std::snprintf(out, kNameSize, "dualusb:0x%04X:0x%04X:0x%04X:0x%04X", f.id.usb.wVendorId,
                        f.id.usb.wProductId, f.id.usb.wVendorId2, f.id.usb.wProductId2);
      break;
    case DEVICE_TCPIP:
      n = std::snprintf(out, kNameSize, "tcpip:%d.%d.%d.%d:%d:%.*s:%.*s", f.id.tcp.abyAddress[0],
                        f.id.tcp.abyAddress[1], f.id.tcp.abyAddress[2], f.id.tcp.abyAddress[3],
                        f.id.tcp.wPort, kInquiryTextSize, f.vendor, kInquiryTextSize, f.product);
      break;
    case DEVICE_VIRTUAL:
      n = std::snprintf(out, kNameSize, "virtual::%.*s:%.*s", kFirstTextSize, f.id.text.szFirst,
                        kSecondTextSize, f.id.text.szSecond);
      break;
    default:
      std::snprintf(out, kNameSize, "???");
      return;
  }
  // A negative result, or a form that filled the array, leaves the name without a serial. Example:
  // "usb:0x1234:0x0005" gives n = 17, so ":SN1" goes at offset 17, making "usb:0x1234:0x0005:SN1".
  if (n < 0 || static_cast<size_t>(n) >= kNameSize - 1) return;
  if (f.serial[0] != '\0') {
    std::snprintf(out + n, kNameSize - static_cast<size_t>(n), ":%.*s", kSerialSize, f.serial);
  }
}

// Values wider than 16 bits keep only their low 16, e.g. "0x10005" gives 0x0005; text with no
// digits gives 0.
uint16_t ParseId(const char* part) {
  // Base by prefix: 0x hexadecimal, a leading 0 octal, otherwise decimal.
  return static_cast<uint16_t>(std::strtoull(part, nullptr, 0));
}

}  // namespace

void BuildDeviceName(DeviceRecord& r) {
  BuildName({r.szName, r.szVendor, r.szProduct, r.szSerial, r.id, r.kind});
}

void BuildDeviceName(DeviceInfo& r) {
  BuildName({r.szName, r.szVendor, r.szProduct, r.szSerial, r.id, r.kind});
}

// Copies only the DeviceInfo part of the record, then rebuilds the name in the copy, leaving the
// record untouched.
void ToDeviceInfo(const DeviceRecord& record, DeviceInfo* info) {
  static_assert(sizeof(DeviceInfo) <= sizeof(DeviceRecord));
  std::memcpy(info, &record, sizeof(DeviceInfo));
  BuildDeviceName(*info);
}

void ParseDeviceName(ModelEntry& entry, const char* text) {
  entry.Clear();
  // Splitting works on this zeroed, cut copy, so the caller's text is never written; null text
  // parses as an empty name.
  char copy[kMaxDeviceNameLength + 1] = {};
  if (text != nullptr) CopyTerminated(copy, sizeof copy, text);

  const char* parts[kMaxDeviceNameParts] = {};
  size_t count = 1;
  parts[0] = copy;
  // Each colon becomes a terminator and starts a new part. Once kMaxDeviceNameParts parts exist
  // the loop stops, so any later colons stay inside the last part.
  for (char* p = copy; *p != '\0' && count < kMaxDeviceNameParts; ++p) {
    if (*p == ':') {
      *p = '\0';
      parts[count++] = p + 1;
    }
  }
  // Parts past the end read as empty, so a short name such as "usb:0x1234" leaves the product id
  // 0.
  auto part = [&](size_t i) { return i < count ? parts[i] : ""; };
  auto setTexts = [&](size_t first, size_t second) {
    CopyToField(entry.id.text.szFirst, sizeof entry.id.text.szFirst, part(first));
    CopyTerminated(entry.id.text.szSecond, sizeof entry.id.text.szSecond, part(second));
  };

  size_t serialPart = 0;
  entry.kind = DeviceKindFromPrefix(parts[0], kMaxDeviceNameLength);
  switch (entry.kind) {
    case DEVICE_USB:
      entry.id.usb.wVendorId = ParseId(part(1));
      entry.id.usb.wProductId = ParseId(part(2));
      serialPart = 3;
      break;
    case DEVICE_SCSI:
      setTexts(1, 2);
      serialPart = 3;
      break;
    case DEVICE_TCPIP:
      // The address and port are not kept: a network scanner is known by its texts.
      setTexts(3, 4);
      // In "tcpip:a.b.c.d:9000:VEN:PROD:SN1", parts 1 and 2 are skipped, VEN and PROD become the
      // texts, and SN1 becomes the serial.
      serialPart = 5;
      break;
    case DEVICE_DUALUSB:
      entry.id.usb.wVendorId = ParseId(part(1));
      entry.id.usb.wProductId = ParseId(part(2));
      entry.id.usb.wVendorId2 = ParseId(part(3));
      entry.id.usb.wProductId2 = ParseId(part(4));
      serialPart = 5;
      break;
    // The virtual form has an empty second part ("virtual::first:second"), as BuildName writes it,
    // so its texts are parts 2 and 3.
    case DEVICE_VIRTUAL:
      setTexts(2, 3);
      serialPart = 4;
      break;
    // An unknown prefix keeps serialPart 0, so the whole first part becomes the serial filter.
    default:
      entry.kind = DEVICE_NONE;
      serialPart = 0;
      break;
  }
  // A name without enough parts leaves the serial empty, and an empty serial filter matches any
  // record.
  if (serialPart < count) CopyTerminated(entry.szSerial, sizeof entry.szSerial, parts[serialPart]);
}

bool MatchDevice(const ModelEntry& entry, const DeviceRecord& record) {
  // The serial check applies only when both sides have one, so a pattern or a record without a
  // serial passes this step.
  if (entry.szSerial[0] != '\0' && record.szSerial[0] != '\0' &&
      !EqualsExactly(entry.szSerial, record.szSerial, sizeof record.szSerial)) {
    return false;
  }
  const DeviceIds& e = entry.id;
  const DeviceIds& r = record.id;
  // The record's kind chooses the rule, and the entry's kind must be compatible with it, so a USB
  // pattern never matches a SCSI record.
  switch (record.kind) {
    case DEVICE_USB:
      return entry.kind == DEVICE_USB && e.usb.wVendorId == r.usb.wVendorId &&
             e.usb.wProductId == r.usb.wProductId;
    case DEVICE_SCSI:
    case DEVICE_FIREWIRE:
      // SCSI and FireWire records match when either text matches; both are not needed.
      return IsScsiLikeKind(entry.kind) &&
             (EqualsIgnoringCase(r.text.szFirst, e.text.szFirst, kFirstTextSize) ||
              EqualsIgnoringCase(r.text.szSecond, e.text.szSecond, kSecondTextSize));
    case DEVICE_DUALUSB:
      return entry.kind == DEVICE_DUALUSB && e.usb.wVendorId == r.usb.wVendorId &&
             e.usb.wProductId == r.usb.wProductId && e.usb.wVendorId2 == r.usb.wVendorId2 &&
             e.usb.wProductId2 == r.usb.wProductId2;
    // A tcpip record also accepts a virtual pattern. An empty first text accepts any vendor, and
    // the comparison is with the record's vendor string, not its id texts.
    case DEVICE_TCPIP:
      return (entry.kind == DEVICE_TCPIP || entry.kind == DEVICE_VIRTUAL) &&
             (e.text.szFirst[0] == '\0' ||
              EqualsIgnoringCase(e.text.szFirst, record.szVendor, kFirstTextSize));
    case DEVICE_VIRTUAL:
      // Only the first text is compared for virtual devices.
      return entry.kind == DEVICE_VIRTUAL &&
             EqualsIgnoringCase(r.text.szFirst, e.text.szFirst, kFirstTextSize);
    default:
      return false;
  }
}

void GetDeviceDisplayName(const ModelEntry& entry, char* out, size_t outSize) {
  // A null or zero-size buffer is left untouched; otherwise snprintf writes a terminated text, cut
  // if needed.
  if (out == nullptr || outSize == 0) return;
  const DeviceIds& id = entry.id;
  switch (entry.kind) {
    case DEVICE_NONE:
      std::snprintf(out, outSize, "None");
      break;
    case DEVICE_USB:
      std::snprintf(out, outSize, "USB %04X:%04X", id.usb.wVendorId, id.usb.wProductId);
      break;
    case DEVICE_SCSI:
      std::snprintf(out, outSize, "SCSI %.*s %.*s", kFirstTextSize, id.text.szFirst, kSecondTextSize,
                    id.text.szSecond);
      break;
    case DEVICE_FIREWIRE:
      std::snprintf(out, outSize, "Firewire %.*s %.*s", kFirstTextSize, id.text.szFirst,
                    kSecondTextSize, id.text.szSecond);
      break;
    case DEVICE_DUALUSB:
      std::snprintf(out, outSize, "Dual USB %04X:%04X+%04X:%04X", id.usb.wVendorId, id.usb.wProductId,
                    id.usb.wVendorId2, id.usb.wProductId2);
      break;
    case DEVICE_TCPIP:
      std::snprintf(out, outSize, "TCPIP %.*s %.*s", kFirstTextSize, id.text.szFirst, kSecondTextSize,
                    id.text.szSecond);
      break;
    case DEVICE_VIRTUAL:
      std::snprintf(out, outSize, "Virtual %.*s", kFirstTextSize, id.text.szFirst);
      break;
    default:
      std::snprintf(out, outSize, "???");
      break;
  }
}
