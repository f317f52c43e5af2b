// The USB transport against the simulated chip: command phases and retries, the image path,
// the device list, initialisation and the device lock.
#include <atomic>
#include <string>

#include "io_test_support.h"
#include "platform/named_lock.h"
#include "platform/time.h"
#include "sim/pattern.h"
#include "sim/scenario.h"
#include "usb/nt96226.h"

namespace {

using sim::Fn;

// A monotonic clock that jumps a second per reading, so lock waits and poll limits run out
// after a few readings instead of real seconds.
std::atomic<uint64_t> g_fastNow{0};
// Each reading adds 1000 to the shared counter and returns the new value, so readings go 1000,
// 2000, 3000 and so on. The counter is never reset between tests, so only the difference between
// two readings means anything.
uint64_t FastClock() { return g_fastNow += 1000; }

// While an instance lives, FastClock is the monotonic source. Tests create it after any set-up
// that has to run at the real clock's pace.
class FastClockScope {
 public:
  FastClockScope() {
    plat::TimeSources t;
    t.monotonicMs = &FastClock;
    plat::SetTimeSourcesForTest(t);
  }
  // Handing back a default TimeSources ends the test override when the scope closes. A scope that
  // outlived its test would leave later tests on the fast clock.
  ~FastClockScope() { plat::SetTimeSourcesForTest(plat::TimeSources{}); }
};

// One device with a fixed page of 8 pixels by 4 lines at one byte each, so a side is 32 bytes. A
// 16-byte read takes half a side and a 32-byte read the whole side.
sim::Scenario SmallPage(uint32_t sheets = 1) {
  sim::Scenario s;
  auto d = sim::DeviceConfig::Rm305xt("S1");
  d.page.width = 8;
  d.page.lines = 4;
  d.page.bytesPerPixel = 1;
  d.page.fixed = true;  // the same 32-byte page whatever window is sent
  d.sheets = sheets;
  s.devices.push_back(d);
  return s;
}

// Builds a status fault for the command with this opcode: the status word and sense to answer
// with, and the data type passed through as given. The tests pass word 2 for a check condition.
sim::StatusFault Check(uint8_t opcode, uint32_t word, std::array<uint8_t, 32> sense, int type = -1) {
  sim::StatusFault f;
  f.opcode = opcode;
  f.dataType = type;
  f.word = word;
  f.sense = sense;
  return f;
}

// ---- DoIo: phases and retries ----

class DoIoTest : public SimScannerTest {};

// Each case fails one bus call twice. Vendor code 0 of SetData is the command phase, code 0 of
// GetData the data-in phase, and code 1 of GetData the status phase. The third try must repeat the
// first try's bytes and count exactly, and the command block must stay the 2-byte MediaCheck.
TEST_F(DoIoTest, ATransferThatFailsOnceIsRetriedWithTheSameBytes) {
  const struct {
    const char* what;
    Fn fn;
    int code;
  } cases[] = {
      {"command phase", Fn::VenderCmdSetData, 0},
      {"data-in phase", Fn::VenderCmdGetData, 0},
      {"status phase", Fn::VenderCmdGetData, 1},
  };
  for (const auto& c : cases) {
    Start();
    // nth 1 is the next such call after Start and times is 2, so tries one and two fail.
    FailCalls(c.fn, c.code, 1, 2);  // two failures, the third try goes through
    uint8_t buf[2] = {};
    EXPECT_TRUE(io_->MediaCheck(0, 2, buf)) << c.what;
    const auto tries = testsim::Calls(*bus_, c.fn, c.code);
    ASSERT_EQ(tries.size(), 3u) << c.what;
    EXPECT_EQ(tries[0].out, tries[2].out) << c.what;
    EXPECT_EQ(tries[2].count, tries[0].count) << c.what;
    EXPECT_EQ(CommandTransfers().back(), Cdb({0x08, 0, 0, 0, 2})) << c.what;
  }
}

// Three failures use up the tries, and every phase ends with the same long status 2023 and return
// code 250. statusReads is 1 when the command or data phase is lost, because the status phase
// still runs once. It is 3 when the status phase itself is retried.
TEST_F(DoIoTest, AFailedPhaseAfterThreeTriesIsSystemError) {
  const struct {
    const char* what;
    Fn fn;
    int code;
    size_t statusReads;
  } cases[] = {
      {"command phase", Fn::VenderCmdSetData, 0, 1},   // the status phase still runs
      {"data-in phase", Fn::VenderCmdGetData, 0, 1},
      {"status phase", Fn::VenderCmdGetData, 1, 3},
  };
  for (const auto& c : cases) {
    Start();
    FailCalls(c.fn, c.code, 1, 3);
    uint8_t buf[2] = {};
    EXPECT_FALSE(io_->MediaCheck(0, 2, buf)) << c.what;
    EXPECT_EQ(io_->GetLongStatus(), 2023u) << c.what;
    EXPECT_EQ(io_->GetReturnCode(), 250u) << c.what;
    EXPECT_EQ(CallCount(Fn::VenderCmdGetData, 1), c.statusReads) << c.what;
    EXPECT_EQ(CallCount(c.fn, c.code), 3u) << c.what;
  }
}

// After the command phase is lost, the data-in call (GetData 0) is not made at all. The case above
// shows the status phase still runs once.
TEST_F(DoIoTest, ACommandPhaseLostAfterThreeTriesSkipsTheDataPhase) {
  Start();
  FailCalls(Fn::VenderCmdSetData, 0, 1, 3);
  uint8_t buf[2] = {};
  EXPECT_FALSE(io_->MediaCheck(0, 2, buf));
  EXPECT_EQ(CallCount(Fn::VenderCmdGetData, 0), 0u);
}

// TEST UNIT READY (opcode 0x00) answers status 2 with sense key 2 and ASC/ASCQ 0x8003. The
// transport then sends exactly one REQUEST SENSE of 22 bytes, decodes the sense to 2015, and keeps
// the 9 given to MakeSense as EndOfPageSize.
TEST_F(DoIoTest, ACheckConditionIsFollowedByOneRequestSense) {
  auto scenario = sim::Scenario::Default();
  scenario.devices[0].statusFaults.push_back(Check(0x00, 2, sim::MakeSense(2, 0x8003, 9)));
  Start(scenario);
  EXPECT_FALSE(io_->TestUnitReady(0));
  EXPECT_EQ(io_->GetLongStatus(), 2015u);
  EXPECT_EQ(io_->EndOfPageSize(), 9u);
  EXPECT_EQ(CommandTransfers(), (std::vector<Bytes>{Cdb({0x00}), Cdb({0x03, 0, 0, 0, 22})}));
  EXPECT_EQ(DataInCounts(), (std::vector<uint32_t>{22}));
  EXPECT_EQ(io_->Sense().AscAscq(), 0x8003);
}

// A check condition on REQUEST SENSE (opcode 0x03) leads to no second REQUEST SENSE. Otherwise
// each bad answer would ask again, so only the one block may be logged.
TEST_F(DoIoTest, ABadStatusOfRequestSenseItselfAsksNoFurtherSense) {
  auto scenario = sim::Scenario::Default();
  scenario.devices[0].statusFaults.push_back(Check(0x03, 2, sim::MakeSense(5, 0x2000)));
  Start(scenario);
  io_->RequestSense();
  EXPECT_EQ(CommandTransfers(), (std::vector<Bytes>{Cdb({0x03, 0, 0, 0, 22})}));
}

// A check condition whose sense buffer is empty still costs a REQUEST SENSE, so two blocks are
// sent. The call still ends as success with long status 0.
TEST_F(DoIoTest, ACheckConditionWhoseSenseReportsNoErrorSucceeds) {
  auto scenario = sim::Scenario::Default();
  scenario.devices[0].statusFaults.push_back(Check(0x00, 5, std::array<uint8_t, 32>{}));
  Start(scenario);
  EXPECT_TRUE(io_->TestUnitReady(0));
  EXPECT_EQ(io_->GetLongStatus(), 0u);
  EXPECT_EQ(CommandTransfers().size(), 2u);
}

// The button READ loses its data phase three times, and then its status phase reports key 5,
// 0x2400. The long status is decoded from that sense, giving 2999. A lost phase alone gave 2023 in
// the cases above.
TEST_F(DoIoTest, ACheckConditionAfterALostDataPhaseKeepsTheSenseCode) {
  auto scenario = sim::Scenario::Default();
  scenario.devices[0].statusFaults.push_back(
      Check(0x28, 2, sim::MakeSense(5, 0x2400), scsi::kTypeButton));
  Start(scenario);
  FailCalls(Fn::VenderCmdGetData, 0, 1, 3);
  uint8_t buf[16];
  EXPECT_FALSE(io_->Read(buf, 16, scsi::kTypeButton, 0));
  EXPECT_EQ(io_->GetLongStatus(), 2999u);  // from the sense, not the transfer
}

// ---- DoImage: the four outcomes and the guards ----

class DoImageTest : public SimScannerTest {
 protected:
  // Starts the bus, begins a scan of the first side only, and clears the log, so each test sees
  // only its image reads.
  void StartPage(sim::Scenario s = SmallPage()) {
    Start(std::move(s));
    ASSERT_TRUE(io_->Scan(true, false));
    bus_->ClearLog();
  }
  // The fault goes into the running device's configuration, so it applies to reads made after
  // StartPage.
  void AddRecordFault(sim::RecordFault f) {
    bus_->WithDevice(0, [&](sim::Device& d) {
      d.Config().recordFaults.push_back(f);
      return 0;
    });
  }
  // One image block read with data type 0 and the default qualifier. len is the most bytes the
  // block may carry.
  bool ReadBlock(uint8_t* buf, uint32_t len) {
    return io_->ReadImageData(buf, len, 0, scsi::kDefaultQualifier, 0);
  }
  // Values of every DeviceTimeOutSet call in the log, in order. Each image read is expected to set
  // 30 and then 15.
  std::vector<uint32_t> TimeOuts() const {
    std::vector<uint32_t> v;
    for (const auto& r : testsim::Calls(*bus_, Fn::DeviceTimeOutSet)) v.push_back(r.value);
    return v;
  }
};

// The read sends READ (0x28) with qualifier bytes 0x0A 0x0D and length 16. It takes one ready
// record (GetData 2), reads 16 bytes of chip memory at 0x400000, and reads the status once.
TEST_F(DoImageTest, AReadyBlockIsReadFromChipMemoryThenTheStatus) {
  StartPage();
  uint8_t buf[16];
  ASSERT_TRUE(ReadBlock(buf, 16));
  EXPECT_EQ(io_->ReceivedCount(), 16u);
  // Rebuilds the same page and fills its first 16 bytes of side 0, to compare with what came over
  // the bus.
  sim::PageStream stream(SmallPage().devices[0].page, 0);
  uint8_t expected[16];
  stream.Fill(0, 0, expected, 16);
  EXPECT_EQ(Bytes(buf, buf + 16), Bytes(expected, expected + 16));
  EXPECT_EQ(CommandTransfers(), (std::vector<Bytes>{Cdb({0x28, 0, 0, 0, 0x0A, 0x0D, 0, 0, 16})}));
  const auto reads = testsim::Calls(*bus_, Fn::MemoryRead);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].address, 0x400000u);
  EXPECT_EQ(reads[0].count, 16u);
  EXPECT_EQ(CallCount(Fn::VenderCmdGetData, 2), 1u);
  EXPECT_EQ(CallCount(Fn::VenderCmdGetData, 1), 1u);
  EXPECT_EQ(TimeOuts(), (std::vector<uint32_t>{30, 15}));
}

