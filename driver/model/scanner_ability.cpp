/*
 * Fills the two ability records a host reads from one page of identification data, the model's
 * capabilities and the option status. BuildScannerAbility copies text, resolutions and words
 * straight out of the page. BuildScannerAbilityEx does the same, then runs every row of the rule
 * table to gather flag sets A, B, E, F and G, applies the halftone and line-unit overrides that
 * capabilities ask for, and decodes bytes 153 and 154. Both builders end with one correction: when
 * the model reports option status and the option is absent, the scan methods shrink to flatbed
 * bits and the words from bytes 85 and 87 are zeroed, unless nothing would remain and a feeder
 * method bit is set. UseFormalName and SetTransportNames overwrite only the text fields they name,
 * so a later Build call, which starts with a memset, undoes them.
 */
#include "model/scanner_ability.h"

#include <cstring>

#include "core/driver_state.h"
#include "device/text_util.h"
#include "model/scanner.h"
#include "platform/bytes.h"

namespace {

using R = AbilityFlagRule;

// Capability id that lets bits 0x01 and 0x02 of byte 96 set the same E bits as byte 149.
constexpr uint32_t kCapAreaBitsFromByte96 = 49;
constexpr uint8_t kOptionPresent = 0x01;  // bit of option status byte 0
constexpr uint32_t kFlagAUnlimitedLength = 0x400;
constexpr uint32_t kFlagBFeeder = 0x8;
constexpr uint32_t kFlagEFeeder = 0x800000;
constexpr uint32_t kFlagFCachedLength = 0x10000;

// A sheet feeder: a YCC-capable model or the identification data says so.
bool HasFeeder(const uint8_t* q, const CScanner& m) {
  // Any of these five YCC capabilities counts as a feeder before byte 128 is looked at.
  for (uint32_t cap : {kCapYccChecked, kCapYcc420At150, kCapYcc420At200, kCapYcc420At300,
                       kCapYcc420At600})
    if (m.HasCapability(cap)) return true;
  return (q[128] & 0x40) != 0;
}

bool OptionMissing(const CScanner& m) {
  // Only a model with the option-status capability can count as missing the option; the global
  // status byte is read at build time, so it has to be current before a record is built.
  return m.HasCapability(kCapOptionStatus) && !(g_OptionStatus[0] & kOptionPresent);
}

// Sensor type from byte 36 and the feeder bit: byte 20 of the short record, flags C.
uint8_t SensorFlags(const uint8_t* q, const CScanner& m) {
  // Bit 0x80 is always set. The sensor field picks at most one more bit: 0x10 gives 0x40, 0x20 or
  // 0x50 give 0x20, any other value none. Example: byte 36 = 0x53 masks to 0x50, giving 0xA0, or
  // 0xB0 with a feeder.
  uint8_t f = 0x80;
  const uint8_t sensor = q[36] & 0x70;
  if (sensor == 0x10) f |= 0x40;
  if (sensor == 0x20 || sensor == 0x50) f |= 0x20;
  if (HasFeeder(q, m)) f |= 0x10;
  return f;
}

// Flatbed bits only, for a scanner whose option is missing.
uint8_t MethodsWithoutOption(uint8_t methods) {
  // Either of bits 0x80 and 0x20 becomes 0x80, bit 0x08 is kept and every other bit is dropped.
  // Example: 0x68 has 0x20 and 0x08 set, so it becomes 0x88.
  return static_cast<uint8_t>(((methods & 0xA0) ? 0x80 : 0) | (methods & 0x08));
}

uint16_t Resolution(const uint8_t* q, size_t word) {
  // With bit 0x20 of byte 39 the resolution is the big-endian word at the given offset; otherwise
  // byte 38 counts hundreds for every word, e.g. 6 gives 600.
  return (q[39] & 0x20) ? plat::get_be16(q + word) : static_cast<uint16_t>(q[38] * 100);
}

// Copies n bytes of text and replaces trailing blanks by 0.
void CopyTrimmed(char* out, const uint8_t* text, size_t n) {
  // Only trailing blanks are cut; when the text ends in a non-blank, termination depends on the
  // destination having been zeroed beforehand, as both builders do.
  std::memcpy(out, text, n);
  while (n > 0 && out[n - 1] == ' ') out[--n] = '\0';
}

bool RuleHolds(const R& r, const uint8_t* q, const CScanner& m) {
  // Starts true so that a kAlways rule passes the byte test and only its capability test can
  // reject it.
  bool bit = true;
  const uint8_t v = q[r.byte] & r.mask;
  switch (r.test) {
    case R::kAnyBit: bit = v != 0; break;
    case R::kNoBit: bit = v == 0; break;
    case R::kAllBits: bit = v == r.mask; break;
    case R::kAlways: break;
  }
  // kWithCap and kWithoutCap need the byte test and the capability test together; kNoCap ignores
  // cap.
  if (r.capTest == R::kWithCap) return bit && m.HasCapability(r.cap);
  if (r.capTest == R::kWithoutCap) return bit && !m.HasCapability(r.cap);
  return bit;
}

// Bit fires when any bit of the mask is set, Clear when none is, Always unconditionally; A, E and
// G fill one set only.
constexpr R Bit(uint8_t byte, uint8_t mask, uint32_t a, uint32_t b, uint32_t e, uint32_t f,
                uint32_t g = 0) {
  return {byte, mask, R::kAnyBit, R::kNoCap, 0, a, b, e, f, g};
}
constexpr R Clear(uint8_t byte, uint8_t mask, uint32_t a, uint32_t b) {
  return {byte, mask, R::kNoBit, R::kNoCap, 0, a, b, 0, 0, 0};
}
constexpr R Always(uint32_t a, uint32_t e, uint32_t f) {
  return {0, 0, R::kAlways, R::kNoCap, 0, a, 0, e, f, 0};
}
constexpr R A(uint8_t byte, uint8_t mask, uint32_t a) { return Bit(byte, mask, a, 0, 0, 0); }
constexpr R E(uint8_t byte, uint8_t mask, uint32_t e) { return Bit(byte, mask, 0, 0, e, 0); }
constexpr R G(uint8_t byte, uint8_t mask, uint32_t g) { return Bit(byte, mask, 0, 0, 0, 0, g); }

}  // namespace

