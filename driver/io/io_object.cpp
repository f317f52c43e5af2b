/*
 * Carries a SCSI-style command set over whatever transport a subclass supplies. Each command fills
 * one of the object's stored command blocks, and RunCommand or ReadBlock records the transfer and
 * hands the bytes to the virtual DoIo or DoImage; a failure leaves a long status code.
 * RequestSense reads sense data, and ProcessSense turns it into a long code and keeps the
 * end-of-page size and vendor values. ReadImage and ReadImageEx read a front and a rear block and
 * merge both outcomes into one status. The flags set by SetWindow, Scan and ReleaseUnit choose the
 * sense length and let FilterAfterIo hold back a multifeed reported before the first image read.
 */
#include "io/io_object.h"

#include <cstring>

#include "core/driver_state.h"
#include "core/log.h"
#include "device/text_util.h"

using scsi::CommandBlock;

// Stays null until set; while null, ClassifySide treats every command abort as refused.
bool (*IoObject::s_pfnModelAcceptsAbort)() = nullptr;

// Starts with an all-zero device record and both timeouts at 0.
IoObject::IoObject() {
  std::memset(&m_DeviceRecord, 0, sizeof m_DeviceRecord);
  SetTimeout(0, 0);
}

// The holds are given back before the lock is closed. The qualified call runs only the base
// teardown, which closes the device lock.
IoObject::~IoObject() {
  ReleaseAllHolds();
  IoObject::TerminateDevice();
}

void IoObject::SetTimeout(uint32_t in, uint32_t out) {
  LogPrintf(1, "=> IoObject::SetTimeout");
  m_dwTimeoutIn = in;
  m_dwTimeoutOut = out;
  LogPrintf(1, "Timeout--> In = %d Out = %d", in, out);
  LogPrintf(1, "<= IoObject::SetTimeout");
}

void IoObject::SetTransportNames(const char* interfaceName, const char* portName) {
  CopyTerminated(m_szInterfaceName, sizeof m_szInterfaceName, interfaceName);
  CopyTerminated(m_szPortName, sizeof m_szPortName, portName);
}

// A buffer with no zero byte anywhere in size is wiped entirely, so it is never read past its end
// as a string.
void IoObject::ClearIfUnterminated(char* text, size_t size) {
  if (std::memchr(text, 0, size) == nullptr) std::memset(text, 0, size);
}

bool IoObject::CheckDevice() {
  LogPrintf(1, "=> IoObject::CheckDevice");
  LogPrintf(1, "<= IoObject::CheckDevice");
  return true;
}

bool IoObject::Fail(uint32_t code) {
  SetLongStatus(code);
  return false;
}

// The recorded length is the data-in length, or the data-out length when there is no data-in: 0 in
// and 40 out records 40.
bool IoObject::RunCommand(CommandBlock& block, void* data, uint32_t inLen, uint32_t outLen) {
  m_dwTransferLength = inLen ? inLen : outLen;
  m_pTransferData = data;
  return DoIo(block.Bytes(), data, inLen, outLen);
}

// A data-in phase of fewer than 2 bytes is asked for as 2 bytes into a scratch buffer; the
// caller gets only the bytes it asked for.
bool IoObject::ReadBlock(CommandBlock& block, uint8_t* buf, uint32_t len, bool image) {
  // A null buffer, or a length over scsi::kMaxTransferLength, fails with a parameter error before
  // anything is sent.
  if (buf == nullptr || len > scsi::kMaxTransferLength) return Fail(kLongParameterError);
  uint8_t scratch[2] = {0, 0};
  const bool small = len < 2;
  uint8_t* target = small ? scratch : buf;
  const uint32_t ask = small ? 2 : len;
  // The media check carries its length in a one-byte allocation field; every other command uses
  // the transfer length.
  if (block.Opcode() == scsi::kMediaCheck)
    block.SetAllocationLength(static_cast<uint8_t>(ask));
  else
    block.SetTransferLength(ask);
  bool ok;
  if (image) {
    m_dwTransferLength = ask;
    m_pTransferData = target;
    uint32_t received = 0;
    ok = DoImage(block.Bytes(), target, ask, 0, &received);
    // For len 1 the device is asked for 2 bytes, m_dwReceived is capped at 1 and only one scratch
    // byte reaches buf.
    m_dwReceived = (small && received > len) ? len : received;
  } else {
    ok = RunCommand(block, target, ask, 0);
  }
  // The scratch bytes are copied whether or not the transfer succeeded.
  if (small) std::memcpy(buf, scratch, len);
  return ok;
}

