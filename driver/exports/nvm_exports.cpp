// The non-volatile memory exports: the scanner's record, the partner block, the endorser's
// record and the initialisation and test sequences built on them.
#include <algorithm>
#include <cstring>

#include "core/driver_state.h"
#include "core/log.h"
#include "core/nvm_data.h"
#include "exports/export_frame.h"
#include "io/io_object.h"
#include "model/capability.h"
#include "model/scanner.h"
#include "platform/bytes.h"
#include "platform/time.h"
#include "rm305xt/rm305xt.h"
#include "session/current_scanner.h"
#include "session/scanner_setup.h"

namespace {

// 0x69 is the data type of NVM reads, used here for the partner block. 0x85 is the data type of
// every NVM write.
constexpr uint8_t kTypeNvmRead = 0x69;
constexpr uint8_t kTypeNvmWrite = 0x85;
// This qualifier selects the partner block for both its read and its write.
constexpr uint16_t kPartnerQualifier = 0xF0;
// This is the largest data part of one endorser write. The wire buffer is the 8 header bytes plus
// this.
constexpr uint32_t kEndorserMaxData = 56;

// Capability ids of this file.
constexpr uint32_t kCapNvmQualifier2 = 8;
constexpr uint32_t kCapTestUnitReadyAfterEdges = 18;
constexpr uint32_t kCapNvmQualifier0 = 19;
constexpr uint32_t kCapShortPowerTimes = 62;
constexpr uint32_t kCapNoNvm = 64;

// This operation code is used by the initialisation, test and edge writes. NvmQualifier replaces
// it on models with capability 8 or 19.
constexpr uint16_t kOwnInitialise = 20;  // initialisation, test and edge data
constexpr const char kPartnerVendorText[] = "Orlund-Vasser";

bool Cap(uint32_t id) { return g_pScanner && g_pScanner->HasCapability(id); }

// Capability 8 and 19 name the device's qualifier; other models take the operation's own code.
uint16_t NvmQualifier(uint16_t own) {
  // Capability 8 wins when both are present, so a model with 8 and 19 gets 2.
  if (Cap(kCapNvmQualifier2)) return 2;
  if (Cap(kCapNvmQualifier0)) return 0;
  return own;
}

bool WriteNVMDataWithQualifier(const NVMData& nvm, uint16_t qualifier) {
  LogPrintf(1, "=> WriteNVMDataWithQualifier");
  LogNVMData("NewNVMData.", nvm, false);
  uint8_t wire[sizeof nvm];
  // The record is converted to its wire form before sending. The host's struct itself is not
  // changed.
  NVMDataToWire(nvm, wire);
  // Only a frame result of exactly 1 counts as written.
  return RunDeviceExport("", "<= WriteNVMDataInternal ret = %d", [&](IoObject& io) {
           if (!io.Send(wire, sizeof wire, kTypeNvmWrite, qualifier)) RaiseCommandFailure();
           return 1;
         }) == 1;
}

bool WriteEndorserNVRAMInternal(uint32_t offset, uint32_t size, const uint8_t* data,
                                uint16_t qualifier) {
  LogPrintf(1, "=> WriteEndorserNVRAMInternal");
  if (size > kEndorserMaxData) {
    // The endorser's command carries at most 56 data bytes.
    StoreLastStatus(151, kLongParameterError);
    LogPrintf(1, "<= WriteEndorserNVRAMInternal ret=%d", 0);
    return false;
  }
  // Bytes 4-5 carry the qualifier big-endian, and byte 8 carries size plus the 8 header bytes. The
  // 56-byte cap keeps that at 64 or below.
  const uint8_t block[10] = {0x2A, 0, 0xD1, 0, static_cast<uint8_t>(qualifier >> 8),
                             static_cast<uint8_t>(qualifier), 0, 0,
                             static_cast<uint8_t>(size + 8), 0};
  uint8_t out[8 + kEndorserMaxData];
  // The data is preceded by the target offset and the byte count, both big-endian: offset 80 with
  // 24 bytes gives 00 00 00 50 00 00 00 18.
  plat::put_be32(out, offset);
  plat::put_be32(out + 4, size);
  // The copy is skipped for size 0, so data may then be null.
  if (size) std::memcpy(out + 8, data, size);
  return RunDeviceExport("", "<= WriteEndorserNVRAMInternal ret=%d", [&](IoObject& io) {
           if (!io.EndorserRawIo(block, out, 0, size + 8)) RaiseCommandFailure();
           return 1;
         }) == 1;
}

bool WriteEndorserValue16(uint32_t offset, uint16_t value, uint16_t qualifier) {
  uint8_t b[2];
  plat::put_be16(b, value);
  return WriteEndorserNVRAMInternal(offset, 2, b, qualifier);
}

// The first size bytes of the host's record (at most its 55), the rest zero.
NVMInitData TakeInitData(const NVMInitData* host) {
  NVMInitData d{};
  // The byte count comes from the host's own Size field: 10 copies 10 bytes, 0 copies nothing, and
  // anything above the record's size is clipped to it.
  const uint32_t n = std::min<uint32_t>(host->Size, sizeof d);
  std::memcpy(&d, host, n);
  return d;
}

// INQUIRY bytes 16-31 with trailing blanks replaced by 0; returns the kept length.
uint16_t ProductText(char out[16]) {
  // The 16 product bytes come from the stored INQUIRY data with trailing blanks and zeros
  // stripped. "ABC" followed by 13 spaces gives 3, and an all-blank text gives 0.
  std::memcpy(out, &g_InquiryData[16], 16);
  size_t n = 16;
  while (n > 0 && (out[n - 1] == ' ' || out[n - 1] == '\0')) out[--n] = '\0';
  return static_cast<uint16_t>(n);
}

OVNVMBlock BuildPartnerBlock(const NVMData& nvm, const plat::LocalTime& today) {
  OVNVMBlock b{};
  // The date is stored as month, day and two-digit year (year % 100) and written to both date
  // fields.
  const uint8_t date[3] = {static_cast<uint8_t>(today.month), static_cast<uint8_t>(today.day),
                           static_cast<uint8_t>(today.year % 100)};
  std::memcpy(b.Date1, date, 3);
  std::memcpy(b.Date2, date, 3);
  std::memcpy(b.SN, nvm.SN, sizeof b.SN);
  // The vendor and product ids and their 16-bit sum are filled only for a USB transport. Other
  // transports leave all three at 0.
  if (g_pIoObject && g_pIoObject->Record().kind == DEVICE_USB) {
    b.VendorId = g_pIoObject->Record().id.usb.wVendorId;
    b.ProductId = g_pIoObject->Record().id.usb.wProductId;
    b.IdSum = static_cast<uint16_t>(b.VendorId + b.ProductId);
  }
  // The length excludes the terminating zero, which is not copied either.
  b.VendorTextLength = sizeof kPartnerVendorText - 1;
  std::memcpy(b.VendorText, kPartnerVendorText, sizeof kPartnerVendorText - 1);
  b.ProductTextLength = ProductText(b.ProductText);
  // The checksum is computed last, over a block that already holds every other field.
  b.Checksum = OVNVMChecksum(b);
  return b;
}

// Endorser memory of a fresh initialisation: counters zero, the full ink capacity, no first
// use yet, the serial and today's date.
bool InitializeEndorserNvm(const NVMInitData& host, const plat::LocalTime& today) {
  const uint8_t zero[4] = {};
  uint8_t capacity[4];
  plat::put_be32(capacity, 72000000);
  // The && chain stops at the first failed write, leaving later fields as they were. Offsets 10,
  // 14 and 18 take 4-byte values with qualifier 18; the 16-bit values and the serial use qualifier
  // 20.
  return WriteEndorserNVRAMInternal(10, 4, zero, 18) && WriteEndorserNVRAMInternal(14, 4, zero, 18) &&
         WriteEndorserNVRAMInternal(18, 4, capacity, 18) && WriteEndorserValue16(42, 0, 20) &&
         WriteEndorserValue16(44, 0, 20) && WriteEndorserValue16(46, 0, 20) &&
         WriteEndorserNVRAMInternal(80, sizeof host.SN, reinterpret_cast<const uint8_t*>(host.SN),
                                    20) &&
         WriteEndorserValue16(104, static_cast<uint16_t>(today.month), 20) &&
         WriteEndorserValue16(106, static_cast<uint16_t>(today.day), 20) &&
         WriteEndorserValue16(108, static_cast<uint16_t>(today.year), 20);
}

// Where a SetNVRAMValue tag writes into the record, and its own qualifier code.
struct NvramField {
  uint16_t tag;
  uint16_t offset;
  uint16_t width;
  uint16_t qualifier;
};
// Each row maps a tag to a record offset and width. Tag 10, for example, writes at most 2 bytes at
// offset 70 with qualifier 18, unless NvmQualifier replaces it.
constexpr NvramField kNvramFields[] = {
    {1, 102, 16, 19}, {2, 86, 16, 19},  {7, 34, 6, 18},  {8, 0, 16, 18},  {9, 73, 12, 18},
    {10, 70, 2, 18},  {14, 119, 1, 19}, {15, 120, 1, 19}, {16, 122, 2, 18},
};

int32_t SetNVRAMValueBody(const uint8_t* buffer, uint32_t size, uint16_t tag) {
  const auto badParameter = [] { RaiseStatus(151, kLongParameterError); };
  // A null buffer is refused only when bytes are expected. Size 0 with a null buffer passes.
  if (!buffer && size > 0) badParameter();
  switch (tag) {
    case 0:
      // Tag 0 writes an all-zero record.
      return WriteNVMDataWithQualifier(NVMData{}, NvmQualifier(20)) ? 1 : 0;
    case 3:
    case 4:
    case 5:
    case 6: {
      // Tags 3 to 6 replace the whole record with the host's bytes, padded with zeros. Their code
      // is 14 + tag, so tag 3 uses 17 and tag 6 uses 20, unless capability 8 or 19 overrides it.
      if (size > sizeof(NVMData)) badParameter();
      NVMData nvm{};
      std::memcpy(&nvm, buffer, size);
      return WriteNVMDataWithQualifier(nvm, NvmQualifier(static_cast<uint16_t>(14 + tag))) ? 1 : 0;
    }
    case 11: {
      // Wrong sizes for tags 11, 12 and 13 are ignored with result 1 rather than refused.
      if (size != 4) return 1;
      // The host's 32-bit value, in host order, is written big-endian to endorser offset 10.
      uint32_t v;
      std::memcpy(&v, buffer, 4);
      uint8_t b[4];
      plat::put_be32(b, v);
      return WriteEndorserNVRAMInternal(10, 4, b, 18) ? 1 : 0;
    }
    case 12:
      if (size != 24) return 1;
      return WriteEndorserNVRAMInternal(80, 24, buffer, 20) ? 1 : 0;
    case 13: {
      if (size < 6) return 1;
      uint8_t b[6];
      // Three host-order 16-bit values become six big-endian bytes at endorser offset 48. Bytes
      // past the sixth are ignored.
      for (int i = 0; i < 3; ++i) {
        uint16_t v;
        std::memcpy(&v, buffer + 2 * i, 2);
        plat::put_be16(b + 2 * i, v);
      }
      return WriteEndorserNVRAMInternal(48, 6, b, 20) ? 1 : 0;
    }
    default:
      break;
  }
  const NvramField* field = nullptr;
  for (const NvramField& f : kNvramFields)
    if (f.tag == tag) field = &f;
  // A tag found neither in the switch nor in the table is accepted and ignored with result 1.
  if (!field) return 1;
  // A value longer than its field would overwrite the fields after it.
  if (size > field->width) badParameter();
  // This is read-modify-write: the current record is read, only the tag's field is overwritten,
  // and the whole record goes back. A short value leaves the rest of its field unchanged.
  NVMData nvm;
  // ReadNVMData is a nested export. If it fails, it stores its own pair and this call returns 0.
  if (ReadNVMData(&nvm) != 1) return 0;
  std::memcpy(reinterpret_cast<uint8_t*>(&nvm) + field->offset, buffer, size);
  return WriteNVMDataWithQualifier(nvm, NvmQualifier(field->qualifier)) ? 1 : 0;
}

}  // namespace

