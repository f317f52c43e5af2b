/*
 * Turns stored page pictures into PdfImage descriptions for the PDF writer. A JPEG is checked by
 * walking its marker segments to the first frame header and is kept whole. A TIFF's first
 * directory is read by ReadTiffInfo, and G4TiffPageImage keeps only its single compressed strip.
 * An in-memory bitmap is unpacked into top-down rows and given a gray, RGB or indexed colour space
 * from its depth and palette.
 */
#include "page_images.h"

#include <cstring>

namespace outlibs {
namespace {

// The caller must make sure p + 1 lies inside b.
uint16_t Be16(const std::string& b, size_t p) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[p]) << 8 | static_cast<unsigned char>(b[p + 1]));
}

class TiffBytes {
 public:
  TiffBytes(const std::string& b, bool little) : b_(b), little_(little) {}
  // Written as a subtraction so that p + n cannot wrap.
  bool Has(size_t p, size_t n) const { return p <= b_.size() && n <= b_.size() - p; }
  // U16 and U32 do no bounds checks; each call relies on an earlier Has or size check.
  uint32_t U16(size_t p) const {
    auto a = static_cast<unsigned char>(b_[p]), c = static_cast<unsigned char>(b_[p + 1]);
    return little_ ? (a | c << 8) : (a << 8 | c);
  }
  uint32_t U32(size_t p) const {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      uint32_t byte = static_cast<unsigned char>(b_[p + (little_ ? 3 - i : i)]);
      v = v << 8 | byte;
    }
    return v;
  }

 private:
  const std::string& b_;
  bool little_;
};

}  // namespace

std::optional<PdfImage> JpegPageImage(const std::string& b) {
  if (b.size() < 4 || static_cast<unsigned char>(b[0]) != 0xFF || static_cast<unsigned char>(b[1]) != 0xD8)
    return std::nullopt;
  PdfImage im;
  im.filter = PdfImage::Filter::kDct;
  size_t p = 2;
  while (p + 4 <= b.size()) {
    if (static_cast<unsigned char>(b[p]) != 0xFF) return std::nullopt;
    unsigned m = static_cast<unsigned char>(b[p + 1]);
    // Any 0xFF before a marker is a fill byte; skipping one byte reads again from the next 0xFF.
    if (m == 0xFF) {  // fill byte
      ++p;
      continue;
    }
    size_t len = Be16(b, p + 2);
    // The length counts its own two bytes, so the next marker starts at p + 2 + len; a segment
    // that runs past the end rejects the file.
    if (len < 2 || p + 2 + len > b.size()) return std::nullopt;
    size_t s = p + 4;
    // len >= 14 ensures the density fields at s+7 to s+11 lie inside this segment.
    if (m == 0xE0 && len >= 14 && b.compare(s, 5, std::string("JFIF\0", 5)) == 0) {
      int unit = static_cast<unsigned char>(b[s + 7]);
      uint32_t x = Be16(b, s + 8), y = Be16(b, s + 10);
      // Unit 2 is per centimetre: 118 per cm gives (118*254+50)/100 = 300 dpi.
      if (unit == 2) x = (x * 254 + 50) / 100, y = (y * 254 + 50) / 100;
      if ((unit == 1 || unit == 2) && x && y) im.xDpi = x, im.yDpi = y;
    }
    // Markers 0xC0 to 0xC3 carry the frame header, and a length of at least 8 covers precision,
    // height, width and component count. The first one found ends the walk, and the whole file
    // becomes the image data.
    if ((m >= 0xC0 && m <= 0xC3) && len >= 8) {
      im.bitsPerComponent = static_cast<unsigned char>(b[s]);
      im.height = Be16(b, s + 1);
      im.width = Be16(b, s + 3);
      int comps = static_cast<unsigned char>(b[s + 5]);
      if (comps != 1 && comps != 3) return std::nullopt;
      im.color = comps == 3 ? PdfImage::Color::kRgb : PdfImage::Color::kGray;
      if (im.width == 0 || im.height == 0) return std::nullopt;
      im.data.assign(b.begin(), b.end());
      return im;
    }
    p += 2 + len;
  }
  return std::nullopt;
}

