// Service exports (power, lamp, clock, scan-to-test, learning data, buttons, shading and raw
// data, flash reading, the calibration handshake) against the simulated scanner.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "core/driver_state.h"
#include "driver_on_sim.h"
#include "platform/named_lock.h"
#include "platform/time.h"
#include "rm305xt/rm305xt.h"

namespace {

// Capability lists passed to Start. The test without them shows that SendDateTime and ScanToTest
// are skipped when the capability is absent.
const std::vector<uint32_t> kServiceCaps = {59, 60};
const std::vector<uint32_t> kRawModeCaps = {37};

// SendDateTime sends this time after two zero bytes: 0x07DF (2015), 4, 0x17 (23), 9, 0x36 (54),
// 0x22 (34).
plat::LocalTime FixedTime() { return {2015, 4, 23, 9, 54, 34, 0}; }

class MaintenanceExports : public DriverOnSim {
 protected:
  void TearDown() override {
    // Resets the time sources before the base teardown, so later tests do not see the fixed clock.
    plat::SetTimeSourcesForTest({});
    DriverOnSim::TearDown();
  }
  // Reads the stored long code through GetLastStatusCode and ignores its return value.
  static uint32_t LastLong() {
    int32_t code = 0;
    GetLastStatusCode(0, &code);
    return static_cast<uint32_t>(code);
  }
  // Control record with the given first word, offset and modes, kept by the driver.
  static void SetControl(uint16_t word, int32_t offset, uint8_t channelMode, uint8_t lineMode) {
    // ShadingCalibration later builds its 16-byte command from this record: the word in bytes 0-1,
    // the channel mode in byte 8, and the line mode deciding byte 11.
    RawDataControl c = {};
    c.wCommand = word;
    c.lOffset = offset;
    c.byChannelMode = channelMode;
    c.byLineMode = lineMode;
    ASSERT_EQ(SendRawDataControl(&c), 1);
  }
};

// Both power-save exports write type 0xA2: 0x1234 goes out big-endian as 0x12, 0x34, and 30 as 0,
// 30. The lamp states are 1, 0 and 5 on type 0xA0.
TEST_F(MaintenanceExports, SendsCarryTheirBlocksAndData) {
  plat::TimeSources t;
  t.localTime = &FixedTime;
  plat::SetTimeSourcesForTest(t);
  Start(sim::Scenario::Default(), &kServiceCaps);
  const Bytes learning = {9, 8, 7};
  const struct {
    std::function<int32_t()> call;
    Bytes cdb;
    Bytes data;
    const char* exitLine;
  } cases[] = {
      {[] { return SetPowerSaveTime(0x1234); }, Cdb({0x2A, 0, 0xA2, 0, 0, 0, 0, 0, 2}),
       {0x12, 0x34}, "<= SetPowerSaveTime ret=1"},
      {[] { return SetPowerSavingTime(30); }, Cdb({0x2A, 0, 0xA2, 0, 0, 0, 0, 0, 2}), {0, 30},
       "<= SetPowerSaveTime ret=1"},
      {[] { return SendPowerOffTime(0x0102); }, Cdb({0x2A, 0, 0xA9, 0, 0, 0, 0, 0, 2}),
       {1, 2}, "<= SendPowerOffTime ret=1"},
      {[] { return LampOn(); }, Cdb({0x2A, 0, 0xA0, 0, 0, 0, 0, 0, 1}), {1}, "<= LampOn ret=1"},
      {[] { return LampOff(); }, Cdb({0x2A, 0, 0xA0, 0, 0, 0, 0, 0, 1}), {0},
       "<= LampOff ret=1"},
      {[] { return LampDim(); }, Cdb({0x2A, 0, 0xA0, 0, 0, 0, 0, 0, 1}), {5},
       "<= LampDim ret=1"},
      {[] { return SendDateTime(); }, Cdb({0x2A, 0, 0xA8, 0, 0, 0, 0, 0, 9}),
       {0, 0, 0x07, 0xDF, 0x04, 0x17, 0x09, 0x36, 0x22}, "<= SendDateTime ret = 1"},
      {[&] { return SendLearningStatus(3, learning.data()); },
       Cdb({0x2A, 0, 0xAA, 0, 0, 0, 0, 0, 3}), learning, "<= SendLearningStatus ret=1"},
  };
  for (const auto& c : cases) {
    // Clearing per case pins each export to exactly one command and one data block.
    bus_->ClearLog();
    ASSERT_EQ(c.call(), 1) << c.exitLine;
    EXPECT_EQ(Commands(), std::vector<Bytes>{c.cdb}) << c.exitLine;
    EXPECT_EQ(SentData(), std::vector<Bytes>{c.data}) << c.exitLine;
  }
  const auto log = StopAndReadLog();
  for (const auto& c : cases) EXPECT_TRUE(HasLine(log, c.exitLine)) << c.exitLine;
  EXPECT_TRUE(HasLine(log, "wData=513"));  // 0x0102 as the scanner's byte order reads here
  EXPECT_TRUE(HasLine(log, "Time=258"));
}

TEST_F(MaintenanceExports, ReadsHandBackTheReply) {
  sim::Scenario s = sim::Scenario::Default();
  auto& d = s.devices[0];
  d.lamp = 2;
  d.readData[0xA8] = Bytes(36, 0x11);
  // The first four bytes, 01 00 00 04, read as a big-endian number give 0x01000004. Byte 4 passes
  // through unchanged.
  d.readData[0xA8][0] = 0x01, d.readData[0xA8][1] = 0, d.readData[0xA8][2] = 0;
  d.readData[0xA8][3] = 0x04;
  d.readData[0xA9] = {1, 2, 3, 4};
  d.readData[0xAA] = {5, 6};
  d.readData[0xAD] = Bytes(64, 0);
  // Byte 25 of the 0xAD answer is what IsCalibrationDataFileExist reports.
  d.readData[0xAD][25] = 7;
  Start(s, &kServiceCaps);

  uint8_t light = 0xEE;
  ASSERT_EQ(GetLightStatus(&light), 1);
  EXPECT_EQ(light, 2);
  Bytes test(36, 0);
  ASSERT_EQ(ScanToTestCommand(test.data()), 1);
  uint32_t first = 0;
  std::memcpy(&first, test.data(), 4);
  EXPECT_EQ(first, 0x01000004u);
  EXPECT_EQ(test[4], 0x11);
  Bytes data(4, 0);
  ASSERT_EQ(ReadScanToTestData(4, data.data()), 1);
  EXPECT_EQ(data, (Bytes{1, 2, 3, 4}));
  Bytes learn(2, 0);
  ASSERT_EQ(ReadLearningStatus(2, learn.data()), 1);
  EXPECT_EQ(learn, (Bytes{5, 6}));
  uint8_t exist = 0;
  ASSERT_EQ(IsCalibrationDataFileExist(&exist), 1);
  EXPECT_EQ(exist, 7);
  // Qualifier 0 where the command asks for it, 0x0A0D otherwise.
  EXPECT_EQ(Commands(), (std::vector<Bytes>{
                            Cdb({0x28, 0, 0xA0, 0, 0x0A, 0x0D, 0, 0, 2}),
                            Cdb({0x28, 0, 0xA8, 0, 0, 0, 0, 0, 36}),
                            Cdb({0x28, 0, 0xA9, 0, 0, 0, 0, 0, 4}),
                            Cdb({0x28, 0, 0xAA, 0, 0, 0, 0, 0, 2}),
                            Cdb({0x28, 0, 0xAD, 0, 0x0A, 0x0D, 0, 0, 64}),
                        }));
  const auto log = StopAndReadLog();
  EXPECT_TRUE(HasLine(log, "<= GetLightStatus ret=1"));
  EXPECT_TRUE(HasLine(log, "<= ScanToTestCommand ret=1"));
  EXPECT_TRUE(HasLine(log, "<= IsCalibrationDataFileExist ret=1"));
}

TEST_F(MaintenanceExports, WithoutTheCapabilityNothingIsSent) {
  Start();
  Bytes buf(36, 0);
  // Both exports still answer 1 without the capability.
  EXPECT_EQ(SendDateTime(), 1);
  EXPECT_EQ(ScanToTestCommand(buf.data()), 1);
  EXPECT_EQ(ReadScanToTestData(4, buf.data()), 1);
  EXPECT_TRUE(Commands().empty());
  const auto log = StopAndReadLog();
  EXPECT_TRUE(HasLine(log, "Current scanner can not receieve SendDateTime. Skip this command."));
  EXPECT_TRUE(HasLine(log, "Current scanner can not receieve ScanToTest. Skip this command."));
}

TEST_F(MaintenanceExports, FailuresAndTheBusyLock) {
  Start();
  // A rejected lamp command still answers 1; the status pair tells.
  FailCommand(0x2A, 0xA0, 1);
  // GetLightStatus on a failed read also answers 1 but leaves light at 0xEE. A failed 0xA2 write,
  // by contrast, makes SetPowerSaveTime answer 0.
  EXPECT_EQ(LampOn(), 1);
  EXPECT_NE(LastLong(), 0u);
  FailCommand(0x28, 0xA0, 1);
  uint8_t light = 0xEE;
  EXPECT_EQ(GetLightStatus(&light), 1);
  EXPECT_EQ(light, 0xEE);
  FailCommand(0x2A, 0xA2, 1);
  EXPECT_EQ(SetPowerSaveTime(1), 0);

  // Lengths the command block cannot carry: refused before anything is sent.
  bus_->ClearLog();
  Bytes one(1);
  // 0x1000000 needs 25 bits, but the command block carries the length in three bytes, 6..8, whose
  // largest value is 0xFFFFFF.
  EXPECT_EQ(ReadLearningStatus(0x1000000, one.data()), 0);
  ExpectStatus(151, 2005);
  EXPECT_TRUE(Commands().empty());

  // Holding the driver's named lock from outside makes every export see the scanner as busy.
  auto lock = plat::NamedLock::Open(std::string("Global\\KQDrv2006ACCESS") + "A");
  ASSERT_TRUE(lock);
  const uintptr_t hold = lock->Acquire(0);
  ASSERT_NE(hold, 0u);
  // LampOff still answers 1 with busy stored, while InitialButton answers 0 and zeroes the record.
  EXPECT_EQ(LampOff(), 1);
  ExpectStatus(150, 2000);
  ButtonInformation info;
  std::memset(&info, 0xEE, sizeof info);
  EXPECT_EQ(InitialButton(&info), 0);
  ExpectStatus(150, 2000);
  EXPECT_EQ(+info.dwKind, 0u);
  EXPECT_EQ(+info.wCount, 0);
  lock->Release(hold);
  EXPECT_TRUE(Commands().empty());
}

TEST_F(MaintenanceExports, InitialButtonByInquiryByte50) {
  // 0x40 is set in 0x40 and clear in 0xBF. With it, the kind is 3 and the count is byte 92, which
  // is 4. Without it, the record is all zeros.
  for (uint8_t byte50 : {uint8_t{0x40}, uint8_t{0xBF}}) {
    sim::Scenario s = sim::Scenario::Default();
    s.devices[0].inquiry[50] = byte50;
    s.devices[0].inquiry[92] = 4;
    Start(s);
    ButtonInformation info;
    std::memset(&info, 0xEE, sizeof info);
    ASSERT_EQ(InitialButton(&info), 1);
    ButtonInformation want = {};
    if (byte50 & 0x40) want.dwKind = 3, want.wCount = 4;
    EXPECT_EQ(std::memcmp(&info, &want, sizeof info), 0) << int{byte50};
    // Each call ends with a 165-byte inquiry, 0x12.
    EXPECT_EQ(Commands().back(), Cdb({0x12, 0, 0, 0, 165}));
    Stop();
  }
}

TEST_F(MaintenanceExports, PushButtonRecordAndDuringAJob) {
  sim::Scenario s = sim::Scenario::Default();
  s.devices[0].button = {1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 9, 9, 9, 9, 9};
  Start(s);
  ButtonStatus b;
  ASSERT_EQ(ReadPushButton(&b), 1);
  // Only the first 8 of the 16 button bytes are kept; the rest come back zero.
  const Bytes want = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Bytes(reinterpret_cast<uint8_t*>(&b), reinterpret_cast<uint8_t*>(&b) + 16), want);

