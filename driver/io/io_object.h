// Base of the scanner transports: turns driver operations into scanner commands and owns the
// device lock that serialises the command sequences of all processes on one scanner.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/status.h"
#include "device/device_record.h"
#include "io/button_status.h"
#include "io/scsi_command.h"

namespace plat {
class NamedLock;
}

// One acquisition of the device lock. IoLockEnd gives back only a hold that IoLockStart gave,
// and only once, so a caller whose wait timed out never releases somebody else's hold.
struct IoLockHold {
  uintptr_t value = 0;
  bool Held() const { return value != 0; }
};

// Long codes of the command layer besides those of core/status.h.
enum : uint32_t {
  kLongCommandAborted = 2010,
  kLongMultifeedEndOfPage = 2027,
  kLongMultifeed = 3101,
  kLongEndOfPageFront = 64001,
  kLongEndOfPageList = 64002,
  kLongEndOfPageList2 = 64003,
};

// Filled by the job start, read by the I/O thread and the model.
struct GammaArea {
  uint8_t tables[8][256];
  uint8_t channelMap[6];
  uint8_t channelCount;
};

class IoObject : public KQObj {
 public:
  IoObject();
  virtual ~IoObject();
  IoObject(const IoObject&) = delete;
  IoObject& operator=(const IoObject&) = delete;

  // Copies the record and opens its device lock (its lock name); 2023 when the lock cannot be
  // had. A transport may write a changed record back (a new device handle).
  virtual bool InitializeDevice(DeviceRecord* record);
  // Gives back every hold of this object and closes the lock.
  virtual bool TerminateDevice();
  // True while the device is still there.
  virtual bool CheckDevice();

  // ---- Scanner commands. Each fails with the transport's long code. ----
  virtual bool TestUnitReady(uint8_t control);
  virtual bool TestUnitReadyDefault();
  // Two steps: 5 bytes, then 5 + the additional length, at most len (1..255).
  virtual bool Inquiry(uint8_t* buf, uint32_t len, uint8_t unit);
  virtual bool InquiryDefault(uint8_t* buf, uint32_t len);
  virtual bool RequestSense();
  virtual bool MediaCheck(uint8_t code, uint32_t len, uint8_t* buf);
  virtual bool ReleaseUnit(uint8_t level);
  virtual bool ReserveUnit();
  virtual bool Scan(bool first, bool second);
  virtual bool SetWindow(const uint8_t* data, uint32_t len);
  virtual bool ReadWithQualifier(uint8_t* buf, uint32_t len, uint8_t type, uint16_t qualifier,
                                 uint8_t byte3);
  virtual bool Read(uint8_t* buf, uint32_t len, uint8_t type, uint8_t byte3);
  // Front and rear block of one image read (either may be null) with end-of-page handling.
  virtual bool ReadImage(uint8_t* front, uint8_t* rear, uint32_t size, uint8_t type,
                         uint32_t* got);
  virtual bool Send(const uint8_t* buf, uint32_t len, uint8_t type, uint16_t qualifier);
  virtual bool ObjectPosition(uint8_t kind);
  // Decodes the sense data into the long code; true when it reports no error.
  virtual bool ProcessSense();
  virtual bool ReadImageData(uint8_t* buf, uint32_t len, uint8_t type, uint16_t qualifier,
                             uint8_t byte3);
  virtual bool ReadImageEx(uint8_t* front, uint8_t* rear, uint32_t size, uint8_t type,
                           uint32_t* got);
  virtual bool ProcessEndoserData();

  // ---- Endorser hooks: no transport of this system has an endorser. ----
  virtual bool EndorserInquiry(uint8_t* buf, uint32_t len);
  virtual bool IsEndorserAttached();
  virtual bool EndorserRawIo(const uint8_t* block, uint8_t* data, uint32_t inLen,
                             uint32_t outLen);
  virtual uint32_t GetEndorserError();
  virtual bool IsEndorserOptionPresent();
  virtual uint32_t IsEndorserOptionOn();
  virtual bool PrepareEndorserPage();
  virtual bool ReadMicrData(uint8_t* out);
  virtual bool IsEndorserReady();
  virtual bool ReservedSlot32();
  virtual bool EndorserDoIo(const uint8_t* block, uint8_t* data, uint32_t inLen,
                            uint32_t outLen);
  virtual bool EndorserSend(uint8_t type, uint16_t qualifier, uint32_t len, const uint8_t* data);
  virtual bool EndorserSendNoQualifier(uint8_t type, uint32_t len, const uint8_t* data);

  // ---- Transport ----
  // One command: block, then inLen bytes in or outLen bytes out, then the status phase.
  virtual bool DoIo(const uint8_t* block, void* data, uint32_t inLen, uint32_t outLen) = 0;
  // One image block; *received is the byte count delivered.
  virtual bool DoImage(const uint8_t* block, void* data, uint32_t inLen, uint32_t outLen,
                       uint32_t* received) = 0;
  virtual void BeforeIo(const uint8_t* block, void* data, uint32_t inLen, uint32_t outLen);
  // Keeps a multifeed reported before the page's first image read for that read.
  virtual void FilterAfterIo(const uint8_t* block, void* data, uint32_t inLen, uint32_t outLen,
                             bool* result);
  virtual bool GetButtonStatus(ButtonStatus* status) = 0;
  virtual bool PrepareReadImage();
  virtual bool FinishReadImage();

  // Waits up to the lock time-out; on time-out sets long code 2000 and returns false holding
  // nothing. A lost device is re-initialised once (still lost: 2019, holding nothing).
  virtual bool IoLockStart(IoLockHold* hold);
  virtual void IoLockEnd(IoLockHold* hold);

