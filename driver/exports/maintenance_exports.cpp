// Service and set-up exports: power-saving and power-off times, lamp, clock, scan-to-test,
// learning data, buttons, shading calibration with raw data, the calibration data in flash and
// the calibration handshake. Nearly each is one READ or SEND of a data type.
#include <algorithm>
#include <cstring>
#include <memory>

#include "core/driver_state.h"
#include "exports/export_frame.h"
#include "exports/maintenance.h"
#include "image/image_process.h"
#include "model/scanner.h"
#include "platform/bytes.h"
#include "platform/time.h"
#include "rm305xt/rm305xt.h"

namespace {

constexpr uint8_t kTypeLamp = 0xA0;
constexpr uint8_t kTypePowerSave = 0xA2;
// 0xA8 and 0xA9 mean one thing sent and another read.
constexpr uint8_t kTypeDateTime = 0xA8;
constexpr uint8_t kTypeScanToTest = 0xA8;
constexpr uint8_t kTypePowerOff = 0xA9;
constexpr uint8_t kTypeScanToTestData = 0xA9;
constexpr uint8_t kTypeLearning = 0xAA;
constexpr uint8_t kTypeCalibrationFile = 0xAD;
constexpr uint8_t kTypeShadingCommand = 0x93;
constexpr uint8_t kTypeShadingOffset = 0x88;
constexpr uint8_t kTypeRawInformation = 0x99;
constexpr uint8_t kTypeRawImage = 0x9A;
constexpr uint8_t kTypeFlashInformation = 0x6A;
constexpr uint8_t kTypeCalibrationFormat = 0x70;
constexpr uint8_t kTypeFlashData = 0x6B;

// These are the values of the one-byte lamp send. LampOn, LampOff and LampDim differ only in this
// byte.
constexpr uint8_t kLampOn = 1, kLampOff = 0, kLampDim = 5;
// ReadFlashRAMData reads flash data in pieces of at most 0x8000 bytes. A length of 0x18000 becomes
// three reads, and 0x9000 becomes 0x8000 followed by 0x1000.
constexpr uint32_t kFlashChunk = 0x8000;

// These capability ids are checked through Cap. Without 59 or 60, the date and scan-to-test
// exports log a skip and still answer 1.
constexpr uint32_t kCapRawDataMode = 37;
constexpr uint32_t kCapDateTime = 59;
constexpr uint32_t kCapScanToTest = 60;

// These are byte offsets into INQUIRY data. Bit 0x40 of byte 50 marks buttons and byte 92 gives
// their count. Bit 0x40 of byte 94 lets ReadRawData add its pack stage.
constexpr size_t kInqButtons = 50;
constexpr size_t kInqButtonCount = 92;
constexpr size_t kInqRawPack = 94;

// Process-wide, as the host set them (unguarded, as every caller is one service tool).
RawDataControl g_RawControl = {};
// This is the last command block stored by SendControlRawData. ReadRawData takes its raw mode and
// bytes per sample from it.
RawCommand g_RawCommand = {};
// This is the host-order copy of the last raw information reply. Its pixels per line feed
// RawCalibrationLineSize and the pack width in ReadRawData.
RawInformation g_RawInformation = {};
// This is 1 when the scanner had capability 37 at the last SendRawDataControl. Then
// ShadingCalibration, ReadFlashRAMInfo and ReadFlashRAMData take their raw-data paths instead of
// the flash and offset commands.
uint8_t g_RawDataMode = 0;

// Cap is false without a current scanner, so every capability-gated export treats a missing
// scanner as one lacking the capability.
bool Cap(uint32_t id) { return g_pScanner && g_pScanner->HasCapability(id); }

template <class T>
void Require(T* p) {
  // A null pointer raises the parameter error pair 151 before any device access, leaving the body
  // through its frame.
  if (!p) RaiseStatus(151, kLongParameterError);
}

// Runs body(io) under one hold of the device lock; body returns false on a transport failure.
template <class Body>
void WithLock(Body&& body) {
  // The body's result is used only to decide on raising: false becomes the command failure
  // carrying the transport's codes.
  WithDeviceLock([&](IoObject& io) {
    if (!body(io)) RaiseCommandFailure();
    return 0;
  });
}

// The lamp and light exports: a failure only leaves the status pair, the result stays 1.
template <class Body>
int32_t RunReportingOnly(const char* name, const char* exitFormat, Body&& body) {
  // Failures are caught inside the export body, so RunExport sees a normal return of 1. The caught
  // failure's pair is stored as the last status for the host to query.
  return RunExport(name, exitFormat, [&]() -> int32_t {
    try {
      WithLock(body);
    } catch (const CommandFailure&) {
      frame_detail::StoreFailure(g_pIoObject);
    } catch (const StatusFailure& f) {
      frame_detail::StoreFailure(f);
    }
    return 1;
  });
}

int32_t SendLamp(const char* name, const char* exitFormat, uint8_t value) {
  return RunReportingOnly(name, exitFormat,
                          [&](IoObject& io) { return io.Send(&value, 1, kTypeLamp, 0); });
}

int32_t SendBigEndian16(const char* name, const char* exitFormat, uint16_t value,
                        uint8_t type) {
  return RunExport(name, exitFormat, [&]() -> int32_t {
    // The 16-bit value goes out big-endian: 300 (0x012C) is sent as bytes 01 2C.
    uint8_t wire[2];
    plat::put_be16(wire, value);
    WithLock([&](IoObject& io) { return io.Send(wire, 2, type, 0); });
    return 1;
  });
}

// The bytes per line of the raw information: ppl scaled by the channel mode of the control.
uint32_t RawCalibrationLineSize() {
  // Channel modes 0 and 1 divide the pixel count by 8, modes 3 and 4 multiply it by 3, and any
  // other mode keeps it. For 2400 pixels this gives 300, 7200 or 2400 bytes.
  uint32_t size = g_RawInformation.wPixelsPerLine;
  const uint8_t mode = g_RawControl.byChannelMode;
  if (mode == 0 || mode == 1) size /= 8;
  else if (mode == 3 || mode == 4) size *= 3;
  return size;
}

bool LockedTransfer(bool send, uint8_t* buffer, uint32_t length, uint8_t type,
                    uint16_t qualifier, uint32_t* shortCode, uint32_t* longCode) {
  // Without a current transport no transfer is tried, and the outputs get 129 and the no-scanner
  // long code.
  IoObject* io = g_pIoObject;
  uint32_t s = 129, l = kLongNoScanner;
  bool ok = false;
  if (io) {
    IoLockHold hold;
    // The transfer runs only once the lock is taken. IoLockEnd is called either way, and the codes
    // are read after it, so a refused lock also reports the transport's codes.
    ok = io->IoLockStart(&hold) &&
         (send ? io->Send(buffer, length, type, qualifier)
               : io->ReadWithQualifier(buffer, length, type, qualifier, 0));
    io->IoLockEnd(&hold);
    s = io->GetReturnCode();
    l = io->GetLongStatus();
  }
  // The outputs are written only on failure. On success they keep whatever the caller put there.
  if (!ok) {
    if (shortCode) *shortCode = s;
    if (longCode) *longCode = l;
  }
  return ok;
}

}  // namespace

