/*
 * Checks the transport table's layout. The USB row pairs AsicIoGetDeviceList with CreateAsicIO,
 * the network row creates socket IO, and a row of null pointers ends the table. A second test
 * covers the record array from enumeration: it is allocated zeroed, filtered by
 * MatchSupportedModel and released with FreeDeviceRecords.
 */
#include "session/transport_table.h"

#include <gtest/gtest.h>

#include "io/asic_io.h"
#include "io/socket_io.h"
#include "session/model_table.h"

namespace {

TEST(TransportTable, UsbRowNetworkRowThenTheEnd) {
  EXPECT_EQ(g_TransportTable[0].pfnEnumerate, &AsicIoGetDeviceList);
  EXPECT_EQ(g_TransportTable[0].pfnCreate, &CreateAsicIO);
  EXPECT_NE(g_TransportTable[1].pfnEnumerate, nullptr);
  EXPECT_EQ(g_TransportTable[1].pfnCreate, &CreateSocketIO);
  EXPECT_EQ(g_TransportTable[2].pfnEnumerate, nullptr);
  EXPECT_EQ(g_TransportTable[2].pfnCreate, nullptr);
}

TEST(TransportTable, EnumeratedArrayIsZeroedAndFreedByTheCaller) {
  DeviceRecord* records = AllocDeviceRecords(2);
  ASSERT_NE(records, nullptr);
  records[0].kind = DEVICE_USB;
  records[0].id.usb.wVendorId = 0x3A53;
  records[0].id.usb.wProductId = 0x0305;
  records[1].kind = DEVICE_USB;
  records[1].id.usb.wVendorId = 0x1234;
  // The filter the session hands the transports keeps only the supported model.
  EXPECT_TRUE(MatchSupportedModel(records[0]));
  EXPECT_FALSE(MatchSupportedModel(records[1]));
  // Neither field was written, so the empty serial and zero handle show that the allocation
  // zero-fills.
  EXPECT_STREQ(records[1].szSerial, "");
  EXPECT_EQ(records[1].hDevice, 0);
  FreeDeviceRecords(records);  // ASan reports a mismatched or missing free
}

}  // namespace
