/*
 * Carries the driver's SCSI-style command blocks to a USB scanner through the CNT96226
 * vendor-command stage, and finds and brings up such scanners. A command goes out as a 10-byte
 * block with its out data. The in data are read next, then a 4-byte status word; a nonzero word
 * leads to RequestSense. DoIo serves plain commands; DoImage reads image blocks by polling the
 * stage's information record and then reading device memory at the announced address.
 * GetDeviceList probes each enumerated device under its named lock through DoSimpleIo, which
 * stores no status pair; InitializeDevice checks the chosen record against the device and relists
 * once when the handle no longer matches.
 */
#include "io/asic_io.h"

#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/log.h"
#include "platform/bytes.h"
#include "platform/named_lock.h"
#include "platform/sync.h"
#include "platform/time.h"
#include "usb/nt96226.h"
#include "usb/service_message.h"

namespace {

// The handle last brought up; device listings on several threads bring up devices at once.
std::atomic<int> g_hCurrentDevice{0};

// Bytes of the status word read after each command's data phase.
constexpr uint32_t kStatusWordSize = 4;
constexpr uint32_t kNvmRecordSize = 128;
// Inquiry length asked for while listing; it goes out as a one-byte allocation length, so it must
// stay below 256, and it covers byte 62 read for the scan methods.
constexpr uint32_t kListInquirySize = 165;
// The serial text sits at bytes 46..69 of the NVM record, where NVMData has its SN field.
constexpr uint32_t kNvmSerialOffset = 46;
constexpr uint32_t kNvmSerialSize = 24;

// A transfer is tried three times, 1 ms apart; each failed try is traced with its number.
template <class F>
bool Try3(const char* failTrace, F&& transfer) {
  // Example: a transfer that fails twice and then succeeds traces the text with 1 and 2, sleeps 1
  // ms after each and returns true; three failures trace 1, 2 and 3 with two sleeps.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    if (transfer()) return true;
    LogPrintf(1, "%s%d", failTrace, attempt);
    if (attempt < 3) plat::SleepMs(1);
  }
  return false;
}

// Lock name of a handle: the letter whose code is 64 + handle.
void LockNameForHandle(int handle, char* out, size_t size) {
  // Handle 1 gives the input "\A" and handle 3 gives "\C"; the list probe and the bring-up both
  // use this, so they meet on the same lock.
  const char input[3] = {'\\', static_cast<char>(64 + handle), '\0'};
  IoObject::GetLockName(input, out, size);
}

// A probe's hold on the device lock, given back on every path.
class ProbeLock {
 public:
  // False with the reason traced when the lock's folder or file is refused.
  bool Open(const char* name) {
    std::string why;
    lock_ = plat::NamedLock::Open(name, &why);
    if (!lock_) LogPrintf(1, "Device lock %s refused: %s", name, why.c_str());
    return lock_ != nullptr;
  }
  // Only valid after Open returned true, since lock_ is used unchecked; a zero hold means the lock
  // was not acquired.
  bool Acquire(uint32_t timeoutMs) {
    hold_ = lock_->Acquire(timeoutMs);
    return hold_ != 0;
  }
  void Release() {
    // Does nothing without a lock or a hold and clears the hold, so the destructor does not
    // release a second time.
    if (lock_ && hold_) lock_->Release(hold_);
    hold_ = 0;
  }
  ~ProbeLock() { Release(); }

 private:
  std::unique_ptr<plat::NamedLock> lock_;
  uintptr_t hold_ = 0;
};

bool ReadId(CNT96226* cnt, int handle, uint8_t code, uint16_t* id) {
  // Two bytes, big-endian on the wire; *id keeps its value when the command fails.
  uint8_t raw[2] = {0, 0};
  if (!cnt->VenderCmd_GetData(handle, code, raw, sizeof raw)) return false;
  *id = plat::get_be16(raw);
  return true;
}

// Text field from fixed-width scanner bytes, trailing blanks removed.
void CopyTrimmed(char* field, size_t fieldSize, const uint8_t* bytes, size_t count) {
  std::memset(field, 0, fieldSize);
  // Keeps the field's last byte for the terminator: 16 bytes copy whole into a 64-byte field, but
  // 8 bytes into an 8-byte field copy only 7.
  if (count >= fieldSize) count = fieldSize - 1;
  std::memcpy(field, bytes, count);
  // Walks back from the end of the copied text, clearing blanks until a non-blank; a field of only
  // blanks ends empty.
  for (size_t i = count; i > 0 && field[i - 1] == ' '; --i) field[i - 1] = '\0';
}

