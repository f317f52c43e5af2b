// A transport that sends nothing, for tests of the export frame.
#pragma once
#include <string>

#include "io/io_object.h"

class FakeTransport : public IoObject {
 public:
  explicit FakeTransport(const std::string& lockName) { OpenDeviceLock(lockName.c_str()); }
  FakeTransport() = default;  // no lock: every IoLockStart fails
  int lockEnds = 0;
  void IoLockEnd(IoLockHold* hold) override {
    ++lockEnds;
    IoObject::IoLockEnd(hold);
  }
};
