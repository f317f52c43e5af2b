// The test program's own operator new with a limit on the largest block it hands out: a
// stand-in for a process whose address space holds no block above that size.
#pragma once

#include <cstddef>

namespace kq_test {

// Blocks above `bytes` fail with std::bad_alloc while this lives.
class LargestBlock {
 public:
  explicit LargestBlock(size_t bytes);
  ~LargestBlock();
  LargestBlock(const LargestBlock&) = delete;
  LargestBlock& operator=(const LargestBlock&) = delete;

 private:
  size_t before_;
};

}  // namespace kq_test
