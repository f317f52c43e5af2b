// GetDeviceList when the array for the host cannot be had, against one simulated scanner.
#include <gtest/gtest.h>

#include "rm305xt/rm305xt.h"
#include "session/device_infos.h"
#include "sim_scenario.h"

namespace {

struct ListCall {
  int32_t ret;
  DeviceInfo* infos;
  uint32_t count;
};

ListCall List(int32_t mode) {
  ListCall c{-1, reinterpret_cast<DeviceInfo*>(&c), 99};
  c.ret = GetDeviceList(&c.infos, &c.count, mode);
  return c;
}

TEST(DeviceList, AnAllocationFailureGivesZeroInEveryMode) {
  ASSERT_TRUE(LoadSimScenario("one_scanner"));
  // With the driver's own list (after InitializeScanner) and with a temporary one.
  for (bool withList : {true, false}) {
    ASSERT_EQ(InitializeDriver(), 1);
    if (withList) ASSERT_EQ(InitializeScanner(), 1);
    for (int32_t mode : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "list " << withList << " mode " << mode);
      ListCall ok = List(mode);
      EXPECT_EQ(ok.ret, 1);
      EXPECT_EQ(ok.count, 1u);
      ASSERT_NE(ok.infos, nullptr);
      DestroyDeviceList(ok.infos);

      FailDeviceInfoAllocationForTest(true);
      ListCall failed = List(mode);
      FailDeviceInfoAllocationForTest(false);
      EXPECT_EQ(failed.ret, 0);
      EXPECT_EQ(failed.count, 0u);
      EXPECT_EQ(failed.infos, nullptr);
    }
    EXPECT_EQ(TerminateDriver(), 1);
  }
}

}  // namespace