  // A running job holds the device lock; the answer is zeros at once, nothing is asked.
  bus_->ClearLog();
  auto lock = plat::NamedLock::Open(std::string("Global\\KQDrv2006ACCESS") + "A");
  const uintptr_t hold = lock->Acquire(0);
  // The unary plus turns the capture-less lambda into a plain function pointer. Together with the
  // held lock, this makes a job appear to be running.
  g_pfnEndRunningJob = +[] {};
  std::memset(&b, 0xEE, sizeof b);
  EXPECT_EQ(ReadPushButton(&b), 1);
  g_pfnEndRunningJob = nullptr;
  lock->Release(hold);
  EXPECT_EQ(Bytes(reinterpret_cast<uint8_t*>(&b), reinterpret_cast<uint8_t*>(&b) + 16),
            Bytes(16, 0));
  EXPECT_TRUE(Commands().empty());

  EXPECT_EQ(CheckPushButton(), 1);
  EXPECT_EQ(ResetPushButton(), 1);
  EXPECT_EQ(FlatbedTransLightSwitch(), 1);
  const auto log = StopAndReadLog();
  EXPECT_TRUE(HasLine(log, "<= ReadPushButton ret = 1"));
  EXPECT_TRUE(HasLine(log, "<= FlatbedTransLightSwitch ret=1"));
}

