// The Windows side of the settings, logs, files and the TWAIN manager module, and the
// program-wide values of the capture application.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "app_rules.h"
#include "capture_state.h"
#include "ini_store.h"
#include "language.h"
#include "twain_session.h"

namespace capture::win {

struct ScannerChoice {
  uint8_t driverType = 0;
  std::string scannerName;
};

extern CaptureState g_state;
extern LanguageStrings g_texts;
extern ScannerChoice g_scannerChoice;
extern UINT g_closeUiMessage;
extern uint8_t g_osClass;
extern int g_pdfViewerPresent;
extern uint8_t g_pdfEngine;
extern std::string g_tempFolder;

// KqTamrisk_lng.ini beside the program, through the profile API.
class ProfileIni : public IniStore {
 public:
  using IniStore::Read;
  bool Exists() override;
  std::string Read(const std::string& section, const std::string& key,
                   const std::string& fallback) override;
  bool Write(const std::string& section, const std::string& key, const std::string& value) override;
};
extern ProfileIni g_ini;

class RegistryReader {
 public:
  explicit RegistryReader(HKEY root) : key_(root) {}
  ~RegistryReader() { Close(); }
  RegistryReader(const RegistryReader&) = delete;
  RegistryReader& operator=(const RegistryReader&) = delete;
  bool Open(const char* subkey);
  bool ReadString(const char* name, std::string& out);
  void Close();

 private:
  HKEY key_;
  bool opened_ = false;
};

std::string GetExeFolder();  // with its trailing backslash
std::string GetDefaultSaveFolder();
std::string GetUserPathKey();
void ReadTempPath();
void ReadSharedRegistrySettings();
void DetectPdfReader();
void DetectPdfEngine();
bool FileExists(const std::string& path);
uint64_t FindNextFileNumber(const std::string& folder, const std::string& prefix);
void CreateFolderPath(const std::string& folder);
// The files a scan creates, known afterwards by their identity: a file made anew (never over
// an existing name), and opened again only while its name still holds that very file (never
// through a link); INVALID_HANDLE_VALUE otherwise.
Creation CreateOwnFile(const std::string& path, const unsigned char* data, size_t n,
                       FileIdentity& id);
HANDLE OpenOwnFile(const std::string& path, const FileIdentity& id, DWORD access, DWORD share);
// Written over (truncated to these bytes) or added at its end.
bool WriteOwnFile(const std::string& path, const FileIdentity& id, const unsigned char* data,
                  size_t n, bool append);
void RemoveOwnFile(const std::string& path, const FileIdentity& id);
// Free megabytes of the volume the folder's files go to; 0 when unknown.
uint32_t FolderFreeMB(const std::string& folder);
void WriteLog(const char* logName, const std::string& text);
uint8_t GetOsClass();
[[noreturn]] void EndProcessNow();

// TWAIN_32.DLL loaded by name, its entry by ordinal 1; containers in movable global memory.
class ModuleTwainManager : public TwainManager {
 public:
  bool Load() override;
  void Unload() override;
  tw::TW_UINT16 Entry(tw::TW_IDENTITY* origin, tw::TW_IDENTITY* dest, tw::TW_UINT32 dg,
                      tw::TW_UINT16 dat, tw::TW_UINT16 msg, tw::TW_MEMREF data) override;
  tw::TW_HANDLE Alloc(size_t bytes) override;
  void* Lock(tw::TW_HANDLE h) override;
  void Unlock(tw::TW_HANDLE h) override;
  size_t Size(tw::TW_HANDLE h) override;
  void Free(tw::TW_HANDLE h) override;

 private:
  using EntryProc = tw::TW_UINT16(WINAPI*)(tw::TW_IDENTITY*, tw::TW_IDENTITY*, tw::TW_UINT32,
                                          tw::TW_UINT16, tw::TW_UINT16, tw::TW_MEMREF);
  HMODULE module_ = nullptr;
  EntryProc entry_ = nullptr;
};

// What a session of this program asks of the rest of it.
class AppSessionHost : public SessionHost {
 public:
  bool IsWindow(void* window) override;
  void ScanLog(const std::string& line) override;
  std::string ReadIni(const std::string& section, const std::string& key) override;
  void ShowJpegWarning() override;
  void TransferFailed(TransferFailure why) override;
  uint32_t FreeDiskMB(const std::string& folder) override;
  Creation CreateNewFile(const std::string& path, const unsigned char* data, size_t n,
                         FileIdentity& id) override;
  bool AppendToOwnFile(const std::string& path, const FileIdentity& id, const unsigned char* data,
                       size_t n) override;
  void RemoveOwnFile(const std::string& path, const FileIdentity& id) override;
  void RemoveThumbnail(size_t index) override;
  bool WriteNewFile(const std::string& path, const unsigned char* data, size_t n) override;
  bool AppendToFile(const std::string& path, const unsigned char* data, size_t n) override;
  void AddThumbnail(const PageRecord& page, const FileListEntry& entry, bool direct) override;
  void ShowTransferBuffer(const PageRecord& page, uint8_t compression, uint32_t total) override;
  void StartConversion() override;
  void RefreshPreview() override;
  void Sleep(unsigned milliseconds) override;
  void TransferEnded() override;
};

}  // namespace capture::win