void CopyText(char* field, size_t fieldSize, const char* text) {
  std::memset(field, 0, fieldSize);
  // Copies at most fieldSize - 1 bytes, stopping at the text's terminator; the rest stays zero.
  std::memcpy(field, text, strnlen(text, fieldSize - 1));
}

// The serial text of the NVM record (24 bytes, cleared when it has no terminator).
void SerialFromNvm(const uint8_t* nvm, char out[kNvmSerialSize + 1]) {
  std::memcpy(out, nvm + kNvmSerialOffset, kNvmSerialSize);
  out[kNvmSerialSize] = '\0';
  IoObject::ClearIfUnterminated(out, kNvmSerialSize);
}

scsi::CommandBlock NvmReadBlock() {
  // A READ(10) of the 128-byte NVM record, shared by the list probe and the bring-up check.
  return scsi::Read10(scsi::kTypeNvm, kNvmRecordSize, scsi::kDefaultQualifier);
}

}  // namespace

// The handle last given to InitializeDeviceOnce, set before its checks run.
int CAsicIO::GetCurrentDeviceHandle() { return g_hCurrentDevice; }

CAsicIO::CAsicIO(DeviceFilter filter) : m_filter(filter) {
  LogPrintf(1, "=> CAsicIO::CAsicIO");
  // Each object starts with its own stage; InitializeDeviceOnce replaces it when its library is
  // not loaded.
  pStage = std::make_unique<CNT96226>();
  LogPrintf(1, "<= CAsicIO::CAsicIO");
}

CAsicIO::~CAsicIO() {
  LogPrintf(1, "=> CAsicIO::~CAsicIO,pStage=%d",
            static_cast<int>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pStage.get()))));
  if (pStage) pStage->Close();
  pStage.reset();
  LogPrintf(1, "<= CAsicIO::~CAsicIO");
}

bool CAsicIO::TerminateDevice() {
  LogPrintf(1, "=> CAsicIO::TerminateDevice,pStage=%d",
            static_cast<int>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pStage.get()))));
  // With no stage there is nothing to close, which counts as success; the base class is torn down
  // in either case.
  const int ret = pStage ? pStage->Close() : 1;
  IoObject::TerminateDevice();
  LogPrintf(1, "<= CAsicIO::TerminateDevice ret = %d", ret);
  return ret != 0;
}

bool CAsicIO::CheckDevice() {
  LogPrintf(1, "=> CAsicIO::CheckDevice");
  const bool ok = pStage->ConnectIsAvailable(m_hDevice) != 0;
  LogPrintf(1, "<= CAsicIO::CheckDevice ret = %d", ok ? 1 : 0);
  return ok;
}

bool CAsicIO::ReadStatusWord(const char* failTrace) {
  uint8_t raw[kStatusWordSize] = {};
  // Cleared first, so a failed read leaves 0 and no stale device status.
  m_dwStatus = 0;
  if (!Try3(failTrace, [&] {
        return pStage->VenderCmd_GetData(m_hDevice, kAsicStatus, raw, sizeof raw) != 0;
      })) {
    // After three failed tries the pair is set to a system error here, so callers only return
    // false.
    SetLongStatus(kLongSystemError);
    LogSystemError();
    return false;
  }
  std::memcpy(&m_dwStatus, raw, sizeof m_dwStatus);  // the chip's records are in host order
  return true;
}