// Rows are ORed together, so their order does not matter and one identification bit may feed
// several sets; e.g. byte 52 bit 0x10 adds 0x1000 to A and 0x1 to F. The two byte-156 rows need
// both bits of 0x0C: the E bit only without the gray-as-color capability, the F bits always.
const AbilityFlagRule kAbilityFlagRules[] = {
    // Flag set A, with the B and F bits that go with some of its bits.
    Clear(39, 0x80, 0x5, 0x1000000),
    Clear(39, 0x40, 0x100000, 0),
    Bit(50, 0x80, 0x10000000, 0x300000, 0, 0),
    Bit(50, 0x40, 0x800000, 0x78000000, 0, 0),
    Clear(50, 0x08, 0x4C0000, 0),
    Always(0x3000000 | 0x8000 | 0x210000, 0, 0),
    A(50, 0x01, 0x4000000),
    A(51, 0x80, 0x2),
    A(51, 0x40, 0x200),
    A(51, 0x20, 0x100),
    A(51, 0x10, 0x20000000),
    A(51, 0x08, 0x9),
    A(52, 0x80, 0x10),
    A(93, 0x20, 0x10),
    A(52, 0x40, 0x80),
    Bit(52, 0x10, 0x1000, 0, 0, 0x1),
    A(52, 0x08, 0x2000),
    Bit(52, 0x02, 0x4000, 0, 0, 0x80000000),
    // Flag set B besides its start value.
    Bit(50, 0x10, 0, 0x2000, 0, 0),
    Bit(62, 0x64, 0, kFlagBFeeder, 0, 0),
    // Flag set E, with the F bits that go with some of its bits.
    E(39, 0x10, 0x2),
    E(50, 0x10, 0x2),
    E(39, 0x03, 0x200),
    Bit(51, 0x02, 0, 0, 0x800, 0x1000),
    E(51, 0x01, 0x8),
    Bit(52, 0x01, 0, 0, 0x80, 0x4),
    E(93, 0x08, 0x20),
    Bit(93, 0x80, 0, 0, 0x20, 0x8),
    {156, 0x0C, R::kAllBits, R::kWithoutCap, kCapGrayAsColor, 0, 0, 0x40000000, 0, 0},
    {156, 0x0C, R::kAllBits, R::kNoCap, 0, 0, 0, 0, 0x30, 0},
    E(93, 0x04, 0x100),
    E(93, 0x01, 0x1000),
    E(94, 0x40, 0x10),
    E(94, 0x20, 0x2000),
    E(94, 0x10, 0x4000),
    E(94, 0x08, 0x8000),
    E(95, 0x20, 0x20000),
    {0, 0, R::kAlways, R::kWithCap, kCapBackgroundScanFirst, 0, 0, 0x40000, 0, 0},
    E(95, 0x04, 0x40000),
    Always(0, 0x80000, 0),
    {0, 0, R::kAlways, R::kWithCap, kCapContinuousByMaxLength, 0, 0, 0x1000000, 0, 0},
    E(128, 0x80, 0x1000000),
    E(128, 0x20, 0x2000000),
    E(128, 0x10, 0x400000),
    E(128, 0x01, 0x4000000),
    E(133, 0x80, 0x8000000),
    E(133, 0x40, 0x10000000),
    E(133, 0x20, 0x20000000),
    E(149, 0x40, 0x100000),
    {96, 0x01, R::kAnyBit, R::kWithCap, kCapAreaBitsFromByte96, 0, 0, 0x100000, 0, 0},
    E(149, 0x20, 0x200000),
    {96, 0x02, R::kAnyBit, R::kWithCap, kCapAreaBitsFromByte96, 0, 0, 0x200000, 0, 0},
    E(157, 0x01, 0x80000000),
    // Flag set F besides the bits above.
    Bit(94, 0x04, 0, 0, 0, 0x80),
    Always(0, 0, 0x80000 | 0x800),
    Bit(94, 0x02, 0, 0, 0, 0x100),
    Bit(95, 0x40, 0, 0, 0, 0x4000),
    // Flag set G.
    G(133, 0x04, 0x1),
    G(133, 0x02, 0x2),
    G(133, 0x01, 0x8),
    G(148, 0x80, 0x4),
    G(149, 0x80, 0x10),
    G(149, 0x10, 0x40),
    G(149, 0x08, 0x80),
    G(149, 0x04, 0x200),
    G(149, 0x02, 0x400),
    G(149, 0x01, 0x800),
    G(159, 0x10, 0x100000),
    G(159, 0x04, 0x200000),
    G(159, 0x02, 0x400000),
    G(159, 0x01, 0x800000),
};
// Taken from the array's size, so rows can be added without touching the count.
const uint32_t kAbilityFlagRuleCount = sizeof kAbilityFlagRules / sizeof kAbilityFlagRules[0];

