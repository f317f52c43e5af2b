#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/files.h"

namespace plat {
namespace {

constexpr DWORD kMaxChunk = 1u << 30;

bool WriteAll(HANDLE h, const void* data, size_t length, OVERLAPPED* at) {
  auto* p = static_cast<const uint8_t*>(data);
  while (length > 0) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(length, kMaxChunk));
    DWORD written = 0;
    if (!::WriteFile(h, p, chunk, &written, at) || written == 0) return false;
    p += written;
    length -= written;
    if (at) {
      ULARGE_INTEGER pos;
      pos.LowPart = at->Offset;
      pos.HighPart = at->OffsetHigh;
      pos.QuadPart += written;
      at->Offset = pos.LowPart;
      at->OffsetHigh = pos.HighPart;
    }
  }
  return true;
}

OVERLAPPED At(uint64_t offset) {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(offset);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return ov;
}

class WinTempFile : public TempFile {
 public:
  WinTempFile(HANDLE h, std::string path) : h_(h), path_(std::move(path)) {}
  ~WinTempFile() override { ::CloseHandle(h_); }  // FILE_FLAG_DELETE_ON_CLOSE removes it

  bool Reserve(uint64_t length) override {
    LARGE_INTEGER pos;
    pos.QuadPart = static_cast<LONGLONG>(length);
    reserveFailure_ = TempFileStep::kPosition;
    if (!::SetFilePointerEx(h_, pos, nullptr, FILE_BEGIN)) return false;
    reserveFailure_ = TempFileStep::kEndOfFile;
    return ::SetEndOfFile(h_) != FALSE;
  }
  TempFileStep ReserveFailure() const override { return reserveFailure_; }
  bool WriteAt(uint64_t offset, const void* data, size_t length) override {
    OVERLAPPED ov = At(offset);
    return WriteAll(h_, data, length, &ov);
  }
  bool ReadAt(uint64_t offset, void* data, size_t length) override {
    auto* p = static_cast<uint8_t*>(data);
    while (length > 0) {
      OVERLAPPED ov = At(offset);
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(length, kMaxChunk));
      DWORD got = 0;
      if (!::ReadFile(h_, p, chunk, &got, &ov) || got == 0) return false;
      p += got;
      offset += got;
      length -= got;
    }
    return true;
  }
  const std::string& Path() const override { return path_; }

 private:
  TempFileStep reserveFailure_ = TempFileStep::kNone;
  HANDLE h_;
  std::string path_;
};

class WinLibrary : public DynamicLibrary {
 public:
  explicit WinLibrary(HMODULE h) : h_(h) {}
  ~WinLibrary() override { Unload(); }
  void* Symbol(const char* name) const override {
    return h_ ? reinterpret_cast<void*>(::GetProcAddress(h_, name)) : nullptr;
  }
  bool Unload() override {
    if (!h_) return true;
    const bool ok = ::FreeLibrary(h_) != 0;
    h_ = nullptr;
    return ok;
  }

 private:
  HMODULE h_;
};

}  // namespace

char PathSeparator() { return '\\'; }
const char* DefaultLogFolder() { return "C:\\"; }

bool AppendToFile(const std::string& path, const void* data, size_t length) {
  HANDLE h = ::CreateFileA(
      path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE,
      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool existed = ::GetLastError() == ERROR_ALREADY_EXISTS;
  // The folder may be writable by others: a link (a reparse point, opened as itself here, or a
  // second name of another file) or anything but a plain file on disk is never written through.
  BY_HANDLE_FILE_INFORMATION info;
  if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
      info.nNumberOfLinks != 1) {
    ::CloseHandle(h);
    return false;
  }
  if (!existed) {
    // File-name tunnelling would give a file re-created soon after its deletion the old
    // creation time; the log's age check needs the real one.
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    ::SetFileTime(h, &now, &now, &now);
  }
  bool ok = WriteAll(h, data, length, nullptr);
  ::CloseHandle(h);
  return ok;
}

bool RemoveFile(const std::string& path) { return ::DeleteFileA(path.c_str()) != FALSE; }

bool FileExists(const std::string& path) {
  return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool FileCreationTime(const std::string& path, uint64_t* fileTime) {
  HANDLE h = ::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  FILETIME created;
  bool ok = ::GetFileTime(h, &created, nullptr, nullptr) != FALSE;
  ::CloseHandle(h);
  if (ok) *fileTime = (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  return ok;
}

std::string TempFolder() {
  char buf[MAX_PATH + 1];
  DWORD n = ::GetTempPathA(sizeof(buf), buf);
  if (n == 0 || n >= sizeof(buf)) return "C:\\";
  std::string dir(buf, n);
  if (dir.back() != '\\') dir += '\\';
  return dir;
}

std::unique_ptr<TempFile> TempFile::Create(const char* prefix, TempFileStep* failed) {
  TempFileStep ignored;
  TempFileStep& step = failed ? *failed : ignored;
  char dir[MAX_PATH + 1];
  DWORD n = ::GetTempPathA(sizeof(dir), dir);
  step = TempFileStep::kTempPath;
  if (n == 0 || n >= sizeof(dir)) return nullptr;
  char name[MAX_PATH];
  std::string pre = std::string(prefix ? prefix : "").substr(0, 3);
  step = TempFileStep::kFileName;
  if (::GetTempFileNameA(dir, pre.c_str(), 0, name) == 0) return nullptr;  // creates it, empty
  step = TempFileStep::kCreate;
  HANDLE h = ::CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                           nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    ::DeleteFileA(name);
    return nullptr;
  }
  step = TempFileStep::kNone;
  return std::make_unique<WinTempFile>(h, name);
}

std::unique_ptr<DynamicLibrary> DynamicLibrary::Load(const std::string& name) {
  // No "cannot find" message box for a missing library: the caller reports it.
  DWORD old = 0;
  BOOL quiet = ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &old);
  HMODULE h = ::LoadLibraryA(name.c_str());
  if (quiet) ::SetThreadErrorMode(old, nullptr);
  if (!h) return nullptr;
  return std::make_unique<WinLibrary>(h);
}

std::string DynamicLibrary::LastLoadError() { return {}; }

}  // namespace plat