bool IoObject::TestUnitReady(uint8_t control) {
  m_cmdTestUnitReady.SetControl(control);
  return RunCommand(m_cmdTestUnitReady, nullptr, 0, 0);
}

bool IoObject::TestUnitReadyDefault() { return TestUnitReady(0); }

bool IoObject::Inquiry(uint8_t* buf, uint32_t len, uint8_t unit) {
  // The allocation length is one byte, so len must be 1 to 255 and unit must be 0 to 7.
  if (buf == nullptr || len == 0 || len > 255 || unit > 7) return Fail(kLongParameterError);
  m_cmdInquiry.SetLogicalUnit(unit);
  m_cmdInquiry.SetAllocationLength(5);
  // The first step always reads the 5-byte header; a shorter buffer gets a scratch one.
  uint8_t header[5] = {};
  uint8_t* first = len >= 5 ? buf : header;
  if (!RunCommand(m_cmdInquiry, first, 5, 0)) return false;
  // Byte 4 of the header counts the bytes that follow it: 31 gives 36, cut to len. With len 3, the
  // header goes to scratch and then only 3 bytes are read into buf.
  uint32_t n = 5u + first[4];
  if (n > len) n = len;
  m_cmdInquiry.SetAllocationLength(static_cast<uint8_t>(n));
  if (!RunCommand(m_cmdInquiry, buf, n, 0)) return false;
  LogPrintf(1, "Dump Inquiry");
  LogHexDump(1, buf, n);
  return true;
}

bool IoObject::InquiryDefault(uint8_t* buf, uint32_t len) { return Inquiry(buf, len, 0); }

bool IoObject::RequestSense() {
  // The extended length is used only while a scan is active and the window asked for it.
  const uint8_t length = (m_bExtendedSense && m_bScanActive) ? scsi::kSenseExtendedLength
                                                             : scsi::kSenseShortLength;
  // No byte of an earlier answer may survive a shorter or failed one.
  m_SenseData.Clear();
  m_cmdRequestSense.SetAllocationLength(length);
  // On a transport failure the buffer stays cleared and the transport's status is kept.
  if (!RunCommand(m_cmdRequestSense, m_SenseData.Bytes(), length, 0)) return false;
  return ProcessSense();
}

bool IoObject::MediaCheck(uint8_t code, uint32_t len, uint8_t* buf) {
  if (len > 255) return Fail(kLongParameterError);
  m_cmdMediaCheck.SetMediaCode(code);
  return ReadBlock(m_cmdMediaCheck, buf, len, false);
}

bool IoObject::ReleaseUnit(uint8_t level) {
  // The scan counts as ended whatever the release returns. The next image read again counts as the
  // first, for multifeed holding.
  m_bScanActive = false;
  m_cmdReleaseUnit.SetReleaseLevel(level);
  const bool ok = RunCommand(m_cmdReleaseUnit, nullptr, 0, 0);
  m_bNoImageReadYet = true;
  return ok;
}

bool IoObject::ReserveUnit() { return RunCommand(m_cmdReserveUnit, nullptr, 0, 0); }

bool IoObject::Scan(bool first, bool second) {
  m_cmdScan.SetScanSides(first, second);
  // m_bScanActive follows the command's result, so a failed Scan leaves the short sense length in
  // use.
  m_bScanActive = RunCommand(m_cmdScan, nullptr, 0, 0);
  return m_bScanActive;
}

bool IoObject::SetWindow(const uint8_t* data, uint32_t len) {
  if ((data == nullptr && len > 0) || len > scsi::kMaxTransferLength)
    return Fail(kLongParameterError);
  // Only bytes the window data really holds are looked at.
  m_bExtendedSense = len > 40 && (data[40] == 2 || data[40] == 3);
  m_bMultifeedDetect = len > 65 && (data[65] & 0x40) != 0;
  m_cmdSetWindow.SetTransferLength(len);
  const bool ok = RunCommand(m_cmdSetWindow, const_cast<uint8_t*>(data), 0, len);
  m_bNoImageReadYet = true;
  return ok;
}

