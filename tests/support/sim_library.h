// The substitute USB access library in-process: CNT96226's loader hands out a library whose
// entry points call one sim::Bus that the test owns, so a test can read the bus's call log.
#pragma once
#include <set>
#include <string>
#include <vector>

#include "sim/bus.h"

namespace testsim {

// Installs the loader for the life of the object. Entry points named in hidden are missing
// from the library. The names the loader was asked to load are kept in Requested().
class ScopedSimLibrary {
 public:
  explicit ScopedSimLibrary(sim::Bus* bus, std::set<std::string> hidden = {});
  ~ScopedSimLibrary();
  ScopedSimLibrary(const ScopedSimLibrary&) = delete;
  ScopedSimLibrary& operator=(const ScopedSimLibrary&) = delete;
  static const std::vector<std::string>& Requested();
  // The system refuses to unload the library (until the object goes).
  static void SetUnloadFails(bool fails);
};

// The calls of the log that the filter keeps.
std::vector<sim::CallRecord> Calls(const sim::Bus& bus, sim::Fn fn, int code = -2);

// Private lock folder of the test (KQ_TEST_TMP, else a folder under /tmp).
void UsePrivateLockFolder();

}  // namespace testsim
