/*
 * Runs a scan job's I/O thread, which sets up the device once, then scans page by page and writes
 * each block of image data and each page event as packets into the front I/O pipe. Setup derives
 * the job inputs from the scan parameters and the duplex transfer kind, and sends background,
 * imprinter, scan-length, compression, calibration and filter data. Page sends the window and
 * gamma when needed, starts the scan, then ReadLoop and PageEnd read the blocks and write image,
 * end-of-page, info, MICR, status and release-unit packets. Page state is reset on each page, but
 * carry_ and shift_ cross pages when one block holds the end of one page and the start of the
 * next. Any failed step throws StageFailure with the current stage; IOThread catches it once,
 * HandleFailure writes a final error sequence, and End always runs.
 */
#include "job/io_thread.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/driver_state.h"
#include "core/held_values.h"
#include "core/log.h"
#include "core/status.h"
#include "image/image_process.h"
#include "io/io_object.h"
#include "job/background.h"
#include "job/calibration.h"
#include "job/job.h"
#include "job/job_state.h"
#include "job/packet.h"
#include "job/page.h"
#include "job/pipe.h"
#include "job/reader.h"
#include "job/scan_settings.h"
#include "model/scanner.h"
#include "platform/bytes.h"
#include "session/current_scanner.h"

// Set once a window descriptor has gone out; together with g_LastWindow it lets a later page skip
// resending the window when the scan parameters have not changed.
uint8_t g_WindowSent = 0;
// Set after gamma tables are sent and cleared whenever a new window goes out, so the gamma always
// follows a fresh window.
uint8_t g_GammaSent = 0;

namespace {

// Status pairs: the short code goes into a packet's dwStatus or dwMessageStatus, the long one into
// the matching Long field, and the long one is also compared with the transport's long status.
constexpr uint32_t kMultifeed = 187, kMultifeedLong = 3101;
constexpr uint32_t kSkew = 253, kSkewLong = 2033;
constexpr uint32_t kAbort = 159, kAbortLong = 2010;
constexpr uint32_t kEndOfPageLong = 2022;
// An entry of the end-of-page list that reports a multifeed instead of an offset.
constexpr uint32_t kMultifeedInList = 0xFF008005u;
// Upper bound on the entries read from one end-of-page list, so a list without its terminating 0
// still ends.
constexpr uint32_t kMaxEndOfPageEntries = 256;

// The caller must keep byte inside g_InquiryData, because no range check is made.
bool InquiryBit(size_t byte, uint8_t bit) { return (g_InquiryData[byte] & bit) != 0; }

// Widens to long long to match %lld in LogPrintf.
long long L(int64_t v) { return static_cast<long long>(v); }

// A step that failed: the stage it was in travels to the thread's one handler.
struct StageFailure {
  // The stage_ value at the moment of the throw, which HandleFailure logs.
  IOThreadStage stage;
};

// Holds the whole state of one I/O thread run. Run returns normally only after PageEnd sets
// endOfJob_; every failure leaves through Fail's exception.
class IoRun {
 public:
  IoRun(IoObject& io, CScanner& model) : io_(io), model_(model) {}
  void Run();
  // Never returns, and callers rely on this: after `if (!process) Fail();` the pointer is used
  // without a further check.
  void Fail() { throw StageFailure{stage_}; }
  // A failed step that gave its own status pair rather than a transport code.
  void FailWith(uint32_t status, uint32_t statusLong) {
    // HandleFailure uses this pair only when the transport's long status is 0 at the time of the
    // failure.
    stepStatus_ = status, stepStatusLong_ = statusLong;
    Fail();
  }
  // Calibration stores the pair of a failure that is not the transport's.
  void FailCalibration() {
    const StatusPairs stored = LastStatusPairs();
    FailWith(stored.dwStatus, stored.dwStatusLong);
  }
  void HandleFailure(IOThreadStage stage);
  void End();

 private:
  // Asks the model for one capability; the answers steer most branches of setup, reading and
  // release.
  bool Cap(uint32_t id) const { return model_.HasCapability(id); }
  void Setup();
  void SendSetupBlocks();
  bool SendWindow();
  void Page();
  void SetUpImprinter();
  void StartPageScan();
  void SetDumpNames();
  void WaitPipe();
  void ReadLoop();
  // Reads one block into the I/O buffers and reports in got how many bytes arrived. A false result
  // means the read failed, and ClassifyFailedRead then decides whether it is really a page end, a
  // multifeed or a skew.
  bool ReadBlock(uint32_t request, uint32_t* got);
  // Bytes the last read really put into the block buffers: the image-data read counts what it
  // received, the plain read always moves the whole request.
  uint32_t Received(uint32_t request) const {
    return Cap(kCapGrayAsColor) ? io_.ReceivedCount() : request;
  }
  // A page end counts the end-of-page size the read reports (0 for an end without sense),
  // never more than arrived.
  uint32_t EndOfPageCount(uint32_t request) const {
    // For example, a reported end-of-page size of 5000 with 4096 bytes received gives 4096.
    return std::min(io_.EndOfPageSize(), Received(request));
  }
  void BackgroundInLoop(uint32_t got);
  void ClassifyFailedRead(uint32_t request, uint32_t* count, bool* ok, bool* endOfPage);
  void EndOfPageList(uint32_t request, uint32_t* count);
  void EndOfPageInLoop(uint32_t request, uint32_t received, uint32_t count);
  void ContinuousPageEnd(uint32_t received, uint32_t count);
  void PageEnd();
  bool PageEventAtEnd(const char* skewLine);
  void ReadSkewAngle(const char* traceLine, const char* fullLine, bool failIsFatal);
  void WriteEndOfPage();
  void WriteInfo();
  void WriteMicr();
  void WriteStatusImage(uint32_t status, uint32_t statusLong, bool last);
  // True when the transport's current long status equals code.
  bool TransportCode(uint32_t code) const { return io_.GetLongStatus() == code; }

  IoObject& io_;
  CScanner& model_;
  // Copied once in Setup; Page compares its raw bytes with g_LastWindow to decide whether the
  // window can be kept.
  ScanParameter p_{};
  // Advanced as the run moves from job setup to page setup, reading and page end, so a throw
  // reports the step that failed.
  IOThreadStage stage_ = kStageJobSetup;
  // Filled only by FailWith, for failures that have no transport code.
  uint32_t stepStatus_ = 0, stepStatusLong_ = 0;

  // Job inputs.
  uint32_t bytesPerLine_ = 0;
  // ScanMethod 1, 4 and 5 count as the sheet feeder; preview_ is bit 0x4000 of ExtScanParam.
  bool sheetFeeder_ = false, compressed_ = false, preview_ = false;
  uint32_t pageLimit_ = 0;
  uint8_t speedMode_ = 0;
  bool mfForward_ = false, skewForward_ = false;
  // Derived from the duplex transfer kind in Setup and otherwise left false.
  bool twoSided_ = false, doubled_ = false, blockSizedEnd_ = false, noTailCarry_ = false;
  bool paired_ = false, releaseAfterOdd_ = false;
  // Methods 5 and 12 read into the rear buffer alone (see ReadBlock).
  bool frontOnlyAsRear_ = false;
  bool duplexPipeline_ = false;
  WindowDescriptor window_;

