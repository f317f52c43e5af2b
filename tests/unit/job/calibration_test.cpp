// Calibration, colour matrix and gamma: the exact blocks sent for test models, and the
// arithmetic helpers with worked numbers.
#include <gtest/gtest.h>

#include <cstring>

#include "job/calibration.h"
#include "job/scan_settings.h"
#include "job_test_support.h"

namespace {

// A 32-byte information block: a big-endian width in bytes 0-1, then bytes per sample, lines,
// state and flags in bytes 2-5, and big-endian red, green and blue targets of 0x40, 0x80 and 0xC0
// in bytes 9-14.
Bytes Info(uint16_t w, uint8_t bytesPerSample, uint8_t lines, uint8_t state, uint8_t flags) {
  Bytes b(32, 0);
  b[0] = static_cast<uint8_t>(w >> 8);
  b[1] = static_cast<uint8_t>(w);
  b[2] = bytesPerSample;
  b[3] = lines;
  b[4] = state;
  b[5] = flags;
  b[9] = 0, b[10] = 0x40;   // red target
  b[11] = 0, b[12] = 0x80;  // green
  b[13] = 0, b[14] = 0xC0;  // blue
  return b;
}

// Each gain as two bytes, low byte first, the order the gain sends are compared in.
Bytes Gains(std::initializer_list<uint16_t> g) {
  Bytes b;
  for (uint16_t v : g) b.push_back(static_cast<uint8_t>(v)), b.push_back(static_cast<uint8_t>(v >> 8));
  return b;
}

class CalibrationTest : public ::testing::Test {
 protected:
  // The globals are reset for each test: scan parameters, inquiry data and every gamma table set
  // to identity (entry i = i).
  void SetUp() override {
    std::memset(AP.ScanParameter, 0, sizeof AP.ScanParameter);
    std::memset(g_InquiryData, 0, sizeof g_InquiryData);
    for (auto& t : g_GammaTables)
      for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i);
    IO.ScanParameter = ScanParameter{};
  }
  // Sets both the transport's and the host's scan parameters.
  void Use(const ScanParameter& p) {
    IO.ScanParameter = p;
    SetHostParameter(p);
  }
  JobTransport io_;
  TestModel model_;
};

}  // namespace

