/*
 * Checks that the transport table's first row points at the USB enumerate and create functions
 * defined here and that its second row is all null, marking the end. It then calls enumerate
 * through the table and expects two records, of which only the first matches a supported model.
 */
#include "device/transport_table.h"

#include <gtest/gtest.h>

#include <cstring>

#include "device/model_entry.h"

// Stand-ins for the USB transport: two devices, one of them supported.
bool AsicIoGetDeviceList(DeviceRecord** records, uint32_t* count) {
  *records = AllocDeviceRecords(2);
  if (*records == nullptr) return false;
  *count = 2;
  (*records)[0].kind = DEVICE_USB;
  (*records)[0].id.usb.wVendorId = 0x3A53;
  (*records)[0].id.usb.wProductId = 0x0305;
  (*records)[1].kind = DEVICE_USB;
  (*records)[1].id.usb.wVendorId = 0x1234;
  return true;
}

IoObject* CreateAsicIO(const DeviceRecord&) { return nullptr; }

namespace {

TEST(TransportTable, UsbRowThenTheEnd) {
  EXPECT_EQ(g_TransportTable[0].pfnEnumerate, &AsicIoGetDeviceList);
  EXPECT_EQ(g_TransportTable[0].pfnCreate, &CreateAsicIO);
  EXPECT_EQ(g_TransportTable[1].pfnEnumerate, nullptr);
  EXPECT_EQ(g_TransportTable[1].pfnCreate, nullptr);
}

TEST(TransportTable, EnumeratedArrayIsZeroedAndFreedByTheCaller) {
  DeviceRecord* records = nullptr;
  uint32_t count = 0;
  ASSERT_TRUE(g_TransportTable[0].pfnEnumerate(&records, &count));
  ASSERT_EQ(count, 2u);
  EXPECT_TRUE(MatchSupportedModel(records[0]));
  EXPECT_FALSE(MatchSupportedModel(records[1]));
  // Record 1 was given only a kind and a vendor id, so an empty serial and a zero handle show that
  // the array comes back zeroed.
  EXPECT_STREQ(records[1].szSerial, "");
  EXPECT_EQ(records[1].hDevice, 0);
  FreeDeviceRecords(records);  // ASan reports a mismatched or missing free
}

}  // namespace
