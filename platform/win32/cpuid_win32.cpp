// Apart from the other sources: <cpuid.h>'s __cpuid macro clashes with the intrinsic of the
// same name that the Windows headers may declare.
#include <cpuid.h>

#include "platform/time.h"

namespace plat {

void CpuIdLeaf(uint32_t leaf, uint32_t regs[4]) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  __cpuid_count(leaf, 0, a, b, c, d);  // leaves with sub-leaves read ECX: ask for 0
  regs[0] = a;
  regs[1] = b;
  regs[2] = c;
  regs[3] = d;
}

}  // namespace plat
