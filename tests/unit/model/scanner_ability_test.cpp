// The ability records built from identification data fixtures and model capabilities.
#include "model/scanner_ability.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "core/driver_state.h"
#include "model/scanner.h"
#include "platform/bytes.h"

namespace {

using Inquiry = std::array<uint8_t, kInquiryDataSize>;

// Flag sets of an all-zero page on a model without capabilities.
constexpr uint32_t kA0 = 0x5 | 0x100000 | 0x4C0000 | 0x3000000 | 0x8000 | 0x210000;
// Together with kA0 these are the baseline every flag row starts from; rows OR in the bits a byte
// adds or mask out the ones it removes.
constexpr uint32_t kB0 = 0x82418BF7 | 0x1000000;
constexpr uint32_t kE0 = 0x80000;
constexpr uint32_t kF0 = 0x80000 | 0x800;

// The builders read globals as well as the page, the cached g_InquiryData, g_OptionStatus and
// g_ConcernAreaCount, so each test starts and ends with them cleared.
class Abilities : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(g_InquiryData, 0, sizeof g_InquiryData);
    std::memset(g_OptionStatus, 0, sizeof g_OptionStatus);
    g_ConcernAreaCount = 0;
  }
  // Reuses SetUp so no test leaves a global set for the next one.
  void TearDown() override { SetUp(); }

  // caps is taken by value, so the 0 terminator goes onto a copy; the record is filled with 0xEE
  // first so a byte the builder never writes shows as 0xEE, not as a zero that would look right.
  static ScannerAbility Short(const Inquiry& q, std::vector<uint32_t> caps = {}) {
    caps.push_back(0);
    CScanner model(caps.data());
    ScannerAbility a;
    std::memset(&a, 0xEE, sizeof a);
    BuildScannerAbility(q.data(), model, &a);
    return a;
  }
  // Same steps as Short, for the extended record.
  static ScannerAbilityEx Ex(const Inquiry& q, std::vector<uint32_t> caps = {}) {
    caps.push_back(0);
    CScanner model(caps.data());
    ScannerAbilityEx a;
    std::memset(&a, 0xEE, sizeof a);
    BuildScannerAbilityEx(q.data(), model, &a);
    return a;
  }
};

Inquiry Zero() { return Inquiry{}; }

// The four resolutions, read without a pointer into the packed record.
std::vector<uint16_t> Resolutions(const ScannerAbilityEx& x) {
  // offsetof gives where wResolutions starts and memcpy copies its eight bytes into an aligned
  // array, so the values come back in host order.
  uint16_t r[4];
  std::memcpy(r, reinterpret_cast<const uint8_t*>(&x) + offsetof(ScannerAbilityEx, wResolutions),
              sizeof r);
  return {r, r + 4};
}

// The simulated RM-305XT's identification data.
Inquiry Rm305xt() {
  Inquiry q{};
  std::memcpy(&q[8], "PERIVANE", 8);
  std::memcpy(&q[16], "RM-305XT        ", 16);
  std::memcpy(&q[32], "1.00", 4);
  q[36] = 0x10;
  // Bit 0x20 of byte 39 makes the builders take the four resolutions from the words at 40 to 46
  // rather than from byte 38.
  q[38] = 6;
  q[39] = 0x20;
  plat::put_be16(&q[40], 300);
  plat::put_be16(&q[42], 600);
  plat::put_be16(&q[44], 600);
  plat::put_be16(&q[46], 600);
  q[50] = 0x01;
  // The extended record maps these to colour (54), gray (55), gray 4 (56), binary (57), halftone
  // (58) and halftone 2 (59).
  q[54] = 1, q[55] = 1, q[56] = 2, q[57] = 8, q[58] = 8, q[59] = 8;
  q[60] = 0x40;
  q[61] = 0x90;
  q[62] = 0x54;
  plat::put_be16(&q[81], 2592);
  plat::put_be16(&q[83], 4200);
  plat::put_be16(&q[85], 2592);
  plat::put_be16(&q[87], 4200);
  // Bit 0x40 here adds 0x800000 to flag set E and 0x80 to the copy of byte 129, as the checks
  // below show.
  q[128] = 0x40;
  return q;
}

