// Reads Code 128, EAN-13, Interleaved 2 of 5 and Code 39 from a two-level image. Scan lines run
// along every 4th row and column in both directions; a code counts when two nearby scan lines
// read the same text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kqbc {

// Top-down image, one byte per pixel: 1 = black.
struct BitImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> black;
  bool IsBlack(int x, int y) const { return black[static_cast<size_t>(y) * width + x] != 0; }
};

// Turns a packed 1-bit device-independent bitmap (40-byte header, two palette entries, rows)
// into a BitImage. False when the block is not such a bitmap or is shorter than it says;
// std::bad_alloc when its image does not fit this process.
bool BitImageFromDib(const uint8_t* dib, size_t size, BitImage* out);

// One code read on one scan line: pixel offsets along the line, [start, end).
struct LineHit {
  int32_t type;
  std::string text;
  int start;
  int end;
};

// Runs alternate white, black, white, ... and start with a white run (0 when the line starts
// black). Reads both directions.
std::vector<LineHit> DecodeRuns(const std::vector<int>& runs, uint32_t type_mask);

struct Decoded {
  int32_t type;
  std::string text;
  int left;
  int top;
  int width;
  int height;
};

// Every code of the types in type_mask, ordered by top, then left.
std::vector<Decoded> DecodeImage(const BitImage& image, uint32_t type_mask);

}  // namespace kqbc
