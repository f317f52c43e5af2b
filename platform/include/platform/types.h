// Basic types shared by the platform layer and its users.
#pragma once
#include <cstdint>

namespace plat {

// An OS object (event, mutex, thread) as an opaque value; nullptr means none.
using Handle = void*;

// Result of a wait, in the Win32 vocabulary the driver was written against.
enum class WaitResult : uint32_t {
  Signaled = 0,    // WAIT_OBJECT_0
  Abandoned = 0x80,
  Timeout = 0x102,
  Failed = 0xFFFFFFFF,
};

constexpr uint32_t kInfinite = 0xFFFFFFFF;

}  // namespace plat
