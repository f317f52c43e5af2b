// The simulated scanner's answers on the wire: enumeration and handles, the command, data and
// status phases, sense, INQUIRY, NVM and the small device records.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "sim_host.h"

namespace {

using simtest::Block;
using simtest::Bytes;
using simtest::Host;
using simtest::ParseOrDie;
using simtest::ReadBlock;
using simtest::SendBlock;

// Builds a path under KQ_TEST_TMP when that variable is set, otherwise under a "sim-test" folder
// in the system temporary directory. create_directories also succeeds when the folder already
// exists, so tests can call this repeatedly.
std::string TempPath(const std::string& name) {
  const char* dir = std::getenv("KQ_TEST_TMP");
  std::filesystem::path base = dir ? dir : std::filesystem::temp_directory_path() / "sim-test";
  std::filesystem::create_directories(base);
  return (base / name).string();
}

// Fixture with one device whose serial is SN-ONE plus any extra scenario text, connected on handle
// 1 before the test body runs. bus must stay declared before host, because members are built in
// declaration order and host is constructed from bus.
struct OneDevice : ::testing::Test {
  explicit OneDevice(const std::string& extra = "")
      : bus(ParseOrDie("device serial=SN-ONE\n" + extra)), host(bus, 1) {
    EXPECT_TRUE(host.Connect());
  }
  sim::Bus bus;
  Host host;
};

// ---- Enumeration, handles, ids ----

TEST(SimBus, EnumeratesEveryDeviceOnceWithItsHandleAndIds) {
  // The first two devices get handles 1 and 2 in file order, and the third takes the handle it
  // names. Enumerating twice gives the same list, so listing does not reassign handles.
  sim::Bus bus(ParseOrDie(
      "device serial=AAA\n"
      "device vid=0x1234 pid=0x0001\n"
      "device serial=BBB handle=7\n"));
  EXPECT_EQ(simtest::Enumerate(bus), (std::vector<int>{1, 2, 7}));
  EXPECT_EQ(simtest::Enumerate(bus), (std::vector<int>{1, 2, 7}));
  EXPECT_EQ(bus.GetFirstAvailableDevice(), 1);

  // A device without vid/pid gets 0x3A53/0x0305, and both go on the wire high byte first (0x1234
  // becomes 12 34). A device with no serial shows an empty string in NVM.
  const struct {
    int handle;
    Bytes vid, pid;
    std::string serial;
  } cases[] = {{1, {0x3A, 0x53}, {0x03, 0x05}, "AAA"},
               {2, {0x12, 0x34}, {0x00, 0x01}, ""},
               {7, {0x3A, 0x53}, {0x03, 0x05}, "BBB"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.handle);
    uint8_t id[2];
    // Connect before use.
    EXPECT_FALSE(bus.VenderCmdGetData(c.handle, 3, id, 2));
    // ConnectIsAvailable reports 0 before ConnectToDevice and 1 after it.
    EXPECT_EQ(bus.ConnectIsAvailable(c.handle), 0);
    ASSERT_TRUE(bus.ConnectToDevice(c.handle));
    EXPECT_EQ(bus.ConnectIsAvailable(c.handle), 1);
    // Vendor code 3 returns the vendor id and code 4 the product id. Each must be read with
    // exactly 2 bytes, so the one-byte read below fails.
    ASSERT_TRUE(bus.VenderCmdGetData(c.handle, 3, id, 2));
    EXPECT_EQ(Bytes(id, id + 2), c.vid);
    ASSERT_TRUE(bus.VenderCmdGetData(c.handle, 4, id, 2));
    EXPECT_EQ(Bytes(id, id + 2), c.pid);
    EXPECT_FALSE(bus.VenderCmdGetData(c.handle, 3, id, 1));
    Host host(bus, c.handle);
    // The 128-byte NVM record (data type 0x69) holds the serial as a NUL-terminated string
    // starting at byte 46.
    auto nvm = host.Run(ReadBlock(0x69, 128), 128);
    ASSERT_TRUE(nvm.dataOk);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&nvm.data[46])), c.serial);
  }
  EXPECT_TRUE(bus.DisconnectDevice(7));
  EXPECT_EQ(bus.ConnectIsAvailable(7), 0);
  // Handle 0, the unused handle 3, 27 (past the 26-device limit) and -1 all refuse a connection.
  for (int bad : {0, 3, 27, -1}) EXPECT_FALSE(bus.ConnectToDevice(bad)) << bad;
}