bool IoObject::ReadWithQualifier(uint8_t* buf, uint32_t len, uint8_t type, uint16_t qualifier,
                                 uint8_t byte3) {
  // The calibration flag is set only for the calibration-state type, and the read goes through
  // DoIo.
  m_cmdRead.SetCalibrationStateFlag(type == scsi::kTypeCalibrationState);
  m_cmdRead.SetDataType(type);
  m_cmdRead.SetTypeModifier(byte3);
  m_cmdRead.SetQualifier(qualifier);
  // This is cleared before the read, so a multifeed reported during this read is not held back by
  // FilterAfterIo.
  if (type == scsi::kTypeImage) m_bNoImageReadYet = false;
  const bool ok = ReadBlock(m_cmdRead, buf, len, false);
  // A held-back multifeed comes out once, turning the first successful image read into
  // kLongMultifeed and clearing the stored flag.
  if (ok && type == scsi::kTypeImage && m_bMultifeedDetect && m_bStoredMultifeed) {
    m_bStoredMultifeed = false;
    return Fail(kLongMultifeed);
  }
  return ok;
}

bool IoObject::Read(uint8_t* buf, uint32_t len, uint8_t type, uint8_t byte3) {
  return ReadWithQualifier(buf, len, type, scsi::kDefaultQualifier, byte3);
}

bool IoObject::ReadImageData(uint8_t* buf, uint32_t len, uint8_t type, uint16_t qualifier,
                             uint8_t byte3) {
  // Same as ReadWithQualifier, but the calibration flag is always off and the block goes through
  // DoImage, so m_dwReceived reports the delivered count.
  m_cmdRead.SetCalibrationStateFlag(false);
  m_cmdRead.SetDataType(type);
  m_cmdRead.SetTypeModifier(byte3);
  m_cmdRead.SetQualifier(qualifier);
  if (type == scsi::kTypeImage) m_bNoImageReadYet = false;
  const bool ok = ReadBlock(m_cmdRead, buf, len, true);
  if (ok && type == scsi::kTypeImage && m_bMultifeedDetect && m_bStoredMultifeed) {
    m_bStoredMultifeed = false;
    return Fail(kLongMultifeed);
  }
  return ok;
}

bool IoObject::Send(const uint8_t* buf, uint32_t len, uint8_t type, uint16_t qualifier) {
  // Shares m_cmdSend with EndorserSend; each call rewrites the type, qualifier and length.
  if ((buf == nullptr && len > 0) || len > scsi::kMaxTransferLength)
    return Fail(kLongParameterError);
  m_cmdSend.SetDataType(type);
  m_cmdSend.SetQualifier(qualifier);
  m_cmdSend.SetTransferLength(len);
  return RunCommand(m_cmdSend, const_cast<uint8_t*>(buf), 0, len);
}

bool IoObject::ObjectPosition(uint8_t kind) {
  m_cmdObjectPosition.SetPositionKind(kind);
  return RunCommand(m_cmdObjectPosition, nullptr, 0, 0);
}

namespace {

// Turns a sense key into a long code. Keys not listed give kLongUnknown.
uint32_t CodeFromKey(uint8_t key) {
  switch (key) {
    case 2:
      return kLongWarmUp;
    case 3:
    case 4:
    case 6:
    case 9:
      return 2004;
    case 5:
      return kLongParameterError;
    case 11:
      return kLongCommandAborted;
    default:
      return kLongUnknown;
  }
}

uint32_t CodeFromAscAscq(uint16_t a, uint8_t informationHigh) {
  // Two ranges map by offset: 0x800D to 0x8013 give 3201 to 3207, and 0x8016 to 0x801A give 3500
  // to 3504. For example, 0x800F gives 3201 + 2 = 3203.
  if (a >= 0x800D && a <= 0x8013) return 3201u + (a - 0x800D);
  if (a >= 0x8016 && a <= 0x801A) return 3500u + (a - 0x8016);
  switch (a) {
    case 0x1502:
      return 3001;
    case 0x1503:
      return 3002;
    case 0x1504:
      return 2008;
    case 0x1A00:
    case 0x2000:
    case 0x2600:
    case 0x2601:
    case 0x2602:
    case 0x2C02:
      return kLongParameterError;
    case 0x4401:
      return 3003;
    case 0x4402:
      return 3004;
    case 0x4403:
      return 2024;
    case 0x6000:
      return 2007;
    case 0x6001:
      return 3005;
    case 0x6002:
      return 3006;
    case 0x6200:
      return 2021;
    case 0x8001:
      // With an information high byte of 2 the result is 3302; with 0 it is 2013.
      return informationHigh != 0 ? 3300u + informationHigh : 2013u;
    case 0x8002:
      return 2014;
    case 0x8003:
      return 2015;
    case 0x8004:
      return kLongEndOfPage;
    case 0x8005:
      return kLongMultifeed;
    case 0x8007:
      return 196;
    case 0x8009:
      return 2013;
    case 0x800A:
      return kLongEndOfPageFront;
    case 0x800B:
      return kLongEndOfPageList;
    case 0x800C:
      return kLongEndOfPageList2;
    case 0x8015:
      return kLongMultifeedEndOfPage;
    case 0x801C:
      return 2033;
    case 0x801D:
      return 3211;
    case 0x9000:
    case 0xA001:
      return 2001;
    default:
      return kLongUnknown;
  }
}

}  // namespace