bool CAsicIO::DoIo(const uint8_t* block, void* data, uint32_t inLen, uint32_t outLen) {
  LogPrintf(1, "=> CAsicIO::DoIo code = 0x%02X - 0x%02X", block[0], block[2]);
  // A null buffer is allowed only when the command moves no data in either direction.
  if (data == nullptr && (inLen > 0 || outLen > 0)) {
    SetLongStatus(kLongParameterError);
    LogPrintf(1, "<= CAsicIO::DoIo ret = %d", 0);
    return false;
  }
  // The broker carries at most this much read data: a longer READ must not reach the device,
  // which would wait for a data phase that never comes.
  if (pStage->IsBrokered() && inLen > broker::kReadDataSize) {
    LogPrintf(1, "Broker: %u bytes exceed %u", static_cast<unsigned>(inLen),
              static_cast<unsigned>(broker::kReadDataSize));
    SetLongStatus(kLongSystemError);
    LogPrintf(1, "<= CAsicIO::DoIo ret = %d", 0);
    return false;
  }
  LogPrintf(1, "IO Send command 10 bytes");
  // The out data travel in the same transfer as the 10-byte block: an 8-byte payload makes one
  // 18-byte SetData.
  std::vector<uint8_t> buffer(scsi::kCommandSize + outLen);
  std::memcpy(buffer.data(), block, scsi::kCommandSize);
  if (outLen > 0) std::memcpy(buffer.data() + scsi::kCommandSize, data, outLen);

  bool phasesOk = Try3("DoIo Send scsi command error(A)", [&] {
    return pStage->VenderCmd_SetData(m_hDevice, kAsicCommand, buffer.data(),
                                     static_cast<unsigned>(buffer.size())) != 0;
  });
  if (phasesOk) {
    LogPrintf(1, "System send command 10 bytes + data %d bytes", outLen);
    if (inLen > 0) {
      LogPrintf(1, "IO total need to receive data %d bytes", inLen);
      // Reached only when the command phase went through; the in data fill the caller's buffer
      // directly.
      phasesOk = Try3("DoIo Read get data error(A)", [&] {
        return pStage->VenderCmd_GetData(m_hDevice, kAsicCommand, data, inLen) != 0;
      });
      LogPrintf(1, "System total receive data %d bytes", inLen);
    }
  }

  bool ok = phasesOk;
  // The status word is read even after a lost phase, so the device's own report can take the place
  // of the system error.
  if (!ReadStatusWord("DoIo Read status error(A)")) {
    ok = false;
  } else {
    bool senseReported = false;
    // A REQUEST SENSE command is not followed by another one, even when its status word is
    // nonzero.
    if (m_dwStatus != 0 && block[0] != scsi::kRequestSense) {
      // When RequestSense returns false the call fails and no system error is set over what it
      // left; when it returns true, ok stays as the phases made it.
      if (!RequestSense()) {
        ok = false;
        senseReported = true;
      }
    }
    // A lost command or data phase is a failure even when the device has nothing to report.
    if (!phasesOk && !senseReported) SetLongStatus(kLongSystemError);
  }
  LogPrintf(1, "<= CAsicIO::DoIo ret = %d", ok ? 1 : 0);
  return ok;
}

