// The general operation over its tags: the driver's own answers, the values it keeps, the
// tags with their own data types and the general READ / SEND of data type 0xd2.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/held_values.h"
#include "driver_on_sim.h"
#include "rm305xt/rm305xt.h"

namespace {

// Writes v big-endian into two bytes of the 165-byte identification page. For example, 0x0102 at
// 134 sets inq[134] = 0x01 and inq[135] = 0x02. `at` must be at most 163.
void PutBe16(std::array<uint8_t, 165>& inq, size_t at, uint16_t v) {
  inq[at] = static_cast<uint8_t>(v >> 8);
  inq[at + 1] = static_cast<uint8_t>(v);
}
// Gives v low byte first, the order the tag answers are expected in. For example, Le16(120) is
// {0x78, 0}. The page itself is written big-endian by PutBe16.
Bytes Le16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }

class GeneralOperationTest : public DriverOnSim {
 protected:
  // An identification page with every byte the tags look at set.
  static sim::Scenario Scenario(bool deviceAnswers) {
    // Every byte set below is one that some case in the tests reads back, so a tag that read a
    // different offset would fail.
    sim::Scenario s = sim::Scenario::Default();
    auto& d = s.devices[0];
    auto& inq = d.inquiry;
    PutBe16(inq, 138, 0);
    inq[94] = 0x04;
    PutBe16(inq, 134, 0x0102);
    PutBe16(inq, 140, 0);
    // Bit 0x10 is always set. Bit 0x08 is added only for deviceAnswers, and without it the general
    // READ of type 0xd2 is never issued.
    inq[128] = static_cast<uint8_t>(0x10 | (deviceAnswers ? 0x08 : 0));
    PutBe16(inq, 136, 0);
    PutBe16(inq, 87, 4200);
    inq[130] = 0;
    PutBe16(inq, 131, 5000);
    PutBe16(inq, 144, 0x0304);
    inq[146] = 0x55;
    PutBe16(inq, 151, 0x0506);
    inq[155] = 0xBC;
    inq[156] = 0x60;
    inq[157] = 0x2A;
    inq[158] = 0x80;
    inq[159] = 0x12;
    inq[161] = 0x4B;
    inq[164] = 0x10;
    inq[92] = 2;
    // The simulator's read answers are keyed by data type. Tag 25 gives back the first byte of the
    // 0xAC answer, 0x5A.
    d.readData[0xAC] = {0x5A, 0};
    Bytes cal(64, 0);
    // Bytes 17..24 of the 0xAD answer hold 1..8, which is exactly what tag 27 must return.
    for (int i = 0; i < 8; ++i) cal[17 + i] = static_cast<uint8_t>(i + 1);
    d.readData[0xAD] = cal;
    // Tag 39 reads this answer twice, as records 0 and 1. In the expected list each record is
    // prefixed by its number and has 0x1234 swapped to 0x34, 0x12.
    d.readData[0xB3] = {0x12, 0x34, 5, 6, 7, 8};
    d.readData[0x6E] = {0, 0, 1, 2, 0, 3, 9};
    // Tags 54 and 56 keep only the low byte of these words: 0x34 and 0x77.
    d.readData[0x51] = {0x12, 0x34};
    d.readData[0x50] = {0x00, 0x77};
    d.readData[0xD2] = {1, 2, 3, 4, 5, 6};
    return s;
  }
  // Reads through operation 1. The buffer is 8 bytes per element and at least 1 byte, so even
  // count 0 passes a valid pointer. It is filled with 0xEE so unwritten bytes show. It is then cut
  // to count elements: 2 bytes each for data type 3, 1 byte otherwise.
  static Bytes Read(uint16_t tag, uint32_t type, uint16_t count, int32_t* ret = nullptr) {
    Bytes b(std::max<size_t>(count * 8, 1), 0xEE);
    const int32_t r = GeneralOperation(1, tag, type, count, b.data());
    if (ret) *ret = r;
    b.resize(count * (type == 3 ? 2 : 1));
    return b;
  }
  // Sends through operation 2 from a copy, because GeneralOperation takes a writable pointer. The
  // count is in elements, so 4 bytes of type 3 are passed as count 2.
  static int32_t Send(uint16_t tag, uint32_t type, const Bytes& data) {
    Bytes copy = data;
    const uint32_t size = type == 3 ? 2 : 1;
    return GeneralOperation(2, tag, type, static_cast<uint16_t>(data.size() / size), copy.data());
  }
};

