// GetScannerStatus, GetScannerStatusEx, GetLastStatusCode.
#include "core/driver_state.h"
#include "core/log.h"
#include "exports/rm305xt.h"

namespace {

// The reported long code: the last failure, else the last notice.
int32_t ReportedLongCode() {
  return static_cast<int32_t>(g_Status.dwStatusLong ? g_Status.dwStatusLong
                                                    : g_Status.dwMessageStatusLong);
}

}  // namespace

extern "C" int32_t GetScannerStatus(int32_t, int32_t, int32_t, uint8_t* pStatus) {
  LogPrintf(1, "=> GetScannerStatus");
  uint32_t code = g_Status.dwStatus ? g_Status.dwStatus : g_Status.dwMessageStatus;
  uint8_t byte = static_cast<uint8_t>(code);  // only the low byte is reported
  if (pStatus) *pStatus = byte;
  LogPrintf(1, "ErrorCode = %d", byte);
  LogPrintf(1, "<= GetScannerStatus ret = %d", 1);
  return 1;
}

extern "C" int32_t GetScannerStatusEx(int32_t, int32_t, int32_t, int32_t* pStatus) {
  LogPrintf(1, "=> GetScannerStatusEx");
  int32_t value = ReportedLongCode();
  if (pStatus) *pStatus = value;
  LogPrintf(1, "ErrorCode = %d", value);
  LogPrintf(1, "<= GetScannerStatusEx");
  return 1;
}

extern "C" int32_t GetLastStatusCode(int32_t, int32_t* pStatus) {
  LogPrintf(1, "=> GetLastStatusCode");
  int32_t value = 0;
  GetScannerStatusEx(0, 0, 0, &value);
  if (pStatus) *pStatus = value;
  LogPrintf(1, "Status = %d", value);
  LogPrintf(1, "<= GetLastStatusCode");
  return 1;
}
