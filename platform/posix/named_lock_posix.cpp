#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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

// Lock names come from device records; keep only characters that are safe in a file name.
std::string FileNameFor(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
        c == '-' || c == '_')
      out += static_cast<char>(c);
    else {
      static const char hex[] = "0123456789abcdef";
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out.empty() ? "%" : out;
}

class FlockLock : public NamedLock {
 public:
  FlockLock(std::string name, std::string path) : NamedLock(std::move(name)), path_(std::move(path)) {}
  ~FlockLock() override {
    for (const auto& h : holds_) close(h.fd);
  }

  uintptr_t Acquire(uint32_t timeoutMs) override {
    // Each acquisition has its own open file description, so two holds in one process
    // exclude each other like holds of two processes. Read access is enough for flock and
    // lets other users open a file that someone else created.
    int fd = open(path_.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return 0;
    fchmod(fd, 0666);  // past the umask; fails harmlessly on another user's file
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
  std::string path_;
  std::mutex guard_;
  std::vector<Hold> holds_;
};

}  // namespace

std::unique_ptr<NamedLock> NamedLock::Open(const std::string& name) {
  const std::string dir = LockFolder();
  if (mkdir(dir.c_str(), 01777) == 0) chmod(dir.c_str(), 01777);  // machine-wide, as /tmp
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  return std::make_unique<FlockLock>(name, dir + "/" + FileNameFor(name));
}

}  // namespace plat
