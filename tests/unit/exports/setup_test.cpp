// What the scanner set-up keeps of the current scanner, against the simulated scanner.
#include <gtest/gtest.h>

#include "core/driver_state.h"
#include "rm305xt/rm305xt.h"
#include "session/current_scanner.h"

namespace {

class ScannerSetUp : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(InitializeDriver(), 1);
    ASSERT_EQ(InitializeScanner(), 1);
  }
  void TearDown() override {
    EXPECT_EQ(TerminateDriver(), 1);
    EXPECT_EQ(g_ConcernAreaTable, nullptr);
  }
};

TEST_F(ScannerSetUp, ConcernAreaTableHasOneSlotPerArea) {
  EXPECT_EQ(g_ConcernAreaCount, 3);
  ASSERT_NE(g_ConcernAreaTable, nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(g_ConcernAreaTable[i], nullptr);
  EXPECT_EQ(g_InquiryData[147], 3);
}

TEST_F(ScannerSetUp, ConcernAreaCountWithoutTable) {
  EXPECT_EQ(g_ConcernAreaCount, 1);
  EXPECT_EQ(g_ConcernAreaTable, nullptr);
}

TEST_F(ScannerSetUp, ResetScannerReturnsTheResultOfItsInitialisation) {
  EXPECT_EQ(ResetScanner(), 1);
  EXPECT_NE(g_pIoObject, nullptr);
  // The NVM record came with the set-up, in host order.
  EXPECT_STREQ(g_NVMData.SN, "RM305XT-0001");
}

}  // namespace