// Each case makes the record announce no readable block: an abort or unknown status, an oversize
// flag, sizes A and B, or an address. Every case fails with no memory read, no status phase and
// nothing received. The 30 and 15 timeouts are still set. Only the aborted record gives 2010; the
// rest give 2999.
TEST_F(DoImageTest, RecordsThatCarryNoBlockEndWithoutMemoryReadOrStatus) {
  const struct {
    const char* what;
    std::optional<uint32_t> status;
    std::optional<uint32_t> oversize;
    std::optional<uint32_t> a, b;
    uint32_t code;
    std::optional<uint32_t> addr = std::nullopt;
  } cases[] = {
      {"aborted", 2, std::nullopt, std::nullopt, std::nullopt, 2010},
      {"unknown status", 7, std::nullopt, std::nullopt, std::nullopt, 2999},
      {"block larger than asked", std::nullopt, 1, std::nullopt, std::nullopt, 2999},
      // 2^32 bytes: zero in 32-bit arithmetic
      {"A x B beyond 32 bits", std::nullopt, std::nullopt, 0x10000u, 0x10000u, 2999},
      // Bytes promised at no address: taking the block as empty would lose them unseen.
      {"block at address 0", std::nullopt, std::nullopt, 2u, 8u, 2999, 0u},
  };
  // Worked example for the fourth case: 0x10000 times 0x10000 is 2^32, which wraps to 0 in 32
  // bits. A size check done on the product alone would see an empty block.
  for (const auto& c : cases) {
    StartPage();
    sim::RecordFault f;
    f.status = c.status;
    f.oversize = c.oversize;
    f.a = c.a;
    f.b = c.b;
    f.addr = c.addr;
    AddRecordFault(f);
    uint8_t buf[16];
    EXPECT_FALSE(ReadBlock(buf, 16)) << c.what;
    EXPECT_EQ(io_->GetLongStatus(), c.code) << c.what;
    EXPECT_EQ(io_->ReceivedCount(), 0u) << c.what;
    EXPECT_EQ(CallCount(Fn::MemoryRead), 0u) << c.what;
    EXPECT_EQ(CallCount(Fn::VenderCmdGetData, 1), 0u) << c.what;
    EXPECT_EQ(TimeOuts(), (std::vector<uint32_t>{30, 15})) << c.what;
  }
}