// The integer part goes above bit 10 and the fraction in thousandths below it, with 0x1000 marking
// a negative value. So 2.5 is 0x0800 + 500 = 0x09F4, and -0.418688 is 0x1000 + 418 = 0x11A2.
TEST(CalibrationMath, DeviceFixedPoint) {
  const struct {
    double x;
    uint16_t v;
  } cases[] = {{0.299, 0x012B}, {0.5, 0x01F4}, {1.0, 0x0400}, {-0.418688, 0x11A2}, {2.5, 0x09F4}, {0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(DeviceFixedPointValue(c.x), c.v) << c.x;
    // The value is kept in memory high byte first, so the wire order does not depend on the host's
    // byte order.
    const uint16_t wire = ToDeviceFixedPoint(c.x);
    uint8_t b[2];
    std::memcpy(b, &wire, 2);
    EXPECT_EQ(b[0], c.v >> 8);
    EXPECT_EQ(b[1], c.v & 0xFF);
  }
}

TEST(CalibrationMath, TrimmedMeanDropsAThird) {
  uint16_t four[] = {10, 40, 20, 30};  // a = 1, h = 0: the largest of the first three goes
  EXPECT_EQ(TrimmedMean(four, 4), 20);
  uint16_t one[] = {77};
  EXPECT_EQ(TrimmedMean(one, 1), 77);
  uint16_t seven[] = {500, 1, 100, 100, 100, 100, 7};  // a = 2, h = 1: 1 and 500 go, 7 stays
  // 1 and 500 are dropped, and integer division gives (400 + 7) / 5 = 81.
  EXPECT_EQ(TrimmedMean(seven, 7), (100 * 4 + 7) / 5);
  // A count of 0 gives 0 and reads no sample.
  EXPECT_EQ(TrimmedMean(one, 0), 0);
}

TEST(CalibrationMath, GainsClampAndDoNotOverflow) {
  // The gain grows with the target over the sample: 0x80 over 0x8000 is 0x4000, and 0xC0 is
  // 0x6000. 0x4000 is the floor, and a zero sample gives the 0xFFFF ceiling.
  EXPECT_EQ(CalibrationGain(0x80, 0x8000), 0x4000);
  EXPECT_EQ(CalibrationGain(0xC0, 0x8000), 0x6000);
  EXPECT_EQ(CalibrationGain(0x40, 0x8000), 0x4000);  // below 1.0
  EXPECT_EQ(CalibrationGain(0x80, 0), 0xFFFF);       // a dark pixel
  EXPECT_EQ(CalibrationGain(0xFFFF, 0xFF00), 0xFFFF);  // 32 bits would wrap to a small gain
}

TEST_F(CalibrationTest, OneChannelAgainstTheFilterTarget) {
  // Gray with colour filter 2 on a model with capability 27: one channel, green target.
  model_.SetCaps({27});
  ScanParameter p = Request(2, 1, 4, 4);
  p.ColorFilter = 2;
  Use(p);
  io_.reads[0x60] = Info(4, 1, 4, 1, 0);
  // Four lines with the same four columns, so each column's mean is its own value. Against green
  // 0x80: 0x80 gives 0x4000, 0x40 twice that (0x8000), 0 the ceiling, and 0xFF the 0x4000 floor.
  io_.reads[0x61] = Bytes{0x80, 0x40, 0x00, 0xFF, 0x80, 0x40, 0x00, 0xFF,
                          0x80, 0x40, 0x00, 0xFF, 0x80, 0x40, 0x00, 0xFF};
  EXPECT_EQ(DoCalibration(io_, model_, p), 1);
  const auto sends = io_.Sends(0x82);
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].qualifier(), 2);
  EXPECT_EQ(sends[0].out, Gains({0x4000, 0x8000, 0xFFFF, 0x4000}));
  // The information READ carries the default qualifier, the raster READ qualifier 0.
  EXPECT_EQ(io_.seen[0].qualifier(), 0x0A0D);
  EXPECT_EQ(io_.seen[1].type(), 0x61);
  EXPECT_EQ(io_.seen[1].qualifier(), 0);
}

TEST_F(CalibrationTest, ThreeChannelsPerChannelTransfers) {
  // Flag 0x01 in the information block sends one gain row per channel, with qualifiers 0-2.
  Use(Request(4, 1, 2, 3, 24));
  io_.reads[0x60] = Info(2, 1, 3, 1, 0x01);
  // One line per channel: R0 G0 B0 R1 G1 B1.
  io_.reads[0x62] = Bytes{0x80, 0x80, 0x80, 0x40, 0x40, 0x60};
  EXPECT_EQ(DoCalibration(io_, model_, IO.ScanParameter), 1);
  const auto sends = io_.Sends(0x82);
  ASSERT_EQ(sends.size(), 3u);
  EXPECT_EQ(sends[0].qualifier(), 0);
  EXPECT_EQ(sends[0].out, Gains({0x4000, 0x4000}));
  EXPECT_EQ(sends[1].qualifier(), 1);
  EXPECT_EQ(sends[1].out, Gains({0x4000, 0x8000}));
  EXPECT_EQ(sends[2].qualifier(), 2);
  // Blue against 0xC0: sample 0x80 is 1.5 times (0x6000) and 0x60 twice (0x8000). Red samples at
  // or above 0x40 stay at the 0x4000 floor.
  EXPECT_EQ(sends[2].out, Gains({0x6000, 0x8000}));
}

// Without flag 0x01, only red is sent, once, with qualifier 2. The samples are 16-bit: against
// target 0x40, 0x2000 gives 0x8000 and 0x1000 would double that, so it is clamped to 0xFFFF.
TEST_F(CalibrationTest, ThreeChannelsWithoutFlagSendTheRedRowOnce) {
  Use(Request(4, 1, 2, 3, 24));
  io_.reads[0x60] = Info(2, 2, 3, 1, 0);
  // 16-bit little-endian samples: red 0x2000 and 0x1000.
  io_.reads[0x62] = Bytes{0x00, 0x20, 0, 0x80, 0, 0x80, 0x00, 0x10, 0, 0x80, 0, 0x80};
  EXPECT_EQ(DoCalibration(io_, model_, IO.ScanParameter), 1);
  const auto sends = io_.Sends(0x82);
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].qualifier(), 2);
  EXPECT_EQ(sends[0].out, Gains({0x8000, 0xFFFF}));
}

