/*
 * Renders a test chart for both sides of a sheet in a page format's pixel layout, so an emulated
 * scan returns a recognisable image. The constructor draws everything except the title a slice of
 * lines at a time through Painter and Draw. For each side it keeps a pool of lines, dropping any
 * line equal to the one stored just before it, and an index from page line to pool line. The title
 * band carries the sheet number in a separate buffer that SetSheet rebuilds from the pool and
 * overdraws, and Line serves band rows or pooled rows.
 */
#include "sim/test_sheet.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "sim/pattern.h"

namespace sim {

namespace {

struct Rgb {
  uint8_t r, g, b;
};

constexpr Rgb kPaper{255, 255, 255};
constexpr Rgb kInk{0, 0, 0};

// 5 x 7 glyphs, one byte a row, bit 4 the left column.
struct Glyph {
  char c;
  uint8_t rows[7];
};
constexpr Glyph kFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}},
};

// A character without a glyph draws as a blank.
const Glyph* FindGlyph(char c) {
  for (const Glyph& g : kFont)
    if (g.c == c) return &g;
  return nullptr;  // a blank
}

// Layout on the sheet, 1/1200 inch from its top left corner as the side faces the reader.
constexpr int64_t kInch = 1200;
constexpr int64_t kTenth = kInch / 10;
constexpr int64_t kLine = 8;  // thin lines: 2 pixels at 300 dpi
constexpr int64_t kFrameInset = 480;
constexpr int64_t kTitleTop = 1500, kTitleUnit = 90;  // a font pixel of the title
constexpr int64_t kTitleBottom = kTitleTop + 7 * kTitleUnit;

// Rounds toward minus infinity for positive b, unlike C++ division: FloorDiv(-1, 4) is -1, not 0,
// so sheet areas left of or above the window map consistently to negative pixels before clipping.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Fills rectangles of the sheet into lines [first, end) of a side's page.
class Painter {
 public:
  Painter(const PageFormat& f, uint32_t side, uint32_t first, uint32_t end, uint8_t* out)
      : f_(f), side_(side), first_(first), end_(end), out_(out) {}

  // The sheet's rectangle [u0, u1) x [v0, v1), at least one pixel each way.
  void Rect(int64_t u0, int64_t v0, int64_t u1, int64_t v1, Rgb colour) {
    // E.g. a rectangle at u in [100, 300) lands at [W - 300, W - 100).
    if (side_ == 1) {  // seen from behind: mirrored across the sheet
      const int64_t m0 = kSheetWidth - u1, m1 = kSheetWidth - u0;
      u0 = m0;
      u1 = m1;
    }
    // Offsets move sheet coordinates into the window: the sensor's left offset minus the window's
    // left edge, and vertically the rear sensor's lag, if any, minus the window's top.
    const int64_t ox = int64_t{kSheetSensorLeft} - f_.left;
    const int64_t oy = (side_ == 1 ? int64_t{kRearSensorLag} : 0) - f_.top;
    // E.g. at 300 dpi with ox 0, u0 of 1200 maps to pixel 300.
    int64_t x0 = FloorDiv((u0 + ox) * f_.xRes, kInch), x1 = FloorDiv((u1 + ox) * f_.xRes, kInch);
    int64_t y0 = FloorDiv((v0 + oy) * f_.yRes, kInch), y1 = FloorDiv((v1 + oy) * f_.yRes, kInch);
    // Without this, a line of 8 units at 75 dpi would floor to zero pixels and vanish.
    x1 = std::max(x1, x0 + 1);
    y1 = std::max(y1, y0 + 1);
    // Sheet rows start below backgroundLines, which are never painted and keep the fill the caller
    // set.
    y0 += f_.backgroundLines;
    y1 += f_.backgroundLines;
    x0 = std::max<int64_t>(x0, 0);
    x1 = std::min<int64_t>(x1, f_.width);
    // Clipping to the slice [first_, end_) lets a rectangle be drawn one slice at a time.
    y0 = std::max<int64_t>(y0, std::max<int64_t>(first_, f_.backgroundLines));
    y1 = std::min<int64_t>(y1, end_);
    if (x0 >= x1 || y0 >= y1) return;
    uint8_t pixel[8];
    const uint32_t bpp = f_.bytesPerPixel;
    Bytes(colour, pixel);
    const uint64_t lineBytes = f_.LineBytes();
    for (int64_t y = y0; y < y1; ++y) {
      // out_ holds only lines from first_ on, so rows are offset by first_.
      uint8_t* p = out_ + (y - first_) * lineBytes + x0 * bpp;
      for (int64_t x = x0; x < x1; ++x, p += bpp) std::memcpy(p, pixel, bpp);
    }
  }

