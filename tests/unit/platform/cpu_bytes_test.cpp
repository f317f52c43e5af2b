// Processor identification with its test seam, and the big-endian field helpers.
#include <gtest/gtest.h>

#include "platform/bytes.h"
#include "platform/cpu.h"

namespace {

TEST(ByteOrder, BigEndianHelpers) {
  uint8_t b[4];
  plat::put_be32(b, 0xA1B2C3D4u);
  EXPECT_EQ(b[0], 0xA1);
  EXPECT_EQ(b[3], 0xD4);
  EXPECT_EQ(plat::get_be32(b), 0xA1B2C3D4u);
  plat::put_be24(b, 0x123456);
  EXPECT_EQ(b[0], 0x12);
  EXPECT_EQ(plat::get_be24(b), 0x123456u);
  plat::put_be16(b, 0xBEEF);
  EXPECT_EQ(b[0], 0xBE);
  EXPECT_EQ(plat::get_be16(b), 0xBEEF);
}

// Leaf 1 says MMX, SSE, SSE2 and SSSE3; nothing else is there.
void FakeLeaves(uint32_t leaf, uint32_t regs[4]) {
  regs[0] = regs[1] = regs[2] = regs[3] = 0;
  if (leaf == 1) {
    regs[2] = 1u << 9;
    regs[3] = (1u << 23) | (1u << 25) | (1u << 26);
  } else if (leaf == 7) {
    regs[0] = 7;
  }
}

TEST(Cpu, TheTestSourceReplacesLeavesAndFeaturesUntilRestored) {
  const plat::CpuFeatures real = plat::GetCpuFeatures();
  plat::SetCpuIdForTest(&FakeLeaves);
  uint32_t r[4];
  plat::CpuIdLeaf(7, r);
  EXPECT_EQ(r[0], 7u);
  const plat::CpuFeatures f = plat::GetCpuFeatures();
  EXPECT_TRUE(f.mmx && f.sse && f.sse2 && f.ssse3);
  EXPECT_FALSE(f.sse3 || f.sse41 || f.sse42 || f.avx2 || f.amd3dnow);
  plat::SetCpuIdForTest(nullptr);

  plat::CpuIdLeaf(0, r);
  EXPECT_GE(r[0], 1u);  // every x86-64 processor has leaf 1
  const plat::CpuFeatures again = plat::GetCpuFeatures();
  EXPECT_TRUE(again.sse2);  // part of x86-64
  EXPECT_EQ(again.avx2, real.avx2);
  EXPECT_EQ(again.ssse3, real.ssse3);
}

}  // namespace
