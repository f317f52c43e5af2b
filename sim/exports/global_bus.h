// The one bus of a process that loaded the substitute library.
#pragma once
#include "sim/bus.h"

namespace sim {

// Built on first use from the scenario named by NVUSB_SIM_SCENARIO (the default scenario
// without it). A scenario that cannot be read leaves the bus empty and says why on stderr.
// With NVUSB_SIM_LOG set, every call is also written to that file.
Bus& GlobalBus();

}  // namespace sim
