// The image engine: one to four stages from any rows of the stage table with fuzzed parameter
// blocks, then a mix of blocks, parameter updates (mostly small changes of the blocks the
// engine was built from, as a model refreshes them) and page starts.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "image/image_process.h"

namespace {

using Bytes = std::vector<uint8_t>;

int32_t RowCount() {
  int32_t n = 0;
  while (g_StageTable[n].type != kStageTableEnd) ++n;
  return n;
}

// A block of the row's size; bytes past the input read as zero.
Bytes TakeBlock(FuzzedDataProvider& in, size_t size) {
  Bytes b = in.ConsumeBytes<uint8_t>(size);
  b.resize(size, 0);
  return b;
}

// The block with a few bytes changed.
Bytes Mutated(FuzzedDataProvider& in, Bytes b) {
  const int changes = in.ConsumeIntegralInRange(0, 3);
  for (int i = 0; i < changes && !b.empty(); ++i)
    b[in.ConsumeIntegralInRange<size_t>(0, b.size() - 1)] ^= in.ConsumeIntegral<uint8_t>();
  return b;
}

}  // namespace

// Fuzzed sizes ask for outputs of gigabytes (a padding of 2^31 bytes per line is a valid block);
// allocations past 32 MiB fail here instead of being filled, which runs the stages' and the
// engine's out-of-memory paths (152/2006) rather than spending the run writing memory.
// (libFuzzer itself allocates about 20 MiB at start.)
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=32";
}

// An input stops once its blocks have produced this much, so that one input stays short.
constexpr uint64_t kOutputBudget = 32u << 20;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int32_t rows = RowCount();
  FuzzedDataProvider in(data, size);
  const size_t count = in.ConsumeIntegralInRange<size_t>(1, 4);
  std::vector<int32_t> types(count);
  std::vector<Bytes> blocks(count);
  std::vector<StageSpec> list(count);
  for (size_t i = 0; i < count; ++i) {
    const StageDescriptor& row = g_StageTable[in.ConsumeIntegralInRange(0, rows - 1)];
    types[i] = row.type;
    blocks[i] = TakeBlock(in, static_cast<size_t>(row.paramSize));
    list[i] = {types[i], blocks[i].data()};
  }
  ImageProcess engine;
  if (!engine.Create(static_cast<uint32_t>(count), list.data())) return 0;
  engine.Start();

  Bytes block;
  uint64_t produced = 0;
  for (int op = 0; op < 12 && in.remaining_bytes() > 0 && produced < kOutputBudget; ++op) {
    switch (in.ConsumeIntegralInRange(0, 5)) {
      case 0:
      case 1:
      case 2: {  // a block: fuzzed bytes, or a longer one that repeats them
        const size_t length = in.ConsumeIntegralInRange<size_t>(0, 1 << 14);
        block = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 512));
        if (block.empty()) block.push_back(0x80);
        const size_t seed = block.size();
        block.resize(length);
        for (size_t k = seed; k < length; ++k) block[k] = block[k % seed];
        const uint8_t* out = nullptr;
        uint32_t outLength = 0;
        if (engine.Process(block.data(), static_cast<uint32_t>(block.size()), &out, &outLength) &&
            outLength > 0) {
          produced += outLength;
          volatile uint8_t sink = out[0] ^ out[outLength - 1];  // the whole output is readable
          (void)sink;
        }
        break;
      }
      case 3: {  // the model refreshes its blocks
        std::vector<Bytes> fresh(count);
        std::vector<StageSpec> update(count);
        for (size_t i = 0; i < count; ++i) {
          fresh[i] = Mutated(in, blocks[i]);
          update[i] = {types[i], fresh[i].data()};
        }
        if (engine.UpdateParameters(static_cast<uint32_t>(count), update.data())) blocks = fresh;
        break;
      }
      case 4:
        engine.Start();
        break;
      case 5:
        for (uint32_t i = 0; i <= count; ++i) {
          uint32_t length = 0;
          const uint8_t* out = nullptr;
          if (engine.GetStageOutput(i, &length, &out) && length > 0) {
            volatile uint8_t sink = out[length - 1];
            (void)sink;
          }
        }
        break;
    }
  }
  return 0;
}
