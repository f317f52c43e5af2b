/*
 * Defines the program's shared state and the Windows services behind it: an ini file beside the
 * exe, registry reads, folder and file helpers, and the two host objects a TWAIN session calls
 * through. ModuleTwainManager loads the TWAIN manager library and forwards its entry point and
 * global-memory calls. AppSessionHost turns the session's requests into log lines, dialogs,
 * message boxes, file writes and preview or thumbnail updates. Files the session creates are tied
 * to a FileIdentity (volume serial and file index) taken at creation, and later opens for writing
 * or deletion are refused when the path no longer leads to that file.
 */
#include "services.h"

#include <algorithm>
#include <cstdlib>

#include "conversion_win.h"
#include "file_naming.h"
#include "main_frame.h"
#include "prompt_dialog.h"
#include "scan_log.h"

namespace capture::win {

CaptureState g_state;
LanguageStrings g_texts;
ScannerChoice g_scannerChoice;
UINT g_closeUiMessage = 0;
uint8_t g_osClass = 0;
int g_pdfViewerPresent = 0;
uint8_t g_pdfEngine = 0;
std::string g_tempFolder;
ProfileIni g_ini;

namespace {
// The exe folder already ends in a backslash.
std::string IniPath() { return GetExeFolder() + "KqTamrisk_lng.ini"; }

// Returns an empty string when expansion fails or needs more than MAX_PATH characters, since the
// count includes the NUL.
std::string Expand(const char* text) {
  char buf[MAX_PATH + 1] = {};
  DWORD n = ExpandEnvironmentStringsA(text, buf, MAX_PATH);
  return n > 0 && n <= MAX_PATH ? std::string(buf) : std::string();
}

bool KeyExists(HKEY root, const char* subkey) {
  HKEY key;
  if (RegOpenKeyExA(root, subkey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}
}  // namespace

bool ProfileIni::Exists() { return FileExists(IniPath()); }

// A missing key returns the fallback. Values are cut to 255 characters.
std::string ProfileIni::Read(const std::string& section, const std::string& key,
                             const std::string& fallback) {
  char buf[260] = {};
  GetPrivateProfileStringA(section.c_str(), key.c_str(), fallback.c_str(), buf, 256,
                           IniPath().c_str());
  return buf;
}

bool ProfileIni::Write(const std::string& section, const std::string& key, const std::string& value) {
  WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), IniPath().c_str());
  return true;
}

// On success, key_ becomes the opened subkey and is marked as owned, so Close closes it. On
// failure, the root stays.
bool RegistryReader::Open(const char* subkey) {
  HKEY opened;
  if (RegOpenKeyExA(key_, subkey, 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
  key_ = opened;
  opened_ = true;
  return true;
}

bool RegistryReader::ReadString(const char* name, std::string& out) {
  // One byte more than asked for, and the text taken from the count returned, so a value
  // without its NUL cannot be read past.
  char buf[2551];
  DWORD size = 2550;
  out.clear();
  if (RegQueryValueExA(key_, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size) !=
      ERROR_SUCCESS)
    return false;
  // size is the byte count the query wrote, including any NUL, capped at 2550.
  out = RegistryValueText(buf, size > 2550 ? 2550 : size);
  return true;
}

void RegistryReader::Close() {
  // Only a key this reader opened is closed; a predefined root is just forgotten.
  if (key_ && opened_) RegCloseKey(key_);
  key_ = nullptr;
  opened_ = false;
}

std::string GetExeFolder() {
  char path[MAX_PATH + 1] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string s = path;
  // When no backslash is found, npos + 1 wraps to 0 and the result is empty.
  return s.substr(0, s.rfind('\\') + 1);
}

std::string GetDefaultSaveFolder() { return Expand("%UserProfile%\\My Documents\\My Scan"); }
// The key is the user name plus "_Path", so each user has a separate save path in the shared ini.
std::string GetUserPathKey() { return Expand("%UserName%_Path"); }

void ReadTempPath() {
  char buf[MAX_PATH + 1] = {};
  GetTempPathA(MAX_PATH, buf);
  g_tempFolder = buf;
}

// Reads from a machine-wide key. ReadString clears the value on failure, so a missing value gives
// 0 (logging off) and an empty log folder.
void ReadSharedRegistrySettings() {
  RegistryReader reader(HKEY_LOCAL_MACHINE);
  if (!reader.Open("SOFTWARE\\Perivane\\TWAIN")) return;
  std::string value;
  reader.ReadString("ZQM", value);
  g_state.logOn = std::atoi(value.c_str());
  reader.ReadString("SAVEPATH", value);
  g_state.logFolder = value;
}

// Any one of four registry keys counts as a viewer being present. A found viewer writes the same
// ini key that PromptDialog mode 0 writes when its box is ticked.
void DetectPdfReader() {
  bool found = false;
  {
    RegistryReader reader(HKEY_CURRENT_USER);
    std::string progid;
    if (reader.Open("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.pdf") &&
        reader.ReadString("Progid", progid) && !progid.empty())
      found = true;
  }
  if (KeyExists(HKEY_CURRENT_USER,
                "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.pdf\\OpenWithProgids"))
    found = true;
  if (KeyExists(HKEY_CLASSES_ROOT, ".pdf\\OpenWithList")) found = true;
  if (KeyExists(HKEY_CURRENT_USER, "Software\\Adobe\\Acrobat Reader")) found = true;
  g_pdfViewerPresent = found ? 1 : 0;
  if (found) g_ini.Write("UI", "showagain", "1");
}

// The second file is checked last, so when both files exist the engine is 2.
void DetectPdfEngine() {
  std::string folder = GetExeFolder();
  if (FileExists(folder + "Ve2VIR.dll")) g_pdfEngine = 1;
  if (FileExists(folder + "fpcreator_img.dll")) g_pdfEngine = 2;
}

// Any match counts, including a directory or a wildcard pattern.
bool FileExists(const std::string& path) {
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA(path.c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return false;
  FindClose(h);
  return true;
}

// Directories are skipped. No match gives 0; otherwise NextFileNumber picks the number from the
// names found.
uint64_t FindNextFileNumber(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA(NextFileNumberPattern(folder, prefix).c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return 0;
  do {
    if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(fd.cFileName);
  } while (FindNextFileA(h, &fd));
  FindClose(h);
  return NextFileNumber(names);
}

void CreateFolderPath(const std::string& folder) {
  // Each level is created in turn. Errors for levels that already exist are ignored.
  for (const std::string& f : FolderChain(folder)) CreateDirectoryA(f.c_str(), nullptr);
}

namespace {
// A failed query, a reparse point or a directory gives an unknown identity, so none of these can
// ever match an owned file.
FileIdentity IdentityOf(HANDLE f) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(f, &info)) return {};
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) return {};
  return {info.dwVolumeSerialNumber, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow,
          true};
}

// Writes in chunks of at most 1 GiB, because WriteFile takes a DWORD count: 3.5 GiB takes four
// writes. A short write counts as failure.
bool WriteAllTo(HANDLE f, const unsigned char* data, size_t n) {
  while (n > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
    DWORD done = 0;
    if (!WriteFile(f, data, chunk, &done, nullptr) || done != chunk) return false;
    data += chunk;
    n -= chunk;
  }
  return true;
}
}  // namespace

// CREATE_NEW refuses an existing name, so nothing is overwritten, and FILE_FLAG_OPEN_REPARSE_POINT
// opens a link itself rather than its target. An existing name, or a directory answering access
// denied, returns kTaken. Other errors, an unknown identity or a failed write return kFailed, and
// the written file is removed by identity.
Creation CreateOwnFile(const std::string& path, const unsigned char* data, size_t n,
                       FileIdentity& id) {
  id = {};
  HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (f == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    // A directory of the name answers "access denied".
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS ||
        (e == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES))
      return Creation::kTaken;
    return Creation::kFailed;
  }
  id = IdentityOf(f);
  const bool ok = id.known && WriteAllTo(f, data, n);
  CloseHandle(f);
  if (!ok) {
    RemoveOwnFile(path, id);
    id = {};
    return Creation::kFailed;
  }
  return Creation::kCreated;
}

// Reopens the path and compares its identity with the one recorded, so a path that now leads to
// another file or a link is refused.
HANDLE OpenOwnFile(const std::string& path, const FileIdentity& id, DWORD access, DWORD share) {
  if (!id.known) return INVALID_HANDLE_VALUE;
  HANDLE f = CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (f == INVALID_HANDLE_VALUE) return f;
  if (!(IdentityOf(f) == id)) {
    CloseHandle(f);
    return INVALID_HANDLE_VALUE;
  }
  return f;
}

bool WriteOwnFile(const std::string& path, const FileIdentity& id, const unsigned char* data,
                  size_t n, bool append) {
  HANDLE f = OpenOwnFile(path, id, GENERIC_WRITE, FILE_SHARE_READ);
  if (f == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER zero{};
  // Append seeks to the end. Otherwise the write starts at the beginning after truncating the
  // file.
  bool ok = SetFilePointerEx(f, zero, nullptr, append ? FILE_END : FILE_BEGIN) != 0 &&
            (append || SetEndOfFile(f)) && WriteAllTo(f, data, n);
  CloseHandle(f);
  return ok;
}

void RemoveOwnFile(const std::string& path, const FileIdentity& id) {
  // Deletion goes through the verified handle, so only the file whose identity matched is removed.
  // The wide share flags let the open succeed while others hold the file.
  HANDLE f = OpenOwnFile(path, id, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  if (f == INVALID_HANDLE_VALUE) return;
  FILE_DISPOSITION_INFO gone{TRUE};
  SetFileInformationByHandle(f, FileDispositionInfo, &gone, sizeof gone);
  CloseHandle(f);
}

uint32_t FolderFreeMB(const std::string& folder) {
  ULARGE_INTEGER avail{}, total{}, free{};
  // The folder itself: a volume mounted below the drive or a share answers for its own room.
  std::string path = folder;
  // A trailing backslash is added so the path names the folder.
  if (path.empty() || path.back() != '\\') path += '\\';
  if (!GetDiskFreeSpaceExA(path.c_str(), &avail, &total, &free)) return 0;
  // Uses the volume's total free bytes rather than the caller's quota, in MiB, capped at
  // UINT32_MAX. A failed query gives 0.
  return static_cast<uint32_t>(std::min<uint64_t>(free.QuadPart >> 20, UINT32_MAX));
}

void WriteLog(const char* logName, const std::string& text) {
  SYSTEMTIME t;
  GetLocalTime(&t);
  // Only the time of day is passed on.
  AppendLogLine(g_state.logFolder, logName, {t.wHour, t.wMinute, t.wSecond, t.wMilliseconds}, text);
}

uint8_t GetOsClass() {
  OSVERSIONINFOA v{};
  v.dwOSVersionInfoSize = sizeof v;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  // Returns 0 when the query fails; OsClass maps the platform and version.
  if (!GetVersionExA(&v)) return 0;
#pragma GCC diagnostic pop
  return OsClass(v.dwPlatformId, v.dwMajorVersion, v.dwMinorVersion);
}

void EndProcessNow() {
  // A forced end still lets a running conversion finish its file first.
  while (g_state.conversionBusy.load()) ::Sleep(1000);
  std::exit(0);
}

bool ModuleTwainManager::Load() {
  module_ = LoadLibraryA("TWAIN_32.DLL");
  if (!module_) return false;
  // The entry is taken by ordinal 1. If it is missing, the library is freed again, so a failed
  // Load leaves nothing loaded.
  entry_ = reinterpret_cast<EntryProc>(
      reinterpret_cast<void*>(GetProcAddress(module_, MAKEINTRESOURCEA(1))));
  if (!entry_) {
    FreeLibrary(module_);
    module_ = nullptr;
    return false;
  }
  return true;
}

void ModuleTwainManager::Unload() {
  if (module_) FreeLibrary(module_);
  module_ = nullptr;
  entry_ = nullptr;
}

tw::TW_UINT16 ModuleTwainManager::Entry(tw::TW_IDENTITY* origin, tw::TW_IDENTITY* dest,
                                        tw::TW_UINT32 dg, tw::TW_UINT16 dat, tw::TW_UINT16 msg,
                                        tw::TW_MEMREF data) {
  // With no entry loaded, every call answers TWRC_FAILURE.
  return entry_ ? entry_(origin, dest, dg, dat, msg, data) : tw::TWRC_FAILURE;
}

// TWAIN memory is movable global memory and must be locked before use.
tw::TW_HANDLE ModuleTwainManager::Alloc(size_t bytes) { return GlobalAlloc(GMEM_MOVEABLE, bytes); }
void* ModuleTwainManager::Lock(tw::TW_HANDLE h) { return GlobalLock(h); }
void ModuleTwainManager::Unlock(tw::TW_HANDLE h) { GlobalUnlock(h); }
size_t ModuleTwainManager::Size(tw::TW_HANDLE h) { return GlobalSize(h); }
void ModuleTwainManager::Free(tw::TW_HANDLE h) { GlobalFree(h); }

bool AppSessionHost::IsWindow(void* window) { return ::IsWindow(static_cast<HWND>(window)); }
void AppSessionHost::ScanLog(const std::string& line) { WriteLog(kScanLogName, line); }
std::string AppSessionHost::ReadIni(const std::string& s, const std::string& k) { return g_ini.Read(s, k); }

void AppSessionHost::ShowJpegWarning() {
  // Owned by the frame, which stays disabled meanwhile: the acquisition is still on the stack.
  PromptDialog prompt(1);
  prompt.DoModal(g_mainFrame ? g_mainFrame->Handle() : nullptr, 162);
}

void AppSessionHost::TransferFailed(TransferFailure why) {
  std::string text;
  // The memory and disk messages come from the language table; the others are fixed English. The
  // box has no owner window.
  switch (why) {
    case TransferFailure::kNoMemory: text = g_texts.Text(30); break;
    case TransferFailure::kImageInfo: text = "GetImageInfo Failed!"; break;
    case TransferFailure::kSourceFailed: text = "Failed: TWRC_FAILURE!"; break;
    case TransferFailure::kEmptyStrip: text = "Failed: BytesWritten=0"; break;
    case TransferFailure::kDiskSpace: text = g_texts.Text(31); break;
    case TransferFailure::kNoFileNumber:
      text = "No free file number left.";
      break;
    case TransferFailure::kWriteFailed:
      text = "A page could not be saved.";
      break;
  }
  MessageBoxA(nullptr, text.c_str(), g_state.title.c_str(), MB_ICONHAND);
}

uint32_t AppSessionHost::FreeDiskMB(const std::string& folder) { return FolderFreeMB(folder); }

Creation AppSessionHost::CreateNewFile(const std::string& path, const unsigned char* data, size_t n,
                                       FileIdentity& id) {
  return CreateOwnFile(path, data, n, id);
}

bool AppSessionHost::AppendToOwnFile(const std::string& path, const FileIdentity& id,
                                     const unsigned char* data, size_t n) {
  return WriteOwnFile(path, id, data, n, true);
}

void AppSessionHost::RemoveOwnFile(const std::string& path, const FileIdentity& id) {
  win::RemoveOwnFile(path, id);
}

void AppSessionHost::RemoveThumbnail(size_t index) {
  if (g_listView) g_listView->RemoveThumbnail(index);
}

namespace {
// Closes the handle on every path.
bool WriteAll(HANDLE f, const unsigned char* data, size_t n) {
  const bool ok = WriteAllTo(f, data, n);
  CloseHandle(f);
  return ok;
}
}  // namespace

bool AppSessionHost::WriteNewFile(const std::string& path, const unsigned char* data, size_t n) {
  // CREATE_ALWAYS replaces an existing file without any identity check, unlike CreateNewFile, and
  // sharing 0 shuts others out while it writes.
  HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  return f != INVALID_HANDLE_VALUE && WriteAll(f, data, n);
}

bool AppSessionHost::AppendToFile(const std::string& path, const unsigned char* data, size_t n) {
  HANDLE f = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  SetFilePointer(f, 0, nullptr, FILE_END);
  return WriteAll(f, data, n);
}

void AppSessionHost::AddThumbnail(const PageRecord& page, const FileListEntry& entry, bool direct) {
  if (g_listView) g_listView->AddThumbnail(page, entry, direct);
}

void AppSessionHost::ShowTransferBuffer(const PageRecord& page, uint8_t compression, uint32_t total) {
  // Only an uncompressed page held in memory is previewed.
  if (g_previewView && compression == 0) g_previewView->ShowTransferBuffer(page, total);
}

void AppSessionHost::RefreshPreview() {
  if (g_previewView) g_previewView->Refresh();
}

void AppSessionHost::StartConversion() { capture::win::StartConversion(); }
// Passes the current save file type when the transfer ends.
void AppSessionHost::TransferEnded() { EndConversionTransfer(g_state.saveOptions.fileType); }

void AppSessionHost::Sleep(unsigned ms) { ::Sleep(ms); }

}  // namespace capture::win