extern "C" int32_t ReadNVMData(NVMData* nvm) {
  // Zero before the lock: a host whose call timed out must not take its old record as read.
  if (nvm) std::memset(nvm, 0, sizeof *nvm);
  return RunDeviceExport("ReadNVMData", "<= ReadNVMData ret = %d", [&](IoObject& io) {
    // The null check sits inside the frame, so a null record is reported as a parameter error
    // through it.
    if (!nvm) RaiseStatus(151, kLongParameterError);
    // Models with capability 64 answer 1, and the record stays zeroed.
    if (Cap(kCapNoNvm)) {
      LogPrintf(1, "Current scanner can not receieve ReadNVMData. Skip this command.");
      return 1;
    }
    if (!ReadNVMDataInternal(io, nvm)) RaiseCommandFailure();
    return 1;
  });
}

extern "C" int32_t WriteNVMData(const NVMData* nvm) {
  return RunExport("WriteNVMData", "<= WriteNVMData ret = %d", [&]() -> int32_t {
    if (!nvm) RaiseStatus(151, kLongParameterError);
    if (Cap(kCapNoNvm)) {
      LogPrintf(1, "Current scanner can not receieve WriteNVMData. Skip this command.");
      return 1;
    }
    // Unlike the other writes, this one uses qualifier 2 or else 0, never an operation code, and
    // ignores capability 19.
    return WriteNVMDataWithQualifier(*nvm, Cap(kCapNvmQualifier2) ? 2 : 0) ? 1 : 0;
  });
}

