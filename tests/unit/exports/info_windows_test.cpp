// The texts of the information windows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exports/info_windows.h"

namespace {

using Items = std::vector<std::string>;

// The text is the attach count, a newline, then the build date and time joined by a space.
TEST(InfoWindowTexts, InfoTextCarriesCountAndBuildTime) {
  EXPECT_EQ(InfoText(1, "Apr 23 2015", "09:54:34"),
            "Attached process:1\nCompileDate:Apr 23 2015 09:54:34");
}

TEST(InfoWindowTexts, ShippedTableListsTheRm305xt) {
  EXPECT_EQ(SupportedDeviceItems(), (Items{"1: USB 3A53:0305(CRM305XT)", " Total Item = 1"}));
}

// Row 2 is left unset. Row 3 lies after it and must not be listed.
TEST(InfoWindowTexts, ListEndsAtTheFirstRowOfKindZero) {
  ModelEntry table[4];
  table[0].Set(DEVICE_USB, "A", nullptr, 0x1234, 0x0001);
  table[1].Set(DEVICE_USB, "B", nullptr, 0x1234, 0x00AB);
  table[3].Set(DEVICE_USB, "after the end", nullptr, 1, 2);
  EXPECT_EQ(SupportedDeviceItems(table, 4),
            (Items{"1: USB 1234:0001(A)", "2: USB 1234:00AB(B)", " Total Item = 2"}));
  // A table that starts on an end row lists nothing but the total.
  EXPECT_EQ(SupportedDeviceItems(table + 2, 2), Items{" Total Item = 0"});
  // A table with no end row stops at its size.
  EXPECT_EQ(SupportedDeviceItems(table, 1), (Items{"1: USB 1234:0001(A)", " Total Item = 1"}));
}

}  // namespace