// Each call on a handle answers only while that handle names an attached, connected device.
TEST(SimBus, OnlyAConnectedHandleOfAnAttachedDeviceAnswers) {
  std::string text;
  // Twenty-six bare devices fill every handle from 1 to 26.
  for (int i = 0; i < 26; ++i) text += "device\n";
  sim::Bus bus(ParseOrDie(text));
  std::vector<int> all;
  for (int h = 1; h <= 26; ++h) all.push_back(h);
  EXPECT_EQ(simtest::Enumerate(bus), all);
  for (int h : {5, 6, 7}) ASSERT_TRUE(bus.ConnectToDevice(h));
  ASSERT_TRUE(bus.DisconnectDevice(6));
  // Unplug takes a zero-based device index, not a handle.
  bus.Unplug(6, sim::Replug::Never);  // handle 7
  bus.Unplug(0, sim::Replug::Never);  // handle 1
  // Handle 1 is unplugged, so the first attached device is now handle 2. It need not be connected
  // to be reported.
  EXPECT_EQ(bus.GetFirstAvailableDevice(), 2);

  const struct {
    int handle;
    bool answers;
  } cases[] = {{5, true}, {4, false}, {6, false}, {7, false}, {1, false},
               {0, false}, {27, false}, {-1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.handle);
    uint8_t id[2] = {};
    uint8_t block[10] = {};  // TEST UNIT READY
    // Every one of the six calls follows the same rule, so a nonzero result must match c.answers
    // in each case.
    EXPECT_EQ(bus.VenderCmdGetData(c.handle, 3, id, 2) != 0, c.answers);
    EXPECT_EQ(bus.VenderCmdSetData(c.handle, 0, block, 10) != 0, c.answers);
    EXPECT_EQ(bus.ConnectIsAvailable(c.handle) != 0, c.answers);
    EXPECT_EQ(bus.DeviceTimeOutGet(c.handle) != 0, c.answers);
    EXPECT_EQ(bus.DeviceTimeOutSet(c.handle, 30) != 0, c.answers);
    EXPECT_EQ(bus.Call(c.handle, 1, block, 10) != 0, c.answers);
  }
  uint8_t buf[4] = {};
  // Even on the connected handle 5, vendor codes other than the known ones are refused in both
  // directions.
  for (uint8_t code : {7, 9, 0x40}) {
    EXPECT_FALSE(bus.VenderCmdGetData(5, code, buf, 4)) << int{code};
    EXPECT_FALSE(bus.VenderCmdSetData(5, code, buf, 4)) << int{code};
  }
}

// The scenario file is read again at every device-list call: an unchanged text keeps all
// state, a changed one replaces the devices, their handles assigned anew.
TEST(SimBus, ScenarioFileChangedBetweenStepsTakesEffectAtTheNextDeviceList) {
  const std::string path = TempPath("changing.scn");
  // Truncating on each write lets a shorter text fully replace the previous one.
  auto write = [&](const std::string& text) { std::ofstream(path, std::ios::trunc) << text; };
  // Uses a fresh Host per call and yields "-" when the NVM data phase fails, for example on an
  // unconnected handle.
  auto serialOf = [](sim::Bus& bus, int handle) {
    auto nvm = Host(bus, handle).Run(ReadBlock(0x69, 128), 128);
    return nvm.dataOk ? std::string(reinterpret_cast<const char*>(&nvm.data[46])) : "-";
  };
  write("device serial=FIRST\nsheets 1\n");
  // Starts from an empty in-memory scenario, so the devices come only from the file.
  sim::Bus bus(sim::Scenario{});
  ASSERT_TRUE(bus.LoadFile(path));
  Host host(bus, 1);
  ASSERT_TRUE(host.Connect());
  EXPECT_EQ(host.Run(Block(0x1B), 0).status, 0u);  // takes the only sheet
  EXPECT_EQ(simtest::Enumerate(bus), std::vector<int>{1});
  EXPECT_EQ(bus.GetFirstAvailableDevice(), 1);
  EXPECT_EQ(bus.ConnectIsAvailable(1), 1);
  // The file is unchanged at the Enumerate above, so the device keeps its state and no sheets are
  // left.
  EXPECT_EQ(bus.WithDevice(0, [](sim::Device& d) { return d.Target().SheetsLeft(); }), 0u);

  write("device serial=SECOND handle=4\ndevice serial=THIRD\n");
  EXPECT_EQ(serialOf(bus, 1), "FIRST");  // read only at a device-list call
  // SECOND keeps its named handle 4, and THIRD takes the lowest free handle, 1. The list follows
  // file order, not handle order.
  EXPECT_EQ(simtest::Enumerate(bus), (std::vector<int>{4, 1}));
  // Handle 1 now names a new device, so the earlier connection does not carry over.
  EXPECT_EQ(bus.ConnectIsAvailable(1), 0);
  ASSERT_TRUE(bus.ConnectToDevice(1));
  ASSERT_TRUE(bus.ConnectToDevice(4));
  EXPECT_EQ(serialOf(bus, 1), "THIRD");
  EXPECT_EQ(serialOf(bus, 4), "SECOND");

  // The first-device call reads it too; a missing or broken file leaves no devices.
  for (const char* broken : {"", "device\nfrobnicate\n"}) {
    SCOPED_TRACE(broken);
    // The empty entry stands for a removed file. The other entry is a file that fails to parse.
    if (*broken == 0) {
      std::filesystem::remove(path);
    } else {
      write(broken);
    }
    EXPECT_EQ(bus.GetFirstAvailableDevice(), 0);
    EXPECT_TRUE(simtest::Enumerate(bus).empty());
  }
  write("device serial=BACK handle=9\n");
  // A fresh, valid file brings devices back, but not connected.
  EXPECT_EQ(bus.GetFirstAvailableDevice(), 9);
  EXPECT_EQ(bus.ConnectIsAvailable(9), 0);
  // The call log goes on through the reloads.
  EXPECT_EQ(bus.Log().front().fn, sim::Fn::ConnectToDevice);

  // A scenario given in memory is not tied to the file any more.
  bus.Load(ParseOrDie("device serial=MEM handle=2\n"));
  write("device serial=IGNORED\n");
  EXPECT_EQ(simtest::Enumerate(bus), std::vector<int>{2});
}