bool LockedRead(uint8_t* buffer, uint32_t length, uint8_t type, uint16_t qualifier,
                uint32_t* shortCode, uint32_t* longCode) {
  return LockedTransfer(false, buffer, length, type, qualifier, shortCode, longCode);
}

bool LockedSend(const uint8_t* buffer, uint32_t length, uint8_t type, uint16_t qualifier,
                uint32_t* shortCode, uint32_t* longCode) {
  return LockedTransfer(true, const_cast<uint8_t*>(buffer), length, type, qualifier, shortCode,
                        longCode);
}

extern "C" {

int32_t SetPowerSaveTime(uint16_t minutes) {
  return SendBigEndian16("SetPowerSaveTime", "<= SetPowerSaveTime ret=%d", minutes,
                         kTypePowerSave);
}

// This is a second export name that behaves exactly like SetPowerSaveTime.
int32_t SetPowerSavingTime(uint16_t minutes) { return SetPowerSaveTime(minutes); }

int32_t SendPowerOffTime(uint16_t time) {
  LogPrintf(1, "=> SendPowerOffTime");
  // The value is logged with its bytes swapped beside the plain value: 240 (0x00F0) shows as
  // 61440.
  LogPrintf(1, "wData=%d", static_cast<uint16_t>(time << 8 | time >> 8));
  LogPrintf(1, "Time=%d", time);
  // The entry line is logged above, so the frame gets an empty name.
  return SendBigEndian16("", "<= SendPowerOffTime ret=%d", time, kTypePowerOff);
}

int32_t LampOn(void) { return SendLamp("LampOn", "<= LampOn ret=%d", kLampOn); }
int32_t LampOff(void) { return SendLamp("LampOff", "<= LampOff ret=%d", kLampOff); }
int32_t LampDim(void) { return SendLamp("LampDim", "<= LampDim ret=%d", kLampDim); }

int32_t GetLightStatus(uint8_t* pStatus) {
  return RunReportingOnly("GetLightStatus", "<= GetLightStatus ret=%d", [&](IoObject& io) {
    Require(pStatus);
    uint8_t reply[2] = {};
    // Only the first of the two reply bytes is handed to the host.
    if (!io.Read(reply, sizeof reply, kTypeLamp, 0)) return false;
    *pStatus = reply[0];
    return true;
  });
}

int32_t SendDateTime(void) {
  return RunExport("SendDateTime", "<= SendDateTime ret = %d", []() -> int32_t {
    if (!Cap(kCapDateTime)) {
      LogPrintf(1, "Current scanner can not receieve SendDateTime. Skip this command.");
      return 1;
    }
    const plat::LocalTime t = plat::GetLocalTime();
    uint8_t block[9];
    // The block is nine bytes: the year as a big-endian 32-bit value, then month, day, hour,
    // minute and second in one byte each.
    plat::put_be32(block, static_cast<uint32_t>(t.year));
    const int rest[] = {t.month, t.day, t.hour, t.minute, t.second};
    for (int i = 0; i < 5; ++i) block[4 + i] = static_cast<uint8_t>(rest[i]);
    WithLock([&](IoObject& io) { return io.Send(block, sizeof block, kTypeDateTime, 0); });
    return 1;
  });
}

int32_t ScanToTestCommand(uint8_t* pBuffer) {
  return RunExport("ScanToTestCommand", "<= ScanToTestCommand ret=%d", [&]() -> int32_t {
    if (!Cap(kCapScanToTest)) {
      LogPrintf(1, "Current scanner can not receieve ScanToTest. Skip this command.");
      return 1;
    }
    Require(pBuffer);
    WithLock([&](IoObject& io) {
      // This reads 36 bytes into the host's buffer, which must hold at least that many.
      return io.ReadWithQualifier(pBuffer, 36, kTypeScanToTest, 0, 0);
    });
    // Only the first four bytes are turned from big-endian to host order in place. The other 32
    // stay as the scanner sent them.
    const uint32_t first = plat::get_be32(pBuffer);
    std::memcpy(pBuffer, &first, 4);
    return 1;
  });
}

int32_t ReadScanToTestData(uint32_t length, uint8_t* pBuffer) {
  return RunExport("ReadScanToTestData", "<= ReadScanToTestData ret=%d", [&]() -> int32_t {
    if (!Cap(kCapScanToTest)) {
      LogPrintf(1, "Current scanner can not receieve ScanToTest. Skip this command.");
      return 1;
    }
    WithLock([&](IoObject& io) {
      return io.ReadWithQualifier(pBuffer, length, kTypeScanToTestData, 0, 0);
    });
    return 1;
  });
}

int32_t ReadLearningStatus(uint32_t length, uint8_t* pBuffer) {
  return RunExport("ReadLearningStatus", "<= ReadLearningStatus ret=%d", [&]() -> int32_t {
    WithLock([&](IoObject& io) {
      return io.ReadWithQualifier(pBuffer, length, kTypeLearning, 0, 0);
    });
    return 1;
  });
}

int32_t SendLearningStatus(uint32_t length, const uint8_t* pBuffer) {
  return RunExport("SendLearningStatus", "<= SendLearningStatus ret=%d", [&]() -> int32_t {
    WithLock([&](IoObject& io) { return io.Send(pBuffer, length, kTypeLearning, 0); });
    return 1;
  });
}

int32_t IsCalibrationDataFileExist(uint8_t* pExist) {
  return RunExport("IsCalibrationDataFileExist", "<= IsCalibrationDataFileExist ret=%d",
                   [&]() -> int32_t {
                     Require(pExist);
                     uint8_t reply[64] = {};
                     WithLock([&](IoObject& io) {
                       return io.Read(reply, sizeof reply, kTypeCalibrationFile, 0);
                     });
                     *pExist = reply[25];
                     return 1;
                   });
}

int32_t InitialButton(ButtonInformation* pInfo) {
  return RunExport("InitialButton", "<= InitialButton ret = %d", [&]() -> int32_t {
    Require(pInfo);
    // The record is zeroed first, so a scanner without the button bit leaves kind and count at 0.
    std::memset(pInfo, 0, sizeof *pInfo);
    uint8_t inquiry[165] = {};
    WithLock([&](IoObject& io) { return io.Inquiry(inquiry, sizeof inquiry, 0); });
    if (inquiry[kInqButtons] & 0x40) {
      pInfo->dwKind = 3;
      pInfo->wCount = inquiry[kInqButtonCount];
    }
    return 1;
  });
}

int32_t ReadPushButton(ButtonStatus* pStatus) {
  return RunExport("ReadPushButton", "<= ReadPushButton ret = %d", [&]() -> int32_t {
    Require(pStatus);
    std::memset(pStatus, 0, sizeof *pStatus);
    // A running job holds the device lock: answer at once.
    if (IsJobRunning()) return 1;
    IoObject* io = g_pIoObject;
    if (!io) RaiseStatus(129, kLongNoScanner);
    const bool ok = io->GetButtonStatus(pStatus);
    // Eight bytes from reserved[1] on are cleared whether or not the read worked, before any
    // failure is raised.
    std::memset(&pStatus->reserved[1], 0, 8);
    if (!ok) RaiseCommandFailure();
    return 1;
  });
}

int32_t CheckPushButton(void) {
  // CheckPushButton, ResetPushButton and FlatbedTransLightSwitch only pass through the frame and
  // answer 1. No device command is sent.
  return RunExport("CheckPushButton", "<= CheckPushButton ret = %d", [] { return 1; });
}

int32_t ResetPushButton(void) {
  return RunExport("ResetPushButton", "<= ResetPushButton ret = %d", [] { return 1; });
}

int32_t FlatbedTransLightSwitch(void) {
  return RunExport("FlatbedTransLightSwitch", "<= FlatbedTransLightSwitch ret=%d",
                   [] { return 1; });
}

int32_t SendRawDataControl(const RawDataControl* pControl) {
  return RunExport("SendRawDataControl", "<= SendRawDataControl", [&]() -> int32_t {
    Require(pControl);
    // The control is only stored here. Nothing goes to the scanner until ShadingCalibration or the
    // raw reads use it.
    g_RawControl = *pControl;
    g_RawDataMode = Cap(kCapRawDataMode) ? 1 : 0;
    return 1;
  });
}

int32_t SendControlRawData(const RawCommand* pCommand, RawInformation* pInfo) {
  return RunExport("SendControlRawData", "<= SendControlRawData ret=%d", [&]() -> int32_t {
    Require(pCommand);
    Require(pInfo);
    g_RawCommand = *pCommand;
    // The command goes out as the host's bytes, with bytes 0-1 rewritten to hold wCommand
    // big-endian.
    uint8_t wire[sizeof(RawCommand)];
    std::memcpy(wire, &g_RawCommand, sizeof wire);
    plat::put_be16(wire, g_RawCommand.wCommand);
    uint8_t reply[sizeof(RawInformation)] = {};
    WithLock([&](IoObject& io) {
      // The send and the read share one lock hold. The read runs only after a successful send.
      return io.Send(wire, sizeof wire, kTypeShadingCommand, 0) &&
             io.Read(reply, sizeof reply, kTypeRawInformation, 0);
    });
    // Five 16-bit fields at offsets 0, 2, 4, 6 and 8 are turned from big-endian to host order.
    // Later bytes are kept as received.
    for (size_t at = 0; at <= 8; at += 2) {
      const uint16_t v = plat::get_be16(reply + at);
      std::memcpy(reply + at, &v, 2);
    }
    // The reply is kept for RawCalibrationLineSize and ReadRawData as well as handed back.
    std::memcpy(&g_RawInformation, reply, sizeof reply);
    *pInfo = g_RawInformation;
    return 1;
  });
}

int32_t ShadingCalibration(uint8_t channel) {
  return RunExport("ShadingCalibration", "<= ShadingCalibration ret=%d", [&]() -> int32_t {
    RawCommand block = {};
    block.wCommand = g_RawControl.wCommand;
    block.byRawMode = g_RawControl.byChannelMode;
    block.byByte9 = channel;
    block.byBytesPerSample = 1;
    block.reserved2[0] = 1;
    const uint8_t lineMode = g_RawControl.byLineMode;
    // Line modes 0, 1 and 5 are passed on. Any other line mode leaves the default of 1.
    if (lineMode == 0 || lineMode == 1 || lineMode == 5) block.reserved2[0] = lineMode;
    // In raw-data mode the block goes through SendControlRawData, a nested export with its own
    // trace lines, and its result is returned. The information it reads is dropped here but still
    // stored in g_RawInformation.
    if (g_RawDataMode) {
      RawInformation info = {};
      return SendControlRawData(&block, &info);
    }
    uint8_t wire[sizeof(RawCommand)];
    std::memcpy(wire, &block, sizeof wire);
    plat::put_be16(wire, block.wCommand);
    // 23-bit sign and magnitude.
    const int32_t offset = g_RawControl.lOffset;
    const uint32_t magnitude =
        offset < 0 ? 0u - static_cast<uint32_t>(offset) : static_cast<uint32_t>(offset);
    uint8_t value[8] = {};
    // The offset fills bytes 2-4 of an 8-byte block. Bit 7 of byte 2 is the sign and the next 23
    // bits are the magnitude, so -300 gives 80 01 2C and 300 gives 00 01 2C. Magnitudes wider than
    // 23 bits lose their top bits.
    value[2] = static_cast<uint8_t>((offset < 0 ? 0x80 : 0) | ((magnitude >> 16) & 0x7F));
    value[3] = static_cast<uint8_t>(magnitude >> 8);
    value[4] = static_cast<uint8_t>(magnitude);
    WithLock([&](IoObject& io) {
      return io.Send(wire, sizeof wire, kTypeShadingCommand, 0) &&
             io.Send(value, sizeof value, kTypeShadingOffset, 0);
    });
    return 1;
  });
}

int32_t ReadFlashRAMInfo(FlashRAMInfo* pInfo) {
  return RunExport("ReadFlashRAMInfo", "<= ReadFlashRAMInfo ret=%d", [&]() -> int32_t {
    Require(pInfo);
    // In raw-data mode no command is sent. The host gets fixed values plus the line size derived
    // from the last raw information.
    if (g_RawDataMode) {
      std::memset(pInfo, 0, sizeof *pInfo);
      pInfo->byBytesPerChannel = 1;
      pInfo->byFlags = 0x04;
      pInfo->dwFlashSize = 0xAABBCC;
      pInfo->dwCalibrationLineSize = RawCalibrationLineSize();
      return 1;
    }
    uint8_t* out = reinterpret_cast<uint8_t*>(pInfo);
    uint8_t format[32] = {};
    WithLock([&](IoObject& io) {
      // The flash information is read straight into the host's record. Two fields are then
      // overwritten in host order.
      return io.Read(out, sizeof *pInfo, kTypeFlashInformation, 0) &&
             io.Read(format, sizeof format, kTypeCalibrationFormat, 0);
    });
    // Bytes 6-9 of the reply hold the flash size big-endian. The format block gives pixels per
    // line in bytes 0-1 and bytes per channel in byte 2, so 2592 pixels at 2 bytes give a line
    // size of 2592 × 2 × 3 = 15552.
    const uint32_t flashSize = plat::get_be32(out + 6);
    const uint32_t pixelsPerLine = plat::get_be16(format);
    pInfo->dwFlashSize = flashSize;
    pInfo->dwCalibrationLineSize = pixelsPerLine * format[2] * 3;
    pInfo->byBytesPerChannel = format[2];
    pInfo->byFlags |= 0x04;
    LogPrintf(1, "flash size[1]=%d [2]=%d", flashSize, flashSize);
    LogPrintf(1, "califormat pixelPerline=%d byteperchannel=%d", pixelsPerLine, format[2]);
    return 1;
  });
}

int32_t ReadFlashRAMData(uint8_t* pBuffer, uint32_t length) {
  return RunExport("ReadFlashRAMData", "<= ReadFlashRAMData ret=%d", [&]() -> int32_t {
    Require(pBuffer);
    // The whole buffer is zeroed first, so bytes after a failed chunk read as 0.
    std::memset(pBuffer, 0, length);
    // Raw-data mode hands the whole call to ReadRawData, a nested export with its own trace lines.
    if (g_RawDataMode) return ReadRawData(pBuffer, length);
    const uint8_t flashType = g_pScanner ? g_pScanner->GetFlashDataType() : 0;
    WithLock([&](IoObject& io) {
      // Chunks are read between PrepareReadImage and FinishReadImage. The loop stops at the first
      // failing chunk, and FinishReadImage still runs before the two results are combined.
      if (!io.PrepareReadImage()) return false;
      bool ok = true;
      for (uint32_t done = 0; ok && done < length;) {
        const uint32_t n = std::min(kFlashChunk, length - done);
        LogPrintf(1, "read 0x6b type %d size=%d", flashType, n);
        ok = io.Read(pBuffer + done, n, kTypeFlashData, flashType);
        done += n;
      }
      return io.FinishReadImage() && ok;
    });
    return 1;
  });
}

int32_t ReadRawData(uint8_t* pBuffer, uint32_t length) {
  return RunExport("ReadRawData", "<= ReadRawData ret=%d", [&]() -> int32_t {
    Require(pBuffer);
    std::unique_ptr<ImageProcess> engine;
    ParamPixelWidth pack = {g_RawInformation.wPixelsPerLine};
    // The pack stage is used only when INQUIRY byte 94 has bit 0x40 and the last raw command asked
    // for mode 4. Otherwise the bytes are handed back exactly as read.
    if ((g_InquiryData[kInqRawPack] & 0x40) && g_RawCommand.byRawMode == 4) {
      engine = std::make_unique<ImageProcess>();
      const StageSpec stage = {kStagePx416ColorPack, &pack};
      if (!engine->Create(1, &stage) || !engine->Start())
        RaiseStatus(engine->dwStatus, engine->dwStatusLong);
    }
    uint32_t got = 0;
    WithLock([&](IoObject& io) {
      // got tells how many bytes arrived. Only the smaller of got and length is fed to the engine.
      if (!io.ReadImage(pBuffer, nullptr, length, kTypeRawImage, &got)) return false;
      if (!engine) return true;
      const uint8_t* out = nullptr;
      uint32_t outLength = 0;
      if (!engine->Process(pBuffer, std::min(got, length), &out, &outLength))
        RaiseStatus(engine->dwStatus, engine->dwStatusLong);
      // Never more than the host's buffer or what the engine made.
      const uint64_t wanted = uint64_t{g_RawCommand.byBytesPerSample} * pack.dwWidth * 3;
      // For example, 2 bytes per sample and 1000 pixels allow at most 6000 bytes, fewer if the
      // engine's output or the host buffer is smaller. The 64-bit product cannot wrap.
      const uint32_t n =
          static_cast<uint32_t>(std::min<uint64_t>({wanted, outLength, length}));
      // memmove is used, so the copy stays correct even if out lies inside pBuffer.
      std::memmove(pBuffer, out, n);
      return true;
    });
    return 1;
  });
}

int32_t ResetCalibrationData(uint16_t* pValue) {
  // There is no export frame here: no trace lines and no status change. The call always answers 1
  // and clears both calibration flags.
  if (pValue) *pValue = 1;
  g_CalibrationStarted = 0;
  g_CalibrationDone = 0;
  return 1;
}

int32_t DoCalibrationData(void) {
  return RunExport("DoCalibrationData", "<= DoCalibrationData ret = %d", []() -> int32_t {
    // The call answers 1 only when g_CalibrationDone is nonzero. After ResetCalibrationData or
    // InitializeDriver clears it, the call raises 254 with the calibrating long code.
    if (!g_CalibrationDone) RaiseStatus(254, kLongCalibrating);
    return 1;
  });
}

}  // extern "C"
