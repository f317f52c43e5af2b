// The general operation: numbered items ("tags") a host reads or writes without an export of
// their own. Tags 1-92 the driver answers from the identification data and its own state,
// 0x4001-0x400C it keeps itself, every other tag goes to the scanner as data type 0xd2 with the
// tag as qualifier. A few tags have their own data types.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "core/driver_state.h"
#include "core/held_values.h"
#include "exports/export_frame.h"
#include "exports/maintenance.h"
#include "job/job_state.h"
#include "platform/bytes.h"
#include "rm305xt/rm305xt.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kTypeGeneral = 0xd2;
constexpr uint8_t kTypeSensor = 0xAC;
constexpr uint8_t kTypeCalibrationFile = 0xAD;
constexpr uint8_t kTypeImprinter = 0xB3;
constexpr uint8_t kTypeAreaList = 0x6E;
constexpr uint8_t kTypeListB = 0x50;
constexpr uint8_t kTypeListA = 0x51;
constexpr uint8_t kTypeExtra = 0x56;
// Qualifier of the single-value sensor read (tag 25) and of the calibration-file read of tag 27.
constexpr uint16_t kQualifierDefault = 0x0A0D;
// Bytes per host imprinter record: a 1-based index byte, a 16-bit value in host order, three
// copied bytes and zero padding. The scanner's block for one record is 32 bytes.
constexpr uint32_t kImprinterRecordSize = 33;
// Size of one area record. Tag 53 accepts only byte counts that are whole multiples of it.
constexpr uint32_t kAreaRecordSize = 260;

// Identification bytes that switch general operations.
constexpr size_t kInqDeviceAnswers = 128;  // bit 0x08: the scanner answers general reads
// Identification byte holding the number of imprinter records that tag 39 reads and tag 0x4012 may
// send.
constexpr size_t kInqImprinterCount = 92;
constexpr size_t kInqAreaLists = 159;      // 0x10 area lists, 0x02 the two lists
constexpr size_t kInqExtras = 161;         // 0x01 and 0x40 together
constexpr size_t kInqCalibrationExtra = 164;  // 0x10

uint8_t Inq(size_t at) { return g_InquiryData[at]; }
uint16_t InqWord(size_t at) { return plat::get_be16(&g_InquiryData[at]); }
// True only when every bit of mask is set, so mask 0x41 needs both 0x01 and 0x40.
bool InqBit(size_t at, uint8_t mask) { return (g_InquiryData[at] & mask) == mask; }
// Takes count bits starting at bit low. For example, low 5 and count 2 on 0x60 gives 3.
uint8_t InqBits(size_t at, int low, int count) {
  return static_cast<uint8_t>((g_InquiryData[at] >> low) & ((1u << count) - 1));
}
bool DeviceAnswers() { return InqBit(kInqDeviceAnswers, 0x08); }

// Bytes per element for each data type. Any other type gives 0, which makes the byte count zero,
// so reads and stores copy nothing.
uint32_t ElementSize(uint32_t dataType) {
  switch (dataType) {
    case 2: case 6: case 9: case 10: return 1;
    case 3: case 7: case 11: return 2;
    case 4: case 8: case 12: case 14: return 4;
    case 5: case 13: case 15: return 8;
    default: return 0;
  }
}

// Swaps every element but the last between host and scanner order (the scanner's convention):
// 16-bit units, 32-bit units (an 8-byte element of types 5 and 13 as two halves), or 64-bit.
void SwapElements(uint8_t* data, uint32_t count, uint32_t dataType) {
  // size is the element's width and unit is the width actually byte-reversed. For types 5 and 13
  // an 8-byte element is turned as two 4-byte halves.
  const uint32_t size = ElementSize(dataType);
  uint32_t unit = 1;
  if (dataType == 3 || dataType == 7 || dataType == 11) unit = 2;
  else if (dataType == 4 || dataType == 5 || dataType == 8 || dataType == 12 || dataType == 13 ||
           dataType == 14) unit = 4;
  else if (dataType == 15) unit = 8;
  // Single-byte and unknown types, and counts of 0 or 1, are left untouched.
  if (unit == 1 || count < 2) return;
  // Covers size * (count - 1) bytes, so the last element keeps its order. For example, type 3 with
  // count 3 reverses bytes 0-1 and 2-3 and leaves 4-5 alone.
  for (uint8_t* p = data; p < data + size * (count - 1); p += unit) std::reverse(p, p + unit);
}

