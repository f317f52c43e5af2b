/*
 * Produces the bytes of a page's image stream, either copied from a test sheet's lines or computed
 * per byte by Value. With two sides and interleaveLines set, one stream carries both sides in
 * alternating runs of lines, and Locate maps a stream offset to a side and an offset within it.
 * Otherwise each side is a stream of its own. Fill chooses among these paths, and ByteAt serves a
 * single byte.
 */
#include "sim/pattern.h"

#include <algorithm>
#include <cstring>

namespace sim {

PageStream::PageStream(const PageFormat& format, uint32_t sheet, const TestSheet* testSheet)
    : format_(format), sheet_(sheet), testSheet_(testSheet) {}

uint64_t PageStream::Size() const {
  const bool interleaved = format_.sides == 2 && format_.interleaveLines > 0;
  // An interleaved stream always carries whole pages.
  return interleaved ? 2 * format_.LineBytes() * format_.lines : format_.SideBytes();
}

// Example with lines=5, interleave=2 and 10-byte lines: a unit is 20 bytes and two full pairs fill
// 80 bytes. Offset 25 is rear-side offset 5 with a run of 15. Offset 85 falls in the one-line tail
// as front-side offset 45 with a run of 5. run is what remains of the current unit, so a caller
// can copy that much without crossing to the other side.
void PageStream::Locate(uint64_t offset, uint32_t* side, uint64_t* sideOffset,
                        uint64_t* run) const {
  // Units of N front lines then N rear lines; the last pair may be shorter.
  const uint64_t lineBytes = format_.LineBytes();
  const uint64_t unit = uint64_t{format_.interleaveLines} * lineBytes;
  const uint64_t fullPairs = format_.lines / format_.interleaveLines;
  if (offset < fullPairs * 2 * unit) {
    const uint64_t u = offset / unit;
    *side = static_cast<uint32_t>(u % 2);
    *sideOffset = (u / 2) * unit + offset % unit;
    *run = unit - offset % unit;
  } else {
    const uint64_t rest = offset - fullPairs * 2 * unit;
    const uint64_t lastUnit = uint64_t{format_.lines % format_.interleaveLines} * lineBytes;
    *side = static_cast<uint32_t>(rest / lastUnit);
    *sideOffset = fullPairs * unit + rest % lastUnit;
    *run = lastUnit - rest % lastUnit;
  }
}

uint8_t PageStream::ByteAt(uint32_t side, uint64_t offset) const {
  const uint64_t lineBytes = format_.LineBytes();
  uint64_t sideOffset = offset;
  uint64_t run = 0;
  // When interleaved, Locate overwrites the given side with the side the offset falls on.
  if (format_.sides == 2 && format_.interleaveLines > 0) Locate(offset, &side, &sideOffset, &run);
  const uint32_t y = static_cast<uint32_t>(sideOffset / lineBytes);
  const uint64_t inLine = sideOffset % lineBytes;
  const uint32_t x = static_cast<uint32_t>(inLine / format_.bytesPerPixel);
  const uint32_t c = static_cast<uint32_t>(inLine % format_.bytesPerPixel);
  return Value(side, x, y, c);
}

// Bytes of one side from the test sheet's lines.
void PageStream::CopyLines(uint32_t side, uint64_t offset, uint8_t* out, uint32_t count) const {
  const uint64_t lineBytes = format_.LineBytes();
  uint32_t y = static_cast<uint32_t>(offset / lineBytes);
  uint64_t inLine = offset % lineBytes;
  while (count > 0) {
    // The first copy may start mid-line; every later copy starts at a line and takes at most one
    // line.
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, lineBytes - inLine));
    std::memcpy(out, testSheet_->Line(side, y) + inLine, n);
    out += n;
    count -= n;
    inLine = 0;
    ++y;
  }
}

void PageStream::Fill(uint32_t side, uint64_t offset, uint8_t* out, uint32_t count) const {
  const bool interleaved = format_.sides == 2 && format_.interleaveLines > 0;
  if (testSheet_ && interleaved) {
    // Copies go in runs that stay on one side, because neighbouring stream bytes may come from
    // different sides' lines.
    while (count > 0) {
      uint64_t sideOffset = 0, run = 0;
      Locate(offset, &side, &sideOffset, &run);
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, run));
      CopyLines(side, sideOffset, out, n);
      out += n;
      offset += n;
      count -= n;
    }
    return;
  }
  if (testSheet_) {
    CopyLines(side, offset, out, count);
    return;
  }
  if (interleaved) {
    // Interleaved pattern bytes are mapped one at a time through ByteAt.
    for (uint32_t i = 0; i < count; ++i) out[i] = ByteAt(side, offset + i);
    return;
  }
  // One side's stream: step through pixels and lines instead of dividing for every byte.
  const uint64_t lineBytes = format_.LineBytes();
  uint32_t y = static_cast<uint32_t>(offset / lineBytes);
  const uint64_t inLine = offset % lineBytes;
  uint32_t x = static_cast<uint32_t>(inLine / format_.bytesPerPixel);
  uint32_t c = static_cast<uint32_t>(inLine % format_.bytesPerPixel);
  for (uint32_t i = 0; i < count; ++i) {
    out[i] = Value(side, x, y, c);
    // Channels advance first, then pixels, wrapping to the next line after width pixels.
    if (++c == format_.bytesPerPixel) {
      c = 0;
      if (++x == format_.width) {
        x = 0;
        ++y;
      }
    }
  }
}

}  // namespace sim
