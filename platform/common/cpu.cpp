// Both toolchains are x86 GCC: one implementation serves POSIX and Windows. Kept apart from the
// Windows sources: <cpuid.h>'s __cpuid macro clashes with the intrinsic the Windows headers
// may declare.
#include "platform/cpu.h"

#include <cpuid.h>

#include <atomic>

namespace plat {
namespace {

std::atomic<CpuIdFn> g_testSource{nullptr};

void ProcessorLeaf(uint32_t leaf, uint32_t regs[4]) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  __cpuid_count(leaf, 0, a, b, c, d);  // leaves with sub-leaves read ECX: ask for 0
  regs[0] = a;
  regs[1] = b;
  regs[2] = c;
  regs[3] = d;
}

uint64_t ReadXcr0() {
  uint32_t lo = 0, hi = 0;
  asm volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (static_cast<uint64_t>(hi) << 32) | lo;
}

CpuFeatures Decode(CpuIdFn leafOf) {
  uint32_t r[4];
  CpuFeatures f;
  leafOf(1, r);
  const uint32_t c = r[2], d = r[3];
  f.mmx = d & (1u << 23);
  f.sse = d & (1u << 25);
  f.sse2 = d & (1u << 26);
  f.sse3 = c & (1u << 0);
  f.ssse3 = c & (1u << 9);
  f.sse41 = c & (1u << 19);
  f.sse42 = c & (1u << 20);
  // AVX2 also needs the operating system to save the upper register halves (OSXSAVE, then
  // XCR0 bits 1 and 2); XGETBV only runs when OSXSAVE says it exists.
  const bool osYmm = (c & (1u << 27)) && (c & (1u << 28)) && (ReadXcr0() & 6) == 6;
  leafOf(0, r);
  if (osYmm && r[0] >= 7) {
    leafOf(7, r);
    f.avx2 = r[1] & (1u << 5);
  }
  leafOf(0x80000000u, r);
  if (r[0] > 0x80000001u) {
    leafOf(0x80000001u, r);
    f.amd3dnow = r[3] & (1u << 31);
  }
  return f;
}

}  // namespace

void CpuIdLeaf(uint32_t leaf, uint32_t regs[4]) {
  CpuIdFn source = g_testSource.load();
  (source ? source : &ProcessorLeaf)(leaf, regs);
}

CpuFeatures GetCpuFeatures() {
  if (CpuIdFn source = g_testSource.load()) return Decode(source);
  static const CpuFeatures kProcessor = Decode(&ProcessorLeaf);
  return kProcessor;
}

void SetCpuIdForTest(CpuIdFn fn) { g_testSource = fn; }

}  // namespace plat