// memcpy writes in host byte order without needing an aligned address.
void PutHost16(uint8_t* at, uint16_t v) { std::memcpy(at, &v, 2); }
void PutHost32(uint8_t* at, uint32_t v) { std::memcpy(at, &v, 4); }
Bytes Host16(uint16_t v) {
  Bytes b(2);
  PutHost16(b.data(), v);
  return b;
}
Bytes Byte(uint8_t v) { return Bytes{v}; }

// Text bytes with the trailing blanks removed (zeros in their place).
Bytes Text(const uint8_t* from, size_t n, size_t size) {
  // Precondition: n <= size. Bytes from n up to size start as zero.
  Bytes b(size, 0);
  std::copy_n(from, n, b.begin());
  // Walks back from n, zeroing blanks and zeros until the first other byte. For example, "AB  "
  // becomes "AB" followed by two zeros.
  for (size_t i = n; i > 0 && (b[i - 1] == ' ' || b[i - 1] == 0); --i) b[i - 1] = 0;
  return b;
}

// The status pair of a failed read is dropped here. The whole buffer is zeroed, so callers that
// ignore the result still hand on zeros.
bool ReadFromDevice(uint8_t* buffer, uint32_t length, uint8_t type, uint16_t qualifier) {
  uint32_t s = 0, l = 0;
  if (LockedRead(buffer, length, type, qualifier, &s, &l)) return true;
  std::memset(buffer, 0, length);
  return false;
}

// Every value conversion of the area lists: the 16-bit value at 0, then byte 3 / 2 entries of
// 16 bits from offset 6, as far as the record holds them (to or from scanner order alike).
void SwapAreaRecord(uint8_t* record, uint32_t size, bool entries) {
  // The 16-bit value at offset 0 is reversed whenever the record holds two bytes, even when
  // entries is false.
  if (size >= 2) std::reverse(record, record + 2);
  if (!entries || size < 4) return;
  // record[3] is outside the reversed first two bytes, so the count is read unchanged. For
  // example, 10 there turns five entries at offsets 6-15, stopping early if size ends first.
  for (uint32_t i = 0, at = 6; i < record[3] / 2u && at + 2 <= size; ++i, at += 2)
    std::reverse(record + at, record + at + 2);
}

// 0 without a transport or without an attached endorser, 1 when attached with the option off, 2
// with it on.
uint16_t EndorserState() {
  IoObject* io = g_pIoObject;
  if (!io || !io->IsEndorserAttached()) return 0;
  return io->IsEndorserOptionOn() ? 2 : 1;
}

// One row of the driver's answers. atOnce: the tag answers itself even when the scanner
// answers general reads. read: fills out with the value (byteCount is what the host asked
// for) and gives the result.
struct ReadContext {
  // The tag as the host gave it; 56 and 57 keep their own number here although they use rows 54
  // and 55.
  uint16_t tag;
  // Element size times count. It may be 0, and the host's buffer then may be null.
  uint32_t byteCount;
  Bytes out;
};
struct ReadRow {
  // Inclusive tag range; every row shown covers a single tag.
  uint16_t first, last;
  bool (*atOnce)(const ReadContext&);
  int32_t (*read)(ReadContext&);
};

bool Never(const ReadContext&) { return false; }
bool Always(const ReadContext&) { return true; }

// Tag 11: the scanner's longest page when it exceeds the maximum length.
uint32_t LongestPage() { return InqWord(131) + Inq(130) * 65536u; }
bool LongestPageExceeds(const ReadContext&) {
  // A maximum of 0xFFFF is never exceeded.
  return InqWord(87) != 0xFFFF && LongestPage() > InqWord(87);
}

// Always succeeds; rows that can fail set their own result.
int32_t Value(ReadContext& c, Bytes b) {
  c.out = std::move(b);
  return 1;
}

// A zero word in the identification data falls back to the fixed rate.
uint16_t OrDefault(uint16_t word, uint16_t fallback) { return word != 0 ? word : fallback; }
uint16_t Rate94() { return InqBit(94, 0x04) ? 120 : 0; }
uint16_t Rate128() { return InqBit(128, 0x10) ? 120 : 0; }

