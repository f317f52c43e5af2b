// Accessory, LED, scan profile and network value exports, and the exports this scanner answers
// without a command.
#include <algorithm>
#include <cstring>

#include "platform/bytes.h"
#include "exports/export_frame.h"
#include "rm305xt/rm305xt.h"

namespace {

// The qualifier passed beside a type tells the calls on that type apart: the scan profile exports
// use 0, 1 and 2, and the network exports pass the caller's type.
constexpr uint8_t kTypeIrBase = 0xA3;
constexpr uint8_t kTypeLedNumber = 0xA4;
constexpr uint8_t kTypeButton = 0xA1;
constexpr uint8_t kTypeUltraSonic = 0x9C;
constexpr uint8_t kTypeScanProfile = 0xA6;
constexpr uint8_t kTypeNetwork = 0xA7;
constexpr uint16_t kNetworkU32 = 6;  // the network value held as one u32

// A failed send raises a CommandFailure, which the frame stores as the transport's last status,
// and the export then returns 0.
void Send(IoObject& io, const uint8_t* data, uint32_t length, uint8_t type, uint16_t q) {
  if (!io.Send(data, length, type, q)) RaiseCommandFailure();
}

// Reads through ReadWithQualifier; a failure raises as in Send.
void Read(IoObject& io, uint8_t* data, uint32_t length, uint8_t type, uint16_t q) {
  if (!io.ReadWithQualifier(data, length, type, q, 0)) RaiseCommandFailure();
}

// The exports this scanner answers without a command still trace like every export.
int32_t FixedAnswer(const char* name, int32_t ret) {
  // Takes neither the gate nor the device lock, so these answers never wait and never change the
  // last status.
  LogPrintf(1, "=> %s", name);
  LogPrintf(1, "<= %s ret=%d", name, ret);
  return ret;
}

}  // namespace

