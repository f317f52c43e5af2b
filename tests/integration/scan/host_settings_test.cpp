// The scan-time settings and the intelligent-multifeed exports at the device, read back from
// the simulator's call log (the file NVUSB_SIM_LOG names), and the failure pairs of device
// exports whose command the device refuses.
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "host_scan_support.h"
#include "platform/named_lock.h"

namespace {

using namespace hostscan;

// A SEND(10) the device took: its data type, qualifier and data.
struct Sent {
  uint8_t type = 0;
  uint16_t qualifier = 0;
  std::string data;  // hexadecimal, as the log writes it
  bool operator==(const Sent&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Sent& s) {
  return o << "{type 0x" << std::hex << int(s.type) << ", qualifier " << std::dec << s.qualifier
           << ", data " << s.data << "}";
}

std::string Hex(std::initializer_list<uint8_t> bytes) {
  std::string s;
  char b[3];
  for (const uint8_t v : bytes) {
    std::snprintf(b, sizeof b, "%02X", v);
    s += b;
  }
  return s;
}

bool AllZero(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  return std::all_of(b, b + n, [](uint8_t v) { return v == 0; });
}

class HostSettings : public HostScan {
 protected:
  void SetUp() override {
    HostScan::SetUp();
    Bind(switchStrip, "SwitchStrip");
    Bind(tuneScanLength, "TuneScanLength");
    Bind(sendFilter, "Send2DConvolutionFilter");
    Bind(sendConcernArea, "SendUltraSonicConcernArea");
    Bind(resetMultifeed, "ResetIntelligentMultiFeedData");
    Bind(manageMultifeed, "ManageIntelligentMultiFeedData");
    Bind(saveMultifeed, "SaveIntelligentMultiFeedState");
    Bind(readPushButton, "ReadPushButton");
    Bind(initialButton, "InitialButton");
    Bind(getScannerAbility, "GetScannerAbility");
    Bind(getScannerAbilityEx, "GetScannerAbilityEx");
    Bind(readNVMData, "ReadNVMData");
    Bind(writeNVMData, "WriteNVMData");
    Bind(getLogicalScannerAbility, "GetLogicalScannerAbility");
    Bind(getMicrData, "GetMicrData");
    Bind(getImprinterStatus, "GetImprinterStatus");
    Bind(readEndorserNVMData, "ReadEndorserNVMData");
    EmptyCallLog();
  }
  static void EmptyCallLog() {
    if (const char* path = std::getenv("NVUSB_SIM_LOG")) std::ofstream(path, std::ios::trunc);
  }
  // The SENDs of the given data types the device took since the log was emptied, in order.
  // A command's data come in its own call or in the next data-out call.
  static std::vector<Sent> SendsOf(std::initializer_list<uint8_t> types) {
    const char* path = std::getenv("NVUSB_SIM_LOG");
    EXPECT_NE(path, nullptr) << "no call log";
    std::ifstream in(path ? path : "");
    std::vector<Sent> out;
    bool open = false;  // the last command was a SEND of a wanted type, without its data yet
    for (std::string line; std::getline(in, line);) {
      if (line.find(" NvUSB_VenderCmd_SetData ") == std::string::npos ||
          line.find(" code=0 ") == std::string::npos || line.find(" ret=1") == std::string::npos)
        continue;
      const auto field = [&line](const char* name) -> std::string {
        const size_t at = line.find(name);
        if (at == std::string::npos) return {};
        const size_t from = at + std::strlen(name);
        return line.substr(from, line.find(' ', from) - from);
      };
      if (const std::string data = field(" dataout="); !data.empty()) {
        if (open) out.back().data = data;
        open = false;
        continue;
      }
      const std::string cdb = field(" out=");
      open = false;
      if (cdb.size() < 20 || cdb.compare(0, 2, "2A") != 0) continue;
      const uint8_t type = static_cast<uint8_t>(std::stoul(cdb.substr(4, 2), nullptr, 16));
      if (std::find(types.begin(), types.end(), type) == types.end()) continue;
      out.push_back(
          {type, static_cast<uint16_t>(std::stoul(cdb.substr(8, 4), nullptr, 16)), cdb.substr(20)});
      open = cdb.size() == 20;
    }
    return out;
  }

