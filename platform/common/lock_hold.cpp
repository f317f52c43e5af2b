/*
 * Hands out hold values from one atomic counter, skipping 0 on wraparound.
 */
#include "common/lock_hold.h"

#include <atomic>

namespace plat {

uintptr_t NewLockHold() {
  static std::atomic<uintptr_t> last{0};
  uintptr_t hold;
  do hold = ++last;
  while (hold == 0);
  return hold;
}

}  // namespace plat
