// Small drivers for running one stage or a list through the engine in tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

#include "core/wrappers.h"
#include "image/image_process.h"
#include "platform/cpu.h"

using Bytes = std::vector<uint8_t>;

// An engine over a list, started for a page; Run pushes one block.
class Pipeline {
 public:
  explicit Pipeline(std::vector<StageSpec> list) : list_(std::move(list)) {
    created_ = ip_.Create(static_cast<uint32_t>(list_.size()), list_.data());
    if (created_) started_ = ip_.Start();
  }
  bool ok() const { return created_ && started_; }
  ImageProcess& engine() { return ip_; }
  // pageEnd: the block is the page's last.
  Bytes Run(const Bytes& block, bool pageEnd = false) {
    const uint8_t* out = nullptr;
    uint32_t len = 0;
    last_ok_ = ip_.Process(block.data(), static_cast<uint32_t>(block.size()), &out, &len, pageEnd);
    return out ? Bytes(out, out + len) : Bytes();
  }
  bool last_ok() const { return last_ok_; }
  // How a page's end reaches the engine: not at all, with its last block, or as an empty
  // block after it.
  enum class End { None, LastBlock, EmptyBlock };
  // Splits `page` into blocks of `linesPerBlock` lines of `lineBytes` and joins the outputs;
  // `perBlock` receives each block's output length.
  Bytes RunPage(const Bytes& page, size_t lineBytes, size_t linesPerBlock,
                std::vector<size_t>* perBlock = nullptr, End end = End::None) {
    Bytes all;
    const size_t blockBytes = lineBytes * linesPerBlock;
    for (size_t off = 0; off < page.size(); off += blockBytes) {
      const size_t n = std::min(blockBytes, page.size() - off);
      const bool last = end == End::LastBlock && off + n == page.size();
      Bytes out = Run(Bytes(page.begin() + off, page.begin() + off + n), last);
      if (perBlock) perBlock->push_back(out.size());
      all.insert(all.end(), out.begin(), out.end());
    }
    if (end == End::EmptyBlock || (end == End::LastBlock && page.empty())) {
      Bytes out = Run(Bytes(), true);
      if (perBlock) perBlock->push_back(out.size());
      all.insert(all.end(), out.begin(), out.end());
    }
    return all;
  }

 private:
  std::vector<StageSpec> list_;
  ImageProcess ip_;
  bool created_ = false;
  bool started_ = false;
  bool last_ok_ = false;
};

template <class P>
Bytes RunStage(int32_t type, const P& param, const Bytes& in) {
  Pipeline p({{type, &param}});
  EXPECT_TRUE(p.ok());
  Bytes out = p.Run(in);
  EXPECT_TRUE(p.last_ok());
  return out;
}

// Deterministic pseudo-random bytes.
inline Bytes Noise(size_t n, uint32_t seed = 1) {
  Bytes b(n);
  uint32_t s = seed * 2654435761u + 12345;
  for (auto& v : b) {
    s = s * 1103515245u + 12345u;
    v = static_cast<uint8_t>(s >> 16);
  }
  return b;
}

// The processor the engine sees while it lives: SSE without SSE2 (the float forms), SSE2
// (the baseline forms), or with SSSE3 and AVX2 as well (the vector forms).
enum class FakeCpu { kSse, kSse2, kAvx2 };

// The vector forms really run only where the processor has them.
inline bool Runnable(FakeCpu c) { return c != FakeCpu::kAvx2 || __builtin_cpu_supports("avx2"); }

class ScopedCpu {
 public:
  explicit ScopedCpu(FakeCpu c) {
    s_cpu = c;
    plat::SetCpuIdForTest(&Fake);
  }
  ~ScopedCpu() { plat::SetCpuIdForTest(nullptr); }

 private:
  static void Fake(uint32_t leaf, uint32_t regs[4]) {
    regs[0] = regs[1] = regs[2] = regs[3] = 0;
    const bool avx2 = s_cpu == FakeCpu::kAvx2;
    if (leaf == 0) regs[0] = 7;
    if (leaf == 1) {
      regs[3] = (1u << 23) | (1u << 25) | (s_cpu != FakeCpu::kSse ? (1u << 26) : 0);
      if (avx2) regs[2] = (1u << 9) | (1u << 27) | (1u << 28);  // SSSE3, OSXSAVE, AVX
    }
    if (leaf == 7 && avx2) regs[1] = 1u << 5;
  }
  static inline FakeCpu s_cpu = FakeCpu::kSse2;
};
