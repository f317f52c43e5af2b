#include "global_bus.h"

#include <cstdio>

#include "platform/process.h"

namespace sim {

Bus& GlobalBus() {
  // Never destroyed: a host may still call while the process runs its exit handlers.
  static Bus* const bus = [] {
    auto* b = new Bus(Scenario{});
    b->LoadFile(plat::GetEnv("NVUSB_SIM_SCENARIO"));
    const std::string log = plat::GetEnv("NVUSB_SIM_LOG");
    if (!log.empty() && !b->SetTextLog(log))
      std::fprintf(stderr, "NvUSBScan: cannot write the call log %s\n", log.c_str());
    return b;
  }();
  return *bus;
}

}  // namespace sim