bool CAsicIO::DoImage(const uint8_t* block, void* data, uint32_t inLen, uint32_t outLen,
                      uint32_t* received) {
  LogPrintf(1, "=> CAsicIO::DoImage code = 0x%02X - 0x%02X", block[0], block[2]);
  uint32_t got = 0;
  bool ok = false;
  // Image transfers run under their own timeout; every path below breaks out of the do-while, so
  // the idle timeout is always set back at the end.
  pStage->DeviceTimeOutSet(m_hDevice, kImageTimeOut);
  do {
    if (data == nullptr && (inLen > 0 || outLen > 0)) {
      SetLongStatus(kLongParameterError);
      break;
    }
    std::vector<uint8_t> buffer(scsi::kCommandSize + outLen);
    std::memcpy(buffer.data(), block, scsi::kCommandSize);
    if (outLen > 0) std::memcpy(buffer.data() + scsi::kCommandSize, data, outLen);
    if (!Try3("Send scsi command error(A)", [&] {
          return pStage->VenderCmd_SetData(m_hDevice, kAsicCommand, buffer.data(),
                                           static_cast<unsigned>(buffer.size())) != 0;
        })) {
      SetLongStatus(kLongSystemError);
      break;
    }
    LogPrintf(1, "System send command 10 bytes + data %d bytes", outLen);
    if (inLen > 0) LogPrintf(1, "IO total need to receive data %d bytes", inLen);

    // Poll the image-ready record; a device that stays not ready is given up after a while.
    DataInformation& info = pStage->Information();
    const uint64_t pollStart = plat::GetMonotonicMs();
    bool ready = false;
    for (;;) {
      // Cleared before each poll so that a failed read leaves no value from the previous one.
      std::memset(&info, 0, sizeof info);
      if (!Try3("Read data information error(A)", [&] {
            return pStage->VenderCmd_GetData(m_hDevice, kAsicImageInfo, &info, sizeof info) != 0;
          })) {
        SetLongStatus(kLongSystemError);
        break;
      }
      if (info.Status == kInfoNotReady) {
        LogPrintf(1, "Information.Status = %d", info.Status);
        // The limit counts from the first poll: a device that stays not ready for kNotReadyLimitMs
        // ends with a system error.
        if (plat::GetMonotonicMs() - pollStart >= kNotReadyLimitMs) {
          LogPrintf(1, "Image data not ready after %d ms", kNotReadyLimitMs);
          SetLongStatus(kLongSystemError);
          break;
        }
        plat::SleepMs(1);
        continue;
      }
      if (info.Status == kInfoReady) {
        ready = true;
      } else if (info.Status == kInfoAborted) {
        SetLongStatus(kLongCommandAborted);
        LogPrintf(1, "Information.Status = %d", info.Status);
      } else if (info.Status == kInfoEndOfPage) {
        // Every byte of the page came in ready blocks; this record carries none.
        SetLongStatus(kLongEndOfPage);
        ClearEndOfPageReport();
        LogPrintf(1, "EOP_Information.Status = %d, Information.Addr = %d", info.Status, info.Addr);
        LogPrintf(1, "EOP_Information.A = %d, Information.B = %d", info.A, info.B);
      } else {
        SetLongStatus(kLongUnknown);
        LogPrintf(1, "Information.Status = %d", info.Status);
      }
      // Every status but ready ends the poll with ok false; an end of page is reported this way
      // too, through its long status.
      break;
    }
    if (!ready) break;

    LogPrintf(1, "Information.Status = %d, Information.Addr = %d", info.Status, info.Addr);
    uint32_t n = 0;
    // Multiplied in 64 bits so that the product of two large counts cannot wrap before it is
    // compared with inLen.
    const uint64_t size = static_cast<uint64_t>(info.A) * info.B;
    // Address 0 with size 0 is an empty block: n stays 0, and the call goes on to the status word
    // and can succeed with 0 bytes received.
    if (info.Addr == 0) {
      LogPrintf(1, "Read data information error(A) Information.Addr = %d", info.Addr);
      // A block the device announces at no address cannot be read: taking it as empty would
      // lose its bytes unseen.
      if (size > 0) {
        SetLongStatus(kLongUnknown);
        break;
      }
    } else {
      if (size > inLen) {
        // Never more than the caller's buffer holds.
        LogPrintf(1, "Information.A = %d, Information.B = %d exceed transfer size %d", info.A,
                  info.B, inLen);
        SetLongStatus(kLongUnknown);
        break;
      }
      // Example: A 2480 and B 8 make 19840 bytes, read whole when inLen is at least 19840.
      n = static_cast<uint32_t>(size);
    }
    // *received gets this size once the block is accepted; it stays 0 when the call ends earlier.
    got = n;
    if (n > 0) {
      std::memset(data, 0, n);
      if (!Try3("Read data error(A)", [&] {
            return pStage->MemoryRead(m_hDevice, info.Addr, n, data) != 0;
          })) {
        SetLongStatus(kLongSystemError);
        break;
      }
    }
    LogPrintf(1, "System total receive data %d bytes", n);

    if (!ReadStatusWord("Read status error(A)")) break;
    // As in DoIo, a nonzero status word leads to RequestSense except after REQUEST SENSE itself,
    // but here a false RequestSense always fails the call.
    if (m_dwStatus != 0 && block[0] != scsi::kRequestSense && !RequestSense()) break;
    ok = true;
  } while (false);
  if (received) *received = got;
  pStage->DeviceTimeOutSet(m_hDevice, kIdleTimeOut);
  LogPrintf(1, "<= CAsicIO::DoImage ret = %d", ok ? 1 : 0);
  return ok;
}