// The first 32-byte read uses up the 32-byte side. The next read fails with 2022 and makes no
// memory read or status read.
TEST_F(DoImageTest, EndOfPageCarriesNoBytes) {
  StartPage();
  uint8_t buf[32];
  ASSERT_TRUE(ReadBlock(buf, 32));  // the whole side
  bus_->ClearLog();
  EXPECT_FALSE(ReadBlock(buf, 32));
  EXPECT_EQ(io_->GetLongStatus(), 2022u);
  EXPECT_EQ(io_->ReceivedCount(), 0u);
  EXPECT_EQ(CallCount(Fn::MemoryRead), 0u);
  EXPECT_EQ(CallCount(Fn::VenderCmdGetData, 1), 0u);
}

// Setting window byte 40 to 2 makes sense requests during the scan use the extended length. The
// check condition leaves end-of-page size 9 and sense values 1, 2 and 3. Reaching the end of the
// page must reset all four to 0.
TEST_F(DoImageTest, EndOfPageClearsWhatAnEarlierCheckConditionLeft) {
  Start(SmallPage());
  Bytes window = Window();
  window[40] = 2;  // extended sense while scanning
  ASSERT_TRUE(io_->SetWindow(window.data(), static_cast<uint32_t>(window.size())));
  ASSERT_TRUE(io_->Scan(true, false));
  bus_->WithDevice(0, [](sim::Device& d) {
    d.Config().statusFaults.push_back(Check(0x00, 2, sim::MakeSense(2, 0x8003, 9, 1, 2, 3)));
    return 0;
  });
  EXPECT_FALSE(io_->TestUnitReady(0));
  ASSERT_EQ(io_->EndOfPageSize(), 9u);
  ASSERT_EQ(io_->SenseValue1(), 1u);
  ASSERT_EQ(io_->SenseValue2(), 2u);
  ASSERT_EQ(io_->SenseValue3(), 3u);
  uint8_t buf[32];
  ASSERT_TRUE(ReadBlock(buf, 32));  // the whole side
  EXPECT_FALSE(ReadBlock(buf, 32));
  EXPECT_EQ(io_->GetLongStatus(), 2022u);
  EXPECT_EQ(io_->EndOfPageSize(), 0u);
  EXPECT_EQ(io_->SenseValue1(), 0u);
  EXPECT_EQ(io_->SenseValue2(), 0u);
  EXPECT_EQ(io_->SenseValue3(), 0u);
}

