#include "platform/named_lock.h"
#include "io/io_object.h"

IoObject::IoObject() = default;

IoObject::~IoObject() { CloseDeviceLock(); }

bool IoObject::OpenDeviceLock(const char* lockName) {
  m_deviceLock = plat::NamedLock::Open(lockName);
  return m_deviceLock != nullptr;
}

void IoObject::CloseDeviceLock() { m_deviceLock.reset(); }

bool IoObject::IoLockStart(IoLockHold* hold) {
  hold->value = m_deviceLock ? m_deviceLock->Acquire(kLockTimeoutMs) : 0;
  if (!hold->Held()) {
    SetLongStatus(kLongDriverBusy);
    return false;
  }
  return true;
}

void IoObject::IoLockEnd(IoLockHold* hold) {
  if (hold->Held() && m_deviceLock) m_deviceLock->Release(hold->value);
  hold->value = 0;
}