TEST_F(Abilities, TheRm305xtRecords) {
  const Inquiry q = Rm305xt();
  const ScannerAbility a = Short(q);
  // The short record keeps seven characters and a NUL, so "RM-305XT" loses its last letter; the
  // revision likewise keeps three characters.
  EXPECT_EQ(std::string(a.szProduct, 8), std::string("RM-305X\0", 8));
  EXPECT_EQ(std::string(a.szRevision, 4), std::string("1.0\0", 4));
  EXPECT_EQ(+a.wMaxXResolution, 600);
  EXPECT_EQ(+a.wMaxYResolution, 600);
  // byType is 0x89 because byte 60 has 0x40, and byFlag1 and byFlag2 are 1 because byte 50 lacks
  // 0x08; the sensor-type test below covers the other cases.
  EXPECT_EQ(+a.byType, 0x89);
  EXPECT_EQ(+a.byVersion, 1);
  EXPECT_EQ(+a.byFlags, 0x80 | 0x40 | 0x10);
  EXPECT_EQ(+a.byScanMethods, 0x54);
  EXPECT_EQ(+a.wInquiry81, 2592);
  EXPECT_EQ(+a.wInquiry83, 4200);
  EXPECT_EQ(+a.wInquiry85, 2592);
  EXPECT_EQ(+a.wInquiry87, 4200);
  EXPECT_EQ(+a.byFlag1, 1);
  EXPECT_EQ(+a.byFlag2, 1);
  for (uint8_t b : a.reserved2) EXPECT_EQ(b, 0);
  EXPECT_EQ(+a.reserved1, 0);

  const ScannerAbilityEx x = Ex(q);
  // The extended vendor text ends in a NUL in its eighth byte, while the product keeps 16 bytes
  // with the trailing blanks turned into NULs, and the revision keeps four characters with no
  // terminator.
  EXPECT_EQ(std::string(x.szVendor, 8), std::string("PERIVAN\0", 8));
  EXPECT_EQ(std::string(x.szProduct, 16), std::string("RM-305XT\0\0\0\0\0\0\0\0", 16));
  EXPECT_EQ(std::string(x.Revision, 4), "1.00");
  EXPECT_EQ(Resolutions(x), (std::vector<uint16_t>{300, 600, 600, 600}));
  EXPECT_EQ(+x.wFlagsC, 0x80 | 0x40 | 0x10);
  EXPECT_EQ(+x.wFlagsD, 0x54);
  // Traced from the flag rows: byte 50 bit 0 adds 0x4000000 to A, byte 62 bit 0x04 adds 0x8 to B
  // and byte 128 bit 0x40 adds 0x800000 to E, while F and G keep their baseline.
  EXPECT_EQ(+x.dwFlagsA, kA0 | 0x4000000);
  EXPECT_EQ(+x.dwFlagsB, kB0 | 0x8);
  EXPECT_EQ(+x.dwFlagsE, kE0 | 0x800000);
  EXPECT_EQ(+x.dwFlagsF, kF0);
  EXPECT_EQ(+x.dwFlagsG, 0u);
  EXPECT_EQ(+x.byInquiry60, 0x40);
  EXPECT_EQ(+x.byBitDepths, 0x90);
  // From bytes 57, 55, 54, 58, 59 and 56 in that order, which gives 8, 1, 1, 8, 8, 2 here.
  EXPECT_EQ(+x.byBinaryUnit, 8);
  EXPECT_EQ(+x.byGrayUnit, 1);
  EXPECT_EQ(+x.byColorUnit, 1);
  EXPECT_EQ(+x.byHalftoneUnit, 8);
  EXPECT_EQ(+x.byHalftoneUnit2, 8);
  EXPECT_EQ(+x.byGray4Unit, 2);
  // Byte 129 is 0 on this page, so the 0x80 comes from the feeder bit of byte 128.
  EXPECT_EQ(+x.byInquiry129, 0x80);
  // Fields no rule fills stay zero, and no name is set by the builder.
  const ScannerAbilityEx zero{};
  // Twenty bytes starting at szInterface, the 12-byte interface name and the 8-byte field after
  // it, are compared with a value-initialised record.
  EXPECT_EQ(std::memcmp(x.szInterface, zero.szInterface, 12 + 8), 0);
  for (uint8_t b : x.reserved4) EXPECT_EQ(b, 0);
  for (uint8_t b : x.reserved7) EXPECT_EQ(b, 0);
}

// Each word gets 0x0100 plus its own offset, so a word read from the wrong offset or with swapped
// bytes shows: offset 77 is written as bytes 0x01, 0x4D and must read back as 0x014D.
TEST_F(Abilities, EveryWordIsReadBigEndianAndStoredInHostOrder) {
  Inquiry q = Zero();
  for (size_t w : {75, 77, 79, 81, 83, 85, 87, 89}) plat::put_be16(&q[w], static_cast<uint16_t>(0x0100 + w));
  const ScannerAbility a = Short(q);
  EXPECT_EQ(+a.wInquiry77, 0x0100 + 77);
  EXPECT_EQ(+a.wInquiry79, 0x0100 + 79);
  EXPECT_EQ(+a.wInquiry89, 0x0100 + 89);
  const ScannerAbilityEx x = Ex(q);
  EXPECT_EQ(+x.wInquiry75, 0x0100 + 75);
  EXPECT_EQ(+x.wInquiry81, 0x0100 + 81);
  EXPECT_EQ(+x.wInquiry87, 0x0100 + 87);
  EXPECT_EQ(+x.wInquiry89, 0x0100 + 89);
}

