/*
 * Reads one-dimensional barcodes from a two-level image. Each scan line becomes alternating white
 * and black run lengths, read forwards and backwards. At every bar, a reader per symbology tries
 * to match a start pattern, then characters, then a stop pattern and its quiet zone. DecodeImage
 * scans every fourth row and column, groups matching reads from neighbouring lines into clusters,
 * and keeps clusters read on at least two lines. It then probes single lines beyond each cluster's
 * ends to find the exact rectangle. BitImageFromDib builds the BitImage that DecodeImage needs
 * from a packed 1-bit bitmap.
 */
#include "decode/decoder.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <tuple>

#include "decode/symbologies.h"

namespace kqbc {
namespace {

constexpr int kLineStep = 4;       // every 4th row and column is a scan line
// Minimum quiet zone beside a code, in modules (narrow widths for the two-width symbologies),
// checked against the white run before the start and after the stop.
constexpr double kQuietModules = 7;
constexpr double kWideRatio = 1.5;  // a wide element is at least this much wider than a narrow one

// The top byte is widened to unsigned before shifting, so that bit 31 never lands in the sign bit
// of an int.
uint32_t GetLe32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t GetLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// A line's runs with their pixel offsets.
struct Line {
  // A reference, so the runs vector must outlive the Line; DecodeOneWay keeps both in one scope.
  const std::vector<int>& runs;
  std::vector<int> offset;
  // offset[i] is the pixel position where run i begins, and offset[size()] is the line length;
  // runs {3,2,4} give offsets {0,3,5,9}.
  explicit Line(const std::vector<int>& r) : runs(r), offset(r.size() + 1, 0) {
    for (size_t i = 0; i < r.size(); ++i) offset[i + 1] = offset[i] + r[i];
  }
  int size() const { return static_cast<int>(runs.size()); }
  int Width(int first, int count) const { return offset[first + count] - offset[first]; }
  // The white run after index i, 0 past the end of the line (no quiet zone there).
  int After(int i) const { return i + 1 < size() ? runs[i + 1] : 0; }
};

// Element widths in modules, each 1..max, that add up to `modules`; empty when they do not.
std::string Modules(const Line& line, int first, int count, int modules, int max) {
  if (first + count > line.size()) return {};
  // One module in pixels; a Code 128 character 22 pixels wide over 11 modules gives unit 2, so
  // runs {4,2,4,4,4,4} read "212222" and sum to 11.
  const double unit = static_cast<double>(line.Width(first, count)) / modules;
  std::string out;
  int sum = 0;
  for (int i = 0; i < count; ++i) {
    const int m = static_cast<int>(std::lround(line.runs[first + i] / unit));
    if (m < 1 || m > max) return {};
    sum += m;
    out.push_back(static_cast<char>('0' + m));
  }
  // Rounding can put every element in range yet miss the module total, which means a skewed or
  // wrong match.
  return sum == modules ? out : std::string{};
}

// Narrow/wide classes of `count` elements of which `wide` are wide; empty when the widths do
// not split clearly.
std::string WideNarrow(const Line& line, int first, int count, int stride, int wide,
                       double* narrow_width) {
  if (first + (count - 1) * stride >= line.size()) return {};
  std::vector<int> w(count);
  for (int i = 0; i < count; ++i) w[i] = line.runs[first + i * stride];
  std::vector<int> sorted = w;
  // Sorting in descending order puts the wide-th largest width at wide-1 and the largest narrow
  // one right after it.
  std::sort(sorted.rbegin(), sorted.rend());
  const int min_wide = sorted[wide - 1];
  const int max_narrow = sorted[wide];
  // Equal widths at the split make min_wide equal max_narrow and fail the ratio test, so exactly
  // `wide` elements are ever classed 'w'.
  if (max_narrow <= 0 || min_wide < kWideRatio * max_narrow) return {};
  std::string out;
  int narrow_sum = 0;
  for (int x : w) {
    out.push_back(x >= min_wide ? 'w' : 'n');
    if (x < min_wide) narrow_sum += x;
  }
  // Mean narrow width, which the Code 39 reader uses as its module for the quiet zone and gap
  // tests.
  if (narrow_width) *narrow_width = static_cast<double>(narrow_sum) / (count - wide);
  return out;
}

// Result of one symbology reader at one start bar; `last` is a run index and always odd, since odd
// runs are bars.
struct Hit {
  std::string text;
  int last;  // index of the last bar
};

bool Code128Value(const std::string& modules, int* value) {
  for (int v = 0; v < kCode128Stop; ++v) {
    if (kCode128Patterns[v] == modules) {
      *value = v;
      return true;
    }
  }
  return false;
}

// Symbol values to text: code sets A, B and C with shift; function characters give nothing.
bool Code128Text(const std::vector<int>& values, std::string* text) {
  // values[0] is always a start value, because ReadCode128 accepts only values of kCode128StartA
  // and up there.
  char set = values[0] == kCode128StartA ? 'A' : values[0] == kCode128StartB ? 'B' : 'C';
  bool shift = false;
  // Skips the start value and the final check value.
  for (size_t i = 1; i + 1 < values.size(); ++i) {
    const int v = values[i];
    // A shift switches between A and B for this one value only, so it is cleared again at once.
    const char cur = shift ? (set == 'A' ? 'B' : 'A') : set;
    shift = false;
    if (cur == 'C') {
      if (v < 100) {
        text->push_back(static_cast<char>('0' + v / 10));
        text->push_back(static_cast<char>('0' + v % 10));
      } else if (v == 100) {
        set = 'B';
      } else if (v == 101) {
        set = 'A';
      }  // 102: FNC1
      continue;
    }
    // Below 64 both A and B give ASCII from space: value 33 gives 'A'.
    if (v < 64) {
      text->push_back(static_cast<char>(v + 32));
    } else if (v < 96) {
      // A maps 64..95 to control codes 0..31, and B maps them to 96..127.
      text->push_back(static_cast<char>(cur == 'A' ? v - 64 : v + 32));
    } else if (v == 98) {
      shift = true;
    } else if (v == 99) {
      set = 'C';
    } else if (v == 100 && cur == 'A') {
      set = 'B';
    } else if (v == 101 && cur == 'B') {
      set = 'A';
    }  // FNC1..FNC4
  }
  return !text->empty();
}

bool ReadCode128(const Line& line, int s, Hit* hit) {
  int value = 0;
  // The first character must be a start value, and it also fixes the pixel size of one module for
  // the quiet zone tests.
  if (!Code128Value(Modules(line, s, 6, 11, 4), &value) || value < kCode128StartA) return false;
  const double unit = line.Width(s, 6) / 11.0;
  // runs[s - 1] exists because s is odd and at least 1.
  if (line.runs[s - 1] < kQuietModules * unit) return false;
  std::vector<int> values{value};
  // Data characters advance six elements at a time; the stop pattern alone has seven elements and
  // 13 modules.
  for (int i = s + 6; i + 6 < line.size(); i += 6) {
    if (Modules(line, i, 7, 13, 4) == kCode128Patterns[kCode128Stop]) {
      if (line.After(i + 6) < kQuietModules * unit || values.size() < 2) return false;
      int sum = values[0];
      // Check value: start value plus each data value times its position, taken mod 103, compared
      // with the last value before the stop.
      for (size_t k = 1; k + 1 < values.size(); ++k) sum += static_cast<int>(k) * values[k];
      if (sum % 103 != values.back()) return false;
      // The stop's seventh element, a bar, ends the code.
      hit->last = i + 6;
      return Code128Text(values, &hit->text);
    }
    if (!Code128Value(Modules(line, i, 6, 11, 4), &value) || value >= kCode128StartA) return false;
    values.push_back(value);
  }
  return false;
}

bool IsOneModule(const Line& line, int first, int count, double unit) {
  for (int i = first; i < first + count; ++i) {
    if (std::lround(line.runs[i] / unit) != 1) return false;
  }
  return true;
}

bool ReadEan13(const Line& line, int s, Hit* hit) {
  // An EAN-13 code spans 59 elements: 3 guard, 24 left, 5 centre, 24 right and 3 guard, 95 modules
  // in all.
  if (s + 58 >= line.size()) return false;
  const double unit = line.Width(s, 59) / 95.0;
  if (line.runs[s - 1] < kQuietModules * unit || line.After(s + 58) < kQuietModules * unit) {
    return false;
  }
  // The start, centre and end guards must all be single-module elements.
  if (!IsOneModule(line, s, 3, unit) || !IsOneModule(line, s + 27, 5, unit) ||
      !IsOneModule(line, s + 56, 3, unit)) {
    return false;
  }
  std::string digits(13, '0');
  std::string parity;
  for (int k = 0; k < 12; ++k) {
    // Left digits begin on a space (even index), and right digits, after the centre guard, begin
    // on a bar.
    const int first = k < 6 ? s + 3 + 4 * k : s + 32 + 4 * (k - 6);
    std::string m = Modules(line, first, 4, 7, 4);
    if (m.empty()) return false;
    int digit = -1;
    for (int d = 0; d < 10 && digit < 0; ++d) {
      if (m == kEanLWidths[d]) {
        digit = d;
        if (k < 6) parity.push_back('L');
      } else if (k < 6 && std::string(kEanLWidths[d].rbegin(), kEanLWidths[d].rend()) == m) {
        digit = d;
        parity.push_back('G');
      }
    }
    if (digit < 0) return false;
    digits[k + 1] = static_cast<char>('0' + digit);
  }
  // The index of the matching parity pattern is the first digit; a sequence found in no row
  // rejects the read.
  const auto first = std::find(kEanParity.begin(), kEanParity.end(), parity);
  if (first == kEanParity.end()) return false;
  digits[0] = static_cast<char>('0' + (first - kEanParity.begin()));
  if (EanCheckDigit(std::string_view(digits).substr(0, 12)) != digits[12] - '0') return false;
  hit->text = digits;
  hit->last = s + 58;
  return true;
}

int I25Digit(const std::string& pattern) {
  const auto it = std::find(kI25Patterns.begin(), kI25Patterns.end(), pattern);
  return it == kI25Patterns.end() ? -1 : static_cast<int>(it - kI25Patterns.begin());
}

bool ReadInterleaved2of5(const Line& line, int s, Hit* hit) {
  if (s + 3 >= line.size()) return false;
  // The start pattern is four narrow elements, so one narrow width is a quarter of their span.
  const double narrow = line.Width(s, 4) / 4.0;
  if (!IsOneModule(line, s, 4, narrow) || line.runs[s - 1] < kQuietModules * narrow) return false;
  std::string digits;
  for (int i = s + 4; i + 2 < line.size();) {
    // Stop pattern: a wide bar, narrow space and narrow bar, followed by a quiet zone.
    const bool wide_bar = line.runs[i] >= kWideRatio * narrow;
    if (wide_bar && line.runs[i + 1] < kWideRatio * narrow &&
        line.runs[i + 2] < kWideRatio * narrow && line.After(i + 2) >= kQuietModules * narrow) {
      if (digits.size() < 6) return false;
      hit->text = digits;
      hit->last = i + 2;
      return true;
    }
    // Two digits are interleaved over ten elements: the five bars at even offsets form one digit
    // and the five spaces between them form the next.
    const int bars = I25Digit(WideNarrow(line, i, 5, 2, 2, nullptr));
    const int spaces = I25Digit(WideNarrow(line, i + 1, 5, 2, 2, nullptr));
    if (bars < 0 || spaces < 0) return false;
    digits.push_back(static_cast<char>('0' + bars));
    digits.push_back(static_cast<char>('0' + spaces));
    // Digits always come in pairs, so the result has an even length of at least six.
    i += 10;
  }
  return false;
}

char Code39Char(const std::string& pattern) {
  for (const auto& c : kCode39Chars) {
    if (c.pattern == pattern) return c.c;
  }
  return 0;
}

bool ReadCode39(const Line& line, int s, Hit* hit) {
  double narrow = 0;
  // A code must begin with the '*' character, three wide elements of nine.
  if (Code39Char(WideNarrow(line, s, 9, 1, 3, &narrow)) != '*') return false;
  if (line.runs[s - 1] < kQuietModules * narrow) return false;
  std::string text;
  // Each following character is a gap run followed by nine elements, so i steps by ten and always
  // points at a gap.
  for (int i = s + 9; i < line.size(); i += 10) {
    // The gap between characters is a narrow space, a little wider at most.
    if (line.runs[i] >= 3 * narrow) return false;
    const char c = Code39Char(WideNarrow(line, i + 1, 9, 1, 3, nullptr));
    if (c == 0) return false;
    if (c == '*') {
      // The closing '*' is left out of the text, and a code holding only asterisks is rejected.
      if (text.empty() || line.After(i + 9) < kQuietModules * narrow) return false;
      hit->text = text;
      hit->last = i + 9;
      return true;
    }
    text.push_back(c);
  }
  return false;
}

using Reader = bool (*)(const Line&, int, Hit*);
struct Symbology {
  int32_t type;
  Reader read;
};
// Readers are tried in this order at each bar, and the first one that succeeds takes the position.
constexpr Symbology kSymbologies[] = {{kCode128, ReadCode128},
                                      {kEan13, ReadEan13},
                                      {kInterleaved2of5, ReadInterleaved2of5},
                                      {kCode39, ReadCode39}};

void DecodeOneWay(const std::vector<int>& runs, uint32_t mask, std::vector<LineHit>* out,
                  bool reversed, int length) {
  const Line line(runs);
  // Odd indices are the black runs, so every candidate start bar has a white run before it.
  for (int s = 1; s < line.size(); s += 2) {
    for (const Symbology& sym : kSymbologies) {
      if (!(mask & (1u << sym.type))) continue;
      Hit hit;
      if (!sym.read(line, s, &hit)) continue;
      const int start = line.offset[s];
      // offset[last + 1] is the first pixel after the last bar, making the span half-open.
      const int end = line.offset[hit.last + 1];
      // In the reversed line, pixel x corresponds to length - x, so [start, end) maps to [length -
      // end, length - start).
      if (reversed) {
        out->push_back({sym.type, hit.text, length - end, length - start});
      } else {
        out->push_back({sym.type, hit.text, start, end});
      }
      // With the loop's += 2, scanning resumes at the first bar after the white run that follows
      // this code.
      s = hit.last;  // continue after this code
      break;
    }
  }
}

// Runs of one scan line (a row, or a column when `vertical`).
std::vector<int> LineRuns(const BitImage& img, bool vertical, int p) {
  const int n = vertical ? img.height : img.width;
  std::vector<int> runs;
  // Starting in white makes the first run white, 0 when the first pixel is black: pixels black,
  // black, white give {0, 2, 1}.
  bool black = false;
  int run = 0;
  for (int i = 0; i < n; ++i) {
    const bool b = vertical ? img.IsBlack(p, i) : img.IsBlack(i, p);
    if (b != black) {
      runs.push_back(run);
      run = 0;
      black = b;
    }
    ++run;
  }
  runs.push_back(run);
  return runs;
}

// Half-open intervals: spans that only touch at an end do not overlap.
bool Overlaps(int a0, int a1, int b0, int b1) { return a0 < b1 && b0 < a1; }

// A code seen on a run of neighbouring scan lines.
struct Cluster {
  bool vertical;
  int32_t type;
  std::string text;
  int first, last;  // scan line positions
  int start, end;   // along the line
  int lines;
};

// Rereads a single line for the cluster's type only, matching its text at an overlapping position.
bool LineHas(const BitImage& img, const Cluster& c, int p, int* start, int* end) {
  for (const LineHit& h : DecodeRuns(LineRuns(img, c.vertical, p), 1u << c.type)) {
    if (h.text == c.text && Overlaps(h.start, h.end, c.start, c.end)) {
      *start = h.start;
      *end = h.end;
      return true;
    }
  }
  return false;
}

}  // namespace

bool BitImageFromDib(const uint8_t* dib, size_t size, BitImage* out) {
  // Requires a 40-byte header plus two 4-byte palette entries, a single plane, one bit per pixel
  // and no compression.
  if (dib == nullptr || size < 48 || GetLe32(dib) != 40) return false;
  const int32_t width = static_cast<int32_t>(GetLe32(dib + 4));
  const int32_t height = static_cast<int32_t>(GetLe32(dib + 8));
  if (GetLe16(dib + 12) != 1 || GetLe16(dib + 14) != 1 || GetLe32(dib + 16) != 0) return false;
  const uint32_t colours = GetLe32(dib + 32);
  if (colours != 0 && colours != 2) return false;
  // INT32_MIN is rejected because its negation does not fit in 32 bits.
  if (width <= 0 || height == 0 || height == INT32_MIN) return false;
  const uint64_t rows = static_cast<uint64_t>(height < 0 ? -static_cast<int64_t>(height) : height);
  // Rows are padded to whole 32-bit words: width 33 needs (33 + 31) / 32 * 4 = 8 bytes.
  const uint64_t stride = (static_cast<uint64_t>(width) + 31) / 32 * 4;
  if (stride * rows > size - 48) return false;
  // Palette brightness decides which bit value is black.
  const int bright0 = dib[40] + dib[41] + dib[42];
  const int bright1 = dib[44] + dib[45] + dib[46];
  // The darker palette entry, by summed colour bytes, is black; on a tie, bit 0 is black.
  const uint8_t black_bit = bright0 <= bright1 ? 0 : 1;
  // One byte per pixel, counted in 64 bits: a page this process cannot hold is a lack of
  // memory, never a count cut to the width of size_t.
  const uint64_t pixels = static_cast<uint64_t>(width) * rows;
  if (pixels > out->black.max_size()) throw std::bad_alloc();
  out->width = width;
  out->height = static_cast<int>(rows);
  out->black.assign(static_cast<size_t>(pixels), 0);
  for (uint64_t y = 0; y < rows; ++y) {
    // A positive height stores rows bottom-up, so output row 0 comes from the last stored row.
    const uint64_t stored = height > 0 ? rows - 1 - y : y;
    const uint8_t* row = dib + 48 + stored * stride;
    for (int x = 0; x < width; ++x) {
      // The first pixel of a byte is its most significant bit.
      const uint8_t bit = (row[x >> 3] >> (7 - (x & 7))) & 1;
      out->black[static_cast<size_t>(y * width + x)] = bit == black_bit;
    }
  }
  return true;
}

std::vector<LineHit> DecodeRuns(const std::vector<int>& runs, uint32_t type_mask) {
  std::vector<LineHit> hits;
  int length = 0;
  for (int r : runs) length += r;
  DecodeOneWay(runs, type_mask, &hits, false, length);
  std::vector<int> reversed(runs.rbegin(), runs.rend());
  // An even run count means the line ended in black, and a zero white run keeps the reversed line
  // starting white: {3, 2, 4, 1} reverses to {0, 1, 4, 2, 3}.
  if (runs.size() % 2 == 0) reversed.insert(reversed.begin(), 0);  // line ended black
  DecodeOneWay(reversed, type_mask, &hits, true, length);
  return hits;
}

std::vector<Decoded> DecodeImage(const BitImage& img, uint32_t type_mask) {
  // Bits for types without a reader are dropped, and a mask left empty returns nothing.
  type_mask &= kReadableTypes;
  std::vector<Decoded> found;
  if (type_mask == 0 || img.width <= 0 || img.height <= 0) return found;
  std::vector<Cluster> clusters;
  for (const bool vertical : {false, true}) {
    const int lines = vertical ? img.width : img.height;
    for (int p = 0; p < lines; p += kLineStep) {
      for (const LineHit& h : DecodeRuns(LineRuns(img, vertical, p), type_mask)) {
        // A read joins a cluster of the same direction, type and text whose last line is at most
        // two steps back and whose span overlaps.
        auto joins = [&](const Cluster& c) {
          return c.vertical == vertical && c.type == h.type && c.text == h.text &&
                 p - c.last <= 2 * kLineStep && Overlaps(h.start, h.end, c.start, c.end);
        };
        auto it = std::find_if(clusters.begin(), clusters.end(), joins);
        if (it == clusters.end()) {
          clusters.push_back({vertical, h.type, h.text, p, p, h.start, h.end, 1});
        } else {
          it->last = p;
          it->start = std::min(it->start, h.start);
          it->end = std::max(it->end, h.end);
          ++it->lines;
        }
      }
    }
  }
  for (Cluster& c : clusters) {
    // A code seen on only one scan line is dropped.
    if (c.lines < 2) continue;
    // Scan lines are 4 apart: find the code's exact extent across them.
    const int limit = c.vertical ? img.width : img.height;
    int start = 0, end = 0;
    while (c.first > 0 && LineHas(img, c, c.first - 1, &start, &end)) {
      --c.first;
      c.start = std::min(c.start, start);
      c.end = std::max(c.end, end);
    }
    while (c.last + 1 < limit && LineHas(img, c, c.last + 1, &start, &end)) {
      ++c.last;
      c.start = std::min(c.start, start);
      c.end = std::max(c.end, end);
    }
    // Line positions are inclusive, so across counts lines, while start and end are half-open
    // along the line.
    const int across = c.last - c.first + 1;
    const int along = c.end - c.start;
    // For columns the scan line position is x, and along the line is y; for rows it is the other
    // way round.
    if (c.vertical) {
      found.push_back({c.type, c.text, c.first, c.start, across, along});
    } else {
      found.push_back({c.type, c.text, c.start, c.first, along, across});
    }
  }
  // Results are ordered by top, then left, as the header promises.
  std::sort(found.begin(), found.end(), [](const Decoded& a, const Decoded& b) {
    return std::tie(a.top, a.left) < std::tie(b.top, b.left);
  });
  return found;
}

}  // namespace kqbc
