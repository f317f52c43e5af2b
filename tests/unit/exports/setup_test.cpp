// What the scanner set-up keeps of the current scanner, against the simulated scanner.
#include <gtest/gtest.h>

#include <string>

#include "core/driver_state.h"
#include "rm305xt/rm305xt.h"
#include "session/current_scanner.h"
#include "sim_scenario.h"

namespace {

class ScannerSetUp : public ::testing::Test {
 protected:
  void Start(const char* scenario) {
    ASSERT_TRUE(LoadSimScenario(scenario)) << scenario;
    ASSERT_EQ(InitializeDriver(), 1);
    ASSERT_EQ(InitializeScanner(), 1);
  }
  void TearDown() override {
    EXPECT_EQ(TerminateDriver(), 1);
    EXPECT_EQ(g_ConcernAreaTable, nullptr);
  }
};

// The concern areas as the INQUIRY profile of each scenario describes them.
struct ConcernCase {
  const char* scenario;
  int count;
  bool table;  // one slot per area, all empty
};

class ScannerSetUpConcerns : public ScannerSetUp,
                             public ::testing::WithParamInterface<ConcernCase> {};

TEST_P(ScannerSetUpConcerns, CountAndTable) {
  const ConcernCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Start(c.scenario));
  EXPECT_EQ(g_ConcernAreaCount, c.count);
  if (!c.table) {
    EXPECT_EQ(g_ConcernAreaTable, nullptr);
    return;
  }
  ASSERT_NE(g_ConcernAreaTable, nullptr);
  for (int i = 0; i < c.count; ++i) EXPECT_EQ(g_ConcernAreaTable[i], nullptr);
  EXPECT_EQ(g_InquiryData[147], c.count);
}

INSTANTIATE_TEST_SUITE_P(Profiles, ScannerSetUpConcerns,
                         ::testing::Values(ConcernCase{"concern_areas", 3, true},
                                           ConcernCase{"concern_count_only", 1, false}),
                         [](const ::testing::TestParamInfo<ConcernCase>& info) {
                           return std::string(info.param.scenario);
                         });

TEST_F(ScannerSetUp, ResetScannerReturnsTheResultOfItsInitialisation) {
  ASSERT_NO_FATAL_FAILURE(Start("lamp_off"));
  EXPECT_EQ(ResetScanner(), 1);
  EXPECT_NE(g_pIoObject, nullptr);
  // The NVM record came with the set-up, in host order.
  EXPECT_STREQ(g_NVMData.SN, "RM305XT-0001");
}

}  // namespace