// With byte 39 at 0x20 the words 600, 600, 1200, 1200 are copied as they stand; with byte 39
// cleared and byte 38 at 6 all four become 600 even though the words still hold 1200, so byte 38
// counts in hundreds and the words are ignored.
TEST_F(Abilities, ResolutionsFromTheWordsOrTheHundredsByte) {
  Inquiry q = Zero();
  q[39] = 0x20;
  q[38] = 3;
  for (size_t i = 0; i < 4; ++i) plat::put_be16(&q[40 + 2 * i], i < 2 ? 600 : 1200);
  ScannerAbilityEx x = Ex(q);
  EXPECT_EQ(Resolutions(x), (std::vector<uint16_t>{600, 600, 1200, 1200}));
  EXPECT_EQ(+Short(q).wMaxXResolution, 1200);
  q[39] = 0;
  q[38] = 6;
  x = Ex(q);
  EXPECT_EQ(Resolutions(x), (std::vector<uint16_t>{600, 600, 600, 600}));
  EXPECT_EQ(+Short(q).wMaxYResolution, 600);
}

TEST_F(Abilities, BlankPaddedTexts) {
  Inquiry q = Zero();
  std::memcpy(&q[8], "AB     X", 8);  // byte 15 is not part of the vendor text
  std::memcpy(&q[16], "ABC             ", 16);
  const ScannerAbility a = Short(q);
  // The short product keeps the blanks, seven characters and then a NUL, while the extended vendor
  // and product turn trailing blanks into NULs.
  EXPECT_EQ(std::string(a.szProduct, 8), std::string("ABC    \0", 8));
  const ScannerAbilityEx x = Ex(q);
  EXPECT_EQ(std::string(x.szVendor, 8), std::string("AB\0\0\0\0\0\0", 8));
  EXPECT_EQ(std::string(x.szProduct, 16), std::string("ABC") + std::string(13, '\0'));
  for (uint8_t b : x.reserved2) EXPECT_EQ(b, 0);
}

// One identification byte (or capability) against the all-zero page: the whole of every flag
// set, so that a bit landing in the wrong set or position shows.
struct FlagCase {
  // byte and value are written into a zero page, caps goes to the model, and a, b, e, f and g are
  // the complete expected sets A, B, E, F and G.
  const char* what;
  uint8_t byte;
  uint8_t value;
  std::vector<uint32_t> caps;
  uint32_t a, b, e, f, g;
};