TEST_F(MaintenanceExports, ShadingCalibrationSendsCommandAndOffset) {
  Start();
  // Line mode 5 goes to byte 11; another keeps 1 there. Offsets are 23-bit sign and magnitude.
  const struct {
    int32_t offset;
    uint8_t lineMode;
    Bytes value;
    uint8_t byte11;
  } cases[] = {
      {-300, 5, {0, 0, 0x80, 0x01, 0x2C, 0, 0, 0}, 5},
      {0x123456, 2, {0, 0, 0x12, 0x34, 0x56, 0, 0, 0}, 1},
      {INT32_MIN, 0, {0, 0, 0x80, 0, 0, 0, 0, 0}, 0},
  };
  for (const auto& c : cases) {
    SetControl(0x0102, c.offset, 3, c.lineMode);
    bus_->ClearLog();
    ASSERT_EQ(ShadingCalibration(2), 1);
    EXPECT_EQ(Commands(), (std::vector<Bytes>{Cdb({0x2A, 0, 0x93, 0, 0, 0, 0, 0, 16}),
                                              Cdb({0x2A, 0, 0x88, 0, 0, 0, 0, 0, 8})}));
    // Word 0x0102 sits in bytes 0-1, channel mode 3 in byte 8, ShadingCalibration's argument 2 in
    // byte 9, and 1 in byte 10.
    const Bytes command = {1, 2, 0, 0, 0, 0, 0, 0, 3, 2, 1, c.byte11, 0, 0, 0, 0};
    EXPECT_EQ(SentData(), (std::vector<Bytes>{command, c.value})) << c.offset;
  }
}