TEST_F(GeneralOperationTest, DriverAnswersItsOwnTags) {
  Start(Scenario(false));
  // The model name is padded with zeros to the 16 bytes asked for.
  Bytes text = {'R', 'M', '-', '3', '0', '5', 'X', 'T'};
  text.resize(16, 0);
  // The first header byte is 66, which is 2 records of 33 bytes. Records start at 4 and 37, and 4
  // + 66 = 70 is the count asked for.
  Bytes imprinters(4 + 66, 0);
  imprinters[0] = 66;
  for (int i = 0; i < 2; ++i) {
    const Bytes r = {static_cast<uint8_t>(i + 1), 0x34, 0x12, 5, 6, 7};
    std::copy(r.begin(), r.end(), imprinters.begin() + 4 + 33 * i);
  }
  const struct {
    uint16_t tag;
    uint16_t count;  // bytes asked for
    Bytes want;
  } cases[] = {
      {1, 2, Le16(120)},                     // word 138 is 0: the byte-94 rate
      {3, 2, Le16(0x0102)},                  // word 134
      {5, 2, Le16(120)},                     // word 140 is 0: the byte-128 rate
      {7, 2, Le16(120)},
      {10, 16, text},                        // trailing blanks removed
      {11, 4, {0x88, 0x13, 0, 0}},           // 5000 exceeds word 87
      {12, 1, {0}},
      {13, 2, Le16(0x0304)},
      {14, 1, {0x55}},
      {19, 2, Le16(0x0506)},
      {20, 2, {0, 0}},                       // no such tag: zeros
      {21, 1, {3}},
      {24, 1, {0x0F}},
      {25, 1, {0x5A}},
      {26, 1, {1}},
      {27, 8, {1, 2, 3, 4, 5, 6, 7, 8}},
      {30, 1, {1}},
      {37, 1, {1}},
      {38, 1, {1}},
      {39, 70, imprinters},
      {40, 1, {1}},
      {50, 2, {0xFF, 0xFF}},                 // an empty skew queue
      {51, 6, {0x02, 0x01, 0, 0, 3, 0}},
      {54, 2, Le16(0x34)},
      {56, 2, Le16(0x77)},
      {67, 1, {0x03}},
      {68, 1, {0x48}},
      {90, 1, {1}},
      {91, 3, {0, 0, 0}},                    // the 0xAD answer's first bytes
      {11, 2, {0x88, 0x13}},                 // cut to what the host asked for
  };
  // Every tag must answer 1, including tag 20, which has no answer and gives zeros.
  for (const auto& c : cases) {
    int32_t ret = 0;
    EXPECT_EQ(Read(c.tag, 2, c.count, &ret), c.want) << c.tag;
    EXPECT_EQ(ret, 1) << c.tag;
  }
  // Tags with their own data types, and the general read not asked for without byte 128 0x08.
  bus_->ClearLog();
  Read(25, 2, 1);
  Read(39, 2, 70);
  Read(51, 2, 16);
  Read(91, 2, 3);
  Read(92, 2, 1);
  // Tag 0x5000 issues no command here, because byte 128 lacks 0x08.
  Read(0x5000, 2, 4);
  EXPECT_EQ(Commands(), (std::vector<Bytes>{
                            Cdb({0x28, 0, 0xAC, 0, 0x0A, 0x0D, 0, 0, 2}),
                            Cdb({0x28, 0, 0xB3, 0, 0, 0, 0, 0, 32}),
                            Cdb({0x28, 0, 0xB3, 0, 0, 1, 0, 0, 32}),
                            Cdb({0x28, 0, 0x6E, 0, 0, 0, 0, 0, 16}),
                            Cdb({0x28, 0, 0xAD, 0, 0, 6, 0, 0, 3}),
                            Cdb({0x28, 0, 0xAD, 0, 0, 7, 0, 0, 2}),
                        }));
  // Stops the driver and returns its log lines for the checks below.
  const auto log = StopAndReadLog();
  EXPECT_TRUE(HasLine(log, "Operation = 1, Tag = 39, DataType = 2, Data Count = 70"));
  EXPECT_TRUE(HasLine(log, "=> GeneralRead"));
  EXPECT_TRUE(HasLine(log, "<= GeneralOperation ret = 1"));
}

