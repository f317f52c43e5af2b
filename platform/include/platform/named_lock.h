// The cross-process lock that serialises the command sequences of all processes to one device.
#pragma once
#include <memory>
#include <string>

#include "platform/types.h"

namespace plat {

class NamedLock {
 public:
  // Opens (or creates, free) the lock of this name. nullptr when the OS refuses.
  // Windows: a named auto-reset event with a null access list, created signalled or opened.
  // POSIX: one lock file per name ('\' and '/' mapped to '_') in a machine-wide folder
  // ($KQDRV_LOCK_DIR, default /tmp/kqdrv-locks), created or opened here and taken with flock;
  // the kernel frees it when the holder dies. nullptr for a folder that others could tamper
  // with (not owned by root or this user, or writable by others without the sticky bit) and
  // for a lock path that is a link, not a plain file or a file with more than one name. *why
  // (when given) says what was refused.
  static std::unique_ptr<NamedLock> Open(const std::string& name, std::string* why = nullptr);

  // Gives back the holds it still has.
  virtual ~NamedLock() = default;

  // Waits up to timeoutMs. Returns a hold (non-zero) on success, 0 when the time ran out.
  // Holds are not recursive: a second Acquire by the holder waits like anyone else's.
  virtual uintptr_t Acquire(uint32_t timeoutMs) = 0;

  // Gives back a hold that Acquire returned; 0 does nothing.
  virtual void Release(uintptr_t hold) = 0;

  const std::string& Name() const { return name_; }

 protected:
  explicit NamedLock(std::string name) : name_(std::move(name)) {}

 private:
  std::string name_;
};

}  // namespace plat