// Rows with byte 0 and value 0 leave the page zero and test a capability alone. Some bits remove
// baseline flags: byte 39 bit 7 clears 0x5 from A and 0x1000000 from B, and byte 50 bit 3 clears
// 0x4C0000 from A. Byte 96 counts only with capability 49, byte 156 needs both of its bits, and
// capability 63 drops only the E part of that pair.
const FlagCase kFlagCases[] = {
    {"nothing", 0, 0, {}, kA0, kB0, kE0, kF0, 0},
    {"39 bit 7", 39, 0x80, {}, kA0 & ~0x5u, kB0 & ~0x1000000u, kE0, kF0, 0},
    {"39 bit 6", 39, 0x40, {}, kA0 & ~0x100000u, kB0, kE0, kF0, 0},
    {"39 bit 4", 39, 0x10, {}, kA0, kB0, kE0 | 0x2, kF0, 0},
    {"39 bit 0", 39, 0x01, {}, kA0, kB0, kE0 | 0x200, kF0, 0},
    {"39 bit 1", 39, 0x02, {}, kA0, kB0, kE0 | 0x200, kF0, 0},
    {"50 bit 7", 50, 0x80, {}, kA0 | 0x10000000, kB0 | 0x300000, kE0, kF0, 0},
    {"50 bit 6", 50, 0x40, {}, kA0 | 0x800000, kB0 | 0x78000000, kE0, kF0, 0},
    {"50 bit 4", 50, 0x10, {}, kA0, kB0 | 0x2000, kE0 | 0x2, kF0, 0},
    {"50 bit 3", 50, 0x08, {}, kA0 & ~0x4C0000u, kB0, kE0, kF0, 0},
    {"50 bit 0", 50, 0x01, {}, kA0 | 0x4000000, kB0, kE0, kF0, 0},
    {"51 bit 7", 51, 0x80, {}, kA0 | 0x2, kB0, kE0, kF0, 0},
    {"51 bit 6", 51, 0x40, {}, kA0 | 0x200, kB0, kE0, kF0, 0},
    {"51 bit 5", 51, 0x20, {}, kA0 | 0x100, kB0, kE0, kF0, 0},
    {"51 bit 4", 51, 0x10, {}, kA0 | 0x20000000, kB0, kE0, kF0, 0},
    {"51 bit 3", 51, 0x08, {}, kA0 | 0x9, kB0, kE0, kF0, 0},
    {"51 bit 1", 51, 0x02, {}, kA0, kB0, kE0 | 0x800, kF0 | 0x1000, 0},
    {"51 bit 0", 51, 0x01, {}, kA0, kB0, kE0 | 0x8, kF0, 0},
    {"52 bit 7", 52, 0x80, {}, kA0 | 0x10, kB0, kE0, kF0, 0},
    {"52 bit 6", 52, 0x40, {}, kA0 | 0x80, kB0, kE0, kF0, 0},
    {"52 bit 3", 52, 0x08, {}, kA0 | 0x2000, kB0, kE0, kF0, 0},
    {"52 bit 4", 52, 0x10, {}, kA0 | 0x1000, kB0, kE0, kF0 | 0x1, 0},
    {"52 bit 1", 52, 0x02, {}, kA0 | 0x4000, kB0, kE0, kF0 | 0x80000000, 0},
    {"52 bit 0", 52, 0x01, {}, kA0, kB0, kE0 | 0x80, kF0 | 0x4, 0},
    {"62 feeder bit", 62, 0x04, {}, kA0, kB0 | 0x8, kE0, kF0, 0},
    {"62 flatbed bit", 62, 0x80, {}, kA0, kB0, kE0, kF0, 0},
    {"93 bit 5", 93, 0x20, {}, kA0 | 0x10, kB0, kE0, kF0, 0},
    {"93 bit 7", 93, 0x80, {}, kA0, kB0, kE0 | 0x20, kF0 | 0x8, 0},
    {"93 bit 3", 93, 0x08, {}, kA0, kB0, kE0 | 0x20, kF0, 0},
    {"93 bit 2", 93, 0x04, {}, kA0, kB0, kE0 | 0x100, kF0, 0},
    {"93 bit 0", 93, 0x01, {}, kA0, kB0, kE0 | 0x1000, kF0, 0},
    {"94 bit 6", 94, 0x40, {}, kA0, kB0, kE0 | 0x10, kF0, 0},
    {"94 bit 5", 94, 0x20, {}, kA0, kB0, kE0 | 0x2000, kF0, 0},
    {"94 bit 4", 94, 0x10, {}, kA0, kB0, kE0 | 0x4000, kF0, 0},
    {"94 bit 3", 94, 0x08, {}, kA0, kB0, kE0 | 0x8000, kF0, 0},
    {"94 bit 2", 94, 0x04, {}, kA0, kB0, kE0, kF0 | 0x80, 0},
    {"94 bit 1", 94, 0x02, {}, kA0, kB0, kE0, kF0 | 0x100, 0},
    {"95 bit 6", 95, 0x40, {}, kA0, kB0, kE0, kF0 | 0x4000, 0},
    {"95 bit 5", 95, 0x20, {}, kA0, kB0, kE0 | 0x20000, kF0, 0},
    {"95 bit 2", 95, 0x04, {}, kA0, kB0, kE0 | 0x40000, kF0, 0},
    {"96 without capability 49", 96, 0x03, {}, kA0, kB0, kE0, kF0, 0},
    {"96 bit 0, capability 49", 96, 0x01, {49}, kA0, kB0, kE0 | 0x100000, kF0, 0},
    {"96 bit 1, capability 49", 96, 0x02, {49}, kA0, kB0, kE0 | 0x200000, kF0, 0},
    {"128 bit 7", 128, 0x80, {}, kA0, kB0, kE0 | 0x1000000, kF0, 0},
    {"128 bit 5", 128, 0x20, {}, kA0, kB0, kE0 | 0x2000000, kF0, 0},
    {"128 bit 4", 128, 0x10, {}, kA0, kB0, kE0 | 0x400000, kF0, 0},
    {"128 bit 0", 128, 0x01, {}, kA0, kB0, kE0 | 0x4000000, kF0, 0},
    {"128 feeder", 128, 0x40, {}, kA0, kB0, kE0 | 0x800000, kF0, 0},
    {"capability 7: feeder", 0, 0, {7}, kA0, kB0, kE0 | 0x800000, kF0, 0},
    {"capability 4: feeder", 0, 0, {4}, kA0, kB0, kE0 | 0x800000, kF0, 0},
    {"capability 12", 0, 0, {12}, kA0, kB0, kE0 | 0x1000000, kF0, 0},
    {"capability 14", 0, 0, {14}, kA0, kB0, kE0 | 0x40000, kF0, 0},
    {"133 bit 7", 133, 0x80, {}, kA0, kB0, kE0 | 0x8000000, kF0, 0},
    {"133 bit 6", 133, 0x40, {}, kA0, kB0, kE0 | 0x10000000, kF0, 0},
    {"133 bit 5", 133, 0x20, {}, kA0, kB0, kE0 | 0x20000000, kF0, 0},
    {"133 bit 2", 133, 0x04, {}, kA0, kB0, kE0, kF0, 0x1},
    {"133 bit 1", 133, 0x02, {}, kA0, kB0, kE0, kF0, 0x2},
    {"133 bit 0", 133, 0x01, {}, kA0, kB0, kE0, kF0, 0x8},
    {"148", 148, 0x80, {}, kA0, kB0, kE0, kF0, 0x4},
    {"149 bit 7", 149, 0x80, {}, kA0, kB0, kE0, kF0, 0x10},
    {"149 bit 6", 149, 0x40, {}, kA0, kB0, kE0 | 0x100000, kF0, 0},
    {"149 bit 5", 149, 0x20, {}, kA0, kB0, kE0 | 0x200000, kF0, 0},
    {"149 bit 4", 149, 0x10, {}, kA0, kB0, kE0, kF0, 0x40},
    {"149 bit 3", 149, 0x08, {}, kA0, kB0, kE0, kF0, 0x80},
    {"149 bit 2", 149, 0x04, {}, kA0, kB0, kE0, kF0, 0x200},
    {"149 bit 1", 149, 0x02, {}, kA0, kB0, kE0, kF0, 0x400},
    {"149 bit 0", 149, 0x01, {}, kA0, kB0, kE0, kF0, 0x800},
    {"156 both bits", 156, 0x0C, {}, kA0, kB0, kE0 | 0x40000000, kF0 | 0x30, 0},
    {"156 both bits, capability 63", 156, 0x0C, {63}, kA0, kB0, kE0, kF0 | 0x30, 0},
    {"156 one bit", 156, 0x08, {}, kA0, kB0, kE0, kF0, 0},
    {"157 bit 0", 157, 0x01, {}, kA0, kB0, kE0 | 0x80000000, kF0, 0},
    {"157 bit 3 of the page only", 157, 0x08, {}, kA0, kB0, kE0, kF0, 0},
    {"159 bit 4", 159, 0x10, {}, kA0, kB0, kE0, kF0, 0x100000},
    {"159 bit 2", 159, 0x04, {}, kA0, kB0, kE0, kF0, 0x200000},
    {"159 bit 1", 159, 0x02, {}, kA0, kB0, kE0, kF0, 0x400000},
    {"159 bit 0", 159, 0x01, {}, kA0, kB0, kE0, kF0, 0x800000},
    {"159 bit 3", 159, 0x08, {}, kA0, kB0, kE0, kF0, 0},
};