  // Page state.
  uint32_t page_ = 0;
  // Signed, because the last read of a page can take it below zero.
  int64_t remaining_ = 0;
  uint64_t pageBytes_ = 0;
  // Per-page outcome flags, reset at the start of each page's reading step.
  bool readOk_ = true, endOfPageSeen_ = false, multifeed_ = false, skew_ = false;
  bool cancelled_ = false, ioError_ = false, imprinterPage_ = false, endOfJob_ = false;
  bool mediaCheckWanted_ = false;
  // Across pages.
  uint32_t carry_ = 0, shift_ = 0;
  bool pageBackgroundDone_ = false;  // the page's background lines were taken
  uint32_t lastCount_ = 0;            // the page's last read count
  // The byte count of the odd page of a pair; the even page that follows is expected to bring the
  // same number of bytes.
  uint64_t oddPageBytes_ = 0;
  // pageBytes_ when the last continuous page ended (no byte of a page since).
  uint64_t continuousMark_ = 0;
};

// Setup runs once; each Page call reads one page, or a whole continuous pass, until PageEnd
// decides the job is over.
void IoRun::Run() {
  Setup();
  while (!endOfJob_) Page();
}

// Job setup. The order of the steps matters, because the background scan, imprinter, scan length
// and calibration must be sent before the first page's window and scan start.
void IoRun::Setup() {
  stage_ = kStageJobSetup;
  // Clears leftover notices, so that no earlier notice reaches this job's first release packet.
  g_PendingMessageStatus = g_PendingMessageStatusLong = 0;
  // Starts from the last known ADF status; later media checks overwrite it.
  g_ADFStatus = bLastADFStatus;
  model_.GetScanParameter(&p_);
  const ScanParameter& p = p_;
  // For example, PixelNum 2480 at 24 bits per pixel gives 7440 bytes per line.
  bytesPerLine_ = static_cast<uint32_t>(p.PixelNum * p.BitPerPixel / 8);
  sheetFeeder_ = p.ScanMethod == 1 || p.ScanMethod == 4 || p.ScanMethod == 5;
  compressed_ = bJpegMode != 0;
  preview_ = (p.ExtScanParam & 0x4000) != 0;
  pageLimit_ = p.byPagesThisJob;
  speedMode_ = model_.GetJobSpeedMode();
  // In a continuous scan neither multifeed nor skew is forwarded as a virtual page end.
  if (!bContinuousScan) {
    mfForward_ = Cap(kCapMultifeedVirtualEnd);
    skewForward_ = (p.ExtScanParam2 & (1u << 26)) != 0;
  }
  // Duplex methods take their behaviour from the transfer kind: kind 0 has separate rear data
  // (twoSided_), kinds 1 to 3 interleave both sides in one stream (doubled_), kinds 2 and 3 also
  // end pages at block size with no tail carry, and kinds 4 and 5 scan sides as page pairs.
  if (p.ScanMethod == 4 || p.ScanMethod == 13) {
    const uint32_t kind = model_.GetDuplexTransferKind();
    twoSided_ = kind == 0;
    // Each counted page holds both sides, so a limit of 5 becomes 3.
    if (kind <= 3 && pageLimit_ != 0) pageLimit_ = (pageLimit_ + 1) / 2;
    doubled_ = kind >= 1 && kind <= 3;
    blockSizedEnd_ = noTailCarry_ = kind == 2 || kind == 3;
    paired_ = kind == 4 || kind == 5;
    releaseAfterOdd_ = kind == 4;
  } else {
    frontOnlyAsRear_ = p.ScanMethod == 5 || p.ScanMethod == 12;
    noTailCarry_ = Cap(kCapNoTailCarry);
  }
  // Gamma stage lists go to two engines only when both a front and a rear process exist.
  duplexPipeline_ = g_pFrontImageProcess && g_pRearImageProcess;

  if (sheetFeeder_ && Cap(kCapBackgroundScanFirst) && p.byBackgroundLines > 0) {
    LogPrintf(1, "IOThread: ScanBackground");
    if (!ScanBackground(io_, model_)) Fail();
  }
  SetUpImprinter();
  SendSetupBlocks();
  // Calibration failures report the pair that calibration stored, not the transport's pair.
  if (!Cap(kCapNoCalibration) && !DoCalibration(io_, model_, p)) FailCalibration();
  if ((p.ScanMode == 6 || Cap(kCapColorMatrix)) && !SendColorMatrix(io_)) Fail();
  // One zero byte is sent with type 0x97, and the strip color travels as the qualifier.
  if (sheetFeeder_ && InquiryBit(94, 0x02)) {
    const uint8_t zero = 0;
    if (!io_.Send(&zero, 1, 0x97, g_JobScanSettings.stripColor)) Fail();
  }
  // The job's own copies: the host may set the next job's meanwhile.
  const JobSendSettings& job = g_JobSendSettings;
  // The first byte acts as an on-switch; only the 12 bytes after it are sent.
  if (job.convolutionFilter[0] && !io_.Send(job.convolutionFilter + 1, 12, 0xC3, 0)) Fail();
  // One record goes out per concern area. A stored record of at least 4 bytes is sent as it is,
  // otherwise a 4-byte record holding the index and a zero is sent; for example, index 2 gives 00
  // 02 00 00.
  if (sheetFeeder_ && (p.ExtScanParam & 0x0010) && InquiryBit(133, 0x04)) {
    for (uint32_t i = 0; i < job.concernAreas.size(); ++i) {
      const JobBlock& record = job.concernAreas[i];
      uint8_t empty[4];
      plat::put_be16(empty, static_cast<uint16_t>(i));
      plat::put_be16(empty + 2, 0);
      const bool stored = record.present && record.bytes.size() >= 4;
      const uint32_t len = stored ? static_cast<uint32_t>(record.bytes.size()) : 4;
      if (!io_.Send(stored ? record.bytes.data() : empty, len, 0x8C, 0)) Fail();
    }
  }
  // Reads the background here only when it was not scanned first and gray-as-color does not take
  // it from the first block.
  if (sheetFeeder_ && !Cap(kCapBackgroundScanFirst) && p.byBackgroundLines > 0 &&
      !Cap(kCapGrayAsColor)) {
    LogPrintf(1, "IOThread: ReadBackground");
    if (!ReadBackground(io_, model_)) Fail();
  }
  // Padding counts depend on the background just read, which is why they follow it; for
  // gray-as-color they are computed in BackgroundInLoop instead.
  if (sheetFeeder_ && !Cap(kCapGrayAsColor)) {
    LogPrintf(1, "IOThread: Counting Padding Values");
    CountPaddingValues(model_);
    if (InquiryBit(158, 0x01) && p.ScanMethod == 4) SwapPaddingForExchangedSides();
  }
}

// The host's imprinter settings, when the transport has an imprinter ready. The results are
// not checked: the scan goes on without them.
void IoRun::SetUpImprinter() {
  // switches[0] turns the imprinter on; switches 1 to 4 turn on the counter, the bitmap, the date
  // and the page data.
  const uint8_t* switches = g_JobSendSettings.imprinterSettings;
  if (!io_.IsEndorserReady() || !switches[0]) return;
  // The whole settings block goes first, and the data blocks it enables follow.
  io_.EndorserSendNoQualifier(0x45, sizeof g_JobSendSettings.imprinterSettings, switches);
  const bool counter = switches[1] != 0, bitmap = switches[2] != 0;
  const bool date = switches[3] != 0;
  auto size = [](const JobBlock& b) { return static_cast<uint32_t>(b.bytes.size()); };
  // Sends three counter values, under qualifiers 0, 1 and 2.
  if (counter)
    for (uint16_t q = 0; q < 3; ++q) io_.EndorserSend(0x44, q, 4, g_JobScanSettings.counters[q]);
  if (date) {
    const JobBlock& block = g_JobSendSettings.imprinterData[kImprinterDate];
    if (block.present) io_.EndorserSend(0x43, 1, size(block), block.bytes.data());
    io_.EndorserSend(0x44, 4, 4, g_JobScanSettings.dateValue);
  }
  const JobBlock& text = g_JobSendSettings.imprinterData[kImprinterText];
  // The text block is sent only when a counter or a date is printed.
  if ((counter || date) && text.present)
    io_.EndorserSendNoQualifier(0x43, size(text), text.bytes.data());
  if (bitmap) {
    const JobBlock& image = g_JobSendSettings.imprinterData[kImprinterBitmap];
    if (image.present) io_.EndorserSendNoQualifier(0x47, size(image), image.bytes.data());
    io_.EndorserSend(0x44, 3, 4, g_JobScanSettings.bitmapValue);
  }
  if (switches[4] && g_EndorserPageSettings.data && g_EndorserPageSettings.length)
    io_.EndorserSend(0x44, 6, g_EndorserPageSettings.length, g_EndorserPageSettings.data);
}

// Scan-length tuning and the compression tables.
void IoRun::SendSetupBlocks() {
  // Scan-length portions go out in two pairs: portions 0 and 3 as type 0x95, portions 1 and 2 as
  // type 0x96. Without the second inquiry bit only the first line's 2 bytes are sent.
  if (sheetFeeder_ && InquiryBit(94, 0x04)) {
    const bool second = InquiryBit(128, 0x10);
    static const struct { int a, b; uint8_t type; } kPairs[] = {{0, 3, 0x95}, {1, 2, 0x96}};
    for (const auto& pair : kPairs) {
      const ScanLengthPortion& a = g_JobScanSettings.portions[pair.a];
      const ScanLengthPortion& b = g_JobScanSettings.portions[pair.b];
      uint8_t data[4];
      plat::put_be16(data, a.line);
      plat::put_be16(data + 2, b.line);
      uint16_t qualifier = a.direction & 1;
      // Bit 0 of the qualifier is a's direction, plus 2 when the two directions differ; for
      // example, directions 1 and 0 with the second bit set give qualifier 3.
      if (second && ((a.direction ^ b.direction) & 1)) qualifier += 2;
      if (!io_.Send(data, second ? 4 : 2, pair.type, qualifier)) Fail();
    }
  }
  if (compressed_) {
    // With argument 0x80 the tables go to the device. Otherwise the device's own tables are read
    // into g_LastJpegInfo, which WriteInfo later attaches to each page.
    const bool ok = p_.CompressionArgument == 0x80
                        ? io_.Send(g_LastJpegInfo.tables, 128, 0x8B, 0x0D0A)
                        : io_.Read(g_LastJpegInfo.tables, 128, 0x8B, 0);
    if (!ok) Fail();
  }
}

// Logs the descriptor's bytes before sending them, so a failed window can be checked in the log.
bool IoRun::SendWindow() {
  LogPrintf(1, "Dump Window Descriptor");
  LogHexDump(1, window_.Data(), WindowDescriptor::kDataSize);
  LogPrintf(1, "IOThread : Set Window");
  return io_.SetWindow(window_.Data(), WindowDescriptor::kDataSize);
}

// Only at log level 3 or above: the raw dump files are named after the page number, and an older
// file of the same name is deleted.
void IoRun::SetDumpNames() {
  if (LogLevel() < 3) return;
  std::snprintf(g_FrontRawDumpName, sizeof g_FrontRawDumpName, "IORawFront%03u.raw", page_);
  std::snprintf(g_RearRawDumpName, sizeof g_RearRawDumpName, "IORawRear%03u.raw", page_);
  DeleteSaveFile(g_FrontRawDumpName);
  if (twoSided_) DeleteSaveFile(g_RearRawDumpName);
}

// Blocks while the front pipe is highly used, so the reader does not run ahead of the threads that
// drain it.
void IoRun::WaitPipe() {
  if (g_pFrontIoPipe->IsHighUsage()) g_pFrontIoPipe->WaitForLowUsage();
}

// The unit is reserved before the scan starts; either failure throws with the current stage.
void IoRun::StartPageScan() {
  // The page is prepared for the imprinter either way; its MICR result only when the host asked.
  imprinterPage_ = io_.PrepareEndorserPage() && MicrRequested();
  LogPrintf(1, "IOThread: Reserve Unit");
  if (!io_.ReserveUnit()) Fail();
  LogPrintf(1, "IOThread: Start Scan");
  // The second-scan flag is set when the model has the capability and the job is not a batch or
  // has a page limit; otherwise it follows preview_.
  const bool second = Cap(kCapSecondScanFlag) && (p_.EnableBatchScan == 0 || pageLimit_ != 0)
                          ? true
                          : preview_;
  if (!io_.Scan(speedMode_ != 0, second)) Fail();
}

void IoRun::Page() {
  // 1-2: window and gamma, unless the device keeps what it has.
  bool sendGamma = true;
  // The window is kept only if one was sent, the parameters are byte-equal to the last sent ones,
  // the device reports that it keeps windows, and the model does not ask for a window on every
  // page.
  const bool keepWindow = g_WindowSent && std::memcmp(g_LastWindow, &p_, kScanParameterSize) == 0 &&
                          InquiryBit(50, 0x02) && !Cap(kCapResendWindowPerPage);
  if (keepWindow) {
    // Gamma is skipped only under a kept window, and then only when the tables are unchanged and
    // not marked dirty.
    if (g_GammaSent && g_GammaChanged != 1 && InquiryBit(50, 0x04) && !g_DeviceGammaDirty)
      sendGamma = false;
  } else {
    model_.BuildWindowDescriptor(&window_);
    if (!SendWindow()) Fail();
    g_WindowSent = 1;
    std::memcpy(g_LastWindow, &p_, kScanParameterSize);
    g_GammaSent = 0;
  }
  if (sendGamma) {
    // The tables are built from the host's scan parameter, not from p_.
    ScanParameter host = HostScanParameter();
    PrepareGammaTables(io_, model_, host);
    LogPrintf(1, "IOThread:Send Gamma");
    if (!SendGamma(io_, model_)) Fail();
    g_GammaSent = 1;
    g_DeviceGammaDirty = 0;
    if (Cap(kCapGrayAsColor)) model_.UpdateSWGammaTable(io_.m_Gamma.tables);
    // The engines take the tables before the job's first page only: later the image thread
    // is converting earlier pages with them, and a running job's gamma does not change.
    for (uint32_t side = 0; page_ == 0 && side < (duplexPipeline_ ? 2u : 1u); ++side) {
      // Each side's engine takes the stage list the model gives it; a side with no stages is
      // skipped.
      uint32_t count = 0;
      const StageSpec* list = nullptr;
      model_.GetStageList(side, &count, &list);
      if (count == 0) continue;
      ImageProcess* process = side == 0 ? g_pFrontImageProcess : g_pRearImageProcess;
      // A side that has stages but no engine fails without a transport code, so HandleFailure
      // falls back to the step pair or to the system error.
      if (!process) Fail();
      if (!process->UpdateParameters(count, list))
        FailWith(process->dwStatus, process->dwStatusLong);
    }
  }

  // 3-5: the page's scan.
  stage_ = kStagePageSetup;
  // Pages count from 1, and the number is set before the dump names that use it.
  ++page_;
  SetDumpNames();
  LogPrintf(1, "IOThread: Wait Pipe");
  WaitPipe();
  // The even page of a pair is read under the odd page's scan, so it gets no setup and no new scan
  // start.
  const bool evenPaired = paired_ && page_ % 2 == 0;
  if (!evenPaired) {
    // From the second page on, models that need it get the window, calibration and color matrix
    // again before each scan.
    if (Cap(kCapResendWindowPerPage) && page_ > 1 && !SendWindow()) Fail();
    if (Cap(kCapResendWindowPerPage) && Cap(kCapCalibratePerPage) && page_ > 1 &&
        !Cap(kCapNoCalibration) && !DoCalibration(io_, model_, p_))
      FailCalibration();
    if (Cap(kCapResendWindowPerPage) && (p_.ScanMode == 6 || Cap(kCapColorMatrix)) &&
        !SendColorMatrix(io_))
      Fail();
    StartPageScan();
  }

  // 6-7: what the page should bring, and the carry of the previous block.
  stage_ = kStageReading;
  readOk_ = true;
  endOfPageSeen_ = multifeed_ = skew_ = cancelled_ = ioError_ = false;
  mediaCheckWanted_ = false;
  // A compressed page is not counted down in ReadLoop (tracked is false there), so this value only
  // feeds the log and the cancel test. An even paired page expects the odd page's byte count, and
  // a doubled stream expects both sides.
  if (compressed_)
    remaining_ = 1234567;
  else if (evenPaired)
    remaining_ = static_cast<int64_t>(oddPageBytes_);
  else
    remaining_ = static_cast<int64_t>(doubled_ ? 2 * qwIoJobBytes : qwIoJobBytes);
  pageBytes_ = 0;
  pageBackgroundDone_ = false;
  lastCount_ = 0;
  // Bytes left over in the previous page's last block open this page. For example, with 4096 bytes
  // received and the page ending at 3000, a 1096-byte packet from offset 3000 goes out first and
  // remaining_ drops by 1096.
  if (bEopCarry && carry_ != 0) {
    pageBytes_ = carry_;
    remaining_ -= carry_;
    LogPrintf(1, "IOThread: Q3 EOP Mark => put last result in first block, from shift %d size %d",
              shift_, carry_);
    LogPrintf(1, "IOThread: Remain %lld bytes", L(remaining_));
    WritePacket(twoSided_, false, carry_, carry_, shift_);
  }
  // Cleared here, so the next read fills the block from its start.
  carry_ = shift_ = 0;

  ReadLoop();
  PageEnd();
}

// With frontOnlyAsRear_ the data lands in the rear buffer and nothing goes to the front;
// gray-as-color models use the extended read.
bool IoRun::ReadBlock(uint32_t request, uint32_t* got) {
  uint8_t* front = g_pFrontIoBuffer;
  uint8_t* rear = twoSided_ ? g_pRearIoBuffer : nullptr;
  if (frontOnlyAsRear_) rear = front, front = nullptr;
  *got = 0;
  return Cap(kCapGrayAsColor) ? io_.ReadImageEx(front, rear, request, 0, got)
                              : io_.ReadImage(front, rear, request, 0, got);
}

// The background lines lead the page: they are taken from its first read with data.
void IoRun::BackgroundInLoop(uint32_t got) {
  // Runs once per page, on the first read that brought data, and only for gray-as-color models.
  if (!Cap(kCapGrayAsColor) || pageBackgroundDone_ || got == 0) return;
  pageBackgroundDone_ = true;
  if (sheetFeeder_ && p_.byBackgroundLines > 0) {
    LogPrintf(1, "IOThread: ReadBackground");
    // The background takes bytesPerLine_ times the background line count, starting at the front
    // buffer.
    if (!ReadBackgroundInLoop(model_, g_pFrontIoBuffer, bytesPerLine_ * p_.byBackgroundLines))
      Fail();
  }
  if (sheetFeeder_) {
    LogPrintf(1, "IOThread: Counting Padding Values");
    CountPaddingValues(model_);
    if (InquiryBit(158, 0x01) && p_.ScanMethod == 4) SwapPaddingForExchangedSides();
  }
}

// Turns a failed read into a page end, a good read or a flagged event, according to the long
// status. Any other code leaves ok false and count unchanged, so ReadLoop treats the read as an
// error.
void IoRun::ClassifyFailedRead(uint32_t request, uint32_t* count, bool* ok, bool* endOfPage) {
  const uint32_t code = io_.GetLongStatus();
  auto notice = [](uint32_t s, uint32_t l) {
    g_PendingMessageStatus = s;
    g_PendingMessageStatusLong = l;
  };
  switch (code) {
    // A plain page end: the count is the end-of-page size, capped at what arrived, and the status
    // is cleared.
    case kLongEndOfPageFront:
      LogPrintf(1, "IOThread: Get SOP");
      *count = EndOfPageCount(request);
      io_.SetLongStatus(0);
      *endOfPage = true;
      return;
    case kLongEndOfPageList:
    case kLongEndOfPageList2:
      LogPrintf(1, "IOThread: Get Multiple EOP");
      EndOfPageList(request, count);
      *endOfPage = true;
      return;
    case kEndOfPageLong:
      LogPrintf(1, "IOThread: Set EOP for get EOP");
      *count = EndOfPageCount(request);
      io_.SetLongStatus(0);
      *endOfPage = true;
      return;
    // A multifeed at a page end. With continue the page ends normally, either flagged for the
    // release or as a pending notice. Without continue it becomes a virtual page end when
    // forwarded; otherwise only the flag is set, and the failed read stops the page.
    case kLongMultifeedEndOfPage:
      LogPrintf(1, "IOThread: Get EOP with multi feed in read image");
      if (bMultifeedContinue) {
        *count = EndOfPageCount(request);
        io_.SetLongStatus(0);
        if (mfForward_) {
          multifeed_ = true;
          LogPrintf(1, "IOThread: Foward multifeed to release uit");
        } else {
          notice(kMultifeed, kMultifeedLong);
          LogPrintf(1, "IOThread: set multi feed message");
        }
        *endOfPage = true;
      } else if (mfForward_) {
        multifeed_ = true;
        LogPrintf(1, "IOThread: Foward multifeed status and virtual set EOP");
        *endOfPage = true;
      } else {
        multifeed_ = true;
      }
      return;
    case kMultifeedLong:
    // A multifeed or skew within a page. With continue, the whole received block counts as good
    // data. Without continue but forwarded, it becomes a virtual page end with no bytes; otherwise
    // ok stays false.
    case kSkewLong: {
      const bool isMf = code == kMultifeedLong;
      const bool cont = isMf ? bMultifeedContinue : bSkewContinue;
      const bool forward = isMf ? mfForward_ : skewForward_;
      LogPrintf(1, isMf ? "IOThread: Get multi feed in read image"
                        : "IOThread: Get skew error in read image");
      if (cont) {
        *ok = true;
        *count = Received(request);
        io_.SetLongStatus(0);
        if (forward) {
          (isMf ? multifeed_ : skew_) = true;
          LogPrintf(1, isMf ? "IOThread: Foward multifeed to release uit"
                            : "IOThread: Foward skewerror to release uit");
        } else {
          isMf ? notice(kMultifeed, kMultifeedLong) : notice(kSkew, kSkewLong);
          LogPrintf(1, isMf ? "IOThread: set multi feed message" : "IOThread: set skew error message");
        }
      } else if (forward) {
        *ok = true;
        (isMf ? multifeed_ : skew_) = true;
        *count = 0;
        LogPrintf(1, isMf ? "IOThread: Foward multifeed status and virtual set EOP"
                          : "IOThread: Foward skew error status and virtual set EOP");
        *endOfPage = true;
      }
      return;
    }
    default:
      return;
  }
}

// Reads 4-byte big-endian entries until a 0, a non-continued multifeed, an entry beyond the block,
// or a list that stops moving on. An entry read while alternation is on closes a page with an
// image packet and an end-of-page packet. With kLongEndOfPageList, alternation flips after each
// entry; with the other code every entry closes a page.
void IoRun::EndOfPageList(uint32_t request, uint32_t* count) {
  const bool alternates = io_.GetLongStatus() == kLongEndOfPageList;
  io_.SetLongStatus(0);
  endOfPageSeen_ = true;
  bool alternation = true;
  uint32_t position = request;
  // Every packet the list leads to stays inside the bytes this read brought: the page end
  // after the list takes position bytes from the shift.
  const uint32_t limit = Received(request);
  auto within = [limit](uint64_t offset, uint64_t size) { return offset + size <= limit; };
  // Caps n at the bytes from the shift onward. For example, a limit of 4096, shift 1000 and n 4000
  // give 3096.
  auto finish = [&](uint32_t n) {
    *count = within(shift_, n) ? n : (shift_ < limit ? limit - shift_ : 0);
  };
  // The device's list must move on: an entry at or before the one before it, or more entries
  // than a block can mean, end it as its terminating 0 would.
  uint32_t previous = 0;
  for (uint32_t entries = 0;; ++entries) {
    uint8_t raw[4] = {};
    io_.Read(raw, 4, 0x42, 0);
    const uint32_t v = plat::get_be32(raw);
    // Stuck after 256 entries, or when a non-marker entry after the first is not above the last
    // one.
    const bool stuck = entries >= kMaxEndOfPageEntries ||
                       (v != kMultifeedInList && entries > 0 && v <= previous);
    if (stuck) LogPrintf(1, "IOThread: end-of-page list does not move on at %u, ended", v);
    if (v == 0 || stuck) {
      finish(position);
      return;
    }
    // A marker does not count as a position, so it does not take part in the ordering check.
    if (v != kMultifeedInList) previous = v;
    if (v == kMultifeedInList) {
      LogPrintf(1, "IOThread: Multiple EOP Get multi feed in read image");
      // With continue the list goes on. The multifeed is either flagged for the next page-end
      // packet or left as a notice; under the alternating code the marker also flips alternation.
      if (bMultifeedContinue) {
        if (mfForward_) {
          multifeed_ = true;
          LogPrintf(1, "IOThread: Foward multifeed to release uit");
        } else {
          g_PendingMessageStatus = kMultifeed;
          g_PendingMessageStatusLong = kMultifeedLong;
          LogPrintf(1, "IOThread: set multi feed message");
        }
        if (alternates) alternation = !alternation;
        continue;
      }
      // Without continue the list ends: a forwarded multifeed is a virtual end with no bytes,
      // otherwise the count runs up to the last position.
      multifeed_ = true;
      if (mfForward_) {
        *count = 0;
        LogPrintf(1, "IOThread: Foward multifeed status and virtual set EOP");
      } else {
        finish(position);
      }
      return;
    }
    // Only an entry inside the received bytes can mark a page end in them: the packet it
    // closes, and the page end that may follow it, stay within them.
    const uint32_t nextShift = alternation ? v : shift_;
    if ((alternation && !within(position + shift_, 0)) || !within(nextShift, v)) {
      finish(position);
      return;
    }
    if (alternation) {
      const uint32_t size = request - shift_ - position;
      WritePacket(twoSided_, true, size, size, position + shift_);
      PacketHeader h = MakePacketHeader(PACKET_END_OF_PAGE);
      // A multifeed flagged earlier in the list goes with this page's end as a message, and is
      // then cleared so that it reaches only one page.
      if (multifeed_ && bMultifeedContinue) {
        h.dwMessageStatus = kMultifeed;
        h.dwMessageStatusLong = kMultifeedLong;
      }
      h.bADFStatus = g_ADFStatus;
      g_pFrontIoPipe->Write(sizeof h, &h);
      g_pFrontIoPipe->IncreasePageCount();
      multifeed_ = false;
      // The next page's bytes begin at this entry's offset in the block.
      shift_ = v;
    }
    position = v;
    if (alternates) alternation = !alternation;
  }
}

void IoRun::ReadLoop() {
  for (;;) {
    // a: the request, and the remaining count less the last read's. The read that brings
    // it to 0 or below is the page's last (it mostly meets the device's end of page).
    uint32_t request = dwReadBlockSize;
    // Only a plain, length-bounded, uncompressed page is counted down against remaining_.
    const bool tracked = !bContinuousScan && !bEndlessLength && !compressed_;
    if (tracked && lastCount_ != 0) {
      if (remaining_ < static_cast<int64_t>(lastCount_))
        request = remaining_ > 0 ? static_cast<uint32_t>(remaining_) : 0;
      remaining_ -= lastCount_;
    }
    // Reached when the count had already dropped to 0 or below: the page ends without a further
    // read.
    if (request == 0) {
      LogPrintf(1, "IOThread: Remaining size=0");
      return;
    }
    bool done = false;
    // b: one block.
    LogPrintf(2, "IOThread: Read image %d Bytes remain %lld bytes", lastCount_, L(remaining_));
    uint32_t got = 0;
    bool ok = ReadBlock(request, &got);
    BackgroundInLoop(got);
    uint32_t count = got;
    bool endOfPage = false;
    if (!ok) ClassifyFailedRead(request, &count, &ok, &endOfPage);
    lastCount_ = count;
    // continuousMark_ is all ones after a tail opened the next page, so this test cannot match
    // then.
    if (endOfPage && bContinuousScan && count == 0 && pageBytes_ == continuousMark_) {
      // A page end with nothing since the last one: the device has no sheet to feed, whatever
      // its media check says. The batch ends here instead of running on in empty pages.
      LogPrintf(1, "IOThread: Continuous scan end of page without data, end of batch");
      readOk_ = true;
      return;
    }
    if (endOfPage) {
      ok = true;
      // A page end ends the loop for single pages; a continuous pass keeps reading its next pages
      // in this same loop.
      EndOfPageInLoop(request, Received(request), count);
      if (!bContinuousScan) done = true;
    } else if (ok) {
      // The packet is marked last when the counted remainder has run out.
      WritePacket(twoSided_, tracked && remaining_ <= 0, count, count, shift_);
      pageBytes_ += count;
      LogPrintf(2, "IOThread: get image OK");
    } else {
      // A flagged multifeed or skew is reported instead of the transport's pair.
      uint32_t s, l;
      if (multifeed_) s = kMultifeed, l = kMultifeedLong;
      else if (skew_) s = kSkew, l = kSkewLong;
      else s = io_.GetReturnCode(), l = io_.GetLongStatus();
      WriteStatusImage(s, l, false);
      LogPrintf(1, "IOThread: get error %d (Endorser error=%d)", s, io_.GetEndorserError());
    }
    readOk_ = ok;

    // h: the decision.
    LockCriticalSection(&g_DriverLock);
    const bool cancel = CancelFlagOrAbort();
    bool goOn = true;
    // A continuous pass stops when bit 0 of the ADF status, refreshed by the media check in
    // ContinuousPageEnd, is clear.
    if (bContinuousScan && !(g_ADFStatus & 1)) {
      goOn = false;
      LogPrintf(1, "IOThread: Continuous scan no paper");
    } else if (cancel) {
      cancelled_ = true;
      // A user cancel still reads the rest of the page only for models with the capability, an
      // attached endorser and bytes left to read.
      goOn = Cap(kCapCancelReadsFullPage) && g_EndorserAttached && remaining_ != 0;
      LogPrintf(1, "IOThread: Remaining size=%lld *User Cancel", L(remaining_));
    } else if (done || (tracked && remaining_ <= 0)) {
      goOn = false;
      LogPrintf(1, "IOThread: Remaining size=0");
    } else if (!ok) {
      cancelled_ = true;
      if (io_.GetLongStatus() == kAbortLong) {
        // Reading goes on with the status cleared; PageEnd later picks release level 3 from
        // g_CancelFlag when the model allows it.
        if (Cap(kCapCancelReadsFullPage) && g_EndorserAttached) {
          LogPrintf(1, "IOThread: *user press HW cancel and need read full image size");
          g_CancelFlag = 1;
          io_.SetLongStatus(0);
          readOk_ = true;
        } else {
          LogPrintf(1, "IOThread: *user press HW cancel");
          ioError_ = false;
          goOn = false;
        }
      } else {
        LogPrintf(1, "IOThread: *IoErrorCancel");
        ioError_ = true;
        goOn = false;
      }
      LogPrintf(1, "IOThread: Remaining size=%lld *IoErrorCancel", L(remaining_));
    }
    UnlockCriticalSection(&g_DriverLock);
    if (!goOn) return;
  }
}

// Trims the count to whole lines: one line for modes up to 4, two lines for modes 6 and 12. For
// example, 20000 bytes at 7440 bytes per line keep 14880.
void IoRun::EndOfPageInLoop(uint32_t /*request*/, uint32_t received, uint32_t count) {
  pageBytes_ += count;
  LogPrintf(1, "IOThread: Get EOP size=%d", count);
  if (p_.ScanMode <= 4 && bytesPerLine_) count -= count % bytesPerLine_;
  if ((p_.ScanMode == 6 || p_.ScanMode == 12) && bytesPerLine_) count -= count % (2 * bytesPerLine_);
  // A block-sized end packet carries the rest of the block from the shift, never more.
  const uint32_t size = blockSizedEnd_ ? (received > shift_ ? received - shift_ : 0) : count;
  WritePacket(twoSided_, true, size, count, shift_);
  if (bContinuousScan) return ContinuousPageEnd(received, count);
  if (compressed_) WriteInfo();
  WriteEndOfPage();
  remaining_ = 0;
  endOfPageSeen_ = true;
  if (bEopCarry) {
    // Only bytes that arrived after the page's end open the next page (after an end-of-page
    // list the page's bytes start at the shift).
    carry_ = received > shift_ + count ? received - shift_ - count : 0;
    shift_ += count;
    LogPrintf(1, "IOThread: Q3 EOP Mark=> Shift from %d size %d", shift_, carry_);
  }
}

// Ends one page of a continuous pass. Models that restart per page release the unit here and start
// the next scan after the media check. A multifeed or skew with continue becomes a pending notice,
// and any other media-check failure throws.
void IoRun::ContinuousPageEnd(uint32_t received, uint32_t count) {
  const bool restart = Cap(kCapContinuousByMaxLength) || Cap(kCapContinuousByMaxLength2);
  if (restart) {
    stage_ = kStagePageEnd;
    if (!io_.ReleaseUnit(0)) Fail();
  }
  LogPrintf(1, "IOThread: Continuous scan media check ");
  if (!io_.MediaCheck(0, 1, &g_ADFStatus)) {
    if (TransportCode(kMultifeedLong) && bMultifeedContinue) {
      LogPrintf(1, "IOThread: Continuous scan get multi feed and continue");
      io_.SetLongStatus(0);
      g_PendingMessageStatus = kMultifeed, g_PendingMessageStatusLong = kMultifeedLong;
    } else if (TransportCode(kSkewLong) && bSkewContinue) {
      LogPrintf(1, "IOThread: Continuous scan get skew error and continue");
      io_.SetLongStatus(0);
      g_PendingMessageStatus = kSkew, g_PendingMessageStatusLong = kSkewLong;
    } else {
      Fail();
    }
  }
  ReadSkewAngle("IOThread: Continuous scan Get skew angle", "IOThread: SkewAngle buffer full", true);
  if (compressed_) WriteInfo();
  if (imprinterPage_) WriteMicr();
  WriteEndOfPage();
  continuousMark_ = pageBytes_;
  // Bytes after the page end in the same block open the next page at once, unless the model drops
  // the tail; for example, 4096 received with count 3000 gives a 1096-byte packet from offset
  // 3000.
  if (!noTailCarry_ && received > count + shift_) {
    const uint32_t rest = received - shift_ - count;
    WritePacket(twoSided_, false, rest, rest, count + shift_);
    continuousMark_ = ~uint64_t{0};  // the next page has begun
  }
  // The next read of the pass fills the block from its start again.
  shift_ = 0;
  endOfPageSeen_ = false;
  // With no paper left, nothing is restarted, and ReadLoop stops on the same ADF bit.
  if (!(g_ADFStatus & 1)) return;
  LogPrintf(1, "IOThread: Continuous scan in EOP Wait Pipe");
  WaitPipe();
  ++page_;
  SetDumpNames();
  // Repeats Page's per-page setup for the next page of the pass, then returns to the reading
  // stage.
  if (restart) {
    stage_ = kStagePageSetup;
    if (Cap(kCapResendWindowPerPage)) {
      LogPrintf(1, "IOThread: continuous scan simulate Set Window");
      if (!SendWindow()) Fail();
    }
    if (Cap(kCapResendWindowPerPage) && Cap(kCapCalibratePerPage) && !DoCalibration(io_, model_, p_))
      FailCalibration();
    if (Cap(kCapResendWindowPerPage) && (p_.ScanMode == 6 || Cap(kCapColorMatrix)) &&
        !SendColorMatrix(io_))
      Fail();
    StartPageScan();
    stage_ = kStageReading;
  }
}

// Only when the device reports skew angles: under the driver lock, the next entry slot takes 2
// bytes read from the device. A failure throws when failIsFatal is set and is only logged
// otherwise.
void IoRun::ReadSkewAngle(const char* traceLine, const char* fullLine, bool failIsFatal) {
  if (!InquiryBit(157, 0x08)) return;
  LockCriticalSection(&g_DriverLock);
  LogPrintf(1, "%s", traceLine);
  bool full = false;
  uint8_t* entry = NextSkewAngleEntry(&full);
  if (full) LogPrintf(1, "%s", fullLine);
  const bool ok = io_.ReadWithQualifier(entry, 2, 0xAD, 4, 0);
  UnlockCriticalSection(&g_DriverLock);
  if (ok) return;
  if (failIsFatal) Fail();
  LogPrintf(1, "IOThread: read skew angle error");
}

// A multifeed or skew that the release or the media check reports: a notice when the job
// goes on after it, else the page's failure. False for any other code.
bool IoRun::PageEventAtEnd(const char* skewLine) {
  // Returns true for a multifeed or a skew, even when it is treated as an error, so the caller can
  // tell these from other failures.
  const bool mf = TransportCode(kMultifeedLong);
  if (!mf && !TransportCode(kSkewLong)) return false;
  if (!mf) LogPrintf(1, "%s", skewLine);
  if (mf ? bMultifeedContinue : bSkewContinue) {
    g_PendingMessageStatus = mf ? kMultifeed : kSkew;
    g_PendingMessageStatusLong = mf ? kMultifeedLong : kSkewLong;
    readOk_ = true;
    LogPrintf(1, mf ? "IOThread: set multi feed message" : "IOThread: set skew message");
  } else {
    readOk_ = false;
    (mf ? multifeed_ : skew_) = true;
    mediaCheckWanted_ = false;
    LogPrintf(1, mf ? "IOThread: treat multi feed as error" : "IOThread: treat skew as error");
  }
  return true;
}

// The first matching reason ends the job, and "?" means the job goes on. After that the unit is
// released, the media is checked and the page's release packet is written.
void IoRun::PageEnd() {
  stage_ = kStagePageEnd;
  const char* reason = "?";
  char errorReason[64];
  if (!sheetFeeder_) reason = "Not ADF mode";
  else if (!bMultifeedContinue && multifeed_) reason = "Stop for Multi feed", readOk_ = false;
  else if (!bSkewContinue && skew_) reason = "Stop for Skew error", readOk_ = false;
  else if (!readOk_) {
    std::snprintf(errorReason, sizeof errorReason, "Have Error (Endorser error=%u)",
                  io_.GetEndorserError());
    reason = errorReason;
  } else if (cancelled_) reason = "(User/IoError) Cancel";
  else if (p_.EnableBatchScan == 0 && (!paired_ || page_ == 2)) reason = "single page mode";
  else if (preview_) reason = "preview mode";
  else if (pageLimit_ != 0 && page_ == pageLimit_) reason = "till max scan count";
  else if (bContinuousScan) reason = "Continuous scan end job";
  endOfJob_ = std::strcmp(reason, "?") != 0;
  mediaCheckWanted_ = !endOfJob_;

  const bool restartCaps = Cap(kCapContinuousByMaxLength) || Cap(kCapContinuousByMaxLength2);
  // The release is skipped on the odd page of a non-releasing pair, which keeps the unit for the
  // even page, and on continuous models that already released in ContinuousPageEnd.
  const bool skipRelease = !endOfJob_ &&
                           ((!bContinuousScan && paired_ && !releaseAfterOdd_ && page_ % 2 == 1) ||
                            (bContinuousScan && restartCaps));
  if (!skipRelease) {
    // Release level: 0 for models that require it, the model's endorser cancel level after an
    // endorser error, 3 for a hardware cancel that reads the full page, 1 for a user cancel or a
    // preview, otherwise 0.
    uint8_t level = 0;
    if (Cap(kCapReleaseLevelZero)) {
      level = 0;
    } else if (!readOk_ && io_.GetEndorserError() != 0) {
      level = model_.GetEndorserCancelLevel();
      LogPrintf(1, "get endorser cancel level %d", level);
    } else {
      LockCriticalSection(&g_DriverLock);
      if (g_CancelFlag && Cap(kCapEndorserReleaseLevel) && !ioError_ && g_EndorserAttached)
        level = 3;
      else if ((cancelled_ && !ioError_) || preview_)
        level = 1;
      UnlockCriticalSection(&g_DriverLock);
    }
    LogPrintf(1, "IOThread: Release unit Control link = %d", level);
    // A failed release marks the page bad. PageEventAtEnd may turn a continued multifeed or skew
    // back into a good page, and any other code skips the media check.
    if (!io_.ReleaseUnit(level)) {
      readOk_ = false;
      if (TransportCode(kMultifeedLong)) LogPrintf(1, "IOThread: Get multi feed in Release unit");
      if (!PageEventAtEnd("IOThread: Get skew in Release unit")) mediaCheckWanted_ = false;
    }
    // The ADF status is cleared unless this is the odd page of a pair; without a media check to
    // refresh it, the job then ends with no paper.
    if (paired_ && page_ % 2 == 1)
      mediaCheckWanted_ = false;
    else
      g_ADFStatus = 0;
    if (Cap(kCapMediaCheck) || mediaCheckWanted_) {
      if (!io_.MediaCheck(0, 1, &g_ADFStatus)) {
        LogPrintf(1, "IOThread: Get error in Media Check");
        PageEventAtEnd("IOThread: Get skew in Media Check");
      }
    }
  }
  // The angle is the page's own, whether or not its unit was released now.
  ReadSkewAngle("IOThread: Get skew angle", "IOThread: Skew Angle buffer full", false);
  if (paired_ && page_ % 2 == 1) oddPageBytes_ = pageBytes_;

  // A failure at release or media check ends the job even when the reason said to go on.
  if (!readOk_) {
    reason = "Have Error (After Release/MediaCheck)";
    endOfJob_ = true;
  } else if (!endOfJob_ && !(g_ADFStatus & 1)) {
    reason = "No paper in ADF";
    endOfJob_ = true;
  }
  if (endOfJob_) LogPrintf(1, "IOThread: Do End Job, Reason = %s", reason);

  // A user or hardware cancel, but not an I/O error, reports an abort, as the last packet when the
  // job ends.
  if (cancelled_ && !ioError_) WriteStatusImage(kAbort, kAbortLong, endOfJob_);
  // The end of page is written here only when the loop did not already write one.
  if (!endOfPageSeen_) WriteEndOfPage();
  if (imprinterPage_ && !cancelled_ && readOk_) WriteMicr();
  PacketHeader h = MakePacketHeader(PACKET_RELEASE_UNIT);
  h.bADFStatus = g_ADFStatus;
  // Pending notices go out with this release packet and are then cleared.
  h.dwMessageStatus = g_PendingMessageStatus;
  h.dwMessageStatusLong = g_PendingMessageStatusLong;
  g_PendingMessageStatus = g_PendingMessageStatusLong = 0;
  // A page that stayed good carries a continued event as a message; a failed page carries a
  // status.
  if (readOk_) {
    if (multifeed_ && bMultifeedContinue)
      h.dwMessageStatus = kMultifeed, h.dwMessageStatusLong = kMultifeedLong;
    else if (skew_ && bSkewContinue)
      h.dwMessageStatus = kSkew, h.dwMessageStatusLong = kSkewLong;
  } else if (multifeed_ && !bMultifeedContinue) {
    h.dwStatus = kMultifeed, h.dwStatusLong = kMultifeedLong;
  } else if (skew_ && !bSkewContinue) {
    h.dwStatus = kSkew, h.dwStatusLong = kSkewLong;
  } else {
    h.dwStatus = io_.GetReturnCode(), h.dwStatusLong = io_.GetLongStatus();
    // A failed page never goes out as a clean release.
    if (h.dwStatusLong == 0) h.dwStatus = 250, h.dwStatusLong = kLongSystemError;
  }
  // Only the job's final release packet is marked last.
  h.bLastPacket = endOfJob_ ? 1 : 0;
  g_pFrontIoPipe->Write(sizeof h, &h);
}

void IoRun::WriteEndOfPage() {
  PacketHeader h = MakePacketHeader(PACKET_END_OF_PAGE);
  h.bADFStatus = g_ADFStatus;
  g_pFrontIoPipe->Write(sizeof h, &h);
  g_pFrontIoPipe->IncreasePageCount();
}

// The payload is the three sense values followed by the compression tables.
void IoRun::WriteInfo() {
  PacketHeader h = MakePacketHeader(PACKET_INFO);
  h.bADFStatus = g_ADFStatus;
  h.dwSize = kPacketInfoSize;
  uint8_t payload[kPacketInfoSize];
  const uint32_t values[3] = {io_.SenseValue1(), io_.SenseValue2(), io_.SenseValue3()};
  std::memcpy(payload, values, sizeof values);
  std::memcpy(payload + sizeof values, g_LastJpegInfo.tables, sizeof g_LastJpegInfo.tables);
  g_pFrontIoPipe->Write(sizeof h, &h);
  g_pFrontIoPipe->Write(sizeof payload, payload);
}

// The device's MICR data comes first, and the stored MICR record is copied in after
// kMicrHeaderSize bytes.
void IoRun::WriteMicr() {
  PacketHeader h = MakePacketHeader(PACKET_MICR);
  h.bADFStatus = g_ADFStatus;
  h.dwSize = kPacketMicrSize;
  uint8_t payload[kPacketMicrSize] = {};
  io_.ReadMicrData(payload);
  std::memcpy(payload + kMicrHeaderSize, g_MicrRecord, sizeof g_MicrRecord);
  g_pFrontIoPipe->Write(sizeof h, &h);
  g_pFrontIoPipe->Write(sizeof payload, payload);
}

// A status-only image packet with no data bytes written after it.
void IoRun::WriteStatusImage(uint32_t status, uint32_t statusLong, bool last) {
  PacketHeader h = MakePacketHeader(PACKET_IMAGE);
  h.bADFStatus = g_ADFStatus;
  h.dwStatus = status;
  h.dwStatusLong = statusLong;
  h.bLastPacket = last ? 1 : 0;
  g_pFrontIoPipe->Write(sizeof h, &h);
}

// Writes a status image, an end of page and a last release packet, so the readers of the front
// pipe finish the job. A cancel reports an abort; otherwise the transport's pair is used, with the
// step's own pair or the system error when the transport has none.
void IoRun::HandleFailure(IOThreadStage stage) {
  LogPrintf(1, "IOTHREAD: Get Exception stage %d", stage);
  LogPrintf(1, "IOTHREAD: Get Exception stage Scanning Withdraw paper");
  // The transport's pair of the failed step, before the withdraw command overwrites it.
  uint32_t status = io_.GetReturnCode(), statusLong = io_.GetLongStatus();
  // Release level 1; its result is ignored, because the job fails anyway.
  io_.ReleaseUnit(1);
  if (cancelled_) {
    status = kAbort, statusLong = kAbortLong;
  } else if (statusLong == 0) {
    // A step that failed without a transport code (calibration, a pipeline) reports the pair
    // it gave for itself.
    if (stepStatusLong_)
      status = stepStatus_, statusLong = stepStatusLong_;
    else
      status = 250, statusLong = kLongSystemError;
  }
  g_ADFStatus = 0;
  WriteStatusImage(status, statusLong, false);
  WriteEndOfPage();
  PacketHeader h = MakePacketHeader(PACKET_RELEASE_UNIT);
  h.bLastPacket = 1;
  g_pFrontIoPipe->Write(sizeof h, &h);
  SignalBackgroundReady();
}

// Runs after a normal end and after a failure. When the imprinter was set up, its settings are
// overwritten with 32 zero bytes.
void IoRun::End() {
  stage_ = kStageFinished;
  WakeBackgroundWaiter();
  if (io_.IsEndorserReady() && g_JobSendSettings.imprinterSettings[0]) {
    const uint8_t zeros[32] = {};
    io_.EndorserSendNoQualifier(0x45, sizeof zeros, zeros);
  }
}

}  // namespace

// Thread entry: registers with the log, runs the job, and handles only StageFailure, so any other
// exception leaves the thread.
unsigned IOThread(void*) {
  const uint32_t id = GetKqThreadId();
  LogAddThread(id);
  IoRun run(*g_pIoObject, *g_pScanner);
  try {
    run.Run();
  } catch (const StageFailure& f) {
    run.HandleFailure(f.stage);
  }
  run.End();
  LogRemoveThread(id);
  return 0;
}