TEST_F(GeneralOperationTest, ScannerAnswersWhatIsNotAnsweredAtOnce) {
  Start(Scenario(true));
  // Two 16-bit elements: the last one stays in the scanner's order.
  EXPECT_EQ(Read(1, 3, 3), (Bytes{2, 1, 4, 3, 5, 6}));
  // The tag goes into CDB bytes 4-5: tag 1 gives 0, 1 and 0x5000 gives 0x50, 0.
  EXPECT_EQ(Read(0x5000, 2, 2), (Bytes{1, 2}));
  EXPECT_EQ(Read(0, 2, 1), (Bytes{1}));
  EXPECT_EQ(Read(11, 2, 4), (Bytes{0x88, 0x13, 0, 0}));  // at once
  // Both tag 11 and this tag are answered without a command, as the three-command list below
  // shows.
  EXPECT_EQ(Read(0x4005, 2, 2), (Bytes{0, 0}));         // kept by the driver
  EXPECT_EQ(Commands(), (std::vector<Bytes>{Cdb({0x28, 0, 0xD2, 0, 0, 1, 0, 0, 6}),
                                            Cdb({0x28, 0, 0xD2, 0, 0x50, 0, 0, 0, 2}),
                                            Cdb({0x28, 0, 0xD2, 0, 0, 0, 0, 0, 2})}));
  // A failed read leaves zeros and no status.
  FailCommand(0x28, 0xD2, 1);
  int32_t ret = 0;
  // The buffer is zeroed instead of keeping 0xEE, and the answer stays 1.
  EXPECT_EQ(Read(0x5000, 2, 2, &ret), (Bytes{0, 0}));
  EXPECT_EQ(ret, 1);
  ExpectStatus(0, 0);
}

TEST_F(GeneralOperationTest, HeldTagsKeepWhatTheHostSent) {
  Start(Scenario(false));
  Bytes lengths(16, 0);
  lengths[0] = 30, lengths[15] = 10;  // 40 bytes usable in 0x4004
  // The lengths must be sent before the data, because they decide how much of 0x4004 is kept.
  ASSERT_EQ(Send(0x4003, 2, lengths), 1);
  Bytes data(300);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i + 1);
  // Only the first 30 + 10 = 40 of the 300 bytes are kept; the read gives those 40 followed by 260
  // zeros.
  ASSERT_EQ(Send(0x4004, 2, data), 1);
  Bytes want(data.begin(), data.begin() + 40);
  want.resize(300, 0);
  EXPECT_EQ(Read(0x4004, 2, 300), want);
  // A byte count of 0 stores nothing.
  Bytes other(5, 9);
  EXPECT_EQ(GeneralOperation(2, 0x4004, 1, 5, other.data()), 1);
  // The earlier contents are still there.
  EXPECT_EQ(Read(0x4004, 2, 2), (Bytes{1, 2}));
  // A held tag never sent reads as zeros.
  EXPECT_EQ(Read(0x4001, 2, 2), (Bytes{0, 0}));

  EXPECT_FALSE(MicrRequested());
  ASSERT_EQ(Send(0x400B, 2, {1}), 1);
  EXPECT_TRUE(MicrRequested());
  ASSERT_EQ(Send(0x400C, 2, {1, 2, 3, 4, 5}), 1);
  ASSERT_EQ(g_EndorserPageSettings.length, 5u);
  EXPECT_EQ(g_EndorserPageSettings.data[4], 5);
  // Any operation but 1 and 2 touches nothing.
  Bytes untouched(4, 0xEE);
  // The buffer, the stored values and the bus all stay untouched.
  EXPECT_EQ(GeneralOperation(3, 0x4004, 2, 4, untouched.data()), 1);
  EXPECT_EQ(untouched, Bytes(4, 0xEE));
  EXPECT_TRUE(Commands().empty());
  const auto log = StopAndReadLog();
  EXPECT_TRUE(HasLine(log, "Send Enable Micr data=1"));
  EXPECT_TRUE(HasLine(log, "Send Endorser Page Setting Parameters Num=5"));
  EXPECT_TRUE(HasLine(log, "<= GeneralSend"));
  // The driver owns the settings buffer and frees it when it stops.
  EXPECT_EQ(g_EndorserPageSettings.data, nullptr);  // freed by TerminateDriver
}