extern "C" {

int32_t GetRawDataInfo(void) { return FixedAnswer("GetRawDataInfo", 0); }
int32_t ReadCaliFormat(void) { return FixedAnswer("ReadCaliFormat", 0); }
int32_t ReadPRNURaw(void) { return FixedAnswer("ReadPRNURaw", 0); }
int32_t DetectFirmwareStatus(void) { return FixedAnswer("DetectFirmwareStatus", 0); }
int32_t ReadAsicRegister(void) { return FixedAnswer("ReadAsicRegister", 0); }
int32_t WriteAsicRegister(void) { return FixedAnswer("WriteAsicRegister", 0); }
int32_t DoPaperFeed(void) { return FixedAnswer("DoPaperFeed", 0); }
int32_t LeadingSideEdge(void) { return FixedAnswer("LeadingSideEdge", 0); }
int32_t SetConvolution(void) { return FixedAnswer("SetConvolution", 0); }
int32_t SetLCD_String(void) { return FixedAnswer("SetLCD_String", 0); }
int32_t SaveFirmDebug(void) { return FixedAnswer("SaveFirmDebug", 0); }
int32_t SendOpticalUnitControl(void) { return FixedAnswer("SendOpticalUnitControl", 0); }
// The only fixed answer that reports success; the others return 0 without storing a status.
int32_t SendAsicRegister(void) { return FixedAnswer("SendAsicRegister", 1); }

int32_t DetectOtherAccessories(uint8_t* pBuffer, uint32_t length) {
  // Answers without the gate or a command; only the low 16 bits of length are cleared, so a length
  // of 0x10008 clears 8 bytes.
  LogPrintf(1, "=> DetectOtherAccessories");
  // No accessory: the answer is all zeros.
  if (pBuffer) std::memset(pBuffer, 0, length & 0xFFFF);
  LogPrintf(1, "<= DetectOtherAccessories ret=%d", 1);
  return 1;
}

int32_t GetLCD_String(char* pText1, char* pText2) {
  LogPrintf(1, "=> GetLCD_String");
  // Each text is emptied by its first byte only; a null pointer is skipped.
  if (pText1) pText1[0] = 0;
  if (pText2) pText2[0] = 0;
  LogPrintf(1, "<= GetLCD_String ret=%d", 1);
  return 1;
}

int32_t EraseIRBaseValue(void) {
  return RunDeviceExport("EraseIRBaseValue", "<= EraseIRBaseValue ret=%d", [](IoObject& io) {
    const uint8_t zeros[8] = {};
    Send(io, zeros, sizeof zeros, kTypeIrBase, 0);
    return 1;
  });
}

int32_t ReadUltraSonicRawData(uint8_t* pBuffer, uint32_t length) {
  return RunDeviceExport("ReadUltraSonicRawData", "<= ReadUltraSonicRawData ret=%d",
                         [&](IoObject& io) {
                           // Zeroed before the read, so a failed read hands back zeros rather than
                           // old data.
                           if (pBuffer) std::memset(pBuffer, 0, length);
                           if (!io.Read(pBuffer, length, kTypeUltraSonic, 0))
                             RaiseCommandFailure();
                           return 1;
                         });
}

int32_t SetLEDNumber(uint8_t number) {
  return RunDeviceExport("SetLEDNumber", "<= SetLEDNumber ret=%d", [&](IoObject& io) {
    // Only the first of the eight bytes carries the number; the other seven are zero.
    const uint8_t data[8] = {number};
    Send(io, data, sizeof data, kTypeLedNumber, 0);
    return 1;
  });
}

int32_t ReadLEDNumber(uint8_t* pNumber) {
  return RunDeviceExport("ReadLEDNumber", "<= ReadLEDNumber ret=%d", [&](IoObject& io) {
    uint8_t button[16] = {};
    if (!io.Read(button, sizeof button, kTypeButton, 0)) RaiseCommandFailure();
    // The button record is read even when pNumber is null, so a failing device still fails the
    // export.
    if (pNumber) *pNumber = button[6];  // FuncNum
    return 1;
  });
}

int32_t InitializeScanProfileList(void) {
  return RunDeviceExport("InitializeScanProfileList", "<= InitializeScanProfileList ret=%d",
                         [](IoObject& io) {
                           const uint8_t zeros[8] = {};
                           // Qualifier 2 here; qualifier 0 reads the list info, and 1 reads or
                           // writes the list itself.
                           Send(io, zeros, sizeof zeros, kTypeScanProfile, 2);
                           return 1;
                         });
}

int32_t ReadScanProfileListInfo(uint32_t* pInfo) {
  return RunDeviceExport("ReadScanProfileListInfo", "<= ReadScanProfileListInfo ret=%d",
                         [&](IoObject& io) {
                           uint8_t wire[12] = {};
                           Read(io, wire, sizeof wire, kTypeScanProfile, 0);
                           // The three big-endian u32 values at offsets 0, 4 and 8 are handed back
                           // in host order; with a null pInfo the read still runs and nothing is
                           // written.
                           for (int i = 0; pInfo && i < 3; ++i)
                             pInfo[i] = plat::get_be32(wire + 4 * i);
                           return 1;
                         });
}

int32_t ReadScanProfileList(uint8_t* pBuffer, uint32_t length) {
  return RunDeviceExport("ReadScanProfileList", "<= ReadScanProfileList ret=%d",
                         [&](IoObject& io) {
                           // The list travels as raw bytes: no byte order is changed, and the
                           // caller's length is used as given.
                           Read(io, pBuffer, length, kTypeScanProfile, 1);
                           return 1;
                         });
}

int32_t WriteScanProfileList(const uint8_t* pBuffer, uint32_t length) {
  return RunDeviceExport("WriteScanProfileList", "<= WriteScanProfileList ret=%d",
                         [&](IoObject& io) {
                           Send(io, pBuffer, length, kTypeScanProfile, 1);
                           return 1;
                         });
}

int32_t WriteNetworkValue(uint16_t type, uint32_t length, const uint8_t* pData) {
  LogPrintf(1, "=> WriteNetworkValue");
  // Entry is traced here with the type and length, so the frame gets an empty name and traces only
  // the exit.
  LogPrintf(1, "Type %x, Legnth %d", type, length);
  return RunDeviceExport("", "<= WriteNetworkValue ret = %d", [&](IoObject& io) {
    // Every other type, and a null pData, is sent as the caller's bytes unchanged.
    if (type != kNetworkU32 || !pData) {
      Send(io, pData, length, kTypeNetwork, type);
      return 1;
    }
    // The host's u32 (its first n bytes), most significant byte first at that width.
    const uint32_t n = std::min<uint32_t>(length, 4);
    uint32_t value = 0;
    std::memcpy(&value, pData, n);
    uint8_t wire[4] = {};
    // Worked through: length 4 and value 0x11223344 send 11 22 33 44; with length 2 on a
    // little-endian host, input bytes 34 12 form 0x1234 and are sent as 12 34.
    for (uint32_t i = 0; i < n; ++i) wire[i] = static_cast<uint8_t>(value >> (8 * (n - 1 - i)));
    Send(io, wire, n, kTypeNetwork, type);
    return 1;
  });
}

int32_t ReadNetworkValue(uint16_t type, uint32_t length, uint8_t* pData) {
  LogPrintf(1, "=> ReadNetworkValue");
  LogPrintf(1, "Type %x, Legnth %d", type, length);
  return RunDeviceExport("", "<= ReadNetworkValue ret = %d", [&](IoObject& io) {
    // Read straight into the caller's buffer; the u32 type is then turned from big-endian into
    // host order in place.
    Read(io, pData, length, kTypeNetwork, type);
    // A u32 read shorter than 4 bytes is left in wire order.
    if (type == kNetworkU32 && length >= 4) {
      const uint32_t value = plat::get_be32(pData);
      std::memcpy(pData, &value, 4);
    }
    return 1;
  });
}

}  // extern "C"
