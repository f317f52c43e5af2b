/*
 * Drives a TWAIN scan through a TwainManager, which loads the manager and exposes its entry and
 * memory calls, and a SessionHost, which handles windows, files, logging and messages to the user;
 * all shared settings and results live in CaptureState. The calls go in this order: InitTwain
 * loads the manager and opens it on the parent window; OpenSource or OpenDefaultSource opens a
 * source; Acquire sets the transfer mode and enables the source; then every window message goes
 * through ProcessMessage. When the source signals a transfer, OnTwainNotification runs
 * TransferPages, and TransferImage receives each page in memory strips, numbers its file from
 * fileCounter, and either queues it in pageRecords for conversion or shows it. The flags loaded_,
 * dsmOpen_, sourceOpen_ and sourceEnabled_ record how far the session got, and CloseSource,
 * CloseDsm and ReleaseTwain unwind those steps in reverse.
 */
#include "twain_session.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "file_naming.h"
#include "page_store.h"
#include "text_rules.h"

namespace capture {
namespace {

using namespace tw;

// Stops at the first NUL or after all 34 bytes, so a field without a terminator is not read past
// its end.
std::string FromStr32(const TW_STR32& s) { return std::string(s, strnlen(s, sizeof(TW_STR32))); }

// Clears all 34 bytes and then copies at most 33, so the result always ends in NUL; longer text is
// cut off.
void ToStr32(TW_STR32& dst, const std::string& src) {
  std::memset(dst, 0, sizeof(TW_STR32));
  std::memcpy(dst, src.data(), std::min(src.size(), sizeof(TW_STR32) - 1));
}

// Vendor-specific capability codes, read only by IsBlackAndWhiteSource.
constexpr TW_UINT16 kVendorColourMode = 0x9245;
constexpr TW_UINT16 kVendorBinaryFlag = 0x9248;
constexpr TW_UINT16 kVendorBinaryMode = 0x9249;

// Expects text that is already lowercased; BuildSourceList keeps a source only when its
// manufacturer is exactly one of these three.
bool KeptManufacturer(const std::string& lowered) {
  return lowered == "tessaro" || lowered == "vantrel" || lowered == "maravel";
}

// A line of 42 '=' characters, written to the scan log around each transfer and after each page.
const std::string kRule(42, '=');

}  // namespace

// A 1-bit row is rounded up to whole bytes, with no padding beyond that; for example, width 10 and
// length 3 give (10 + 7) / 8 x 3 = 6 bytes. The 64-bit arithmetic holds the largest page accepted,
// 65535 x 65535 x 3 bytes. Any other depth gives 0, which TransferImage rejects as unsupported.
uint64_t PageImageBytes(uint32_t width, uint32_t length, int bitsPerPixel) {
  switch (bitsPerPixel) {
    case 1: return (uint64_t{width} + 7) / 8 * length;
    case 8: return uint64_t{width} * length;
    case 24: return uint64_t{width} * length * 3;
    default: return 0;
  }
}

// Initialises TWAIN only when a parent window is given; otherwise InitTwain must be called before
// any source can be opened.
TwainSession::TwainSession(TwainManager& manager, SessionHost& host, CaptureState& state,
                           void* parent)
    : manager_(manager), host_(host), state_(state) {
  if (parent) InitTwain(parent);
}

TwainSession::~TwainSession() { ReleaseTwain(); }

// Writes only while logging is switched on in the shared state.
void TwainSession::Log(const std::string& line) {
  if (state_.logOn) host_.ScanLog(line);
}

// Returns true at once when the manager is already loaded. The application identity must be built
// before MSG_OPENDSM, because the manager reads it on that call. The method returns true even when
// the manager refuses to open; only dsmOpen_ records the refusal, and the source methods check it.
bool TwainSession::InitTwain(void* parent) {
  if (loaded_) return true;
  appId_ = TW_IDENTITY{};
  if (!host_.IsWindow(parent)) return false;
  parent_ = parent;
  loaded_ = manager_.Load();
  if (!loaded_) return false;
  GetIdentity();
  dsmOpen_ = CallTwainProc(&appId_, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent_);
  return true;  // loaded, even when the manager refused to open
}

// Closes the manager, and with it any open source, before unloading the library, and clears
// loaded_ in every case.
void TwainSession::ReleaseTwain() {
  CloseDsm();
  if (loaded_) manager_.Unload();
  loaded_ = false;
}

// Every triplet goes through here. lastRc_ keeps the call's return code, which the transfer loop
// reads directly, and on any code other than success, status_ receives the condition code. While
// the library is not loaded, the method records TWRC_FAILURE without calling anything.
bool TwainSession::CallTwainProc(TW_IDENTITY* origin, TW_IDENTITY* dest, TW_UINT32 dg,
                                 TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  if (!loaded_) {
    lastRc_ = TWRC_FAILURE;
    return false;
  }
  lastRc_ = manager_.Entry(origin, dest, dg, dat, msg, data);
  if (lastRc_ != TWRC_SUCCESS) {
    // Straight to the entry, so the call's own code stays the last code.
    manager_.Entry(origin, dest, DG_CONTROL, DAT_STATUS, MSG_GET, &status_);
  }
  return lastRc_ == TWRC_SUCCESS;
}

// The application identity: version 1.6, protocol 1.9, the control and image groups, and the
// window title as product name, cut to 33 characters. Id is left zero.
void TwainSession::GetIdentity() {
  appId_ = TW_IDENTITY{};
  appId_.Version.MajorNum = 1;
  appId_.Version.MinorNum = 6;
  appId_.Version.Language = TWLG_USA;
  appId_.Version.Country = TWCY_USA;
  appId_.ProtocolMajor = 1;
  appId_.ProtocolMinor = 9;
  appId_.SupportedGroups = DG_CONTROL | DG_IMAGE;
  ToStr32(appId_.ProductName, state_.title);
}

// Fills sourceId_ with the manager's default source; identityKnown_ follows the outcome of the
// call.
bool TwainSession::GetDefaultSource() {
  identityKnown_ =
      CallTwainProc(&appId_, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &sourceId_);
  return identityKnown_;
}

// Clears sourceId_ and may first fetch the default source. When the user cancels the selection
// dialog, identityKnown_ keeps the result of that default query.
bool TwainSession::SelectSource() {
  sourceId_ = TW_IDENTITY{};
  if (!identityKnown_) GetDefaultSource();
  if (CallTwainProc(&appId_, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, &sourceId_))
    identityKnown_ = true;
  return identityKnown_;
}

// While the manager is not open, returns the current open state without doing anything. Otherwise
// it walks the manager's source list with MSG_GETFIRST and MSG_GETNEXT, compares ProductName with
// name exactly (case included), and opens the first match. When nothing matches, sourceOpen_ is
// left as it was.
bool TwainSession::OpenSource(const std::string& name, const TW_IDENTITY* identity) {
  if (identity) sourceId_ = *identity;
  if (!IsDsmOpen()) return IsSourceOpen();
  bool found = CallTwainProc(&appId_, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &sourceId_) &&
               FromStr32(sourceId_.ProductName) == name;
  while (!found &&
         CallTwainProc(&appId_, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &sourceId_)) {
    found = FromStr32(sourceId_.ProductName) == name;
  }
  if (found)
    sourceOpen_ = CallTwainProc(&appId_, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &sourceId_);
  return IsSourceOpen();
}

// Opens whatever identity sourceId_ holds, first fetching the default identity when none is known
// yet.
bool TwainSession::OpenDefaultSource(const TW_IDENTITY* identity) {
  if (identity) sourceId_ = *identity;
  if (IsDsmOpen()) {
    if (!identityKnown_) GetDefaultSource();
    sourceOpen_ = CallTwainProc(&appId_, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &sourceId_);
  }
  return IsSourceOpen();
}

// The decision here is always to transfer; TransferPages also handles the decisions to cancel one
// page or all pages.
TransferDecision TwainSession::ShouldTransfer(const TW_IMAGEINFO&) { return kDoTransfer; }

// Acts only on an enabled source. When the source refuses, sourceEnabled_ stays true, and
// CloseSource checks it to decide whether to retry.
bool TwainSession::DisableSource() {
  if (!sourceEnabled_) return false;
  TW_USERINTERFACE ui{};
  ui.hParent = parent_;
  if (!CallTwainProc(&appId_, &sourceId_, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui))
    return false;
  sourceEnabled_ = false;
  return true;
}

// Does nothing beyond returning true; the caller clears scanBusy afterwards.
bool TwainSession::OnCloseDsRequest() { return true; }

// sourceOpen_ is cleared even when MSG_CLOSEDS fails, but sourceEnabled_ is cleared only on a
// successful close.
bool TwainSession::CloseSource() {
  if (!IsSourceOpen()) return false;
  DisableSource();
  if (sourceEnabled_) {
    // A source left with pending pages refuses to be disabled; drop them and try once more,
    // or it stays enabled and no later scan can open it.
    ResetTransfers();
    DisableSource();
  }
  bool closed =
      CallTwainProc(&appId_, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &sourceId_);
  sourceOpen_ = false;
  if (closed) sourceEnabled_ = false;
  return closed;
}

// Closes any source first, since the manager is closed last; dsmOpen_ is cleared whatever
// MSG_CLOSEDSM returns.
void TwainSession::CloseDsm() {
  if (!IsDsmOpen()) return;
  CloseSource();
  CallTwainProc(&appId_, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent_);
  dsmOpen_ = false;
}

// Returns true even when the manager lists no source, leaving sources_ empty. Id and
// SupportedGroups are narrowed to 16 bits, and sourceId_ is left holding the last identity
// enumerated.
bool TwainSession::BuildSourceList() {
  sources_.clear();
  if (!CallTwainProc(&appId_, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &sourceId_))
    return true;
  do {
    SourceListEntry work;
    work.id = static_cast<TW_UINT16>(sourceId_.Id);
    work.majorNum = sourceId_.Version.MajorNum;
    work.minorNum = sourceId_.Version.MinorNum;
    work.language = sourceId_.Version.Language;
    work.country = sourceId_.Version.Country;
    work.protocolMajor = sourceId_.ProtocolMajor;
    work.protocolMinor = sourceId_.ProtocolMinor;
    work.supportedGroups = static_cast<TW_UINT16>(sourceId_.SupportedGroups);
    work.info = FromStr32(sourceId_.Version.Info);
    work.manufacturer = AsciiLower(FromStr32(sourceId_.Manufacturer));
    work.productFamily = FromStr32(sourceId_.ProductFamily);
    work.productName = FromStr32(sourceId_.ProductName);
    // Drops sources whose product name begins with "wia" in any letter case; substr is safe on
    // names shorter than three characters.
    if (KeptManufacturer(work.manufacturer) &&
        AsciiLower(work.productName.substr(0, 3)) != "wia")
      sources_.push_back(std::move(work));
  } while (CallTwainProc(&appId_, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &sourceId_));
  return true;
}

// The index is 1-based. For example, with two sources, index 2 copies sources_[1], while index 0
// or 3 returns false and leaves current_ unchanged.
bool TwainSession::GetSourceInfo(size_t index) {
  if (index == 0 || index > sources_.size()) return false;
  current_ = sources_[index - 1];
  return true;
}

// A source that is already open counts as success, whatever its name.
bool TwainSession::OpenSourceByName(const std::string& name) {
  if (name.empty()) return false;
  if (IsSourceOpen()) return true;
  return OpenSource(name, nullptr);
}

// Returns true in every case; a failure to open or show the setup only shows as scanBusy cleared.
bool TwainSession::ShowSourceSetup(const std::string& name) {
  if (!IsSourceOpen() && !OpenSource(name, nullptr)) {
    state_.scanBusy = 0;
    return true;
  }
  if (!EnableSourceUIOnly()) state_.scanBusy = 0;
  return true;
}

// Returns true, with acquireRunning cleared, when no source can be opened, and false only when
// enabling fails. Before enabling, it forces memory transfer and, outside hidden mode, no
// compression, then enables the source without its own interface.
bool TwainSession::Acquire(const std::string& name) {
  if (!IsSourceOpen() && !OpenSource(name, nullptr)) {
    state_.acquireRunning = 0;
    return true;
  }
  SetCapability(ICAP_XFERMECH, TWSX_MEMORY, false);
  // The vendor capabilities are read at every scan, whatever the file type.
  if (IsBlackAndWhiteSource() && state_.saveOptions.fileType == kTypeJpeg &&
      state_.saveOptions.savingOn) {
    // An INI value of 1 suppresses the JPEG warning; missing text reads as 0, so the warning is
    // shown.
    if (TextToInt(host_.ReadIni("UI", "jpgmsg")) != 1) host_.ShowJpegWarning();
  }
  TW_UINT32 compression = 0;
  GetCapabilityValue(ICAP_COMPRESSION, compression);
  if (!state_.twainHiddenMode) SetCapability(ICAP_COMPRESSION, TWCP_NONE, false);
  if (!EnableSource(false)) {
    state_.acquireRunning = 0;
    return false;
  }
  return true;
}

// While a source is enabled, each window message is offered to it. TWRC_NOTDSEVENT means the
// message was not for the source; any other code is handled and the source is then closed.
// acquireRunning is cleared for each message offered, and the return value is always 0.
int TwainSession::ProcessMessage(void* windowMessage) {
  if (!sourceEnabled_) return 0;
  TW_EVENT event{};
  event.pEvent = windowMessage;
  CallTwainProc(&appId_, &sourceId_, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event);
  if (lastRc_ != TWRC_NOTDSEVENT) {
    OnTwainNotification(event);
    CloseSource();
    state_.scanBusy = 0;  // the source is closed: nothing runs any more
  }
  state_.acquireRunning = 0;
  return 0;
}

// With TWON_DONTCARE16 the source picks the container kind. The handle it returns belongs to the
// caller, and GetCapabilityValue frees it.
bool TwainSession::GetCapability(TW_UINT16 cap, TW_CAPABILITY& container) {
  if (!IsSourceOpen()) return false;
  container = TW_CAPABILITY{cap, TWON_DONTCARE16, nullptr};
  return CallTwainProc(&appId_, &sourceId_, DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, &container);
}

// Reads only a one-value container of at least 6 bytes; in any other case value is left untouched
// and false is returned. A returned handle is freed on every path, including when its container
// kind is wrong.
bool TwainSession::GetCapabilityValue(TW_UINT16 cap, TW_UINT32& value) {
  TW_CAPABILITY container{};
  bool ok = GetCapability(cap, container);
  TW_HANDLE handle = container.hContainer;
  bool read = false;
  if (ok && handle && container.ConType == TWON_ONEVALUE) {
    void* p = manager_.Lock(handle);
    if (p) {
      if (manager_.Size(handle) >= sizeof(TW_ONEVALUE)) {
        TW_ONEVALUE one;
        std::memcpy(&one, p, sizeof one);
        value = one.Item;
        read = true;
      }
      manager_.Unlock(handle);
    }
  }
  if (handle) manager_.Free(handle);
  return read;
}

// Builds a one-value container in memory allocated through the manager, sends MSG_SET, and then
// frees the handle. Only the low 16 bits are sent; for example, 0x10002 goes out as 2. lastResult_
// records whether the set succeeded.
bool TwainSession::SetCapability(TW_UINT16 cap, TW_UINT32 value, bool isSigned) {
  if (!IsSourceOpen()) return false;
  TW_HANDLE handle = manager_.Alloc(sizeof(TW_ONEVALUE));
  if (!handle) return false;
  void* p = manager_.Lock(handle);
  if (!p) {
    manager_.Free(handle);
    return false;
  }
  TW_ONEVALUE one{static_cast<TW_UINT16>(isSigned ? TWTY_INT16 : TWTY_UINT16), value & 0xFFFF};
  std::memcpy(p, &one, sizeof one);
  manager_.Unlock(handle);
  TW_CAPABILITY container{cap, TWON_ONEVALUE, handle};
  lastResult_ = SetCapabilityContainer(container);
  manager_.Free(handle);
  return lastResult_;
}

bool TwainSession::SetCapabilityContainer(TW_CAPABILITY& container) {
  if (!IsSourceOpen()) return false;
  return CallTwainProc(&appId_, &sourceId_, DG_CONTROL, DAT_CAPABILITY, MSG_SET, &container);
}

// Does nothing to a source that is already enabled, and returns whether it is enabled.
bool TwainSession::EnableSource(bool showUI) {
  if (IsSourceOpen() && !sourceEnabled_) {
    TW_USERINTERFACE ui{static_cast<TW_BOOL>(showUI ? 1 : 0), 0, parent_};
    sourceEnabled_ =
        CallTwainProc(&appId_, &sourceId_, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
  }
  return sourceEnabled_;
}

// In hidden mode, memory transfer is set before the source's own interface is shown.
bool TwainSession::EnableSourceUIOnly() {
  if (IsSourceOpen() && !sourceEnabled_) {
    if (state_.twainHiddenMode) SetCapability(ICAP_XFERMECH, TWSX_MEMORY, false);
    TW_USERINTERFACE ui{1, 0, parent_};
    sourceEnabled_ = CallTwainProc(&appId_, &sourceId_, DG_CONTROL, DAT_USERINTERFACE,
                                   MSG_ENABLEDSUIONLY, &ui);
  }
  return sourceEnabled_;
}

// MSG_XFERREADY resets the per-scan state, so the first page starts a new document and page
// numbering begins again at 1. After the pages, it waits for conversion before TransferEnded and
// DropUnsavedPages, so the list of unsaved pages is complete when it is read.
void TwainSession::OnTwainNotification(const TW_EVENT& event) {
  switch (event.TWMessage) {
    case MSG_XFERREADY:
      scanStarted_ = false;
      documentId_ = FileIdentity{};
      state_.scanDocument.clear();
      state_.scanDocumentId = FileIdentity{};
      scanPageIndex_ = 0;
      state_.scanBusy = 1;
      Log("TransferImage: in");
      Log(kRule);
      TransferPages();
      while (state_.conversionBusy.load()) host_.Sleep(500);
      Log("TransferImage: out");
      host_.TransferEnded();
      DropUnsavedPages();
      state_.scanBusy = 0;
      break;
    case MSG_CLOSEDSREQ:
      OnCloseDsRequest();
      state_.scanBusy = 0;
      break;
    case MSG_CLOSEDSOK:
      CloseSource();
      state_.scanBusy = 0;
      break;
    default:
      break;
  }
}

// Image information is read only from an enabled source.
bool TwainSession::GetImageInfo(TW_IMAGEINFO& info) {
  if (!sourceEnabled_) return false;
  return CallTwainProc(&appId_, &sourceId_, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info);
}

// Keeps transferring until image information can no longer be read, a transfer or page end reports
// false, or all pages are cancelled, which resets every pending page.
void TwainSession::TransferPages() {
  for (;;) {
    TW_IMAGEINFO info{};
    if (!GetImageInfo(info)) return;
    switch (ShouldTransfer(info)) {
      case kDoTransfer:
        Log("Warning: /*** Get TWCPP_DOTRANSFER message. ***/");
        if (!TransferImage(info)) return;
        break;
      case kCancelThis:
        Log("Warning: /*** Get TWCPP_CANCELTHIS message. ***/");
        if (!EndTransfer()) return;
        break;
      case kCancelAll:
        Log("Warning: /*** Get TWCPP_CANCELALL message. ***/");
        ResetTransfers();
        return;
    }
  }
}

// MSG_ENDXFER ends the current page and reports the pages still waiting. The method returns true
// only when the call succeeded and at least one page is still pending; on failure, pending is set
// to 0.
bool TwainSession::EndPage(TW_UINT16& pending) {
  TW_PENDINGXFERS p{};
  bool ok = CallTwainProc(&appId_, &sourceId_, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &p);
  pending = ok ? p.Count : 0;
  return ok && p.Count != 0;
}

// Ends the current page without a transfer and discards the pending count.
bool TwainSession::EndTransfer() {
  TW_UINT16 pending = 0;
  return EndPage(pending);
}

// Discards every pending page of the source.
bool TwainSession::ResetTransfers() {
  TW_PENDINGXFERS p{};
  return CallTwainProc(&appId_, &sourceId_, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &p);
}

// Rounds to the nearest whole number using the top bit of the fraction. For example, Whole 299
// with Frac 0x8000 gives 300, and with Frac 0x7FFF gives 299.
uint32_t WholeResolution(const TW_FIX32& value) {
  int32_t whole = value.Whole + (value.Frac >= 0x8000 ? 1 : 0);
  return static_cast<uint32_t>(whole);
}

// Memory transfer of every pending page. An uncompressed page is received in place behind
// its TIFF header; a compressed page, or one too large for memory that goes straight to a
// file, through a strip buffer of the source's preferred size.
bool TwainSession::TransferImage(TW_IMAGEINFO& info) {
  const SaveOptions& so = state_.saveOptions;
  const uint8_t type = so.fileType;
  // A multi-page type collects pages into one document, with a "tif" or "pdf" extension.
  const bool multi = type == kTypeMultiTiff || type == kTypeMultiPdf;
  const char* docExt = type == kTypeMultiTiff ? "tif" : "pdf";
  // page and entry refer to shared state, and each page overwrites them.
  PageRecord& page = state_.currentPage;
  FileListEntry& entry = state_.currentFileEntry;
  // The counter starts above every number in the folder; a page it cannot number would wrap
  // it onto the user's files, so the scan stops there, before anything is deleted.
  auto noNumberLeft = [&](uint64_t last) {
    Log("No file number above " + std::to_string(last));
    host_.TransferFailed(TransferFailure::kNoFileNumber);
    ResetTransfers();
    return false;
  };
  // On the first page of a scan, the document takes the number after the counter. When saving, its
  // file is created at once, and a number already taken moves it on to the next free number.
  if (!scanStarted_) {
    scanStarted_ = true;
    if (multi) {
      // Stops before documentNumber = fileCounter + 1 could wrap around to 0.
      if (state_.fileCounter == UINT64_MAX) return noNumberLeft(state_.fileCounter);
      state_.documentNumber = state_.fileCounter + 1;
      if (so.savingOn) {
        // The document is created now, under the first number nobody holds; its pages only
        // ever go into this very file.
        NumberReservation r = ReserveFreeNumber(state_.documentNumber, [&](uint64_t n) {
          return host_.CreateNewFile(NumberedName(so.folder, so.prefix, n, docExt), nullptr, 0,
                                     documentId_);
        });
        // kTaken means no free number remains above the reserved one.
        if (r.result == Creation::kTaken) return noNumberLeft(r.number);
        if (r.result == Creation::kFailed) {
          Log("Create File Failed!");
          host_.TransferFailed(TransferFailure::kDiskSpace);
          ResetTransfers();
          return false;
        }
        state_.documentNumber = r.number;
        state_.scanDocument = NumberedName(so.folder, so.prefix, r.number, docExt);
        state_.scanDocumentId = documentId_;
      }
    }
  }
  // Reads the source's preferred strip size once for the first allocation; it is read again for
  // each page before the strips.
  CallTwainProc(&appId_, &sourceId_, DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup_);
  // A temporary TIFF in the save folder, written only when osClass is 1.
  const std::string tmpTiff = so.folder + "\\~tmp.tif";
  TW_UINT16 pending = 0;
  // One pass per pending page; every local below starts fresh for each page.
  for (;;) {
    bool direct = false;
    int32_t indexTaken = 0;
    uint64_t raised = 0;
    uint32_t total = 0;
    std::vector<unsigned char> strip;
    bool ended = false;  // MSG_ENDXFER sent for this page
    bool thumbnailed = false;
    bool reserved = false;  // this page's own file was made and is not complete yet
    std::string reservedName;
    const size_t listed = state_.fileList.size();
    // Every early end of a page: nothing of it stays in memory or half-written on disk, and
    // the page is ended once.
    auto fail = [&](bool show, TransferFailure why) {
      page.buffer = {};
      strip = {};
      if (reserved) host_.RemoveOwnFile(reservedName, page.pageId);
      // Takes back the page index only when this page had already taken one.
      scanPageIndex_ -= indexTaken;
      if (show) host_.TransferFailed(why);
      // Ends the page once: after MSG_ENDXFER it reports the pending count already received;
      // before it, it ends the page now. A true result lets the caller move on to the next pending
      // page.
      return ended ? pending != 0 : EndTransfer();
    };
    try {
      // Less than 300 MB free, including a folder without a drive, which counts as 0, stops the
      // page.
      if (SaveFolderFreeMB() < 300) {
        Log("Disk Size < 300 MB!!");
        return fail(true, TransferFailure::kDiskSpace);
      }
      if (!GetImageInfo(info)) {
        Log("ret: GetImageInfo fail!!");
        return fail(true, TransferFailure::kImageInfo);
      }
      const uint32_t width = static_cast<uint32_t>(info.ImageWidth);
      const uint32_t length = static_cast<uint32_t>(info.ImageLength);
      const uint8_t bpp = static_cast<uint8_t>(info.BitsPerPixel & 0xFF);
      const uint8_t compression = static_cast<uint8_t>(info.Compression & 0xFF);
      const bool compressed = compression != TWCP_NONE;
      const uint32_t xRes = WholeResolution(info.XResolution);
      // A compressed page, or one above 1200 dpi, is saved as a file of its own.
      const bool ownFile = compressed || xRes > 1200;

      // Example: in a multi-page scan with fileCounter 10 and documentNumber 11, an uncompressed
      // in-memory page sets the counter to 11 (step 0), while a compressed page sets it to 12. In
      // a single-page scan, 10 becomes 11. raised records the move so that a cancel can undo it.
      const uint64_t before = state_.fileCounter;
      // All in-memory pages of a document share its number; a page saved as a file of its own
      // takes the next one.
      const uint64_t base = multi ? std::max(before, state_.documentNumber) : before;
      const uint64_t step = multi && !ownFile ? 0 : 1;
      // Refuses a step that would carry the counter past UINT64_MAX.
      if (base > UINT64_MAX - step) return noNumberLeft(base);
      ++scanPageIndex_;
      indexTaken = 1;
      state_.fileCounter = base + step;
      raised = state_.fileCounter - before;
      page = PageRecord{};
      page.compression = compression;
      page.bitsPerPixel = bpp;
      page.width = width;
      page.length = length;
      page.xResolution = xRes;
      page.yResolution = WholeResolution(info.YResolution);
      page.fileType = type;
      page.pageIndex = scanPageIndex_;
      entry = FileListEntry{};
      entry.compression = compression;
      entry.bitsPerPixel = bpp;
      entry.width = width;
      entry.length = length;
      entry.xResolution = page.xResolution;
      entry.yResolution = page.yResolution;
      entry.fileType = type;
      entry.pageIndex = scanPageIndex_;

      // Pages wider or longer than 65535 are refused before any memory is taken.
      if (width > 65535 || length > 65535) {
        Log("Width: " + std::to_string(width));
        Log("Length: " + std::to_string(length));
        return fail(true, TransferFailure::kNoMemory);
      }
      const uint64_t bytes = PageImageBytes(width, length, bpp);
      const bool known =
          compression == TWCP_NONE || compression == TWCP_GROUP4 || compression == TWCP_JPEG;
      // Refuses a bit depth that gives no size, an unknown compression, and a page whose size plus
      // the largest header no longer fits in the 32-bit imageBytes.
      if (bytes == 0 || !known || bytes + kRgbTiffHeaderBytes > 0xFFFFFFFFull) {
        Log("Unsupported image: " + std::to_string(bpp) + " bpp, compression " +
            std::to_string(info.Compression));
        return fail(true, TransferFailure::kNoMemory);
      }
      state_.pageRecords.WaitForRoom(5);
      // A direct page is an uncompressed one above 1200 dpi; it never gets a page buffer and goes
      // through the strip into its own file.
      direct = xRes > 1200 && !compressed;

      page.imageBytes = entry.imageBytes = static_cast<uint32_t>(bytes);
      // An uncompressed page gets a TIFF header sized by its bit depth, and a 1-bit Group 4 page
      // gets the fixed header; JPEG and any other compressed page get none.
      size_t header = 0;
      if (!compressed)
        header = TiffHeaderLength(bpp);
      else if (bpp == 1 && compression == TWCP_GROUP4)
        header = kTiffHeaderBytes;
      // The buffer holds the header plus the uncompressed image size. For a compressed page this
      // size is only the starting capacity, which is doubled as needed and trimmed after the last
      // strip.
      if (!direct) {
        try {
          page.buffer.assign(static_cast<size_t>(bytes) + header, 0);
        } catch (const std::bad_alloc&) {
          Log("Allocate memory: Fail!");
          return fail(true, TransferFailure::kNoMemory);
        }
        if (!compressed) {
          BuildTiffHeader(page, page.buffer.data());
          // With osClass 1, the header is written to the temporary file first and the strips are
          // appended to it.
          if (state_.osClass == 1) host_.WriteNewFile(tmpTiff, page.buffer.data(), header);
        } else if (header != 0) {
          BuildG4TiffHeader(page, page.buffer.data());
          Log("Allocate Size: " + std::to_string(page.buffer.size()));
        } else {
          Log("Allocate Image Size: " + std::to_string(page.buffer.size()));
        }
      }

      const std::string ext = FileTypeExtension(type);
      if (!compressed) {
        // An uncompressed page kept in memory for a document is named as a page of that document,
        // under the document's number and its own counter value.
        if (multi && !direct) {
          page.pageFile = DocumentPageName(so.folder, so.prefix, state_.documentNumber,
                                           state_.fileCounter, ext);
          // The document is the one this scan started, also after a page of its own number.
          page.documentFile = NumberedName(so.folder, so.prefix, state_.documentNumber, ext);
        } else {
          page.pageFile = NumberedName(so.folder, so.prefix, state_.fileCounter, ext);
        }
      } else {
        const bool jpeg = compression == TWCP_JPEG;
        page.pageFile =
            NumberedName(so.folder, so.prefix, state_.fileCounter, jpeg ? "jpg" : "tif");
        if (multi)
          page.documentFile = NumberedName(so.folder, so.prefix, state_.documentNumber, docExt);
        // A compressed page is listed as a JPEG or TIFF file, whatever save type was chosen.
        entry.fileType = jpeg ? kTypeJpeg : kTypeTiff;
      }
      entry.fileName = page.pageFile;
      entry.documentName = page.documentFile;

      if (multi) page.documentId = documentId_;
      // A page of a file of its own gets its file now, created anew: a name another program
      // took since the folder was listed moves the page on to the next free number.
      const bool ownName = direct || ((compressed || !multi) && so.savingOn);
      if (ownName) {
        // A page written straight to disk goes into a TIFF of the page's number.
        const std::string written = compressed ? (compression == TWCP_JPEG ? "jpg" : "tif")
                                    : direct   ? "tif"
                                               : ext;
        std::vector<unsigned char> head;
        // Only a direct page's file starts with a TIFF header; every other reserved file is
        // created empty.
        if (direct) head = TiffHeader(page);
        NumberReservation r = ReserveFreeNumber(state_.fileCounter, [&](uint64_t n) {
          return host_.CreateNewFile(NumberedName(so.folder, so.prefix, n, written), head.data(),
                                     head.size(), page.pageId);
        });
        // No free number is left, so the scan stops here, before this page owns any file.
        if (r.result == Creation::kTaken) {
          page.buffer = {};
          scanPageIndex_ -= indexTaken;
          return noNumberLeft(r.number);
        }
        if (r.result == Creation::kFailed) {
          Log("Get Exception...");
          return fail(true, TransferFailure::kDiskSpace);
        }
        reserved = true;
        reservedName = NumberedName(so.folder, so.prefix, r.number, written);
        // raised also counts the numbers skipped. For example, with the counter at 12 and 14 the
        // first free number, raised grows by 2 and the counter becomes 14.
        raised += r.number - state_.fileCounter;
        state_.fileCounter = r.number;
        // An uncompressed page keeps the chosen type's extension; a compressed page keeps the
        // extension of the file it is written as.
        page.pageFile = NumberedName(so.folder, so.prefix, r.number, compressed ? written : ext);
        entry.fileName = page.pageFile;
      }
      if (compressed || direct) {
        try {
          // The strip is at least 1 byte, even when the source prefers a size of 0.
          strip.assign(std::max<TW_UINT32>(setup_.Preferred, 1), 0);
        } catch (const std::bad_alloc&) {
          Log("Compression Mode -> Allocate memory Fail!");
          return fail(true, TransferFailure::kNoMemory);
        }
        Log("Allocate Page Size:\t\t" + std::to_string(setup_.Preferred) + "(setup.Preferre)");
      }
      size_t pos = header;
      TW_UINT32 reduction = 0;
      // Records the source's bit-depth reduction, or 0 when it cannot be read.
      page.bitDepthReduction =
          GetCapabilityValue(ICAP_BITDEPTHREDUCTION, reduction) ? reduction : 0;

      if (direct) {
        // Made with its header above.
        state_.pageTempPath = page.pageFile.substr(0, page.pageFile.size() - 3) + "tif";
        entry.fileName = state_.pageTempPath;
      }
      // The preferred size is read again for this page's strips; if that fails, the page ends
      // without a message.
      if (!CallTwainProc(&appId_, &sourceId_, DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup_))
        return fail(false, TransferFailure::kSourceFailed);
      Log("DG_CONTROL, DAT_SETUPMEMXFER:\t1");

      for (;;) {
        TW_IMAGEMEMXFER mx{};
        mx.Memory.Flags = TWMF_APPOWNS | TWMF_POINTER;
        if (!strip.empty()) {
          mx.Memory.Length = static_cast<TW_UINT32>(strip.size());
          mx.Memory.TheMem = strip.data();
        } else {
          // Never more than the room left, since the source writes into the page itself.
          mx.Memory.Length = static_cast<TW_UINT32>(
              std::min<uint64_t>(setup_.Preferred, page.buffer.size() - pos));
          mx.Memory.TheMem = page.buffer.data() + pos;
        }
        Log("--> Into: DAT_IMAGEMEMXFER");
        // The loop decides by the raw return code in lastRc_, not by the call's boolean result.
        CallTwainProc(&appId_, &sourceId_, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &mx);
        lastResult_ = true;
        const TW_UINT16 rc = lastRc_;
        Log("<-- Out: DAT_IMAGEMEMXFER");
        Log("DG_IMAGE, DAT_IMAGEMEMXFER:\t1");
        Log("Return Code:\t\t\t" + std::to_string(rc));
        // A cancel or failure gives back every number this page took; only a failure is shown to
        // the user.
        if (rc == TWRC_CANCEL || rc == TWRC_FAILURE) {
          state_.fileCounter -= raised;
          Log("Warning: TWRC_CANCEL || TWRC_FAILURE!!");
          return fail(rc == TWRC_FAILURE, TransferFailure::kSourceFailed);
        }
        Log("BytesWritten:\t\t\t" + std::to_string(mx.BytesWritten));
        // A strip with no data ends the page as a failure.
        if (mx.BytesWritten == 0) {
          Log("Warning: BytesWritten = 0");
          return fail(true, TransferFailure::kEmptyStrip);
        }
        // A source claiming more than the strip it was given is not believed.
        const TW_UINT32 written = mx.BytesWritten, room = mx.Memory.Length;
        const size_t got = std::min(written, room);
        // TWRC_XFERDONE, or any code other than success, makes this strip the last one of the
        // page.
        const bool last = rc != TWRC_SUCCESS;
        const auto* data = static_cast<const unsigned char*>(mx.Memory.TheMem);
        // Compressed strips are copied from the strip into the page buffer, whose capacity doubles
        // when needed; total counts the compressed bytes received.
        if (compressed) {
          if (pos + got > page.buffer.size()) {
            try {
              page.buffer.resize(std::max(pos + got, page.buffer.size() * 2));
            } catch (const std::bad_alloc&) {
              Log("Allocate memory: Fail!");
              return fail(true, TransferFailure::kNoMemory);
            }
          }
          std::memcpy(page.buffer.data() + pos, strip.data(), got);
          pos += got;
          total += static_cast<uint32_t>(got);
        }
        // A direct page's strip is appended to its own file, which stays reserved until the last
        // strip. With osClass 1, strips go to the temporary file. Otherwise an uncompressed strip
        // was written by the source straight into the buffer at pos, so only pos moves on.
        if (direct) {
          if (!host_.AppendToOwnFile(state_.pageTempPath, page.pageId, data, got)) {
            Log("Get Exception...");
            return fail(true, TransferFailure::kDiskSpace);
          }
          if (last) reserved = false;  // complete
        } else if (state_.osClass == 1 && (last || (so.savingOn && !compressed))) {
          if (!host_.AppendToFile(tmpTiff, data, got)) {
            Log("Get Exception...");
            return fail(true, TransferFailure::kDiskSpace);
          }
        } else if (!compressed) {
          pos += got;
        }
        if (!last) continue;

        // Ends the page once and records whether more pages are waiting; ended stops fail from
        // ending it again.
        EndPage(pending);
        ended = true;
        if (compressed) {
          page.buffer.resize(pos);
          page.imageBytes = entry.imageBytes = total;
          Log("Total Image Size:\t\t" + std::to_string(total));
          // Writes the compressed size into the Group 4 header's strip byte count, low byte first.
          // For example, total 0x00012345 gives the bytes 45 23 01 00.
          if (header != 0) {  // the Group 4 header claimed the capacity
            for (int i = 0; i < 4; ++i)
              page.buffer[kStripByteCountsValue + i] = static_cast<unsigned char>(total >> (8 * i));
          }
        }
        strip = {};
        // When saving, the list entry and its thumbnail are added before the page moves to the
        // records, so thumbnail i stays paired with entry i.
        if (so.savingOn) {
          state_.fileList.push_back(entry);
          host_.AddThumbnail(page, entry, direct);
          thumbnailed = true;
        }
        // When not saving, the page is shown from memory and then freed.
        if (!so.savingOn) {
          host_.ShowTransferBuffer(page, compression, total);
          page.buffer = {};
        } else if (!direct) {
          state_.pageRecords.Append(std::move(page));
          page.buffer = {};
          // A conversion is started only when ClaimConversion returns true.
          if (state_.pageRecords.ClaimConversion()) host_.StartConversion();
        }
        reserved = false;  // the page's file is the conversion's now
        Log(kRule);
        break;
      }
    } catch (...) {
      // Whatever a page's files, names or records throw ends that page like a failed write.
      if (!thumbnailed && state_.fileList.size() > listed) state_.fileList.resize(listed);
      Log("Get Exception...");
      return fail(true, TransferFailure::kDiskSpace);
    }
    // With more pages pending, the next page is received within this same call; otherwise the
    // preview is refreshed.
    if (pending != 0) continue;
    host_.RefreshPreview();
    return true;
  }
}

// Removes the list entries and thumbnails of every page the records report as unsaved, then shows
// a single message for all of them. A whole-document entry matches every entry of that document,
// but an empty document name matches nothing; a single page must match file, document and page
// index.
void TwainSession::DropUnsavedPages() {
  std::vector<UnsavedPage> unsaved = state_.pageRecords.TakeUnsaved();
  if (unsaved.empty()) return;
  for (const UnsavedPage& u : unsaved) {
    // Walks backwards, so erasing entry i does not shift the entries still to be checked, and
    // thumbnail i is removed along with it.
    for (size_t i = state_.fileList.size(); i-- > 0;) {
      const FileListEntry& e = state_.fileList[i];
      const bool match = u.wholeDocument ? !u.document.empty() && e.documentName == u.document
                                         : e.fileName == u.file && e.documentName == u.document &&
                                               e.pageIndex == u.pageIndex;
      if (!match) continue;
      host_.RemoveThumbnail(i);
      state_.fileList.erase(state_.fileList.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  Log("Save File Failed!");
  // The message is about disk space when less than 300 MB are free, and about a failed write
  // otherwise.
  host_.TransferFailed(SaveFolderFreeMB() < 300 ? TransferFailure::kDiskSpace
                                                : TransferFailure::kWriteFailed);
}

// Examples: "D:\scans" and "\\server\share" are passed to the host, while "scans" returns 0.
uint32_t TwainSession::SaveFolderFreeMB() {
  const std::string& folder = state_.saveOptions.folder;
  // A folder named without its drive (nor a network path) counts as full, so it is refused.
  const bool named =
      folder.find(':') != std::string::npos || (!folder.empty() && folder[0] == '\\');
  return named ? host_.FreeDiskMB(folder) : 0;
}

// Reports black and white when either of the low two bits of the first vendor value is set.
// Otherwise, when the second value is nonzero, it reports black and white only if the third value
// reads 0.
bool TwainSession::IsBlackAndWhiteSource() {
  TW_UINT32 v = 0;
  GetCapabilityValue(kVendorColourMode, v);
  if (v & 3) return true;
  GetCapabilityValue(kVendorBinaryFlag, v);
  if (v != 0) {
    GetCapabilityValue(kVendorBinaryMode, v);
    return v == 0;
  }
  return false;
}

}  // namespace capture