  void SetTimeout(uint32_t in, uint32_t out);
  // "Global\KQDrv2006ACCESS" followed by the letters and digits of input.
  static void GetLockName(const char* input, char* output, size_t outputSize);
  // Zeroes the text when none of its size bytes is 0.
  static void ClearIfUnterminated(char* text, size_t size);

  // ---- State read by the I/O thread, the model and the exports ----
  const DeviceRecord& Record() const { return m_DeviceRecord; }
  const scsi::SenseData& Sense() const { return m_SenseData; }
  uint32_t EndOfPageSize() const { return m_dwEOPSize; }
  uint32_t SenseValue1() const { return m_dwSenseValue1; }
  uint32_t SenseValue2() const { return m_dwSenseValue2; }
  uint32_t SenseValue3() const { return m_dwSenseValue3; }
  uint32_t ReceivedCount() const { return m_dwReceived; }
  bool MultifeedDetection() const { return m_bMultifeedDetect; }
  bool ScanActive() const { return m_bScanActive; }
  uint32_t TimeoutIn() const { return m_dwTimeoutIn; }
  // The transport's interface and port names (the ability records report them); set when the
  // transport is initialised, empty before.
  const char* InterfaceName() const { return m_szInterfaceName; }
  const char* PortName() const { return m_szPortName; }
  uint32_t TimeoutOut() const { return m_dwTimeoutOut; }

  GammaArea m_Gamma = {};

  // The model layer answers whether a scanner abort still lets the read go on (capability 47);
  // only asked when an endorser is attached. Null: it does not.
  static bool (*s_pfnModelAcceptsAbort)();

  static constexpr uint32_t kLockTimeoutMs = 10000;

  // The last InitializeDevice failed because the device lock's folder or file was refused
  // (one that others could tamper with), not because the device is absent.
  bool LockRefused() const { return m_bLockRefused; }

 protected:
  // Opens the named device lock; false when the OS refuses or the name is empty.
  bool OpenDeviceLock(const char* lockName);
  void CloseDeviceLock();
  // An end of page that carries no sense: no size or sense value of an earlier check
  // condition may reach the end-of-page comparison or the job's packet.
  void ClearEndOfPageReport() {
    m_dwEOPSize = m_dwSenseValue1 = m_dwSenseValue2 = m_dwSenseValue3 = 0;
  }

  // At most 15 characters each are kept.
  void SetTransportNames(const char* interfaceName, const char* portName);

  DeviceRecord m_DeviceRecord;
  uint32_t m_dwReceived = 0;  // set by the transport's DoImage
  bool m_bLockRefused = false;

 private:
  struct ImageSide;
  bool ReadBlock(scsi::CommandBlock& block, uint8_t* buf, uint32_t len, bool image);
  bool RunCommand(scsi::CommandBlock& block, void* data, uint32_t inLen, uint32_t outLen);
  bool Fail(uint32_t code);
  bool ReadImageCommon(uint8_t* front, uint8_t* rear, uint32_t size, uint8_t type,
                       uint32_t* got, bool ex);
  void ClassifySide(ImageSide* side, bool rear, bool ex);
  std::shared_ptr<plat::NamedLock> CurrentLock();
  void ReleaseAllHolds();
  // The hold is still one this object gave (a rebuild of the device takes every hold back).
  bool HoldGiven(const IoLockHold& hold);

  uint32_t m_dwTimeoutIn = 0;
  uint32_t m_dwTimeoutOut = 0;
  char m_szInterfaceName[16] = {};
  char m_szPortName[16] = {};
  bool m_bMultifeedDetect = false;
  bool m_bStoredMultifeed = false;
  bool m_bNoImageReadYet = false;
  scsi::SenseData m_SenseData;
  uint32_t m_dwEOPSize = 0;
  uint32_t m_dwSenseValue1 = 0;
  uint32_t m_dwSenseValue2 = 0;
  uint32_t m_dwSenseValue3 = 0;
  bool m_bExtendedSense = false;
  bool m_bScanActive = false;

  scsi::CommandBlock m_cmdTestUnitReady{scsi::kTestUnitReady};
  scsi::CommandBlock m_cmdRequestSense{scsi::kRequestSense};
  scsi::CommandBlock m_cmdMediaCheck{scsi::kMediaCheck};
  scsi::CommandBlock m_cmdInquiry{scsi::kInquiry};
  scsi::CommandBlock m_cmdReserveUnit{scsi::kReserveUnit};
  scsi::CommandBlock m_cmdReleaseUnit{scsi::kReleaseUnit};
  scsi::CommandBlock m_cmdScan{scsi::kScan};
  scsi::CommandBlock m_cmdSetWindow{scsi::kSetWindow};
  scsi::CommandBlock m_cmdRead{scsi::kRead10};
  scsi::CommandBlock m_cmdSend{scsi::kSend10};
  scsi::CommandBlock m_cmdObjectPosition{scsi::kObjectPosition};

  uint32_t m_dwTransferLength = 0;
  void* m_pTransferData = nullptr;

  // The device lock and the holds this object gave out. A hold's value is this object's own
  // token (never reused), so a stale hold can never release a later one.
  struct GivenHold {
    uintptr_t token;
    uintptr_t lockHold;
    std::shared_ptr<plat::NamedLock> lock;
  };
  std::mutex m_lockGuard;
  std::shared_ptr<plat::NamedLock> m_deviceLock;
  std::vector<GivenHold> m_holds;
  uintptr_t m_lastToken = 0;
  // Taken around the check of the device and its rebuild.
  std::mutex m_rebuildGuard;
};