// Each row starts from a fresh zero page, and SCOPED_TRACE names the row in a failure, since all
// rows run inside one test.
TEST_F(Abilities, FlagSetsByIdentificationBitAndCapability) {
  for (const FlagCase& c : kFlagCases) {
    SCOPED_TRACE(c.what);
    Inquiry q = Zero();
    q[c.byte] = c.value;
    const ScannerAbilityEx x = Ex(q, c.caps);
    EXPECT_EQ(+x.dwFlagsA, c.a);
    EXPECT_EQ(+x.dwFlagsB, c.b);
    EXPECT_EQ(+x.dwFlagsE, c.e);
    EXPECT_EQ(+x.dwFlagsF, c.f);
    EXPECT_EQ(+x.dwFlagsG, c.g);
  }
}

// An all-0xFF page sets every bit at once. The expected sets are the union of the single-bit rows,
// minus the baseline flags that some bits remove, for example 0x100000 in A, taken out by byte 39
// bit 6, and 0x1000000 in B.
TEST_F(Abilities, FlagsFromTheWholePageAndTheCachedData) {
  Inquiry q;
  q.fill(0xFF);
  const uint32_t a = 0x10000000 | 0x800000 | 0x3000000 | 0x4000000 | 0x2 | 0x200 | 0x100 |
                     0x20000000 | 0x9 | 0x10 | 0x80 | 0x1000 | 0x2000 | 0x4000 | 0x8000 |
                     0x210000 | 0x400;
  const uint32_t b = 0x82418BF7 | 0x300000 | 0x78000000 | 0x2000 | 0x8;
  const uint32_t e = 0x2 | 0x200 | 0x800 | 0x8 | 0x80 | 0x20 | 0x40000000 | 0x100 | 0x1000 |
                     0x10 | 0x2000 | 0x4000 | 0x8000 | 0x20000 | 0x40000 | 0x80000 | 0x1000000 |
                     0x800000 | 0x2000000 | 0x400000 | 0x4000000 | 0x8000000 | 0x10000000 |
                     0x20000000 | 0x100000 | 0x200000 | 0x80000000;
  const uint32_t f = 0x1 | 0x80000000 | 0x1000 | 0x4 | 0x8 | 0x30 | 0x80 | 0x80000 | 0x100 |
                     0x800 | 0x4000;
  const uint32_t g = 0x1 | 0x2 | 0x8 | 0x4 | 0x10 | 0x40 | 0x80 | 0x200 | 0x400 | 0x800 |
                     0x100000 | 0x200000 | 0x400000 | 0x800000;
  ScannerAbilityEx x = Ex(q);
  EXPECT_EQ(+x.dwFlagsA, a);
  EXPECT_EQ(+x.dwFlagsB, b);
  EXPECT_EQ(+x.dwFlagsE, e);
  EXPECT_EQ(+x.dwFlagsF, f);
  EXPECT_EQ(+x.dwFlagsG, g);
  EXPECT_EQ(+x.wFlagsC, 0x80 | 0x10);  // sensor type 0x70 has no bit of its own
  // Byte 62 at 0xFF gives 0xFF, plus the 0x300 that the extended method word gains when capability
  // 46 does not adjust it.
  EXPECT_EQ(+x.wFlagsD, 0x3FF);
  EXPECT_EQ(+x.byInquiry129, 0xFF);
  // Bit 3 of byte 157 counts from the data read at set-up, not from the page.
  g_InquiryData[157] = 0x08;
  EXPECT_EQ(+Ex(Zero()).dwFlagsF, kF0 | 0x10000);
  EXPECT_EQ(+Ex(q).dwFlagsF, f | 0x10000);
}

