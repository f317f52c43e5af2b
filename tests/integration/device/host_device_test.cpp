// A host's device sequence through the built library, loaded by name, against the substitute
// USB access library. Each test loads its scenario into the access library in-process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/named_lock.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "rm305xt/rm305xt.h"
#include "settings_writer.h"

namespace {

struct Info {  // the first bytes of a DeviceInfo record
  char szName[256];
  char szVendor[64];
  char szProduct[64];
  char szSerial[128];
  uint16_t wVendorId, wProductId;
  uint8_t pad[124];
  int32_t kind;
  uint8_t rest[380];
};
static_assert(sizeof(Info) == 1024);

// Names of the two scanners of the two-scanner scenarios.
const char kNameA[] = "usb:0x3A53:0x0305:SN-A";
const char kNameB[] = "usb:0x3A53:0x0305:SN-B";
// Device lock of the scanner with chip handle 2.
const char kLockB[] = "Global\\KQDrv2006ACCESSB";

std::string SimLogPath() { return TestFolder() + "sim.log"; }

std::string ScenarioPath(const std::string& name) {
  return std::string(KQ_SCENARIO_DIR) + "/" + name + ".scn";
}

using LoadScenarioFn = int (*)(const char* path);

std::vector<std::string> SimLog() {
  std::ifstream in(SimLogPath());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

size_t Count(const std::vector<std::string>& lines, const std::string& what) {
  size_t n = 0;
  for (const auto& l : lines) n += l.find(what) != std::string::npos;
  return n;
}

// Handle of the last full INQUIRY command block sent, or -1.
int LastInquiryHandle() {
  int handle = -1;
  for (const auto& l : SimLog()) {
    if (l.find("out=12000000A5") == std::string::npos) continue;
    size_t h = l.find(" h=");
    if (h != std::string::npos) handle = std::stoi(l.substr(h + 3));
  }
  return handle;
}

// The access library the driver loads, with the scenario loaded into it. The simulated devices
// live there: it stays loaded for the whole process, as a real device stays attached while the
// driver unloads and loads its library.
std::unique_ptr<plat::DynamicLibrary> LoadAccessLibrary(const std::string& scenario) {
  auto access = plat::DynamicLibrary::Load(KQ_ACCESS_FILE_NAME);
  if (!access) return nullptr;
  auto load = reinterpret_cast<LoadScenarioFn>(access->Symbol("NvUSBSim_LoadScenario"));
  if (!load || load(ScenarioPath(scenario).c_str()) != 1) return nullptr;
  return access;
}

class HostDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    lib_ = plat::DynamicLibrary::Load(KQ_DRIVER_FILE_NAME);
    ASSERT_NE(lib_, nullptr);
    Bind(initializeDriver, "InitializeDriver");
    Bind(initializeScanner, "InitializeScanner");
    Bind(terminateDriver, "TerminateDriver");
    Bind(selectDevice, "SelectDevice");
    Bind(getDeviceList, "GetDeviceList");
    Bind(destroyDeviceList, "DestroyDeviceList");
    Bind(getScannerStatus, "GetScannerStatus");
    Bind(getScannerStatusEx, "GetScannerStatusEx");
  }
  // Every test starts here: a fresh call log, the scenario's devices, an initialised driver.
  void Start(const std::string& scenario) {
    plat::RemoveFile(SimLogPath());
    access_ = LoadAccessLibrary(scenario);
    ASSERT_NE(access_, nullptr) << scenario;
    // The selected name survives TerminateDriver: start from none, as a new process does.
    ASSERT_EQ(selectDevice(""), 1);
    ASSERT_EQ(initializeDriver(), 1);
    started_ = true;
  }
  void TearDown() override {
    if (started_) EXPECT_EQ(terminateDriver(), 1);
  }
  template <class Fn>
  void Bind(Fn& fn, const char* name) {
    fn = reinterpret_cast<Fn>(lib_->Symbol(name));
    ASSERT_NE(fn, nullptr) << name;
  }

  // The pair GetScannerStatus / GetScannerStatusEx report.
  std::pair<int, int> Status() {
    uint8_t s = 0;
    int32_t l = 0;
    getScannerStatus(0, 0, 0, &s);
    getScannerStatusEx(0, 0, 0, &l);
    return {s, l};
  }

