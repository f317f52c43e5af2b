#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/named_lock.h"
#include "common/lock_hold.h"
#include "platform/sync.h"
#include "platform/time.h"

namespace plat {
namespace {

std::string LockFolder() {
  const char* d = std::getenv("KQDRV_LOCK_DIR");
  return (d && *d) ? d : "/tmp/kqdrv-locks";
}

// Lock names carry path separators ("Global\KQDrv2006ACCESSA"); the file is named with them
// mapped to '_'.
std::string FileNameFor(const std::string& name) {
  std::string out = name;
  for (char& c : out)
    if (c == '\\' || c == '/') c = '_';
  return out;
}

// The folder is shared by every user: anyone who may plant or swap files in it could make the
// driver create or lock a file of their choosing. Only a real folder owned by root or by us,
// and not open to others unless sticky (as /tmp), is used.
int OpenLockFolder(const std::string& dir, std::string* why) {
  if (mkdir(dir.c_str(), 01777) == 0) chmod(dir.c_str(), 01777);  // machine-wide, as /tmp
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *why = "lock folder " + dir + " cannot be opened as a folder (errno " + std::to_string(errno) +
           ")";
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
    *why = "lock folder " + dir + " is not a folder";
  } else if (st.st_uid != 0 && st.st_uid != geteuid()) {
    *why = "lock folder " + dir + " belongs to another user";
  } else if ((st.st_mode & S_IWOTH) && !(st.st_mode & S_ISVTX)) {
    *why = "lock folder " + dir + " is writable by others without the sticky bit";
  } else {
    return fd;
  }
  close(fd);
  return -1;
}

// A lock file of the folder, never through a link and never anything but a plain file with
// one name (a hard link planted in the folder would be another file's second name).
// *created: this call made the file.
int OpenLockFile(int dirFd, const std::string& file, struct stat* st, std::string* why,
                 bool* created = nullptr) {
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  bool made = false;
  int fd = openat(dirFd, file.c_str(), kFlags | O_CREAT | O_EXCL, 0666);
  if (fd >= 0)
    made = true;
  else if (errno == EEXIST)
    fd = openat(dirFd, file.c_str(), kFlags);
  if (fd < 0) {
    *why = "lock file " + file + " cannot be opened (errno " + std::to_string(errno) + ")";
    return -1;
  }
  if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    *why = "lock file " + file + " is not a plain file";
  } else if (st->st_nlink != 1) {
    *why = "lock file " + file + " has " + std::to_string(st->st_nlink) + " links";
  } else {
    if (created) *created = made;
    return fd;
  }
  close(fd);
  return -1;
}

class FlockLock : public NamedLock {
 public:
  FlockLock(std::string name, int dirFd, std::string file, const struct stat& st)
      : NamedLock(std::move(name)), dirFd_(dirFd), file_(std::move(file)), dev_(st.st_dev),
        ino_(st.st_ino) {}
  ~FlockLock() override {
    for (const auto& h : holds_) close(h.fd);
    close(dirFd_);
  }

  uintptr_t Acquire(uint32_t timeoutMs) override {
    // Each acquisition has its own open file description, so two holds in one process
    // exclude each other like holds of two processes. It must be the file opened at Open:
    // a replaced file would not exclude the holders of the old one.
    struct stat st;
    std::string why;
    int fd = OpenLockFile(dirFd_, file_, &st, &why);
    if (fd < 0) return 0;
    if (st.st_dev != dev_ || st.st_ino != ino_) {
      close(fd);
      return 0;
    }
    const uint64_t deadline = GetMonotonicMs() + timeoutMs;
    for (;;) {
      if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        std::lock_guard<std::mutex> g(guard_);
        uintptr_t hold = NewLockHold();
        holds_.push_back({hold, fd});
        return hold;
      }
      if (errno != EWOULDBLOCK && errno != EINTR) break;
      if (timeoutMs != kInfinite && GetMonotonicMs() >= deadline) break;
      SleepMs(2);
    }
    close(fd);
    return 0;
  }

  // The hold is a token, not the descriptor: a repeated Release must not close a descriptor
  // number that has since been reused by another hold or file.
  void Release(uintptr_t hold) override {
    if (hold == 0) return;
    int fd = -1;
    {
      std::lock_guard<std::mutex> g(guard_);
      for (auto it = holds_.begin(); it != holds_.end(); ++it)
        if (it->hold == hold) {
          fd = it->fd;
          holds_.erase(it);
          break;
        }
    }
    if (fd >= 0) close(fd);  // closing drops the flock
  }

 private:
  struct Hold {
    uintptr_t hold;
    int fd;
  };
  int dirFd_;
  std::string file_;
  dev_t dev_;
  ino_t ino_;
  std::mutex guard_;
  std::vector<Hold> holds_;
};

}  // namespace

// The file is created (or opened) here, so that a folder or file that cannot serve as a lock
// is a failure of the open, not a wait that runs out later.
std::unique_ptr<NamedLock> NamedLock::Open(const std::string& name, std::string* why) {
  std::string reason;
  if (!why) why = &reason;
  const std::string file = FileNameFor(name);
  const int dirFd = OpenLockFolder(LockFolder(), why);
  if (dirFd < 0) return nullptr;
  struct stat st;
  bool created = false;
  const int fd = OpenLockFile(dirFd, file, &st, why, &created);
  if (fd < 0) {
    close(dirFd);
    return nullptr;
  }
  // Read access is enough for flock and lets other users open the file; past the umask. Only
  // the file this call made: an existing one keeps the mode its maker gave it.
  if (created) fchmod(fd, 0666);
  close(fd);
  return std::make_unique<FlockLock>(name, dirFd, file, st);
}

}  // namespace plat