// In these rows bits 4 to 6 of byte 36 pick byFlags: 0x10 gives 0xC0, 0x20 and 0x50 give 0xA0, and
// 0x30 gives 0x80. byType is 0x89 only when byte 60 has 0x40, byFlag1 is 0 only when byte 50 has
// 0x08, and wFlagsC copies byFlags.
TEST_F(Abilities, SensorTypeFlagsAndTheShortRecordsFixedBytes) {
  const struct {
    uint8_t byte36, byte60, byte50;
    uint8_t flags, type, flag1;
  } cases[] = {
      {0x10, 0x00, 0x00, 0xC0, 0x88, 1}, {0x20, 0x40, 0x08, 0xA0, 0x89, 0},
      {0x50, 0x00, 0x00, 0xA0, 0x88, 1}, {0x30, 0x00, 0x00, 0x80, 0x88, 1},
      {0x9F, 0xBF, 0xF7, 0xC0, 0x88, 1},  // only bits 4-6 of byte 36 count
  };
  // The last row sets every other bit of bytes 60 and 50 and bits outside 4 to 6 of byte 36, yet
  // must match the first row.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.byte36);
    Inquiry q = Zero();
    q[36] = c.byte36;
    q[60] = c.byte60;
    q[50] = c.byte50;
    const ScannerAbility a = Short(q);
    EXPECT_EQ(+a.byFlags, c.flags);
    EXPECT_EQ(+a.byType, c.type);
    EXPECT_EQ(+a.byFlag1, c.flag1);
    EXPECT_EQ(+a.byFlag2, c.flag1);
    EXPECT_EQ(+Ex(q).wFlagsC, c.flags);
  }
}