extern "C" int32_t TestNVM(void) {
  return RunExport("TestNVM", "<= TestNVM ret = %d", []() -> int32_t {
    NVMData saved;
    if (ReadNVMData(&saved) != 1) return 0;
    // The probe keeps every field of the saved record except the six date fields. Those are set to
    // 1 through 6, so the read-back can tell them apart.
    NVMData probe = saved;
    probe.BornMonth = 1;
    probe.BornDay = 2;
    probe.BornYear = 3;
    probe.FirstScanMonth = 4;
    probe.FirstScanDay = 5;
    probe.FirstScanYear = 6;
    const uint16_t qualifier = NvmQualifier(kOwnInitialise);
    int32_t ret = 0;
    NVMData back;
    // A failed write or read leaves ret at 0 with that call's pair. A read-back that differs
    // stores 123 with the unknown long code.
    if (WriteNVMDataWithQualifier(probe, qualifier) && ReadNVMData(&back) == 1) {
      if (back.BornMonth == 1 && back.BornDay == 2 && back.BornYear == 3 &&
          back.FirstScanMonth == 4 && back.FirstScanDay == 5 && back.FirstScanYear == 6)
        ret = 1;
      else
        StoreLastStatus(123, kLongUnknown);
    }
    // Whatever happened, the scanner gets its own record back. A failed restore after a
    // passing test fails the call with its pair; after a failed test the test's pair stays.
    const StatusPairs before = LastStatusPairs();
    if (!WriteNVMDataWithQualifier(saved, qualifier)) {
      if (ret == 1)
        ret = 0;
      else
        StoreLastStatus(before.dwStatus, before.dwStatusLong);
    }
    return ret;
  });
}