  std::vector<std::string> ListNames(int32_t mode, int32_t* ret) {
    DeviceInfo* infos = nullptr;
    uint32_t count = 99;
    *ret = getDeviceList(&infos, &count, mode);
    std::vector<std::string> names;
    auto* records = reinterpret_cast<Info*>(infos);
    for (uint32_t i = 0; i < count; ++i) names.emplace_back(records[i].szName);
    if (count == 0) EXPECT_EQ(infos, nullptr);
    destroyDeviceList(infos);
    return names;
  }

  std::unique_ptr<plat::DynamicLibrary> access_;
  std::unique_ptr<plat::DynamicLibrary> lib_;
  bool started_ = false;
  decltype(&InitializeDriver) initializeDriver = nullptr;
  decltype(&InitializeScanner) initializeScanner = nullptr;
  decltype(&TerminateDriver) terminateDriver = nullptr;
  decltype(&SelectDevice) selectDevice = nullptr;
  decltype(&GetDeviceList) getDeviceList = nullptr;
  decltype(&DestroyDeviceList) destroyDeviceList = nullptr;
  decltype(&GetScannerStatus) getScannerStatus = nullptr;
  decltype(&GetScannerStatusEx) getScannerStatusEx = nullptr;
};

TEST_F(HostDevice, NoDevice) {
  ASSERT_NO_FATAL_FAILURE(Start("no_device"));
  // Before initialisation a name is only remembered.
  EXPECT_EQ(selectDevice("usb:0x3A53:0x0305:NOT-THERE"), 1);
  EXPECT_EQ(selectDevice(""), 1);
  int32_t ret = -1;
  EXPECT_TRUE(ListNames(0, &ret).empty());
  EXPECT_EQ(ret, 0);
  EXPECT_TRUE(ListNames(2, &ret).empty());
  EXPECT_EQ(ret, 1);

  // The supported models.
  DeviceInfo* infos = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(getDeviceList(&infos, &count, 1), 1);
  ASSERT_EQ(count, 1u);
  const auto* model = reinterpret_cast<const Info*>(infos);
  EXPECT_STREQ(model->szName, "usb:0x3A53:0x0305");
  EXPECT_EQ(model->kind, 1);
  EXPECT_EQ(model->wVendorId, 0x3A53);
  EXPECT_EQ(model->wProductId, 0x0305);
  destroyDeviceList(infos);

  // Three attempts per call, and the count starts again at the next call.
  for (int call = 1; call <= 2; ++call) {
    size_t before = Count(SimLog(), "NvUSB_EnumAvailableDevice");
    EXPECT_EQ(initializeScanner(), 0);
    EXPECT_EQ(Count(SimLog(), "NvUSB_EnumAvailableDevice") - before, 3u) << "call " << call;
    EXPECT_EQ(Status(), std::make_pair(129, 2019));
  }
}

TEST_F(HostDevice, OneScanner) {
  ASSERT_NO_FATAL_FAILURE(Start("one_scanner"));
  int32_t ret = 0;
  auto names = ListNames(0, &ret);
  EXPECT_EQ(ret, 1);
  ASSERT_EQ(names, std::vector<std::string>{"usb:0x3A53:0x0305:RM305XT-0001"});
  EXPECT_EQ(selectDevice(names[0].c_str()), 1);
  EXPECT_EQ(initializeScanner(), 1);
  EXPECT_EQ(Status(), std::make_pair(0, 0));

  // The current scanner again: nothing is sent. The list is not enumerated again.
  size_t lines = SimLog().size();
  EXPECT_EQ(selectDevice(names[0].c_str()), 1);
  EXPECT_EQ(ListNames(0, &ret), names);
  EXPECT_EQ(SimLog().size(), lines);

  // A name longer than 255 characters changes nothing.
  EXPECT_EQ(selectDevice(std::string(256, 'x').c_str()), 0);
  EXPECT_EQ(Status(), std::make_pair(151, 2005));
  EXPECT_EQ(selectDevice(names[0].c_str()), 1);
  EXPECT_EQ(SimLog().size(), lines);
}