TEST(SimBus, EmptyScenarioEnumeratesNothingButSucceeds) {
  sim::Bus bus(sim::Scenario{});
  EXPECT_TRUE(simtest::Enumerate(bus).empty());
  EXPECT_EQ(bus.GetFirstAvailableDevice(), 0);
  // With null arguments the call still returns 0 on an empty bus.
  EXPECT_EQ(bus.EnumAvailableDevice(nullptr, nullptr), 0);
}

TEST(SimBus, LoadReplacesEveryDeviceAsIfNew) {
  // The fault makes the first ConnectToDevice call on the NEW device fail.
  const std::string text = "device serial=NEW handle=3\n"
                           "  fault fail fn=ConnectToDevice n=1\n"
                           "device serial=OTHER\n";
  sim::Bus bus(ParseOrDie("device serial=OLD\nsheets 1\n"));
  Host host(bus, 1);
  ASSERT_TRUE(host.Connect());
  // The old device is left with state (no sheets) so the test can show that Load discards it.
  EXPECT_EQ(host.Run(Block(0x1B), 0).status, 0u);  // takes the only sheet
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    bus.Load(ParseOrDie(text));
    // Load clears the call log as well as the devices.
    EXPECT_TRUE(bus.Log().empty());
    ASSERT_EQ(bus.DeviceCount(), 2u);
    EXPECT_EQ(bus.HandleOf(0), 3);
    // OTHER names no handle, so it takes the lowest free handle, 1, while NEW holds 3.
    EXPECT_EQ(bus.HandleOf(1), 1);
    EXPECT_FALSE(bus.IsConnected(1));
    // A device without a sheets statement starts with 3 sheets.
    EXPECT_EQ(bus.WithDevice(1, [](sim::Device& d) { return d.Target().SheetsLeft(); }), 3u);
    // Call counters start again: the first connection of each load fails.
    EXPECT_EQ(bus.ConnectToDevice(3), 0);
    EXPECT_EQ(bus.ConnectToDevice(3), 1);
  }
  bus.Load(sim::Scenario{});
  EXPECT_EQ(bus.DeviceCount(), 0u);
  EXPECT_EQ(simtest::Enumerate(bus), std::vector<int>{});
}