TEST_F(MaintenanceExports, FlashInformationAndChunkedData) {
  sim::Scenario s = sim::Scenario::Default();
  Bytes info(40, 0x33);
  // Bytes 6-9 are 0, 1, 2, 3, which makes the flash size 0x010203, or 66051.
  info[6] = 0, info[7] = 0x01, info[8] = 0x02, info[9] = 0x03;
  s.devices[0].readData[0x6A] = info;
  Bytes format(32, 0);
  format[0] = 0x01, format[1] = 0x00, format[2] = 2;  // 256 pixels, 2 bytes per channel
  s.devices[0].readData[0x70] = format;
  s.devices[0].readData[0x6B] = {0xAB};
  Start(s);
  FlashRAMInfo fi;
  ASSERT_EQ(ReadFlashRAMInfo(&fi), 1);
  EXPECT_EQ(+fi.dwFlashSize, 0x010203u);
  // 256 pixels × 2 bytes × 3 channels = 1536.
  EXPECT_EQ(+fi.dwCalibrationLineSize, 256u * 2 * 3);
  EXPECT_EQ(+fi.byBytesPerChannel, 2);
  EXPECT_EQ(+fi.byFlags, 0x33 | 0x04);
  EXPECT_EQ(+fi.reserved1[0], 0x33);

  bus_->ClearLog();
  Bytes data(0x10001, 0xEE);
  // 0x10001 bytes are read in 0x8000-byte pieces: two full pieces (length bytes 0, 0x80, 0), then
  // a single byte.
  ASSERT_EQ(ReadFlashRAMData(data.data(), 0x10001), 1);
  EXPECT_EQ(Commands(), (std::vector<Bytes>{Cdb({0x28, 0, 0x6B, 0, 0x0A, 0x0D, 0, 0x80, 0}),
                                            Cdb({0x28, 0, 0x6B, 0, 0x0A, 0x0D, 0, 0x80, 0}),
                                            // a 1-byte read asks for 2 (command layer)
                                            Cdb({0x28, 0, 0x6B, 0, 0x0A, 0x0D, 0, 0, 2})}));
  EXPECT_EQ(data[0x8000], 0xAB);
  EXPECT_EQ(data[0x8001], 0);  // zeroed, the device answered one byte
  const auto log = StopAndReadLog();
  EXPECT_TRUE(HasLine(log, "flash size[1]=66051 [2]=66051"));
  EXPECT_TRUE(HasLine(log, "califormat pixelPerline=256 byteperchannel=2"));
  EXPECT_TRUE(HasLine(log, "read 0x6b type 0 size=32768"));
  EXPECT_TRUE(HasLine(log, "read 0x6b type 0 size=1"));
}

