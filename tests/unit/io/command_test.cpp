// Every command builder, byte for byte as the simulated chip receives it.
#include <functional>
#include <string>

#include "io_test_support.h"

namespace {

// One row: the call to make, the SetData 0 transfers expected in order, and the GetData 0 counts
// expected in order.
struct BuilderCase {
  const char* name;
  std::function<bool(IoObject&)> run;
  std::vector<Bytes> transfers;   // SetData 0: block followed by its data-out bytes
  std::vector<uint32_t> dataIn;   // GetData 0 counts
};

// The bus logs a command block and its data-out bytes as one SetData 0 transfer, so expected
// transfers are built the same way.
Bytes WithData(Bytes block, const Bytes& data) {
  block.insert(block.end(), data.begin(), data.end());
  return block;
}

class CommandBuilderTest : public SimScannerTest {};

TEST_F(CommandBuilderTest, BlocksAndPhasesAreByteExact) {
  // The buffer and the constants are static so the captureless lambdas of the table can use them.
  static uint8_t buf[256];
  static const Bytes kWindow = Window();
  static const Bytes kNvm(128, 0x5A);
  // Rules the rows pin down. INQUIRY always asks 5 bytes first, then the length wanted, even when
  // that is only 3. A 1-byte MediaCheck or Read asks for 2. Scan sets 0x80 for the first side and
  // 0x40 for the second. SetWindow puts its 79-byte length in byte 8. Data type 0x6D sets byte 1
  // to 1. A qualifier of 0x0102 goes high byte first into bytes 4 and 5. ObjectPosition(9) sends 9
  // & 7, which is 1.
  const BuilderCase cases[] = {
      {"TestUnitReady", [](IoObject& io) { return io.TestUnitReady(0x5A); },
       {Cdb({0x00, 0, 0, 0, 0, 0x5A})}, {}},
      {"TestUnitReadyDefault", [](IoObject& io) { return io.TestUnitReadyDefault(); },
       {Cdb({0x00})}, {}},
      {"Inquiry 165", [](IoObject& io) { return io.Inquiry(buf, 165, 0); },
       {Cdb({0x12, 0, 0, 0, 5}), Cdb({0x12, 0, 0, 0, 165})}, {5, 165}},
      {"Inquiry cut to the buffer", [](IoObject& io) { return io.InquiryDefault(buf, 40); },
       {Cdb({0x12, 0, 0, 0, 5}), Cdb({0x12, 0, 0, 0, 40})}, {5, 40}},
      {"Inquiry below 5", [](IoObject& io) { return io.Inquiry(buf, 3, 0); },
       {Cdb({0x12, 0, 0, 0, 5}), Cdb({0x12, 0, 0, 0, 3})}, {5, 3}},
      {"RequestSense short", [](IoObject& io) { return io.RequestSense(); },
       {Cdb({0x03, 0, 0, 0, 22})}, {22}},
      {"MediaCheck 1 byte asks 2", [](IoObject& io) { return io.MediaCheck(0, 1, buf); },
       {Cdb({0x08, 0, 0, 0, 2})}, {2}},
      {"MediaCheck 3", [](IoObject& io) { return io.MediaCheck(0, 3, buf); },
       {Cdb({0x08, 0, 0, 0, 3})}, {3}},
      {"ReserveUnit", [](IoObject& io) { return io.ReserveUnit(); }, {Cdb({0x16})}, {}},
      {"ReleaseUnit", [](IoObject& io) { return io.ReleaseUnit(2); },
       {Cdb({0x17, 0, 0, 0, 0, 2})}, {}},
      {"Scan both", [](IoObject& io) { return io.Scan(true, true); },
       {Cdb({0x1B, 0, 0, 0, 0, 0xC0})}, {}},
      {"Scan first", [](IoObject& io) { return io.Scan(true, false); },
       {Cdb({0x1B, 0, 0, 0, 0, 0x80})}, {}},
      {"Scan second", [](IoObject& io) { return io.Scan(false, true); },
       {Cdb({0x1B, 0, 0, 0, 0, 0x40})}, {}},
      {"SetWindow",
       [](IoObject& io) { return io.SetWindow(kWindow.data(), static_cast<uint32_t>(kWindow.size())); },
       {WithData(Cdb({0x24, 0, 0, 0, 0, 0, 0, 0, 79}), kWindow)}, {}},
      {"Read NVM", [](IoObject& io) { return io.ReadWithQualifier(buf, 128, 0x69, 0x0A0D, 0); },
       {Cdb({0x28, 0, 0x69, 0, 0x0A, 0x0D, 0, 0, 0x80})}, {128}},
      {"Read calibration state then button",
       [](IoObject& io) { return io.Read(buf, 4, 0x6D, 0) && io.Read(buf, 16, 0xA1, 0); },
       {Cdb({0x28, 1, 0x6D, 0, 0x0A, 0x0D, 0, 0, 4}), Cdb({0x28, 0, 0xA1, 0, 0x0A, 0x0D, 0, 0, 16})},
       {4, 16}},
      {"Read byte 3 and qualifier",
       [](IoObject& io) { return io.ReadWithQualifier(buf, 16, 0xA1, 0x0102, 7); },
       {Cdb({0x28, 0, 0xA1, 7, 0x01, 0x02, 0, 0, 16})}, {16}},
      {"Read 1 byte asks 2", [](IoObject& io) { return io.Read(buf, 1, 0xA1, 0); },
       {Cdb({0x28, 0, 0xA1, 0, 0x0A, 0x0D, 0, 0, 2})}, {2}},
      {"Send NVM",
       [](IoObject& io) { return io.Send(kNvm.data(), 128, 0x85, 0x0A0D); },
       {WithData(Cdb({0x2A, 0, 0x85, 0, 0x0A, 0x0D, 0, 0, 0x80}), kNvm)}, {}},
      {"ObjectPosition keeps 3 bits", [](IoObject& io) { return io.ObjectPosition(9); },
       {Cdb({0x31, 1})}, {}},
  };
  // Each row runs on a fresh bus. Each command block must be matched by exactly one status read
  // (GetData 1).
  for (const auto& c : cases) {
    Start();
    EXPECT_TRUE(c.run(*io_)) << c.name << " long code " << io_->GetLongStatus();
    EXPECT_EQ(CommandTransfers(), c.transfers) << c.name;
    EXPECT_EQ(DataInCounts(), c.dataIn) << c.name;
    EXPECT_EQ(CallCount(sim::Fn::VenderCmdGetData, 1), c.transfers.size()) << c.name;
  }
}

// INQUIRY fetches 5 bytes first, yet only the 3 asked for may be written, so the guard bytes keep
// 0xEE. A 1-byte MediaCheck transfers 2 but leaves one[1] alone. A length of 0 is accepted.
TEST_F(CommandBuilderTest, ShortReadsCopyOnlyWhatWasAskedFor) {
  Start();
  uint8_t inquiry[3] = {0xEE, 0xEE, 0xEE};
  uint8_t guard[2] = {0xEE, 0xEE};  // right behind inquiry on purpose: must stay untouched
  ASSERT_TRUE(io_->Inquiry(inquiry, 3, 0));
  EXPECT_EQ(inquiry[0], 0x06);  // the profile's device type
  EXPECT_EQ(guard[0], 0xEE);
  uint8_t one[2] = {0xEE, 0xEE};
  ASSERT_TRUE(io_->MediaCheck(0, 1, one));
  EXPECT_EQ(one[1], 0xEE);
  ASSERT_TRUE(io_->MediaCheck(0, 0, one));
}

// Bounds these rows set: an INQUIRY length of 1 to 255, a unit of at most 7, a MediaCheck length
// below 256, a Read length below 0x1000000, and non-null buffers. Each breach fails with 2005
// before anything reaches the bus.
TEST_F(CommandBuilderTest, InvalidArgumentsSendNothing) {
  Start();
  uint8_t buf[8];
  const std::pair<const char*, std::function<bool()>> cases[] = {
      {"Inquiry length 0", [&] { return io_->Inquiry(buf, 0, 0); }},
      {"Inquiry length 256", [&] { return io_->Inquiry(buf, 256, 0); }},
      {"Inquiry unit 8", [&] { return io_->Inquiry(buf, 5, 8); }},
      {"Inquiry null", [&] { return io_->Inquiry(nullptr, 5, 0); }},
      {"Read null", [&] { return io_->Read(nullptr, 4, 0x69, 0); }},
      {"ReadImageData null", [&] { return io_->ReadImageData(nullptr, 4, 0, 0x0A0D, 0); }},
      {"MediaCheck null", [&] { return io_->MediaCheck(0, 1, nullptr); }},
      {"MediaCheck 256", [&] { return io_->MediaCheck(0, 256, buf); }},
      {"Send null", [&] { return io_->Send(nullptr, 4, 0x85, 0); }},
      {"SetWindow null", [&] { return io_->SetWindow(nullptr, 79); }},
      {"Read over 24 bits", [&] { return io_->Read(buf, 0x1000000, 0x69, 0); }},
  };
  for (const auto& [name, run] : cases) {
    // Reset first, so the 2005 checked next comes from this call alone.
    io_->SetLongStatus(0);
    EXPECT_FALSE(run()) << name;
    EXPECT_EQ(io_->GetLongStatus(), 2005u) << name;
  }
  EXPECT_TRUE(bus_->Log().empty());
}

// Unit 2 goes into byte 1 as 2 shifted left by 5, which is 0x40. The device answers with a check
// condition, so only the 5-byte INQUIRY and one REQUEST SENSE are sent.
TEST_F(CommandBuilderTest, InquiryOfAnotherUnitCarriesItsBitsAndFailsOnTheSense) {
  Start();
  uint8_t buf[165];
  EXPECT_FALSE(io_->Inquiry(buf, 165, 2));
  // Key 5 with an ASC/ASCQ outside the table.
  EXPECT_EQ(io_->GetLongStatus(), 2999u);
  EXPECT_EQ(CommandTransfers(), (std::vector<Bytes>{Cdb({0x12, 0x40, 0, 0, 5}), Cdb({0x03, 0, 0, 0, 22})}));
}

// With window byte 40 set to 2, REQUEST SENSE asks for 32 bytes only between Scan and ReleaseUnit,
// and 22 bytes otherwise. The length is byte 4 of each 0x03 block.
TEST_F(CommandBuilderTest, ExtendedSenseIsAskedOnlyWhileScanningWithAnExtendedWindow) {
  Start();
  Bytes window = Window();
  window[40] = 2;
  ASSERT_TRUE(io_->SetWindow(window.data(), 79));
  ASSERT_TRUE(io_->RequestSense());  // not scanning: 22
  ASSERT_TRUE(io_->Scan(true, false));
  ASSERT_TRUE(io_->RequestSense());  // scanning: 32
  ASSERT_TRUE(io_->ReleaseUnit(0));
  ASSERT_TRUE(io_->RequestSense());  // released: 22 again
  std::vector<uint32_t> lengths;
  for (const auto& t : CommandTransfers())
    if (t[0] == 0x03) lengths.push_back(t[4]);
  EXPECT_EQ(lengths, (std::vector<uint32_t>{22, 32, 22}));
}

}  // namespace
