// The simulator's scenario text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/scenario.h"

// Each input, zero bytes included, is parsed whole as scenario text; the result and error are
// discarded.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sim::Scenario scenario;
  std::string error;
  (void)sim::Scenario::Parse(std::string(reinterpret_cast<const char*>(data), size), &scenario,
                             &error);
  return 0;
}