TEST(SimBus, TimeOutIsStoredPerDeviceAndLogged) {
  sim::Bus bus(ParseOrDie("device\ndevice\ntimeout 20\n"));
  ASSERT_TRUE(bus.ConnectToDevice(1));
  ASSERT_TRUE(bus.ConnectToDevice(2));
  // The first device has no timeout statement and reads 10. The second reads its configured 20.
  EXPECT_EQ(bus.DeviceTimeOutGet(1), 10u);
  EXPECT_EQ(bus.DeviceTimeOutGet(2), 20u);
  EXPECT_TRUE(bus.DeviceTimeOutSet(1, 30));
  EXPECT_EQ(bus.DeviceTimeOutGet(1), 30u);
  EXPECT_EQ(bus.DeviceTimeOutGet(2), 20u);
  // Handle 0 names no device, so this set fails but is still logged.
  EXPECT_FALSE(bus.DeviceTimeOutSet(0, 15));
  std::vector<sim::CallRecord> sets;
  for (const auto& r : bus.Log()) {
    if (r.fn == sim::Fn::DeviceTimeOutSet) sets.push_back(r);
  }
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].handle, 1);
  EXPECT_EQ(sets[0].value, 30u);
  EXPECT_EQ(sets[0].result, 1);
  // The failed set is recorded with device -1 and result 0, while the successful one carries
  // handle 1, value 30 and result 1.
  EXPECT_EQ(sets[1].device, -1);
  EXPECT_EQ(sets[1].result, 0);
}

// ---- Command, data and status phases ----

TEST_F(OneDevice, UnknownOpcodeIsIllegalRequestInvalidOpcode) {
  auto io = host.Run(Block(0xC7), 0);
  // The command phase itself succeeds; the failure shows only in the status word.
  EXPECT_TRUE(io.sent);
  EXPECT_NE(io.status, 0u);
  // Fixed-format sense: byte 0 is 0x70, byte 2 the key (5), and bytes 12 and 13 ASC 0x20 and ASCQ
  // 0.
  Bytes s = host.Sense(22);
  EXPECT_EQ(s[0], 0x70);
  EXPECT_EQ(s[2], 5);
  EXPECT_EQ(s[12], 0x20);
  EXPECT_EQ(s[13], 0x00);
}

TEST_F(OneDevice, RequestSenseMovesExactlyTheAllocationLength) {
  for (uint8_t alloc : {22, 32}) {
    SCOPED_TRACE(alloc);
    // Each round first leaves a pending sense, so REQUEST SENSE has data to move.
    host.Run(Block(0xC7), 0);
    // The allocation length goes in byte 4. Sending the block by hand lets the data phase be
    // probed with wrong counts.
    const Bytes block = Block(0x03, 0, 0, 0, alloc);
    ASSERT_TRUE(bus.VenderCmdSetData(1, 0, block.data(), 10));
    uint8_t buf[40];
    // Both one-too-many and one-too-few fail without taking the data, so the exact-length read
    // still gets it. buf holds up to 40 bytes, enough for 32 + 1.
    EXPECT_FALSE(bus.VenderCmdGetData(1, 0, buf, alloc + 1u));
    EXPECT_FALSE(bus.VenderCmdGetData(1, 0, buf, alloc - 1u));
    ASSERT_TRUE(bus.VenderCmdGetData(1, 0, buf, alloc));
    EXPECT_EQ(host.Status(), 0u);
    EXPECT_EQ(buf[0], 0x70);
    EXPECT_EQ(buf[2], 5);
  }
}

TEST(SimSense, FixedFormatCarriesInformationAndVendorValues) {
  sim::Bus bus(ParseOrDie(
      "device\n"
      "fault status op=0x00 n=1 word=2 key=3 asc=0x80 ascq=0x01 info=0x01020304 "
      "v1=0x0A0B0C v2=0x0D0E0F v3=0x10111213\n"));
  Host host(bus, 1);
  ASSERT_TRUE(host.Connect());
  // The status fault fires on the first TEST UNIT READY (opcode 0x00) and returns the configured
  // word 2.
  EXPECT_EQ(host.Run(Block(0x00), 0).status, 2u);
  // Another command in between does not clear the condition.
  EXPECT_EQ(host.Run(Block(0x00), 0).status, 0u);
  Bytes s = host.Sense(32);
  // Layout traced from the fault line: byte 2 is the key 3, bytes 3–6 info 0x01020304 high byte
  // first, byte 7 is 24 (32 − 8 more bytes), bytes 12–13 ASC/ASCQ 0x80 0x01, and bytes 22–31 hold
  // v1 (3 bytes), v2 (3 bytes) and v3 (4 bytes).
  const Bytes expected = {0x70, 0, 3,    1,    2,    3,    4,    24,   0,    0,    0,
                          0,    0x80, 0x01, 0,    0,    0,    0,    0,    0,    0,    0,
                          0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13};
  EXPECT_EQ(s, expected);
  // Read once: the next REQUEST SENSE has nothing to report.
  EXPECT_EQ(host.Sense(32), Bytes(32, 0));
}