// The set-up data a host reads and sets before its first job.
TEST_F(HostDevice, AbilitiesNvmAndScanParameters) {
  const std::string folder = TestFolder();
  plat::RemoveFile(folder + "KQDrv.txt");
  ClearTestSettings();
  WriteTestSetting("SAVEPATH", folder);
  WriteTestSetting("DEBUGLEVEL", 1u);
  ASSERT_NO_FATAL_FAILURE(Start("one_scanner"));
  auto getAbilityEx = reinterpret_cast<decltype(&GetScannerAbilityEx)>(lib_->Symbol("GetScannerAbilityEx"));
  auto readNvm = reinterpret_cast<decltype(&ReadNVMData)>(lib_->Symbol("ReadNVMData"));
  auto setParameter = reinterpret_cast<decltype(&SetScanParameter)>(lib_->Symbol("SetScanParameter"));
  ASSERT_TRUE(getAbilityEx && readNvm && setParameter);
  ASSERT_EQ(initializeScanner(), 1);

  ScannerAbilityEx ability;
  std::memset(&ability, 0xEE, sizeof ability);
  EXPECT_EQ(getAbilityEx(&ability), 1);
  EXPECT_STREQ(ability.szVendor, "PERIVAN");
  EXPECT_STREQ(ability.szProduct, "RM-305XT");
  EXPECT_STREQ(ability.szInterface, "USB");
  EXPECT_EQ(std::string(ability.Port, 3), "USB");
  EXPECT_EQ(+ability.wFlagsD, 0x54);  // sheet feeder front, rear, duplex
  EXPECT_EQ(+ability.wInquiry81, 2592);

  NVMData nvm;
  std::memset(&nvm, 0xEE, sizeof nvm);
  EXPECT_EQ(readNvm(&nvm), 1);
  EXPECT_STREQ(nvm.SN, "RM305XT-0001");

  ScanParameter valid{};
  valid.ScanMode = 4;
  valid.BitPerPixel = 24;
  valid.ScanMethod = 1;
  valid.XRes = valid.YRes = 300;
  valid.PixelNum = 2480;
  EXPECT_EQ(setParameter(&valid), 1);
  EXPECT_EQ(Status(), std::make_pair(0, 0));

  const struct {
    const char* message;
    void (*spoil)(ScanParameter*);
  } invalid[] = {
      {"Unknown scan mode", [](ScanParameter* p) { p->ScanMode = 5; }},
      {"Device does not support this scan mode or bit per pixel.",
       [](ScanParameter* p) { p->BitPerPixel = 25; }},
      {"Device does not support this scan method", [](ScanParameter* p) { p->ScanMethod = 0; }},
      {"Resolution exceed device's resolution", [](ScanParameter* p) { p->XRes = p->YRes = 1200; }},
  };
  for (const auto& c : invalid) {
    ScanParameter p = valid;
    c.spoil(&p);
    EXPECT_EQ(setParameter(&p), 0) << c.message;
    EXPECT_EQ(Status(), std::make_pair(151, 2005)) << c.message;
  }
  EXPECT_EQ(terminateDriver(), 1);
  started_ = false;

  std::ifstream in(folder + "KQDrv.txt", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  const std::string log = text.str();
  ClearTestSettings();
  std::vector<std::string> lines = {"<= GetLogicalScannerAbilityEx ret = 1", "<= ReadNVMData ret = 1",
                                    "<= SetScanParameter ret = 1", "<= SetScanParameter ret = 0"};
  for (const auto& c : invalid) lines.push_back(std::string("Check Scan Parameter error = ") + c.message);
  for (const std::string& line : lines)
    EXPECT_NE(log.find(line + "\r\n"), std::string::npos) << "missing line: " << line;
}

TEST_F(HostDevice, UnsupportedBeside) {
  ASSERT_NO_FATAL_FAILURE(Start("unsupported_beside"));
  int32_t ret = 0;
  EXPECT_EQ(ListNames(0, &ret), std::vector<std::string>{kNameA});
  EXPECT_EQ(initializeScanner(), 1);
  EXPECT_EQ(LastInquiryHandle(), 2);
}

TEST_F(HostDevice, TwoScannersBySerial) {
  ASSERT_NO_FATAL_FAILURE(Start("two_scanners"));
  int32_t ret = 0;
  EXPECT_EQ(ListNames(0, &ret), (std::vector<std::string>{kNameA, kNameB}));
  EXPECT_EQ(selectDevice(kNameB), 1);
  EXPECT_EQ(initializeScanner(), 1);
  EXPECT_EQ(LastInquiryHandle(), 2);

  // Switching sets the other scanner up at once.
  EXPECT_EQ(selectDevice(kNameA), 1);
  EXPECT_EQ(LastInquiryHandle(), 1);
  size_t lines = SimLog().size();
  EXPECT_EQ(selectDevice(""), 1);  // the first one is current already
  EXPECT_EQ(SimLog().size(), lines);

  EXPECT_EQ(selectDevice("usb:0x3A53:0x0305:SN-C"), 0);
  EXPECT_EQ(Status(), std::make_pair(129, 2019));
  EXPECT_EQ(selectDevice(""), 1);  // still the current one
  EXPECT_EQ(SimLog().size(), lines);
}

// Switching to the second scanner, whose set-up meets the scenario's fault.
struct SwitchCase {
  const char* name;
  const char* scenario;
  int selected;             // what SelectDevice returns
  std::pair<int, int> status;
  int inquiryHandle;        // of the last full INQUIRY; 0: not checked
  int requestSenses;        // REQUEST SENSE blocks sent; -1: not checked
};

class HostDeviceSwitch : public HostDevice, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(HostDeviceSwitch, SecondScannerSetUp) {
  const SwitchCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Start(c.scenario));
  EXPECT_EQ(initializeScanner(), 1);
  EXPECT_EQ(selectDevice(kNameB), c.selected);
  EXPECT_EQ(Status(), c.status);
  if (c.inquiryHandle != 0) EXPECT_EQ(LastInquiryHandle(), c.inquiryHandle);
  if (c.requestSenses >= 0)
    EXPECT_EQ(Count(SimLog(), "out=03"), static_cast<size_t>(c.requestSenses));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, HostDeviceSwitch,
    ::testing::Values(SwitchCase{"TransferFailsOnce", "transfer_once", 1, {0, 0}, 2, -1},
                      SwitchCase{"TransferFailsThreeTimes", "transfer_thrice", 0, {250, 2023}, 0, -1},
                      SwitchCase{"CheckCondition", "check_condition", 0, {105, 2015}, 0, 1}),
    [](const ::testing::TestParamInfo<SwitchCase>& info) { return info.param.name; });

