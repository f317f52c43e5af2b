/*
 * Provides Windows file services: appending to log files, checking a file's tail and creation
 * time, self-deleting temporary files and loading libraries. AppendToFile is the guarded path.
 * OpenForAppend opens the file or creates it with an owner-only access list from
 * OwnerOnlySecurity, AfterAppendOpen then runs, and IsOwnSoleName checks the opened file before
 * any byte is written. Own caches the process's user and default-owner SIDs once; both the access
 * list and the owner check use them. Reads and writes go in chunks of at most 1 GiB because each
 * Win32 call takes a 32-bit length.
 */
#include <aclapi.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/files.h"

namespace plat {

void AfterAppendOpen(const std::string& path);  // common/files_common.cpp

namespace {

// 1 GiB per call keeps every chunk length within a DWORD.
constexpr DWORD kMaxChunk = 1u << 30;

// With at, each chunk is written at the OVERLAPPED offset, which then advances by the bytes
// written. With null, the handle's own position is used. A zero-byte write counts as failure so
// the loop cannot spin.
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
      // The carry crosses the 32-bit halves. For example, low 0xFFFFFFF0 plus 0x20 becomes high 1,
      // low 0x10.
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

  // Sets the file's length by moving the pointer to length and ending the file there.
  // reserveFailure_ records the step last attempted, so after a false return it names the step
  // that failed.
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
      // got == 0 means the file ended before length bytes were read, which is treated as failure.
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

namespace {

// The process's user, and the Administrators group when the system makes that the owner of the
// process's new files (an elevated or system process such as the broker service).
struct OwnSids {
  std::vector<uint8_t> user, owner;
  bool ok = false;
};

// The first call only asks for the size, and a zero size means the query failed. The SID is copied
// out because it points into info, which is freed on return.
std::vector<uint8_t> TokenSid(HANDLE token, TOKEN_INFORMATION_CLASS what) {
  DWORD size = 0;
  ::GetTokenInformation(token, what, nullptr, 0, &size);
  std::vector<uint8_t> info(size);
  if (size == 0 || !::GetTokenInformation(token, what, info.data(), size, &size)) return {};
  PSID sid = what == TokenUser ? reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid
                               : reinterpret_cast<TOKEN_OWNER*>(info.data())->Owner;
  if (!sid || !::IsValidSid(sid)) return {};
  auto* p = static_cast<const uint8_t*>(sid);
  return std::vector<uint8_t>(p, p + ::GetLengthSid(sid));
}

const OwnSids& Own() {
  static const OwnSids own = [] {
    OwnSids o;
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return o;
    o.user = TokenSid(token, TokenUser);
    o.owner = TokenSid(token, TokenOwner);
    ::CloseHandle(token);
    // Any other default owner (a group of ordinary users) is not trusted with the files.
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID admins = nullptr;
    // owner is kept only when it equals the built-in Administrators group. Otherwise it becomes
    // the user, so both SIDs may be the same.
    if (o.owner.empty() ||
        !::AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                    DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &admins) ||
        !::EqualSid(o.owner.data(), admins))
      o.owner = o.user;
    if (admins) ::FreeSid(admins);
    // ok depends only on the user SID. Without it, IsOwnSid is always false and no owner-only
    // descriptor is built.
    o.ok = !o.user.empty();
    return o;
  }();
  return own;
}

bool IsOwnSid(PSID sid) {
  const OwnSids& own = Own();
  return own.ok && sid && ::IsValidSid(sid) &&
         (::EqualSid(sid, const_cast<uint8_t*>(own.user.data())) ||
          ::EqualSid(sid, const_cast<uint8_t*>(own.owner.data())));
}

// A security descriptor whose access list lets only the process's user (and Administrators, when
// they own its new files) at the file; nothing inherited from the folder.
class OwnerOnlySecurity {
 public:
  OwnerOnlySecurity() {
    const OwnSids& own = Own();
    if (!own.ok) return;
    PSID user = const_cast<uint8_t*>(own.user.data());
    PSID owner = const_cast<uint8_t*>(own.owner.data());
    const bool two = !::EqualSid(user, owner);
    // ACCESS_ALLOWED_ACE already includes the SID's first DWORD, so that DWORD is subtracted
    // before adding the full SID length. The total is rounded up to a multiple of 4, as ACLs are
    // DWORD-aligned.
    const DWORD aceSize = sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD);
    const DWORD size = sizeof(ACL) + aceSize + ::GetLengthSid(user) +
                       (two ? aceSize + ::GetLengthSid(owner) : 0);
    acl_.resize((size + 3) & ~3u);
    auto* acl = reinterpret_cast<PACL>(acl_.data());
    // SE_DACL_PROTECTED keeps the folder's inheritable entries from being added to the list.
    if (!::InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) ||
        !::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, user) ||
        (two && !::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, owner)) ||
        !::InitializeSecurityDescriptor(&sd_, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorDacl(&sd_, TRUE, acl, FALSE) ||
        !::SetSecurityDescriptorControl(&sd_, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
      return;
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &sd_;
    attributes_.bInheritHandle = FALSE;
    ok_ = true;
  }
  // Null if any step failed. OpenForAppend then refuses to create the file instead of using
  // default permissions.
  SECURITY_ATTRIBUTES* Attributes() { return ok_ ? &attributes_ : nullptr; }

 private:
  std::vector<uint8_t> acl_;
  SECURITY_DESCRIPTOR sd_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool ok_ = false;
};

// The name's file opened for appending: the one there, or a new one made here and only here.
// No delete sharing: while it is open, its name is neither removed nor replaced.
HANDLE OpenForAppend(const std::string& path, bool* created) {
  constexpr DWORD kAccess = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES |
                            READ_CONTROL | SYNCHRONIZE;
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target, so IsOwnSoleName sees
  // the reparse attribute.
  constexpr DWORD kFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  // The second round covers a file that was missing at the first open but created by someone else
  // before CREATE_NEW; that round opens it. Any other error returns at once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    HANDLE h =
        ::CreateFileA(path.c_str(), kAccess, kShare, nullptr, OPEN_EXISTING, kFlags, nullptr);
    *created = false;
    if (h != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_NOT_FOUND) return h;
    OwnerOnlySecurity security;
    if (!security.Attributes()) return INVALID_HANDLE_VALUE;
    h = ::CreateFileA(path.c_str(), kAccess, kShare, security.Attributes(), CREATE_NEW, kFlags,
                      nullptr);
    *created = true;
    if (h != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_EXISTS) return h;
    // Made by someone else in between: that one is opened and checked like any other.
  }
  return INVALID_HANDLE_VALUE;
}

