/*
 * Replaces the program's global operator new and delete with malloc and free, routed through one
 * Allocate that refuses any request above a process-wide limit. LargestBlock swaps in a limit when
 * it is built and puts back the previous one when it is destroyed, so nested guards unwind in
 * order.
 */
#include "largest_block.h"

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>

namespace {

// The largest size_t means no limit until a LargestBlock sets one.
std::atomic<size_t> g_largest{std::numeric_limits<size_t>::max()};

void* Allocate(size_t n) {
  if (n > g_largest.load(std::memory_order_relaxed)) throw std::bad_alloc();
  // Zero-byte requests ask malloc for one byte, so that a successful new never returns null.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

namespace kq_test {

LargestBlock::LargestBlock(size_t bytes) : before_(g_largest.exchange(bytes)) {}
LargestBlock::~LargestBlock() { g_largest.store(before_); }

}  // namespace kq_test

// Every form of the plain operators goes through Allocate; the library's nothrow forms call
// these.
void* operator new(size_t n) { return Allocate(n); }
void* operator new[](size_t n) { return Allocate(n); }
// The nothrow forms turn the limit's std::bad_alloc into nullptr instead of letting it escape.
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return Allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  try {
    return Allocate(n);
  } catch (...) {
    return nullptr;
  }
}
// Every form releases with free, which matches the malloc in Allocate.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
