/*
 * Converts the scanner's non-volatile memory records between their wire bytes and host-order
 * structs, computes the OV block checksum, and traces an NVMData record field by field. Each
 * record kind has a table of offset/width rows for its multi-byte fields. FromWire and ToWire copy
 * the whole record, then rewrite only the listed fields in the other byte order, so text and
 * single-byte fields pass through unchanged. The tables and the record layouts must agree: a row
 * whose offset plus width passes the record's size would reach outside it.
 */
#include "core/nvm_data.h"

#include <cstring>

#include "core/log.h"
#include "core/wrappers.h"
#include "platform/bytes.h"

namespace {

// A multi-byte field that travels big-endian: its offset and width.
struct WireField {
  // Byte offset from the start of the record; it is the same in the wire bytes and the host
  // struct, since the record is first copied byte for byte.
  uint16_t offset;
  // 2 selects a 16-bit conversion; FromWire and ToWire treat any other value as 4 bytes.
  uint8_t width;
};

// Multi-byte fields of NVMData. Bytes at offsets not listed keep their wire values as they are.
constexpr WireField kNVMFields[] = {
    {0, 4},  {4, 4},  {8, 4},  {12, 4}, {16, 2}, {18, 2}, {20, 2}, {22, 2}, {24, 2}, {26, 2},
    {28, 2}, {30, 2}, {32, 2}, {34, 2}, {36, 2}, {38, 2}, {40, 2}, {42, 2}, {70, 2}, {73, 4},
    {77, 4}, {81, 4}, {122, 2},
};
// Rows need not be in offset order, since each row is converted on its own.
constexpr WireField kOVFields[] = {
    {0, 4},  {4, 4},  {8, 4},  {40, 4}, {44, 4}, {48, 4}, {64, 4},  {68, 4},
    {72, 4}, {52, 2}, {54, 2}, {56, 2}, {80, 2}, {82, 2}, {84, 2},
};
// Only the FromWire direction uses this table.
constexpr WireField kEndorserFields[] = {
    {10, 4}, {14, 4}, {18, 4}, {42, 2}, {44, 2}, {46, 2}, {104, 2}, {106, 2}, {108, 2},
};

// Copies the record, then rewrites each listed field in the other byte order. Fields may be
// unaligned: values go through memcpy.
template <size_t N>
void FromWire(const uint8_t* wire, void* host, size_t size, const WireField (&fields)[N]) {
  auto* out = static_cast<uint8_t*>(host);
  // Copies sizeof the host record first, so unlisted bytes arrive unchanged; the wire buffer must
  // hold at least that many bytes.
  std::memcpy(out, wire, size);
  for (const WireField& f : fields) {
    if (f.width == 2) {
      // Reads from the wire bytes, not from out, so a duplicated row writes the same value again
      // rather than swapping it back.
      const uint16_t v = plat::get_be16(wire + f.offset);
      // memcpy stores the host-order value at an offset that may be unaligned for a uint16_t.
      std::memcpy(out + f.offset, &v, 2);
    } else {
      const uint32_t v = plat::get_be32(wire + f.offset);
      std::memcpy(out + f.offset, &v, 4);
    }
  }
}

// Mirror of FromWire: copies the host record as is, then writes each listed field big-endian over
// the copied bytes. Example: a host 16-bit value 0x0102 at a listed offset leaves wire bytes 0x01,
// 0x02 there, whatever the host order.
template <size_t N>
void ToWire(const void* host, uint8_t* wire, size_t size, const WireField (&fields)[N]) {
  const auto* in = static_cast<const uint8_t*>(host);
  std::memcpy(wire, in, size);
  for (const WireField& f : fields) {
    if (f.width == 2) {
      uint16_t v;
      // Reads from the host record, so the result never depends on bytes already rewritten in
      // wire.
      std::memcpy(&v, in + f.offset, 2);
      plat::put_be16(wire + f.offset, v);
    } else {
      uint32_t v;
      std::memcpy(&v, in + f.offset, 4);
      plat::put_be32(wire + f.offset, v);
    }
  }
}

}  // namespace

// Copies sizeof(NVMData) bytes, which the 128-byte wire array must cover.
void NVMDataFromWire(const uint8_t wire[128], NVMData* out) {
  FromWire(wire, out, sizeof *out, kNVMFields);
}
void NVMDataToWire(const NVMData& in, uint8_t wire[128]) { ToWire(&in, wire, sizeof in, kNVMFields); }
void OVNVMBlockFromWire(const uint8_t wire[160], OVNVMBlock* out) {
  FromWire(wire, out, sizeof *out, kOVFields);
}
void OVNVMBlockToWire(const OVNVMBlock& in, uint8_t wire[160]) {
  ToWire(&in, wire, sizeof in, kOVFields);
}
void EndorserNVMDataFromWire(const uint8_t wire[128], EndorserNVMData* out) {
  FromWire(wire, out, sizeof *out, kEndorserFields);
}

