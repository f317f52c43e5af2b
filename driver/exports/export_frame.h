// The frame every export follows: entry trace, device lock around scanner commands, every
// failure turned into the last status pair, lock released on every path, exit trace.
#pragma once
#include <cstdint>
#include <new>

#include "core/failure.h"
#include "core/log.h"
#include "core/status.h"
#include "io/io_object.h"
#include "session/current_scanner.h"

namespace frame_detail {
// Turns what the body raised into the last status pair. Never throws.
void StoreFailure(const IoObject* io);
void StoreFailure(const StatusFailure& f);
void StoreAllocationFailure();
void StoreUnknownFailure();
}  // namespace frame_detail

// An export that never talks to the scanner: body() returns the result.
template <class Body>
int32_t RunExport(const char* name, const char* exitFormat, Body&& body) {
  if (*name) LogPrintf(1, "=> %s", name);  // an empty name: the caller traced its own entry
  int32_t ret = 0;
  try {
    ret = body();
  } catch (const StatusFailure& f) {
    frame_detail::StoreFailure(f);
  } catch (const CommandFailure&) {
    frame_detail::StoreFailure(g_pIoObject);
  } catch (const std::bad_alloc&) {
    frame_detail::StoreAllocationFailure();
  } catch (...) {
    frame_detail::StoreUnknownFailure();
  }
  LogPrintf(1, exitFormat, ret);
  return ret;
}

// An export that sends scanner commands under the device lock: body(io) returns the result.
// With no current scanner it fails with 129 / 2019 and sends nothing.
template <class Body>
int32_t RunDeviceExport(const char* name, const char* exitFormat, Body&& body) {
  return RunExport(name, exitFormat, [&]() -> int32_t {
    IoObject* io = g_pIoObject;
    if (!io) RaiseStatus(129, kLongNoScanner);
    IoLockHold hold;
    struct Release {
      IoObject* io;
      IoLockHold* hold;
      ~Release() { io->IoLockEnd(hold); }
    } release{io, &hold};
    if (!io->IoLockStart(&hold)) RaiseCommandFailure();
    return body(*io);
  });
}