// A is 0 and B is 512, so the block is 0 bytes at address 0. Unlike the 2 by 8 case above, which
// promises 16 bytes there, this is accepted as an empty read. No memory is read, but the status
// phase still runs once.
TEST_F(DoImageTest, AnEmptyBlockAtAZeroAddressIsAnEmptyRead) {
  StartPage();
  sim::RecordFault f;
  f.a = 0;
  f.b = 512;
  f.addr = 0;
  AddRecordFault(f);
  uint8_t buf[16];
  EXPECT_TRUE(ReadBlock(buf, 16));
  EXPECT_EQ(io_->ReceivedCount(), 0u);
  EXPECT_EQ(CallCount(Fn::MemoryRead), 0u);
  EXPECT_EQ(CallCount(Fn::VenderCmdGetData, 1), 1u);
}

// The first record is not ready for 3 polls, so the first read polls 4 times. The second record is
// never ready. On the fast clock each reading adds a second, so polling stops after about thirty
// readings. The test allows 29 to 32 polls, and the read fails with 2023.
TEST_F(DoImageTest, NotReadyIsPolledUntilReadyAndGivenUpAfterThirtySeconds) {
  auto s = SmallPage();
  sim::NotReadyFault slow;
  slow.first = 1;
  slow.polls = 3;
  sim::NotReadyFault never;
  never.first = 2;
  never.forever = true;
  s.devices[0].notReadyFaults = {slow, never};
  StartPage(s);
  uint8_t buf[8];
  ASSERT_TRUE(ReadBlock(buf, 8));
  EXPECT_EQ(CallCount(Fn::VenderCmdGetData, 2), 4u);
  bus_->ClearLog();
  // Only the hopeless read runs on the fast clock. The first read's four polls ran on the real
  // clock.
  FastClockScope clock;
  EXPECT_FALSE(ReadBlock(buf, 8));
  EXPECT_EQ(io_->GetLongStatus(), 2023u);
  const size_t polls = CallCount(Fn::VenderCmdGetData, 2);
  EXPECT_GE(polls, 29u);
  EXPECT_LE(polls, 32u);
}