  // Text from the font, unit by unit of the sheet per font pixel, from its top left corner.
  void Text(const std::string& text, int64_t u, int64_t v, int64_t unit, Rgb colour) {
    // Each character advances six units (five columns and a gap), including those without a glyph.
    for (char c : text) {
      if (const Glyph* g = FindGlyph(c))
        for (int64_t row = 0; row < 7; ++row)
          for (int64_t col = 0; col < 5; ++col)
            if (g->rows[row] & (0x10 >> col))
              Rect(u + col * unit, v + row * unit, u + (col + 1) * unit, v + (row + 1) * unit,
                   colour);
      u += 6 * unit;
    }
  }
  static int64_t TextWidth(const std::string& text, int64_t unit) {
    // The trailing gap is not counted: "AB" at unit 90 is (12 - 1) * 90 = 990.
    return text.empty() ? 0 : (6 * int64_t(text.size()) - 1) * unit;
  }

 private:
  // A colour as the format's pixel: three channels, gray (luma) for one-channel pixels, each
  // byte twice in two-byte samples.
  void Bytes(Rgb c, uint8_t* out) const {
    // Rec. 709 luma weights in ten-thousandths; they sum to 10000, so white gives exactly 255.
    const uint8_t gray = static_cast<uint8_t>((2126u * c.r + 7152u * c.g + 722u * c.b) / 10000u);
    const uint32_t bpp = f_.bytesPerPixel;
    if (bpp == 3 || bpp == 6) {
      const uint8_t rgb[3] = {c.r, c.g, c.b};
      // For six bytes, i * 3 / 6 picks channels 0, 0, 1, 1, 2, 2, doubling each byte.
      for (uint32_t i = 0; i < bpp; ++i) out[i] = rgb[i * 3 / bpp];
    } else {
      // The i < 8 bound keeps writes within the caller's eight-byte pixel.
      for (uint32_t i = 0; i < bpp && i < 8; ++i) out[i] = gray;
    }
  }

  const PageFormat& f_;
  uint32_t side_;
  int64_t first_, end_;
  uint8_t* out_;
};

