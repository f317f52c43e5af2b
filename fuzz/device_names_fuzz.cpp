// Device names: a name parsed into a pattern, a record built from the same input, the pattern
// matched against it, the record's name built, and the display form written into buffers of
// every small size (each allocated to its exact size, so a byte past it is seen).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "device/device_name.h"

namespace {

const int32_t kKinds[] = {DEVICE_NONE,   DEVICE_USB,   DEVICE_SCSI,   DEVICE_FIREWIRE,
                          DEVICE_DUALUSB, DEVICE_TCPIP, DEVICE_VIRTUAL, 7};

// Transports always terminate the texts of a record; the rest of it is as enumerated.
void FillText(FuzzedDataProvider& in, char* field, size_t size) {
  const std::string s = in.ConsumeRandomLengthString(size - 1);
  std::memcpy(field, s.c_str(), s.size() + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string name = in.ConsumeRandomLengthString(400);
  ModelEntry entry;
  ParseDeviceName(entry, name.c_str());

  DeviceRecord record{};
  record.kind = in.PickValueInArray(kKinds);
  FillText(in, record.szVendor, sizeof record.szVendor);
  FillText(in, record.szProduct, sizeof record.szProduct);
  FillText(in, record.szSerial, sizeof record.szSerial);
  FillText(in, record.szAddress, sizeof record.szAddress);
  const auto ids = in.ConsumeBytes<uint8_t>(sizeof record.id.raw);
  if (!ids.empty()) std::memcpy(record.id.raw, ids.data(), ids.size());
  if (in.ConsumeBool()) record.id.text.szSecond[sizeof record.id.text.szSecond - 1] = '\0';
  (void)MatchDevice(entry, record);
  BuildDeviceName(record);
  DeviceInfo info;
  ToDeviceInfo(record, &info);
  BuildDeviceName(info);

  // The record's own name, parsed back, as a host would hand it in again.
  ModelEntry again;
  ParseDeviceName(again, record.szName);
  (void)MatchDevice(again, record);

  for (size_t outSize = 0; outSize <= 24; ++outSize) {
    char* out = static_cast<char*>(std::malloc(outSize));
    GetDeviceDisplayName(entry, out, outSize);
    GetDeviceDisplayName(again, out, outSize);
    std::free(out);
  }
  return 0;
}