int32_t ReadImprinterRecords(ReadContext& c) {
  // With no records the answer is only a zero 4-byte length.
  const uint32_t n = Inq(kInqImprinterCount);
  c.out.assign(4 + kImprinterRecordSize * n, 0);
  // The 4-byte header is the byte length of the records that follow, in host order.
  PutHost32(c.out.data(), kImprinterRecordSize * n);
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t wire[32] = {};
    // A record whose read fails stays all zero, including its index byte, and the result is still
    // 1.
    if (!ReadFromDevice(wire, sizeof wire, kTypeImprinter, static_cast<uint16_t>(i))) continue;
    uint8_t* r = c.out.data() + 4 + kImprinterRecordSize * i;
    r[0] = static_cast<uint8_t>(i + 1);
    // Wire bytes 0-1 are big-endian; bytes 2-4 are copied as they are.
    PutHost16(r + 1, plat::get_be16(wire));
    r[3] = wire[2], r[4] = wire[3], r[5] = wire[4];
  }
  return 1;
}

// Tags 54-57: the two lists, by data type.
uint8_t ListType(uint16_t tag) { return tag <= 55 ? kTypeListA : kTypeListB; }

// Searched front to back by FindReadRow. Tags without a row (9, 20, 28 and others up to 92) fall
// through to the device or stay zero.
const ReadRow kReadRows[] = {
    {1, 1, Never, [](ReadContext& c) { return Value(c, Host16(OrDefault(InqWord(138), Rate94()))); }},
    {2, 2, Never, [](ReadContext& c) { return Value(c, Host16(Rate94())); }},
    {3, 3, Never, [](ReadContext& c) { return Value(c, Host16(OrDefault(InqWord(134), Rate94()))); }},
    {4, 4, Never, [](ReadContext& c) { return Value(c, Host16(Rate94())); }},
    {5, 5, Never, [](ReadContext& c) { return Value(c, Host16(OrDefault(InqWord(140), Rate128()))); }},
    {6, 6, Never, [](ReadContext& c) { return Value(c, Host16(Rate128())); }},
    {7, 7, Never, [](ReadContext& c) { return Value(c, Host16(OrDefault(InqWord(136), Rate128()))); }},
    {8, 8, Never, [](ReadContext& c) { return Value(c, Host16(Rate128())); }},
    {10, 10, Never, [](ReadContext& c) { return Value(c, Text(&g_InquiryData[16], 16, 16)); }},
    {11, 11, LongestPageExceeds,
     [](ReadContext& c) {
       Bytes b(4, 0);
       // Four zero bytes unless the longest page exceeds the maximum.
       if (LongestPageExceeds(c)) PutHost32(b.data(), LongestPage());
       return Value(c, b);
     }},
    {12, 12, Never, [](ReadContext& c) { return Value(c, Byte(static_cast<uint8_t>(EndorserState()))); }},
    {13, 13, Never, [](ReadContext& c) { return Value(c, Host16(InqWord(144))); }},
    {14, 14, Never, [](ReadContext& c) { return Value(c, Byte(Inq(146))); }},
    {15, 15, Never, [](ReadContext& c) { return Value(c, Byte(g_EndorserAttached)); }},
    {16, 16, Never, [](ReadContext& c) { return Value(c, Text(&g_EndorserInquiry[16], 16, 32)); }},
    {17, 17, Never, [](ReadContext& c) { return Value(c, Text(&g_EndorserInquiry[32], 4, 8)); }},
    {18, 18, Never, [](ReadContext& c) { return Value(c, Byte(g_EndorserReady)); }},
    {19, 19, Never, [](ReadContext& c) { return Value(c, Host16(InqWord(151))); }},
    {21, 21, Never, [](ReadContext& c) { return Value(c, Byte(InqBits(156, 5, 2))); }},
    {22, 22, Never, [](ReadContext& c) { return Value(c, Byte(g_EndorserInquiry[42] & 1)); }},
    {23, 23, Never,
     [](ReadContext& c) { return Value(c, Host16(plat::get_be16(&g_EndorserInquiry[50]))); }},
    {24, 24, Never, [](ReadContext& c) { return Value(c, Byte(InqBits(155, 2, 4))); }},
    {25, 25, Never,
     [](ReadContext& c) {
       uint8_t v = 0;
       const bool ok = ReadFromDevice(&v, 1, kTypeSensor, kQualifierDefault);
       // The byte is handed on even when the read fails, zero in that case, but the result becomes
       // 0.
       Value(c, Byte(v));
       return ok ? 1 : 0;
     }},
    {26, 26, Never, [](ReadContext& c) { return Value(c, Byte(InqBits(155, 7, 1))); }},
    {27, 27, Never,
     [](ReadContext& c) {
       uint8_t reply[64] = {};
       ReadFromDevice(reply, sizeof reply, kTypeCalibrationFile, kQualifierDefault);
       // Answers bytes 17-24 of the reply. A failed read gives zeros with result 1.
       return Value(c, Bytes(reply + 17, reply + 25));
     }},
    {30, 30, Never, [](ReadContext& c) { return Value(c, Byte(InqBits(157, 5, 1))); }},
    {37, 37, Never, [](ReadContext& c) { return Value(c, Byte(InqBits(157, 3, 1))); }},
    {38, 38, Never, [](ReadContext& c) { return Value(c, Byte(InqBits(157, 1, 1))); }},
    {39, 39, Always, ReadImprinterRecords},
    {40, 40, Never, [](ReadContext& c) { return Value(c, Byte(InqBits(158, 7, 1))); }},
    {50, 50, Never,
     [](ReadContext& c) {
       uint8_t entry[2];
       TakeSkewAngle(entry);
       // The two bytes TakeSkewAngle fills are passed on unconverted.
       return Value(c, Bytes(entry, entry + 2));
     }},
    {51, 51, [](const ReadContext&) { return InqBit(kInqAreaLists, 0x10); },
     [](ReadContext& c) {
       // Without area lists the result is 1 with no output, so the host sees the zeros GeneralRead
       // left.
       if (!InqBit(kInqAreaLists, 0x10)) return 1;
       Bytes b(16, 0);
       ReadFromDevice(b.data(), 16, kTypeAreaList, 0);
       // Converts the leading 32-bit and 16-bit fields from big-endian to host order in place; the
       // other bytes stay as read.
       PutHost32(b.data(), plat::get_be32(b.data()));
       PutHost16(b.data() + 4, plat::get_be16(b.data() + 4));
       return Value(c, b);
     }},
    {52, 52, Never,
     [](ReadContext& c) {
       if (!InqBit(kInqAreaLists, 0x10)) return 1;
       Bytes b(kAreaRecordSize, 0);
       ReadFromDevice(b.data(), kAreaRecordSize, kTypeAreaList, 1);
       SwapAreaRecord(b.data(), kAreaRecordSize, true);
       return Value(c, b);
     }},
    {53, 53, Never,
     [](ReadContext& c) {
       // Byte count 0 passes this check and yields an empty answer with result 1.
       if (!InqBit(kInqAreaLists, 0x10) || c.byteCount % kAreaRecordSize != 0) return 0;
       Bytes b(c.byteCount, 0);
       if (!b.empty()) ReadFromDevice(b.data(), c.byteCount, kTypeAreaList, 2);
       for (uint32_t at = 0; at < c.byteCount; at += kAreaRecordSize)
         SwapAreaRecord(b.data() + at, kAreaRecordSize, true);
       return Value(c, b);
     }},
    {54, 54, Never,
     [](ReadContext& c) {
       if (!InqBit(kInqAreaLists, 0x02)) return 1;
       uint8_t wire[2] = {};
       ReadFromDevice(wire, 2, ListType(c.tag), 0);
       // Only the low byte of the big-endian word is kept.
       return Value(c, Host16(plat::get_be16(wire) & 0xFF));
     }},
    {55, 55, [](const ReadContext&) { return InqBit(kInqAreaLists, 0x02); },
     [](ReadContext& c) {
       if (!InqBit(kInqAreaLists, 0x02)) return 1;
       Bytes b(c.byteCount, 0);
       if (!b.empty()) ReadFromDevice(b.data(), c.byteCount, ListType(c.tag), 1);
       return Value(c, b);
     }},
    {67, 67, Never, [](ReadContext& c) { return Value(c, Byte(Inq(161) & 0x07)); }},
    {68, 68, Never, [](ReadContext& c) { return Value(c, Byte(Inq(161) & 0xF8)); }},
    {90, 90, Never, [](ReadContext& c) { return Value(c, Byte(InqBits(164, 4, 1))); }},
    {91, 91, [](const ReadContext&) { return InqBit(kInqCalibrationExtra, 0x10); },
     [](ReadContext& c) {
       // Without the feature the host gets three zero bytes and result 1.
       if (!InqBit(kInqCalibrationExtra, 0x10)) return Value(c, Bytes(3, 0));
       Bytes b(c.byteCount, 0);
       if (!b.empty()) ReadFromDevice(b.data(), c.byteCount, kTypeCalibrationFile, 6);
       return Value(c, b);
     }},
    {92, 92, [](const ReadContext&) { return InqBit(kInqExtras, 0x41); },
     [](ReadContext& c) {
       if (!InqBit(kInqExtras, 0x41)) return Value(c, Bytes(1, 0));
       Bytes b(c.byteCount, 0);
       if (!b.empty()) ReadFromDevice(b.data(), c.byteCount, kTypeCalibrationFile, 7);
       return Value(c, b);
     }},
};