std::optional<TiffInfo> ReadTiffInfo(const std::string& b) {
  if (b.size() < 8) return std::nullopt;
  // II means little-endian values and MM big-endian.
  bool little = b[0] == 'I' && b[1] == 'I';
  if (!little && !(b[0] == 'M' && b[1] == 'M')) return std::nullopt;
  TiffBytes t(b, little);
  if (t.U16(2) != 42) return std::nullopt;
  uint32_t ifd = t.U32(4);
  if (!t.Has(ifd, 2)) return std::nullopt;
  uint32_t n = t.U16(ifd);
  // Every 12-byte directory entry must lie inside the file before any entry is read.
  if (!t.Has(ifd + 2, static_cast<size_t>(n) * 12)) return std::nullopt;
  TiffInfo info;
  uint32_t xr = 0, yr = 0, unit = 2;
  // Values of type 3 are 2 bytes and every other type is read as 4. Up to 4 bytes of values sit in
  // the entry itself at e+8, and longer lists at the offset stored there. count is capped at 2^20
  // so that size * count stays small.
  auto values = [&](size_t e, std::vector<uint32_t>& out) {
    uint32_t type = t.U16(e + 2), count = t.U32(e + 4);
    size_t size = type == 3 ? 2 : 4;
    if (count > (1u << 20)) return false;
    size_t at = size * count <= 4 ? e + 8 : t.U32(e + 8);
    if (!t.Has(at, size * count)) return false;
    for (uint32_t i = 0; i < count; ++i) out.push_back(size == 2 ? t.U16(at + 2 * i) : t.U32(at + 4 * i));
    return true;
  };
  // Rounds numerator over denominator: 600/2 gives 300 and 1/3 gives 0. A zero denominator or a
  // value outside the file gives 0, which counts as no resolution.
  auto rational = [&](size_t e) -> uint32_t {
    uint32_t at = t.U32(e + 8);
    if (!t.Has(at, 8) || t.U32(at + 4) == 0) return 0;
    uint64_t num = t.U32(at), den = t.U32(at + 4);
    return static_cast<uint32_t>((num + den / 2) / den);
  };
  for (uint32_t i = 0; i < n; ++i) {
    size_t e = ifd + 2 + 12 * static_cast<size_t>(i);
    uint32_t tag = t.U16(e);
    std::vector<uint32_t> v;
    // The two resolution tags go through rational and leave v empty, so the switch passes over
    // them.
    if (tag == 282) xr = rational(e);
    else if (tag == 283) yr = rational(e);
    else if (!values(e, v) || v.empty()) continue;
    switch (tag) {
      case 256: info.width = v[0]; break;
      case 257: info.length = v[0]; break;
      case 258: info.bitsPerSample = static_cast<int>(v[0]); break;
      case 259: info.compression = static_cast<int>(v[0]); break;
      case 262: info.photometric = static_cast<int>(v[0]); break;
      case 273: info.stripOffsets = v; break;
      case 277: info.samples = static_cast<int>(v[0]); break;
      case 279: info.stripCounts = v; break;
      case 296: unit = v[0]; break;
      default: break;
    }
  }
  // Unit 3 is per centimetre and is converted as in JpegPageImage; unit 1 (none) or a missing
  // resolution keeps the 72 defaults.
  if (unit == 3) xr = (xr * 254 + 50) / 100, yr = (yr * 254 + 50) / 100;
  if (unit != 1 && xr && yr) info.xDpi = xr, info.yDpi = yr;
  if (info.width == 0 || info.length == 0) return std::nullopt;
  return info;
}

std::optional<PdfImage> G4TiffPageImage(const std::string& b) {
  std::optional<TiffInfo> t = ReadTiffInfo(b);
  if (!t || t->compression != 4 || t->stripOffsets.size() != 1 || t->stripCounts.size() != 1)
    return std::nullopt;
  uint64_t off = t->stripOffsets[0], n = t->stripCounts[0];
  // Compared by subtraction so that off + n cannot wrap; an empty strip is refused.
  if (n == 0 || off > b.size() || n > b.size() - off) return std::nullopt;
  PdfImage im;
  im.width = t->width;
  im.height = t->length;
  im.bitsPerComponent = 1;
  im.filter = PdfImage::Filter::kCcittG4;
  // TIFF codes runs of 0 bits as white runs; a reader shows white runs black only under
  // /BlackIs1 true, which black-is-zero (1) needs and white-is-zero (0) must not have.
  im.blackIs1 = t->photometric == 1;
  im.xDpi = t->xDpi;
  im.yDpi = t->yDpi;
  // Only the strip's bytes, the fax data itself, are kept.
  im.data.assign(b.begin() + static_cast<std::ptrdiff_t>(off), b.begin() + static_cast<std::ptrdiff_t>(off + n));
  return im;
}

