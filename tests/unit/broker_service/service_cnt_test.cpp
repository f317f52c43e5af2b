// The service build of CNT96226 over the substitute library, loaded by path.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "usb/service/nt96226.h"

namespace {

// Globals, because the loader is a plain function with no state of its own; each test that changes
// g_path does so before constructing its CNT96226.
std::string g_path;
std::vector<std::string> g_logged;

std::unique_ptr<plat::DynamicLibrary> LoadByPath() { return plat::DynamicLibrary::Load(g_path); }

class ServiceCntTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Hooks go in before the test body runs, so every CNT96226 in the test loads through
    // LoadByPath and logs into g_logged.
    CNT96226::SetLibraryLoader(&LoadByPath);
    CNT96226::SetLogSink([](const char* t) { g_logged.push_back(t); });
    g_logged.clear();
    g_path = KQ_SIM_FULL;
  }
  // Both hooks are reset so later tests do not inherit this fixture's loader and sink.
  void TearDown() override {
    CNT96226::SetLibraryLoader(nullptr);
    CNT96226::SetLogSink(nullptr);
  }
};

TEST_F(ServiceCntTest, MembersReachTheDevice) {
  CNT96226 cnt;
  ASSERT_EQ(1, cnt.Check());
  // 10 is the timeout the object reports before any set.
  EXPECT_EQ(10ul, cnt.DeviceTimeOut());
  ASSERT_EQ(1, cnt.EnumAvailableDevice());
  // Enumerating twice still gives one device, so the handle table is refilled rather than appended
  // to.
  ASSERT_EQ(1, cnt.EnumAvailableDevice());
  ASSERT_EQ(1, cnt.DeviceCount());
  EXPECT_EQ(1, cnt.DeviceHandles()[0]);
  EXPECT_EQ(1, cnt.GetFirstAvailableDevice());
  ASSERT_EQ(1, cnt.ConnectToDevice(1));
  EXPECT_EQ(1, cnt.ConnectIsAvailable(1));
  uint8_t cdb[10] = {0x12, 0, 0, 0, 0xA5};
  EXPECT_EQ(1, cnt.VenderCmd_SetData(1, 0, cdb, sizeof cdb));
  uint8_t inquiry[165] = {};
  EXPECT_EQ(1, cnt.VenderCmd_GetData(1, 0, inquiry, sizeof inquiry));
  EXPECT_EQ(0, std::memcmp(inquiry + 8, "PERIVANE", 8));
  EXPECT_EQ(1, cnt.DeviceTimeOutSet(1, 30));
  EXPECT_EQ(30ul, cnt.DeviceTimeOutGet(1));
  EXPECT_EQ(1, cnt.DisconnectDevice(1));
  // On the success path only SetData logs a line.
  EXPECT_EQ(std::vector<std::string>({"NvUSB_VenderCmd_SetData,1\r\n\r\n"}), g_logged);
}

TEST_F(ServiceCntTest, RefusalsCallNothingAndSetDataSaysWhy) {
  CNT96226 cnt;
  uint8_t b[4] = {};
  // Zero length, handle 0 and null data are refused before the library is called; GetData refuses
  // without logging, while SetData logs which check failed.
  EXPECT_EQ(0, cnt.VenderCmd_GetData(1, 0, b, 0));
  EXPECT_EQ(0, cnt.VenderCmd_SetData(0, 0, b, 4));
  EXPECT_EQ(0, cnt.VenderCmd_SetData(1, 0, nullptr, 4));
  // Handle 1 was never connected, so the library itself refuses and the log names the failed call.
  EXPECT_EQ(0, cnt.VenderCmd_SetData(1, 0, b, 4));  // not connected: the library refuses
  EXPECT_EQ(0, cnt.DeviceTimeOutSet(0, 7));
  EXPECT_EQ(7ul, cnt.DeviceTimeOut());
  EXPECT_EQ(0ul, cnt.DeviceTimeOutGet(0));
  EXPECT_EQ(0ul, cnt.GetProcessAddress(1, nullptr));
  EXPECT_EQ(std::vector<std::string>({" 0 >= hDevice \r\n\r\n",
                                      "( !pData ) || ( 0 >= nBytes )\r\n\r\n",
                                      "!NvUSB_VenderCmd_SetData\r\n\r\n"}),
            g_logged);
}

TEST_F(ServiceCntTest, AMissingRequiredEntryPointLeavesTheObjectUnloaded) {
  // This library lacks a required entry point, so every call returns 0 and the only log line
  // reports the unloaded library.
  g_path = KQ_SIM_BROKEN;
  CNT96226 cnt;
  EXPECT_EQ(0, cnt.Check());
  EXPECT_EQ(0, cnt.EnumAvailableDevice());
  EXPECT_EQ(0, cnt.GetFirstAvailableDevice());
  uint8_t b[4] = {};
  EXPECT_EQ(0, cnt.VenderCmd_SetData(1, 0, b, 4));
  EXPECT_EQ(std::vector<std::string>({"!m_hLibNvUSB\r\n\r\n"}), g_logged);
}

}  // namespace