// Tags 56 and 57 are 54 and 55 on the other list.
const ReadRow* FindReadRow(uint16_t tag) {
  // Tags 56 and 57 are looked up as 54 and 55.
  const uint16_t key = (tag == 56 || tag == 57) ? static_cast<uint16_t>(tag - 2) : tag;
  for (const ReadRow& r : kReadRows)
    if (key >= r.first && key <= r.last) return &r;
  return nullptr;
}

// READ of data type 0xd2 with the tag as qualifier; a failure leaves zeros and no status.
void DeviceRead(uint16_t tag, uint32_t dataType, uint16_t count, uint8_t* dest,
                uint32_t byteCount) {
  // A zero byte count skips the device entirely, so dest may be null.
  if (byteCount == 0) return;
  // Elements are converted only after a successful read; a failed one leaves the zeros
  // ReadFromDevice wrote.
  if (ReadFromDevice(dest, byteCount, kTypeGeneral, tag)) SwapElements(dest, count, dataType);
}

int32_t GeneralRead(uint16_t tag, uint32_t dataType, uint16_t count, uint8_t* dest) {
  LogPrintf(1, "=> GeneralRead");
  const uint32_t byteCount = ElementSize(dataType) * count;
  // Zeroing first means every path that fills nothing leaves zeros in the host's buffer.
  if (byteCount > 0) std::memset(dest, 0, byteCount);
  int32_t ret = 1;
  // Held tags answer from the driver's copy, at most as many bytes as it holds and the host asked
  // for; the rest stay zero.
  if (tag >= kFirstHeldTag && tag <= kLastStoredTag) {
    const HeldValue& v = HeldValueFor(tag);
    if (byteCount > 0) std::memcpy(dest, v.bytes, std::min(v.size, byteCount));
  } else if (const ReadRow* row = tag <= 92 ? FindReadRow(tag) : nullptr) {
    ReadContext c{tag, byteCount, {}};
    // When the scanner answers general reads, only rows whose atOnce holds are answered by the
    // driver; the device read then keeps result 1.
    if (DeviceAnswers() && !row->atOnce(c)) {
      DeviceRead(tag, dataType, count, dest, byteCount);
    } else {
      // The row's own result is returned, for example 0 from a failed tag 25 read or a tag 53 byte
      // count that is not a whole multiple.
      ret = row->read(c);
      // No data asked for: dest may be null.
      if (byteCount > 0) std::memcpy(dest, c.out.data(), std::min<size_t>(c.out.size(), byteCount));
    }
  } else if (DeviceAnswers()) {
    // Tags of no row, 93 up to 0x4000 and above 0x400B.
    DeviceRead(tag, dataType, count, dest, byteCount);
  }
  LogPrintf(1, "<= GeneralRead");
  return ret;
}

