// The application's TWAIN session: manager loading, the source list of the three makers,
// opening, enabling, the event loop hook, and the memory transfer of pages.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "capture_state.h"
#include "file_naming.h"
#include "twain_defs.h"

namespace capture {

// The loaded data source manager and the movable memory blocks its containers travel in.
class TwainManager {
 public:
  virtual ~TwainManager() = default;
  // Loads the manager module and takes its entry point by ordinal 1; false when either fails
  // (the module is then unloaded again).
  virtual bool Load() = 0;
  virtual void Unload() = 0;
  virtual tw::TW_UINT16 Entry(tw::TW_IDENTITY* origin, tw::TW_IDENTITY* dest, tw::TW_UINT32 dg,
                              tw::TW_UINT16 dat, tw::TW_UINT16 msg, tw::TW_MEMREF data) = 0;
  virtual tw::TW_HANDLE Alloc(size_t bytes) = 0;
  virtual void* Lock(tw::TW_HANDLE handle) = 0;
  virtual void Unlock(tw::TW_HANDLE handle) = 0;
  virtual size_t Size(tw::TW_HANDLE handle) = 0;
  virtual void Free(tw::TW_HANDLE handle) = 0;
};

// Why a page ended early; the application shows its message box for it.
enum class TransferFailure {
  kNoMemory,      // too large, no buffer, a depth the program does not take
  kImageInfo,     // DAT_IMAGEINFO failed
  kSourceFailed,  // TWRC_FAILURE during the memory transfer
  kEmptyStrip,    // a strip of 0 bytes
  kDiskSpace,     // the save folder is nearly full, or a page file could not be written there
  kWriteFailed,   // a page file could not be written, with room left in the folder
  kNoFileNumber,  // the folder's highest number cannot be raised: the scan stops
};

// What the session needs from the rest of the application.
class SessionHost {
 public:
  virtual ~SessionHost() = default;
  virtual bool IsWindow(void* window) = 0;
  virtual void ScanLog(const std::string& line) = 0;  // called only while logging is on
  virtual std::string ReadIni(const std::string& section, const std::string& key) = 0;
  virtual void ShowJpegWarning() = 0;  // the prompt dialog in its black-and-white JPEG mode
  virtual void TransferFailed(TransferFailure why) = 0;
  // Free megabytes where the folder's files go (the folder itself, so that a volume mounted
  // below a drive or a share counts as its own); 0 when unknown.
  virtual uint32_t FreeDiskMB(const std::string& folder) = 0;
  // A file made anew with these bytes, never over an existing name (nor through a link); the
  // file's identity in `id`.
  virtual Creation CreateNewFile(const std::string& path, const unsigned char* data, size_t n,
                                 FileIdentity& id) = 0;
  // Bytes added at the end of the file this scan created, while the name still holds it.
  virtual bool AppendToOwnFile(const std::string& path, const FileIdentity& id,
                               const unsigned char* data, size_t n) = 0;
  // Deletes the file this scan created; whatever else the name holds by now stays.
  virtual void RemoveOwnFile(const std::string& path, const FileIdentity& id) = 0;
  // The Windows 9x transfer file in the save folder: written anew, or bytes added at its end.
  virtual bool WriteNewFile(const std::string& path, const unsigned char* data, size_t n) = 0;
  virtual bool AppendToFile(const std::string& path, const unsigned char* data, size_t n) = 0;
  // Drops the thumbnail of the file list's entry `index` (still in the list).
  virtual void RemoveThumbnail(size_t index) = 0;
  // With saving on, after the page is in the file list: its thumbnail (the program's icon for
  // a page written straight to disk).
  virtual void AddThumbnail(const PageRecord& page, const FileListEntry& entry, bool direct) = 0;
  // With saving off: the preview shows an uncompressed page held in memory.
  virtual void ShowTransferBuffer(const PageRecord& page, uint8_t compression, uint32_t total) = 0;
  // Runs the conversion of the queue (the busy flag is already set).
  virtual void StartConversion() = 0;
  virtual void RefreshPreview() = 0;
  virtual void Sleep(unsigned milliseconds) = 0;
  // After a scan's last page, once its conversion has finished: documents are completed.
  virtual void TransferEnded() {}
};

struct SourceListEntry {
  tw::TW_UINT16 id = 0, majorNum = 0, minorNum = 0, language = 0, country = 0;
  tw::TW_UINT16 protocolMajor = 0, protocolMinor = 0, supportedGroups = 0;
  std::string info, manufacturer, productFamily, productName;
};

enum TransferDecision { kDoTransfer = 0, kCancelThis = 1, kCancelAll = 2 };

class TwainSession {
 public:
  TwainSession(TwainManager& manager, SessionHost& host, CaptureState& state, void* parent);
  virtual ~TwainSession();
  TwainSession(const TwainSession&) = delete;
  TwainSession& operator=(const TwainSession&) = delete;

