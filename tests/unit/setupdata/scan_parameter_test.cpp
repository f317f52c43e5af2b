// SetScanParameter against the simulated scanner: lamp check, storing, checking, job rules.
#include <gtest/gtest.h>

#include <cstring>

#include "core/driver_state.h"
#include "driver_on_sim.h"
#include "rm305xt/rm305xt.h"
#include "io/io_object.h"
#include "model/scan_parameter.h"
#include "session/current_scanner.h"

namespace {

// Valid for the simulated RM-305XT: colour, sheet feeder front, 300 dpi.
ScanParameter ValidRecord() {
  // Zero-initialised so every field not set below is 0; the first test expects the trace line
  // "AP.ScanParameter.Left = 0" from exactly that.
  ScanParameter p{};
  p.ScanMode = 4;
  p.BitPerPixel = 24;
  p.ScanMethod = 1;
  p.XRes = p.YRes = 300;
  p.PixelNum = 2480;
  p.Contrast = -5;
  p.lensPosition = -300;
  p.ExtScanParam = 0x0800;
  p.ExtScanParam2 = 0x08000000;
  // The first test's log traces this field as "AP.ScanParameter.MaxPaperScan = 7", so the trace
  // uses that name for it.
  p.byPagesThisJob = 7;
  return p;
}

// The lamp query. Every call that gets past the null check and runs outside a job sends this
// command first; a call during a job sends nothing.
const Bytes kLightRead = Cdb({0x28, 0, 0xA0, 0, 0x0A, 0x0D, 0, 0, 2, 0});
// Sent only when the lamp query reports the lamp off; its single data byte, 1, is checked through
// SentData in the lamp-off test.
const Bytes kLampOn = Cdb({0x2A, 0, 0xA0, 0, 0, 0, 0, 0, 1, 0});

sim::Scenario WithLamp(uint8_t lamp) {
  sim::Scenario s = sim::Scenario::Default();
  s.devices[0].lamp = lamp;
  // With lamp 2 and three warm-up polls, the warming test gets three warm-up answers and succeeds
  // on the fourth call.
  s.devices[0].lampWarmupPolls = 3;
  return s;
}

// Byte-for-byte comparison of the whole record against the driver's stored copy, so every field,
// including ones the test never set, must match.
bool Stored(const ScanParameter& p) { return std::memcmp(AP.ScanParameter, &p, sizeof p) == 0; }

class SetScanParameterTest : public DriverOnSim {
 protected:
  void TearDown() override {
    // A running job is marked by a non-null g_pfnEndRunningJob. An ASSERT that ends the job test
    // early would skip its own reset, so resetting it here keeps later tests out of job mode.
    g_pfnEndRunningJob = nullptr;
    DriverOnSim::TearDown();
  }
};

TEST_F(SetScanParameterTest, ValidRecordIsStoredAfterTheLampCheckAndEveryFieldTraced) {
  Start();
  const ScanParameter p = ValidRecord();
  EXPECT_EQ(SetScanParameter(&p), 1);
  EXPECT_TRUE(Stored(p));
  // The parameter check sends nothing to the device; only the lamp query shows up.
  EXPECT_EQ(Commands(), std::vector<Bytes>{kLightRead});
  auto log = StopAndReadLog();
  for (const char* line :
       {"=> SetScanParameter", "AP.ScanParameter.Left = 0", "AP.ScanParameter.Contrast = -5",
        "AP.ScanParameter.lensPosition = -300", "AP.ScanParameter.ExtScanParam = 0x800",
        "AP.ScanParameter.MaxPaperScan = 7", "AP.ScanParameter.ExtScanParam2 = 0x8000000",
        "<= SetScanParameter ret = 1"})
    EXPECT_TRUE(HasLine(log, line)) << line;
}

TEST_F(SetScanParameterTest, RejectedRecordStaysStoredWithTheParameterErrorAndItsMessage) {
  Start();
  ScanParameter p = ValidRecord();
  // Rejected with "Unknown scan mode", but the record is stored anyway, so storing comes before
  // the check.
  p.ScanMode = 5;
  EXPECT_EQ(SetScanParameter(&p), 0);
  ExpectStatus(151, 2005);
  EXPECT_TRUE(Stored(p));
  auto log = StopAndReadLog();
  EXPECT_TRUE(HasLine(log, "Check Scan Parameter error = Unknown scan mode"));
  EXPECT_TRUE(HasLine(log, "<= SetScanParameter ret = 0"));
}

TEST_F(SetScanParameterTest, LampOffIsSwitchedOnAndTheCallReportsWarmUp) {
  Start(WithLamp(0));
  ScanParameter p = ValidRecord();
  p.ScanMode = 5;  // not checked: the lamp is not ready
  EXPECT_EQ(SetScanParameter(&p), 0);
  ExpectStatus(164, 2009);
  EXPECT_TRUE(Stored(p));
  // The query finds the lamp off, so the lamp-on command follows it.
  EXPECT_EQ(Commands(), (std::vector<Bytes>{kLightRead, kLampOn}));
  EXPECT_EQ(SentData(), std::vector<Bytes>{Bytes{1}});
  EXPECT_FALSE(HasLine(StopAndReadLog(), "Check Scan Parameter error = Unknown scan mode"));
}

TEST_F(SetScanParameterTest, WarmingLampSendsNothingAndPassesOnceReady) {
  Start(WithLamp(2));
  const ScanParameter p = ValidRecord();
  // Each warm-up poll only repeats the lamp query; no lamp-on command is sent, giving four queries
  // in all.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(SetScanParameter(&p), 0);
    ExpectStatus(164, 2009);
  }
  EXPECT_EQ(SetScanParameter(&p), 1);
  EXPECT_EQ(Commands(), std::vector<Bytes>(4, kLightRead));
}