// Capability 46 with the option bit clear hides the feeder unless it is the only method.
TEST_F(Abilities, OptionStatusAdjustsMethodsAndFeederWords) {
  // Each row gives the method byte 62 and the option state, then the short record's methods, the
  // extended method word before its 0x300 addition, and whether words 85 and 87 survive.
  const struct {
    const char* what;
    bool cap46;
    bool option;
    uint8_t methods;
    uint8_t shortMethods;
    uint16_t exMethods;
    bool words;  // words 85 and 87 kept
  } cases[] = {
      {"feeder only", true, false, 0x54, 0x54, 0x54, true},
      {"flatbed and feeder", true, false, 0x94, 0x80, 0x80, false},
      {"flatbed bit 5 and 0x08", true, false, 0x2C, 0x88, 0x88, false},
      {"0x08 alone", true, false, 0x0C, 0x08, 0x08, false},
      {"no method bit", true, false, 0x04, 0x00, 0x00, false},
      {"option present", true, true, 0x94, 0x94, 0x94, true},
      {"no capability 46", false, false, 0x94, 0x94, 0x94, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Inquiry q = Zero();
    q[62] = c.methods;
    q[155] = 0x03;
    plat::put_be16(&q[85], 2592);
    // Word 85 is 2592 and word 87 is 0xFFFF, so zeroing either one is visible.
    plat::put_be16(&q[87], 0xFFFF);
    // 0xFE sets every bit but bit 0, so the rows without the option show that the other bits do
    // not count.
    g_OptionStatus[0] = c.option ? 0x01 : 0xFE;
    const std::vector<uint32_t> caps = c.cap46 ? std::vector<uint32_t>{46} : std::vector<uint32_t>{};
    const ScannerAbility a = Short(q, caps);
    EXPECT_EQ(+a.byScanMethods, c.shortMethods);
    EXPECT_EQ(+a.wInquiry85, c.words ? 2592 : 0);
    EXPECT_EQ(+a.wInquiry87, c.words ? 0xFFFF : 0);
    const ScannerAbilityEx x = Ex(q, caps);
    const bool adjusted = c.cap46 && !c.option;
    // Unadjusted rows gain 0x300: for "no capability 46", 0x94 becomes 0x394.
    EXPECT_EQ(+x.wFlagsD, adjusted ? c.exMethods : c.exMethods | 0x300);
    EXPECT_EQ(+x.wInquiry85, c.words ? 2592 : 0);
    EXPECT_EQ(+x.wInquiry87, c.words ? 0xFFFF : 0);
    EXPECT_EQ((+x.dwFlagsA & 0x400) != 0, c.words);
    // B bit 0x8 needs the words kept and a bit of 0x64 in byte 62: "feeder only" has 0x54 & 0x64 =
    // 0x44, and "option present" has 0x94 & 0x64 = 0x04.
    EXPECT_EQ((+x.dwFlagsB & 0x8) != 0, c.words && (c.methods & 0x64) != 0);
  }
}

// The page holds count 3 at byte 63, 0x42 at byte 64 and eight patterns from byte 65. Capability
// 31 replaces them with patterns 1 to 5 and beats 57 whatever the list order; 57 empties the list
// and beats 58. Capability 39, or byte 91 at 7 or 8, keeps the device patterns but changes the
// copy of byte 64, while byte 91 at 9 changes nothing.
TEST_F(Abilities, HalftoneOverridesInTheirOrder) {
  const uint8_t devicePatterns[8] = {9, 8, 7, 6, 5, 4, 3, 2};
  const std::vector<uint8_t> five = {1, 2, 3, 4, 5, 0, 0, 0};
  const std::vector<uint8_t> none(8, 0);
  const std::vector<uint8_t> device(devicePatterns, devicePatterns + 8);
  const struct {
    const char* what;
    std::vector<uint32_t> caps;
    uint8_t byte91;
    uint8_t count, byte107;
    std::vector<uint8_t> list;
  } cases[] = {
      {"device", {}, 0, 3, 0x42, device},
      {"capability 31", {31}, 0, 5, 1, five},
      {"31 before 57", {57, 31}, 0, 5, 1, five},
      {"capability 57", {57}, 0, 0, 1, none},
      {"57 before 58", {58, 57}, 0, 0, 1, none},
      {"capability 58", {58}, 0, 5, 0, five},
      {"capability 39", {39}, 7, 3, 1, device},
      {"byte 91 is 7", {}, 7, 3, 0, device},
      {"byte 91 is 8", {}, 8, 3, 0, device},
      {"byte 91 is 9", {}, 9, 3, 0x42, device},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Inquiry q = Zero();
    q[63] = 3;
    q[64] = 0x42;
    q[91] = c.byte91;
    std::memcpy(&q[65], devicePatterns, 8);
    const ScannerAbilityEx x = Ex(q, c.caps);
    EXPECT_EQ(+x.byHalftoneCount, c.count);
    EXPECT_EQ(+x.byInquiry64, c.byte107);
    EXPECT_EQ(std::vector<uint8_t>(x.abyHalftonePatterns, x.abyHalftonePatterns + 8), c.list);
    EXPECT_EQ(+Short(q, c.caps).byHalftoneCount, 3);  // the short record keeps the device's
  }
}

// Capability 29 fixes all six units and ignores the page, 31 forces both halftone units to 8, and
// 39 forces only the second.
TEST_F(Abilities, PixelUnitsByCapability) {
  Inquiry q = Zero();
  const uint8_t units[6] = {4, 5, 6, 7, 3, 2};  // bytes 54 .. 59
  std::memcpy(&q[54], units, 6);
  const struct {
    uint32_t cap;
    std::vector<uint8_t> units;  // binary, gray, colour, halftone, halftone 2, gray 4
  } cases[] = {
      {0, {7, 5, 4, 3, 2, 6}},
      {29, {8, 1, 1, 8, 8, 2}},
      {31, {7, 5, 4, 8, 8, 6}},
      {39, {7, 5, 4, 3, 8, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cap);
    // A capability of 0 ends the list at once, so the first row builds a model without
    // capabilities.
    const ScannerAbilityEx x = Ex(q, {c.cap});
    EXPECT_EQ((std::vector<uint8_t>{x.byBinaryUnit, x.byGrayUnit, x.byColorUnit,
                                    x.byHalftoneUnit, x.byHalftoneUnit2, x.byGray4Unit}),
              c.units);
  }
}

// Traced from the rows: for byte 153 a high nibble of 8 to 15 counts 8, 16 and so on up to 64, a
// low nibble of 8 to 15 counts 1 to 8, and the two add, so 0x98 gives 16 + 1 = 17, while nibbles
// below 8, as in 0x77, give 0. Byte 154 keeps only nibbles 8 and 9, as 0x10 and 0x20 or 1 and 2,
// so 0x89 gives 0x12 and 0xA0 gives 0.
TEST_F(Abilities, BytesDecodedFrom153And154) {
  const struct {
    uint8_t in;
    uint8_t out153, out154;
  } cases[] = {
      {0x00, 0, 0},       {0x80, 8, 0x10},    {0x90, 16, 0x20},  {0xA0, 24, 0},
      {0xF0, 64, 0},      {0x08, 1, 1},       {0x09, 2, 2},      {0x0A, 3, 0},
      {0x0F, 8, 0},       {0x98, 17, 0x21},   {0x89, 10, 0x12},  {0x77, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    Inquiry q = Zero();
    q[153] = q[154] = c.in;
    const ScannerAbilityEx x = Ex(q);
    EXPECT_EQ(+x.byInquiry153, c.out153);
    EXPECT_EQ(+x.byInquiry154, c.out154);
  }
}

// Bytes 92 and 129 and the global g_ConcernAreaCount are copied into the record; byte 128 bit 0x40
// only ORs 0x80 into the copy of 129, so 0x88 stays 0x88, and with byte 128 cleared 0x08 stays
// 0x08.
TEST_F(Abilities, PlainBytesAndTheConcernAreaCount) {
  Inquiry q = Zero();
  q[92] = 4;
  q[129] = 0x88;
  q[128] = 0x40;
  g_ConcernAreaCount = 3;
  ScannerAbilityEx x = Ex(q);
  EXPECT_EQ(+x.byInquiry92, 4);
  EXPECT_EQ(+x.byInquiry129, 0x88);  // the feeder bit already there stays one bit
  EXPECT_EQ(+x.byConcernAreaCount, 3);
  q[128] = 0;
  q[129] = 0x08;
  EXPECT_EQ(+Ex(q).byInquiry129, 0x08);
}

// A 16-byte name without a terminator is cut to seven characters and a NUL in the short record,
// and is copied whole into the extended one without touching reserved2 or Revision; a shorter name
// fills the rest of the 16 bytes with NULs.
TEST_F(Abilities, FormalNameReplacesTheProductText) {
  ScannerAbility a = Short(Rm305xt());
  ScannerAbilityEx x = Ex(Rm305xt());
  char name[16] = {};
  UseFormalName(name, &a);  // empty: nothing changes
  UseFormalName(name, &x);
  EXPECT_EQ(std::string(a.szProduct), "RM-305X");
  EXPECT_EQ(std::string(x.szProduct), "RM-305XT");

  std::memcpy(name, "FORMAL-NAME-0123", 16);  // all 16 used, no terminator
  UseFormalName(name, &a);
  UseFormalName(name, &x);
  EXPECT_EQ(std::string(a.szProduct, 8), std::string("FORMAL-\0", 8));
  EXPECT_EQ(std::string(x.szProduct, 16), "FORMAL-NAME-0123");
  for (uint8_t b : x.reserved2) EXPECT_EQ(b, 0);
  EXPECT_EQ(std::string(x.Revision, 4), "1.00");

  std::memset(name, 0, sizeof name);
  std::memcpy(name, "AB", 2);
  UseFormalName(name, &x);
  EXPECT_EQ(std::string(x.szProduct, 16), std::string("AB") + std::string(14, '\0'));
}

// With cap36 set, the interfaces "USB" and "usbscan" both come out as "USB" for interface and
// port, while "us" and "TCPIP" stay as given. Without it the names are copied, with the port cut
// to 8 bytes and the interface to 8 characters even though its field holds 12.
TEST_F(Abilities, TransportNames) {
  const struct {
    const char* iface;
    const char* port;
    bool cap36;
    std::string outIface, outPort;
  } cases[] = {
      {"USB", "USB", true, "USB", "USB"},
      {"usbscan", "port-0001", true, "USB", "USB"},
      {"usbscan", "port-0001", false, "usbscan", "port-000"},
      {"TCPIP", "TCPIP", true, "TCPIP", "TCPIP"},
      {"us", "x", true, "us", "x"},
      {"interface9", "p", false, "interfac", "p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.iface) + (c.cap36 ? " 36" : ""));
    ScannerAbilityEx x = Ex(Rm305xt());
    x.abyHalftonePatterns[0] = 0x5A;
    SetTransportNames(c.iface, c.port, c.cap36, &x);
    // Bytes past each name must be NUL.
    EXPECT_EQ(std::string(x.szInterface, 12), c.outIface + std::string(12 - c.outIface.size(), '\0'));
    EXPECT_EQ(std::string(x.Port, 8), c.outPort + std::string(8 - c.outPort.size(), '\0'));
    EXPECT_EQ(+x.abyHalftonePatterns[0], 0x5A);  // the port never runs into the next field
  }
}

}  // namespace
