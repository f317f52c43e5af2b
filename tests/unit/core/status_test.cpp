/*
 * Checks the long-to-short status code mapping both through ShortCodeFor and through KQObj's
 * SetLongStatus and GetReturnCode, which must agree for each case. Long codes without a row map to
 * 123. The table holds 58 rows before a terminator row whose short and long codes are both 0xFFFF.
 */
#include <gtest/gtest.h>

#include "core/status.h"

namespace {

TEST(StatusTable, MapsLongCodesToShortCodes) {
  struct Case {
    uint32_t longCode;
    uint32_t shortCode;
  } cases[] = {
      {0, 0},       {2000, 150},  {2006, 127},  {2019, 129},  {2023, 250}, {2999, 123},
      {3004, 5},  // first of its two rows wins
      {3011, 123},  // calibration running is no row
      {3300, 123},  {3301, 103},  {3350, 103},  {3399, 103},  {3400, 123}, {173, 173},
      {196, 196},   {64003, 153}, {0xFFFF, 123}, {12345, 123},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShortCodeFor(c.longCode), c.shortCode) << "long code " << c.longCode;
    KQObj obj;
    obj.SetLongStatus(c.longCode);
    EXPECT_EQ(obj.GetReturnCode(), c.shortCode) << "long code " << c.longCode;
  }
}

TEST(StatusTable, RowsAndTerminator) {
  size_t rows = 0;
  while (g_StatusTable[rows].dwStatus != 0xFFFF) ++rows;
  EXPECT_EQ(rows, 58u);
  EXPECT_EQ(g_StatusTable[rows].dwStatusLong, 0xFFFFu);
  EXPECT_STREQ(g_StatusTable[1].text, "Driver Busy");
  EXPECT_STREQ(g_StatusTable[26].text, "unknow error");
  EXPECT_EQ(g_StatusTable[37].dwStatus, 193u);
  EXPECT_EQ(g_StatusTable[37].dwStatusLong, 3004u);
  EXPECT_STREQ(g_StatusTable[57].text, "Multiple EOP");
}

}  // namespace