bool IoObject::ProcessSense() {
  LogPrintf(1, "=> IoObject::ProcessSense()");
  const uint8_t errorCode = m_SenseData.ErrorCode();
  // The top bit is dropped, so 0xF0 is treated as 0x70. Any other code, 0 included, becomes the
  // long code itself. For 0x70 and 0x7F the key decides, unless a nonzero ASC/ASCQ overrides it.
  const uint8_t e = errorCode & 0x7F;
  uint32_t code;
  uint16_t a = 0;
  if (e != 0x70 && e != 0x7F) {
    code = e;
  } else {
    code = CodeFromKey(m_SenseData.Key());
    a = m_SenseData.AscAscq();
    if (a != 0) code = CodeFromAscAscq(a, m_SenseData.InformationHigh());
  }
  SetLongStatus(code);
  const bool ok = code == 0;
  if (ok) {
    // The values are cleared on success, so an old end-of-page size cannot reach ClassifySide.
    m_dwEOPSize = m_dwSenseValue1 = m_dwSenseValue2 = m_dwSenseValue3 = 0;
  } else {
    m_dwEOPSize = m_SenseData.Information();
    m_dwSenseValue1 = m_SenseData.Vendor1();
    m_dwSenseValue2 = m_SenseData.Vendor2();
    m_dwSenseValue3 = m_SenseData.Vendor3();
  }
  LogPrintf(1, "Sense data -- ASC & ASCQ = %x sense errorcode = %d long-error = %i", a, errorCode,
            static_cast<int>(code));
  LogPrintf(1, "<= IoObject::ProcessSense() ret = %d", ok ? 1 : 0);
  return ok;
}

// ---- Image read with end-of-page handling ----

struct IoObject::ImageSide {
  bool given = false;
  bool read = false;
  // The long status of this side's read; 0 on success.
  uint32_t code = 0;
  // False stops the rear read and fails the whole image read with this side's code.
  bool keepGoing = true;
  bool endOfPage = false;
  bool multifeed = false;
  bool abortAccepted = false;
  // Starts as the requested size and is cut to the end-of-page size when that fits.
  uint32_t count = 0;
  uint32_t received = 0;  // what this side's DoImage delivered
};

// Sets a side's flags from its code. isRear and ex change only the log text and whether an abort
// may be accepted.
void IoObject::ClassifySide(ImageSide* s, bool rear, bool ex) {
  auto takeEndOfPageSize = [&] {
    s->endOfPage = true;
    const uint32_t size = s->count;
    // With size 1000, an end-of-page size of 600 gives a count of 600. A size of 1200 only logs,
    // and the count stays 1000.
    if (m_dwEOPSize > size) {
      if (!ex && !rear)
        LogPrintf(1,
                  "IoObject::ReadImage() detect error : Front EOP size=%d exceed transfer size, "
                  "change to %d",
                  m_dwEOPSize, size);
      else if (ex && !rear)
        LogPrintf(1,
                  "IoObject::ReadImageEx() detect error : Front EOP size = %d exceed transfer "
                  "size, change to %d",
                  m_dwEOPSize, size);
      else if (!ex)
        LogPrintf(1,
                  "IoObject::ReadImage() detect error : Rear EOP size=%d exceed transfer size, "
                  "change to %d",
                  m_dwEOPSize, size);
      else
        LogPrintf(1,
                  "IoObject::ReadImageEx() detect error : Rear EOP size=%d exceed transfer size, "
                  "change to %d",
                  m_dwEOPSize, size);
    } else {
      s->count = m_dwEOPSize;
    }
  };
  switch (s->code) {
    case kLongOk:
      break;
    case kLongEndOfPage:
    case kLongEndOfPageFront:
      takeEndOfPageSize();
      break;
    case kLongMultifeedEndOfPage:
      takeEndOfPageSize();
      s->multifeed = true;
      // A multifeed lets reading go on only when multifeed detection was asked for in the window.
      s->keepGoing = m_bMultifeedDetect;
      break;
    case kLongMultifeed:
      s->multifeed = true;
      s->keepGoing = m_bMultifeedDetect;
      break;
    case kLongEndOfPageList:
    case kLongEndOfPageList2:
      break;
    case kLongCommandAborted: {
      // An abort is accepted only for the front or an Ex read, with an endorser attached and the
      // model hook set and answering true.
      const bool accepted = (!rear || ex) && g_EndorserAttached != 0 && s_pfnModelAcceptsAbort &&
                            s_pfnModelAcceptsAbort();
      s->keepGoing = accepted;
      s->abortAccepted = accepted;
      break;
    }
    default:
      s->keepGoing = false;
      break;
  }
}