TEST(SimSense, RawSenseBytesAndAnyStatusWordAreDeliveredAsGiven) {
  sim::Bus bus(ParseOrDie(
      "device\n"
      "fault status op=0x28 type=0x69 n=2 word=0x12345678 sense=71AA0B\n"));
  Host host(bus, 1);
  ASSERT_TRUE(host.Connect());
  const Bytes nvm = ReadBlock(0x69, 128);
  // n counts only READs of opcode 0x28 with data type 0x69, so this lamp read leaves the count
  // untouched. The second NVM read is the one that fails.
  EXPECT_EQ(host.Run(ReadBlock(0xA0, 2), 2).status, 0u);  // another data type is not counted
  EXPECT_EQ(host.Run(nvm, 128).status, 0u);
  auto failed = host.Run(nvm, 128);
  // The 32-bit word arrives as given, not converted to network byte order.
  EXPECT_EQ(failed.status, 0x12345678u);  // host order on the wire
  EXPECT_TRUE(failed.dataOk);
  // The data phase still succeeds but moves zeros, because the command was not carried out.
  EXPECT_EQ(failed.data, Bytes(128, 0));  // not carried out
  Bytes s = host.Sense(32);
  EXPECT_EQ(s[0], 0x71);
  EXPECT_EQ(s[1], 0xAA);
  EXPECT_EQ(s[2], 0x0B);
  // Raw sense bytes are copied as given and the rest of the 32 bytes is zero-filled.
  EXPECT_EQ(Bytes(s.begin() + 3, s.end()), Bytes(29, 0));
  // The next NVM read succeeds, so the fault does not fire again here.
  EXPECT_EQ(host.Run(nvm, 128).status, 0u);
}

TEST_F(OneDevice, StatusAndDataPhasesMoveExactCountsAndFailWithoutEffect) {
  const Bytes tur = Block(0x00);
  ASSERT_TRUE(bus.VenderCmdSetData(1, 0, tur.data(), 10));
  uint8_t w[16] = {};
  // The status phase is vendor code 1 and moves 4 bytes, so a 2-byte read fails.
  EXPECT_FALSE(bus.VenderCmdGetData(1, 1, w, 2));
  EXPECT_FALSE(bus.VenderCmdGetData(1, 0, w, 4));  // no data-in for TEST UNIT READY
  // The failed calls above did not take the status, so it is still there and reads 0.
  EXPECT_EQ(host.Status(), 0u);
  EXPECT_FALSE(bus.VenderCmdGetData(1, 5, w, 4));  // no such vendor code
  EXPECT_FALSE(bus.VenderCmdSetData(1, 1, w, 4));
  // A command block is 10 bytes, so 9 bytes is refused.
  EXPECT_FALSE(bus.VenderCmdSetData(1, 0, w, 9));  // shorter than a command block

  // A wrong count leaves the data in place for the right one.
  const Bytes inq = Block(0x12, 0, 0, 0, 36);
  ASSERT_TRUE(bus.VenderCmdSetData(1, 0, inq.data(), 10));
  uint8_t buf[64];
  EXPECT_FALSE(bus.VenderCmdGetData(1, 0, buf, 37));
  EXPECT_TRUE(bus.VenderCmdGetData(1, 0, buf, 36));
  // A successful read takes the data, so a repeat with the same count finds nothing.
  EXPECT_FALSE(bus.VenderCmdGetData(1, 0, buf, 36));  // taken
  EXPECT_EQ(host.Status(), 0u);
}

// ---- INQUIRY ----

TEST_F(OneDevice, InquiryInBothFormsGivesTheProfile) {
  auto head = host.Run(Block(0x12, 0, 0, 0, 5), 5);
  ASSERT_EQ(head.status, 0u);
  // Byte 4 is the additional length, 160, so the full answer is 5 + 160 = 165 = 0xA5 bytes.
  EXPECT_EQ(head.data[4], 160);
  const uint8_t n = static_cast<uint8_t>(5 + head.data[4]);
  auto full = host.Run(Block(0x12, 0, 0, 0, n), n);
  // Asking for all 165 bytes at once must give the same bytes as the two-step read.
  auto direct = host.Run(Block(0x12, 0, 0, 0, 0xA5), 165);
  ASSERT_EQ(full.status, 0u);
  ASSERT_EQ(direct.status, 0u);
  EXPECT_EQ(full.data, direct.data);
  const Bytes& q = direct.data;
  // Bytes 8–15 hold the vendor and bytes 16–31 the product, padded with spaces to 16 bytes.
  EXPECT_EQ(std::string(q.begin() + 8, q.begin() + 16), "PERIVANE");
  EXPECT_EQ(std::string(q.begin() + 16, q.begin() + 32), "RM-305XT        ");
  EXPECT_EQ(q[62], 0x54);  // feeder front, rear and duplex
  for (int i = 54; i <= 59; ++i) EXPECT_NE(q[i], 0) << "line unit byte " << i;
  EXPECT_EQ(Bytes(q.begin(), q.begin() + 5), head.data);
}