bool CAsicIO::GetButtonStatus(ButtonStatus* status) {
  LogPrintf(1, "=> CAsicIO::GetButtonStatus");
  if (status == nullptr) {
    SetLongStatus(kLongParameterError);
    LogPrintf(1, "<= CAsicIO::GetButtonStatus ret = %d", 0);
    return false;
  }
  // IoLockEnd below runs whether or not IoLockStart succeeded.
  IoLockHold hold;
  bool ok = false;
  if (IoLockStart(&hold)) {
    uint8_t record[sizeof(ButtonStatus)] = {};
    // The 16-byte record is read into a local buffer and copied out only on success, so *status is
    // untouched on failure.
    if (Read(record, sizeof record, scsi::kTypeButton, 0)) {
      std::memcpy(status, record, sizeof record);
      if (status->PressState != 0) {
        LogPrintf(1, "GetButtonStatus.PressState = %d", status->PressState);
        LogPrintf(1, "GetButtonStatus.FuncNum = %d", status->FuncNum);
        for (int i = 0; i < 5; ++i)
          LogPrintf(1, "GetButtonStatus.ButtonIndex[%d] = %d", i, status->ButtonIndex[i]);
      }
      ok = true;
    }
  }
  // Also reached when IoLockStart failed; the short code comes from whatever return code that
  // failure left.
  if (!ok) StoreLastShortCode(GetReturnCode());
  IoLockEnd(&hold);
  LogPrintf(1, "<= CAsicIO::GetButtonStatus ret = %d", ok ? 1 : 0);
  return ok;
}

bool CAsicIO::DoSimpleIo(CNT96226* cnt, int handle, const uint8_t* block, void* data,
                         uint32_t inLen, uint32_t outLen) {
  // A null stage or block gives false with no trace and no status pair.
  if (cnt == nullptr || block == nullptr) return false;
  LogPrintf(1, "=> CAsicIO::DoSimpleIo code = 0x%02X - 0x%02X", block[0], block[2]);
  LogPrintf(1, "IO Send command 10 bytes");
  uint8_t command[scsi::kCommandSize];
  // Unlike DoIo, the block is sent alone and the data go in a transfer of their own; with both
  // lengths set, only the in data move.
  std::memcpy(command, block, sizeof command);
  bool ok = true;
  const char* failure = nullptr;
  if (!cnt->VenderCmd_SetData(handle, kAsicCommand, command, sizeof command)) {
    failure = "Send scsi command error(A)";
  } else if (inLen > 0) {
    if (!cnt->VenderCmd_GetData(handle, kAsicCommand, data, inLen)) failure = "Read data error(A)";
  } else if (outLen > 0) {
    if (!cnt->VenderCmd_SetData(handle, kAsicCommand, data, outLen)) failure = "Send data error(A)";
  }
  if (failure == nullptr) {
    uint8_t status[kStatusWordSize];
    // The status word is read but not examined: a nonzero one does not fail the call, and no sense
    // is asked for.
    if (!cnt->VenderCmd_GetData(handle, kAsicStatus, status, sizeof status))
      failure = "Read status error(A)";
  }
  // Failures are only traced and logged, with no status pair stored, so GetDeviceList leaves the
  // pair as it was.
  if (failure != nullptr) {
    LogPrintf(1, "%s", failure);
    LogSystemError();
    ok = false;
  }
  LogPrintf(1, "<= CAsicIO::DoSimpleIo ret = %d", ok ? 1 : 0);
  return ok;
}