// LockedSend storing the transport's pair on failure.
int32_t SendOrStore(const uint8_t* data, uint32_t length, uint8_t type, uint16_t qualifier) {
  // Unlike ReadFromDevice, a failure stores the transport's status pair for the host.
  uint32_t s = 0, l = 0;
  if (LockedSend(data, length, type, qualifier, &s, &l)) return 1;
  StoreLastStatus(s, l);
  return 0;
}

int32_t SendImprinterList(const uint8_t* data, uint32_t byteCount) {
  // Fewer than four bytes cannot hold the leading length.
  if (byteCount < 4) RaiseStatus(151, kLongParameterError);
  uint32_t listBytes = 0;
  std::memcpy(&listBytes, data, 4);
  const uint32_t n = listBytes / kImprinterRecordSize;
  // A length that is not a whole multiple of 33 is still accepted when its quotient equals the
  // scanner's record count.
  const bool sized = listBytes % kImprinterRecordSize == 0 || n == Inq(kInqImprinterCount);
  // The list must also lie inside what the host handed over.
  if (!sized || uint64_t{listBytes} + 4 > byteCount) RaiseStatus(151, kLongParameterError);
  const uint8_t* records = data + 4;
  for (uint32_t i = 0; i < n; ++i)
    if (records[kImprinterRecordSize * i] != i + 1) RaiseStatus(151, kLongParameterError);
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* r = records + kImprinterRecordSize * i;
    // The 16-bit value's bytes are swapped back; the 27 trailing bytes of the block are zero.
    const uint8_t block[32] = {r[2], r[1], r[3], r[4], r[5]};
    // Stops at the first failed record, whose status is stored; records before it have already
    // been sent.
    if (!SendOrStore(block, sizeof block, kTypeImprinter, static_cast<uint16_t>(i))) return 0;
  }
  return 1;
}