TEST_F(HostDevice, ReplugUnderNewHandle) {
  ASSERT_NO_FATAL_FAILURE(Start("replugged"));
  EXPECT_EQ(initializeScanner(), 1);
  EXPECT_EQ(Status(), std::make_pair(0, 0));
  int handle = LastInquiryHandle();
  EXPECT_GT(handle, 0);
  EXPECT_NE(handle, 1);
}

// A second process holds the lock of scanner B until told to stop (or killed).
struct LockHolder {
  plat::ChildProcess child;
  std::string ready = TestFolder() + "holder.ready";
  std::string release = TestFolder() + "holder.release";

  bool Start() {
    plat::RemoveFile(ready);
    plat::RemoveFile(release);
    if (!plat::SpawnProcess(plat::CurrentProgramPath(), {"--hold-lock", kLockB, ready, release},
                            &child))
      return false;
    for (int i = 0; i < 60000 && !plat::FileExists(ready); ++i) plat::SleepMs(1);
    return plat::FileExists(ready);
  }
};

TEST_F(HostDevice, LockHeldByAnotherProcess) {
  ASSERT_NO_FATAL_FAILURE(Start("two_scanners"));
  ASSERT_EQ(initializeScanner(), 1);
  LockHolder holder;
  ASSERT_TRUE(holder.Start());
  size_t lines = SimLog().size();
  EXPECT_EQ(selectDevice(kNameB), 0);  // waits for the lock's time-out
  EXPECT_EQ(Status(), std::make_pair(150, 2000));
  EXPECT_EQ(SimLog().size(), lines);  // nothing was sent to the held scanner

  const char done = '1';
  plat::AppendToFile(holder.release, &done, 1);
  EXPECT_EQ(plat::WaitProcess(&holder.child), 0);
  EXPECT_EQ(selectDevice(kNameB), 1);
  EXPECT_EQ(LastInquiryHandle(), 2);
}

TEST_F(HostDevice, LockFreedWhenHolderDies) {
  if (!KQ_DEAD_HOLDER_FREES_LOCK) GTEST_SKIP() << "a dead holder's lock stays taken here";
  ASSERT_NO_FATAL_FAILURE(Start("two_scanners"));
  ASSERT_EQ(initializeScanner(), 1);
  LockHolder holder;
  ASSERT_TRUE(holder.Start());
  plat::KillProcess(&holder.child);
  plat::WaitProcess(&holder.child);
  EXPECT_EQ(selectDevice(kNameB), 1);
  EXPECT_EQ(LastInquiryHandle(), 2);
}

