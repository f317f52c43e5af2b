/*
 * Checks the ServiceMessage codec and its text helpers on their own. The tests cover fixed field
 * offsets with little-endian integers, a byte-identical encode–decode–encode round trip, decoding
 * that accepts only the exact size and leaves the output untouched otherwise, text fields bounded
 * whatever the sender left, and which names count as client windows.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "usb/service_message.h"

namespace {

using broker::ServiceMessage;

// Offsets: cCommand at 0x80, WriteData ending at 0x1FF, ReadData ending at 0x5FF, then iCmd,
// nDeviceCount and the 26-entry handle table from 0x608. The field 0x00400000 is checked at 0x676:
// its 0x40 is the third little-endian byte, so that field starts at 0x674.
TEST(ServiceMessageCodec, FieldsLandAtTheirOffsetsLittleEndianAndComeBack) {
  ServiceMessage m = {};
  broker::SetFieldText(m.cRecvWindowName, "Pocketra_LLD3");
  broker::SetFieldText(m.cCommand, "MemoryRead");
  m.WriteData[255] = 0xAB;
  m.ReadData[1023] = 0xCD;
  m.iCmd = 2;
  m.nDeviceCount = -2;
  m.DeviceHandleTable[25] = 0x11223344;
  m.nBytes = 0x01020304;
  m.dwAddr = 0x00400000;
  m.dwTimeOutGet = 30;
  m.dwTimeOutSet = 15;
  m.nResult = 1;
  uint8_t wire[broker::kServiceMessageSize];
  broker::EncodeServiceMessage(m, wire);

  EXPECT_EQ(0, std::memcmp(wire, "Pocketra_LLD3", 14));
  EXPECT_EQ(0, std::memcmp(wire + 0x80, "MemoryRead", 11));
  EXPECT_EQ(0xAB, wire[0x1FF]);
  EXPECT_EQ(0xCD, wire[0x5FF]);
  EXPECT_EQ(2, wire[0x600]);
  const uint8_t minus2[] = {0xFE, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(0, std::memcmp(wire + 0x604, minus2, 4));
  const uint8_t lastHandle[] = {0x44, 0x33, 0x22, 0x11};
  EXPECT_EQ(0, std::memcmp(wire + 0x608 + 25 * 4, lastHandle, 4));
  const uint8_t count[] = {0x04, 0x03, 0x02, 0x01};
  EXPECT_EQ(0, std::memcmp(wire + 0x670, count, 4));
  EXPECT_EQ(0x40, wire[0x676]);
  EXPECT_EQ(30, wire[0x678]);
  EXPECT_EQ(15, wire[0x67C]);
  EXPECT_EQ(1, wire[0x680]);

  ServiceMessage back;
  ASSERT_TRUE(broker::DecodeServiceMessage(wire, sizeof wire, &back));
  uint8_t again[broker::kServiceMessageSize];
  // Re-encoding the decoded record must reproduce every byte, not only the fields checked above.
  broker::EncodeServiceMessage(back, again);
  EXPECT_EQ(0, std::memcmp(wire, again, sizeof wire));
  EXPECT_EQ(-2, back.nDeviceCount);
  EXPECT_EQ(0x01020304u, back.nBytes);
}

TEST(ServiceMessageCodec, OnlyTheExactSizeIsRead) {
  std::vector<uint8_t> bytes(2000, 0x5A);
  ServiceMessage out = {};
  // 77 is a sentinel: it proves that a failed decode writes nothing into the output.
  out.nResult = 77;
  for (size_t size : {size_t{0}, size_t{10}, size_t{1667}, size_t{1669}}) {
    EXPECT_FALSE(broker::DecodeServiceMessage(bytes.data(), size, &out)) << size;
    EXPECT_EQ(77, out.nResult) << "untouched after size " << size;
  }
  EXPECT_FALSE(broker::DecodeServiceMessage(nullptr, broker::kServiceMessageSize, &out));
  EXPECT_TRUE(broker::DecodeServiceMessage(bytes.data(), broker::kServiceMessageSize, &out));
}

TEST(ServiceMessageText, FieldsAreBoundedWhateverTheSenderLeft) {
  ServiceMessage m;
  std::memset(&m, 'A', sizeof m);  // no terminator anywhere
  // A 128-byte field with no terminator yields at most 127 characters.
  EXPECT_EQ(std::string(127, 'A'), broker::FieldText(m.cCommand));
  // An over-long text is cut to 127 characters, and the last byte is always set to the terminator.
  broker::SetFieldText(m.cCommand, std::string(300, 'B'));
  EXPECT_EQ(std::string(127, 'B'), broker::FieldText(m.cCommand));
  EXPECT_EQ('\0', m.cCommand[127]);
  broker::SetFieldText(m.cCommand, "Close");
  EXPECT_EQ("Close", broker::FieldText(m.cCommand));
}

TEST(ServiceMessageText, ClientWindowNames) {
  const struct {
    const char* name;
    bool valid;
  } cases[] = {
      {"Pocketra_LLD0", true},     {"Pocketra_LLD2", true},    {"Pocketra_LLD98", true},
      {"Pocketra_LLD99", false},   {"Pocketra_LLD007", false}, {"Pocketra_LLD07", false},
      {"Pocketra_LLD", false},     {"Pocketra_LLD-1", false},  {"Pocketra_LLD1x", false},
      {"pocketra_lld1", false},    {"Pocketra_Service", false}, {"Notepad", false},
      {"Pocketra_LLD1 ", false},   {"", false},
  };
  // The accepted names are "Pocketra_LLD" followed by a decimal number such as 0, 2 or 98. The
  // test rejects 99, leading zeros, signs, suffixes, a missing number, other case and trailing
  // spaces.
  for (const auto& c : cases) EXPECT_EQ(c.valid, broker::IsClientWindowName(c.name)) << c.name;
  EXPECT_EQ("Pocketra_LLD2", broker::ClientWindowName(2));
}

}  // namespace
