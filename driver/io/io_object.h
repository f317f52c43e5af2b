// Base of the scanner transports: turns driver operations into scanner commands and owns the
// device lock that serialises the command sequences of all processes on one scanner.
#pragma once
#include <cstdint>
#include <memory>

#include "core/status.h"

namespace plat {
class NamedLock;
}

// One acquisition of the device lock. IoLockEnd gives back only a hold that IoLockStart gave,
// and only once, so a caller whose wait timed out never releases somebody else's hold.
struct IoLockHold {
  uintptr_t value = 0;
  bool Held() const { return value != 0; }
};

class IoObject : public KQObj {
 public:
  IoObject();
  virtual ~IoObject();
  IoObject(const IoObject&) = delete;
  IoObject& operator=(const IoObject&) = delete;

  // Waits up to the lock time-out; on time-out sets long code 2000 and returns false.
  virtual bool IoLockStart(IoLockHold* hold);
  virtual void IoLockEnd(IoLockHold* hold);

 protected:
  // Opens the named device lock; false when the OS refuses.
  bool OpenDeviceLock(const char* lockName);
  void CloseDeviceLock();

  static constexpr uint32_t kLockTimeoutMs = 10000;
  std::unique_ptr<plat::NamedLock> m_deviceLock;
};
