// Nothing raised inside an output library leaves its C entry: each export runs its body
// through AtBoundary and answers its own failure value instead.
#pragma once

namespace outlibs {

template <typename R, typename Body>
R AtBoundary(R failure, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

}  // namespace outlibs
