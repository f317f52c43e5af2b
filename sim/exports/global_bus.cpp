#include "global_bus.h"

#include <cstdio>
#include <cstdlib>

#include "platform/process.h"

namespace sim {

bool ScenarioOrNone(const std::string& path, Scenario* out) {
  std::string error;
  if (Scenario::LoadOrDefault(path, out, &error)) return true;
  std::fprintf(stderr, "NvUSBScan: %s; no devices attached\n", error.c_str());
  *out = Scenario{};
  return false;
}

Bus& GlobalBus() {
  // Never destroyed: a host may still call while the process runs its exit handlers.
  static Bus* const bus = [] {
    Scenario scenario;
    ScenarioOrNone(plat::GetEnv("NVUSB_SIM_SCENARIO"), &scenario);
    auto* b = new Bus(std::move(scenario));
    const std::string log = plat::GetEnv("NVUSB_SIM_LOG");
    if (!log.empty() && !b->SetTextLog(log))
      std::fprintf(stderr, "NvUSBScan: cannot write the call log %s\n", log.c_str());
    return b;
  }();
  return *bus;
}

}  // namespace sim
