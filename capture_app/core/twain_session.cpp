#include "twain_session.h"

#include <algorithm>
#include <cstring>

#include "text_rules.h"

namespace capture {
namespace {

using namespace tw;

std::string FromStr32(const TW_STR32& s) { return std::string(s, strnlen(s, sizeof(TW_STR32))); }

void ToStr32(TW_STR32& dst, const std::string& src) {
  std::memset(dst, 0, sizeof(TW_STR32));
  std::memcpy(dst, src.data(), std::min(src.size(), sizeof(TW_STR32) - 1));
}

constexpr TW_UINT16 kVendorColourMode = 0x9245;
constexpr TW_UINT16 kVendorBinaryFlag = 0x9248;
constexpr TW_UINT16 kVendorBinaryMode = 0x9249;

bool KeptManufacturer(const std::string& lowered) {
  return lowered == "tessaro" || lowered == "vantrel" || lowered == "maravel";
}

const std::string kRule(42, '=');

}  // namespace

uint64_t PageImageBytes(uint32_t width, uint32_t length, int bitsPerPixel) {
  switch (bitsPerPixel) {
    case 1: return (uint64_t{width} + 7) / 8 * length;
    case 8: return uint64_t{width} * length;
    case 24: return uint64_t{width} * length * 3;
    default: return 0;
  }
}

TwainSession::TwainSession(TwainManager& manager, SessionHost& host, CaptureState& state,
                           void* parent)
    : manager_(manager), host_(host), state_(state) {
  if (parent) InitTwain(parent);
}

TwainSession::~TwainSession() { ReleaseTwain(); }

void TwainSession::Log(const std::string& line) {
  if (state_.logOn) host_.ScanLog(line);
}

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

void TwainSession::ReleaseTwain() {
  CloseDsm();
  if (loaded_) manager_.Unload();
  loaded_ = false;
}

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

bool TwainSession::GetDefaultSource() {
  identityKnown_ =
      CallTwainProc(&appId_, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &sourceId_);
  return identityKnown_;
}

bool TwainSession::SelectSource() {
  sourceId_ = TW_IDENTITY{};
  if (!identityKnown_) GetDefaultSource();
  if (CallTwainProc(&appId_, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, &sourceId_))
    identityKnown_ = true;
  return identityKnown_;
}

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

bool TwainSession::OpenDefaultSource(const TW_IDENTITY* identity) {
  if (identity) sourceId_ = *identity;
  if (IsDsmOpen()) {
    if (!identityKnown_) GetDefaultSource();
    sourceOpen_ = CallTwainProc(&appId_, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &sourceId_);
  }
  return IsSourceOpen();
}

TransferDecision TwainSession::ShouldTransfer(const TW_IMAGEINFO&) { return kDoTransfer; }

bool TwainSession::DisableSource() {
  if (!sourceEnabled_) return false;
  TW_USERINTERFACE ui{};
  ui.hParent = parent_;
  if (!CallTwainProc(&appId_, &sourceId_, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui))
    return false;
  sourceEnabled_ = false;
  return true;
}

bool TwainSession::OnCloseDsRequest() { return true; }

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

void TwainSession::CloseDsm() {
  if (!IsDsmOpen()) return;
  CloseSource();
  CallTwainProc(&appId_, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent_);
  dsmOpen_ = false;
}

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
    if (KeptManufacturer(work.manufacturer) &&
        AsciiLower(work.productName.substr(0, 3)) != "wia")
      sources_.push_back(std::move(work));
  } while (CallTwainProc(&appId_, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &sourceId_));
  return true;
}

bool TwainSession::GetSourceInfo(size_t index) {
  if (index == 0 || index > sources_.size()) return false;
  current_ = sources_[index - 1];
  return true;
}

bool TwainSession::OpenSourceByName(const std::string& name) {
  if (name.empty()) return false;
  if (IsSourceOpen()) return true;
  return OpenSource(name, nullptr);
}

bool TwainSession::ShowSourceSetup(const std::string& name) {
  if (!IsSourceOpen() && !OpenSource(name, nullptr)) {
    state_.scanBusy = 0;
    return true;
  }
  if (!EnableSourceUIOnly()) state_.scanBusy = 0;
  return true;
}