// Two host processes switch between the two scanners at the same time: every set-up of one
// scanner (connection check, two INQUIRY and one NVM read, ten calls) runs whole under the
// device lock, so in the shared call log no other process's call falls inside it.
TEST_F(HostDevice, TwoHostsNeverInterleave) {
  ASSERT_NO_FATAL_FAILURE(Start("two_scanners"));
  const std::string go = TestFolder() + "hosts.go";
  plat::RemoveFile(go);
  plat::ChildProcess hosts[2];
  std::string ready[2];
  for (int i = 0; i < 2; ++i) {
    ready[i] = TestFolder() + "host" + std::to_string(i) + ".ready";
    plat::RemoveFile(ready[i]);
    ASSERT_TRUE(plat::SpawnProcess(plat::CurrentProgramPath(),
                                   {"--host-loop", "two_scanners", ready[i], go, "10"}, &hosts[i]));
  }
  for (int i = 0; i < 2; ++i)
    for (int t = 0; t < 60000 && !plat::FileExists(ready[i]); ++t) plat::SleepMs(1);
  ASSERT_TRUE(plat::FileExists(ready[0]) && plat::FileExists(ready[1]));
  const size_t start = SimLog().size();
  const char yes = '1';
  plat::AppendToFile(go, &yes, 1);
  for (auto& h : hosts) EXPECT_EQ(plat::WaitProcess(&h), 0);

  const auto lines = SimLog();
  for (int handle = 1; handle <= 2; ++handle) {
    const std::string tag = " h=" + std::to_string(handle) + " ";
    std::vector<std::string> pids;
    for (size_t i = start; i < lines.size(); ++i) {
      if (lines[i].find(tag) == std::string::npos) continue;
      size_t p = lines[i].find("pid=");
      ASSERT_NE(p, std::string::npos);
      pids.push_back(lines[i].substr(p, lines[i].find(' ', p) - p));
    }
    EXPECT_EQ(pids.size(), 2u * 10u * 10u) << "handle " << handle;
    for (size_t i = 0; i < pids.size();) {
      size_t run = 1;
      while (i + run < pids.size() && pids[i + run] == pids[i]) ++run;
      EXPECT_EQ(run % 10, 0u) << "a set-up of handle " << handle << " was interleaved at call "
                              << i;
      i += run;
    }
  }
}

// Child mode: a host that sets up scanner B, then A, count times once the go file appears.
int HostLoop(const std::string& scenario, const std::string& ready, const std::string& go,
             int count) {
  auto access = LoadAccessLibrary(scenario);
  auto lib = plat::DynamicLibrary::Load(KQ_DRIVER_FILE_NAME);
  if (!access || !lib) return 2;
  auto init = reinterpret_cast<decltype(&InitializeDriver)>(lib->Symbol("InitializeDriver"));
  auto scanner = reinterpret_cast<decltype(&InitializeScanner)>(lib->Symbol("InitializeScanner"));
  auto select = reinterpret_cast<decltype(&SelectDevice)>(lib->Symbol("SelectDevice"));
  auto terminate = reinterpret_cast<decltype(&TerminateDriver)>(lib->Symbol("TerminateDriver"));
  if (!init || !scanner || !select || !terminate || init() != 1 || scanner() != 1) return 3;
  const char yes = '1';
  plat::AppendToFile(ready, &yes, 1);
  while (!plat::FileExists(go)) plat::SleepMs(1);
  int failures = 0;
  for (int i = 0; i < count; ++i) failures += (select(kNameB) != 1) + (select(kNameA) != 1);
  terminate();
  return failures == 0 ? 0 : 4;
}

// Child mode: take the lock, say so, hold it until the release file appears.
int HoldLock(const char* name, const std::string& ready, const std::string& release) {
  auto lock = plat::NamedLock::Open(name);
  if (!lock) return 2;
  uintptr_t hold = lock->Acquire(60000);
  if (!hold) return 3;
  const char yes = '1';
  plat::AppendToFile(ready, &yes, 1);
  while (!plat::FileExists(release)) plat::SleepMs(5);
  lock->Release(hold);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--hold-lock") == 0)
    return HoldLock(argv[2], argv[3], argv[4]);
  if (argc == 6 && std::strcmp(argv[1], "--host-loop") == 0)
    return HostLoop(argv[2], argv[3], argv[4], std::atoi(argv[5]));
  // Read at the access library's first call; the host processes it starts inherit it.
  static std::string log = "NVUSB_SIM_LOG=" + SimLogPath();
  putenv(log.data());
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