// Two sheets give data for both reads. In the first read, MemoryRead fails twice and the third
// call succeeds. For the second read, nth 4 counts from Start, so calls 4, 5 and 6 fail. Those are
// all three tries of that read, giving 2023.
TEST_F(DoImageTest, MemoryReadIsRetriedAndAThirdFailureIsSystemError) {
  StartPage(SmallPage(2));
  FailCalls(Fn::MemoryRead, -1, 1, 2);
  uint8_t buf[8];
  EXPECT_TRUE(ReadBlock(buf, 8));
  EXPECT_EQ(CallCount(Fn::MemoryRead), 3u);
  FailCalls(Fn::MemoryRead, -1, 4, 3);
  EXPECT_FALSE(ReadBlock(buf, 8));
  EXPECT_EQ(io_->GetLongStatus(), 2023u);
}

// The image READ of data type 0 answers status 2 with key 0 and ASC/ASCQ 0x8005. Its 8 bytes still
// count as received, one REQUEST SENSE follows, and the sense decodes to 3101.
TEST_F(DoImageTest, ACheckConditionOnTheBlockIsDecoded) {
  auto s = SmallPage();
  s.devices[0].statusFaults.push_back(Check(0x28, 2, sim::MakeSense(0, 0x8005), 0));
  StartPage(s);
  uint8_t buf[8];
  EXPECT_FALSE(ReadBlock(buf, 8));
  EXPECT_EQ(io_->GetLongStatus(), 3101u);
  EXPECT_EQ(io_->ReceivedCount(), 8u);
  EXPECT_EQ(CommandTransfers().back(), Cdb({0x03, 0, 0, 0, 22}));
}

// ---- Device list ----

