// The NVM exports against the simulated scanner: command blocks, qualifiers and what the
// device's memory holds afterwards.
#include <gtest/gtest.h>

#include <cstring>

#include "core/driver_state.h"
#include "core/wrappers.h"
#include "driver_on_sim.h"
#include "platform/bytes.h"
#include "platform/time.h"
#include "rm305xt/rm305xt.h"

namespace {

// READ(10) of data type 0x69 with qualifier 0x0A0D in bytes 4..5 and 0x80 = 128 bytes. The write
// is SEND(10) of type 0x85 with its qualifier in byte 5.
const Bytes kNvmRead = Cdb({0x28, 0, 0x69, 0, 0x0A, 0x0D, 0, 0, 0x80, 0});
Bytes NvmWrite(uint8_t qualifier) { return Cdb({0x2A, 0, 0x85, 0, 0, qualifier, 0, 0, 0x80, 0}); }

// A fixed clock, so the date fields written are known.
plat::LocalTime FixedDay() { return {2024, 6, 9, 10, 0, 0, 0}; }

class NvmExports : public DriverOnSim {
 protected:
  void StartWith(std::vector<uint32_t> caps, sim::Scenario s = sim::Scenario::Default()) {
    Start(std::move(s), &caps);
  }
  // Reads a big-endian 16-bit field from the device's 128-byte NVM.
  uint16_t Be16At(size_t off) const { return plat::get_be16(DeviceNvm().data() + off); }
};

TEST_F(NvmExports, ReadGivesTheHostOrderRecord) {
  Start();
  NVMData n;
  std::memset(&n, 0xEE, sizeof n);
  EXPECT_EQ(ReadNVMData(&n), 1);
  EXPECT_EQ(Commands(), std::vector<Bytes>{kNvmRead});
  EXPECT_STREQ(n.SN, "RM305XT-0001");
  EXPECT_EQ(+n.BornYear, 2015);
  EXPECT_EQ(+n.PowerOffTime, 240);
  auto log = StopAndReadLog();
  EXPECT_TRUE(HasLine(log, "NVMData.BornYear = 2015"));
  EXPECT_TRUE(HasLine(log, "NVMData.SN = RM305XT-0001"));
  EXPECT_TRUE(HasLine(log, "<= ReadNVMData ret = 1"));
}

TEST_F(NvmExports, ModelWithoutNvmSkipsReadAndWrite) {
  // Capability 64: neither export sends anything, and the read zeroes the caller's record.
  StartWith({64});
  NVMData n;
  std::memset(&n, 0xEE, sizeof n);
  EXPECT_EQ(ReadNVMData(&n), 1);
  EXPECT_EQ(WriteNVMData(&n), 1);
  const NVMData zero{};
  EXPECT_EQ(std::memcmp(&n, &zero, sizeof n), 0);
  EXPECT_TRUE(Commands().empty());
  auto log = StopAndReadLog();
  EXPECT_TRUE(HasLine(log, "Current scanner can not receieve ReadNVMData. Skip this command."));
  EXPECT_TRUE(HasLine(log, "Current scanner can not receieve WriteNVMData. Skip this command."));
}

// The qualifier of each write by capability: WriteNVMData knows only 2 and 0; the others take
// 2 (capability 8), 0 (capability 19) or their own code.
struct QualifierCase {
  const char* what;
  uint16_t tag;  // 0xFFFF: WriteNVMData
  uint8_t ownCode;
};
const QualifierCase kQualifierCases[] = {
    {"WriteNVMData", 0xFFFF, 0}, {"zero record", 0, 20},   {"formal name", 1, 19},
    {"whole record", 3, 17},     {"whole record 6", 6, 20}, {"first-scan date", 7, 18},
    {"pre-feed", 14, 19},        {"power off time", 16, 18},
};

TEST_F(NvmExports, EveryWriteCarriesItsQualifier) {
  for (const std::vector<uint32_t>& caps :
       {std::vector<uint32_t>{}, std::vector<uint32_t>{8}, std::vector<uint32_t>{19}}) {
    for (const QualifierCase& c : kQualifierCases) {
      SCOPED_TRACE(std::string(c.what) + " caps " + (caps.empty() ? "none" : std::to_string(caps[0])));
      StartWith(caps);
      uint8_t value[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
      NVMData n{};
      const bool whole = c.tag == 0xFFFF;
      // Tag 14 takes 1 byte; every other tag takes 2 bytes here.
      EXPECT_EQ(whole ? WriteNVMData(&n) : SetNVRAMValue(value, c.tag == 14 ? 1 : 2, c.tag), 1);
      // Capability 8 gives 2, capability 19 gives 0, and no capability gives the tag's own code.
      // WriteNVMData gives 2 only with capability 8 and otherwise 0.
      uint8_t expected = caps.empty() ? c.ownCode : caps[0] == 8 ? 2 : 0;
      if (whole) expected = !caps.empty() && caps[0] == 8 ? 2 : 0;
      ASSERT_FALSE(Commands().empty());
      EXPECT_EQ(Commands().back(), NvmWrite(expected));
      Stop();
    }
  }
}

TEST_F(NvmExports, SetNVRAMValueCopiesExactlyTheGivenBytesIntoItsField) {
  Start();
  const char name[] = "Desk scanner";
  // sizeof name counts the terminator, so 13 bytes are written.
  ASSERT_EQ(SetNVRAMValue(reinterpret_cast<const uint8_t*>(name), sizeof name, 1), 1);
  // Setting a value reads the whole record, then writes it all back with the formal name's
  // qualifier 19.
  EXPECT_EQ(Commands(), (std::vector<Bytes>{kNvmRead, NvmWrite(19)}));
  auto nvm = DeviceNvm();
  EXPECT_STREQ(reinterpret_cast<const char*>(nvm.data() + 102), name);
  const uint16_t off = 120;  // host order in, big-endian in the device
  ASSERT_EQ(SetNVRAMValue(reinterpret_cast<const uint8_t*>(&off), 2, 16), 1);
  // Tag 16 goes to offset 122, and the serial at 46 is left alone.
  EXPECT_EQ(Be16At(122), 120);
  EXPECT_STREQ(reinterpret_cast<const char*>(DeviceNvm().data() + 46), "RM305XT-0001");
}

TEST_F(NvmExports, SetNVRAMValueRejectsOverlongValuesAndIgnoresOddSizes) {
  Start();
  uint8_t big[200] = {};
  struct {
    uint16_t tag;
    uint32_t size;
    int ret;
  } const cases[] = {{1, 17, 0}, {10, 3, 0}, {3, 129, 0}, {14, 2, 0},
                     {11, 2, 1}, {12, 4, 1}, {13, 5, 1},  {99, 4, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    ClearLastStatus();
    EXPECT_EQ(SetNVRAMValue(big, c.size, c.tag), c.ret);
    if (c.ret == 0) ExpectStatus(151, 2005);
  }
  EXPECT_TRUE(Commands().empty());
}

TEST_F(NvmExports, TestNvmPassesAndLeavesTheRecordAsItWas) {
  Start();
  const auto before = DeviceNvm();
  EXPECT_EQ(TestNVM(), 1);
  // A read, the probe write, a read-back, then the write that puts the original back.
  EXPECT_EQ(Commands(), (std::vector<Bytes>{kNvmRead, NvmWrite(20), kNvmRead, NvmWrite(20)}));
  EXPECT_EQ(SentData().at(0)[29], 1);  // the probe's dates 1..6, big-endian
  EXPECT_EQ(SentData().at(0)[39], 6);
  EXPECT_EQ(DeviceNvm(), before);
}

TEST_F(NvmExports, TestNvmFailsWhenTheWriteIsNotKept) {
  sim::Scenario s = sim::Scenario::Default();
  // The read-back then differs from the probe, which gives 123/2999, and the record stays as it
  // was.
  s.devices[0].nvmWritesLost = true;
  Start(s);
  const auto before = DeviceNvm();
  EXPECT_EQ(TestNVM(), 0);
  ExpectStatus(123, 2999);
  EXPECT_EQ(DeviceNvm(), before);
}

TEST_F(NvmExports, TestNvmRestoresTheRecordWhenTheReadBackFails) {
  Start();
  const auto before = DeviceNvm();
  // The second NVM READ from now, the read-back, fails; the original record is still written back.
  FailCommand(0x28, 0x69, 2);
  EXPECT_EQ(TestNVM(), 0);
  EXPECT_NE(LastStatusPairs().dwStatusLong, 0u);
  EXPECT_EQ(Commands().back(), NvmWrite(20));  // the restore
  EXPECT_EQ(DeviceNvm(), before);
}

TEST_F(NvmExports, TestNvmFailsWhenOnlyTheRestoreFails) {
  Start();
  // The second write from now, the restore, fails; TestNVM then fails too.
  FailCommand(0x2A, 0x85, 2);
  EXPECT_EQ(TestNVM(), 0);
  EXPECT_NE(LastStatusPairs().dwStatusLong, 0u);
}

TEST_F(NvmExports, InitializeNvmBuildsTheRecordFromTheHostsBytesAndToday) {
  plat::TimeSources t;
  t.localTime = &FixedDay;
  plat::SetTimeSourcesForTest(t);
  sim::Scenario s = sim::Scenario::Default();
  plat::put_be16(s.devices[0].nvm.data() + 20, 0xFFF0);  // edge offset -16 survives
  plat::put_be32(s.devices[0].nvm.data() + 0, 500);      // counters do not
  Start(s);
  NVMInitData init{};
  init.Size = 20;  // serial bytes 4..19 count; CCDType and FunctionCode read as 0
  std::memcpy(init.SN, "ABCDEFGHIJKLMNOPQRSTUVWX", 24);
  init.CCDType = 7;
  init.FunctionCode = 9;
  EXPECT_EQ(InitializeNVM(&init), 1);
  EXPECT_EQ(Commands(), (std::vector<Bytes>{kNvmRead, NvmWrite(20)}));
  const auto nvm = DeviceNvm();
  // Size 20 covers the 16 serial characters at offsets 4..19 of the init record.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(nvm.data() + 46)), "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(nvm[44], 0);
  EXPECT_EQ(nvm[118], 0);
  EXPECT_EQ(Be16At(20), 0xFFF0);
  EXPECT_EQ(plat::get_be32(nvm.data()), 0u);
  // The month and day of the fixed clock, then its year at offset 32.
  EXPECT_EQ(Be16At(28), 6);
  EXPECT_EQ(Be16At(30), 9);
  EXPECT_EQ(Be16At(32), 2024);
  EXPECT_EQ(Be16At(70), 0);  // no power times without inquiry byte 149 bit 2
  EXPECT_EQ(Be16At(122), 0);
}

TEST_F(NvmExports, InitializeNvmWritesThePartnerBlockWithItsChecksum) {
  plat::TimeSources t;
  t.localTime = &FixedDay;
  plat::SetTimeSourcesForTest(t);
  StartWith({56, 62});
  NVMInitData init{};
  init.Size = sizeof init;
  std::memcpy(init.SN, "SERIAL-0123456789", 17);
  EXPECT_EQ(InitializeNVM(&init), 1);
  // The partner block is written with qualifier 0xF0 and 0xA0 = 160 bytes.
  EXPECT_EQ(Commands().back(), Cdb({0x2A, 0, 0x85, 0, 0, 0xF0, 0, 0, 0xA0, 0}));
  // With capabilities 56 and 62, the power-saving and power-off times 14 and 120 are written.
  EXPECT_EQ(Be16At(70), 14);
  EXPECT_EQ(Be16At(122), 120);
  const auto p = DevicePartner();
  uint32_t sum = 0;
  for (int i = 0; i < 159; ++i) sum += p[i];
  EXPECT_EQ(p[159], sum % 256);
  EXPECT_EQ(p[12], 6);
  EXPECT_EQ(p[14], 24);
  EXPECT_EQ(p[18], 24);
  // 14 serial characters are kept, and byte 39 after them is zero.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data() + 25), 14), "SERIAL-0123456");
  EXPECT_EQ(p[39], 0);
  uint16_t vid, pid, len;
  std::memcpy(&vid, p.data() + 96, 2);
  std::memcpy(&pid, p.data() + 98, 2);
  std::memcpy(&len, p.data() + 128, 2);
  EXPECT_EQ(vid, 0x3A53);
  EXPECT_EQ(pid, 0x0305);
  // 8 is the length of "RM-305XT", the product text at offset 130.
  EXPECT_EQ(len, 8);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data() + 104)), "Orlund-Vasser");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data() + 130)), "RM-305XT");

  OVNVMBlock read;
  ASSERT_EQ(ReadOVNVMData(&read), 1);
  EXPECT_EQ(Commands().back(), Cdb({0x28, 0, 0x69, 0, 0, 0xF0, 0, 0, 0xA0, 0}));
  EXPECT_EQ(+read.ProductTextLength, 8);
  EXPECT_EQ(+read.Checksum, p[159]);
}

