// Processor identification and the instruction-set features the fast code paths choose by.
#pragma once
#include <cstdint>

namespace plat {

// Leaf (sub-leaf 0) -> eax, ebx, ecx, edx; from the test source while one is set.
void CpuIdLeaf(uint32_t leaf, uint32_t regs[4]);

struct CpuFeatures {
  bool mmx = false;
  bool amd3dnow = false;
  bool sse = false;
  bool sse2 = false;
  bool sse3 = false;
  bool ssse3 = false;
  bool sse41 = false;
  bool sse42 = false;
  bool avx2 = false;  // with the operating system saving the 256-bit registers
};

// Computed once per process from the processor; while a test source is set, from its leaves.
CpuFeatures GetCpuFeatures();

// The one seam: a test replaces the processor's leaves, so that every variant of a
// processor-dependent path runs on any machine. nullptr restores the processor.
using CpuIdFn = void (*)(uint32_t leaf, uint32_t regs[4]);
void SetCpuIdForTest(CpuIdFn fn);

}  // namespace plat
