// Nothing raised inside the barcode libraries leaves a C export or a COM entry: each runs its
// body through AtBoundary and answers its own failure value instead.
#pragma once

#include <cstdint>
#include <new>

namespace kqbc {

inline constexpr int32_t kHrOutOfMemory = static_cast<int32_t>(0x8007000Eu);

template <typename R, typename Body>
R AtBoundary(R failure, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

// The same for a COM entry: a lack of memory is E_OUTOFMEMORY, anything else `failure`.
template <typename Body>
int32_t HresultAtBoundary(int32_t failure, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return kHrOutOfMemory;
  } catch (...) {
    return failure;
  }
}

}  // namespace kqbc
