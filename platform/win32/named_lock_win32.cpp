#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "common/lock_hold.h"
#include "platform/named_lock.h"

namespace plat {
namespace {

// The event has no owner, so a hold is a token this object hands out: Release sets the event
// only for a token it still knows, which makes a repeated Release (or Release(0)) harmless.
class EventLock : public NamedLock {
 public:
  EventLock(std::string name, HANDLE event) : NamedLock(std::move(name)), event_(event) {}
  ~EventLock() override {
    // Holds not given back free the lock with their owner object.
    for (size_t i = 0; i < holds_.size(); ++i) ::SetEvent(event_);
    ::CloseHandle(event_);
  }

  uintptr_t Acquire(uint32_t timeoutMs) override {
    if (::WaitForSingleObject(event_, timeoutMs) != WAIT_OBJECT_0) return 0;
    ::AcquireSRWLockExclusive(&guard_);
    uintptr_t hold = NewLockHold();
    holds_.push_back(hold);
    ::ReleaseSRWLockExclusive(&guard_);
    return hold;
  }

  void Release(uintptr_t hold) override {
    if (hold == 0) return;
    ::AcquireSRWLockExclusive(&guard_);
    auto it = std::find(holds_.begin(), holds_.end(), hold);
    bool known = it != holds_.end();
    if (known) holds_.erase(it);
    ::ReleaseSRWLockExclusive(&guard_);
    if (known) ::SetEvent(event_);
  }

 private:
  HANDLE event_;
  SRWLOCK guard_ = SRWLOCK_INIT;
  std::vector<uintptr_t> holds_;
};

}  // namespace

std::unique_ptr<NamedLock> NamedLock::Open(const std::string& name, std::string* why) {
  // A null access list lets every process on the machine (services, other users) use it.
  SECURITY_DESCRIPTOR sd;
  if (!::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
      !::SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE)) {
    if (why) *why = "no security descriptor (error " + std::to_string(::GetLastError()) + ")";
    return nullptr;
  }
  SECURITY_ATTRIBUTES sa{sizeof(sa), &sd, FALSE};
  HANDLE event = ::CreateEventA(&sa, FALSE, TRUE, name.c_str());  // auto-reset, free
  if (!event) event = ::OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str());
  if (!event) {
    if (why) *why = "no event " + name + " (error " + std::to_string(::GetLastError()) + ")";
    return nullptr;
  }
  return std::make_unique<EventLock>(name, event);
}

}  // namespace plat