std::optional<PdfImage> DibPageImage(const DibView& d) {
  const int bpp = d.bitsPerPixel;
  if (!d.bits || d.width <= 0 || d.height == 0) return std::nullopt;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return std::nullopt;
  const uint32_t w = static_cast<uint32_t>(d.width);
  // Negated in 64 bits, so the most negative height still gives its magnitude.
  const uint32_t h = static_cast<uint32_t>(d.height < 0 ? -static_cast<int64_t>(d.height) : d.height);
  // Sizes from the bitmap's owner, in 64 bits: the rows read and the samples written must
  // both be addressable here.
  const uint64_t rowBits = static_cast<uint64_t>(w) * static_cast<uint64_t>(bpp);
  // Packed rows round up to whole bytes: 10 pixels at 1 bit take 2 bytes.
  const uint64_t rowBytes = (rowBits + 7) / 8;
  if (d.stride < rowBytes) return std::nullopt;
  const uint64_t samples = bpp >= 24 ? static_cast<uint64_t>(w) * 3 * h : rowBytes * h;
  // Makes sure the last row, at (h-1)*stride, plus rowBytes is addressable, and that the output
  // size fits in size_t.
  if (static_cast<uint64_t>(d.stride) > (SIZE_MAX - rowBytes) / h || samples > SIZE_MAX)
    return std::nullopt;
  // 1-bit and 4-bit images need at least 2 or 16 palette entries; an 8-bit image may have none.
  if (bpp <= 8 && d.palette.size() < (1u << bpp) && bpp != 8) return std::nullopt;
  PdfImage im;
  im.width = w;
  im.height = h;
  im.xDpi = d.xDpi;
  im.yDpi = d.yDpi;
  // A positive height stores rows bottom-up, so output row 0 is the last row in memory.
  auto row = [&](uint32_t y) {  // top-down
    return d.bits + (d.height > 0 ? h - 1 - y : y) * d.stride;
  };
  auto gray = [](uint32_t c) { return ((c >> 16) & 255) == (c & 255) && ((c >> 8) & 255) == (c & 255); };
  if (bpp >= 24) {
    im.color = PdfImage::Color::kRgb;
    im.data.resize(static_cast<size_t>(w) * h * 3);
    const int step = bpp / 8;
    for (uint32_t y = 0; y < h; ++y) {
      const unsigned char* s = row(y);
      unsigned char* o = im.data.data() + static_cast<size_t>(y) * w * 3;
      // Blue, green, red become red, green, blue; at 32 bits, step 4 skips the fourth byte.
      for (uint32_t x = 0; x < w; ++x, s += step, o += 3) o[0] = s[2], o[1] = s[1], o[2] = s[0];
    }
    return im;
  }
  im.bitsPerComponent = bpp;
  const size_t out = static_cast<size_t>(rowBytes);
  im.data.resize(out * h);
  // Only rowBytes of each row is copied, which drops the stride's padding.
  for (uint32_t y = 0; y < h; ++y) std::memcpy(im.data.data() + y * out, row(y), out);
  // Two distinct grays make a 1-bit gray image. /Decode is inverted when entry 0 is the lighter
  // one (for example 0 = white, 1 = black), so a 0 bit still shows white.
  if (bpp == 1 && gray(d.palette[0]) && gray(d.palette[1]) && d.palette[0] != d.palette[1]) {
    im.color = PdfImage::Color::kGray;
    im.decodeInverted = (d.palette[0] & 255) > (d.palette[1] & 255);
    return im;
  }
  // An 8-bit image with no palette, or with exactly 256 entries each equal to (i, i, i), is gray
  // as it stands.
  bool ramp = bpp == 8 && (d.palette.empty() || d.palette.size() == 256);
  for (size_t i = 0; ramp && i < d.palette.size(); ++i) ramp = d.palette[i] == i * 0x010101u;
  if (ramp) {
    im.color = PdfImage::Color::kGray;
    return im;
  }
  if (d.palette.empty()) return std::nullopt;
  // Otherwise each palette entry becomes three bytes, red, green and blue, for an indexed colour
  // space.
  im.color = PdfImage::Color::kIndexed;
  for (uint32_t c : d.palette) {
    im.palette.push_back(static_cast<unsigned char>(c >> 16));
    im.palette.push_back(static_cast<unsigned char>(c >> 8));
    im.palette.push_back(static_cast<unsigned char>(c));
  }
  return im;
}

}  // namespace outlibs