class DeviceListTest : public SimScannerTest {
 protected:
  // No bus is started here, because each test builds its own scenario through Bind.
  void SetUp() override { testsim::UsePrivateLockFolder(); }
  // Replaces the bus and the simulated library but creates no CAsicIO, so the listing is exercised
  // on its own. TearDown first drops any earlier ones in reverse order.
  void Bind(sim::Scenario s) {
    TearDown();
    bus_ = std::make_unique<sim::Bus>(std::move(s));
    lib_ = std::make_unique<testsim::ScopedSimLibrary>(bus_.get());
  }
  // Lists with the RM-305XT filter and copies the records out. It checks that an empty list comes
  // back as a null pointer, then frees the array before returning.
  std::vector<DeviceRecord> List() {
    DeviceRecord* records = nullptr;
    uint32_t count = 0;
    EXPECT_TRUE(CAsicIO::GetDeviceList(&records, &count, &Rm305xtOnly));
    std::vector<DeviceRecord> out(records, records + count);
    if (count == 0) EXPECT_EQ(records, nullptr);
    FreeDeviceRecords(records);
    return out;
  }
};

// Vendor id 0x1111 fails the filter, so only the device at bus index 1 is listed, under that
// index's handle. The lock name ends in the character 64 plus the handle, so handle 1 gives 'A'.
// The skipped device gets no commands. The listed one gets an INQUIRY of 0xA5 bytes, then the same
// READ block as the Read NVM builder case.
TEST_F(DeviceListTest, AnUnsupportedDeviceIsSkippedAndTheNextOneFilled) {
  sim::Scenario s;
  auto other = sim::DeviceConfig::Rm305xt("X1");
  other.vendorId = 0x1111;
  s.devices = {other, sim::DeviceConfig::Rm305xt("SN-2")};
  Bind(s);
  const auto list = List();
  ASSERT_EQ(list.size(), 1u);
  const DeviceRecord& r = list[0];
  const int handle = bus_->HandleOf(1);
  EXPECT_EQ(int{r.hDevice}, handle);
  EXPECT_EQ(int{r.kind}, DEVICE_USB);
  EXPECT_EQ(int{r.id.usb.wVendorId}, 0x3A53);
  EXPECT_EQ(int{r.id.usb.wProductId}, 0x0305);
  EXPECT_STREQ(r.szVendor, "PERIVANE");
  EXPECT_STREQ(r.szProduct, "RM-305XT");
  EXPECT_STREQ(r.szSerial, "SN-2");
  EXPECT_EQ(int{r.byScanMethods}, 0x54);
  EXPECT_EQ(std::string(r.szLockName),
            std::string("Global\\KQDrv2006ACCESS") + static_cast<char>(64 + handle));
  EXPECT_TRUE(bus_->Commands(0).empty());  // the unsupported device was not probed
  EXPECT_EQ(bus_->Commands(1),
            (std::vector<Bytes>{Cdb({0x12, 0, 0, 0, 0xA5}),
                                Cdb({0x28, 0, 0x69, 0, 0x0A, 0x0D, 0, 0, 0x80})}));
}

TEST_F(DeviceListTest, NoDeviceGivesAnEmptyList) {
  Bind(sim::Scenario{});
  EXPECT_TRUE(List().empty());
}

TEST_F(DeviceListTest, TwoScannersAreListedInOrderWithTheirSerials) {
  sim::Scenario s;
  s.devices = {sim::DeviceConfig::Rm305xt("A-1"), sim::DeviceConfig::Rm305xt("B-2")};
  Bind(s);
  const auto list = List();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_STREQ(list[0].szSerial, "A-1");
  EXPECT_STREQ(list[1].szSerial, "B-2");
  EXPECT_NE(int{list[0].hDevice}, int{list[1].hDevice});
}

// A 24-character serial of 'Q' leaves no terminator. The listing must give an empty serial rather
// than copy the unterminated bytes.
TEST_F(DeviceListTest, ASerialWithoutTerminatorIsCleared) {
  sim::Scenario s;
  s.devices = {sim::DeviceConfig::Rm305xt(std::string(24, 'Q'))};
  Bind(s);
  const auto list = List();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_STREQ(list[0].szSerial, "");
}