TEST_F(OneDevice, InquiryOfANonZeroUnitIsIllegalRequest) {
  for (uint8_t unit : {1, 7}) {
    // The unit number sits in the top three bits of byte 1, so units 1 and 7 give 0x20 and 0xE0.
    auto io = host.Run(Block(0x12, static_cast<uint8_t>(unit << 5), 0, 0, 0xA5), 165);
    // The data phase still succeeds, but the status fails with ILLEGAL REQUEST (key 5).
    EXPECT_TRUE(io.dataOk);
    EXPECT_NE(io.status, 0u);
    EXPECT_EQ(host.Sense(22)[2], 5);
  }
}

TEST(SimInquiry, AConfiguredUnitAnswersItsOwnData) {
  sim::Scenario s = sim::Scenario::Default();
  std::array<uint8_t, sim::kInquirySize> page{};
  page[4] = 31;  // 36 bytes
  page[16] = 'P';
  // Adds an answer for unit 3 only. Units without a page keep their default behaviour.
  s.devices[0].inquiryPages[3] = page;
  sim::Bus bus(std::move(s));
  Host host(bus, 1);
  ASSERT_TRUE(host.Connect());
  // 3 << 5 is 0x60, which selects unit 3. The answer is exactly the first 36 bytes of the
  // configured page.
  auto io = host.Run(Block(0x12, 3 << 5, 0, 0, 36), 36);
  ASSERT_EQ(io.status, 0u);
  EXPECT_EQ(io.data, Bytes(page.begin(), page.begin() + 36));
  // Unit 0 is still the device's own data, another unit still refused.
  EXPECT_EQ(host.Run(Block(0x12, 0, 0, 0, 36), 36).data[16], 'R');
  EXPECT_NE(host.Run(Block(0x12, 2 << 5, 0, 0, 36), 36).status, 0u);
}

TEST(SimInquiry, ScenarioOverridesBytes) {
  // The statement writes at offset 16: the quoted text first, then the hex bytes 00 and 41.
  sim::Bus bus(ParseOrDie("device\ninquiry 16 \"XY-1\" 00 41\n"));
  Host host(bus, 1);
  ASSERT_TRUE(host.Connect());
  auto q = host.Run(Block(0x12, 0, 0, 0, 0xA5), 165).data;
  EXPECT_EQ(Bytes(q.begin() + 16, q.begin() + 22), (Bytes{'X', 'Y', '-', '1', 0, 0x41}));
}

// ---- NVM ----

TEST_F(OneDevice, NvmReadAnswersOnlyItsQualifiers) {
  // The third argument is the qualifier. 0x0A0D with 128 bytes and 0x00F0 with 160 bytes are both
  // accepted.
  auto io = host.Run(ReadBlock(0x69, 128, 0x0A0D), 128);
  ASSERT_EQ(io.status, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&io.data[46])), "SN-ONE");
  EXPECT_EQ(host.Run(ReadBlock(0x69, 160, 0x00F0), 160).status, 0u);
  auto bad = host.Run(ReadBlock(0x69, 128, 0x0000), 128);
  EXPECT_NE(bad.status, 0u);
  Bytes s = host.Sense(22);
  EXPECT_EQ(s[2], 5);
  // An unaccepted qualifier (0 here) gives key 5 with ASC 0x24.
  EXPECT_EQ(s[12], 0x24);
}

TEST(SimNvm, WrittenRecordPersistsAcrossBusesThroughItsFile) {
  const std::string file = TempPath("nvm-persist.bin");
  // Removing any leftover file makes the second bus's read prove the record written here.
  std::remove(file.c_str());
  const std::string text = "device serial=P1\nnvm-file " + file + "\n";
  Bytes record(128);
  // Distinct bytes (i*7 + 1, wrapping at 256) so a misplaced or partial write shows up.
  for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(i * 7 + 1);
  {
    sim::Bus bus(ParseOrDie(text));
    Host host(bus, 1);
    ASSERT_TRUE(host.Connect());
    // SEND of data type 0x85 with qualifier 2 writes the record, which the read of 0x69 then
    // returns.
    EXPECT_EQ(host.Run(SendBlock(0x85, 128, 2), 0, record).status, 0u);
    EXPECT_EQ(host.Run(ReadBlock(0x69, 128), 128).data, record);
    EXPECT_EQ(bus.WithDevice(0, [](sim::Device& d) { return d.Target().LastNvmQualifier(); }), 2);
  }
  // A new bus from the same text reads the record back through the nvm-file.
  sim::Bus again(ParseOrDie(text));
  Host host(again, 1);
  ASSERT_TRUE(host.Connect());
  EXPECT_EQ(host.Run(ReadBlock(0x69, 128), 128).data, record);
}

