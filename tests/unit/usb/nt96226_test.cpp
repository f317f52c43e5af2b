/*
 * Tests the CNT96226 wrapper around the dynamically loaded scanner library in three settings:
 * substitute libraries built into separate folders, the log trace written when a load fails, and
 * an in-process simulated bus whose log shows which calls reach the library. Each fixture replaces
 * the library loader with SetLibraryLoaderForTest and resets it to nullptr in TearDown, so a later
 * test gets the default loader back. The built libraries read their scenario from
 * NVUSB_SIM_SCENARIO, which the suite setup writes before any test of that fixture runs.
 */
#include "usb/nt96226.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "core/log.h"
#include "log_test_support.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "sim/scenario.h"
#include "sim_library.h"

namespace {

using sim::Fn;

// ---- The built substitute library, loaded by its production name from a build folder ----

std::string g_folder;

// The name is whatever CNT96226 asks for; only the folder comes from UseBuild.
std::unique_ptr<plat::DynamicLibrary> LoadFromFolder(const std::string& name) {
  return plat::DynamicLibrary::Load(g_folder + "/" + name);
}

// Binds CNT96226 to the library of one build folder. The library stays loaded for the rest of
// the process, so its simulated bus (and the scenario it read) lives on between objects.
void UseBuild(const char* folder) {
  g_folder = folder;
  // Never freed and keyed by folder, so each build's library is loaded once and stays mapped even
  // after static destruction.
  static auto* const kept = new std::map<std::string, std::unique_ptr<plat::DynamicLibrary>>;
  // The count check keeps a second test on the same folder from loading it again.
  if (!kept->count(folder)) (*kept)[folder] = LoadFromFolder(CNT96226::LibraryName());
  CNT96226::SetLibraryLoaderForTest(&LoadFromFolder);
}

class BuiltLibraryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Read by each build's bus when it is first used: two RM-305XT with their serials.
    std::string dir = plat::GetEnv("KQ_TEST_TMP");
    // Falls back to a fixed folder when the variable is unset.
    if (dir.empty()) dir = "/tmp/kq-usb-test";
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/two-devices.txt";
    std::ofstream(path) << "device serial=S1\ndevice serial=S2\n";
    // The last argument overwrites any value already in the environment.
    setenv("NVUSB_SIM_SCENARIO", path.c_str(), 1);
  }
  void TearDown() override { CNT96226::SetLibraryLoaderForTest(nullptr); }
};

TEST_F(BuiltLibraryTest, FullLibraryEnumeratesAndTalksToEveryDevice) {
  UseBuild(KQ_SIM_FULL_DIR);
  CNT96226 cnt;
  ASSERT_TRUE(cnt.IsLibraryLoaded());
  // Enumerating again must not add to the table: two devices both rounds.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(cnt.EnumAvailableDevice(), 1);
    ASSERT_EQ(cnt.DeviceCount(), 2) << "round " << round;
  }
  for (int i = 0; i < 2; ++i) {
    const int h = cnt.DeviceHandle(i);
    EXPECT_GT(h, 0);
    ASSERT_EQ(cnt.ConnectToDevice(h), 1);
    EXPECT_EQ(cnt.ConnectIsAvailable(h), 1);
    uint8_t id[2] = {};
    // Selector 3 returns two identification bytes, checked against fixed values.
    ASSERT_EQ(cnt.VenderCmd_GetData(h, 3, id, 2), 1);
    EXPECT_EQ(id[0], 0x3A);
    EXPECT_EQ(id[1], 0x53);
    EXPECT_EQ(cnt.DeviceTimeOutSet(h, 20), 1);
    EXPECT_EQ(cnt.DeviceTimeOut(), 20u);
  }
  // An index past the two devices yields handle 0.
  EXPECT_EQ(cnt.DeviceHandle(2), 0);
}