// Everything on a side but the title, or only the title (with the sheet's number).
void Draw(Painter& p, uint32_t side, bool title, uint32_t sheet) {
  const int64_t W = kSheetWidth, L = kSheetLength;
  if (title) {
    const std::string text =
        "SHEET " + std::to_string(uint64_t{sheet} + 1) + (side ? " REAR" : " FRONT");
    // The title is centred across the sheet's width.
    p.Text(text, (W - Painter::TextWidth(text, kTitleUnit)) / 2, kTitleTop, kTitleUnit, kInk);
    return;
  }
  // Paper covers only the sheet, so pixels outside it keep the background.
  p.Rect(0, 0, W, L, kPaper);

  // Rulers along the top and left edge, from the sheet's corner.
  for (int64_t k = 1; k * kTenth < W; ++k) {
    // A tick every tenth inch, 200 long at each inch, 130 at each half inch and 70 otherwise, with
    // inch numbers beside the long ticks.
    const int64_t len = k % 10 == 0 ? 200 : k % 5 == 0 ? 130 : 70;
    p.Rect(k * kTenth, 0, k * kTenth + kLine, len, kInk);
    if (k % 10 == 0) p.Text(std::to_string(k / 10), k * kTenth + 30, 210, 24, kInk);
  }
  for (int64_t k = 1; k * kTenth < L; ++k) {
    const int64_t len = k % 10 == 0 ? 200 : k % 5 == 0 ? 130 : 70;
    p.Rect(0, k * kTenth, len, k * kTenth + kLine, kInk);
    if (k % 10 == 0) p.Text(std::to_string(k / 10), 230, k * kTenth + 20, 24, kInk);
  }

  // A thin frame, and corner marks just inside it.
  const int64_t f0 = kFrameInset, fu = W - kFrameInset, fv = L - kFrameInset;
  p.Rect(f0, f0, fu, f0 + kLine, kInk);
  p.Rect(f0, fv - kLine, fu, fv, kInk);
  p.Rect(f0, f0, f0 + kLine, fv, kInk);
  p.Rect(fu - kLine, f0, fu, fv, kInk);
  // Each corner mark is an L of two bars, 480 long and 40 thick, starting 80 inside the frame's
  // edge; su and sv turn the arms toward the sheet's centre.
  const int64_t arm = 480, t = 40, in = f0 + 80;
  for (int corner = 0; corner < 4; ++corner) {
    const bool right = corner & 1, bottom = corner & 2;
    const int64_t u = right ? W - in : in, v = bottom ? L - in : in;
    const int64_t su = right ? -1 : 1, sv = bottom ? -1 : 1;
    p.Rect(std::min(u, u + su * arm), std::min(v, v + sv * t), std::max(u, u + su * arm),
           std::max(v, v + sv * t), kInk);
    p.Rect(std::min(u, u + su * t), std::min(v, v + sv * arm), std::max(u, u + su * t),
           std::max(v, v + sv * arm), kInk);
  }

  // An arrow to the leading edge, the top of the sheet as it is fed.
  const int64_t au = W / 2, headTop = 2700, headBottom = 3600, shaftBottom = 4800;
  const int64_t steps = 45;
  for (int64_t i = 0; i < steps; ++i) {
    // The head widens over 45 bands from a half-width of 30 to 587 in the last, so its point faces
    // the sheet's top.
    const int64_t half = 30 + (600 - 30) * i / steps;
    p.Rect(au - half, headTop + (headBottom - headTop) * i / steps, au + half,
           headTop + (headBottom - headTop) * (i + 1) / steps, kInk);
  }
  p.Rect(au - 180, headBottom, au + 180, shaftBottom, kInk);
  const std::string feed = "LEADING EDGE";
  p.Text(feed, au + 800, headTop + 300, 50, kInk);

  // A gray wedge of 16 steps, white to black.
  const int64_t wedgeLeft = 1000, wedgeTop = 5700, step = 490, wedgeBottom = 6900;
  for (int64_t i = 0; i < 16; ++i) {
    // Steps of 17 run from 255 down to 0 at the sixteenth.
    const uint8_t g = static_cast<uint8_t>(255 - 17 * i);
    p.Rect(wedgeLeft + i * step, wedgeTop, wedgeLeft + (i + 1) * step, wedgeBottom, {g, g, g});
  }
  p.Rect(wedgeLeft, wedgeTop - kLine, wedgeLeft + 16 * step, wedgeTop, kInk);
  p.Rect(wedgeLeft, wedgeBottom, wedgeLeft + 16 * step, wedgeBottom + kLine, kInk);
  p.Rect(wedgeLeft - kLine, wedgeTop - kLine, wedgeLeft, wedgeBottom + kLine, kInk);
  p.Rect(wedgeLeft + 16 * step, wedgeTop - kLine, wedgeLeft + 16 * step + kLine,
         wedgeBottom + kLine, kInk);

  // Primary and secondary colour patches, named below.
  static constexpr struct {
    Rgb colour;
    char name;
  } kPatches[] = {{{255, 0, 0}, 'R'},   {{0, 255, 0}, 'G'},   {{0, 0, 255}, 'B'},
                  {{0, 255, 255}, 'C'}, {{255, 0, 255}, 'M'}, {{255, 255, 0}, 'Y'}};
  const int64_t patchTop = 7800, patchBottom = 9400, pitch = 1300, patchWidth = 1100;
  for (int64_t i = 0; i < 6; ++i) {
    // Patches share the wedge's left edge and sit 1300 apart, leaving 200 between them.
    const int64_t u = wedgeLeft + i * pitch;
    p.Rect(u, patchTop, u + patchWidth, patchBottom, kPatches[i].colour);
    p.Text(std::string(1, kPatches[i].name), u + patchWidth / 2 - 100, patchBottom + 150, 40, kInk);
  }
}

}  // namespace

