#include "global_bus.h"

#include <cstdio>
#include <cstdlib>

namespace sim {

Bus& GlobalBus() {
  // Never destroyed: a host may still call while the process runs its exit handlers.
  static Bus* const bus = [] {
    Scenario scenario;
    std::string error;
    if (!Scenario::FromEnvironment(&scenario, &error)) {
      std::fprintf(stderr, "NvUSBScan: %s; no devices attached\n", error.c_str());
      scenario = Scenario{};
    }
    auto* b = new Bus(std::move(scenario));
    const char* log = std::getenv("NVUSB_SIM_LOG");
    if (log != nullptr && *log != '\0' && !b->SetTextLog(log))
      std::fprintf(stderr, "NvUSBScan: cannot write the call log %s\n", log);
    return b;
  }();
  return *bus;
}

}  // namespace sim
