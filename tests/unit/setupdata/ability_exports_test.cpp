// The ability exports against the simulated scanner: pages, failures, the formal name, the
// transport's names and the set-up data they are built from (option status, a retried INQUIRY).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "core/driver_state.h"
#include "driver_on_sim.h"
#include "io/io_object.h"
#include "rm305xt/rm305xt.h"
#include "session/current_scanner.h"

namespace {

// Builds a 10-byte INQUIRY: opcode 0x12, unit in the top three bits of byte 1, allocation length
// in byte 4. For example, unit 2 and length 100 give 12 40 00 00 64 followed by five zeros.
Bytes InquiryBlock(uint8_t unit, uint8_t length) {
  return Cdb({0x12, static_cast<uint8_t>(unit << 5), 0, 0, length});
}

class AbilityExports : public DriverOnSim {
 protected:
  // TryStart copies caps before Start returns, so a by-value local is enough here.
  void StartWith(std::vector<uint32_t> caps, sim::Scenario s = sim::Scenario::Default()) {
    Start(std::move(s), &caps);
  }
  template <class Record>
  static bool AllZero(const Record& r) {
    // A value-initialised record is zero-initialised, padding included, so memcmp fails if any
    // byte was left as it was.
    const Record zero{};
    return std::memcmp(&r, &zero, sizeof r) == 0;
  }
};

sim::Scenario WithFormalName(const char* name) {
  sim::Scenario s = sim::Scenario::Default();
  // Copies the name's bytes, without a terminator, to offset 102 of the simulated NVM. An empty
  // name copies nothing and leaves the scenario's bytes as they are.
  std::memcpy(s.devices[0].nvm.data() + 102, name, std::strlen(name));
  return s;
}

TEST_F(AbilityExports, PageZeroComesFromTheSetUpWithTheTransportsNames) {
  Start();
  ScannerAbility a;
  ScannerAbilityEx x;
  // The 0xEE fill shows that every checked field was written by the export, not left over.
  std::memset(&a, 0xEE, sizeof a);
  std::memset(&x, 0xEE, sizeof x);
  EXPECT_EQ(GetScannerAbility(&a), 1);
  EXPECT_EQ(GetScannerAbilityEx(&x), 1);
  // Page 0 is answered from data gathered at set-up, so no command reaches the device.
  EXPECT_TRUE(Commands().empty());
  // The short record keeps 7 product characters plus a terminator, so "RM-305XT" becomes
  // "RM-305X".
  EXPECT_STREQ(a.szProduct, "RM-305X");
  EXPECT_EQ(+a.wMaxXResolution, 600);
  EXPECT_EQ(+a.byScanMethods, 0x54);
  EXPECT_EQ(+a.wInquiry87, 4200);
  EXPECT_STREQ(x.szVendor, "PERIVAN");
  EXPECT_STREQ(x.szProduct, "RM-305XT");
  // Past "USB", the interface and port fields are zero-padded to their full width.
  EXPECT_EQ(std::string(x.szInterface, 12), std::string("USB\0\0\0\0\0\0\0\0\0", 12));
  EXPECT_EQ(std::string(x.Port, 8), std::string("USB\0\0\0\0\0", 8));
  EXPECT_EQ(+x.wFlagsD, 0x54);
  auto log = StopAndReadLog();
  for (const char* line : {"=> GetLogicalScannerAbility", "<= GetLogicalScannerAbility ret = 1",
                           "=> GetLogicalScannerAbilityEx", "<= GetLogicalScannerAbilityEx ret = 1"})
    EXPECT_TRUE(HasLine(log, line)) << line;
}

TEST_F(AbilityExports, AnotherPageIsAskedForInTwoSteps) {
  sim::Scenario s = sim::Scenario::Default();
  std::array<uint8_t, 165> page = s.devices[0].inquiry;
  // The additional length 95 plus the 5 header bytes gives 100. The driver first asks for 5 bytes
  // to learn this, then for 100 bytes.
  page[4] = 95;  // 100 bytes: the rest of the record reads as 0
  std::memcpy(&page[16], "PAGE-TWO        ", 16);
  page[62] = 0x80;
  page[130] = 0xFF;  // beyond the answer
  s.devices[0].inquiryPages[2] = page;
  Start(std::move(s));
  ScannerAbilityEx x;
  EXPECT_EQ(GetLogicalScannerAbilityEx(&x, 2), 1);
  // The two steps as command blocks: unit 2, length 5, then unit 2, length 100.
  EXPECT_EQ(Commands(), (std::vector<Bytes>{InquiryBlock(2, 5), InquiryBlock(2, 100)}));
  EXPECT_STREQ(x.szProduct, "PAGE-TWO");
  EXPECT_EQ(+x.wFlagsD, 0x80);
  ScannerAbility a;
  EXPECT_EQ(GetLogicalScannerAbility(&a, 2), 1);
  // The same 7-character cut as on page 0: "PAGE-TWO" becomes "PAGE-TW".
  EXPECT_STREQ(a.szProduct, "PAGE-TW");
  EXPECT_EQ(+a.byScanMethods, 0x80);
  // Page 0 is still the data of the set-up.
  EXPECT_EQ(GetScannerAbility(&a), 1);
  EXPECT_STREQ(a.szProduct, "RM-305X");
}

TEST_F(AbilityExports, FailuresHandBackAZeroRecordAndThePair) {
  Start();
  ScannerAbility a;
  ScannerAbilityEx x;
  // A page the scanner rejects: the transport's pair.
  std::memset(&a, 0xEE, sizeof a);
  EXPECT_EQ(GetLogicalScannerAbility(&a, 1), 0);
  EXPECT_TRUE(AllZero(a));
  // A rejected page is the 5-byte INQUIRY followed by REQUEST SENSE (0x03) for 22 bytes.
  EXPECT_EQ(Commands(), (std::vector<Bytes>{InquiryBlock(1, 5), Cdb({0x03, 0, 0, 0, 22})}));
  EXPECT_NE(+LastStatusPairs().dwStatusLong, 0u);
  // The reported long status is the one the transport holds.
  EXPECT_EQ(+LastStatusPairs().dwStatusLong, g_pIoObject->GetLongStatus());
  std::memset(&x, 0xEE, sizeof x);
  EXPECT_EQ(GetLogicalScannerAbilityEx(&x, 7), 0);
  EXPECT_TRUE(AllZero(x));

  // No page above 7: nothing is sent.
  bus_->ClearLog();
  // Pages above 7 fail before anything is sent and give the pair 151/2005.
  for (uint8_t page : {8, 255}) {
    std::memset(&x, 0xEE, sizeof x);
    EXPECT_EQ(GetLogicalScannerAbilityEx(&x, page), 0);
    EXPECT_TRUE(AllZero(x));
    ExpectStatus(151, 2005);
  }
  // A null record pointer fails the same way, with no command sent.
  EXPECT_EQ(GetLogicalScannerAbility(nullptr, 0), 0);
  ExpectStatus(151, 2005);
  EXPECT_TRUE(Commands().empty());
  auto log = StopAndReadLog();
  EXPECT_TRUE(HasLine(log, "<= GetLogicalScannerAbility ret = 0"));
  EXPECT_TRUE(HasLine(log, "<= GetLogicalScannerAbilityEx ret = 0"));
}

TEST_F(AbilityExports, TheFormalNameReplacesTheProductUnlessCapability40) {
  Start(WithFormalName("KQ-FORMAL-1234"));
  ScannerAbility a;
  ScannerAbilityEx x;
  EXPECT_EQ(GetScannerAbility(&a), 1);
  EXPECT_EQ(GetScannerAbilityEx(&x), 1);
  // The short record cuts the formal name to 7 characters and zero-fills the rest; the extended
  // record keeps all 14.
  EXPECT_EQ(std::string(a.szProduct, 8), std::string("KQ-FORM\0", 8));
  EXPECT_EQ(std::string(x.szProduct, 16), std::string("KQ-FORMAL-1234\0\0", 16));
  Stop();

  // Capability 40 reads no NVM at set-up; a formal name the driver holds is still not used.
  StartWith({40}, WithFormalName("KQ-FORMAL-1234"));
  // This is written into the driver's NVM copy after start-up; with capability 40 it must still be
  // ignored.
  std::memcpy(g_NVMData.FormalName, "HELD", 4);
  EXPECT_EQ(GetScannerAbility(&a), 1);
  EXPECT_EQ(GetScannerAbilityEx(&x), 1);
  EXPECT_STREQ(a.szProduct, "RM-305X");
  EXPECT_STREQ(x.szProduct, "RM-305XT");
  Stop();
  // No scenario name is written, and the held "HELD" is used because capability 40 is absent.
  StartWith({}, WithFormalName(""));
  std::memcpy(g_NVMData.FormalName, "HELD", 4);
  EXPECT_EQ(GetScannerAbility(&a), 1);
  EXPECT_STREQ(a.szProduct, "HELD");
}

TEST_F(AbilityExports, Capability46ReportsTheFeederOnlyWithTheOption) {
  // A flatbed with a feeder: the feeder needs the option.
  const struct {
    uint8_t option;
    uint8_t shortMethods;
    uint16_t words;
  } cases[] = {{0x00, 0x80, 0}, {0x01, 0x94, 2592}};
  for (const auto& c : cases) {
    SCOPED_TRACE(+c.option);
    sim::Scenario s = sim::Scenario::Default();
    s.devices[0].inquiry[62] = 0x94;
    // The first byte of the READ answer for data type 0x64 is the option status.
    s.devices[0].readData[0x64] = {c.option, 0, 0, 0, 0, 0, 0, 0};
    StartWith({46}, s);
    ScannerAbility a;
    ScannerAbilityEx x;
    EXPECT_EQ(GetScannerAbility(&a), 1);
    EXPECT_EQ(GetScannerAbilityEx(&x), 1);
    EXPECT_EQ(+a.byScanMethods, c.shortMethods);
    EXPECT_EQ(+a.wInquiry85, c.words);
    EXPECT_EQ(+x.wFlagsD, c.shortMethods);
    EXPECT_EQ(+x.wInquiry85, c.words);
    Stop();
  }
}

// A failed INQUIRY fails the set-up's attempt, which InitializeScanner starts again from the
// device list; capability 42 sends the INQUIRY once more inside the attempt instead.
TEST_F(AbilityExports, Capability42RetriesAFailedInquiryAtSetUp) {
  const Bytes sense = Cdb({0x03, 0, 0, 0, 22});
  const struct {
    const char* what;
    std::vector<uint32_t> caps;
    Bytes afterFailure;
  } cases[] = {
      {"no capability 42: a new attempt", {}, Cdb({0x12, 0, 0, 0, 0xA5})},
      {"capability 42: the INQUIRY again", {42}, InquiryBlock(0, 5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim::Scenario s = sim::Scenario::Default();
    sim::StatusFault f;
    f.opcode = 0x12;
    // Faults count from 1, so first = 2 fails the second INQUIRY.
    f.first = 2;  // the first one is the device list's probe
    f.sense = sim::MakeSense(0x4, 0x4400);
    s.devices[0].statusFaults.push_back(f);
    // TryStart keeps the set-up commands in the log, so the failure can be found in it.
    ASSERT_EQ(TryStart(std::move(s), &c.caps), 1);
    const std::vector<Bytes> sent = Commands();
    // The sense request marks the failed INQUIRY. Before it comes the 5-byte INQUIRY. After it
    // comes either a new attempt's INQUIRY for 0xA5 = 165 bytes or the retried 5-byte INQUIRY.
    auto failed = std::find(sent.begin(), sent.end(), sense);
    ASSERT_NE(failed, sent.end());
    ASSERT_NE(failed + 1, sent.end());
    EXPECT_EQ(failed[-1], InquiryBlock(0, 5));
    EXPECT_EQ(failed[1], c.afterFailure);
    ScannerAbilityEx x;
    EXPECT_EQ(GetScannerAbilityEx(&x), 1);
    EXPECT_STREQ(x.szProduct, "RM-305XT");
    Stop();
  }
}

}  // namespace