TEST_F(GeneralOperationTest, SendsWithTheirOwnDataTypes) {
  Start(Scenario(false));
  // Sent as a 1-byte write of type 0xAC.
  ASSERT_EQ(Send(0x400D, 2, {7}), 1);
  // Each record is written as 32 bytes with qualifier 0 or 1. The record number is dropped and
  // 0x34, 0x12 goes out as 0x12, 0x34, so both writes carry the same bytes.
  Bytes list = {66, 0, 0, 0};
  for (int i = 0; i < 2; ++i) {
    Bytes r(33, 0);
    r[0] = static_cast<uint8_t>(i + 1), r[1] = 0x34, r[2] = 0x12, r[3] = 5, r[4] = 6, r[5] = 7;
    list.insert(list.end(), r.begin(), r.end());
  }
  ASSERT_EQ(Send(0x4012, 2, list), 1);
  Bytes first16(16, 0);
  first16[0] = 0x04, first16[1] = 0x03, first16[2] = 0x02, first16[3] = 0x01, first16[4] = 9;
  // Written with type 0x6E, qualifier 0, 16 bytes, with the first four bytes reversed to 1, 2, 3,
  // 4.
  ASSERT_EQ(Send(0x4017, 2, first16), 1);
  // Byte 2 = 1: byte 3 / 2 entries from offset 6, as far as the 8 bytes hold them.
  ASSERT_EQ(Send(0x4019, 2, {0x22, 0x11, 1, 4, 0, 0, 0x44, 0x33}), 1);
  ASSERT_EQ(Send(0x401B, 2, {1, 2}), 1);
  ASSERT_EQ(Send(0x402A, 2, {3}), 1);
  // Type 3 with count 2: the first element goes out swapped as 2, 1 and the last as 3, 4,
  // mirroring the read.
  ASSERT_EQ(Send(0x5000, 3, {1, 2, 3, 4}), 1);
  EXPECT_EQ(Commands(), (std::vector<Bytes>{
                            Cdb({0x2A, 0, 0xAC, 0, 0, 0, 0, 0, 1}),
                            Cdb({0x2A, 0, 0xB3, 0, 0, 0, 0, 0, 32}),
                            Cdb({0x2A, 0, 0xB3, 0, 0, 1, 0, 0, 32}),
                            Cdb({0x2A, 0, 0x6E, 0, 0, 0, 0, 0, 16}),
                            Cdb({0x2A, 0, 0x6E, 0, 0, 2, 0, 0, 8}),
                            Cdb({0x2A, 0, 0x50, 0, 0, 0, 0, 0, 2}),
                            Cdb({0x2A, 0, 0x56, 0, 0, 0, 0, 0, 1}),
                            Cdb({0x2A, 0, 0xD2, 0, 0x50, 0, 0, 0, 4}),
                        }));
  Bytes record(32, 0);
  record[0] = 0x12, record[1] = 0x34, record[2] = 5, record[3] = 6, record[4] = 7;
  Bytes area = first16;
  area[0] = 1, area[1] = 2, area[2] = 3, area[3] = 4;
  EXPECT_EQ(SentData(), (std::vector<Bytes>{{7},
                                           record,
                                           record,
                                           area,
                                           {0x11, 0x22, 1, 4, 0, 0, 0x33, 0x44},
                                           {1, 2},
                                           {3},
                                           {2, 1, 3, 4}}));
}

TEST_F(GeneralOperationTest, RefusedAndFailedSends) {
  sim::Scenario s = Scenario(false);
  // Clearing byte 159 removes the bits that 0x401B and 0x4017 need.
  s.devices[0].inquiry[159] = 0;
  Start(s);
  // Records out of order, and a list longer than the bytes handed over.
  Bytes list = {66, 0, 0, 0};
  list.resize(4 + 66, 0);
  // The first record is numbered 2 instead of 1, so the list is refused with 151/2005.
  list[4] = 2;
  EXPECT_EQ(Send(0x4012, 2, list), 0);
  ExpectStatus(151, 2005);
  // The header claims 99 bytes, but only 36 follow it.
  Bytes longList = {99, 0, 0, 0, 1};
  longList.resize(40, 0);
  EXPECT_EQ(Send(0x4012, 2, longList), 0);
  ExpectStatus(151, 2005);
  // Without their identification bits.
  EXPECT_EQ(Send(0x401B, 2, {1}), 0);
  // Without its bit, 0x4017 still answers 1 but sends nothing.
  EXPECT_EQ(Send(0x4017, 2, Bytes(16, 0)), 1);
  EXPECT_TRUE(Commands().empty());

  FailCommand(0x2A, 0xAC, 1);
  EXPECT_EQ(Send(0x400D, 2, {1}), 0);
  EXPECT_NE(+LastStatusPairs().dwStatusLong, 0u);
  // The general send answers 1; the status pair tells.
  FailCommand(0x2A, 0xD2, 1);
  // Clearing the pair first means the nonzero long code afterwards comes from this send.
  StoreLastStatus(0, 0);
  EXPECT_EQ(Send(0x6000, 2, {1}), 1);
  EXPECT_NE(+LastStatusPairs().dwStatusLong, 0u);
  // A failed tag-25 read answers 0.
  FailCommand(0x28, 0xAC, 1);
  int32_t ret = 1;
  // A failed read answers 0 and zeroes the byte instead of leaving 0xEE.
  EXPECT_EQ(Read(25, 2, 1, &ret), (Bytes{0}));
  EXPECT_EQ(ret, 0);
}

}  // namespace