TEST_F(BuiltLibraryTest, PartialLibraryLacksOnlyTheOptionalMembers) {
  UseBuild(KQ_SIM_PARTIAL_DIR);
  CNT96226 cnt;
  ASSERT_TRUE(cnt.IsLibraryLoaded());
  EXPECT_EQ(cnt.Initialize(), 1);
  ASSERT_EQ(cnt.EnumAvailableDevice(), 1);
  const int h = cnt.DeviceHandle(0);
  ASSERT_EQ(cnt.ConnectToDevice(h), 1);
  // The set fails without the entry point, yet the value is still stored, as the next line shows.
  EXPECT_EQ(cnt.DeviceTimeOutSet(h, 7), 0);  // no time-out entry point
  EXPECT_EQ(cnt.DeviceTimeOut(), 7u);
}

TEST_F(BuiltLibraryTest, LibraryWithoutARequiredEntryPointStaysUnloaded) {
  UseBuild(KQ_SIM_BROKEN_DIR);
  CNT96226 cnt;
  // With a required entry point missing the wrapper counts as unloaded and every call below
  // returns 0.
  EXPECT_FALSE(cnt.IsLibraryLoaded());
  EXPECT_EQ(cnt.EnumAvailableDevice(), 0);
  EXPECT_EQ(cnt.DeviceCount(), 0);
  EXPECT_EQ(cnt.ConnectToDevice(1), 0);
  EXPECT_EQ(cnt.Initialize(), 0);
}

TEST_F(BuiltLibraryTest, MissingLibraryLeavesEveryMemberFailing) {
  UseBuild("/nonexistent-folder");
  CNT96226 cnt;
  EXPECT_FALSE(cnt.IsLibraryLoaded());
  EXPECT_EQ(cnt.Open(), 0);
  EXPECT_EQ(cnt.EnumAvailableDevice(), 0);
  uint8_t b[4];
  EXPECT_EQ(cnt.VenderCmd_GetData(1, 1, b, 4), 0);
  // Close reports success even though nothing was loaded.
  EXPECT_EQ(cnt.Close(), 1);
}

// ---- The trace of a library that does not load ----

std::string g_loadName;

// Ignores the name CNT96226 asks for and loads g_loadName exactly as given.
std::unique_ptr<plat::DynamicLibrary> LoadTheGivenName(const std::string&) {
  return plat::DynamicLibrary::Load(g_loadName);
}

// A file that is no library.
void WriteNonLibrary(const std::string& path) { std::ofstream(path) << std::string(256, 'x'); }

class LoadTraceTest : public logtest::LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    UseSettings(Key(1, 0));
    LogStart();
    CNT96226::SetLibraryLoaderForTest(&LoadTheGivenName);
  }
  void TearDown() override {
    CNT96226::SetLibraryLoaderForTest(nullptr);
    if (!ownCopy_.empty()) std::filesystem::remove(ownCopy_);
    LogFixture::TearDown();
  }
  // The trace line after the failed load of this name.
  std::string ErrorLineLoading(const std::string& name) {
    g_loadName = name;
    {
      // Scoped so the object is destroyed before LogStop and the log is read.
      CNT96226 cnt;
      EXPECT_FALSE(cnt.IsLibraryLoaded()) << name;
    }
    LogStop();
    for (const std::string& line : logtest::SplitLines(LogText()))
      if (line.find("System return error code = ") != std::string::npos) return line;
    return "<no error line>";
  }
  std::string ownCopy_;  // removed after the test
};

TEST_F(LoadTraceTest, TheErrorLineGivesTheLoadersReason) {
  // A path that does not exist; the line must hold the loader's own message for it.
  const std::string missing = folder_ + "absent/libNvUSBScan.so";
  EXPECT_NE(ErrorLineLoading(missing).find(missing + ": cannot open shared object file"),
            std::string::npos)
      << LogText();
}

TEST_F(LoadTraceTest, AFileThatIsNoLibraryIsNamedWithItsReason) {
  const std::string path = folder_ + "libNvUSBScan.so";
  WriteNonLibrary(path);
  // A file of 256 'x' bytes is found but refused by the loader as not ELF.
  EXPECT_NE(ErrorLineLoading(path).find(path + ": invalid ELF header"), std::string::npos)
      << LogText();
}

