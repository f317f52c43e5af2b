// The one bus of a process that loaded the substitute library.
#pragma once
#include "sim/bus.h"

namespace sim {

// Built on first use from the scenario named by NVUSB_SIM_SCENARIO (the default scenario
// without it). With NVUSB_SIM_LOG set, every call is also written to that file.
Bus& GlobalBus();

// The scenario of this file, or the default one for an empty path. A file that cannot be read
// or parsed gives no devices and says why on stderr (false).
bool ScenarioOrNone(const std::string& path, Scenario* out);

}  // namespace sim