// The opened file is a plain file on disk of this user, and the name, opened again as itself,
// is the same file with no other name.
bool IsOwnSoleName(HANDLE h, const std::string& path) {
  BY_HANDLE_FILE_INFORMATION opened;
  // A second hard link shows up as nNumberOfLinks above 1 and is refused.
  if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &opened) ||
      (opened.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
      opened.nNumberOfLinks != 1)
    return false;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (::GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                        nullptr, &sd) != ERROR_SUCCESS)
    return false;
  const bool own = IsOwnSid(owner);
  ::LocalFree(sd);
  if (!own) return false;
  // The path is opened again and its volume serial and file index are compared, which shows the
  // name still refers to the handle's file.
  HANDLE named = ::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool same = ::GetFileInformationByHandle(named, &info) &&
                    info.dwVolumeSerialNumber == opened.dwVolumeSerialNumber &&
                    info.nFileIndexHigh == opened.nFileIndexHigh &&
                    info.nFileIndexLow == opened.nFileIndexLow && info.nNumberOfLinks == 1;
  ::CloseHandle(named);
  return same;
}

}  // namespace

bool AppendToFile(const std::string& path, const void* data, size_t length) {
  // The folder may be writable by others: a link (a reparse point, opened as itself here, or a
  // second name of another file), anything but a plain file on disk, or a file of another user
  // is never written through.
  bool created = false;
  HANDLE h = OpenForAppend(path, &created);
  if (h == INVALID_HANDLE_VALUE) return false;
  // Runs for every handle that opened, including one that IsOwnSoleName then rejects.
  AfterAppendOpen(path);
  if (!IsOwnSoleName(h, path)) {
    ::CloseHandle(h);
    return false;
  }
  // Only a file this call created gets its times reset.
  if (created) {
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

bool FileEndsWith(const std::string& path, const void* data, size_t length) {
  HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size;
  // A file shorter than data, or one not on disk, does not match. With length 0 nothing is read,
  // so any disk file matches. Reading starts at size - length.
  bool same = ::GetFileType(h) == FILE_TYPE_DISK && ::GetFileSizeEx(h, &size) &&
              static_cast<uint64_t>(size.QuadPart) >= length;
  std::vector<uint8_t> tail(length);
  uint64_t at = same ? static_cast<uint64_t>(size.QuadPart) - length : 0;
  for (size_t got = 0; same && got < length;) {
    OVERLAPPED ov = At(at + got);
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(length - got, kMaxChunk)), n = 0;
    if (!::ReadFile(h, tail.data() + got, chunk, &n, &ov) || n == 0)
      same = false;
    else
      got += n;
  }
  ::CloseHandle(h);
  return same && std::memcmp(tail.data(), data, length) == 0;
}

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
  // The two halves are joined into one 64-bit FILETIME.
  if (ok) *fileTime = (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  return ok;
}

std::string TempFolder() {
  char buf[MAX_PATH + 1];
  DWORD n = ::GetTempPathA(sizeof(buf), buf);
  // n at or above the buffer size means the path did not fit. Both that case and a failed call
  // fall back to C:\.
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
  // Only the first three characters of the prefix are used.
  std::string pre = std::string(prefix ? prefix : "").substr(0, 3);
  step = TempFileStep::kFileName;
  // With unique 0 the system creates the empty file, which CREATE_ALWAYS then reopens with
  // delete-on-close. step names the stage being tried and is left at kNone on success.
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
  // The old error mode is put back only if setting the quiet mode succeeded.
  BOOL quiet = ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &old);
  HMODULE h = ::LoadLibraryA(name.c_str());
  if (quiet) ::SetThreadErrorMode(old, nullptr);
  if (!h) return nullptr;
  return std::make_unique<WinLibrary>(h);
}

// Always empty here.
std::string DynamicLibrary::LastLoadError() { return {}; }

bool DynamicLibrary::IsLoaded(const std::string& fileName) {
  return ::GetModuleHandleA(fileName.c_str()) != nullptr;
}

}  // namespace plat
