#include "core/nvm_data.h"

#include <cstring>

#include "core/wrappers.h"

namespace {
// Fields may be unaligned in the packed record: swap through a copy.
template <class T>
void SwapField(void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (sizeof(T) == 2)
    v = static_cast<T>(Swap16(static_cast<uint16_t>(v)));
  else
    v = static_cast<T>(Swap32(static_cast<uint32_t>(v)));
  std::memcpy(p, &v, sizeof v);
}
}  // namespace

void SwapNVMData(NVMData* nvm) {
  auto* b = reinterpret_cast<uint8_t*>(nvm);
  for (size_t off = 0; off < 16; off += 4) SwapField<uint32_t>(b + off);
  for (size_t off = 16; off <= 42; off += 2) SwapField<uint16_t>(b + off);
  SwapField<uint16_t>(b + offsetof(NVMData, PowerSavingTime));
  SwapField<uint32_t>(b + offsetof(NVMData, RollerCount));
  SwapField<uint32_t>(b + offsetof(NVMData, MultifeedCount));
  SwapField<uint32_t>(b + offsetof(NVMData, JamCount));
  SwapField<uint16_t>(b + offsetof(NVMData, PowerOffTime));
}
