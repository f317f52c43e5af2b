// The page content: a pattern whose value at every pixel follows from its coordinates, so that
// a test can check each output pixel after cutting, scaling, conversion and mirroring.
#pragma once
#include <cstdint>
#include <vector>

#include "sim/scenario.h"
#include "sim/test_sheet.h"

namespace sim {

// value = (x + 3*y + 85*channel + 17*sheet + 128*side) mod 256
//   sheet: 0 for the first sheet the device scans, counting on; side: 0 front, 1 rear;
//   channel: byte within the pixel (0 .. bytesPerPixel-1).
constexpr uint8_t PatternValue(uint32_t sheet, uint32_t side, uint32_t x, uint32_t y,
                               uint32_t channel) {
  return static_cast<uint8_t>(x + 3u * y + 85u * channel + 17u * sheet + 128u * side);
}

// The flat strip of the feeder's background that the top lines of each side show (the
// window's background lines): every byte of those lines has this value.
constexpr uint8_t BackgroundValue(uint32_t side) { return side == 0 ? 0xD2 : 0xB4; }

// Bytes of a page stream as the device sends them. For simplex and alternate duplex there is
// one stream per side; for interleaved duplex one stream holds both sides. With a test sheet
// (drawn for this format and sheet) the bytes are its lines, else the coordinate pattern.
class PageStream {
 public:
  PageStream(const PageFormat& format, uint32_t sheet, const TestSheet* testSheet = nullptr);

  // Bytes in the stream of this side (side is ignored for an interleaved stream).
  uint64_t Size() const;
  void Fill(uint32_t side, uint64_t offset, uint8_t* out, uint32_t count) const;

 private:
  uint8_t ByteAt(uint32_t side, uint64_t offset) const;
  // Of an interleaved stream's offset: the side, the offset in that side and the bytes left in
  // its unit of lines.
  void Locate(uint64_t offset, uint32_t* side, uint64_t* sideOffset, uint64_t* run) const;
  void CopyLines(uint32_t side, uint64_t offset, uint8_t* out, uint32_t count) const;
  uint8_t Value(uint32_t side, uint32_t x, uint32_t y, uint32_t c) const {
    return y < format_.backgroundLines ? BackgroundValue(side) : PatternValue(sheet_, side, x, y, c);
  }

  PageFormat format_;
  uint32_t sheet_;
  const TestSheet* testSheet_;
};

}  // namespace sim
