// The fixed TIFF headers in front of every page, and the page queue's hand-over.
#include <thread>

#include <gtest/gtest.h>

#include "page_store.h"
#include "twain_session.h"

namespace capture {
namespace {

// Reads a little-endian 32-bit value; the top byte is cast first so the shift cannot land in the
// sign bit of an int. For example, the bytes 08 00 00 00 give 8.
uint32_t Get32(const std::vector<unsigned char>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t Get16(const std::vector<unsigned char>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// The value of one directory entry, checked for its tag and type on the way.
uint32_t Entry(const std::vector<unsigned char>& h, int i, uint16_t tag, uint16_t type,
               uint32_t count) {
  // Directory entries begin at byte 10, after the 8-byte file header and the 2-byte entry count at
  // offset 8. Each entry is 12 bytes (tag, type, count, value), so entry 3 starts at 46.
  size_t at = 10 + 12 * static_cast<size_t>(i);
  EXPECT_EQ(Get16(h, at), tag);
  EXPECT_EQ(Get16(h, at + 2), type) << tag;
  EXPECT_EQ(Get32(h, at + 4), count) << tag;
  // A type-3 (short) value fills only the first two bytes of the four-byte value field, and the
  // other two must stay zero.
  if (type == 3) {
    EXPECT_EQ(Get16(h, at + 10), 0) << tag;
    return Get16(h, at + 8);
  }
  return Get32(h, at + 8);
}

TEST(TiffHeader, EveryVariantByteForByte) {
  struct Case {
    int bpp;
    bool g4;
    uint32_t width, length, res;
    uint32_t bits, compression, photometric, samples, offset, strip;
  } cases[] = {
      {1, false, 2550, 3300, 300, 1, 1, 1, 1, 186, 1052700},  // 319 bytes a row
      {1, true, 2550, 3300, 300, 1, 4, 0, 1, 186, 1052700},   // the capacity, not the data
      {8, false, 61, 37, 200, 8, 1, 1, 1, 186, 61 * 37},
      {24, false, 2480, 3508, 600, 186, 1, 2, 3, 192, 26099520},
  };
  for (const Case& c : cases) {
    PageRecord p;
    p.width = c.width;
    p.length = c.length;
    p.bitsPerPixel = static_cast<uint8_t>(c.bpp);
    p.xResolution = c.res;
    // The vertical resolution is one more than the horizontal, so swapped X and Y fields would
    // fail the checks at 170 and 178.
    p.yResolution = c.res + 1;
    p.imageBytes = static_cast<uint32_t>(PageImageBytes(c.width, c.length, c.bpp));
    ASSERT_EQ(p.imageBytes, c.strip);
    // Filling the buffer with 0xEE lets the check on the byte at the header's length show that
    // nothing was written past the header.
    std::vector<unsigned char> h(200, 0xEE);
    if (c.g4) BuildG4TiffHeader(p, h.data());
    else BuildTiffHeader(p, h.data());
    SCOPED_TRACE(std::to_string(c.bpp) + (c.g4 ? " g4" : ""));
    EXPECT_EQ(TiffHeaderLength(c.bpp), c.offset);
    EXPECT_EQ(h[c.offset], 0xEE);  // nothing written past the header
    EXPECT_EQ(Get16(h, 0), 0x4949);
    EXPECT_EQ(Get16(h, 2), 42);
    EXPECT_EQ(Get32(h, 4), 8u);
    EXPECT_EQ(Get16(h, 8), 13);
    EXPECT_EQ(Entry(h, 0, 254, 4, 1), 0u);
    EXPECT_EQ(Entry(h, 1, 256, 4, 1), c.width);
    EXPECT_EQ(Entry(h, 2, 257, 4, 1), c.length);
    EXPECT_EQ(Entry(h, 3, 258, 3, c.bpp == 24 ? 3 : 1), c.bits);
    EXPECT_EQ(Entry(h, 4, 259, 3, 1), c.compression);
    EXPECT_EQ(Entry(h, 5, 262, 3, 1), c.photometric);
    EXPECT_EQ(Entry(h, 6, 273, 4, 1), c.offset);
    EXPECT_EQ(Entry(h, 7, 277, 3, 1), c.samples);
    EXPECT_EQ(Entry(h, 8, 278, 4, 1), c.length);
    EXPECT_EQ(Entry(h, 9, 279, 4, 1), c.strip);
    EXPECT_EQ(Get32(h, kStripByteCountsValue), c.strip);
    EXPECT_EQ(Entry(h, 10, 282, 5, 1), 170u);
    EXPECT_EQ(Entry(h, 11, 283, 5, 1), 178u);
    EXPECT_EQ(Entry(h, 12, 296, 3, 1), 2u);
    // Offset 166 is 10 + 13 * 12. A zero next-directory offset there marks the only directory, and
    // the two resolution rationals follow at 170 and 178.
    EXPECT_EQ(Get32(h, 166), 0u);
    EXPECT_EQ(Get32(h, 170), c.res);
    EXPECT_EQ(Get32(h, 174), 1u);
    EXPECT_EQ(Get32(h, 178), c.res + 1);
    EXPECT_EQ(Get32(h, 182), 1u);
    // Only 24-bit headers carry three per-sample shorts at 186, which is why their data offset is
    // 192.
    if (c.bpp == 24) {
      EXPECT_EQ(Get16(h, 186), 8);
      EXPECT_EQ(Get16(h, 188), 8);
      EXPECT_EQ(Get16(h, 190), 8);
    }
  }
}

TEST(TiffHeader, ResolutionRoundsTheFraction) {
  // A fraction of 0x8000 or more rounds the whole part up, while 0x7FFF leaves it unchanged.
  EXPECT_EQ(WholeResolution({150, 0x8000}), 151u);
  EXPECT_EQ(WholeResolution({150, 0x7FFF}), 150u);
  EXPECT_EQ(WholeResolution({300, 0}), 300u);
}

// A conversion on its own thread drains the queue while the transfer appends: every page is
// taken once, in order, and the busy flag always ends cleared.
TEST(PageQueue, AppendsDuringAConversionAreTakenOrStartANewOne) {
  std::atomic<int> busy{0};
  PageQueue q(busy);
  std::vector<int> taken;
  std::vector<std::thread> workers;
  auto convert = [&] {
    while (PageRecord* r = q.Front()) {
      taken.push_back(r->pageIndex);
      // A false return ends this worker. A later Append's ClaimConversion must then start a new
      // worker, or that page would never be taken.
      if (!q.RemoveFront()) break;
    }
  };
  for (int i = 1; i <= 200; ++i) {
    PageRecord p;
    p.pageIndex = i;
    q.Append(std::move(p));
    if (q.ClaimConversion()) {
      // The taken vector has no lock, so the earlier worker is joined before a new one starts;
      // this keeps a single writer at a time.
      for (std::thread& w : workers) w.join();  // at most one conversion at a time
      workers.clear();
      workers.emplace_back(convert);
    }
  }
  for (std::thread& w : workers) w.join();
  ASSERT_EQ(taken.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(taken[static_cast<size_t>(i)], i + 1);
  EXPECT_EQ(busy.load(), 0);
  EXPECT_EQ(q.Count(), 0u);
}

}  // namespace
}  // namespace capture