TEST_F(SetScanParameterTest, FailedLightReadStoresTheTransportsPair) {
  Start();
  // Targets the lamp query by its first and third bytes as they appear in kLightRead.
  FailCommand(0x28, 0xA0, 1);
  const ScanParameter p = ValidRecord();
  EXPECT_EQ(SetScanParameter(&p), 0);
  EXPECT_NE(LastStatusPairs().dwStatusLong, 0u);
  EXPECT_NE(LastStatusPairs().dwStatusLong, 2009u);
  // The stored long status is the transport's own, neither 0 nor the warm-up value.
  EXPECT_EQ(LastStatusPairs().dwStatusLong, g_pIoObject->GetLongStatus());
  EXPECT_TRUE(Stored(p));
}

TEST_F(SetScanParameterTest, DuringAJobTheStoredRecordIsKeptAndOnlyCompared) {
  Start();
  const ScanParameter p = ValidRecord();
  ASSERT_EQ(SetScanParameter(&p), 1);
  // Cleared so that Commands() below sees only the calls made during the job.
  bus_->ClearLog();
  g_pfnEndRunningJob = [] {};
  EXPECT_EQ(SetScanParameter(&p), 1);
  ScanParameter other = p;
  other.XRes = 9999;
  // A different record still returns 1. It is traced and warned about but not stored, as the
  // Stored(p) check shows.
  EXPECT_EQ(SetScanParameter(&other), 1);
  EXPECT_TRUE(Stored(p));
  EXPECT_TRUE(Commands().empty());
  g_pfnEndRunningJob = nullptr;
  auto log = StopAndReadLog();
  EXPECT_TRUE(HasLine(log, "AP transfer same scan parameter, we bypass it"));
  EXPECT_TRUE(HasLine(log, "WARNING: AP transfer different scan parameter, we afread it will make "
                           "error in the next steps."));
  EXPECT_TRUE(HasLine(log, "AP.ScanParameter.XRes = 9999"));
}

TEST_F(SetScanParameterTest, NullRecordIsAParameterErrorWithoutIo) {
  Start();
  // Rejected before any I/O, not even the lamp query.
  EXPECT_EQ(SetScanParameter(nullptr), 0);
  ExpectStatus(151, 2005);
  EXPECT_TRUE(Commands().empty());
}

}  // namespace