// Tags 0x4017-0x4019: the host's bytes with their fields in scanner order, only the fields
// that lie inside the byte count.
int32_t SendAreaList(uint16_t tag, const uint8_t* data, uint32_t byteCount) {
  // Without area lists nothing is sent and the result is still 1.
  if (!InqBit(kInqAreaLists, 0x10)) return 1;
  Bytes b(data, data + byteCount);
  // 0x4017, 0x4018 and 0x4019 become qualifiers 0, 1 and 2.
  const uint16_t qualifier = static_cast<uint16_t>(tag - 0x4017);
  if (qualifier == 0) {
    // Qualifier 0 reverses its leading 32-bit field when the host gave at least four bytes.
    if (byteCount >= 4) std::reverse(b.begin(), b.begin() + 4);
  } else {
    // Entries are converted only for qualifier 2 and only when byte 2 is 1; otherwise just the
    // leading 16-bit value is swapped.
    SwapAreaRecord(b.data(), byteCount, qualifier == 2 && byteCount > 2 && b[2] == 1);
  }
  return SendOrStore(b.data(), byteCount, kTypeAreaList, qualifier);
}

// SEND of data type 0xd2 with the tag as qualifier. Returns 1 also on failure: the status
// pair tells.
int32_t GeneralDeviceSend(uint16_t tag, uint32_t dataType, uint16_t count, const uint8_t* data,
                          uint32_t byteCount) {
  IoObject* io = g_pIoObject;
  if (!io) {
    StoreLastStatus(129, kLongNoScanner);
    return 1;
  }
  IoLockHold hold;
  if (!io->IoLockStart(&hold)) {
    StoreLastStatusFrom(*io);
    return 1;
  }
  // At least one byte is allocated, so a zero byte count still gets a buffer to pass to Send.
  uint8_t* buffer = new (std::nothrow) uint8_t[byteCount ? byteCount : 1];
  if (!buffer) {
    StoreLastStatus(152, kLongNoMemory);
  } else {
    if (byteCount) std::memcpy(buffer, data, byteCount);
    // Converted in the copy, so the host's data keeps its order.
    SwapElements(buffer, count, dataType);
    if (!io->Send(buffer, byteCount, kTypeGeneral, tag)) StoreLastStatusFrom(*io);
    delete[] buffer;
  }
  // Reached on every path once the lock was taken, including allocation and send failures.
  io->IoLockEnd(&hold);
  return 1;
}

