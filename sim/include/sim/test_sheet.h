// The test sheet the feeder holds when a window is in effect: an A4 chart a person can read on
// the scanned page. Each side shows large text naming the sheet and the side ("SHEET 2 FRONT"),
// rulers along the top and left edge (a tick every tenth of an inch, numbers every inch), a
// 16-step gray wedge, primary and secondary colour patches, a thin frame with corner marks and
// an arrow pointing to the leading edge. It is drawn from the window's geometry at the window's
// resolution, so every resolution shows the same sheet, scaled; the rear as the rear sensor
// sees it, mirrored and later by the sensors' distance.
#pragma once
#include <cstdint>
#include <vector>

#include "sim/scenario.h"

namespace sim {

// Where the sheet lies on the device's page: its left edge at this sensor position and its
// leading edge right after the window's background lines on the front; the rear sensor reads
// each point of the sheet this far behind the front one. Units of 1/1200 inch.
inline constexpr uint32_t kSheetSensorLeft = 16;
inline constexpr uint32_t kRearSensorLag = 500;
// The chart's size: A4 in 1/1200 inch.
inline constexpr uint32_t kSheetWidth = 9921;
inline constexpr uint32_t kSheetLength = 14031;

// The lines of one page format, both sides: everything but the sheet's text drawn once, the
// text band drawn again for each sheet. Reads copy lines out of it.
class TestSheet {
 public:
  // format.xRes and format.yRes must be set (the window's).
  explicit TestSheet(const PageFormat& format);

  // Whether this sheet was drawn for the format's geometry (the sheet bytes aside).
  bool Fits(const PageFormat& format) const;
  // Draws the text of this sheet (counted from 0; the text counts from 1).
  void SetSheet(uint32_t sheet);
  uint32_t Sheet() const { return sheet_; }

  // Line y of a side (0 front, 1 rear) as the device sends it: LineBytes() bytes.
  const uint8_t* Line(uint32_t side, uint32_t y) const;
  uint64_t LineBytes() const { return format_.LineBytes(); }

 private:
  struct Side {
    std::vector<uint8_t> pool;    // distinct lines, one after another
    std::vector<uint32_t> index;  // line y -> its line in the pool
    std::vector<uint8_t> band;    // the text band's lines of the current sheet
  };

  PageFormat format_;
  uint32_t bandFirst_ = 0, bandEnd_ = 0;  // lines of the text band
  uint32_t sheet_ = 0xFFFFFFFF;
  Side sides_[2];
};

}  // namespace sim
