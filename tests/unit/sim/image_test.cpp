// The image path (image-ready record, chip memory, end of page) and the page pattern.
#include <gtest/gtest.h>

#include "sim/bytes.h"
#include "sim_host.h"

namespace {

using simtest::Block;
using simtest::Bytes;
using simtest::Expected;
using simtest::Host;
using simtest::ImageBlock;
using simtest::ParseOrDie;

struct Scanner {
  // Here the text is the whole scenario, with no device or page added.
  explicit Scanner(const std::string& text) : bus(ParseOrDie(text)), host(bus, 1) {
    EXPECT_TRUE(host.Connect());
  }
  void StartPage() {
    ASSERT_EQ(host.Run(Block(0x16), 0).status, 0u);
    ASSERT_EQ(host.Run(Block(0x1B, 0, 0, 0, 0, 0x80), 0).status, 0u);
  }
  sim::Bus bus;
  Host host;
};

// Expected bytes of one side of a sheet from a byte offset on.
Bytes SideBytes(uint32_t sheet, uint32_t side, uint32_t width, uint32_t bpp, uint64_t from,
                uint32_t count) {
  Bytes out;
  for (uint64_t o = from; o < from + count; ++o) {
    const uint64_t line = uint64_t{width} * bpp;
    out.push_back(Expected(sheet, side, static_cast<uint32_t>((o % line) / bpp),
                           static_cast<uint32_t>(o / line), static_cast<uint32_t>(o % bpp)));
  }
  return out;
}

TEST(SimImage, PageArrivesInReadyBlocksThenEndOfPageWithoutData) {
  Scanner s("device\npage width=8 lines=4 bpp=3\n");  // 96 bytes a side, 24 a line
  s.StartPage();
  const struct {
    uint32_t len;
    uint32_t a, b;
  } blocks[] = {{48, 2, 24}, {40, 1, 40}, {64, 1, 8}};
  uint64_t offset = 0;
  for (const auto& blk : blocks) {
    SCOPED_TRACE(blk.len);
    ImageBlock r = s.host.ReadImage(blk.len);
    ASSERT_EQ(r.status, 1u);
    EXPECT_EQ(r.a, blk.a);
    EXPECT_EQ(r.b, blk.b);
    EXPECT_EQ(r.addr, sim::kImageAddress);
    EXPECT_TRUE(r.memoryRead);
    EXPECT_EQ(r.statusWord, 0u);
    EXPECT_EQ(r.data, SideBytes(0, 0, 8, 3, offset, blk.a * blk.b));
    offset += uint64_t{blk.a} * blk.b;
  }
  ImageBlock end = s.host.ReadImage(64);
  EXPECT_EQ(end.status, 3u);
  // End of page is status 3 with no bytes; the next command then needs no status read.
  EXPECT_EQ(uint64_t{end.a} * end.b, 0u);
  // No status phase after end of page: the next command is taken as it comes.
  EXPECT_EQ(s.host.Run(Block(0x00), 0).status, 0u);
}

TEST(SimImage, MemoryReadsStayInsideTheReadyBlockAndMayRepeat) {
  Scanner s("device\npage width=16 lines=2 bpp=1\n");
  s.StartPage();
  const Bytes read = simtest::ReadBlock(0, 32);
  ASSERT_TRUE(s.bus.VenderCmdSetData(1, 0, read.data(), 10));
  uint8_t rec[24], buf[40];
  // Memory can't be read until the image-ready record has been fetched.
  EXPECT_FALSE(s.bus.MemoryRead(1, sim::kImageAddress, 4, buf));  // nothing ready yet
  ASSERT_TRUE(s.bus.VenderCmdGetData(1, 2, rec, 24));
  ASSERT_EQ(simtest::Host32(rec), 1u);
  EXPECT_FALSE(s.bus.MemoryRead(1, sim::kImageAddress, 33, buf));
  EXPECT_FALSE(s.bus.MemoryRead(1, sim::kImageAddress - 1, 4, buf));
  // The readable window is exactly the 32 ready bytes: 33 bytes, a start one byte early, or +30
  // with 4 bytes (ending at 34) are all refused.
  EXPECT_FALSE(s.bus.MemoryRead(1, sim::kImageAddress + 30, 4, buf));
  ASSERT_TRUE(s.bus.MemoryRead(1, sim::kImageAddress + 16, 16, buf));
  EXPECT_EQ(Bytes(buf, buf + 16), SideBytes(0, 0, 16, 1, 16, 16));
  ASSERT_TRUE(s.bus.MemoryRead(1, sim::kImageAddress, 32, buf));
  EXPECT_EQ(Bytes(buf, buf + 32), SideBytes(0, 0, 16, 1, 0, 32));
  // The record does not change when asked again within the same READ.
  uint8_t again[24];
  ASSERT_TRUE(s.bus.VenderCmdGetData(1, 2, again, 24));
  EXPECT_EQ(Bytes(rec, rec + 24), Bytes(again, again + 24));
  // Memory reads and repeated record fetches leave the READ's status at 0.
  EXPECT_EQ(s.host.Status(), 0u);
}

TEST(SimImage, SheetsFollowTheFormulaAndTheFeederEmpties) {
  Scanner s("device\nsheets 2\npage width=4 lines=2 bpp=3\n");
  for (uint32_t sheet = 0; sheet < 2; ++sheet) {
    SCOPED_TRACE(sheet);
    s.StartPage();
    ImageBlock r = s.host.ReadImage(1000);
    ASSERT_EQ(r.status, 1u);
    // The pattern uses the sheet index, so sheet 1 gives different bytes from sheet 0 at the same
    // offset.
    EXPECT_EQ(r.data, SideBytes(sheet, 0, 4, 3, 0, 24));
    EXPECT_EQ(s.host.ReadImage(1000).status, 3u);
    // Each page is released before the next start; the release test shows this drops what is left
    // of a page.
    EXPECT_EQ(s.host.Run(Block(0x17), 0).status, 0u);
  }
  // After two sheets, bit 0 of the first data byte is clear.
  EXPECT_EQ(s.host.Run(Block(0x08, 0, 0, 0, 2), 2).data[0] & 1, 0);
  // A third start fails, with ASC/ASCQ 0x80/0x03 in the sense data.
  EXPECT_NE(s.host.Run(Block(0x1B), 0).status, 0u);
  Bytes sense = s.host.Sense(22);
  EXPECT_EQ(sense[12], 0x80);
  EXPECT_EQ(sense[13], 0x03);
}

TEST(SimImage, DuplexAlternatesFrontAndRearReads) {
  Scanner s("device\npage width=4 lines=4 bpp=1 sides=2\n");  // 16 bytes a side
  s.StartPage();
  for (uint32_t half = 0; half < 2; ++half) {
    for (uint32_t side = 0; side < 2; ++side) {
      SCOPED_TRACE(testing::Message() << "half " << half << " side " << side);
      ImageBlock r = s.host.ReadImage(8);
      ASSERT_EQ(r.status, 1u);
      // Reads alternate front, rear, front, rear at 8 bytes each, so the second pair starts at
      // offset 8 of each side.
      EXPECT_EQ(r.data, SideBytes(0, side, 4, 1, half * 8, 8));
    }
  }
  // Both sides end together: the front read reports it.
  EXPECT_EQ(s.host.ReadImage(8).status, 3u);
}

TEST(SimImage, InterleavedDuplexIsOneStreamOfLineUnits) {
  // With interleave=2 the data alternates two lines of front and two of rear; three 2-byte lines a
  // side give front 0–1, rear 0–1, front 2, rear 2, 12 bytes in all.
  Scanner s("device\npage width=2 lines=3 bpp=1 sides=2 interleave=2\n");
  s.StartPage();
  ImageBlock r = s.host.ReadImage(100);
  ASSERT_EQ(r.status, 1u);
  Bytes expected;
  auto lines = [&](uint32_t side, uint32_t from, uint32_t count) {
    // Lines are 2 bytes (width 2, bpp 1), hence the factor of 2 on both offset and count.
    Bytes b = SideBytes(0, side, 2, 1, from * 2, count * 2);
    expected.insert(expected.end(), b.begin(), b.end());
  };
  lines(0, 0, 2);
  lines(1, 0, 2);
  lines(0, 2, 1);
  lines(1, 2, 1);
  EXPECT_EQ(r.data, expected);
  EXPECT_EQ(s.host.ReadImage(100).status, 3u);
}

TEST(SimImage, NotReadyPollsPrecedeEveryBlock) {
  Scanner s("device\npage width=4 lines=4 bpp=1\nnot-ready-polls 3\n");
  s.StartPage();
  for (int i = 0; i < 2; ++i) {
    ImageBlock r = s.host.ReadImage(8);
    // The configured three not-ready polls come before every block, not only the first.
    EXPECT_EQ(r.polls, 3u);
    EXPECT_EQ(r.status, 1u);
  }
}

TEST(SimImage, ReadBeforeScanIsACheckConditionWithAnEmptyBlock) {
  Scanner s("device\n");
  // No page was started, so the READ gets a check condition: an empty record with zero address and
  // a non-zero status word.
  ImageBlock r = s.host.ReadImage(64);
  EXPECT_EQ(r.status, 1u);
  EXPECT_EQ(r.a, 0u);
  EXPECT_EQ(r.b, 0u);
  EXPECT_EQ(r.addr, 0u);
  EXPECT_NE(r.statusWord, 0u);
  Bytes sense = s.host.Sense(22);
  EXPECT_EQ(sense[2], 5);
  EXPECT_EQ(sense[12], 0x2C);
}

TEST(SimImage, BlockAsDataInEndsThePageWithTheValidCount) {
  Scanner s("device\npage width=10 lines=1 bpp=1\n");
  s.StartPage();
  // Read as plain data in, 16 bytes are asked for but the side holds 10, so the reply is the 10
  // image bytes padded with zeros and a non-zero status.
  auto io = s.host.Run(simtest::ReadBlock(0, 16), 16);
  ASSERT_TRUE(io.dataOk);
  EXPECT_NE(io.status, 0u);
  Bytes expected = SideBytes(0, 0, 10, 1, 0, 10);
  expected.resize(16, 0);
  EXPECT_EQ(io.data, expected);
  Bytes sense = s.host.Sense(22);
  EXPECT_EQ(sense[12], 0x80);
  EXPECT_EQ(sense[13], 0x04);
  // Sense bytes 3–6, big-endian, carry the valid byte count, 10.
  EXPECT_EQ(sim::get_be32(&sense[3]), 10u);
}

TEST(SimImage, ReleaseDropsTheRestOfThePage) {
  Scanner s("device\nsheets 2\npage width=4 lines=4 bpp=1\n");
  s.StartPage();
  ASSERT_EQ(s.host.ReadImage(4).status, 1u);
  EXPECT_EQ(s.host.Run(Block(0x17), 0).status, 0u);
  s.StartPage();
  ImageBlock r = s.host.ReadImage(4);
  // The next page is sheet 1 from offset 0; the 12 unread bytes of sheet 0 are gone.
  EXPECT_EQ(r.data, SideBytes(1, 0, 4, 1, 0, 4));
}

}  // namespace