extern "C" int32_t InitializeNVM(const NVMInitData* init) {
  return RunExport("InitializeNVM", "<= InitializeNVM ret = %d", [&]() -> int32_t {
    if (!init) RaiseStatus(151, kLongParameterError);
    // This is a local copy padded with zeros, so fields beyond the host's Size read as 0.
    const NVMInitData host = TakeInitData(init);
    NVMData current;
    if (ReadNVMData(&current) != 1) return 0;
    const plat::LocalTime today = plat::GetLocalTime();
    // The new record starts all zero. Only the six edge offsets survive from the current record;
    // the birth date, serial, CCD type and function code come from today and the host.
    NVMData nvm{};
    nvm.LeadingEdgeFletbed = current.LeadingEdgeFletbed;
    nvm.SideEdgeFletbed = current.SideEdgeFletbed;
    nvm.LeadingEgdeADFFrontPage = current.LeadingEgdeADFFrontPage;
    nvm.SideEdgeADFFrontPage = current.SideEdgeADFFrontPage;
    nvm.LeadingEdgeADFRearPage = current.LeadingEdgeADFRearPage;
    nvm.SideEdgeADFRearPage = current.SideEdgeADFRearPage;
    nvm.BornMonth = static_cast<uint16_t>(today.month);
    nvm.BornDay = static_cast<uint16_t>(today.day);
    nvm.BornYear = static_cast<uint16_t>(today.year);
    std::memcpy(nvm.SN, host.SN, sizeof nvm.SN);
    nvm.CCDType = host.CCDType;
    nvm.FunctionCode = host.FunctionCode;
    // Capability 62 sets 14 and 120. Otherwise bit 0x04 of INQUIRY byte 149 sets 15 and 240.
    // Without either, both times stay 0.
    if (Cap(kCapShortPowerTimes)) {
      nvm.PowerSavingTime = 14;
      nvm.PowerOffTime = 120;
    } else if (g_InquiryData[149] & 0x04) {
      nvm.PowerSavingTime = 15;
      nvm.PowerOffTime = 240;
    }
    // The writes go in order: the scanner's record, then the endorser's memory when one is
    // attached, then the partner block when the model has one. The first failure stops the rest
    // and returns 0.
    if (!WriteNVMDataWithQualifier(nvm, NvmQualifier(kOwnInitialise))) return 0;
    if (g_EndorserAttached == 1 && !InitializeEndorserNvm(host, today)) return 0;
    if (Cap(kCapVendorNvmBlock)) {
      // The partner block takes the serial just written and today's date.
      const OVNVMBlock block = BuildPartnerBlock(nvm, today);
      if (WriteOVNVMData(&block) != 1) return 0;
    }
    return 1;
  });
}