void BuildScannerAbility(const uint8_t q[kInquiryDataSize], const CScanner& m,
                         ScannerAbility* out) {
  // Every field the function does not write stays 0.
  std::memset(out, 0, sizeof *out);
  std::memcpy(out->szProduct, q + 16, 7);
  std::memcpy(out->szRevision, q + 32, 3);
  out->wInquiry89 = plat::get_be16(q + 89);
  out->wMaxXResolution = Resolution(q, 44);
  out->wMaxYResolution = Resolution(q, 46);
  out->byType = (q[60] & 0x40) ? 0x89 : 0x88;
  out->byVersion = 1;
  out->byFlags = SensorFlags(q, m);
  out->byScanMethods = q[62];
  out->wInquiry81 = plat::get_be16(q + 81);
  out->wInquiry83 = plat::get_be16(q + 83);
  out->wInquiry85 = plat::get_be16(q + 85);
  out->wInquiry87 = plat::get_be16(q + 87);
  out->byHalftoneCount = q[63];
  // Both are 1 when bit 0x08 of byte 50 is clear, otherwise 0.
  out->byFlag1 = out->byFlag2 = (q[50] & 0x08) ? 0 : 1;
  out->wInquiry77 = plat::get_be16(q + 77);
  out->wInquiry79 = plat::get_be16(q + 79);

  if (OptionMissing(m)) {
    out->byScanMethods = MethodsWithoutOption(q[62]);
    out->wInquiry85 = out->wInquiry87 = 0;
    // When the reduction leaves no method and bit 0x40 is set, the original methods and both words
    // come back; e.g. methods 0x40 reduce to 0 and are restored as 0x40.
    if (out->byScanMethods == 0 && (q[62] & 0x40)) {
      out->byScanMethods = q[62];
      out->wInquiry85 = plat::get_be16(q + 85);
      out->wInquiry87 = plat::get_be16(q + 87);
    }
  }
}