bool TwainSession::Acquire(const std::string& name) {
  if (!IsSourceOpen() && !OpenSource(name, nullptr)) {
    state_.acquireRunning = 0;
    return true;
  }
  SetCapability(ICAP_XFERMECH, TWSX_MEMORY, false);
  // The vendor capabilities are read at every scan, whatever the file type.
  if (IsBlackAndWhiteSource() && state_.saveOptions.fileType == kTypeJpeg &&
      state_.saveOptions.savingOn) {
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

bool TwainSession::GetCapability(TW_UINT16 cap, TW_CAPABILITY& container) {
  if (!IsSourceOpen()) return false;
  container = TW_CAPABILITY{cap, TWON_DONTCARE16, nullptr};
  return CallTwainProc(&appId_, &sourceId_, DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, &container);
}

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

bool TwainSession::EnableSource(bool showUI) {
  if (IsSourceOpen() && !sourceEnabled_) {
    TW_USERINTERFACE ui{static_cast<TW_BOOL>(showUI ? 1 : 0), 0, parent_};
    sourceEnabled_ =
        CallTwainProc(&appId_, &sourceId_, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
  }
  return sourceEnabled_;
}

bool TwainSession::EnableSourceUIOnly() {
  if (IsSourceOpen() && !sourceEnabled_) {
    if (state_.twainHiddenMode) SetCapability(ICAP_XFERMECH, TWSX_MEMORY, false);
    TW_USERINTERFACE ui{1, 0, parent_};
    sourceEnabled_ = CallTwainProc(&appId_, &sourceId_, DG_CONTROL, DAT_USERINTERFACE,
                                   MSG_ENABLEDSUIONLY, &ui);
  }
  return sourceEnabled_;
}

void TwainSession::OnTwainNotification(const TW_EVENT& event) {
  switch (event.TWMessage) {
    case MSG_XFERREADY:
      state_.scanBusy = 1;
      Log("TransferImage: in");
      Log(kRule);
      TransferPages();
      while (state_.conversionBusy.load()) host_.Sleep(500);
      Log("TransferImage: out");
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

bool TwainSession::GetImageInfo(TW_IMAGEINFO& info) {
  if (!sourceEnabled_) return false;
  return CallTwainProc(&appId_, &sourceId_, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info);
}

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

bool TwainSession::EndPage(TW_UINT16& pending) {
  TW_PENDINGXFERS p{};
  bool ok = CallTwainProc(&appId_, &sourceId_, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &p);
  pending = ok ? p.Count : 0;
  return ok && p.Count != 0;
}

bool TwainSession::EndTransfer() {
  TW_UINT16 pending = 0;
  return EndPage(pending);
}

bool TwainSession::ResetTransfers() {
  TW_PENDINGXFERS p{};
  return CallTwainProc(&appId_, &sourceId_, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &p);
}

// Memory transfer of every pending page: uncompressed rows are received in place, a
// compressed stream through a strip buffer of the source's preferred size.
bool TwainSession::TransferImage(TW_IMAGEINFO& info) {
  CallTwainProc(&appId_, &sourceId_, DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup_);
  TW_UINT16 pending = 0;
  for (int index = 1;; ++index) {
    if (!GetImageInfo(info)) {
      Log("ret: GetImageInfo fail!!");
      host_.TransferFailed(TransferFailure::kImageInfo);
      return EndTransfer();
    }
    uint32_t width = static_cast<uint32_t>(info.ImageWidth);
    uint32_t length = static_cast<uint32_t>(info.ImageLength);
    int bpp = info.BitsPerPixel & 0xFF;
    uint64_t bytes = PageImageBytes(width, length, bpp);
    if (width > 65535 || length > 65535 || bytes == 0) {
      Log("Width: " + std::to_string(width));
      Log("Length: " + std::to_string(length));
      host_.TransferFailed(TransferFailure::kNoMemory);
      return EndTransfer();
    }
    bool compressed = info.Compression != TWCP_NONE;
    ReceivedPage page;
    page.info = info;
    page.index = index;
    std::vector<unsigned char> strip;
    try {
      page.data.assign(static_cast<size_t>(bytes), 0);
      if (compressed) strip.assign(std::max<uint32_t>(setup_.Preferred, 1), 0);
    } catch (const std::bad_alloc&) {
      Log("Allocate memory: Fail!");
      host_.TransferFailed(TransferFailure::kNoMemory);
      return EndTransfer();
    }
    if (!CallTwainProc(&appId_, &sourceId_, DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup_)) {
      if (pending != 0) continue;
      return true;
    }
    Log("DG_CONTROL, DAT_SETUPMEMXFER:\t1");
    size_t pos = 0;
    for (;;) {
      TW_IMAGEMEMXFER mx{};
      mx.Memory.Flags = TWMF_APPOWNS | TWMF_POINTER;
      if (compressed) {
        mx.Memory.Length = static_cast<TW_UINT32>(strip.size());
        mx.Memory.TheMem = strip.data();
      } else {
        // Never more than the room left, since the source writes into the page itself.
        mx.Memory.Length = static_cast<TW_UINT32>(
            std::min<uint64_t>(setup_.Preferred, page.data.size() - pos));
        mx.Memory.TheMem = page.data.data() + pos;
      }
      Log("--> Into: DAT_IMAGEMEMXFER");
      CallTwainProc(&appId_, &sourceId_, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &mx);
      lastResult_ = lastRc_ == TWRC_SUCCESS;
      Log("<-- Out: DAT_IMAGEMEMXFER");
      Log("Return Code:\t\t\t" + std::to_string(lastRc_));
      if (lastRc_ == TWRC_CANCEL || lastRc_ == TWRC_FAILURE) {
        Log("Warning: TWRC_CANCEL || TWRC_FAILURE!!");
        if (lastRc_ == TWRC_FAILURE) host_.TransferFailed(TransferFailure::kSourceFailed);
        return EndTransfer();
      }
      Log("BytesWritten:\t\t\t" + std::to_string(mx.BytesWritten));
      if (mx.BytesWritten == 0) {
        Log("Warning: BytesWritten = 0");
        host_.TransferFailed(TransferFailure::kEmptyStrip);
        return EndTransfer();
      }
      size_t got = std::min<size_t>(mx.BytesWritten, mx.Memory.Length);
      got = std::min(got, page.data.size() - pos);
      if (compressed) std::memcpy(page.data.data() + pos, strip.data(), got);
      pos += got;
      if (lastRc_ != TWRC_SUCCESS) break;  // TWRC_XFERDONE: the last strip
    }
    if (compressed) page.data.resize(pos);
    EndPage(pending);
    host_.PageReceived(std::move(page));
    Log(kRule);
    if (pending == 0) return true;
  }
}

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
