// The live polls of the status exports against the simulated scanner.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/driver_state.h"
#include "rm305xt/rm305xt.h"
#include "session/current_scanner.h"
#include "platform/process.h"
#include "sim_scenario.h"

namespace {

// Reads the simulator's call log at the path held in NVUSB_SIM_LOG and counts the lines that
// contain the text; with no log file the count is 0.
size_t SimLogCount(const std::string& what) {
  std::ifstream in(plat::GetEnv("NVUSB_SIM_LOG"));
  size_t n = 0;
  for (std::string line; std::getline(in, line);) n += line.find(what) != std::string::npos;
  return n;
}

class StatusPoll : public ::testing::Test {
 protected:
  // Every test starts here: a fresh call log, the scenario's scanner, a set-up driver.
  void Start(const char* scenario) {
    // Deleting the log first keeps counts from earlier tests out; what remains are the commands of
    // this test's set-up and polls.
    std::remove(plat::GetEnv("NVUSB_SIM_LOG").c_str());
    ASSERT_TRUE(LoadSimScenario(scenario)) << scenario;
    ASSERT_EQ(InitializeDriver(), 1);
    ASSERT_EQ(InitializeScanner(), 1);
  }
  void TearDown() override { TerminateDriver(); }
  int32_t Ex() {
    // A start value no export would give, so a call that left it unwritten shows up in the
    // comparisons.
    int32_t v = 12345;
    EXPECT_EQ(GetScannerStatusEx(0, 0, 0, &v), 1);
    return v;
  }
};

TEST_F(StatusPoll, WarmUpIsPolledUntilTheLampIsReady) {
  ASSERT_NO_FATAL_FAILURE(Start("lamp_warming"));
  StoreLastStatus(164, 2009);
  // Warming up is answered as the negative busy code, while the stored pair is left as it was.
  EXPECT_EQ(Ex(), -2000);
  EXPECT_EQ(LastStatusPairs().dwStatusLong, 2009u);
  int32_t v = 0;
  // The first poll already counts: polls of 2 means the second poll found the lamp ready and
  // cleared both stored codes.
  int polls = 1;
  while ((v = Ex()) == -2000 && polls < 10) ++polls;
  EXPECT_EQ(v, 0);
  EXPECT_EQ(polls, 2);
  EXPECT_EQ(LastStatusPairs().dwStatus, 0u);
  EXPECT_EQ(LastStatusPairs().dwStatusLong, 0u);
}

TEST_F(StatusPoll, CalibrationIsStartedOnceThenPolled) {
  ASSERT_NO_FATAL_FAILURE(Start("lamp_warming"));
  StoreLastStatus(254, 3011);
  // Calibration answers busy twice, then 0 once it is done and counted.
  EXPECT_EQ(Ex(), -2002);
  EXPECT_EQ(Ex(), -2002);
  EXPECT_EQ(Ex(), 0);
  EXPECT_EQ(g_CalibrationDone, 1u);
  EXPECT_EQ(LastStatusPairs().dwStatusLong, 0u);
  EXPECT_EQ(SimLogCount("out=2A0060"), 1u);  // SEND of data type 0x60 only on the first poll
  EXPECT_EQ(SimLogCount("out=28016D"), 3u);
}

TEST_F(StatusPoll, OtherLightStateKeepsTheStoredPair) {
  ASSERT_NO_FATAL_FAILURE(Start("lamp_off"));
  StoreLastStatus(164, 2009);
  // With the lamp off the stored long code comes back positive, not as busy.
  EXPECT_EQ(Ex(), 2009);
  EXPECT_EQ(LastStatusPairs().dwStatus, 164u);
  // GetLastStatusCode asks once more when the value is still 2009.
  size_t reads = SimLogCount("out=2800A0");
  int32_t v = 0;
  EXPECT_EQ(GetLastStatusCode(0, &v), 1);
  EXPECT_EQ(v, 2009);
  EXPECT_EQ(SimLogCount("out=2800A0") - reads, 2u);
}

TEST_F(StatusPoll, FailedPollReportsAndStoresTheTransportsPair) {
  ASSERT_NO_FATAL_FAILURE(Start("poll_fails"));
  StoreLastStatus(164, 2009);
  int32_t v = Ex();
  EXPECT_NE(v, 2009);
  EXPECT_NE(v, 0);
  // The negative-free value returned is the transport's long code, now also stored, with its
  // matching short code beside it.
  EXPECT_EQ(static_cast<uint32_t>(v), LastStatusPairs().dwStatusLong);
  EXPECT_EQ(LastStatusPairs().dwStatus, ShortCodeFor(LastStatusPairs().dwStatusLong));
}

}  // namespace