namespace {

void FillFlagSets(const uint8_t* q, const CScanner& m, ScannerAbilityEx* out) {
  // Set B starts from its fixed value; rules only add bits to it, while the other sets start
  // empty.
  uint32_t a = 0, b = kAbilityFlagsBStart, e = 0, f = 0, g = 0;
  for (const AbilityFlagRule& r : kAbilityFlagRules) {
    if (!RuleHolds(r, q, m)) continue;
    a |= r.a;
    b |= r.b;
    e |= r.e;
    f |= r.f;
    g |= r.g;
  }
  // A maximum-length word of all ones marks unlimited length in set A.
  if (plat::get_be16(q + 87) == 0xFFFF) a |= kFlagAUnlimitedLength;
  if (HasFeeder(q, m)) e |= kFlagEFeeder;
  // Read from the data of InitializeScanner whatever page the record is built from.
  if (g_InquiryData[157] & 0x08) f |= kFlagFCachedLength;
  out->dwFlagsA = a;
  out->dwFlagsB = b;
  out->dwFlagsE = e;
  out->dwFlagsF = f;
  out->dwFlagsG = g;
}

void FillHalftone(const uint8_t* q, const CScanner& m, ScannerAbilityEx* out) {
  // Capabilities are tried in this order and the first that holds wins. With none of them, only a
  // byte 91 of 7 or 8 overrides the copied byte 64, clearing it.
  static const uint8_t kFivePatterns[8] = {1, 2, 3, 4, 5, 0, 0, 0};
  std::memcpy(out->abyHalftonePatterns, q + 65, 8);
  out->byHalftoneCount = q[63];
  out->byInquiry64 = q[64];
  if (m.HasCapability(kCapSoftwareHalftone)) {
    out->byHalftoneCount = 5;
    out->byInquiry64 = 1;
    std::memcpy(out->abyHalftonePatterns, kFivePatterns, 8);
  } else if (m.HasCapability(kCapNoHalftoneLevels)) {
    out->byHalftoneCount = 0;
    out->byInquiry64 = 1;
    std::memset(out->abyHalftonePatterns, 0, 8);
  } else if (m.HasCapability(kCapHalftoneLevelsOnly)) {
    out->byHalftoneCount = 5;
    out->byInquiry64 = 0;
    std::memcpy(out->abyHalftonePatterns, kFivePatterns, 8);
  } else if (m.HasCapability(kCapSoftwareHalftoneBeyondDevice)) {
    out->byInquiry64 = 1;
  } else if (q[91] == 7 || q[91] == 8) {
    out->byInquiry64 = 0;
  }
}

void FillUnits(const uint8_t* q, const CScanner& m, ScannerAbilityEx* out) {
  // Fixed units replace all six device bytes with constants; the software-halftone capabilities
  // then force the halftone units to 8 whatever the device reports.
  const bool fixed = m.HasCapability(kCapFixedLineUnits);
  out->byBinaryUnit = fixed ? 8 : q[57];
  out->byGrayUnit = fixed ? 1 : q[55];
  out->byColorUnit = fixed ? 1 : q[54];
  out->byHalftoneUnit = fixed ? 8 : q[58];
  out->byHalftoneUnit2 = fixed ? 8 : q[59];
  out->byGray4Unit = fixed ? 2 : q[56];
  if (m.HasCapability(kCapSoftwareHalftone)) out->byHalftoneUnit = out->byHalftoneUnit2 = 8;
  if (m.HasCapability(kCapSoftwareHalftoneBeyondDevice)) out->byHalftoneUnit2 = 8;
}

// Each half counts only when its flag bit (0x80 high, 0x08 low) is set: high bits h add 8h+8, low
// bits l add l+1. Example: 0x9A gives h=1 for 16 and l=2 for 3, so 19; the largest result, from
// 0xFF, is 72.
uint8_t Decode153(uint8_t v) {
  uint8_t r = 0;
  if (v & 0x80) r = static_cast<uint8_t>(r + ((v >> 4) & 7) * 8 + 8);
  if (v & 0x08) r = static_cast<uint8_t>(r + (v & 7) + 1);
  return r;
}

// Only values 0 and 1 count in either half: high gives 0x10 or 0x20, low adds 1 or 2. Example:
// 0x98 gives 0x20 plus 1, so 0x21; 0xA8 (h=2) gives just 1.
uint8_t Decode154(uint8_t v) {
  uint8_t r = 0;
  if (v & 0x80) {
    const uint8_t high = (v >> 4) & 7;
    if (high == 0) r = 0x10;
    if (high == 1) r = 0x20;
  }
  if (v & 0x08) {
    const uint8_t low = v & 7;
    if (low == 0) r = static_cast<uint8_t>(r + 1);
    if (low == 1) r = static_cast<uint8_t>(r + 2);
  }
  return r;
}

}  // namespace