// State 3, or state 2 with ExtScanParam bit 0x4000, ends after the information read and returns 1.
// Otherwise the three steps run in turn, and a failing step returns 0 and issues nothing after it.
TEST_F(CalibrationTest, SkipsAndFailures) {
  struct Case {
    const char* name;
    uint8_t state;
    uint16_t ext;
    std::pair<uint8_t, uint8_t> failing;
    int32_t result;
    size_t commands;
  };
  const Case cases[] = {
      {"state 3 needs none", 3, 0, {0, 0}, 1, 1},
      {"state 2 with bit 0x4000 needs none", 2, 0x4000, {0, 0}, 1, 1},
      {"state 2 without the bit calibrates", 2, 0, {0, 0}, 1, 3},
      {"information read fails", 1, 0, {scsi::kRead10, 0x60}, 0, 1},
      {"raster read fails", 1, 0, {scsi::kRead10, 0x61}, 0, 2},
      {"gain send fails", 1, 0, {scsi::kSend10, 0x82}, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    io_.Reset();
    ScanParameter p = Request(2, 1, 2, 2);
    p.ExtScanParam = c.ext;
    Use(p);
    io_.reads[0x60] = Info(2, 1, 2, c.state, 0);
    io_.reads[0x61] = Bytes(4, 0x80);
    // A zero pair means no failure is inserted.
    if (c.failing.first) io_.failing.insert(c.failing);
    EXPECT_EQ(DoCalibration(io_, model_, p), c.result);
    EXPECT_EQ(io_.seen.size(), c.commands);
  }
}

TEST_F(CalibrationTest, ColourMatrixByMode) {
  // Reads the send as 16-bit words, high byte first, in the device fixed point tested above.
  auto words = [](const Bytes& b) {
    std::vector<uint16_t> w;
    for (size_t i = 0; i + 1 < b.size(); i += 2) w.push_back(static_cast<uint16_t>(b[i] << 8 | b[i + 1]));
    return w;
  };
  struct Case {
    uint8_t mode, filter;
    std::vector<uint16_t> expected;
  };
  const Case cases[] = {
      {6, 0, {0x012B, 0x024B, 0x0072, 0x01F4, 0x11A2, 0x1051, 0x10A8, 0x114B, 0x01F4}},
      {2, 0, {0x012B, 0x024B, 0x0072, 0x012B, 0x024B, 0x0072, 0x012B, 0x024B, 0x0072}},
      {2, 1, {0x0400, 0, 0, 0, 0x0400, 0, 0, 0, 0x0400}},
      {4, 0, {0x0400, 0, 0, 0, 0x0400, 0, 0, 0, 0x0400}},
  };
  for (const Case& c : cases) {
    io_.Reset();
    ScanParameter p = Request(c.mode, 1, 2, 2);
    p.ColorFilter = c.filter;
    Use(p);
    EXPECT_TRUE(SendColorMatrix(io_));
    const auto sends = io_.Sends(0x83);
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].qualifier(), 0);
    EXPECT_EQ(words(sends[0].out), c.expected) << int(c.mode) << "/" << int(c.filter);
  }
}