// Device 0's lock is opened under the name GetLockName builds from its handle letter, and taken
// with a zero wait before listing. On the fast clock the listing's wait for it runs out quickly,
// and the device is skipped without a command. A fresh open still cannot take the lock, so the
// listing neither freed nor kept it.
TEST_F(DeviceListTest, ADeviceWhoseLockIsHeldElsewhereIsSkippedAndKeepsItsLock) {
  sim::Scenario s;
  s.devices = {sim::DeviceConfig::Rm305xt("A-1"), sim::DeviceConfig::Rm305xt("B-2")};
  Bind(s);
  char name[512];
  IoObject::GetLockName(std::string(1, static_cast<char>(64 + bus_->HandleOf(0))).c_str(), name,
                        sizeof name);
  auto other = plat::NamedLock::Open(name);
  ASSERT_TRUE(other);
  const uintptr_t held = other->Acquire(0);
  ASSERT_NE(held, 0u);
  {
    FastClockScope clock;
    const auto list = List();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_STREQ(list[0].szSerial, "B-2");
    EXPECT_TRUE(bus_->Commands(0).empty());
    // Still held by its owner: nobody else gets it.
    auto probe = plat::NamedLock::Open(name);
    EXPECT_EQ(probe->Acquire(0), 0u);
  }
  other->Release(held);
}

// ---- Initialisation and the device lock ----

class InitTest : public SimScannerTest {};

// A record whose serial is "Z-9" names no device, so initialising fails with 2019. With the serial
// zeroed, any device with the record's ids matches. The new transport then takes the record's
// handle, which the static GetCurrentDeviceHandle also reports.
TEST_F(InitTest, TheSerialDecidesWhichDeviceARecordNames) {
  sim::Scenario s;
  s.devices = {sim::DeviceConfig::Rm305xt("A-1")};
  Start(s);
  DeviceRecord rec = io_->Record();
  CAsicIO io;
  std::strcpy(rec.szSerial, "Z-9");
  EXPECT_FALSE(io.InitializeDevice(&rec));
  EXPECT_EQ(io.GetLongStatus(), 2019u);
  std::memset(rec.szSerial, 0, sizeof rec.szSerial);
  EXPECT_TRUE(io.InitializeDevice(&rec));  // no serial: any device with the ids
  EXPECT_EQ(io.DeviceHandle(), int{rec.hDevice});
  EXPECT_EQ(CAsicIO::GetCurrentDeviceHandle(), int{rec.hDevice});
}

// After a replug under a new handle, IoLockStart finds the device again. It moves the transport's
// handle, the record's hDevice and the lock-name letter to the new handle, and commands then work.
TEST_F(InitTest, ADeviceBackUnderANewHandleIsFoundAndTheRecordFollows) {
  Start();
  const int before = io_->DeviceHandle();
  bus_->Unplug(0, sim::Replug::NewHandle);
  IoLockHold hold;
  ASSERT_TRUE(io_->IoLockStart(&hold));
  const int after = bus_->HandleOf(0);
  EXPECT_NE(after, before);
  EXPECT_EQ(io_->DeviceHandle(), after);
  EXPECT_EQ(int{io_->Record().hDevice}, after);
  EXPECT_EQ(std::string(io_->Record().szLockName),
            std::string("Global\\KQDrv2006ACCESS") + static_cast<char>(64 + after));
  EXPECT_TRUE(io_->TestUnitReady(0));
  io_->IoLockEnd(&hold);
}

// When the device never comes back, IoLockStart fails with 2019 and the hold stays empty. The lock
// under the old name is free for any other opener.
TEST_F(InitTest, ADeviceStillLostFailsWith2019HoldingNothing) {
  Start();
  const std::string lockName = io_->Record().szLockName;
  bus_->Unplug(0, sim::Replug::Never);
  IoLockHold hold;
  EXPECT_FALSE(io_->IoLockStart(&hold));
  EXPECT_EQ(io_->GetLongStatus(), 2019u);
  EXPECT_FALSE(hold.Held());
  auto lock = plat::NamedLock::Open(lockName);
  const uintptr_t h = lock->Acquire(0);
  EXPECT_NE(h, 0u);
  lock->Release(h);
}

// A transport whose re-initialisation reports success but opens no device lock.
class LocklessTransport : public ScriptedTransport {
 public:
  int initializations = 0;
  // Succeeds without opening any lock. This is what lets IoLockStart find no lock after
  // re-initialising.
  bool InitializeDevice(DeviceRecord*) override {
    ++initializations;
    return true;
  }
};

