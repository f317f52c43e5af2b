// The device lock: one named lock per device, shared by every process that drives it.
#include <algorithm>
#include <cstring>
#include <string>

#include "core/log.h"
#include "io/io_object.h"
#include "platform/named_lock.h"

// Builds the name by appending only the ASCII letters and digits of input to the fixed prefix, so
// "AB-1 2" adds "AB12" and a null input adds nothing. The result is cut to outputSize - 1
// characters and always terminated. An outputSize of 0 leaves output untouched.
void IoObject::GetLockName(const char* input, char* output, size_t outputSize) {
  LogPrintf(1, "=> IoObject::GetLockName");
  std::string name = "Global\\KQDrv2006ACCESS";
  for (const char* p = input; p && *p; ++p) {
    const char c = *p;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) name += c;
  }
  if (outputSize > 0) {
    const size_t n = std::min(name.size(), outputSize - 1);
    std::memcpy(output, name.data(), n);
    output[n] = '\0';
  }
  LogPrintf(1, "GetLockName, Input = %s, Output = %s", input ? input : "", name.c_str());
  LogPrintf(1, "<= IoObject::GetLockName");
}

// Any lock opened before is closed first, which also gives back every hold handed out on it. A
// failed open is tried once more. If both tries fail, the reason is logged, m_bLockRefused is set
// and the object is left with no lock.
bool IoObject::OpenDeviceLock(const char* lockName) {
  CloseDeviceLock();
  // A nameless lock would serialise nothing across processes.
  if (lockName == nullptr || *lockName == '\0') return false;
  std::string why;
  std::shared_ptr<plat::NamedLock> lock = plat::NamedLock::Open(lockName, &why);
  if (!lock) {
    LogPrintf(1, "Create fail try to open event (%s)", lockName);
    lock = plat::NamedLock::Open(lockName, &why);
  }
  if (!lock) {
    LogPrintf(1, "Device lock %s refused: %s", lockName, why.c_str());
    m_bLockRefused = true;
    return false;
  }
  m_bLockRefused = false;
  std::lock_guard<std::mutex> g(m_lockGuard);
  m_deviceLock = std::move(lock);
  return true;
}

void IoObject::CloseDeviceLock() {
  ReleaseAllHolds();
  std::lock_guard<std::mutex> g(m_lockGuard);
  m_deviceLock.reset();
}

std::shared_ptr<plat::NamedLock> IoObject::CurrentLock() {
  std::lock_guard<std::mutex> g(m_lockGuard);
  return m_deviceLock;
}

// The holds are moved out of m_holds under the guard and released only after the guard is dropped,
// so the guard is never held while the platform lock is released. A later IoLockEnd for one of
// these tokens finds nothing to release.
void IoObject::ReleaseAllHolds() {
  std::vector<GivenHold> holds;
  {
    std::lock_guard<std::mutex> g(m_lockGuard);
    holds.swap(m_holds);
  }
  for (auto& h : holds) h.lock->Release(h.lockHold);
}

bool IoObject::InitializeDevice(DeviceRecord* record) {
  LogPrintf(1, "=> IoObject::InitializeDevice");
  // The copy is skipped when the stored record itself is passed, as IoLockStart does when it
  // rebuilds. The last byte of the lock name is then forced to zero, so a full field still reads
  // as a string.
  if (record != &m_DeviceRecord) std::memcpy(&m_DeviceRecord, record, sizeof m_DeviceRecord);
  m_DeviceRecord.szLockName[sizeof m_DeviceRecord.szLockName - 1] = '\0';
  LogPrintf(1, "Try to create event (%s)", m_DeviceRecord.szLockName);
  bool ok = OpenDeviceLock(m_DeviceRecord.szLockName);
  if (!ok) {
    // A refused or nameless lock sets a system error and tears the device down through the virtual
    // TerminateDevice.
    SetLongStatus(kLongSystemError);
    TerminateDevice();
  }
  LogPrintf(1, "<= IoObject::InitializeDevice ret = %d", ok ? 1 : 0);
  return ok;
}

