// The simulated scanner reads the SET WINDOW data and refuses a malformed one.
#include <gtest/gtest.h>

#include <functional>

#include "sim/bytes.h"
#include "sim/window.h"
#include "sim_host.h"

namespace {

using simtest::Block;
using simtest::Bytes;

// A 300 dpi colour window of 2592 pixels and 3300 lines.
Bytes ColourWindow() {
  // Zero-filled; d points past the header, so the tests below write w[8 + k] for descriptor byte
  // d[k].
  Bytes w(sim::kWindowDataSize);
  uint8_t* d = w.data() + sim::kWindowHeaderSize;
  // Header byte 7 holds the descriptor length; the refusal cases show 70 is rejected.
  w[7] = 71;
  sim::put_be16(d + 2, 300);
  sim::put_be16(d + 4, 300);
  sim::put_be32(d + 6, 400);
  // Width and length are four times the pixel and line counts named above: 2592 × 4 = 10368 and
  // 3300 × 4 = 13200.
  sim::put_be32(d + 14, 10368);
  sim::put_be32(d + 18, 13200);
  d[25] = 5;
  d[26] = 8;
  d[29] = 3;
  d[42] = 0xE0;
  // Bytes per line, 7776 = 2592 pixels × 3 bytes, is split: its low 16 bits at d+45 and bits 16-23
  // in d[59], here 0.
  sim::put_be16(d + 45, 7776 & 0xFFFF);
  d[59] = 7776 >> 16;
  // Low 16 bits of the line count; d[60] holds bits 16-23, left 0 here.
  sim::put_be16(d + 47, 3300);
  d[57] = 0x10;
  d[61] = 11;
  d[70] = 0x41;
  return w;
}

TEST(SimWindow, ReadsTheFieldsOfAWellFormedWindow) {
  Bytes w = ColourWindow();
  // With d[60] = 1 the parsed line count becomes 0x10000 + 3300.
  w[8 + 60] = 0x01;  // line count bits 16-23
  auto f = sim::ParseWindow(w.data(), static_cast<uint32_t>(w.size()));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->xRes, 300);
  EXPECT_EQ(f->yRes, 300);
  EXPECT_EQ(f->left, 400u);
  EXPECT_EQ(f->width, 10368u);
  EXPECT_EQ(f->length, 13200u);
  EXPECT_EQ(f->composition, 5);
  EXPECT_EQ(f->bitsPerPixel, 8);
  EXPECT_EQ(f->padding, 3);
  EXPECT_EQ(f->sideFlags, 0xE0);
  EXPECT_EQ(f->bytesPerLine, 7776u);
  EXPECT_EQ(f->lineCount, 0x10000u + 3300u);
  EXPECT_EQ(f->feedFlags, 0x10);
  EXPECT_EQ(f->backgroundLines, 11);
  EXPECT_EQ(f->multifeedFlags, 0x41);
}

// A window's page carries its resolution and origin, the test sheet's geometry; a byte of a
// one-bit line stands for eight pixels. Without a window the page keeps no resolution.
TEST(SimWindow, APageTakesTheWindowsResolutionAndOrigin) {
  Bytes w = ColourWindow();
  const sim::PageFormat colour =
      sim::PageForWindow(sim::PageFormat{}, sim::ParseWindow(w.data(), sim::kWindowDataSize));
  EXPECT_EQ(colour.xRes, 300u);
  EXPECT_EQ(colour.yRes, 300u);
  EXPECT_EQ(colour.left, 400u);
  EXPECT_EQ(colour.top, 0u);
  // Composition 0 with one bit a pixel: the page's X resolution becomes 300 / 8 = 37, a byte
  // standing for eight pixels.
  w[8 + 25] = 0;  // line art, one bit a pixel
  w[8 + 26] = 1;
  const sim::PageFormat lineArt =
      sim::PageForWindow(sim::PageFormat{}, sim::ParseWindow(w.data(), sim::kWindowDataSize));
  EXPECT_EQ(lineArt.xRes, 300u / 8);
  EXPECT_EQ(lineArt.yRes, 300u);
  // With no window the page's resolution stays 0.
  EXPECT_EQ(sim::PageForWindow(sim::PageFormat{}, std::nullopt).xRes, 0u);
}