TEST_F(OneDevice, DataOutMayFollowInItsOwnTransfer) {
  Bytes record(128, 0x5A);
  const Bytes block = SendBlock(0x85, 128, 20);
  // The command block goes first and the data-out follows in its own SetData call on code 0.
  ASSERT_TRUE(bus.VenderCmdSetData(1, 0, block.data(), 10));
  ASSERT_TRUE(bus.VenderCmdSetData(1, 0, record.data(), 128));
  EXPECT_EQ(host.Status(), 0u);
  EXPECT_EQ(host.Run(ReadBlock(0x69, 128), 128).data, record);
  const auto log = bus.Log();
  // Status() added one call and the read-back added three (block, data in, status). So the block
  // and its data-out are the 6th and 5th entries from the end.
  ASSERT_GE(log.size(), 6u);
  EXPECT_TRUE(log[log.size() - 6].IsCommand());
  EXPECT_TRUE(log[log.size() - 5].dataOut);
  EXPECT_EQ(log[log.size() - 5].out, record);
  EXPECT_EQ(bus.WithDevice(0, [](sim::Device& d) { return d.Target().LastNvmQualifier(); }), 20);
}

TEST_F(OneDevice, DataOutOfTheWrongLengthIsAParameterLengthError) {
  const struct {
    Bytes block;
    size_t outBytes;
  } cases[] = {
      {SendBlock(0x85, 128, 2), 64},       // fewer than the block says
      {SendBlock(0x85, 128, 2), 129},      // more
      {Block(0x00), 4},                    // a command without data-out
  };
  for (const auto& c : cases) {
    auto io = host.Run(c.block, 0, Bytes(c.outBytes, 1));
    EXPECT_NE(io.status, 0u);
    Bytes s = host.Sense(22);
    EXPECT_EQ(s[2], 5);
    // Key 5 with ASC 0x1A, parameter list length error.
    EXPECT_EQ(s[12], 0x1A);
  }
  // The rejected writes changed nothing, so the NVM does not read back as all 1s.
  EXPECT_NE(host.Run(ReadBlock(0x69, 128), 128).data, Bytes(128, 1));
}

// ---- Device records ----

