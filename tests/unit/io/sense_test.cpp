// Sense data to long codes: the whole ASC/ASCQ table, the keys and the error codes.
#include "io_test_support.h"
#include "sim/scenario.h"

namespace {

// Fixed-format sense: byte 0 is the error code, byte 2 the key, byte 3 an extra byte, and bytes 12
// and 13 the ASC and ASCQ, taken from the high and low byte. For example, 0x8005 gives 0x80 and
// 0x05.
std::array<uint8_t, 32> Sense(uint8_t errorCode, uint8_t key, uint16_t ascAscq, uint8_t byte3 = 0) {
  std::array<uint8_t, 32> s{};
  s[0] = errorCode;
  s[2] = key;
  s[3] = byte3;
  s[12] = static_cast<uint8_t>(ascAscq >> 8);
  s[13] = static_cast<uint8_t>(ascAscq);
  return s;
}

// Scripts one TEST UNIT READY that returns this sense, and reports the decoded long status. ok
// receives the command's result.
uint32_t Decode(const std::array<uint8_t, 32>& sense, bool* ok) {
  ScriptedTransport io;
  io.steps.push_back({true, sense, 0});
  *ok = io.TestUnitReady(0);
  return io.GetLongStatus();
}

// Each row is decoded with key 5, which alone would give 2005, so the row's ASC/ASCQ decides the
// code. Values not in the table, such as 0x1234 and 0x8000, give 2999.
TEST(SenseTable, EveryRowGivesItsLongCode) {
  const struct {
    uint16_t asc;
    uint32_t code;
  } rows[] = {
      {0x1502, 3001}, {0x1503, 3002}, {0x1504, 2008}, {0x1A00, 2005}, {0x2000, 2005},
      {0x2600, 2005}, {0x2601, 2005}, {0x2602, 2005}, {0x2C02, 2005}, {0x4401, 3003},
      {0x4402, 3004}, {0x4403, 2024}, {0x6000, 2007}, {0x6001, 3005}, {0x6002, 3006},
      {0x6200, 2021}, {0x8002, 2014}, {0x8003, 2015}, {0x8004, 2022}, {0x8005, 3101},
      {0x8007, 196},  {0x8009, 2013}, {0x800A, 64001}, {0x800B, 64002}, {0x800C, 64003},
      {0x800D, 3201}, {0x800E, 3202}, {0x8010, 3204}, {0x8013, 3207}, {0x8015, 2027},
      {0x8016, 3500}, {0x8018, 3502}, {0x801A, 3504}, {0x801C, 2033}, {0x801D, 3211},
      {0x9000, 2001}, {0xA001, 2001}, {0x1501, 2999}, {0x2900, 2999}, {0x2F00, 2999},
      {0x3D00, 2999}, {0x4300, 2999}, {0x4400, 2999}, {0x4700, 2999}, {0x4900, 2999},
      {0x8006, 2999}, {0x8008, 2999}, {0x8014, 2999}, {0x801B, 2999}, {0x1234, 2999},
      {0x8000, 2999}, {0x801E, 2999}, {0x2500, 2999},
  };
  for (const auto& r : rows) {
    // 0xF0 decodes like 0x70, so the top bit of byte 0 is ignored, and 0x7F decodes the table the
    // same way. Error code 0x71 is handled apart in the next test.
    for (uint8_t errorCode : {uint8_t{0x70}, uint8_t{0xF0}, uint8_t{0x7F}}) {
      bool ok = true;
      EXPECT_EQ(Decode(Sense(errorCode, 5, r.asc), &ok), r.code)
          << std::hex << "asc " << r.asc << " error code " << int{errorCode};
      EXPECT_FALSE(ok);
    }
  }
}

// The key is taken from the low nibble: 0xF2 acts as key 2. An ASC/ASCQ in the table overrides the
// key, as key 2 with 0x8005 gives 3101 instead of 2009. 0x8001 depends on byte 3: 7 gives 3307, 0
// gives 2013. Error code 0x71, or 0xF1 after masking, becomes the long code itself.
TEST(SenseTable, KeysErrorCodesAndTheInformationByte) {
  const struct {
    const char* what;
    std::array<uint8_t, 32> sense;
    uint32_t code;
  } cases[] = {
      {"key 2, no ASC", Sense(0x70, 2, 0), 2009},
      {"key 2 with 0x8005", Sense(0x70, 2, 0x8005), 3101},
      {"key 3", Sense(0x70, 3, 0), 2004},
      {"key 4", Sense(0x70, 4, 0), 2004},
      {"key 6", Sense(0x70, 6, 0), 2004},
      {"key 9", Sense(0x70, 9, 0), 2004},
      {"key 5", Sense(0x70, 5, 0), 2005},
      {"key 11", Sense(0x70, 11, 0), 2010},
      {"key 1", Sense(0x70, 1, 0), 2999},
      {"key in the low nibble only", Sense(0x70, 0xF2, 0), 2009},
      {"0x8001 with byte 3 = 7", Sense(0x70, 0, 0x8001, 7), 3307},
      {"0x8001 with byte 3 = 0", Sense(0x70, 0, 0x8001, 0), 2013},
      {"error code 0x71", Sense(0x71, 5, 0x2000), 0x71},
      {"error code 0xF1 masked", Sense(0xF1, 5, 0x2000), 0x71},
  };
  for (const auto& c : cases) {
    bool ok = true;
    EXPECT_EQ(Decode(c.sense, &ok), c.code) << c.what;
    EXPECT_FALSE(ok) << c.what;
  }
  // The long code 3307 decoded above maps to short code 103.
  EXPECT_EQ(ShortCodeFor(3307), 103u);
}

TEST(SenseTable, NoErrorLeavesTheCommandSuccessfulAndClearsTheValues) {
  ScriptedTransport io;
  uint8_t window[79] = {};
  // Byte 40 of the window set to 3, then a scan started: the sense read is 32 bytes, so the
  // end-of-page size and the three values after it are decoded.
  window[40] = 3;  // the vendor values come with the 32-byte sense of a running scan
  ASSERT_TRUE(io.SetWindow(window, sizeof window));
  ASSERT_TRUE(io.Scan(true, false));
  // Key 0, ASC 0x8004, end-of-page size 1234, then three vendor values, each expected back
  // unchanged.
  auto eop = sim::MakeSense(0, 0x8004, 1234, 0x010203, 0x040506, 0x0708090A);
  io.steps.push_back({true, eop, 0});
  EXPECT_FALSE(io.TestUnitReady(0));
  EXPECT_EQ(io.EndOfPageSize(), 1234u);
  EXPECT_EQ(io.SenseValue1(), 0x010203u);
  EXPECT_EQ(io.SenseValue2(), 0x040506u);
  EXPECT_EQ(io.SenseValue3(), 0x0708090Au);
  // Error code 0: success without looking at key or ASC; the values are cleared.
  io.steps.push_back({true, Sense(0x00, 5, 0x2000), 0});
  EXPECT_TRUE(io.TestUnitReady(0));
  EXPECT_EQ(io.GetLongStatus(), 0u);
  EXPECT_EQ(io.EndOfPageSize(), 0u);
  EXPECT_EQ(io.SenseValue1(), 0u);
  EXPECT_EQ(io.SenseValue3(), 0u);
}

// Byte 40 set to 2 also reads a 32-byte sense while scanning. After ReleaseUnit the sense is
// requested with 22 bytes, so the third value, beyond byte 21, must come back 0 even though the
// scripted sense still carries it.
TEST(SenseTable, AShortSenseLeavesNoByteOfAnEarlierLongOne) {
  ScriptedTransport io;
  uint8_t window[79] = {};
  window[40] = 2;  // extended sense while scanning
  ASSERT_TRUE(io.SetWindow(window, sizeof window));
  ASSERT_TRUE(io.Scan(true, false));
  io.steps.push_back({true, sim::MakeSense(5, 0x2000, 0, 1, 2, 0x0A0B0C0D), 0});
  EXPECT_FALSE(io.TestUnitReady(0));
  EXPECT_EQ(io.inLengths.back(), 32u);
  EXPECT_EQ(io.SenseValue3(), 0x0A0B0C0Du);
  ASSERT_TRUE(io.ReleaseUnit(0));
  io.steps.push_back({true, sim::MakeSense(5, 0x2000, 0, 0, 0, 0x0A0B0C0D), 0});
  EXPECT_FALSE(io.TestUnitReady(0));
  EXPECT_EQ(io.inLengths.back(), 22u);
  EXPECT_EQ(io.SenseValue3(), 0u);  // bytes 22-31 were not in the answer
}

}  // namespace
