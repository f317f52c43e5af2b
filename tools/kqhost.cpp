// The demo host: loads the driver library by name, initialises it, reports what it found, the
// road the driver took to the USB device (its access library in this process, or the broker
// service) and the scanner's serial number from its non-volatile memory, and terminates it.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/files.h"
#include "rm305xt/rm305xt.h"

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
  auto getDeviceList = Bind<decltype(&GetDeviceList)>(*lib, "GetDeviceList");
  auto destroyDeviceList = Bind<decltype(&DestroyDeviceList)>(*lib, "DestroyDeviceList");
  auto selectDevice = Bind<decltype(&SelectDevice)>(*lib, "SelectDevice");
  auto readNVMData = Bind<decltype(&ReadNVMData)>(*lib, "ReadNVMData");

  std::printf("loaded %s\n", KQ_DRIVER_FILE_NAME);
  if (initializeDriver() != 1) {
    std::fprintf(stderr, "kqhost: InitializeDriver failed\n");
    return 1;
  }
  std::printf("InitializeDriver: ok\n");

  DeviceInfo* infos = nullptr;
  uint32_t count = 0;
  getDeviceList(&infos, &count, 0);
  std::printf("GetDeviceList: %u device(s)\n", count);
  std::string first;
  for (uint32_t i = 0; i < count; ++i) {
    const char* name = infos[i].szName;
    std::printf("  %s\n", name);
    if (i == 0) first = name;
  }
  destroyDeviceList(infos);
  if (!first.empty()) std::printf("SelectDevice %s: %d\n", first.c_str(), selectDevice(first.c_str()));

  int32_t ready = initializeScanner();
  uint8_t status = 0;
  int32_t longStatus = 0;
  getScannerStatus(0, 0, 0, &status);
  getScannerStatusEx(0, 0, 0, &longStatus);
  if (ready == 1)
    std::printf("InitializeScanner: scanner ready\n");
  else
    std::printf("InitializeScanner: no scanner (status %u, detail %d)\n", status, longStatus);
  // The driver loads the access library, for as long as the scanner is open, only when no
  // broker service's window answers.
  if (plat::DynamicLibrary::IsLoaded(KQ_ACCESS_FILE_NAME))
    std::printf("USB access: %s, loaded into this program\n", KQ_ACCESS_FILE_NAME);
  else if (ready == 1)
    std::printf("USB access: through the broker service (%s not loaded here)\n",
                KQ_ACCESS_FILE_NAME);
  else
    std::printf("USB access: no %s loaded and no scanner open\n", KQ_ACCESS_FILE_NAME);
  int32_t nvmRead = 0;
  if (ready == 1) {
    NVMData nvm;
    nvmRead = readNVMData(&nvm);
    if (nvmRead == 1)
      std::printf("ReadNVMData: serial %.*s\n", static_cast<int>(sizeof nvm.SN), nvm.SN);
    else
      std::printf("ReadNVMData: failed\n");
  }
  terminateDriver();
  std::printf("TerminateDriver: ok\n");
  return ready == 1 && nvmRead == 1 ? 0 : 1;
}