bool IoObject::ReadImageCommon(uint8_t* front, uint8_t* rear, uint32_t size, uint8_t type,
                               uint32_t* got, bool ex) {
  LogPrintf(1, "Front = %x Rear = %x type = %d size = %d",
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(front)),
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(rear)), type, size);
  uint32_t gotLocal = size;
  ImageSide f, r;
  f.given = front != nullptr;
  r.given = rear != nullptr;
  f.count = r.count = size;
  // m_dwReceived is zeroed first, so a plain Read, which never sets it, leaves received at 0.
  auto readSide = [&](ImageSide* s, uint8_t* buf, bool isRear) {
    s->read = true;
    m_dwReceived = 0;
    const bool ok = ex ? ReadImageData(buf, size, type, scsi::kDefaultQualifier, 0)
                       : Read(buf, size, type, 0);
    s->received = m_dwReceived;
    s->code = ok ? 0 : GetLongStatus();
    ClassifySide(s, isRear, ex);
  };
  if (f.given) readSide(&f, front, false);
  // ReadImageEx: a front that ended the page leaves nothing for the rear.
  if (r.given && f.keepGoing && !(ex && f.code == kLongEndOfPage)) readSide(&r, rear, true);

  // Each side counts what it received: both blocks of one read are written with one size, so
  // two sides that brought different counts cannot make a sound block pair.
  gotLocal = ex ? (f.read ? f.received : r.received) : (f.given ? f.count : r.count);
  const bool countsDiffer = ex && f.read && r.read && f.received != r.received;

  const char* errorLine =
      ex ? "IoObject::ReadImageEx Error Code Front = %d, Rear = %d"
         : "IoObject::ReadImage() Error Code Front = %d, Rear = %d";
  bool ok = false;
  // The outcomes rank in this order: a side that stopped, differing Ex counts, end of page,
  // multifeed, accepted abort, all good, and any other code. Only the two failing cases report 0
  // bytes.
  if ((f.read && !f.keepGoing) || (r.read && !r.keepGoing)) {
    gotLocal = 0;
    LogPrintf(1, errorLine, f.code, r.code);
    SetLongStatus((f.read && !f.keepGoing) ? f.code : r.code);
  } else if (countsDiffer) {
    gotLocal = 0;
    LogPrintf(1,
              "IoObject::ReadImageEx detect error : Front size = %d Rear size = %d, both sides "
              "must bring the same size",
              f.received, r.received);
    SetLongStatus(kLongSystemError);
  } else if (f.endOfPage || r.endOfPage) {
    if (f.given && r.given) {
      if (f.endOfPage != r.endOfPage)
        LogPrintf(1,
                  ex ? "IoObject::ReadImageEx detect error : Front EOP = %d RearEOP = %d, not "
                       "both page have EOP"
                     : "IoObject::ReadImage() detect error : Front EOP = %d RearEOP = %d, not "
                       "both page have EOP",
                  f.endOfPage ? 1 : 0, r.endOfPage ? 1 : 0);
      else if (f.count != r.count)
        LogPrintf(1,
                  ex ? "IoObject::ReadImageEx detect error : Front EOP size = %d RearEOP size = "
                       "%d, both page does different EOP size"
                     : "IoObject::ReadImage() detect error : Front EOP size = %d RearEOP size = "
                       "%d, both page does different EOP size",
                  f.count, r.count);
    }
    // End of page wins over a plain multifeed and becomes the combined multifeed end-of-page code
    // when either side saw a multifeed.
    SetLongStatus((f.multifeed || r.multifeed) ? uint32_t{kLongMultifeedEndOfPage} : uint32_t{kLongEndOfPage});
  } else if (f.multifeed || r.multifeed) {
    SetLongStatus(kLongMultifeed);
  } else if (f.abortAccepted || r.abortAccepted) {
    SetLongStatus(kLongCommandAborted);
  } else if (f.code == 0 && r.code == 0) {
    ok = true;
  } else {
    // An end-of-page list reported by the rear alone is still the rear's event.
    SetLongStatus(f.code != 0 ? f.code : r.code);
    LogPrintf(1, errorLine, f.code, r.code);
  }
  // The count is written even when false is returned.
  if (got) *got = gotLocal;
  return ok;
}