  virtual bool SelectSource();
  virtual void GetIdentity();
  virtual bool OpenSource(const std::string& name, const tw::TW_IDENTITY* identity);
  virtual bool OpenDefaultSource(const tw::TW_IDENTITY* identity);
  virtual TransferDecision ShouldTransfer(const tw::TW_IMAGEINFO& info);
  virtual bool DisableSource();
  virtual bool OnCloseDsRequest();

  bool InitTwain(void* parent);
  void ReleaseTwain();
  bool CallTwainProc(tw::TW_IDENTITY* origin, tw::TW_IDENTITY* dest, tw::TW_UINT32 dg,
                     tw::TW_UINT16 dat, tw::TW_UINT16 msg, tw::TW_MEMREF data);
  bool GetDefaultSource();
  bool CloseSource();
  void CloseDsm();
  bool IsDsmLoaded() const { return loaded_; }
  bool IsDsmOpen() const { return loaded_ && dsmOpen_; }
  bool IsSourceOpen() const { return IsDsmOpen() && sourceOpen_; }
  bool IsSourceEnabled() const { return sourceEnabled_; }
  bool BuildSourceList();
  tw::TW_UINT16 GetSourceCount() const { return static_cast<tw::TW_UINT16>(sources_.size()); }
  bool GetSourceInfo(size_t index);
  const SourceListEntry& CurrentSource() const { return current_; }
  const std::vector<SourceListEntry>& Sources() const { return sources_; }
  bool OpenSourceByName(const std::string& name);
  bool ShowSourceSetup(const std::string& name);
  bool Acquire(const std::string& name);
  int ProcessMessage(void* windowMessage);
  bool GetCapability(tw::TW_UINT16 cap, tw::TW_CAPABILITY& container);
  bool GetCapabilityValue(tw::TW_UINT16 cap, tw::TW_UINT32& value);
  bool SetCapability(tw::TW_UINT16 cap, tw::TW_UINT32 value, bool isSigned);
  bool SetCapabilityContainer(tw::TW_CAPABILITY& container);
  bool EnableSource(bool showUI);
  bool EnableSourceUIOnly();
  void OnTwainNotification(const tw::TW_EVENT& event);
  bool GetImageInfo(tw::TW_IMAGEINFO& info);
  void TransferPages();
  bool TransferImage(tw::TW_IMAGEINFO& info);
  bool EndTransfer();
  bool ResetTransfers();
  bool IsBlackAndWhiteSource();

  tw::TW_UINT16 LastReturnCode() const { return lastRc_; }
  const tw::TW_STATUS& LastStatus() const { return status_; }
  const tw::TW_IDENTITY& AppIdentity() const { return appId_; }
  const tw::TW_IDENTITY& SourceIdentity() const { return sourceId_; }

 private:
  bool EndPage(tw::TW_UINT16& pending);
  void Log(const std::string& line);

  TwainManager& manager_;
  SessionHost& host_;
  CaptureState& state_;
  SourceListEntry current_;
  std::vector<SourceListEntry> sources_;
  tw::TW_SETUPMEMXFER setup_{};
  bool lastResult_ = false;
  tw::TW_IDENTITY appId_{};
  tw::TW_IDENTITY sourceId_{};
  tw::TW_STATUS status_{};
  tw::TW_UINT16 lastRc_ = 0;
  void* parent_ = nullptr;
  bool loaded_ = false;
  bool identityKnown_ = false;
  bool dsmOpen_ = false;
  bool sourceOpen_ = false;
  bool sourceEnabled_ = false;
  // After the scan's conversion: pages it could not save leave the file list, with one box.
  void DropUnsavedPages();
  // Free megabytes of the save folder itself (0 for one named without its drive).
  uint32_t SaveFolderFreeMB();

  // Per scan, from MSG_XFERREADY: the once-per-scan start, the document this scan created,
  // the index.
  bool scanStarted_ = false;
  FileIdentity documentId_;
  int32_t scanPageIndex_ = 0;
};

// The bytes one page of this depth occupies uncompressed; 0 for a depth the program does not
// take.
uint64_t PageImageBytes(uint32_t width, uint32_t length, int bitsPerPixel);
// TW_FIX32 dots per inch, rounded to the nearest whole.
uint32_t WholeResolution(const tw::TW_FIX32& value);

}  // namespace capture
