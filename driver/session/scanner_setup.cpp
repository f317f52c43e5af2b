/*
 * Runs the set-up each time a scanner becomes current: under the device lock it queries INQUIRY
 * data, option status, non-volatile memory and the endorser into process-wide globals, then sizes
 * the concern-area table from that INQUIRY data. Helpers raise CommandFailure on a failed command;
 * ConfigureSelectedScanner catches it once and turns it into the last status pair. g_ScannerSetUp
 * is cleared first and set only when every step succeeded.
 */
#include "session/scanner_setup.h"

#include <cstring>
#include <new>

#include "core/driver_state.h"
#include "core/failure.h"
#include "core/log.h"
#include "io/io_object.h"
#include "io/scsi_command.h"
#include "model/scanner.h"
#include "platform/bytes.h"
#include "platform/time.h"
#include "session/current_scanner.h"

namespace {

constexpr uint8_t kTypeOptionStatus = 0x64;
constexpr uint8_t kTypeEndorserTime = 0x48;
constexpr uint32_t kEndorserNvmSize = 0x80;
constexpr uint32_t kEndorserTimeSize = 7;

// Steps 2 to 6 of the set-up; a failed command raises.
void QueryScanner(IoObject& io, CScanner& model) {
  // A short answer or another scanner must find no byte of the one before.
  std::memset(g_InquiryData, 0, sizeof g_InquiryData);
  if (!io.Inquiry(g_InquiryData, sizeof g_InquiryData, 0)) {
    // The inquiry is retried once only on models with capability 42; otherwise the first failure
    // raises.
    if (!model.HasCapability(42) || !io.Inquiry(g_InquiryData, sizeof g_InquiryData, 0))
      RaiseCommandFailure();
  }
  if (model.HasCapability(46)) {
    if (!io.Read(g_OptionStatus, sizeof g_OptionStatus, kTypeOptionStatus, 0))
      RaiseCommandFailure();
    // When bit 0 of the option status is clear and INQUIRY byte 62 has none of the bits 0xA8 set,
    // bit 0 is forced on; for example byte 62 of 0x00 sets it.
    if (!(g_OptionStatus[0] & 0x01) && !(g_InquiryData[62] & 0xA8)) g_OptionStatus[0] |= 0x01;
  }
  // Models with capability 64 or 40 are not asked for their non-volatile memory; the record is
  // zeroed instead, so later readers find zeros rather than the previous scanner's data.
  if (model.HasCapability(64) || model.HasCapability(40))
    std::memset(&g_NVMData, 0, sizeof g_NVMData);
  else if (!ReadNVMDataInternal(io, &g_NVMData))
    RaiseCommandFailure();
  g_EndorserReady = io.IsEndorserReady() ? 1 : 0;
  g_EndorserAttached = io.IsEndorserAttached() ? 1 : 0;
  if (g_EndorserAttached == 1) {
    if (!io.EndorserInquiry(g_EndorserInquiry, sizeof g_EndorserInquiry)) RaiseCommandFailure();
    const scsi::CommandBlock readNvm = scsi::Read10(scsi::kTypeNvm, kEndorserNvmSize);
    if (!io.EndorserRawIo(readNvm.Bytes(), g_EndorserNVMData, sizeof g_EndorserNVMData, 0))
      RaiseCommandFailure();
    // The clock is sent only to an endorser that reports ready; an attached but unready one still
    // has its inquiry and memory read.
    if (g_EndorserReady) {
      const scsi::CommandBlock sendTime = scsi::Send10(kTypeEndorserTime, kEndorserTimeSize);
      plat::LocalTime t = plat::GetLocalTime();
      uint8_t stamp[kEndorserTimeSize];
      // The stamp is seven bytes: the year big-endian in bytes 0 and 1, then month, day, hour,
      // minute and second in one byte each.
      plat::put_be16(stamp, static_cast<uint16_t>(t.year));
      stamp[2] = static_cast<uint8_t>(t.month);
      stamp[3] = static_cast<uint8_t>(t.day);
      stamp[4] = static_cast<uint8_t>(t.hour);
      stamp[5] = static_cast<uint8_t>(t.minute);
      stamp[6] = static_cast<uint8_t>(t.second);
      // The byte count goes in the last argument here but in the third for the memory read above,
      // because this transfer sends bytes and that one receives them.
      if (!io.EndorserRawIo(sendTime.Bytes(), stamp, 0, sizeof stamp)) RaiseCommandFailure();
    }
  }
}

void SetUpConcernAreas() {
  // The old table is freed first, so a scanner without concern areas never keeps the previous
  // scanner's table.
  FreeConcernAreas();
  if (g_InquiryData[128] & 0x01) {
    // A count byte of 0 still yields one area.
    g_ConcernAreaCount = g_InquiryData[147] ? g_InquiryData[147] : 1;
    // The table is allocated only when INQUIRY byte 133 has bit 0x04, and its entries start as
    // null; otherwise the count is set but the table stays freed.
    if (g_InquiryData[133] & 0x04) g_ConcernAreaTable = new uint8_t*[g_ConcernAreaCount]();
  } else {
    g_ConcernAreaCount = 0;
  }
}

}  // namespace

bool ReadNVMDataInternal(IoObject& io, NVMData* nvm) {
  LogPrintf(1, "=> ReadNVMDataInternal");
  uint8_t wire[sizeof *nvm];
  bool ok = io.Read(wire, sizeof wire, scsi::kTypeNvm, 0);
  if (ok) {
    NVMDataFromWire(wire, nvm);
    LogNVMData("NVMData.", *nvm, true);
  }
  LogPrintf(1, "<= ReadNVMDataInternal ret = %d", ok ? 1 : 0);
  return ok;
}

bool ConfigureSelectedScanner() {
  IoObject* io = g_pIoObject;
  CScanner* model = g_pScanner;
  g_ScannerSetUp = false;
  if (!io || !model) {
    // Without an I/O object or a model no command is tried, and the status records that no scanner
    // is selected.
    StoreLastStatus(129, kLongNoScanner);
    return false;
  }
  IoLockHold hold;
  bool ok = false;
  try {
    // A refused lock is handled like any failed command: it goes to the CommandFailure handler and
    // stores the transport's status pair.
    if (!io->IoLockStart(&hold)) RaiseCommandFailure();
    QueryScanner(*io, *model);
    SetUpConcernAreas();
    g_FrontBackgroundRead = 0;
    g_RearBackgroundRead = 0;
    // Resetting the background flags and the last window makes the next job treat this scanner as
    // having nothing read yet.
    std::memset(g_LastWindow, 0, sizeof g_LastWindow);
    ok = true;
  } catch (const CommandFailure&) {
    StoreLastStatusFrom(*io);
  } catch (const std::bad_alloc&) {
    StoreLastStatus(152, kLongNoMemory);
  }
  // The lock is ended after every caught failure as well as after success, so a failed set-up does
  // not leave the device locked.
  io->IoLockEnd(&hold);
  g_ScannerSetUp = ok;
  return ok;
}

void ReleaseBackgroundRaster() {}