// The program's own folder is searched first: its refused copy is what the host writer must
// hear about, not only that the loader's path has none.
TEST_F(LoadTraceTest, ARefusedCopyInTheProgramsFolderIsNamedBeforeTheSearch) {
  // A bare name, no folder, so the search runs; the process id keeps the name apart from other
  // runs.
  const std::string name = "libkq-refused-" + std::to_string(plat::CurrentProcessId()) + ".so";
  // /proc/self/exe resolves to the running test binary, whose folder is searched first.
  ownCopy_ = (std::filesystem::canonical("/proc/self/exe").parent_path() / name).string();
  WriteNonLibrary(ownCopy_);
  const std::string line = ErrorLineLoading(name);
  const size_t own = line.find(ownCopy_ + ": invalid ELF header");
  const size_t search = line.find(name + ": cannot open shared object file");
  EXPECT_NE(own, std::string::npos) << line;
  EXPECT_NE(search, std::string::npos) << line;
  // Both reasons appear on one line, the program folder's copy first.
  EXPECT_LT(own, search) << line;
}

// ---- In-process bus: what reaches the library ----

class SimBusTest : public ::testing::Test {
 protected:
  sim::Bus bus_;
  std::unique_ptr<testsim::ScopedSimLibrary> lib_;
  // Resetting first ends the old binding before the new one is built; plain assignment would build
  // the new one while the old still existed.
  void Bind(std::set<std::string> hidden = {}) {
    lib_.reset();
    lib_ = std::make_unique<testsim::ScopedSimLibrary>(&bus_, std::move(hidden));
  }
};

TEST_F(SimBusTest, LoadsTheLibraryByItsProductionName) {
  Bind();
  CNT96226 cnt;
  EXPECT_TRUE(cnt.IsLibraryLoaded());
  // Only one load request, and it is by the production file name.
  ASSERT_EQ(testsim::ScopedSimLibrary::Requested().size(), 1u);
  EXPECT_EQ(testsim::ScopedSimLibrary::Requested()[0], "libNvUSBScan.so");
}

TEST_F(SimBusTest, EachRequiredEntryPointIsNeededAndEachOptionalOneIsNot) {
  const struct {
    const char* name;
    bool required;
  } cases[] = {
      {"NvUSB_EnumAvailableDevice", true}, {"NvUSB_GetFirstAvailableDevice", true},
      {"NvUSB_ConnectToDevice", true},     {"NvUSB_ConnectIsAvailable", true},
      {"NvUSB_VenderCmd_GetData", true},   {"NvUSB_VenderCmd_SetData", true},
      {"NvUSB_MemoryWrite", true},         {"NvUSB_MemoryRead", true},
      {"NvUSB_GetProcAddress", false},     {"NvUSB_Call", false},
      {"NvUSB_Cfg_DeviceTimeOutGet", false}, {"NvUSB_Cfg_DeviceTimeOutSet", false},
      {"NvUSB_DisconnectDevice", false},
  };
  for (const auto& c : cases) {
    // Hides just this entry point from the bound library.
    Bind({c.name});
    // Cleared so the empty-log check sees only calls made in this case.
    bus_.ClearLog();
    CNT96226 cnt;
    EXPECT_EQ(cnt.IsLibraryLoaded(), !c.required) << c.name;
    EXPECT_EQ(cnt.EnumAvailableDevice(), c.required ? 0 : 1) << c.name;
    // A library refused for a missing required entry point sends nothing to the bus.
    if (c.required) EXPECT_TRUE(bus_.Log().empty()) << c.name;
  }
}

