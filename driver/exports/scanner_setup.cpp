#include "exports/scanner_setup.h"

#include "core/driver_state.h"
#include "core/status.h"

// Without a device transport no scanner becomes current, so set-up is never reached.
bool ConfigureSelectedScanner() {
  StoreLastStatus(129, kLongNoScanner);
  return false;
}

void ReleaseBackgroundRaster() {}