TEST_F(CalibrationTest, GammaChannelPlansAndFormats) {
  // Table t holds i / (t + 1), so tables 1-3 differ from each other and from the identity in table
  // 0.
  for (int t = 1; t <= 3; ++t)
    for (int i = 0; i < 256; ++i) g_GammaTables[t][i] = static_cast<uint8_t>(i / (t + 1));
  struct Case {
    const char* name;
    std::vector<uint32_t> caps;
    uint8_t mode, filter, inq91;
    std::vector<uint16_t> qualifiers;
    std::vector<int> tableOf;  // g_GammaTables number each channel carries, 4 = identity
    uint32_t length;
    bool inverted;
    // The model's gammaAdjust of 1 is added to each entry once per time it reached the table. That
    // is why the cases sharing table 3 expect an offset of 3.
    int adjusted = 1;  // times the model's adjustment reached the table
  };
  const Case cases[] = {
      {"colour, own table per channel", {}, 4, 0, 0, {0, 1, 2}, {1, 2, 3}, 512, false},
      {"filtered gray, one channel", {}, 2, 2, 0x80, {1}, {2}, 256, false},
      // The three channels share table 3 and its write-back: each adjusts it once more.
      {"filtered gray with 28", {28}, 2, 3, 0x80, {0, 1, 2}, {3, 3, 3}, 256, false, 3},
      {"capability 44, filtered", {44}, 2, 1, 0x80, {0}, {4}, 256, false},
      {"capability 44, colour", {44}, 4, 0, 0x80, {0, 1, 2}, {4, 4, 4}, 256, false},
      {"ycc with 6", {6}, 6, 0, 0x80, {0, 1, 2}, {4, 4, 4}, 256, false},
      {"lineart inverted", {}, 0, 0, 0x81, {0, 1, 2}, {1, 2, 3}, 256, true},
      {"lineart with 34 not inverted", {34}, 0, 0, 0x81, {0, 1, 2}, {1, 2, 3}, 256, false},
      {"high byte zero", {}, 4, 0, 8, {0, 1, 2}, {1, 2, 3}, 512, false},
      {"capability 63 sends nothing", {63}, 4, 0, 0, {}, {}, 0, false},
  };
  // A copy of all eight tables, restored before every case, because the adjustment is written back
  // into the tables.
  const auto saved = std::vector<uint8_t>(&g_GammaTables[0][0], &g_GammaTables[0][0] + 8 * 256);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::memcpy(g_GammaTables, saved.data(), saved.size());
    KeepJobGammaTables();  // as the job's start
    io_.Reset();
    model_.SetCaps(c.caps);
    model_.gammaAdjust = 1;
    g_InquiryData[91] = c.inq91;
    ScanParameter p = Request(c.mode, 1, 2, 2);
    p.ColorFilter = c.filter;
    Use(p);
    PrepareGammaTables(io_, model_, p);
    EXPECT_TRUE(SendGamma(io_, model_));
    const auto sends = io_.Sends(0x81);
    ASSERT_EQ(sends.size(), c.qualifiers.size());
    for (size_t k = 0; k < sends.size(); ++k) {
      EXPECT_EQ(sends[k].qualifier(), c.qualifiers[k]);
      ASSERT_EQ(sends[k].out.size(), c.length);
      // The expected entry is the source table's value plus the adjustment, bit-inverted for the
      // inverted cases. In 512-byte sends, the odd byte holds the value and the even byte repeats
      // it, or holds 0 when inquiry byte 91 is 8.
      for (int i = 0; i < 256; ++i) {
        uint8_t v = c.tableOf[k] == 4 ? static_cast<uint8_t>(i) : saved[c.tableOf[k] * 256 + i];
        v = static_cast<uint8_t>(v + c.adjusted);
        if (c.inverted) v = static_cast<uint8_t>(~v);
        if (c.length == 256) {
          ASSERT_EQ(sends[k].out[i], v) << "channel " << k << " entry " << i;
        } else {
          ASSERT_EQ(sends[k].out[2 * i + 1], v) << "channel " << k << " entry " << i;
          ASSERT_EQ(sends[k].out[2 * i], c.inq91 == 8 ? 0 : v);
        }
      }
    }
  }
}

// Colour sends three tables. The first send fails, so SendGamma returns false without trying the
// other two.
TEST_F(CalibrationTest, GammaSendStopsAtTheFirstFailure) {
  Use(Request(4, 1, 2, 2, 24));
  io_.failing.insert({scsi::kSend10, 0x81});
  PrepareGammaTables(io_, model_, IO.ScanParameter);
  EXPECT_FALSE(SendGamma(io_, model_));
  EXPECT_EQ(io_.Sends(0x81).size(), 1u);
}
