// The demo host: loads the driver library by name, initialises it, reports what it found and
// terminates it.
#include <cstdio>
#include <cstdlib>

#include "exports/rm305xt.h"
#include "platform/files.h"

namespace {

template <class Fn>
Fn Bind(const plat::DynamicLibrary& lib, const char* name) {
  auto fn = reinterpret_cast<Fn>(lib.Symbol(name));
  if (!fn) {
    std::fprintf(stderr, "kqhost: the driver has no export %s\n", name);
    std::exit(2);
  }
  return fn;
}

}  // namespace

int main() {
  auto lib = plat::DynamicLibrary::Load(KQ_DRIVER_FILE_NAME);
  if (!lib) {
    std::fprintf(stderr, "kqhost: cannot load %s\n", KQ_DRIVER_FILE_NAME);
    return 2;
  }
  auto initializeDriver = Bind<decltype(&InitializeDriver)>(*lib, "InitializeDriver");
  auto initializeScanner = Bind<decltype(&InitializeScanner)>(*lib, "InitializeScanner");
  auto terminateDriver = Bind<decltype(&TerminateDriver)>(*lib, "TerminateDriver");
  auto getScannerStatus = Bind<decltype(&GetScannerStatus)>(*lib, "GetScannerStatus");
  auto getScannerStatusEx = Bind<decltype(&GetScannerStatusEx)>(*lib, "GetScannerStatusEx");

  std::printf("loaded %s\n", KQ_DRIVER_FILE_NAME);
  if (initializeDriver() != 1) {
    std::fprintf(stderr, "kqhost: InitializeDriver failed\n");
    return 1;
  }
  std::printf("InitializeDriver: ok\n");
  int32_t ready = initializeScanner();
  uint8_t status = 0;
  int32_t longStatus = 0;
  getScannerStatus(0, 0, 0, &status);
  getScannerStatusEx(0, 0, 0, &longStatus);
  if (ready == 1)
    std::printf("InitializeScanner: scanner ready\n");
  else
    std::printf("InitializeScanner: no scanner (status %u, detail %d)\n", status, longStatus);
  terminateDriver();
  std::printf("TerminateDriver: ok\n");
  return 0;
}
