// The SET WINDOW data as the device reads it: an 8-byte header whose bytes 6-7 give the
// descriptor length, then one 71-byte window descriptor. Offsets are those of the descriptor
// (descriptor byte n is data byte n + 8); multi-byte fields are big-endian.
#pragma once
#include <cstdint>
#include <optional>

#include "sim/scenario.h"

namespace sim {

inline constexpr uint32_t kWindowHeaderSize = 8;
inline constexpr uint32_t kWindowDescriptorSize = 71;
inline constexpr uint32_t kWindowDataSize = kWindowHeaderSize + kWindowDescriptorSize;

// The fields the device acts on, as sent (units of 1/1200 inch unless the host halved them).
struct WindowFields {
  uint16_t xRes = 0;
  uint16_t yRes = 0;
  uint32_t left = 0;
  uint32_t top = 0;
  uint32_t width = 0;
  uint32_t length = 0;
  uint8_t composition = 0;  // 0 line art, 1 halftone, 2 gray, 5 colour
  uint8_t bitsPerPixel = 0;
  uint16_t halftonePattern = 0;
  uint8_t padding = 0;
  uint8_t compression = 0;
  uint8_t compressionArgument = 0;
  uint16_t paperLength = 0;
  uint8_t sideFlags = 0;      // descriptor byte 42
  uint32_t bytesPerLine = 0;  // 24 bits: bytes 45-46 and 59
  uint32_t lineCount = 0;     // 24 bits: bytes 47-48 and 60
  uint8_t feedFlags = 0;      // byte 57
  uint8_t backgroundLines = 0;
  uint8_t pagesThisJob = 0;
  uint8_t optionFlags = 0;    // byte 63
  uint8_t multifeedFlags = 0; // byte 70
};

// Nothing when the data is not one well-formed window: wrong size or descriptor length,
// reserved header bytes set, a window other than 0, zero resolution or width, an image
// composition the device lacks or a depth that does not fit it, an unknown compression, no
// bytes per line.
std::optional<WindowFields> ParseWindow(const uint8_t* data, uint32_t count);

// The page a SCAN delivers: the scenario's when it fixed one (or no window is in effect), else
// the window's bytes per line and lines (a duplex window, feed flag 0x10, counts the lines of
// both sides, sent as two alternating streams; a rear-side window, feed flag 0x08, shows the
// sheet's rear). Colour pixels are three bytes, gray one per
// sample byte; line art and halftone lines are a run of bytes, each taking the pattern value
// of its byte position (on the test sheet: the gray of the eight pixels' place).
PageFormat PageForWindow(const PageFormat& scenario, const std::optional<WindowFields>& window);

}  // namespace sim
