/*
 * Implements ScopedSimLibrary on file-level globals. The constructor stores the bus and the hidden
 * names, clears the request list and installs Load as CNT96226's library loader. Each Load records
 * the requested name and returns a new SimLibrary, whose Symbol maps the NvUSB export names to
 * free functions that forward to the one g_bus, so every loaded copy drives the same simulated
 * bus. Because the state is global, only one ScopedSimLibrary should be alive at a time. The
 * destructor removes the loader and resets the bus, the hidden names and the unload flag.
 */
#include "sim_library.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/files.h"
#include "platform/process.h"
#include "usb/nt96226.h"

namespace testsim {
namespace {

// Set only while a ScopedSimLibrary lives; the forwarders below dereference it, so they must only
// be reached within that lifetime.
sim::Bus* g_bus = nullptr;
std::set<std::string> g_hidden;
bool g_unloadFails = false;
std::vector<std::string> g_requested;

// Each forwarder has the plain signature of its export, so a caller can cast the address from
// Symbol back to that type and call it.
int EnumAvailableDevice(void* context, int (*callback)(void*, int)) {
  return g_bus->EnumAvailableDevice(context, callback);
}
int GetFirstAvailableDevice() { return g_bus->GetFirstAvailableDevice(); }
int ConnectToDevice(int h) { return g_bus->ConnectToDevice(h); }
int DisconnectDevice(int h) { return g_bus->DisconnectDevice(h); }
int ConnectIsAvailable(int h) { return g_bus->ConnectIsAvailable(h); }
int GetData(int h, unsigned char c, void* b, unsigned int n) {
  return g_bus->VenderCmdGetData(h, c, b, n);
}
int SetData(int h, unsigned char c, void* b, unsigned int n) {
  return g_bus->VenderCmdSetData(h, c, b, n);
}
int MemoryWrite(int h, unsigned int a, unsigned int n, void* b) {
  return g_bus->MemoryWrite(h, a, n, b);
}
int MemoryRead(int h, unsigned int a, unsigned int n, void* b) {
  return g_bus->MemoryRead(h, a, n, b);
}
unsigned int GetProcAddress(int h, const char* name) { return g_bus->GetProcAddress(h, name); }
int Call(int h, unsigned int v, void* b, unsigned int n) { return g_bus->Call(h, v, b, n); }
unsigned int TimeOutGet(int h) { return g_bus->DeviceTimeOutGet(h); }
int TimeOutSet(int h, unsigned int v) { return g_bus->DeviceTimeOutSet(h, v); }

// Turns a function pointer into the void* that Symbol returns.
template <class F>
void* Address(F* f) {
  return reinterpret_cast<void*>(f);
}

class SimLibrary : public plat::DynamicLibrary {
 public:
  // Refusal follows g_unloadFails, which SetUnloadFails may change at any point during the scope.
  bool Unload() override { return !g_unloadFails; }
  void* Symbol(const char* name) const override {
    // Hidden names are checked first, so they come back missing even though the table below knows
    // them.
    if (g_hidden.count(name)) return nullptr;
    const std::string n = name;
    if (n == "NvUSB_EnumAvailableDevice") return Address(&EnumAvailableDevice);
    if (n == "NvUSB_GetFirstAvailableDevice") return Address(&GetFirstAvailableDevice);
    if (n == "NvUSB_ConnectToDevice") return Address(&ConnectToDevice);
    if (n == "NvUSB_DisconnectDevice") return Address(&DisconnectDevice);
    if (n == "NvUSB_ConnectIsAvailable") return Address(&ConnectIsAvailable);
    if (n == "NvUSB_VenderCmd_GetData") return Address(&GetData);
    if (n == "NvUSB_VenderCmd_SetData") return Address(&SetData);
    if (n == "NvUSB_MemoryWrite") return Address(&MemoryWrite);
    if (n == "NvUSB_MemoryRead") return Address(&MemoryRead);
    if (n == "NvUSB_GetProcAddress") return Address(&GetProcAddress);
    if (n == "NvUSB_Call") return Address(&Call);
    if (n == "NvUSB_Cfg_DeviceTimeOutGet") return Address(&TimeOutGet);
    if (n == "NvUSB_Cfg_DeviceTimeOutSet") return Address(&TimeOutSet);
    // Any other name is missing too.
    return nullptr;
  }
};

std::unique_ptr<plat::DynamicLibrary> Load(const std::string& name) {
  // Every load is recorded, repeats included, in the order it was asked for.
  g_requested.push_back(name);
  return std::make_unique<SimLibrary>();
}

}  // namespace

ScopedSimLibrary::ScopedSimLibrary(sim::Bus* bus, std::set<std::string> hidden) {
  g_bus = bus;
  g_hidden = std::move(hidden);
  // Cleared here and not in the destructor, so a test can still read Requested() after the scope
  // has ended.
  g_requested.clear();
  CNT96226::SetLibraryLoaderForTest(&Load);
}

ScopedSimLibrary::~ScopedSimLibrary() {
  CNT96226::SetLibraryLoaderForTest(nullptr);
  g_bus = nullptr;
  g_hidden.clear();
  // g_requested is left as it is, for Requested().
  g_unloadFails = false;
}

void ScopedSimLibrary::SetUnloadFails(bool fails) { g_unloadFails = fails; }

const std::vector<std::string>& ScopedSimLibrary::Requested() { return g_requested; }

std::vector<sim::CallRecord> Calls(const sim::Bus& bus, sim::Fn fn, int code) {
  std::vector<sim::CallRecord> out;
  for (const auto& r : bus.Log())
    if (r.fn == fn && (code == -2 || r.code == code)) out.push_back(r);
  return out;
}

void UsePrivateLockFolder() {
  std::string dir = plat::GetEnv("KQ_TEST_TMP");
  // Without KQ_TEST_TMP the folder is /tmp/kq-io-test/locks; create_directories makes any missing
  // parents and is no error when the folder already exists.
  if (dir.empty()) dir = "/tmp/kq-io-test";
  dir += "/locks";
  std::filesystem::create_directories(dir);
  // The last argument 1 overwrites any KQDRV_LOCK_DIR the process already had.
  setenv("KQDRV_LOCK_DIR", dir.c_str(), 1);
}

}  // namespace testsim
