/*
 * Checks the static model table and its row type. Row 0 is the one USB entry, and its factory
 * builds a CRM305XT. The row at kModelTableRows - 1 ends the table with DEVICE_NONE and no
 * factory. A device record matches only when kind, vendor id and product id all agree. The
 * ModelEntry test shows that Set starts from a cleared row and that Clear brings back the "?"
 * defaults.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "device/device_name.h"
#include "model/rm305xt.h"
#include "session/model_table.h"

namespace {

TEST(ModelTable, OneUsbRowForTheRm305xtThenTheEnd) {
  const ModelEntry& row = g_ModelTable[0];
  EXPECT_STREQ(row.szName, "CRM305XT");
  EXPECT_EQ(row.kind, DEVICE_USB);
  EXPECT_EQ(row.id.usb.wVendorId, 0x3A53);
  EXPECT_EQ(row.id.usb.wProductId, 0x0305);
  EXPECT_EQ(row.id.usb.wVendorId2, 0);
  EXPECT_STREQ(row.szSerial, "");
  ASSERT_NE(row.pfnCreate, nullptr);
  // The unique_ptr owns the built model, so it is deleted when the test ends; the dynamic_cast
  // checks the factory's concrete type.
  std::unique_ptr<CScanner> model(row.pfnCreate());
  EXPECT_NE(dynamic_cast<CRM305XT*>(model.get()), nullptr);

  EXPECT_EQ(g_ModelTable[kModelTableRows - 1].kind, DEVICE_NONE);
  EXPECT_EQ(g_ModelTable[kModelTableRows - 1].pfnCreate, nullptr);
}

TEST(ModelTable, KeepsOnlyRm305xtRecords) {
  DeviceRecord r{};
  r.kind = DEVICE_USB;
  r.id.usb.wVendorId = kRm305xtVendorId;
  r.id.usb.wProductId = kRm305xtProductId;
  std::strcpy(r.szSerial, "ANY-SERIAL");
  // The record's serial differs from the row's empty serial and still matches, so an empty row
  // serial puts no limit on serials.
  EXPECT_TRUE(MatchSupportedModel(r));
  EXPECT_EQ(FindSupportedModel(r), &g_ModelTable[0]);

  DeviceRecord other = r;
  // Changing only the product id, from 0x0305 to 0x0306, is enough to lose the match.
  other.id.usb.wProductId = 0x0306;
  EXPECT_FALSE(MatchSupportedModel(other));
  EXPECT_EQ(FindSupportedModel(other), nullptr);

  // Same first bytes, other kinds: the USB row describes USB devices only.
  for (int32_t kind : {DEVICE_TCPIP, DEVICE_DUALUSB, DEVICE_VIRTUAL, DEVICE_NONE}) {
    DeviceRecord k = r;
    k.kind = kind;
    EXPECT_FALSE(MatchSupportedModel(k)) << kind;
  }
}

TEST(ModelEntry, SetAndClear) {
  ModelEntry e;
  EXPECT_STREQ(e.szName, "?");
  EXPECT_EQ(e.kind, DEVICE_NONE);

  // The parse fills e first, so the checks below show that Set overwrites whatever the parse left.
  ParseDeviceName(e, "scsi:AAAA:BBBB:SER");
  // A null name leaves szName at its "?" default.
  e.Set(DEVICE_USB, nullptr, &CreateRM305XT, 0x1111, 0x2222);
  EXPECT_STREQ(e.szName, "?");
  EXPECT_EQ(e.kind, DEVICE_USB);
  EXPECT_EQ(e.pfnCreate, &CreateRM305XT);
  EXPECT_EQ(e.id.usb.wVendorId, 0x1111);
  EXPECT_EQ(e.id.usb.wProductId, 0x2222);
  EXPECT_STREQ(e.szSerial, "");  // Set starts from a cleared row
  // Bytes 0..3 hold the two 16-bit ids; every later byte of the raw id must be zero.
  for (size_t i = 4; i < sizeof e.id.raw; ++i) ASSERT_EQ(e.id.raw[i], 0) << i;

  const std::string longName(100, 'n');
  e.Set(DEVICE_USB, longName.c_str(), nullptr, 1, 2);
  // The 100-character name comes back as its first 63 characters, so Set cuts the name short.
  EXPECT_EQ(std::string(e.szName), std::string(63, 'n'));

  e.Clear();
  EXPECT_STREQ(e.szName, "?");
  EXPECT_EQ(e.kind, DEVICE_NONE);
  EXPECT_EQ(e.pfnCreate, nullptr);
  EXPECT_EQ(e.id.usb.wVendorId, 0);
}

}  // namespace