extern "C" int32_t CheckNVMData(const NVMInitData* init) {
  return RunExport("CheckNVMData", "<= CheckNVMData ret = %d", [&]() -> int32_t {
    if (!init) RaiseStatus(151, kLongParameterError);
    const NVMInitData host = TakeInitData(init);
    NVMData nvm;
    if (ReadNVMData(&nvm) != 1) return 0;
    // strncmp compares at most the serial's length and stops at a zero byte, so serials that are
    // equal up to their terminator match.
    if (std::strncmp(host.SN, nvm.SN, sizeof nvm.SN) == 0) return 1;
    StoreLastStatus(123, kLongUnknown);
    return 0;
  });
}

extern "C" int32_t SendEdgeData(const EdgeData* edge, uint8_t scanMethod) {
  return RunExport("SendEdgeData", "<= SendEdgeData ret = %d", [&]() -> int32_t {
    if (!edge) RaiseStatus(151, kLongParameterError);
    LogPrintf(1, "SendEdgeData : ScanMethod = %i", scanMethod);
    LogPrintf(1, "SendEdgeData : EdgeData.ADFLeading = %i", edge->ADFLeading);
    LogPrintf(1, "SendEdgeData : EdgeData.ADFSide = %i", edge->ADFSide);
    LogPrintf(1, "SendEdgeData : EdgeData.ADFReverseLeading = %i", edge->ADFReverseLeading);
    LogPrintf(1, "SendEdgeData : EdgeData.ADFReverseSide = %i", edge->ADFReverseSide);
    LogPrintf(1, "SendEdgeData : EdgeData.ADFFlatbedLeading = %i", edge->ADFFlatbedLeading);
    LogPrintf(1, "SendEdgeData : EdgeData.ADFFlatbedSide = %i", edge->ADFFlatbedSide);
    NVMData nvm;
    if (ReadNVMData(&nvm) != 1) return 0;
    // Method 0 updates the flatbed pair, 1 the ADF front pair and 5 the ADF rear pair. Any other
    // method returns 0 without writing.
    switch (scanMethod) {
      case 0:
        nvm.LeadingEdgeFletbed = edge->ADFFlatbedLeading;
        nvm.SideEdgeFletbed = edge->ADFFlatbedSide;
        break;
      case 1:
        nvm.LeadingEgdeADFFrontPage = edge->ADFLeading;
        nvm.SideEdgeADFFrontPage = edge->ADFSide;
        break;
      case 5:
        nvm.LeadingEdgeADFRearPage = edge->ADFReverseLeading;
        nvm.SideEdgeADFRearPage = edge->ADFReverseSide;
        break;
      default:
        return 0;
    }
    if (!WriteNVMDataWithQualifier(nvm, NvmQualifier(kOwnInitialise))) return 0;
    if (!Cap(kCapTestUnitReadyAfterEdges)) return 1;
    // The model takes the new offsets when it is asked whether it is ready.
    IoObject* io = g_pIoObject;
    if (!io) RaiseStatus(129, kLongNoScanner);
    IoLockHold hold;
    // TestUnitReady runs only once the lock is taken. IoLockEnd runs either way.
    const bool ok = io->IoLockStart(&hold) && io->TestUnitReady(1);
    io->IoLockEnd(&hold);
    if (!ok) RaiseCommandFailure();
    return 1;
  });
}

