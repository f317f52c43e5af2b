// The ability exports: what the current scanner can do, from a page of its identification data.
#include <cstring>

#include "core/driver_state.h"
#include "exports/export_frame.h"
#include "io/io_object.h"
#include "model/scanner.h"
#include "model/scanner_ability.h"
#include "rm305xt/rm305xt.h"
#include "session/current_scanner.h"

namespace {

// Zeroes the record before the lock is asked for, so that every failure hands back a zero
// record. Page 0 is the data read at InitializeScanner; other pages are asked for.
template <class Record, class Build>
int32_t GetAbility(const char* name, const char* exitFormat, Record* out, uint8_t page,
                   Build&& build) {
  if (out) std::memset(out, 0, sizeof *out);
  return RunDeviceExport(name, exitFormat, [&](IoObject& io) -> int32_t {
    if (!out) RaiseStatus(151, kLongParameterError);
    if (!g_pScanner) RaiseStatus(129, kLongNoScanner);
    uint8_t inquiry[kInquiryDataSize] = {};
    if (page == 0)
      std::memcpy(inquiry, g_InquiryData, kInquiryDataSize);
    else if (!io.Inquiry(inquiry, kInquiryDataSize, page))
      RaiseCommandFailure();
    build(inquiry, *g_pScanner, out);
    if (!g_pScanner->HasCapability(kCapKeepProductText)) UseFormalName(g_NVMData.FormalName, out);
    return 1;
  });
}

}  // namespace

extern "C" int32_t GetLogicalScannerAbility(ScannerAbility* ability, uint8_t page) {
  return GetAbility("GetLogicalScannerAbility", "<= GetLogicalScannerAbility ret = %d", ability,
                    page, [](const uint8_t* q, const CScanner& m, ScannerAbility* out) {
                      BuildScannerAbility(q, m, out);
                    });
}

extern "C" int32_t GetScannerAbility(ScannerAbility* ability) {
  return GetLogicalScannerAbility(ability, 0);
}

extern "C" int32_t GetLogicalScannerAbilityEx(ScannerAbilityEx* ability, uint8_t page) {
  return GetAbility("GetLogicalScannerAbilityEx", "<= GetLogicalScannerAbilityEx ret = %d",
                    ability, page, [](const uint8_t* q, const CScanner& m, ScannerAbilityEx* out) {
                      BuildScannerAbilityEx(q, m, out);
                      SetTransportNames(g_pIoObject->InterfaceName(), g_pIoObject->PortName(),
                                        m.HasCapability(kCapAbilityUsbNames), out);
                    });
}

extern "C" int32_t GetScannerAbilityEx(ScannerAbilityEx* ability) {
  return GetLogicalScannerAbilityEx(ability, 0);
}
