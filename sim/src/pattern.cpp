#include "sim/pattern.h"

namespace sim {

PageStream::PageStream(const PageFormat& format, uint32_t sheet) : format_(format), sheet_(sheet) {}

uint64_t PageStream::Size() const {
  const bool interleaved = format_.sides == 2 && format_.interleaveLines > 0;
  // An interleaved stream always carries whole pages.
  return interleaved ? 2 * format_.LineBytes() * format_.lines : format_.SideBytes();
}

uint8_t PageStream::ByteAt(uint32_t side, uint64_t offset) const {
  const uint64_t lineBytes = format_.LineBytes();
  uint64_t sideOffset = offset;
  if (format_.sides == 2 && format_.interleaveLines > 0) {
    // Units of N front lines then N rear lines; the last pair may be shorter.
    const uint64_t unit = uint64_t{format_.interleaveLines} * lineBytes;
    const uint64_t fullPairs = format_.lines / format_.interleaveLines;
    if (offset < fullPairs * 2 * unit) {
      const uint64_t u = offset / unit;
      side = static_cast<uint32_t>(u % 2);
      sideOffset = (u / 2) * unit + offset % unit;
    } else {
      const uint64_t rest = offset - fullPairs * 2 * unit;
      const uint64_t lastUnit = uint64_t{format_.lines % format_.interleaveLines} * lineBytes;
      side = static_cast<uint32_t>(rest / lastUnit);
      sideOffset = fullPairs * unit + rest % lastUnit;
    }
  }
  const uint32_t y = static_cast<uint32_t>(sideOffset / lineBytes);
  const uint64_t inLine = sideOffset % lineBytes;
  const uint32_t x = static_cast<uint32_t>(inLine / format_.bytesPerPixel);
  const uint32_t c = static_cast<uint32_t>(inLine % format_.bytesPerPixel);
  return Value(side, x, y, c);
}

void PageStream::Fill(uint32_t side, uint64_t offset, uint8_t* out, uint32_t count) const {
  if (format_.sides == 2 && format_.interleaveLines > 0) {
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