 public:  // for the rows' calls
  using HostScan::setScanParameter;
  // Command blocks that begin with these bytes (hexadecimal) the device took since the log
  // was emptied.
  static int CommandsTaken(const std::string& head) {
    const char* path = std::getenv("NVUSB_SIM_LOG");
    std::ifstream in(path ? path : "");
    int n = 0;
    for (std::string line; std::getline(in, line);)
      if (line.find(" NvUSB_VenderCmd_SetData ") != std::string::npos &&
          line.find(" out=" + head) != std::string::npos)
        ++n;
    return n;
  }
  // A scenario's fault on the device's next command of this kind after InitializeScanner: the
  // driver's start-up is run once to count the commands it gives.
  std::string FaultOnNextAfterStart(const std::string& head, const std::string& selector,
                                    const std::string& sense) {
    Start("");
    const int before = CommandsTaken(head);
    EXPECT_EQ(terminateDriver(), 1);
    started_ = false;
    EmptyCallLog();
    return "fault status " + selector + " n=" + std::to_string(before + 1) + sense;
  }

  decltype(&SwitchStrip) switchStrip = nullptr;
  decltype(&TuneScanLength) tuneScanLength = nullptr;
  decltype(&Send2DConvolutionFilter) sendFilter = nullptr;
  decltype(&SendUltraSonicConcernArea) sendConcernArea = nullptr;
  decltype(&ResetIntelligentMultiFeedData) resetMultifeed = nullptr;
  decltype(&ManageIntelligentMultiFeedData) manageMultifeed = nullptr;
  decltype(&SaveIntelligentMultiFeedState) saveMultifeed = nullptr;
  decltype(&ReadPushButton) readPushButton = nullptr;
  decltype(&InitialButton) initialButton = nullptr;
  decltype(&GetScannerAbility) getScannerAbility = nullptr;
  decltype(&GetScannerAbilityEx) getScannerAbilityEx = nullptr;
  decltype(&ReadNVMData) readNVMData = nullptr;
  decltype(&WriteNVMData) writeNVMData = nullptr;
  decltype(&GetLogicalScannerAbility) getLogicalScannerAbility = nullptr;
  decltype(&GetMicrData) getMicrData = nullptr;
  decltype(&GetImprinterStatus) getImprinterStatus = nullptr;
  decltype(&ReadEndorserNVMData) readEndorserNVMData = nullptr;
};

// A device with scan-length tuning of two lines a command, a strip switch and two concern-area
// indexes: the job start sends the stored tuning, strip colour, filter and areas, in that
// order, with the values the host set.
TEST_F(HostSettings, TheJobStartSendsTheStoredSettings) {
  Deadline deadline("settings at job start", 300);
  Start(
      "sheets 1\nsheet-lines 400\ninquiry 94 06\ninquiry 128 51\ninquiry 133 04\n"
      "inquiry 147 02\n");
  // Portions 0 and 3 go together, and 1 and 2; directions differing in bit 0 add 2.
  ASSERT_EQ(tuneScanLength(1, 100, 0), 1);
  ASSERT_EQ(tuneScanLength(0, 200, 1), 1);
  ASSERT_EQ(tuneScanLength(2, 300, 2), 1);  // bit 0 clear, as portion 1's
  ASSERT_EQ(tuneScanLength(0, 400, 3), 1);
  ASSERT_EQ(tuneScanLength(1, 999, 4), 1);  // no such portion: nothing stored
  ASSERT_EQ(switchStrip(0x0105), 1);
  // Sign and three bits of magnitude per coefficient, two to a byte.
  const int8_t coefficients[24] = {1, -1, 2, -2, 3,  -3, 4, -4, 5,  -5,  6,  -6,
                                   7, -7, 0, 0,  -8, 8,  9, -9, 15, -15, 16, -16};
  ASSERT_EQ(sendFilter(1, coefficients), 1);
  UltraSonicConcernArea area{};
  area.Index = 1;
  area.ItemCount = 2;
  area.AreaPosition[0] = 10;
  area.AreaPosition[1] = 0x01020304;
  area.AreaPosition[2] = 30;
  area.AreaPosition[3] = 40;
  ASSERT_EQ(sendConcernArea(&area), 1) << Status();

  Request r{"simplex with concern areas", 4, 24, 1, 300, 0, 0, 600, 300};
  r.ext = 0x0010;  // the ultrasonic concern areas are in use
  const Job job = RunJob(r, 1);
  ASSERT_EQ(job.pages.size(), 1u);
  CheckSide(r, 0, 0, job.pages[0], 400);

  const std::vector<Sent> want = {
      {0x95, 1 + 2, Hex({0, 100, 0x01, 0x90})},  // lines 100 and 400
      {0x96, 0 + 0, Hex({0, 200, 0x01, 0x2C})},  // lines 200 and 300
      {0x97, 0x0105, Hex({0})},
      {0xC3, 0, Hex({0x19, 0x2A, 0x3B, 0x4C, 0x5D, 0x6E, 0x7F, 0x00, 0x80, 0x19, 0x7F, 0x08})},
      {0x8C, 0, Hex({0, 0, 0, 0})},  // index 0, nothing stored
      {0x8C, 0, Hex({0, 1, 0, 2, 0, 0, 0, 10, 1, 2, 3, 4, 0, 0, 0, 30, 0, 0, 0, 40})},
  };
  EXPECT_EQ(SendsOf({0x95, 0x96, 0x97, 0xC3, 0x8C}), want);
}

// The filter and a concern area set on another thread while the first job reads its page: that
// job sends what it started with, and the next job's start sends the new values.
TEST_F(HostSettings, SettingsSetDuringAJobReachTheNextJob) {
  Deadline deadline("settings set during a job", 300);
  Start("sheets 2\nsheet-lines 400 400\ninquiry 128 51\ninquiry 133 04\ninquiry 147 02\n");
  const int8_t coefficients[24] = {1, -1, 2, -2, 3,  -3, 4, -4, 5,  -5,  6,  -6,
                                   7, -7, 0, 0,  -8, 8,  9, -9, 15, -15, 16, -16};
  UltraSonicConcernArea area{};
  area.Index = 1;
  area.ItemCount = 1;
  area.AreaPosition[0] = 10;
  area.AreaPosition[1] = 20;
  Request r{"simplex with concern areas", 4, 24, 1, 300, 0, 0, 600, 300};
  r.ext = 0x0010;
  r.pagesThisJob = 1;  // a job of a sheet: the next sheet stays for the next job
  int32_t filterSet = -1, areaSet = -1;
  const Job first = RunJob(r, 1, [&](uint32_t, uint64_t) {
    if (filterSet != -1) return;
    std::thread window([&] {
      filterSet = sendFilter(1, coefficients);
      areaSet = sendConcernArea(&area);
    });
    window.join();
  });
  EXPECT_EQ(filterSet, 1);
  EXPECT_EQ(areaSet, 1) << Status();
  ASSERT_EQ(first.pages.size(), 1u);
  CheckSide(r, 0, 0, first.pages[0], 400);
  const std::vector<Sent> started = {{0x8C, 0, Hex({0, 0, 0, 0})}, {0x8C, 0, Hex({0, 1, 0, 0})}};
  EXPECT_EQ(SendsOf({0xC3, 0x8C}), started) << "the first job";

  EmptyCallLog();
  const Job second = RunJob(r, 1);
  ASSERT_EQ(second.pages.size(), 1u);
  CheckSide(r, 1, 0, second.pages[0], 400);
  const std::vector<Sent> next = {
      {0xC3, 0, Hex({0x19, 0x2A, 0x3B, 0x4C, 0x5D, 0x6E, 0x7F, 0x00, 0x80, 0x19, 0x7F, 0x08})},
      {0x8C, 0, Hex({0, 0, 0, 0})},
      {0x8C, 0, Hex({0, 1, 0, 1, 0, 0, 0, 10, 0, 0, 0, 20})},
  };
  EXPECT_EQ(SendsOf({0xC3, 0x8C}), next) << "the next job";
}

// Without the device's abilities and with the filter cleared, the job start sends none of them.
TEST_F(HostSettings, ADeviceWithoutTheAbilitiesGetsNoSettings) {
  Deadline deadline("no settings at job start", 300);
  Start("sheets 1\nsheet-lines 400\n");
  ASSERT_EQ(tuneScanLength(1, 100, 0), 1);
  ASSERT_EQ(switchStrip(3), 1);
  const int8_t coefficients[24] = {-1, -1, -1};
  ASSERT_EQ(sendFilter(1, coefficients), 1);
  ASSERT_EQ(sendFilter(0, coefficients), 1);
  Request r{"simplex", 4, 24, 1, 300, 0, 0, 600, 300};
  r.ext = 0x0010;
  const Job job = RunJob(r, 1);
  ASSERT_EQ(job.pages.size(), 1u);
  EXPECT_EQ(SendsOf({0x95, 0x96, 0x97, 0xC3, 0x8C}), std::vector<Sent>{});
}

// The intelligent-multifeed commands: reset, save and the data written are the device's
// commands with their qualifiers; the data read come back with the size word in host order,
// a size of 4 or less as 0.
TEST_F(HostSettings, IntelligentMultifeedCommandsReachTheDevice) {
  Start("");
  EXPECT_EQ(resetMultifeed(), 1);
  EXPECT_EQ(saveMultifeed(), 1);
  uint8_t out[8] = {0x10, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD};
  EXPECT_EQ(manageMultifeed(1, sizeof out, out), 1);
  EXPECT_EQ(Hex({out[0], out[1], out[2], out[3]}), Hex({0, 0, 0, 0x10})) << "sent big-endian";
  EXPECT_EQ(manageMultifeed(7, sizeof out, out), 1);  // no such mode: nothing sent
  const std::vector<Sent> want = {
      {0xA5, 0, Hex({0, 0, 0, 0, 0, 0, 0, 0})},
      {0xAB, 1, Hex({0, 0, 0, 0, 0, 0, 0, 0})},
      {0x8D, 0, Hex({0, 0, 0, 0x10, 0xAA, 0xBB, 0xCC, 0xDD})},
  };
  EXPECT_EQ(SendsOf({0xA5, 0xAB, 0x8D}), want);
  EXPECT_EQ(Status(), Pair{});

  struct Row {
    uint8_t word;  // the low byte of the device's big-endian size word
    uint32_t want;
  };
  for (const Row row : {Row{7, 7}, Row{5, 5}, Row{4, 0}, Row{3, 0}}) {
    SCOPED_TRACE("size word " + std::to_string(row.word));
    EXPECT_EQ(terminateDriver(), 1);
    started_ = false;
    Start("read 0x8D 00 00 00 " + Hex({row.word}) + " 11 22 33 44\n");
    uint8_t in[8];
    std::memset(in, 0xEE, sizeof in);
    EXPECT_EQ(manageMultifeed(0, sizeof in, in), 1);
    uint32_t size = 0;
    std::memcpy(&size, in, 4);
    EXPECT_EQ(size, row.want);
    EXPECT_EQ(Hex({in[4], in[5], in[6], in[7]}), Hex({0x11, 0x22, 0x33, 0x44}));
  }
}

// A device that refuses the command: the multifeed exports still return 1 and leave the pair;
// the button and scan parameter exports fail with it. The cover-open check condition is
// 104/2014; a lamp that cannot be switched on is 164/2009 whatever the device said.
TEST_F(HostSettings, RefusedCommandsLeaveTheirPairs) {
  const std::string coverOpen = " key=2 asc=0x80 ascq=0x02\n";
  struct Row {
    const char* what;
    std::string scenario;
    std::function<int32_t(HostSettings&)> call;
    int32_t result;
    Pair pair;
  };
  const Row rows[] = {
      {"ResetIntelligentMultiFeedData",
       "fault status op=0x2A type=0xA5 n=1" + coverOpen,
       [](HostSettings& h) { return h.resetMultifeed(); },
       1,
       {104, 2014}},
      {"SaveIntelligentMultiFeedState",
       "fault status op=0x2A type=0xAB n=1" + coverOpen,
       [](HostSettings& h) { return h.saveMultifeed(); },
       1,
       {104, 2014}},
      {"ManageIntelligentMultiFeedData read",
       "fault status op=0x28 type=0x8D n=1" + coverOpen,
       [](HostSettings& h) {
         uint8_t b[8] = {};
         return h.manageMultifeed(0, sizeof b, b);
       },
       1,
       {104, 2014}},
      {"ManageIntelligentMultiFeedData write",
       "fault status op=0x2A type=0x8D n=1" + coverOpen,
       [](HostSettings& h) {
         uint8_t b[8] = {};
         return h.manageMultifeed(1, sizeof b, b);
       },
       1,
       {104, 2014}},
      {"ReadPushButton",
       "fault status op=0x28 type=0xA1 n=1" + coverOpen,
       [](HostSettings& h) {
         ButtonStatus b{};
         return h.readPushButton(&b);
       },
       0,
       {104, 2014}},
      {"SetScanParameter, lamp-on refused",
       "lamp off\nfault status op=0x2A type=0xA0 n=1" + coverOpen,
       [](HostSettings& h) {
         ScanParameter p = Request{"", 4, 24, 1, 300, 0, 0, 600, 300}.Record();
         return h.setScanParameter(&p);
       },
       0,
       {164, 2009}},
  };
  std::vector<Row> all(std::begin(rows), std::end(rows));
  // The start-up gives INQUIRY and lamp reads of its own: the fault takes the export's.
  all.push_back({"InitialButton",
                 FaultOnNextAfterStart("12", "op=0x12", coverOpen),
                 [](HostSettings& h) {
                   ButtonInformation b;
                   std::memset(&b, 0xEE, sizeof b);
                   const int32_t ret = h.initialButton(&b);
                   EXPECT_TRUE(AllZero(&b, sizeof b));
                   return ret;
                 },
                 0,
                 {104, 2014}});
  all.push_back({"GetLogicalScannerAbility of page 1",
                 FaultOnNextAfterStart("12", "op=0x12", coverOpen),
                 [](HostSettings& h) {
                   ScannerAbility a;
                   std::memset(&a, 0xEE, sizeof a);
                   const int32_t ret = h.getLogicalScannerAbility(&a, 1);
                   EXPECT_TRUE(AllZero(&a, sizeof a));
                   return ret;
                 },
                 0,
                 {104, 2014}});
  all.push_back({"SetScanParameter, lamp state unread",
                 FaultOnNextAfterStart("2800A0", "op=0x28 type=0xA0", coverOpen),
                 [](HostSettings& h) {
                   ScanParameter p = Request{"", 4, 24, 1, 300, 0, 0, 600, 300}.Record();
                   return h.setScanParameter(&p);
                 },
                 0,
                 {104, 2014}});
  for (const Row& row : all) {
    SCOPED_TRACE(row.what);
    Start(row.scenario);
    EXPECT_EQ(row.call(*this), row.result);
    EXPECT_EQ(Status(), row.pair);
    EXPECT_EQ(terminateDriver(), 1);
    started_ = false;
  }
}

// Another holder of the device lock: the exports that take it wait out its time-out and fail
// with 150/2000, their records zero, and nothing reaches the device.
TEST_F(HostSettings, ExportsFailWhileAnotherHoldsTheDeviceLock) {
  Start("");
  const auto lock = plat::NamedLock::Open("Global\\KQDrv2006ACCESSA");
  ASSERT_NE(lock, nullptr);
  const uintptr_t hold = lock->Acquire(10000);
  ASSERT_NE(hold, 0u);
  EmptyCallLog();
  struct Row {
    const char* what;
    std::function<int32_t(HostSettings&)> call;
  };
  const Row rows[] = {
      {"SetScanParameter",
       [](HostSettings& h) {
         ScanParameter p = Request{"", 4, 24, 1, 300, 0, 0, 600, 300}.Record();
         return h.setScanParameter(&p);
       }},
      {"GetScannerAbility",
       [](HostSettings& h) {
         ScannerAbility a;
         std::memset(&a, 0xEE, sizeof a);
         const int32_t ret = h.getScannerAbility(&a);
         EXPECT_TRUE(AllZero(&a, sizeof a));
         return ret;
       }},
      {"GetScannerAbilityEx",
       [](HostSettings& h) {
         ScannerAbilityEx a;
         std::memset(&a, 0xEE, sizeof a);
         const int32_t ret = h.getScannerAbilityEx(&a);
         EXPECT_TRUE(AllZero(&a, sizeof a));
         return ret;
       }},
      {"WriteNVMData",
       [](HostSettings& h) {
         const NVMData d{};
         return h.writeNVMData(&d);
       }},
      {"ReadNVMData",
       [](HostSettings& h) {
         NVMData d;
         std::memset(&d, 0xEE, sizeof d);
         const int32_t ret = h.readNVMData(&d);
         EXPECT_TRUE(AllZero(&d, sizeof d));
         return ret;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.call(*this), 0);
    EXPECT_EQ(Status(), (Pair{150, 2000}));
  }
  EXPECT_EQ(CommandsTaken(""), 0);
  lock->Release(hold);
  ScanParameter p = Request{"", 4, 24, 1, 300, 0, 0, 600, 300}.Record();
  EXPECT_EQ(setScanParameter(&p), 1) << Status();
}

// The accessory exports on a scanner without endorser or MICR reader: zero answers, success,
// and no command to the device.
TEST_F(HostSettings, AccessoryExportsWithoutTheAccessoryAnswerZero) {
  Start("");
  EmptyCallLog();
  uint8_t status = 0xEE;
  EXPECT_EQ(getImprinterStatus(&status), 1);
  EXPECT_EQ(status, 0);
  EndorserNVMData nvm;
  std::memset(&nvm, 0xEE, sizeof nvm);
  EXPECT_EQ(readEndorserNVMData(&nvm), 1);
  EXPECT_TRUE(AllZero(&nvm, sizeof nvm));
  uint8_t micr[80];
  std::memset(micr, 0xEE, sizeof micr);
  T_MICR_DATA record{0xEEEEEEEEu, 0xEEEEEEEEu, micr};
  EXPECT_EQ(getMicrData(&record), 1);
  EXPECT_EQ(record.RecordNo, 0u);
  EXPECT_EQ(record.FontType, 0u);
  EXPECT_EQ(record.pData, micr) << "the host's pointer stays";
  EXPECT_TRUE(AllZero(micr, sizeof micr));
  EXPECT_EQ(CommandsTaken(""), 0);
  EXPECT_EQ(Status(), Pair{});
}

// The filter set on another thread while the job start waits for its MEDIA CHECK answer: the
// job takes its copy of the settings once that answer is in, so it is that job's and every later
// one's, never lost while the host was told 1.
std::mutex g_startMutex;
std::condition_variable g_startCv;
bool g_startHeld = false, g_startReleased = false;
void HoldStartAnswer(unsigned) {
  std::unique_lock<std::mutex> lock(g_startMutex);
  if (g_startHeld) return;
  g_startHeld = true;
  g_startCv.notify_all();
  g_startCv.wait_for(lock, std::chrono::seconds(60), [] { return g_startReleased; });
}

TEST_F(HostSettings, AFilterSetWhileTheJobStartWaitsForTheDeviceIsThatJobsAndTheNext) {
  Deadline deadline("filter during the job start", 300);
  using SetDelayServerFn = int (*)(void (*)(unsigned));
  const auto setDelayServer =
      reinterpret_cast<SetDelayServerFn>(access_->Symbol("NvUSBSim_SetDelayServer"));
  ASSERT_NE(setDelayServer, nullptr);
  Start("sheets 2\nsheet-lines 400 400\nfault delay fn=SetData op=0x08 n=1 ms=1\n");
  const int8_t coefficients[24] = {1, -1, 2, -2, 3,  -3, 4, -4, 5,  -5,  6,  -6,
                                   7, -7, 0, 0,  -8, 8,  9, -9, 15, -15, 16, -16};
  ASSERT_EQ(sendFilter(0, coefficients), 1);
  setDelayServer(&HoldStartAnswer);
  Request r{"simplex", 4, 24, 1, 300, 0, 0, 600, 300};
  r.pagesThisJob = 1;
  int32_t filterSet = -1;
  bool held = false;
  std::thread window([&] {
    {
      std::unique_lock<std::mutex> lock(g_startMutex);
      held = g_startCv.wait_for(lock, std::chrono::seconds(60), [] { return g_startHeld; });
    }
    filterSet = sendFilter(1, coefficients);
    std::lock_guard<std::mutex> lock(g_startMutex);
    g_startReleased = true;
    g_startCv.notify_all();
  });
  EmptyCallLog();
  const Job first = RunJob(r, 1);
  window.join();
  setDelayServer(nullptr);
  EXPECT_TRUE(held);
  EXPECT_EQ(filterSet, 1);
  ASSERT_EQ(first.pages.size(), 1u);
  EXPECT_EQ(SendsOf({0xC3}).size(), 1u) << "the job being started";
  EmptyCallLog();
  const Job second = RunJob(r, 1);
  EXPECT_EQ(SendsOf({0xC3}).size(), 1u) << "the next job";
}

}  // namespace