TEST(SimWindow, RefusesMalformedWindows) {
  // Each case spoils a fresh copy of the good window in one way, and every spoiled copy must fail
  // to parse.
  const struct {
    const char* what;
    std::function<void(Bytes&)> spoil;
  } cases[] = {
      {"short", [](Bytes& w) { w.pop_back(); }},
      {"long", [](Bytes& w) { w.push_back(0); }},
      {"descriptor length", [](Bytes& w) { w[7] = 70; }},
      {"reserved header byte", [](Bytes& w) { w[2] = 1; }},
      {"window identifier", [](Bytes& w) { w[8] = 1; }},
      {"no X resolution", [](Bytes& w) { w[8 + 2] = w[8 + 3] = 0; }},
      {"no Y resolution", [](Bytes& w) { w[8 + 4] = w[8 + 5] = 0; }},
      {"no width", [](Bytes& w) { std::fill(&w[8 + 14], &w[8 + 18], 0); }},
      {"unknown composition", [](Bytes& w) { w[8 + 25] = 3; }},
      {"colour of 24 bits a sample", [](Bytes& w) { w[8 + 26] = 24; }},
      {"halftone of 8 bits", [](Bytes& w) { w[8 + 25] = 1; }},
      {"gray of 1 bit", [](Bytes& w) { w[8 + 25] = 2, w[8 + 26] = 1; }},
      {"line art of no bits", [](Bytes& w) { w[8 + 25] = 0, w[8 + 26] = 0; }},
      {"unknown compression", [](Bytes& w) { w[8 + 32] = 5; }},
      {"no bytes per line", [](Bytes& w) { w[8 + 45] = w[8 + 46] = w[8 + 59] = 0; }},
  };
  for (const auto& c : cases) {
    Bytes w = ColourWindow();
    c.spoil(w);
    EXPECT_FALSE(sim::ParseWindow(w.data(), static_cast<uint32_t>(w.size()))) << c.what;
  }
  Bytes lineArt = ColourWindow();
  lineArt[8 + 25] = 0, lineArt[8 + 26] = 1;
  // One-bit line art is accepted, so the line art cases above fail only on their bit counts.
  EXPECT_TRUE(sim::ParseWindow(lineArt.data(), sim::kWindowDataSize));
  // Null data is refused even with the right size.
  EXPECT_FALSE(sim::ParseWindow(nullptr, sim::kWindowDataSize));
}

TEST(SimWindow, AMalformedWindowIsACheckConditionAndLeavesTheWindowInEffect) {
  sim::Bus bus(simtest::ParseOrDie("device\n"));
  simtest::Host host(bus, 1);
  ASSERT_TRUE(host.Connect());
  auto setWindow = [&](const Bytes& w) {
    // SET WINDOW carries the window length in block byte 8 and sends the window as data-out in the
    // same transfer as the block.
    return host.Run(Block(0x24, 0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(w.size())), 0, w).status;
  };
  const Bytes good = ColourWindow();
  ASSERT_EQ(setWindow(good), 0u);

  Bytes bad = good;
  // Twelve bits a sample is not an accepted depth for this composition.
  bad[8 + 26] = 12;
  EXPECT_NE(setWindow(bad), 0u);
  const Bytes sense = host.Sense(22);
  // Fixed-format SCSI sense: key 5 (illegal request) in the low nibble of byte 2 and additional
  // sense code 0x26 (invalid field in parameter list) in byte 12.
  EXPECT_EQ(sense[2] & 0x0F, 5);
  EXPECT_EQ(sense[12], 0x26);

  // The refused window changes nothing: both the stored bytes and the window in effect are still
  // the good one's.
  bus.WithDevice(0, [&](sim::Device& d) {
    EXPECT_EQ(d.Target().Window(), good);
    ASSERT_TRUE(d.Target().WindowInEffect());
    EXPECT_EQ(d.Target().WindowInEffect()->bitsPerPixel, 8);
  });
}

}  // namespace