void BuildScannerAbilityEx(const uint8_t q[kInquiryDataSize], const CScanner& m,
                           ScannerAbilityEx* out) {
  std::memset(out, 0, sizeof *out);
  CopyTrimmed(out->szVendor, q + 8, 7);
  CopyTrimmed(out->szProduct, q + 16, 16);
  std::memcpy(out->Revision, q + 32, 4);
  FillHalftone(q, m, out);
  FillFlagSets(q, m, out);
  out->wInquiry81 = plat::get_be16(q + 81);
  out->wInquiry83 = plat::get_be16(q + 83);
  out->wInquiry85 = plat::get_be16(q + 85);
  out->wInquiry87 = plat::get_be16(q + 87);
  out->wInquiry89 = plat::get_be16(q + 89);
  // Words at 40, 42, 44 and 46, each falling back to byte 38 in the same way.
  for (size_t i = 0; i < 4; ++i) out->wResolutions[i] = Resolution(q, 40 + 2 * i);
  out->wFlagsC = SensorFlags(q, m);
  // Byte 62 fills the low byte; bits 0x02 and 0x01 of byte 155 move up to 0x100 and 0x200.
  out->wFlagsD = static_cast<uint16_t>(q[62] | ((q[155] & 0x02) ? 0x100 : 0) |
                                       ((q[155] & 0x01) ? 0x200 : 0));
  out->byInquiry60 = q[60];
  out->byBitDepths = q[61];
  FillUnits(q, m, out);
  out->wInquiry77 = plat::get_be16(q + 77);
  out->wInquiry79 = plat::get_be16(q + 79);
  out->wInquiry75 = plat::get_be16(q + 75);
  out->byInquiry92 = q[92];
  // A flag bit: added once, never carried into a neighbouring bit.
  out->byInquiry129 = static_cast<uint8_t>(q[129] | (HasFeeder(q, m) ? 0x80 : 0));
  out->byConcernAreaCount = g_ConcernAreaCount;
  out->byInquiry153 = Decode153(q[153]);
  out->byInquiry154 = Decode154(q[154]);

  // Besides the short record's correction, this one drops the feeder bit from B and the unlimited
  // bit from A. The restore here tests mask 0x60 instead of 0x40, adds the B feeder bit
  // unconditionally, and adds the A bit only when the word at 87 is all ones.
  if (OptionMissing(m)) {
    out->wFlagsD = MethodsWithoutOption(q[62]);
    out->dwFlagsB &= ~kFlagBFeeder;
    out->dwFlagsA &= ~kFlagAUnlimitedLength;
    out->wInquiry85 = out->wInquiry87 = 0;
    if (out->wFlagsD == 0 && (q[62] & 0x60)) {
      out->wFlagsD = q[62];
      out->wInquiry85 = plat::get_be16(q + 85);
      out->wInquiry87 = plat::get_be16(q + 87);
      if (plat::get_be16(q + 87) == 0xFFFF) out->dwFlagsA |= kFlagAUnlimitedLength;
      out->dwFlagsB |= kFlagBFeeder;
    }
  }
}

void UseFormalName(const char formalName[16], ScannerAbility* out) {
  // An empty name keeps the product text; otherwise the field is cleared and the copy is bounded
  // to one byte less than the field, so a terminator remains.
  if (formalName[0] == '\0') return;
  std::memset(out->szProduct, 0, sizeof out->szProduct);
  std::memcpy(out->szProduct, formalName, BoundedLength(formalName, sizeof out->szProduct - 1));
}

void UseFormalName(const char formalName[16], ScannerAbilityEx* out) {
  // The extended record's copy is bounded to 16 bytes, and reserved2 is cleared along with the
  // product field.
  if (formalName[0] == '\0') return;
  std::memset(out->szProduct, 0, sizeof out->szProduct);
  std::memset(out->reserved2, 0, sizeof out->reserved2);
  std::memcpy(out->szProduct, formalName, BoundedLength(formalName, 16));
}

void SetTransportNames(const char* interfaceName, const char* portName, bool usbNames,
                       ScannerAbilityEx* out) {
  // Both fields are cleared first, so a shorter name never leaves bytes of an earlier one behind.
  std::memset(out->szInterface, 0, sizeof out->szInterface);
  std::memset(out->Port, 0, sizeof out->Port);
  // The USB shortcut needs both the capability flag and an interface name whose first three
  // characters match "usb" ignoring case; otherwise each name is copied with a bound of 8.
  if (usbNames && EqualsIgnoringCase(interfaceName, "usb", 3)) {
    std::memcpy(out->szInterface, "USB", 3);
    std::memcpy(out->Port, "USB", 3);
    return;
  }
  std::memcpy(out->szInterface, interfaceName, BoundedLength(interfaceName, 8));
  std::memcpy(out->Port, portName, BoundedLength(portName, 8));
}
