// The built substitute library, loaded by path as a host loads it, and its two variants that
// lack entry points.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "nvusb_api.h"

namespace {

const char* const kNames[] = {
    "NvUSB_EnumAvailableDevice", "NvUSB_GetFirstAvailableDevice", "NvUSB_ConnectToDevice",
    "NvUSB_DisconnectDevice",    "NvUSB_ConnectIsAvailable",      "NvUSB_VenderCmd_GetData",
    "NvUSB_VenderCmd_SetData",   "NvUSB_MemoryWrite",             "NvUSB_MemoryRead",
    "NvUSB_GetProcAddress",      "NvUSB_Call",                    "NvUSB_Cfg_DeviceTimeOutGet",
    "NvUSB_Cfg_DeviceTimeOutSet"};

std::vector<std::string> Exported(void* lib) {
  std::vector<std::string> found;
  for (const char* n : kNames) {
    if (dlsym(lib, n) != nullptr) found.push_back(n);
  }
  return found;
}

std::vector<std::string> AllBut(std::initializer_list<const char*> missing) {
  std::vector<std::string> out;
  for (const char* n : kNames) {
    bool skip = false;
    for (const char* m : missing) skip = skip || std::string(m) == n;
    if (!skip) out.push_back(n);
  }
  return out;
}

template <typename F>
F Get(void* lib, const char* name) {
  return reinterpret_cast<F>(dlsym(lib, name));
}

std::string TempPath(const std::string& name) {
  const char* dir = std::getenv("KQ_TEST_TMP");
  std::filesystem::path base = dir ? dir : std::filesystem::temp_directory_path() / "sim-lib";
  std::filesystem::create_directories(base);
  return (base / name).string();
}

// The handles an enumeration reports, which must succeed.
std::vector<int> Handles(decltype(&NvUSB_EnumAvailableDevice) enumerate) {
  std::vector<int> found;
  const int ok = enumerate(&found, [](void* ctx, int h) {
    static_cast<std::vector<int>*>(ctx)->push_back(h);
    return 1;
  });
  EXPECT_NE(ok, 0);
  return found;
}

class SimLibrary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string path = TempPath("library.scenario");
    std::ofstream(path) << "device serial=LIB-1\n"
                           "device vid=0x3A53 pid=0x0305 serial=LIB-2\n"
                           "  fault fail fn=MemoryRead n=1\n";
    // Read by each library on its first call. The libraries stay loaded (RTLD_NODELETE): their
    // bus lives as long as the process.
    setenv("NVUSB_SIM_SCENARIO", path.c_str(), 1);
  }
};

TEST_F(SimLibrary, FullBuildRunsTheProtocol) {
  void* lib = dlopen(NVUSB_SIM_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  ASSERT_NE(lib, nullptr) << dlerror();
  EXPECT_EQ(Exported(lib), AllBut({}));
  // Nothing but the entry points is visible.
  EXPECT_EQ(dlsym(lib, "_ZN3sim9GlobalBusEv"), nullptr);

  auto enumerate = Get<decltype(&NvUSB_EnumAvailableDevice)>(lib, "NvUSB_EnumAvailableDevice");
  auto connect = Get<decltype(&NvUSB_ConnectToDevice)>(lib, "NvUSB_ConnectToDevice");
  auto available = Get<decltype(&NvUSB_ConnectIsAvailable)>(lib, "NvUSB_ConnectIsAvailable");
  auto getData = Get<decltype(&NvUSB_VenderCmd_GetData)>(lib, "NvUSB_VenderCmd_GetData");
  auto setData = Get<decltype(&NvUSB_VenderCmd_SetData)>(lib, "NvUSB_VenderCmd_SetData");
  auto memRead = Get<decltype(&NvUSB_MemoryRead)>(lib, "NvUSB_MemoryRead");
  auto timeGet = Get<decltype(&NvUSB_Cfg_DeviceTimeOutGet)>(lib, "NvUSB_Cfg_DeviceTimeOutGet");
  auto timeSet = Get<decltype(&NvUSB_Cfg_DeviceTimeOutSet)>(lib, "NvUSB_Cfg_DeviceTimeOutSet");

  const std::vector<int> handles = Handles(enumerate);
  ASSERT_EQ(handles, (std::vector<int>{1, 2}));

  for (int h : handles) {
    SCOPED_TRACE(h);
    ASSERT_NE(connect(h), 0);
    EXPECT_NE(available(h), 0);
    unsigned char id[2];
    ASSERT_NE(getData(h, 4, id, 2), 0);
    EXPECT_EQ(id[0], 0x03);
    EXPECT_EQ(id[1], 0x05);
    unsigned char nvmRead[10] = {0x28, 0, 0x69, 0, 0x0A, 0x0D, 0, 0, 0x80, 0};
    unsigned char nvm[128];
    unsigned char status[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_NE(setData(h, 0, nvmRead, 10), 0);
    ASSERT_NE(getData(h, 0, nvm, 128), 0);
    ASSERT_NE(getData(h, 1, status, 4), 0);
    EXPECT_EQ(status[0] | status[1] | status[2] | status[3], 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&nvm[46])), "LIB-" + std::to_string(h));
    EXPECT_NE(timeSet(h, 30), 0);
    EXPECT_EQ(timeGet(h), 30u);
  }
  // Device 2's first memory read fails as its scenario says; nothing is ready anyway on 1.
  unsigned char buf[4];
  EXPECT_EQ(memRead(2, 0x400000, 4, buf), 0);
  dlclose(lib);
}