// Sums the raw bytes before the Checksum member and keeps the low 8 bits. Example: bytes totalling
// 300 give 44.
uint8_t OVNVMChecksum(const OVNVMBlock& block) {
  const auto* b = reinterpret_cast<const uint8_t*>(&block);
  uint32_t sum = 0;
  for (size_t i = 0; i < offsetof(OVNVMBlock, Checksum); ++i) sum += b[i];
  return static_cast<uint8_t>(sum);
}

// Each field is one LogPrintf at level 1; ScanSpeed is logged only when withScanSpeed is set,
// between CCDType and RollerCount.
void LogNVMData(const char* prefix, const NVMData& nvm, bool withScanSpeed) {
  // Count fields are cast to int so they match %i whatever their declared width.
  LogPrintf(1, "%sPadScanCount = %i", prefix, static_cast<int>(nvm.PadScanCount));
  LogPrintf(1, "%sADFSingleModeScanCount = %i", prefix, static_cast<int>(nvm.ADFSingleModeScanCount));
  LogPrintf(1, "%sADFDuplexModeScanCount = %i", prefix, static_cast<int>(nvm.ADFDuplexModeScanCount));
  LogPrintf(1, "%sFlatbedScanCount = %i", prefix, static_cast<int>(nvm.FlatbedScanCount));
  LogPrintf(1, "%sLeadingEdgeFletbed = %i", prefix, nvm.LeadingEdgeFletbed);
  LogPrintf(1, "%sSideEdgeFletbed = %i", prefix, nvm.SideEdgeFletbed);
  LogPrintf(1, "%sLeadingEgdeADFFrontPage = %i", prefix, nvm.LeadingEgdeADFFrontPage);
  LogPrintf(1, "%sSideEdgeADFFrontPage = %i", prefix, nvm.SideEdgeADFFrontPage);
  LogPrintf(1, "%sLeadingEdgeADFRearPage = %i", prefix, nvm.LeadingEdgeADFRearPage);
  LogPrintf(1, "%sSideEdgeADFRearPage = %i", prefix, nvm.SideEdgeADFRearPage);
  LogPrintf(1, "%sBornMonth = %i", prefix, nvm.BornMonth);
  LogPrintf(1, "%sBornDay = %i", prefix, nvm.BornDay);
  LogPrintf(1, "%sBornYear = %i", prefix, nvm.BornYear);
  LogPrintf(1, "%sFirstScanMonth = %i", prefix, nvm.FirstScanMonth);
  LogPrintf(1, "%sFirstScanDay = %i", prefix, nvm.FirstScanDay);
  LogPrintf(1, "%sFirstScanYear = %i", prefix, nvm.FirstScanYear);
  LogPrintf(1, "%sVerticalMagnification = %i", prefix, nvm.VerticalMagnification);
  LogPrintf(1, "%sHorizontalMagnification = %i", prefix, nvm.HorizontalMagnification);
  LogPrintf(1, "%sPowerSavingTime = %i", prefix, nvm.PowerSavingTime);
  // The precision caps the read at 24 bytes, so the serial prints within its array even without a
  // terminating zero.
  LogPrintf(1, "%sSN = %.24s", prefix, nvm.SN);
  LogPrintf(1, "%sAutoFeed = %i", prefix, nvm.AutoFeed);
  LogPrintf(1, "%sCCDType = %i", prefix, nvm.CCDType);
  if (withScanSpeed) LogPrintf(1, "%sScanSpeed = %i", prefix, nvm.ScanSpeed);
  LogPrintf(1, "%sRollerCount = %i", prefix, static_cast<int>(nvm.RollerCount));
  LogPrintf(1, "%sMultifeedCount = %i", prefix, static_cast<int>(nvm.MultifeedCount));
  LogPrintf(1, "%sJamCount = %i", prefix, static_cast<int>(nvm.JamCount));
  // Likewise, a 16-byte cap applies to IdentifyInfo and FormalName.
  LogPrintf(1, "%sIdentifyInfo = %.16s", prefix, nvm.IdentifyInfo);
  LogPrintf(1, "%sFormalName = %.16s", prefix, nvm.FormalName);
  LogPrintf(1, "%sReservedB = %i", prefix, nvm.ReservedB);
  LogPrintf(1, "%sFunctionCode = %i", prefix, nvm.FunctionCode);
  LogPrintf(1, "%sPreFeed = %i", prefix, nvm.PreFeed);
  LogPrintf(1, "%sPreFeedTime = %i", prefix, nvm.PreFeedTime);
  LogPrintf(1, "%sButtonNumber = %i", prefix, nvm.ButtonNumber);
  LogPrintf(1, "%sPowerOffTime = %i", prefix, nvm.PowerOffTime);
}