bool IoObject::TerminateDevice() {
  LogPrintf(1, "=> IoObject::TerminateDevice");
  CloseDeviceLock();
  LogPrintf(1, "<= IoObject::TerminateDevice");
  return true;
}

// True while the hold's token is still listed; a close or rebuild that emptied m_holds makes it
// false.
bool IoObject::HoldGiven(const IoLockHold& hold) {
  std::lock_guard<std::mutex> g(m_lockGuard);
  return std::any_of(m_holds.begin(), m_holds.end(),
                     [&](const GivenHold& h) { return h.token == hold.value; });
}

// Each pass takes the current lock within kLockTimeoutMs, lists a fresh nonzero token in hold and
// then checks the device. A lost device, or no lock at all, gets one InitializeDevice from the
// stored record; a second failure ends with kLongNoScanner and a timeout ends with
// kLongDriverBusy. On false, hold->value is 0.
bool IoObject::IoLockStart(IoLockHold* hold) {
  LogPrintf(1, "=> IoObject::IoLockStart");
  SetLongStatus(kLongOk);
  hold->value = 0;
  bool ok = false;
  bool reinitialised = false;
  for (;;) {
    std::shared_ptr<plat::NamedLock> lock = CurrentLock();
    if (lock) {
      const uintptr_t got = lock->Acquire(kLockTimeoutMs);
      if (got == 0) {
        SetLongStatus(kLongDriverBusy);
        break;
      }
      std::lock_guard<std::mutex> g(m_lockGuard);
      hold->value = ++m_lastToken;
      m_holds.push_back({hold->value, got, lock});
    }
    // Threads that find the device lost at once bring it back once: the check and the rebuild
    // happen under one guard, and a thread whose lock a rebuild replaced meanwhile starts over.
    std::lock_guard<std::mutex> rebuild(m_rebuildGuard);
    // Another thread's rebuild replaced the lock or emptied the holds after this hold was taken,
    // so the hold is given back and the pass starts over on the current lock.
    if (lock != CurrentLock() || (lock && !HoldGiven(*hold))) {
      IoLockEnd(hold);
      continue;
    }
    if (!CheckDevice()) {
      // Lost: give the hold back, then bring the device back once with the stored record.
      IoLockEnd(hold);
      if (reinitialised) {
        SetLongStatus(kLongNoScanner);
        break;
      }
      TerminateDevice();
      if (!InitializeDevice(&m_DeviceRecord)) break;
      reinitialised = true;
      continue;
    }
    if (lock) {
      ok = true;
      break;
    }
    if (reinitialised) {
      // Brought back, yet still without a lock: the device is not there to be driven.
      SetLongStatus(kLongNoScanner);
      break;
    }
    // There is no lock yet, for example after a refused open, so one InitializeDevice is tried
    // before the next pass.
    if (!InitializeDevice(&m_DeviceRecord)) break;
    reinitialised = true;
  }
  LogPrintf(1, "<= IoObject::IoLockStart");
  return ok;
}

// The hold is taken out of m_holds under the guard and released outside it. A zero or unknown
// token releases nothing. hold->value is always reset, so a second call does nothing.
void IoObject::IoLockEnd(IoLockHold* hold) {
  LogPrintf(1, "=> IoObject::IoLockEnd");
  if (hold && hold->Held()) {
    GivenHold given{};
    bool found = false;
    {
      std::lock_guard<std::mutex> g(m_lockGuard);
      auto it = std::find_if(m_holds.begin(), m_holds.end(),
                             [&](const GivenHold& h) { return h.token == hold->value; });
      if (it != m_holds.end()) {
        given = std::move(*it);
        m_holds.erase(it);
        found = true;
      }
    }
    if (found) given.lock->Release(given.lockHold);
  }
  if (hold) hold->value = 0;
  LogPrintf(1, "<= IoObject::IoLockEnd");
}
