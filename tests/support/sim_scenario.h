// Loads a scenario of the test's folder (KQ_SCENARIO_DIR) into the substitute access library
// that the driver loads by name, so that one test process runs many scenarios.
#pragma once
#include <string>

#include "platform/files.h"

inline bool LoadSimScenario(const std::string& name) {
  // Stays loaded for the process: the driver's loads of the same library share its devices.
  static const auto access = plat::DynamicLibrary::Load(KQ_ACCESS_FILE_NAME);
  if (!access) return false;
  auto load = reinterpret_cast<int (*)(const char*)>(access->Symbol("NvUSBSim_LoadScenario"));
  const std::string path = std::string(KQ_SCENARIO_DIR) + "/" + name + ".scn";
  return load != nullptr && load(path.c_str()) == 1;
}