TEST(SimRecords, LampButtonCalibrationMediaAndWindow) {
  sim::Bus bus(ParseOrDie(
      "device\n"
      "sheets 1\nfeeder-bits 0x04\n"
      "lamp-warmup 2\ncalibration-polls 3\n"
      "button press=1 func=2 index=3,0,0,0,5\n"
      "read 0x64 01 02 03 04 05 06 07 08\n"));
  Host host(bus, 1);
  ASSERT_TRUE(host.Connect());

  // The lamp state is byte 0 of data type 0xA0. It starts at 1.
  auto lamp = [&] { return host.Run(ReadBlock(0xA0, 2), 2).data[0]; };
  EXPECT_EQ(lamp(), 1);
  EXPECT_EQ(host.Run(SendBlock(0xA0, 1, 0), 0, {0}).status, 0u);
  EXPECT_EQ(lamp(), 0);
  EXPECT_EQ(host.Run(SendBlock(0xA0, 1, 0), 0, {1}).status, 0u);
  // Turning the lamp on shows 2 for the two warm-up polls (lamp-warmup 2), then 1.
  EXPECT_EQ(lamp(), 2);
  EXPECT_EQ(lamp(), 2);
  EXPECT_EQ(lamp(), 1);
  // A lamp value of 9 is refused.
  EXPECT_NE(host.Run(SendBlock(0xA0, 1, 0), 0, {9}).status, 0u);
  // Reading the sense here takes it before the steps that follow.
  host.Sense(22);

  auto button = host.Run(ReadBlock(0xA1, 16), 16);
  // Byte 0 is press, bytes 1–5 the index list 3,0,0,0,5, and byte 6 func.
  EXPECT_EQ(button.data, (Bytes{1, 3, 0, 0, 0, 5, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(host.Run(ReadBlock(0xA1, 16), 16).data, Bytes(16, 0));  // reported once

  auto calibration = [&] { return host.Run(ReadBlock(0x6D, 4), 4).data; };
  EXPECT_EQ(calibration()[0], 0);
  // SEND of type 0x60 starts calibration. Data type 0x6D then reports 1 for the three configured
  // polls and 0 afterwards.
  EXPECT_EQ(host.Run(SendBlock(0x60, 4, 0), 0, Bytes(4, 0)).status, 0u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(calibration(), (Bytes{1, 0, 0, 0})) << i;
  EXPECT_EQ(calibration(), Bytes(4, 0));

  EXPECT_EQ(host.Run(ReadBlock(0x64, 8), 8).data, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  // No data was configured for type 0x77, so the READ fails with ASC 0x24.
  EXPECT_NE(host.Run(ReadBlock(0x77, 8), 8).status, 0u);
  EXPECT_EQ(host.Sense(22)[12], 0x24);

  auto media = [&] { return host.Run(Block(0x08, 0, 0, 0, 2), 2).data; };
  // Both answers keep feeder-bits 0x04. The low bit 0x01 is set while the one sheet waits and
  // clears once the 0x1B command with 0x80 in byte 5 takes it.
  EXPECT_EQ(media(), (Bytes{0x05, 0}));
  EXPECT_EQ(host.Run(Block(0x16), 0).status, 0u);
  EXPECT_EQ(host.Run(Block(0x1B, 0, 0, 0, 0, 0x80), 0).status, 0u);
  EXPECT_EQ(media(), (Bytes{0x04, 0}));  // the last sheet is in

  // 8 header bytes plus the 71-byte descriptor. The transfer length 79 also goes in byte 8 of the
  // 0x24 block.
  Bytes window(79);
  window[7] = 71;                          // descriptor length
  window[8 + 3] = window[8 + 5] = 200;     // 200 dpi
  window[8 + 16] = 0x20;                   // width
  window[8 + 25] = 2;                      // gray
  window[8 + 26] = 8;
  window[8 + 45] = 0x06;                   // bytes per line
  EXPECT_EQ(host.Run(Block(0x24, 0, 0, 0, 0, 0, 0, 0, 79), 0, window).status, 0u);
  // The device keeps the whole window as sent, byte for byte.
  EXPECT_EQ(bus.WithDevice(0, [](sim::Device& d) { return d.Target().Window(); }), window);
  EXPECT_EQ(host.Run(Block(0x17, 0, 0, 0, 0, 1), 0).status, 0u);
  // The value in byte 5 of opcode 0x17 is kept as the last release level.
  EXPECT_EQ(bus.WithDevice(0, [](sim::Device& d) { return d.Target().LastReleaseLevel(); }), 1);

  // Other SEND data types are taken and kept with their qualifier.
  EXPECT_EQ(host.Run(SendBlock(0xA2, 2, 0), 0, {0, 15}).status, 0u);
  auto sent = bus.WithDevice(0, [](sim::Device& d) { return d.Target().Sent(0xA2); });
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->second, (Bytes{0, 15}));
}

TEST_F(OneDevice, CallLogHoldsBlocksDataAndResults) {
  bus.ClearLog();
  // Run sends the 10-byte block and its 2 data bytes in one SetData call. That is why the first
  // log entry has a count of 12.
  host.Run(SendBlock(0xA2, 2, 0), 0, {0, 15});
  uint8_t mem[4];
  bus.MemoryRead(1, 0x1000, 4, mem);
  const auto log = bus.Log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].fn, sim::Fn::VenderCmdSetData);
  EXPECT_EQ(log[0].code, 0);
  EXPECT_EQ(log[0].count, 12u);
  EXPECT_EQ(log[0].out, (Bytes{0x2A, 0, 0xA2, 0, 0, 0, 0, 0, 2, 0, 0, 15}));
  EXPECT_EQ(log[1].fn, sim::Fn::VenderCmdGetData);
  EXPECT_EQ(log[1].code, 1);
  // The status phase of a successful SEND logs four zero bytes read in.
  EXPECT_EQ(log[1].in, Bytes(4, 0));
  EXPECT_EQ(log[2].fn, sim::Fn::MemoryRead);
  EXPECT_EQ(log[2].address, 0x1000u);
  EXPECT_EQ(log[2].count, 4u);
  // MemoryRead fails with result 0.
  EXPECT_EQ(log[2].result, 0);  // no block there
  EXPECT_LT(log[0].seq, log[1].seq);
  // Commands lists only the 10-byte blocks of device index 0, without the data that followed them.
  EXPECT_EQ(bus.Commands(0), (std::vector<Bytes>{SendBlock(0xA2, 2, 0)}));
}

}  // namespace
