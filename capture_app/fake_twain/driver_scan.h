// The fake source's pages scanned through a scanner driver library (Windows only).
#pragma once

#include <string>
#include <vector>

#include "fake_source.h"

namespace faketwain {

// Loads the library by name, scans every sheet of the feeder and ends the driver again; every
// side in order as a page whose pixels are the side's lines. A side the driver fails ends the
// job: it is the last page, marked failsAfterPixels with the whole lines it delivered, and
// `error` says why. False with the reason when no page could be asked for.
bool ScanThroughDriver(const DriverScan& scan, std::vector<PageDef>& pages, std::string& error);

}  // namespace faketwain
