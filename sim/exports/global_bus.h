// The one bus of a process that loaded the substitute library.
#pragma once
#include "sim/bus.h"

namespace sim {

// Built on first use from the scenario file named by NVUSB_SIM_SCENARIO (the default scenario
// without it), which it reads again at every device-list call. With NVUSB_SIM_LOG set, every
// call is also written to that file.
Bus& GlobalBus();

}  // namespace sim
