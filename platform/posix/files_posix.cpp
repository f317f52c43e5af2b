#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/files.h"

namespace plat {

void AfterAppendOpen(const std::string& path);  // common/files_common.cpp

namespace {

constexpr uint64_t kEpochDiff = 11644473600ull;

uint64_t ToFileTime(const timespec& ts) {
  return (static_cast<uint64_t>(ts.tv_sec) + kEpochDiff) * 10000000ull +
         static_cast<uint64_t>(ts.tv_nsec) / 100;
}

bool WriteAll(int fd, const void* data, size_t length) {
  auto* p = static_cast<const uint8_t*>(data);
  while (length > 0) {
    ssize_t n = write(fd, p, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

class PosixTempFile : public TempFile {
 public:
  PosixTempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixTempFile() override { close(fd_); }

  bool Reserve(uint64_t length) override {
    if (length == 0) return true;  // posix_fallocate refuses an empty range
    return posix_fallocate(fd_, 0, static_cast<off_t>(length)) == 0;
  }
  bool WriteAt(uint64_t offset, const void* data, size_t length) override {
    auto* p = static_cast<const uint8_t*>(data);
    while (length > 0) {
      ssize_t n = pwrite(fd_, p, length, static_cast<off_t>(offset));
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        return false;
      }
      p += n;
      offset += static_cast<uint64_t>(n);
      length -= static_cast<size_t>(n);
    }
    return true;
  }
  bool ReadAt(uint64_t offset, void* data, size_t length) override {
    auto* p = static_cast<uint8_t*>(data);
    while (length > 0) {
      ssize_t n = pread(fd_, p, length, static_cast<off_t>(offset));
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        return false;
      }
      p += n;
      offset += static_cast<uint64_t>(n);
      length -= static_cast<size_t>(n);
    }
    return true;
  }
  const std::string& Path() const override { return path_; }

 private:
  int fd_;
  std::string path_;
};

class PosixLibrary : public DynamicLibrary {
 public:
  explicit PosixLibrary(void* h) : h_(h) {}
  ~PosixLibrary() override { Unload(); }
  void* Symbol(const char* name) const override { return h_ ? dlsym(h_, name) : nullptr; }
  bool Unload() override {
    if (!h_) return true;
    const bool ok = dlclose(h_) == 0;
    h_ = nullptr;
    return ok;
  }

 private:
  void* h_;
};

}  // namespace

char PathSeparator() { return '/'; }
const char* DefaultLogFolder() { return "/"; }

namespace {

constexpr int kAppendFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;

// The name's file opened for appending: the one there, or a new one made here and only here.
// Which of the two it is does not matter to the checks: whoever made the file (this process,
// a log rotation, a second host), it is written when it is our own user's sole-named plain file.
int OpenForAppend(const std::string& path) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = open(path.c_str(), kAppendFlags);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = open(path.c_str(), kAppendFlags | O_CREAT | O_EXCL, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
    // Made by someone else in between: that one is opened and checked like any other.
  }
  return -1;
}

// The opened file is a plain file of this user, and the name still names it and nothing else
// does. The link count is the file's, not the name's: the name is looked at after the open.
bool IsOwnSoleName(int fd, const std::string& path) {
  struct stat opened;
  if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_nlink != 1 ||
      opened.st_uid != geteuid())
    return false;
  struct stat named;
  return lstat(path.c_str(), &named) == 0 && S_ISREG(named.st_mode) &&
         named.st_dev == opened.st_dev && named.st_ino == opened.st_ino && named.st_nlink == 1;
}

// The file last written under each name, found there or made here alike: written again on the
// checks of the open alone. A file new to the name (a rotation's new file, a second host's, one
// moved back) is checked once more, see StaysOwnSoleName.
struct LastWritten {
  dev_t dev;
  ino_t ino;
};
std::mutex g_lastLock;
std::map<std::string, LastWritten>& Last() {
  static auto* last = new std::map<std::string, LastWritten>;
  return *last;
}

bool IsTheFileLastWritten(int fd, const std::string& path) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  std::lock_guard<std::mutex> lock(g_lastLock);
  auto it = Last().find(path);
  return it != Last().end() && it->second.dev == st.st_dev && it->second.ino == st.st_ino;
}

// Waits out a link or an unlink in progress in the name's folder: reading a folder takes the
// lock they hold, so a link count looked at next is not one of their instants.
bool SettleFolder(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  DIR* d = opendir(folder.c_str());
  if (!d) return false;
  readdir(d);
  closedir(d);
  return true;
}

// A file new to this process under the name passes the checks of the open again, each time
// after any link or unlink that was going on: a link count can be raced (a second name of
// another file that is being removed still names it for an instant after its count went down),
// and such a second name passes them only within its removal.
bool StaysOwnSoleName(int fd, const std::string& path) {
  for (int round = 0; round < 2; ++round)
    if (!SettleFolder(path) || !IsOwnSoleName(fd, path)) return false;
  return true;
}

