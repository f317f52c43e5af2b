// What a driver operation raises when it fails: the export frame turns it into the last
// status pair.
#pragma once
#include <cstdint>

// A command failed; the pair comes from the current transport.
struct CommandFailure {};

// A pair that is stored directly (not taken from the transport).
struct StatusFailure {
  uint32_t shortCode;
  uint32_t longCode;
};

[[noreturn]] inline void RaiseCommandFailure() { throw CommandFailure{}; }
[[noreturn]] inline void RaiseStatus(uint32_t shortCode, uint32_t longCode) {
  throw StatusFailure{shortCode, longCode};
}