TEST_F(MaintenanceExports, RawModeRunsThroughTheRawExports) {
  sim::Scenario s = sim::Scenario::Default();
  // The raw exports run only with this page bit set together with capability 37.
  s.devices[0].inquiry[94] |= 0x40;
  Bytes rawInfo(32, 0);
  rawInfo[1] = 2;  // 2 pixels per line
  rawInfo[2] = 0x12, rawInfo[3] = 0x34;
  s.devices[0].readData[0x99] = rawInfo;
  s.devices[0].readData[0x9A] = {1, 2, 3, 4, 5, 6, 7, 8};
  Start(s, &kRawModeCaps);
  SetControl(0x0A0B, 0, 3, 9);

  // Shading goes through SendControlRawData: command, then the raw information.
  ASSERT_EQ(ShadingCalibration(1), 1);
  EXPECT_EQ(Commands(), (std::vector<Bytes>{Cdb({0x2A, 0, 0x93, 0, 0, 0, 0, 0, 16}),
                                            Cdb({0x28, 0, 0x99, 0, 0x0A, 0x0D, 0, 0, 32})}));
  // Byte 9 carries the argument 1. Line mode 9 leaves 1 in byte 11.
  EXPECT_EQ(SentData()[0], (Bytes{0x0A, 0x0B, 0, 0, 0, 0, 0, 0, 3, 1, 1, 1, 0, 0, 0, 0}));

  // Raw flash information is made up, without a command.
  bus_->ClearLog();
  FlashRAMInfo fi;
  std::memset(&fi, 0xEE, sizeof fi);
  ASSERT_EQ(ReadFlashRAMInfo(&fi), 1);
  EXPECT_TRUE(Commands().empty());
  // The length, 6, is 2 pixels per line × 3 channels, and 0xAABBCC is filled in as the flash size.
  FlashRAMInfo want = {};
  want.byBytesPerChannel = 1, want.byFlags = 4, want.dwFlashSize = 0xAABBCC;
  want.dwCalibrationLineSize = 2 * 3;  // channel mode 3
  EXPECT_EQ(std::memcmp(&fi, &want, sizeof fi), 0);

  // Raw mode 4 packs the planes; the bytes kept are bytes per sample x ppl x 3, never more
  // than the engine made or the buffer holds.
  const struct {
    uint8_t bytesPerSample;
    Bytes out;
  } cases[] = {{1, {1, 3, 5, 2, 4, 6, 7, 8}}, {200, {1, 3, 5, 2, 4, 6, 0, 0}}};
  for (const auto& c : cases) {
    RawCommand cmd = {};
    cmd.byRawMode = 4;
    cmd.byBytesPerSample = c.bytesPerSample;
    RawInformation ri;
    ASSERT_EQ(SendControlRawData(&cmd, &ri), 1);
    EXPECT_EQ(+ri.wPixelsPerLine, 2);
    EXPECT_EQ(+ri.wWords[0], 0x1234);
    bus_->ClearLog();
    Bytes buf(8, 0);
    ASSERT_EQ(ReadRawData(buf.data(), 8), 1);
    EXPECT_EQ(buf, c.out) << int{c.bytesPerSample};
    // Each ReadRawData issues exactly one 8-byte read of type 0x9A.
    EXPECT_EQ(Commands(), std::vector<Bytes>{Cdb({0x28, 0, 0x9A, 0, 0x0A, 0x0D, 0, 0, 8})});
  }
  // Flash data in raw mode is raw data.
  bus_->ClearLog();
  Bytes buf(8, 0);
  ASSERT_EQ(ReadFlashRAMData(buf.data(), 8), 1);
  EXPECT_EQ(Commands(), std::vector<Bytes>{Cdb({0x28, 0, 0x9A, 0, 0x0A, 0x0D, 0, 0, 8})});
  const auto log = StopAndReadLog();
  EXPECT_TRUE(HasLine(log, "<= SendRawDataControl"));
  EXPECT_TRUE(HasLine(log, "<= ReadRawData ret=1"));
  EXPECT_TRUE(HasLine(log, "<= ShadingCalibration ret=1"));
}