TEST_F(SimBusTest, InvalidArgumentsFailWithoutCallingTheLibrary) {
  Bind();
  CNT96226 cnt;
  ASSERT_EQ(cnt.EnumAvailableDevice(), 1);
  const int h = cnt.DeviceHandle(0);
  ASSERT_EQ(cnt.ConnectToDevice(h), 1);
  // From here the log must stay empty through every invalid call below.
  bus_.ClearLog();
  uint8_t buf[8] = {};
  // Each invalid form in turn: zero length, null buffer, handle 0 or negative, and a zero-length
  // or null memory read.
  EXPECT_EQ(cnt.VenderCmd_GetData(h, 1, buf, 0), 0);
  EXPECT_EQ(cnt.VenderCmd_GetData(h, 1, nullptr, 4), 0);
  EXPECT_EQ(cnt.VenderCmd_GetData(0, 1, buf, 4), 0);
  EXPECT_EQ(cnt.VenderCmd_SetData(-1, 0, buf, 4), 0);
  EXPECT_EQ(cnt.VenderCmd_SetData(h, 0, buf, 0), 0);
  EXPECT_EQ(cnt.MemoryRead(h, 0x400000, 0, buf), 0);
  EXPECT_EQ(cnt.MemoryRead(h, 0x400000, 4, nullptr), 0);
  EXPECT_EQ(cnt.ConnectToDevice(0), 0);
  EXPECT_EQ(cnt.ConnectIsAvailable(0), 0);
  EXPECT_EQ(cnt.DeviceTimeOutSet(0, 42), 0);
  EXPECT_EQ(cnt.DeviceTimeOut(), 42u);  // stored before the handle is looked at
  EXPECT_TRUE(bus_.Log().empty());
  // And the valid forms do reach it, with their arguments.
  EXPECT_EQ(cnt.DeviceTimeOutSet(h, 30), 1);
  // Filters the bus log down to the calls of one function.
  auto set = testsim::Calls(bus_, Fn::DeviceTimeOutSet);
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0].value, 30u);
  EXPECT_EQ(set[0].handle, h);
}

TEST_F(SimBusTest, EnumerationKeepsAtMostTwentySixPositiveHandles) {
  Bind();
  CNT96226 cnt;
  ASSERT_EQ(cnt.EnumAvailableDevice(), 1);
  // The default bus reports one device.
  ASSERT_EQ(cnt.DeviceCount(), 1);
  // A fresh enumeration starts from an empty table.
  ASSERT_EQ(cnt.EnumAvailableDevice(), 1);
  EXPECT_EQ(cnt.DeviceCount(), 1);
  // The callback refuses a null context and non-positive handles with 0.
  EXPECT_EQ(CNT96226::CountAvailableDeviceCallbackFunc(nullptr, 5), 0);
  EXPECT_EQ(CNT96226::CountAvailableDeviceCallbackFunc(&cnt, 0), 0);
  EXPECT_EQ(CNT96226::CountAvailableDeviceCallbackFunc(&cnt, -3), 0);
  // The enumerated device already holds slot 0, so handles 2 to 26 fill the table to 26 entries.
  for (int h = 2; h <= 26; ++h) EXPECT_EQ(CNT96226::CountAvailableDeviceCallbackFunc(&cnt, h), 1);
  EXPECT_EQ(cnt.DeviceCount(), 26);
  // A 27th handle is refused and the count stays 26; slot 25 holds handle 26.
  EXPECT_EQ(CNT96226::CountAvailableDeviceCallbackFunc(&cnt, 27), 0);
  EXPECT_EQ(cnt.DeviceCount(), 26);
  EXPECT_EQ(cnt.DeviceHandle(25), 26);
}

TEST_F(SimBusTest, CloseUnloadsAndLaterCallsFail) {
  Bind();
  CNT96226 cnt;
  ASSERT_EQ(cnt.EnumAvailableDevice(), 1);
  const int h = cnt.DeviceHandle(0);
  EXPECT_EQ(cnt.Close(), 1);
  EXPECT_FALSE(cnt.IsLibraryLoaded());
  bus_.ClearLog();
  EXPECT_EQ(cnt.ConnectToDevice(h), 0);
  // After Close, calls fail in the wrapper and never reach the bus.
  EXPECT_TRUE(bus_.Log().empty());
  EXPECT_EQ(cnt.Close(), 1);  // nothing loaded: still success
}

TEST_F(SimBusTest, AFailedUnloadIsReported) {
  Bind();
  CNT96226 cnt;
  ASSERT_TRUE(cnt.IsLibraryLoaded());
  testsim::ScopedSimLibrary::SetUnloadFails(true);
  // The failed unload makes Close return 0, but the wrapper still counts as unloaded, so the
  // second Close returns 1.
  EXPECT_EQ(cnt.Close(), 0);
  EXPECT_FALSE(cnt.IsLibraryLoaded());  // the handle is given up either way
  EXPECT_EQ(cnt.Close(), 1);
}

}  // namespace
