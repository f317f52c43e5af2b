// A transport that sends nothing, for tests of the export frame.
#pragma once
#include <string>

#include "io/io_object.h"

class FakeTransport : public IoObject {
 public:
  explicit FakeTransport(const std::string& lockName) { OpenDeviceLock(lockName.c_str()); }
  FakeTransport() : busy_(true) {}  // every IoLockStart fails as after a lock time-out
  int lockEnds = 0;
  bool IoLockStart(IoLockHold* hold) override {
    if (!busy_) return IoObject::IoLockStart(hold);
    SetLongStatus(kLongDriverBusy);
    return false;
  }
  void IoLockEnd(IoLockHold* hold) override {
    ++lockEnds;
    IoObject::IoLockEnd(hold);
  }
  bool DoIo(const uint8_t*, void*, uint32_t, uint32_t) override { return false; }
  bool DoImage(const uint8_t*, void*, uint32_t, uint32_t, uint32_t* received) override {
    *received = 0;
    return false;
  }
  bool GetButtonStatus(ButtonStatus*) override { return false; }

 private:
  bool busy_ = false;
};