void RememberWritten(int fd, const std::string& path) {
  struct stat st;
  if (fstat(fd, &st) != 0) return;
  std::lock_guard<std::mutex> lock(g_lastLock);
  Last()[path] = {st.st_dev, st.st_ino};
}

}  // namespace

bool AppendToFile(const std::string& path, const void* data, size_t length) {
  // The folder may be writable by others: never through a link, and never into anything but a
  // plain file of one name that is our own (a FIFO or a device would block the open or the write,
  // or take the bytes; a hard link planted there would be another file's second name; a file
  // planted by another user would be read by that user).
  const int fd = OpenForAppend(path);
  if (fd < 0) return false;
  AfterAppendOpen(path);
  if (!IsOwnSoleName(fd, path) ||
      (!IsTheFileLastWritten(fd, path) && !StaysOwnSoleName(fd, path))) {
    close(fd);
    return false;
  }
  bool ok = WriteAll(fd, data, length);
  if (ok) RememberWritten(fd, path);
  close(fd);
  return ok;
}

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0; }

bool FileEndsWith(const std::string& path, const void* data, size_t length) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  bool same =
      fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) >= length;
  std::unique_ptr<uint8_t[]> tail(new uint8_t[length ? length : 1]);
  off_t at = same ? st.st_size - static_cast<off_t>(length) : 0;
  for (size_t got = 0; same && got < length;) {
    ssize_t n = pread(fd, tail.get() + got, length - got, at + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      same = false;
    else
      got += static_cast<size_t>(n);
  }
  close(fd);
  return same && std::memcmp(tail.get(), data, length) == 0;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool FileCreationTime(const std::string& path, uint64_t* fileTime) {
  struct statx sx;
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_CTIME, &sx) != 0) return false;
  timespec ts;
  if (sx.stx_mask & STATX_BTIME) {
    ts.tv_sec = sx.stx_btime.tv_sec;
    ts.tv_nsec = sx.stx_btime.tv_nsec;
  } else {
    ts.tv_sec = sx.stx_ctime.tv_sec;
    ts.tv_nsec = sx.stx_ctime.tv_nsec;
  }
  *fileTime = ToFileTime(ts);
  return true;
}

std::string TempFolder() {
  const char* t = std::getenv("TMPDIR");
  std::string dir = (t && *t) ? t : "/tmp";
  if (dir.back() != '/') dir += '/';
  return dir;
}

std::unique_ptr<TempFile> TempFile::Create(const char* prefix, TempFileStep* failed) {
  std::string pattern = TempFolder() + std::string(prefix).substr(0, 3) + "XXXXXX";
  std::string buf = pattern;
  int fd = mkstemp(buf.data());
  // mkstemp names and creates the file in one step.
  if (failed) *failed = fd < 0 ? TempFileStep::kCreate : TempFileStep::kNone;
  if (fd < 0) return nullptr;
  unlink(buf.c_str());  // gone with the last descriptor, also when the process dies
  return std::make_unique<PosixTempFile>(fd, buf);
}

namespace {
thread_local std::string t_loadError;
}  // namespace

std::unique_ptr<DynamicLibrary> DynamicLibrary::Load(const std::string& name) {
  // Closed libraries stay mapped: what the C++ runtime registered for them (unwind tables,
  // thread-exit handlers) must stay valid for the rest of the process.
  constexpr int kFlags = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;
  t_loadError.clear();
  void* h = nullptr;
  // A bare name is looked for in the program's own folder first, as Windows does.
  if (name.find('/') == std::string::npos) {
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n > 0) {
      std::string dir(exe, static_cast<size_t>(n));
      dir.resize(dir.rfind('/') + 1);
      const std::string own = dir + name;
      h = dlopen(own.c_str(), kFlags);
      // A copy that is there but refused says more than the search that follows.
      if (!h) {
        const char* why = dlerror();
        const int error = errno;
        if (access(own.c_str(), F_OK) == 0) t_loadError = why ? why : own + ": refused";
        errno = error;
      }
    }
  }
  if (!h) h = dlopen(name.c_str(), kFlags);
  if (!h) {
    const char* why = dlerror();
    if (why) t_loadError += (t_loadError.empty() ? "" : "; ") + std::string(why);
    return nullptr;
  }
  t_loadError.clear();
  return std::make_unique<PosixLibrary>(h);
}

std::string DynamicLibrary::LastLoadError() { return t_loadError; }

bool DynamicLibrary::IsLoaded(const std::string& fileName) {
  // A bare name also matches a library loaded by path through its soname.
  void* h = dlopen(fileName.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

}  // namespace plat
