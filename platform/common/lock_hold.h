// Hold values shared by the lock implementations.
#pragma once
#include <cstdint>

namespace plat {
// A new hold value, never 0 and never handed out twice in this process, so a hold given to
// the wrong lock object, or released twice, frees nothing.
uintptr_t NewLockHold();
}  // namespace plat