TEST_F(NvmExports, PartnerBlockWithoutItsCapabilityIsLeftAlone) {
  Start();
  OVNVMBlock b;
  std::memset(&b, 0x5A, sizeof b);
  const OVNVMBlock copy = b;
  // Without the partner capability, both exports return 1, send nothing and leave the caller's
  // block as it was.
  EXPECT_EQ(ReadOVNVMData(&b), 1);
  EXPECT_EQ(WriteOVNVMData(&b), 1);
  EXPECT_EQ(std::memcmp(&b, &copy, sizeof b), 0);
  EXPECT_TRUE(Commands().empty());
}

TEST_F(NvmExports, CheckNvmComparesTheSerial) {
  Start();
  NVMInitData init{};
  init.Size = sizeof init;
  std::strcpy(init.SN, "RM305XT-0001");
  EXPECT_EQ(CheckNVMData(&init), 1);
  // Size 10 covers only the serial characters at offsets 4..9, which are compared with the full
  // serial and fail with 123/2999.
  init.Size = 10;  // only "RM305X" counts
  EXPECT_EQ(CheckNVMData(&init), 0);
  ExpectStatus(123, 2999);
}

TEST_F(NvmExports, SendEdgeDataSetsTheMethodsOffsets) {
  StartWith({18});
  const EdgeData e{1, 2, -3, 4, 5, 6};
  EXPECT_EQ(SendEdgeData(&e, 1), 1);
  EXPECT_EQ(Commands(), (std::vector<Bytes>{kNvmRead, NvmWrite(20),
                                            Cdb({0x00, 0, 0, 0, 0, 1, 0, 0, 0, 0})}));
  // Method 1 stores the third and fifth fields (-3 and 5) at offsets 20 and 22; offset 16 stays 0.
  EXPECT_EQ(static_cast<int16_t>(Be16At(20)), -3);
  EXPECT_EQ(Be16At(22), 5);
  EXPECT_EQ(Be16At(16), 0);
  bus_->ClearLog();
  // Method 4 fails after the NVM read and writes nothing.
  EXPECT_EQ(SendEdgeData(&e, 4), 0);
  EXPECT_EQ(Commands(), std::vector<Bytes>{kNvmRead});
  auto log = StopAndReadLog();
  EXPECT_TRUE(HasLine(log, "SendEdgeData : EdgeData.ADFLeading = -3"));
}

TEST_F(NvmExports, SendEdgeDataWithAFailedWriteSendsNoTestUnitReady) {
  StartWith({18});
  // The first NVM write from now fails, so SendEdgeData stops before TEST UNIT READY.
  FailCommand(0x2A, 0x85, 1);
  const EdgeData e{1, 2, 3, 4, 5, 6};
  EXPECT_EQ(SendEdgeData(&e, 5), 0);
  for (const Bytes& c : Commands()) EXPECT_NE(c[0], 0x00) << "test unit ready sent";
  // The commands are the NVM read, then the failed write.
  EXPECT_EQ(Commands().at(1), NvmWrite(20));
}

}  // namespace