// The scripted transport starts with no lock. IoLockStart re-initialises it once, still finds no
// lock, and fails with 2019 and return code 129. It does not initialise again.
TEST(IoLockStart, NoLockAfterTheReinitialisationFailsWith2019HoldingNothing) {
  LocklessTransport io;
  IoLockHold hold;
  EXPECT_FALSE(io.IoLockStart(&hold));
  EXPECT_EQ(io.GetLongStatus(), 2019u);
  EXPECT_EQ(io.GetReturnCode(), 129u);
  EXPECT_EQ(io.initializations, 1);  // brought back once only
  EXPECT_FALSE(hold.Held());
}

// A second IoLockStart on the same transport waits for its own lock, because it is not recursive.
// The fast clock ends that wait with 2000 and return code 150. Ending the failed hold must release
// nothing. A copy of the job's hold taken before release must not free the next hold when ended
// late. Only ending the live hold frees the lock for other openers.
TEST_F(InitTest, ALockTimeOutReleasesNothingAndTheHolderKeepsItsLock) {
  Start();
  FastClockScope clock;
  IoLockHold job;
  ASSERT_TRUE(io_->IoLockStart(&job));
  IoLockHold second;
  EXPECT_FALSE(io_->IoLockStart(&second));  // not recursive
  EXPECT_EQ(io_->GetLongStatus(), 2000u);
  EXPECT_EQ(io_->GetReturnCode(), 150u);
  EXPECT_FALSE(second.Held());
  io_->IoLockEnd(&second);  // gives back nothing
  auto other = plat::NamedLock::Open(io_->Record().szLockName);
  EXPECT_EQ(other->Acquire(0), 0u);  // still the job's
  IoLockHold stale = job;
  io_->IoLockEnd(&job);
  EXPECT_FALSE(job.Held());
  IoLockHold next;
  ASSERT_TRUE(io_->IoLockStart(&next));
  io_->IoLockEnd(&stale);  // an old copy of a given-back hold must not free the new one
  EXPECT_EQ(other->Acquire(0), 0u);
  io_->IoLockEnd(&next);
  const uintptr_t h = other->Acquire(0);
  EXPECT_NE(h, 0u);
  other->Release(h);
}

// Another opener holds the record's lock. A new transport's InitializeDevice waits for it, and
// once the fast clock has run the wait out, it fails with 2023.
TEST_F(InitTest, InitialisationWaitsForALockHeldElsewhereAndFailsWith2023) {
  Start();
  DeviceRecord rec = io_->Record();
  auto other = plat::NamedLock::Open(rec.szLockName);
  const uintptr_t held = other->Acquire(0);
  ASSERT_NE(held, 0u);
  FastClockScope clock;
  CAsicIO io;
  EXPECT_FALSE(io.InitializeDevice(&rec));
  EXPECT_EQ(io.GetLongStatus(), 2023u);
  other->Release(held);
}

// The 16 pressed bytes come back through a READ of data type 0xA1. Byte 0 becomes PressState,
// bytes 1 to 5 go to ButtonIndex[0] to [4], and byte 6 becomes FuncNum, here 7. A null record
// fails with 2005 and sends nothing.
TEST_F(InitTest, ButtonStatusIsReadThroughItsOwnTransport) {
  Start();
  bus_->WithDevice(0, [](sim::Device& d) {
    d.Target().PressButton({1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    return 0;
  });
  ButtonStatus status{};
  EXPECT_TRUE(io_->GetButtonStatus(&status));
  EXPECT_EQ(status.PressState, 1);
  EXPECT_EQ(status.ButtonIndex[0], 2);
  EXPECT_EQ(status.ButtonIndex[4], 6);
  EXPECT_EQ(status.FuncNum, 7);
  EXPECT_EQ(CommandTransfers(), (std::vector<Bytes>{Cdb({0x28, 0, 0xA1, 0, 0x0A, 0x0D, 0, 0, 16})}));
  EXPECT_FALSE(io_->GetButtonStatus(nullptr));
  EXPECT_EQ(io_->GetLongStatus(), 2005u);
  EXPECT_EQ(CommandTransfers().size(), 1u);  // nothing sent for a missing record
}

}  // namespace
