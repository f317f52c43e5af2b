#include "exports/export_frame.h"

namespace frame_detail {

void StoreFailure(const IoObject* io) {
  if (io)
    StoreLastStatusFrom(*io);
  else
    StoreLastStatus(129, kLongNoScanner);
}

void StoreFailure(const StatusFailure& f) { StoreLastStatus(f.shortCode, f.longCode); }

// Stored directly: the table's row for 2006 says 127, but exports report 152.
void StoreAllocationFailure() { StoreLastStatus(152, kLongNoMemory); }

void StoreUnknownFailure() { StoreLastStatus(123, kLongUnknown); }

}  // namespace frame_detail
