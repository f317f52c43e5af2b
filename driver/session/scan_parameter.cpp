#include "session/scan_parameter.h"

#include <cstring>

#include "core/driver_state.h"
#include "core/log.h"
#include "io/io_object.h"
#include "model/scan_parameter_check.h"
#include "model/scanner.h"
#include "session/current_scanner.h"

namespace {
constexpr uint8_t kTypeLight = 0xA0;
constexpr uint8_t kLightReady = 1;
constexpr uint8_t kLightOff = 0;
}  // namespace

bool CheckScanParameter() {
  if (!g_pScanner) return false;
  ScanParameter p;
  std::memcpy(&p, AP.ScanParameter, sizeof p);
  const char* error = FindScanParameterError(p, *g_pScanner);
  if (!error) return true;
  LogPrintf(1, "Check Scan Parameter error = %s", error);
  return false;
}

bool CheckLampReady(IoObject& io) {
  uint8_t light[2] = {};
  if (!io.Read(light, sizeof light, kTypeLight, 0)) {
    StoreLastStatusFrom(io);
    return false;
  }
  if (light[0] == kLightReady) return true;
  if (light[0] == kLightOff) {
    // A failed switch-on still ends as a warm-up: the host polls and tries again.
    const uint8_t on = 1;
    io.Send(&on, 1, kTypeLight, 0);
  }
  StoreLastStatus(164, kLongWarmUp);
  return false;
}