// The usable size of a held tag: data tags are as long as the lengths of the table before.
uint32_t UsableSize(uint16_t tag) {
  const HeldValue& v = HeldValueFor(tag);
  // The data tags are 0x4004, 0x4006, 0x4008 and 0x400A; the tag just before each holds its
  // lengths.
  const bool dataTag = tag >= 0x4004 && tag <= 0x400A && (tag - 0x4004) % 2 == 0;
  if (!dataTag) return v.capacity;
  const HeldValue& lengths = HeldValueFor(static_cast<uint16_t>(tag - 1));
  uint32_t sum = 0;
  // The first 16 bytes of the lengths tag are summed as single bytes. For example, 10, 20 and
  // zeros allow 30 bytes, capped at the capacity.
  for (uint32_t i = 0; i < 16; ++i) sum += lengths.bytes[i];
  return std::min(sum, v.capacity);
}

int32_t GeneralSend(uint16_t tag, uint32_t dataType, uint16_t count, const uint8_t* data) {
  LogPrintf(1, "=> GeneralSend");
  const uint32_t byteCount = ElementSize(dataType) * count;
  int32_t ret = 1;
  // kLastStoredTag is excluded here and keeps exactly one byte below.
  if (tag >= kFirstHeldTag && tag < kLastStoredTag) {
    // Nothing sent, nothing stored: the size stays.
    if (byteCount > 0) {
      HeldValue& v = HeldValueFor(tag);
      // The stored size is what the host sent, cut to the usable size.
      v.size = std::min(byteCount, UsableSize(tag));
      std::memcpy(v.bytes, data, v.size);
    }
  } else if (tag == kLastStoredTag) {
    if (byteCount > 0) {
      LogPrintf(1, "Send Enable Micr data=%d", data[0]);
      HeldValue& v = HeldValueFor(tag);
      v.bytes[0] = data[0];
      v.size = 1;
    }
  } else if (tag == kEndorserPageSettingsTag) {
    // Any earlier settings are released before the new copy is made.
    g_EndorserPageSettings.Free();
    uint8_t* copy = new (std::nothrow) uint8_t[byteCount ? byteCount : 1];
    if (!copy) RaiseStatus(152, kLongNoMemory);
    LogPrintf(1, "Send Endorser Page Setting Parameters Num=%d", byteCount);
    if (byteCount) std::memcpy(copy, data, byteCount);
    g_EndorserPageSettings.data = copy;
    // A zero byte count leaves a one-byte allocation with length 0.
    g_EndorserPageSettings.length = byteCount;
  } else if (tag == 0x400D) {
    if (byteCount == 0) RaiseStatus(151, kLongParameterError);
    // Only the first byte goes to the scanner as a sensor value.
    ret = SendOrStore(data, 1, kTypeSensor, 0);
  } else if (tag == 0x4012) {
    ret = SendImprinterList(data, byteCount);
  } else if (tag >= 0x4017 && tag <= 0x4019) {
    ret = SendAreaList(tag, data, byteCount);
  } else if (tag == 0x401B) {
    // Without the two lists nothing is sent and the result is 0.
    ret = InqBit(kInqAreaLists, 0x02) ? SendOrStore(data, byteCount, kTypeListB, 0) : 0;
  } else if (tag == 0x402A && InqBit(kInqExtras, 0x41)) {
    ret = SendOrStore(data, byteCount, kTypeExtra, 0);
  } else {
    ret = GeneralDeviceSend(tag, dataType, count, data, byteCount);
  }
  LogPrintf(1, "<= GeneralSend");
  return ret;
}

}  // namespace

extern "C" int32_t GeneralOperation(uint8_t operation, uint16_t tag, uint32_t dataType,
                                    uint16_t count, void* pData) {
  LogPrintf(1, "=> GeneralOperation");
  LogPrintf(1, "Operation = %d, Tag = %d, DataType = %x, Data Count = %d", operation, tag,
            dataType, count);
  return RunExport("", "<= GeneralOperation ret = %d", [&]() -> int32_t {
    // Only 1 (read) and 2 (send) do anything; any other operation returns 1 untouched.
    if (operation != 1 && operation != 2) return 1;
    // A null buffer is accepted only when the data type and count ask for no bytes.
    if (!pData && ElementSize(dataType) * count > 0) RaiseStatus(151, kLongParameterError);
    uint8_t* data = static_cast<uint8_t*>(pData);
    return operation == 1 ? GeneralRead(tag, dataType, count, data)
                          : GeneralSend(tag, dataType, count, data);
  });
}