extern "C" int32_t SetNVRAMValue(const uint8_t* buffer, uint32_t size, uint16_t tag) {
  LogPrintf(1, "=> SetNVRAMValue");
  LogPrintf(1, "pBuffer = 0x%x BufferSize = %d wTag = %04X",
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(buffer)), static_cast<int>(size), tag);
  // The entry lines are written above, so the frame is given an empty name.
  return RunExport("", "<= SetNVRAMValue ret = %d",
                   [&]() -> int32_t { return SetNVRAMValueBody(buffer, size, tag); });
}

extern "C" int32_t ReadOVNVMData(OVNVMBlock* block) {
  return RunDeviceExport("ReadOVNVMData", "<= ReadOVNVMData ret = %d", [&](IoObject& io) {
    if (!block) RaiseStatus(151, kLongParameterError);
    // Models without the partner block answer 1 and leave the host's block untouched.
    if (!Cap(kCapVendorNvmBlock)) return 1;
    uint8_t wire[sizeof *block];
    // The block is read with the partner qualifier and then converted from wire form into the
    // host's record.
    if (!io.ReadWithQualifier(wire, sizeof wire, kTypeNvmRead, kPartnerQualifier, 0))
      RaiseCommandFailure();
    OVNVMBlockFromWire(wire, block);
    return 1;
  });
}

extern "C" int32_t WriteOVNVMData(const OVNVMBlock* block) {
  return RunDeviceExport("WriteOVNVMData", "<= WriteOVNVMData ret = %d", [&](IoObject& io) {
    if (!block) RaiseStatus(151, kLongParameterError);
    if (!Cap(kCapVendorNvmBlock)) return 1;
    uint8_t wire[sizeof *block];
    OVNVMBlockToWire(*block, wire);
    if (!io.Send(wire, sizeof wire, kTypeNvmWrite, kPartnerQualifier)) RaiseCommandFailure();
    return 1;
  });
}

extern "C" int32_t ReadEndorserNVMData(EndorserNVMData* data) {
  return RunDeviceExport("ReadEndorserNVMData", "<= ReadEndorserNVMData ret = %d",
                         [&](IoObject& io) {
    if (!data) RaiseStatus(151, kLongParameterError);
    // The record is zeroed inside the frame, so a failed read leaves the host an all-zero record.
    std::memset(data, 0, sizeof *data);
    const uint8_t block[10] = {0x28, 0, 0x69, 0, 0, 0, 0, 0, 0x80, 0};
    uint8_t wire[sizeof *data];
    // The read length passed is the record's size, and the write length is 0.
    if (!io.EndorserRawIo(block, wire, sizeof wire, 0)) RaiseCommandFailure();
    EndorserNVMDataFromWire(wire, data);
    LogPrintf(1, "Roller Count = %d", static_cast<int>(data->RollerCount));
    LogPrintf(1, "Inkjet Count = %d", static_cast<int>(data->InkjetCount));
    LogPrintf(1, "Ink Cartidge capacity = %d", static_cast<int>(data->InkCartridgeCapacity));
    LogPrintf(1, "1st month = %d", data->FirstUseMonth);
    LogPrintf(1, "1st day = %d", data->FirstUseDay);
    LogPrintf(1, "1st year = %d", data->FirstUseYear);
    LogPrintf(1, "SN = %.24s", data->SN);
    LogPrintf(1, "Born month = %d", data->BornMonth);
    LogPrintf(1, "Born day = %d", data->BornDay);
    LogPrintf(1, "Born year = %d", data->BornYear);
    return 1;
  });
}