TEST_F(SimLibrary, VariantsLackTheirEntryPoints) {
  const struct {
    const char* path;
    std::vector<std::string> names;
  } cases[] = {
      {NVUSB_SIM_PARTIAL, AllBut({"NvUSB_GetProcAddress", "NvUSB_Call",
                                  "NvUSB_Cfg_DeviceTimeOutGet", "NvUSB_Cfg_DeviceTimeOutSet"})},
      {NVUSB_SIM_BROKEN, AllBut({"NvUSB_MemoryRead"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    void* lib = dlopen(c.path, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(lib, nullptr) << dlerror();
    EXPECT_EQ(Exported(lib), c.names);
    EXPECT_NE(dlsym(lib, "NvUSBSim_LoadScenario"), nullptr);
    auto first = Get<decltype(&NvUSB_GetFirstAvailableDevice)>(lib, "NvUSB_GetFirstAvailableDevice");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first(), 1);
    dlclose(lib);
  }
}

// One process, many scenarios: each load replaces the devices as a fresh library would have them.
TEST_F(SimLibrary, ScenarioLoadedAtRunTimeReplacesTheDevices) {
  void* lib = dlopen(NVUSB_SIM_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto load = Get<decltype(&NvUSBSim_LoadScenario)>(lib, "NvUSBSim_LoadScenario");
  auto enumerate = Get<decltype(&NvUSB_EnumAvailableDevice)>(lib, "NvUSB_EnumAvailableDevice");
  auto connect = Get<decltype(&NvUSB_ConnectToDevice)>(lib, "NvUSB_ConnectToDevice");
  auto available = Get<decltype(&NvUSB_ConnectIsAvailable)>(lib, "NvUSB_ConnectIsAvailable");
  auto getData = Get<decltype(&NvUSB_VenderCmd_GetData)>(lib, "NvUSB_VenderCmd_GetData");
  ASSERT_NE(load, nullptr);
  auto productId = [&](int h) {
    unsigned char id[2] = {};
    return getData(h, 4, id, 2) ? id[0] << 8 | id[1] : -1;
  };

  const std::string other = TempPath("other.scenario");
  std::ofstream(other) << "device pid=0x0777 handle=5\n";
  ASSERT_EQ(load(other.c_str()), 1);
  EXPECT_EQ(Handles(enumerate), std::vector<int>{5});
  ASSERT_EQ(connect(5), 1);
  EXPECT_EQ(productId(5), 0x0777);

  // The default scenario: one RM-305XT on handle 1; the earlier connection is gone with its
  // device.
  ASSERT_EQ(load(nullptr), 1);
  EXPECT_EQ(available(5), 0);
  EXPECT_EQ(Handles(enumerate), std::vector<int>{1});
  EXPECT_EQ(productId(1), -1);  // not connected yet
  ASSERT_EQ(connect(1), 1);
  EXPECT_EQ(productId(1), 0x0305);

  // A file that cannot be read leaves no devices.
  EXPECT_EQ(load(TempPath("missing.scenario").c_str()), 0);
  EXPECT_TRUE(Handles(enumerate).empty());
  EXPECT_EQ(available(1), 0);

  // The suite's scenario again, for the tests after this one.
  ASSERT_EQ(load(std::getenv("NVUSB_SIM_SCENARIO")), 1);
  EXPECT_EQ(Handles(enumerate), (std::vector<int>{1, 2}));
  dlclose(lib);
}

// Another process may rewrite the scenario file between steps: the library reads it again at
// its next device-list call (as after a device change) and numbers the new devices afresh.
TEST_F(SimLibrary, RewrittenScenarioFileIsReadAtTheNextEnumeration) {
  void* lib = dlopen(NVUSB_SIM_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto load = Get<decltype(&NvUSBSim_LoadScenario)>(lib, "NvUSBSim_LoadScenario");
  auto enumerate = Get<decltype(&NvUSB_EnumAvailableDevice)>(lib, "NvUSB_EnumAvailableDevice");
  auto first = Get<decltype(&NvUSB_GetFirstAvailableDevice)>(lib, "NvUSB_GetFirstAvailableDevice");
  auto connect = Get<decltype(&NvUSB_ConnectToDevice)>(lib, "NvUSB_ConnectToDevice");
  auto getData = Get<decltype(&NvUSB_VenderCmd_GetData)>(lib, "NvUSB_VenderCmd_GetData");
  auto productId = [&](int h) {
    unsigned char id[2] = {};
    return getData(h, 4, id, 2) ? id[0] << 8 | id[1] : -1;
  };

  const std::string path = TempPath("rewritten.scenario");
  std::ofstream(path, std::ios::trunc) << "device pid=0x0101 handle=3\n";
  ASSERT_EQ(load(path.c_str()), 1);
  EXPECT_EQ(Handles(enumerate), std::vector<int>{3});
  ASSERT_EQ(connect(3), 1);
  EXPECT_EQ(productId(3), 0x0101);

  std::ofstream(path, std::ios::trunc) << "device pid=0x0202\n"
                                          "  fault delay fn=GetData code=4 n=1 ms=1\n"
                                          "device pid=0x0303\n";
  EXPECT_EQ(first(), 1);
  EXPECT_EQ(productId(3), -1);  // gone with its scenario
  EXPECT_EQ(Handles(enumerate), (std::vector<int>{1, 2}));
  ASSERT_EQ(connect(1), 1);
  EXPECT_EQ(productId(1), 0x0202);  // the delayed call answers as it would have

  ASSERT_EQ(load(std::getenv("NVUSB_SIM_SCENARIO")), 1);
  dlclose(lib);
}

}  // namespace
