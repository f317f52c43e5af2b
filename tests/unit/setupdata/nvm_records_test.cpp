// The NVM records between their wire form (big-endian fields) and the host form.
#include <gtest/gtest.h>

#include <cstring>

#include "core/nvm_data.h"
#include "core/wrappers.h"
#include "platform/bytes.h"

namespace {

TEST(NvmRecords, NVMDataFieldsAreConvertedAndTextsKept) {
  uint8_t wire[128];
  // 7 is odd, so i*7+1 gives 128 different bytes, and a byte that lands at the wrong offset shows
  // up.
  for (int i = 0; i < 128; ++i) wire[i] = static_cast<uint8_t>(i * 7 + 1);
  plat::put_be32(wire + 0, 0x01020304);
  plat::put_be16(wire + 16, 0xFFFE);  // signed edge offset -2
  plat::put_be16(wire + 32, 2015);
  plat::put_be16(wire + 70, 15);
  // Offset 73 is odd, so the reader must not assume aligned fields.
  plat::put_be32(wire + 73, 0x0A0B0C0D);  // unaligned
  plat::put_be32(wire + 81, 99);
  plat::put_be16(wire + 122, 240);
  NVMData n;
  NVMDataFromWire(wire, &n);
  EXPECT_EQ(+n.PadScanCount, 0x01020304u);
  EXPECT_EQ(+n.LeadingEdgeFletbed, -2);
  EXPECT_EQ(+n.BornYear, 2015);
  EXPECT_EQ(+n.PowerSavingTime, 15);
  EXPECT_EQ(+n.RollerCount, 0x0A0B0C0Du);
  EXPECT_EQ(+n.JamCount, 99u);
  EXPECT_EQ(+n.PowerOffTime, 240);
  // Single bytes and texts travel as they are.
  const auto* host = reinterpret_cast<const uint8_t*>(&n);
  // These single bytes and text offsets must match the wire byte for byte.
  for (int off : {44, 45, 46, 69, 72, 85, 86, 102, 117, 118, 121, 124, 127})
    EXPECT_EQ(host[off], wire[off]) << off;
  uint8_t back[128];
  NVMDataToWire(n, back);
  // The round trip must give back all 128 bytes, the fill pattern included.
  EXPECT_EQ(std::memcmp(back, wire, 128), 0);
}

TEST(NvmRecords, PartnerBlockFieldsAndChecksum) {
  uint8_t wire[160] = {};
  plat::put_be32(wire + 72, 123456);
  plat::put_be16(wire + 84, 0x1234);
  // Bytes 0x53, 0x3A are copied without swapping; the test expects 0x3A53.
  wire[96] = 0x53;  // vendor id stays host order
  wire[97] = 0x3A;
  OVNVMBlock b;
  OVNVMBlockFromWire(wire, &b);
  EXPECT_EQ(+b.Counters3[2], 123456u);
  EXPECT_EQ(+b.Values2[2], 0x1234);
  EXPECT_EQ(+b.VendorId, 0x3A53);
  b.Checksum = OVNVMChecksum(b);
  uint8_t out[160];
  OVNVMBlockToWire(b, out);
  uint32_t sum = 0;
  // The checksum is the low byte of the sum of the first 159 bytes.
  for (int i = 0; i < 159; ++i) sum += out[i];
  EXPECT_EQ(out[159], sum % 256);
  EXPECT_EQ(plat::get_be32(out + 72), 123456u);
}

TEST(NvmRecords, EndorserRecordFields) {
  uint8_t wire[128] = {};
  plat::put_be32(wire + 18, 72000000);
  plat::put_be16(wire + 46, 2024);
  plat::put_be16(wire + 108, 2023);
  std::memcpy(wire + 80, "END-1", 5);
  std::memcpy(wire + 48, "\x01\x02\x03\x04\x05\x06", 6);
  EndorserNVMData e;
  EndorserNVMDataFromWire(wire, &e);
  EXPECT_EQ(+e.InkCartridgeCapacity, 72000000u);
  EXPECT_EQ(+e.FirstUseYear, 2024);
  EXPECT_EQ(+e.BornYear, 2023);
  EXPECT_STREQ(e.SN, "END-1");
  // The area bytes are copied as they are, not swapped.
  EXPECT_EQ(+e.Area[0], 1);  // the raw area is not converted
  EXPECT_EQ(+e.Area[1], 2);
}

}  // namespace