bool IoObject::ReadImage(uint8_t* front, uint8_t* rear, uint32_t size, uint8_t type,
                         uint32_t* got) {
  return ReadImageCommon(front, rear, size, type, got, false);
}

bool IoObject::ReadImageEx(uint8_t* front, uint8_t* rear, uint32_t size, uint8_t type,
                           uint32_t* got) {
  return ReadImageCommon(front, rear, size, type, got, true);
}

void IoObject::BeforeIo(const uint8_t*, void*, uint32_t, uint32_t) {}

void IoObject::FilterAfterIo(const uint8_t*, void*, uint32_t, uint32_t, bool* result) {
  // A multifeed reported before the first image read, with detection on, is stored and the failure
  // turned into success. ReadWithQualifier or ReadImageData later returns it once.
  if (m_bNoImageReadYet && m_bMultifeedDetect && !*result && GetLongStatus() == kLongMultifeed) {
    m_bStoredMultifeed = true;
    SetLongStatus(kLongOk);
    *result = true;
    LogPrintf(1,
              "IoObject::FilterAfterIo ==> Multifeed before 1st read image, store multifeed "
              "event and reset error");
  }
}

bool IoObject::PrepareReadImage() {
  LogPrintf(1, "=> IoObject::PrepareReadImage");
  LogPrintf(1, "<= IoObject::PrepareReadImage");
  return true;
}

bool IoObject::FinishReadImage() {
  LogPrintf(1, "=> IoObject::FinishReadImage");
  LogPrintf(1, "<= IoObject::FinishReadImage");
  return true;
}

bool IoObject::ProcessEndoserData() {
  LogPrintf(1, "=> IoObject::ProcessEndoserData");
  LogPrintf(1, "<= IoObject::ProcessEndoserData");
  return true;
}

// ---- Endorser hooks ----

bool IoObject::EndorserInquiry(uint8_t* buf, uint32_t len) {
  // The base endorser hooks report no endorser and fill any buffer they are given with zeros.
  if (buf && len) std::memset(buf, 0, len);
  return true;
}
bool IoObject::IsEndorserAttached() { return false; }
bool IoObject::EndorserRawIo(const uint8_t*, uint8_t* data, uint32_t inLen, uint32_t) {
  if (data && inLen) std::memset(data, 0, inLen);
  return true;
}
uint32_t IoObject::GetEndorserError() { return 0; }
bool IoObject::IsEndorserOptionPresent() { return false; }
uint32_t IoObject::IsEndorserOptionOn() { return 0; }
bool IoObject::PrepareEndorserPage() { return false; }
bool IoObject::ReadMicrData(uint8_t* out) {
  // Always zeroes exactly 16 bytes, so out must hold at least 16.
  if (out) std::memset(out, 0, 16);
  return true;
}
bool IoObject::IsEndorserReady() { return false; }
bool IoObject::ReservedSlot32() { return true; }
bool IoObject::EndorserDoIo(const uint8_t*, uint8_t* data, uint32_t inLen, uint32_t) {
  if (data && inLen) std::memset(data, 0, inLen);
  return true;
}
// Builds the send block like Send, but passes it to the virtual EndorserDoIo instead of DoIo and
// does no length check.
bool IoObject::EndorserSend(uint8_t type, uint16_t qualifier, uint32_t len, const uint8_t* data) {
  m_cmdSend.SetDataType(type);
  m_cmdSend.SetQualifier(qualifier);
  m_cmdSend.SetTransferLength(len);
  return EndorserDoIo(m_cmdSend.Bytes(), const_cast<uint8_t*>(data), 0, len);
}
bool IoObject::EndorserSendNoQualifier(uint8_t type, uint32_t len, const uint8_t* data) {
  return EndorserSend(type, 0, len, data);
}