bool CAsicIO::GetDeviceList(DeviceRecord** records, uint32_t* count, DeviceFilter filter) {
  LogPrintf(1, "=> CAsicIO::GetDeviceList");
  *records = nullptr;
  *count = 0;
  // Listing uses a stage of its own, not an object's, so it needs no CAsicIO.
  auto cnt = std::make_unique<CNT96226>();
  const bool enumerated = cnt->EnumAvailableDevice() != 0;
  const int found = enumerated ? cnt->DeviceCount() : 0;
  // One record per enumerated device; fewer may be filled, and n counts only the complete ones.
  DeviceRecord* list = found > 0 ? AllocDeviceRecords(static_cast<uint32_t>(found)) : nullptr;
  uint32_t n = 0;
  for (int i = 0; list != nullptr && i < found; ++i) {
    const int handle = cnt->DeviceHandle(i);
    if (!cnt->ConnectToDevice(handle)) {
      LogSystemError();
      continue;
    }
    char lockName[sizeof(DeviceRecord::szLockName)];
    LockNameForHandle(handle, lockName, sizeof lockName);
    // Declared inside the loop, so every later continue gives the lock back before the next device
    // is probed.
    ProbeLock lock;
    // A refused lock is listed all the same, probed without it as after a wait that runs out,
    // so that bringing it up refuses it with its reason instead of "no scanner".
    const bool locked = lock.Open(lockName);
    // A device whose lock another process holds is in the middle of its command sequence:
    // probing it would break that sequence.
    if (locked && !lock.Acquire(kLockTimeoutMs)) {
      LogPrintf(1, "Device handle %d is in use (%s), skip it", handle, lockName);
      continue;
    }
    uint16_t vendorId = 0, productId = 0;
    if (!ReadId(cnt.get(), handle, kAsicVendorId, &vendorId) ||
        !ReadId(cnt.get(), handle, kAsicProductId, &productId))
      continue;

    // Written at list[n] but counted only at the end: a device skipped below leaves this slot to
    // the next one, which clears it first.
    DeviceRecord& rec = list[n];
    std::memset(&rec, 0, sizeof rec);
    CopyText(rec.szLockName, sizeof rec.szLockName, lockName);
    rec.hDevice = handle;
    rec.kind = DEVICE_USB;
    rec.id.usb.wVendorId = vendorId;
    rec.id.usb.wProductId = productId;
    LogPrintf(1, "Device %d USB ID = %04X : %04X", n, vendorId, productId);
    // The filter sees only the handle, lock name, kind and USB ids; the texts are filled after it
    // passes.
    if (filter && !filter(rec)) continue;

    uint8_t inquiry[kListInquirySize] = {};
    scsi::CommandBlock inquiryBlock(scsi::kInquiry);
    inquiryBlock.SetAllocationLength(static_cast<uint8_t>(kListInquirySize));
    uint8_t nvm[kNvmRecordSize] = {};
    const scsi::CommandBlock nvmBlock = NvmReadBlock();
    if (!DoSimpleIo(cnt.get(), handle, inquiryBlock.Bytes(), inquiry, sizeof inquiry, 0) ||
        !DoSimpleIo(cnt.get(), handle, nvmBlock.Bytes(), nvm, sizeof nvm, 0))
      continue;
    // Inquiry bytes 8..15 give the vendor, bytes 16..31 the product and byte 62 the scan methods.
    CopyTrimmed(rec.szVendor, sizeof rec.szVendor, inquiry + 8, 8);
    CopyTrimmed(rec.szProduct, sizeof rec.szProduct, inquiry + 16, 16);
    rec.byScanMethods = inquiry[62];
    char serial[kNvmSerialSize + 1];
    SerialFromNvm(nvm, serial);
    CopyText(rec.szSerial, sizeof rec.szSerial, serial);
    ++n;
  }
  // With no complete record the list is freed, and the caller keeps null and 0.
  if (n == 0) {
    FreeDeviceRecords(list);
  } else {
    *records = list;
    *count = n;
  }
  cnt.reset();
  LogPrintf(1, "<= CAsicIO::GetDeviceList");
  // False only when enumeration failed or AllocDeviceRecords returned null; no device found, or
  // every one skipped, still gives true with a count of 0.
  return enumerated && (found == 0 || list != nullptr);
}

bool CAsicIO::InitializeDevice(DeviceRecord* record) { return InitializeDeviceOnce(record, true); }