TEST_F(MaintenanceExports, CalibrationHandshake) {
  sim::Scenario s = sim::Scenario::Default();
  // With no polls, the scanner reports calibration done at once.
  s.devices[0].calibrationPolls = 0;
  Start(s);
  uint16_t value = 0;
  ASSERT_EQ(ResetCalibrationData(&value), 1);
  EXPECT_EQ(value, 1);
  // The first call after a reset answers 0 with 254/3011.
  EXPECT_EQ(DoCalibrationData(), 0);
  ExpectStatus(254, 3011);
  // The host's poll sees the calibration state reach 0.
  int32_t code = -1;
  GetLastStatusCode(0, &code);
  EXPECT_EQ(code, 0);
  // Once the poll has seen 0, the next call answers 1. A further reset brings back the 0 answer.
  EXPECT_EQ(DoCalibrationData(), 1);
  ResetCalibrationData(&value);
  EXPECT_EQ(DoCalibrationData(), 0);
  const auto log = StopAndReadLog();
  EXPECT_TRUE(HasLine(log, "<= DoCalibrationData ret = 0"));
  EXPECT_TRUE(HasLine(log, "<= DoCalibrationData ret = 1"));
  // ResetCalibrationData writes nothing to the log.
  for (const std::string& l : log) EXPECT_EQ(l.find("ResetCalibrationData"), std::string::npos);
}

}  // namespace