TestSheet::TestSheet(const PageFormat& format) : format_(format) {
  const uint64_t lineBytes = format_.LineBytes();
  // The title's lines on either side, whichever sensor position reads them.
  auto line = [&](int64_t v, uint32_t side) {
    const int64_t oy = (side ? int64_t{kRearSensorLag} : 0) - format_.top;
    return std::clamp<int64_t>(FloorDiv((v + oy) * format_.yRes, kInch) + format_.backgroundLines,
                               0, format_.lines);
  };
  // The band spans the title rows of both sides, so one range serves front and rear.
  bandFirst_ = static_cast<uint32_t>(std::min(line(kTitleTop, 0), line(kTitleTop, 1)));
  // The extra line keeps the row where the title ends, and the band is then held between
  // bandFirst_ and the page's last line.
  bandEnd_ = static_cast<uint32_t>(std::max(line(kTitleBottom, 0), line(kTitleBottom, 1)) + 1);
  bandEnd_ = std::min(std::max(bandEnd_, bandFirst_), format_.lines);

  // Drawn a slice of lines at a time; a line like the one before it is kept once.
  const uint32_t kSlice =
      static_cast<uint32_t>(std::clamp<uint64_t>((4u << 20) / lineBytes, 1, 64));
  std::vector<uint8_t> slice(kSlice * lineBytes);
  for (uint32_t side = 0; side < 2; ++side) {
    Side& s = sides_[side];
    s.index.resize(format_.lines);
    for (uint32_t first = 0; first < format_.lines; first += kSlice) {
      const uint32_t end = std::min(format_.lines, first + kSlice);
      // Each slice starts as the side's background before the chart is painted over it.
      std::memset(slice.data(), BackgroundValue(side), slice.size());
      Painter painter(format_, side, first, end, slice.data());
      // The title is left out here; SetSheet draws it into the band.
      Draw(painter, side, false, 0);
      for (uint32_t y = first; y < end; ++y) {
        const uint8_t* row = slice.data() + (y - first) * lineBytes;
        const size_t lines = s.pool.size() / lineBytes;
        // Only the last pooled line is compared, so runs such as blank margins collapse to one
        // line while a line reappearing later is stored again.
        if (lines == 0 || std::memcmp(&s.pool[(lines - 1) * lineBytes], row, lineBytes) != 0) {
          s.pool.insert(s.pool.end(), row, row + lineBytes);
        }
        s.index[y] = static_cast<uint32_t>(s.pool.size() / lineBytes - 1);
      }
    }
    s.pool.shrink_to_fit();
    // The band starts as zeros until SetSheet fills it.
    s.band.resize((bandEnd_ - bandFirst_) * lineBytes);
  }
}

bool TestSheet::Fits(const PageFormat& f) const {
  const PageFormat& g = format_;
  // Fields that decide where each pixel lands must match; others, such as sides or sheetBytes, are
  // not compared.
  return f.width == g.width && f.lines == g.lines && f.bytesPerPixel == g.bytesPerPixel &&
         f.backgroundLines == g.backgroundLines && f.xRes == g.xRes && f.yRes == g.yRes &&
         f.left == g.left && f.top == g.top;
}

void TestSheet::SetSheet(uint32_t sheet) {
  // Repeated calls for the same sheet leave the band as it is.
  if (sheet == sheet_) return;
  sheet_ = sheet;
  const uint64_t lineBytes = format_.LineBytes();
  for (uint32_t side = 0; side < 2; ++side) {
    Side& s = sides_[side];
    // Restoring the band from the pool erases the previous title before the new one is drawn.
    for (uint32_t y = bandFirst_; y < bandEnd_; ++y)
      std::memcpy(&s.band[(y - bandFirst_) * lineBytes], &s.pool[s.index[y] * lineBytes],
                  lineBytes);
    Painter painter(format_, side, bandFirst_, bandEnd_, s.band.data());
    Draw(painter, side, true, sheet);
  }
}

const uint8_t* TestSheet::Line(uint32_t side, uint32_t y) const {
  const Side& s = sides_[side];
  const uint64_t lineBytes = format_.LineBytes();
  // Title rows come from the band, all others from the pool through the index; y must be below the
  // page's lines.
  if (y >= bandFirst_ && y < bandEnd_) return &s.band[(y - bandFirst_) * lineBytes];
  return &s.pool[uint64_t{s.index[y]} * lineBytes];
}

}  // namespace sim