bool CAsicIO::InitializeDeviceOnce(DeviceRecord* record, bool mayRelist) {
  LogPrintf(1, "=> CAsicIO::InitializeDevice");
  SetTransportNames("USB", "USB");
  // The object's record is updated unless it is itself the record passed in.
  if (record != &m_DeviceRecord) std::memcpy(&m_DeviceRecord, record, sizeof m_DeviceRecord);
  m_hDevice = record->hDevice;
  // Set before the checks, so it names this handle even when the bring-up fails.
  g_hCurrentDevice = m_hDevice;
  if (!pStage->IsLibraryLoaded()) pStage = std::make_unique<CNT96226>();

  bool ok = false;
  bool failed = false;
  bool matched = false;
  // A handle that cannot be connected is neither failed nor matched, so it goes on to the
  // relisting below.
  if (pStage->ConnectToDevice(m_hDevice)) {
    char lockName[sizeof(DeviceRecord::szLockName)];
    LockNameForHandle(m_hDevice, lockName, sizeof lockName);
    ProbeLock lock;
    uint8_t nvm[kNvmRecordSize] = {};
    const scsi::CommandBlock nvmBlock = NvmReadBlock();
    uint16_t vendorId = 0, productId = 0;
    bool idsRead = false;
    char serial[kNvmSerialSize + 1] = {};
    m_bLockRefused = false;
    // Only a refused lock sets m_bLockRefused; CreateAsicIO then hands out the status left here.
    if (!lock.Open(lockName)) {
      SetLongStatus(kLongSystemError);
      m_bLockRefused = true;
      failed = true;
    } else if (!lock.Acquire(kLockTimeoutMs) ||
               !DoSimpleIo(pStage.get(), m_hDevice, nvmBlock.Bytes(), nvm, sizeof nvm, 0)) {
      // A busy lock or a failed NVM read fails at once, with no relisting.
      SetLongStatus(kLongSystemError);
      failed = true;
    } else {
      // Ids that cannot be read leave matched false, which leads to the relisting.
      idsRead = ReadId(pStage.get(), m_hDevice, kAsicVendorId, &vendorId) &&
                ReadId(pStage.get(), m_hDevice, kAsicProductId, &productId);
      SerialFromNvm(nvm, serial);
      // The lock is given back before the base bring-up below.
      lock.Release();
      LogPrintf(1, "Check device handle %d is USB: VID = %04X PID = %04X SN = %s", m_hDevice,
                vendorId, productId, serial);
      // A record with no serial matches any device with its ids; otherwise the serial must match
      // in full.
      const bool serialOk =
          record->szSerial[0] == '\0' ||
          std::strncmp(record->szSerial, serial, sizeof record->szSerial) == 0;
      matched = record->kind == DEVICE_USB && idsRead &&
                record->id.usb.wVendorId == vendorId && record->id.usb.wProductId == productId &&
                serialOk;
      if (!matched) LogPrintf(1, "It does not match the traget USB ID. Reset is necessary.");
    }
  }

  if (!failed) {
    if (matched) {
      ok = IoObject::InitializeDevice(record);
    } else if (mayRelist) {
      // The device may have come back under another handle: look for it once.
      DeviceRecord* list = nullptr;
      uint32_t n = 0;
      // The result is not checked: when listing fails, n stays 0 and the search finds nothing.
      GetDeviceList(&list, &n, m_filter);
      const DeviceRecord* again = nullptr;
      for (uint32_t i = 0; i < n && again == nullptr; ++i) {
        const DeviceRecord& r = list[i];
        if (r.kind == record->kind && r.id.usb.wProductId == record->id.usb.wProductId &&
            r.id.usb.wVendorId == record->id.usb.wVendorId &&
            (record->szSerial[0] == '\0' ||
             std::strncmp(r.szSerial, record->szSerial, sizeof r.szSerial) == 0))
          again = &r;
      }
      if (again != nullptr) {
        // The found record overwrites the caller's, so its handle is the one the second try uses;
        // mayRelist false keeps this to one relisting.
        std::memcpy(record, again, sizeof *record);
        ok = InitializeDeviceOnce(record, false);
      } else {
        SetLongStatus(kLongNoScanner);
      }
      FreeDeviceRecords(list);
    } else {
      SetLongStatus(kLongNoScanner);
    }
  }
  // Any failure closes the stage and tears down the base class.
  if (!ok) TerminateDevice();
  LogPrintf(1, "<= CAsicIO::InitializeDevice ret = %d", ok ? 1 : 0);
  return ok;
}

bool AsicIoGetDeviceList(DeviceFilter filter, DeviceRecord** records, uint32_t* count) {
  // Only reorders the arguments for callers outside the class.
  return CAsicIO::GetDeviceList(records, count, filter);
}

IoObject* CreateAsicIO(const DeviceRecord& record, DeviceFilter filter, uint32_t* refused) {
  try {
    auto io = std::make_unique<CAsicIO>(filter);
    // A copy, so a relisting inside InitializeDevice leaves the caller's record as it was.
    DeviceRecord copy = record;
    if (!io->InitializeDevice(&copy)) {
      // A refusal code is handed out only for a refused lock; every other failure gives just null.
      if (refused && io->LockRefused()) *refused = io->GetLongStatus();
      return nullptr;
    }
    return io.release();
  } catch (...) {
    return nullptr;
  }
}
