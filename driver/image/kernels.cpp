/*
 * Scalar image kernels and the choice between them and their vector forms: byte doubling, weighted
 * and single-channel gray, planar and interleaved RGB, gamma lookup, lineart packing, error
 * diffusion into bits, YCC to and from RGB, line mirroring and the two passes of bilinear scaling.
 * Each Select function tests the processor feature mask, and for some kernels also whether the
 * parameters lie in the range the vector form handles exactly. It returns an AVX2 form first, then
 * SSSE3, then the scalar one. Selectors of kernels that have no scalar form among their choices
 * return null when no vector form applies.
 */
#include "image/kernels.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "image/image_process.h"
#include "image/stage_util.h"

namespace kqimg {

// out must hold 2n bytes; each input byte is written twice, so {5, 9} becomes {5, 5, 9, 9}.
void DoubleBytes(const uint8_t* __restrict in, uint8_t* __restrict out, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = in[i];
    out[2 * i + 1] = in[i];
  }
}

// Precomputes value times weight for every byte value, so each gray pixel costs three lookups and
// two additions; the products wrap modulo 2^32, as the direct multiplication in GrayWeightedRef
// does.
void BuildGrayTables(int32_t wR, int32_t wG, int32_t wB, GrayTables* t) {
  for (uint32_t v = 0; v < 256; ++v) {
    t->r[v] = v * static_cast<uint32_t>(wR);
    t->g[v] = v * static_cast<uint32_t>(wG);
    t->b[v] = v * static_cast<uint32_t>(wB);
  }
  t->wR = wR;
  t->wG = wG;
  t->wB = wB;
}

// The weighted sum is divided by 10000 and truncated to a byte: weights 3000, 6000 and 1000 on the
// pixel (100, 200, 50) give 300000 + 1200000 + 50000 = 1550000, which becomes 155.
void GrayWeighted8(const uint8_t* __restrict rgb, uint8_t* __restrict out, size_t pixels,
                   const GrayTables& t) {
  for (size_t i = 0; i < pixels; ++i) {
    const uint32_t s = t.r[rgb[3 * i]] + t.g[rgb[3 * i + 1]] + t.b[rgb[3 * i + 2]];
    out[i] = static_cast<uint8_t>(s / 10000u);
  }
}

// Same value as GrayWeighted8, written twice per pixel, so out holds 2 * pixels bytes.
void GrayWeighted16(const uint8_t* __restrict rgb, uint8_t* __restrict out, size_t pixels,
                    const GrayTables& t) {
  for (size_t i = 0; i < pixels; ++i) {
    const uint32_t s = t.r[rgb[3 * i]] + t.g[rgb[3 * i + 1]] + t.b[rgb[3 * i + 2]];
    const uint8_t v = static_cast<uint8_t>(s / 10000u);
    out[2 * i] = v;
    out[2 * i + 1] = v;
  }
}

// Multiplies directly, with any divisor and any repeat count; out holds pixels * repeat bytes, and
// the divisor is expected to be nonzero.
void GrayWeightedRef(const uint8_t* rgb, uint8_t* out, size_t pixels, int32_t wR, int32_t wG,
                     int32_t wB, int32_t divisor, int repeat) {
  for (size_t i = 0; i < pixels; ++i) {
    const uint32_t s = rgb[3 * i] * static_cast<uint32_t>(wR) +
                       rgb[3 * i + 1] * static_cast<uint32_t>(wG) +
                       rgb[3 * i + 2] * static_cast<uint32_t>(wB);
    const uint8_t v = static_cast<uint8_t>(s / static_cast<uint32_t>(divisor));
    for (int r = 0; r < repeat; ++r) out[i * repeat + r] = v;
  }
}

// channel is the byte offset inside each 3-byte pixel; a repeat of 2 doubles every byte, and any
// other value writes one byte per pixel.
void GrayChannel(const uint8_t* __restrict rgb, uint8_t* __restrict out, size_t pixels,
                 unsigned channel, int repeat) {
  const uint8_t* src = rgb + channel;
  if (repeat == 2) {
    for (size_t i = 0; i < pixels; ++i) {
      out[2 * i] = src[3 * i];
      out[2 * i + 1] = src[3 * i];
    }
  } else {
    for (size_t i = 0; i < pixels; ++i) out[i] = src[3 * i];
  }
}

// Each input line is the whole R plane, then G, then B, each width bytes; output lines are the
// same 3 * width bytes interleaved, so with width 2, R0 R1 G0 G1 B0 B1 becomes R0 G0 B0 R1 G1 B1.
void PlanarToPixels(const uint8_t* __restrict in, uint8_t* __restrict out, size_t width,
                    size_t lines) {
  for (size_t l = 0; l < lines; ++l) {
    const uint8_t* r = in + l * 3 * width;
    const uint8_t* g = r + width;
    const uint8_t* b = g + width;
    uint8_t* o = out + l * 3 * width;
    for (size_t k = 0; k < width; ++k) {
      o[3 * k] = r[k];
      o[3 * k + 1] = g[k];
      o[3 * k + 2] = b[k];
    }
  }
}

// Exact inverse of PlanarToPixels over the same 3 * width bytes per line.
void PixelsToPlanar(const uint8_t* __restrict in, uint8_t* __restrict out, size_t width,
                    size_t lines) {
  for (size_t l = 0; l < lines; ++l) {
    const uint8_t* s = in + l * 3 * width;
    uint8_t* r = out + l * 3 * width;
    uint8_t* g = r + width;
    uint8_t* b = g + width;
    for (size_t k = 0; k < width; ++k) {
      r[k] = s[3 * k];
      g[k] = s[3 * k + 1];
      b[k] = s[3 * k + 2];
    }
  }
}

namespace {
// Eight lookups gathered into one 64-bit store: the loop is bound by the table loads, so
// byte stores would only add to the load/store traffic.
inline uint64_t Look8(const uint8_t* s, const uint8_t* t0, const uint8_t* t1, const uint8_t* t2,
                      const uint8_t* t3, const uint8_t* t4, const uint8_t* t5, const uint8_t* t6,
                      const uint8_t* t7) {
  // Byte k of the result is table k applied to s[k], in little-endian order, so StoreLe64 puts it
  // at out[k].
  return static_cast<uint64_t>(t0[s[0]]) | static_cast<uint64_t>(t1[s[1]]) << 8 |
         static_cast<uint64_t>(t2[s[2]]) << 16 | static_cast<uint64_t>(t3[s[3]]) << 24 |
         static_cast<uint64_t>(t4[s[4]]) << 32 | static_cast<uint64_t>(t5[s[5]]) << 40 |
         static_cast<uint64_t>(t6[s[6]]) << 48 | static_cast<uint64_t>(t7[s[7]]) << 56;
}

// Bytes are laid out explicitly, so the order is the same on any host; memcpy allows an unaligned
// destination.
inline void StoreLe64(uint8_t* p, uint64_t v) {
  uint8_t b[8];
  for (int k = 0; k < 8; ++k) b[k] = static_cast<uint8_t>(v >> (8 * k));
  std::memcpy(p, b, 8);
}
}  // namespace

// tables[0] is never read: channels use tables[1] to tables[3], and one-byte pixels use tables[1].
// Pixel sizes other than 1 and 3 go to ApplyGammaRef.
void ApplyGamma(const uint8_t* __restrict in, uint8_t* __restrict out, size_t bytes,
                uint32_t bytesPerPixel, const uint8_t (*tables)[256]) {
  if (bytesPerPixel == 1) {
    const uint8_t* t = tables[1];
    size_t i = 0;
    // Sixteen bytes per round in two 8-byte stores; the bytes left over are looked up one at a
    // time.
    for (; i + 16 <= bytes; i += 16) {
      StoreLe64(out + i, Look8(in + i, t, t, t, t, t, t, t, t));
      StoreLe64(out + i + 8, Look8(in + i + 8, t, t, t, t, t, t, t, t));
    }
    for (; i < bytes; ++i) out[i] = t[in[i]];
    return;
  }
  if (bytesPerPixel == 3) {
    // 24 bytes (eight pixels) per round, so each byte position has a fixed table.
    const uint8_t* a = tables[1];
    const uint8_t* b = tables[2];
    const uint8_t* c = tables[3];
    size_t i = 0;
    for (; i + 24 <= bytes; i += 24) {
      // The table pattern follows each byte's offset mod 3: the second word starts at offset 8,
      // which is channel 2 (c), and the third at 16, which is channel 1 (b).
      StoreLe64(out + i, Look8(in + i, a, b, c, a, b, c, a, b));
      StoreLe64(out + i + 8, Look8(in + i + 8, c, a, b, c, a, b, c, a));
      StoreLe64(out + i + 16, Look8(in + i + 16, b, c, a, b, c, a, b, c));
    }
    for (; i + 3 <= bytes; i += 3) {
      out[i] = a[in[i]];
      out[i + 1] = b[in[i + 1]];
      out[i + 2] = c[in[i + 2]];
    }
    return;
  }
  ApplyGammaRef(in, out, bytes, bytesPerPixel, tables);
}

// Channel j is i % bytesPerPixel; the first three channels use tables[1] to tables[3], and any
// byte after them, such as the fourth of a 4-byte pixel, is copied unchanged.
void ApplyGammaRef(const uint8_t* in, uint8_t* out, size_t bytes, uint32_t bytesPerPixel,
                   const uint8_t (*tables)[256]) {
  for (size_t i = 0; i < bytes; ++i) {
    const size_t j = i % bytesPerPixel;
    out[i] = j < 3 ? tables[j + 1][in[i]] : in[i];
  }
}

// Each output byte takes eight input bytes, first byte in the top bit; a byte at or below
// threshold gives 1. With threshold 127 the inputs 0, 255, 0, 0, 255, 255, 255, 255 give 0xB0.
void PackLineart(const uint8_t* __restrict in, uint8_t* __restrict out, size_t outBytes,
                 uint8_t threshold) {
  for (size_t o = 0; o < outBytes; ++o) {
    const uint8_t* p = in + 8 * o;
    unsigned bits = 0;
    for (int k = 0; k < 8; ++k) bits |= static_cast<unsigned>(p[k] <= threshold) << (7 - k);
    out[o] = static_cast<uint8_t>(bits);
  }
}

// Same bits as PackLineart, reached the other way: all bits start at 1 and each input above
// threshold clears its bit.
void PackLineartRef(const uint8_t* in, uint8_t* out, size_t outBytes, uint8_t threshold) {
  std::memset(out, 0xFF, outBytes);
  for (size_t i = 0; i < outBytes * 8; ++i)
    if (in[i] > threshold) out[i >> 3] &= static_cast<uint8_t>(~(0x80u >> (i & 7)));
}

// ---- error diffusion ----

void DiffuseErrorsRef(const uint8_t* in, size_t w, size_t lines, uint32_t firstLine,
                      int16_t* errors, uint8_t* out, size_t bits) {
  // Works in darkness (255 - pixel). errors holds two rows: by the parity of the absolute line
  // number firstLine + l, one row is this line's own (A) and the other holds the line above (B).
  // out's bits are expected to be 1 already: only white pixels clear their bit, and only positions
  // below bits are touched.
  for (size_t l = 0; l < lines; ++l) {
    const uint32_t n = firstLine + static_cast<uint32_t>(l);
    int16_t* A = errors + ((n & 1) ? 0 : w);
    const int16_t* B = errors + ((n & 1) ? w : 0);
    const uint8_t* cur = in + l * w;
    // The block's last line is compared with itself, so the vertical terms of the edge test are
    // zero.
    const uint8_t* next = l + 1 < lines ? cur + w : cur;
    const size_t base = l * w;
    for (size_t x = 0; x < w; ++x) {
      const int a = 255 - cur[x];
      const int b = 255 - next[x];
      int c, d, up, upRight;
      const int upLeft = B[x];
      // At the line's last pixel the pixel stands in for its right neighbours, and the entry above
      // stands in for all three errors of the line above.
      if (x + 1 < w) {
        c = 255 - cur[x + 1];
        d = 255 - next[x + 1];
        up = B[x + 1];
        upRight = B[x + 2];
      } else {
        c = a;
        d = b;
        up = upRight = upLeft;
      }
      // A[x] holds the stored error of the left neighbour, since each pixel writes A[x + 1].
      // Weights 7, 3, 5 and 1 sum to 16: a left error of 16 with zero above gives 7 * 16 / 16 = 7.
      int err = (7 * A[x] + 3 * upRight + 5 * up + upLeft) / 16;
      const int edge = std::abs(a - b) + std::abs(a - c) + std::abs(d - b) + std::abs(d - c);
      if (edge > 70) err = 0;  // keep strong edges sharp
      const int v = a + err;
      int stored;
      // Black stores v - 255, which is zero or negative (v = 200 stores -55). Above 255 it stores
      // 0, and white stores v, with negative values raised to 0.
      if (v > 255) {
        stored = 0;  // black
      } else if (v >= 128) {
        stored = v - 255;  // black
      } else {
        stored = v < 0 ? 0 : v;  // white
        const size_t p = base + x;
        if (p < bits) ClearBit(out, p);
      }
      A[x + 1] = static_cast<int16_t>(stored);
    }
  }
}

namespace {

// What one line's chain of pixels needs apart from the error of its left neighbour: the
// darkness of each pixel, -1 or 0 (the edge test drops the error), and the three errors of
// the line above weighted and summed (for the second line of a pair this comes as it goes).
struct DiffusionLine {
  int16_t* a;
  // Used as an AND mask on the weighted error: -1 keeps the error and 0 drops it.
  int16_t* keep;
  uint8_t* black;  // 0xFF for a black pixel, 0 for a white one
};

// Applies the same edge test as DiffuseErrorsRef ahead of time. The last pixel stands in for its
// right neighbours, so its edge sum is 2 * |a - b|. Expects w >= 1.
void PrepareDiffusionLine(const uint8_t* __restrict cur, const uint8_t* __restrict next, size_t w,
                          const DiffusionLine& L) {
  for (size_t x = 0; x + 1 < w; ++x) {
    const int a = 255 - cur[x], b = 255 - next[x], c = 255 - cur[x + 1], d = 255 - next[x + 1];
    L.a[x] = static_cast<int16_t>(a);
    L.keep[x] = std::abs(a - b) + std::abs(a - c) + std::abs(d - b) + std::abs(d - c) > 70 ? 0 : -1;
  }
  const int a = 255 - cur[w - 1], b = 255 - next[w - 1];
  L.a[w - 1] = static_cast<int16_t>(a);
  L.keep[w - 1] = 2 * std::abs(a - b) > 70 ? 0 : -1;
}

// For pixel x the sum is 3 * upRight + 5 * up + upLeft, from B[x + 2], B[x + 1] and B[x]; at the
// last pixel all three are B[w - 1], hence 9 times it.
void PrepareAboveSums(const int16_t* __restrict B, size_t w, int16_t* __restrict sums) {
  for (size_t x = 0; x + 1 < w; ++x)
    sums[x] = static_cast<int16_t>(3 * B[x + 2] + 5 * B[x + 1] + B[x]);
  sums[w - 1] = static_cast<int16_t>(9 * B[w - 1]);
}

// One pixel: its stored error from the left neighbour's, and whether it is black. No branch
// on the pixel's value, so the time does not depend on the content.
inline int DiffuseStep(int left, int above, int a, int keep, uint8_t* black) {
  // Same result as the branches of DiffuseErrorsRef. inRange is -1 for 0 <= v <= 255 and dark is
  // -1 for v >= 128, so v = 200 stores -55 and is black, v = 300 stores 0 and is black, and v =
  // -10 stores 0 and is white.
  const int v = a + (((7 * left + above) / 16) & keep);
  // Masks, not conditions: the compiler would otherwise branch on v.
  const int inRange = -static_cast<int>(static_cast<unsigned>(v) <= 255u);  // else 0
  const int dark = (127 - v) >> 31;                                         // v >= 128
  *black = static_cast<uint8_t>(dark);
  return (v - (255 & dark)) & inRange;
}

// The left error starts at A[0]; each pixel's stored value is both written to A[x + 1] and carried
// in left to the next pixel, so A[w] ends with the line's last error.
void DiffuseLine(const DiffusionLine& L, const int16_t* __restrict sums, int16_t* __restrict A,
                 size_t w) {
  const int16_t* __restrict a = L.a;
  const int16_t* __restrict keep = L.keep;
  uint8_t* __restrict black = L.black;
  int left = A[0];
  for (size_t x = 0; x < w; ++x) {
    left = DiffuseStep(left, sums[x], a[x], keep[x], black + x);
    A[x + 1] = static_cast<int16_t>(left);
  }
}

// A line E whose above sums are known and the line O below it, whose left start does not
// depend on E's end: O's pixel x - 1 follows E's pixel x, taking E's errors as they appear
// (kept in registers: the pointers do not alias), so the two chains of dependent steps
// overlap.
void DiffusePair(const DiffusionLine& E, const int16_t* __restrict sums, int16_t* __restrict AE,
                 const DiffusionLine& O, int16_t* __restrict AO, size_t w) {
  const int16_t* __restrict ea = E.a;
  const int16_t* __restrict ek = E.keep;
  uint8_t* __restrict eb = E.black;
  const int16_t* __restrict oa = O.a;
  const int16_t* __restrict ok = O.keep;
  uint8_t* __restrict ob = O.black;
  // O's pixel y sums E's errors at entries y, y + 1 and y + 2.
  int prev = AE[0];
  // E's pixel 0 goes first so that O's pixel x - 1 can use E's entries x - 1, x and x + 1 (prev,
  // cur, next) as soon as E's pixel x is done.
  int cur = DiffuseStep(prev, sums[0], ea[0], ek[0], eb);
  AE[1] = static_cast<int16_t>(cur);
  int lo = AO[0];
  for (size_t x = 1; x < w; ++x) {
    const int next = DiffuseStep(cur, sums[x], ea[x], ek[x], eb + x);
    AE[x + 1] = static_cast<int16_t>(next);
    lo = DiffuseStep(lo, 3 * next + 5 * cur + prev, oa[x - 1], ok[x - 1], ob + x - 1);
    AO[x] = static_cast<int16_t>(lo);
    prev = cur;
    cur = next;
  }
  // The last pixel takes the error above it nine times (prev: entry w - 1).
  AO[w] = static_cast<int16_t>(DiffuseStep(lo, 9 * prev, oa[w - 1], ok[w - 1], ob + w - 1));
}

// The black bytes of n pixels into the bits from position p on (bits already 1).
void PackBlack(const uint8_t* black, size_t n, size_t p, uint8_t* out, size_t bits,
               void (*pack)(const uint8_t*, uint8_t*, size_t, uint8_t)) {
  // Nothing is written past bits. Single bits are written up to a byte boundary, then whole bytes
  // through the pack kernel, then single bits for the remainder; with p = 5, bits 5 to 7 go one at
  // a time before whole bytes start at bit 8.
  if (p >= bits) return;
  n = std::min(n, bits - p);
  size_t i = 0;
  for (; i < n && ((p + i) & 7); ++i)
    if (!black[i]) ClearBit(out, p + i);
  const size_t whole = (n - i) / 8;
  uint8_t* o = out + (p + i) / 8;
  // Black flags are 0xFF, above 127, so the kernel writes 0 for black and 1 for white; the loop
  // below turns each byte over, and whole bytes are written outright, not cleared bit by bit.
  pack(black + i, o, whole, 127);  // 1 where the byte is 0: white, so turned over
  for (size_t k = 0; k < whole; ++k) o[k] = static_cast<uint8_t>(~o[k]);
  for (i += 8 * whole; i < n; ++i)
    if (!black[i]) ClearBit(out, p + i);
}

}  // namespace

// In int16 entries: four rows of w for two lines' darkness and keep masks, one row of w for the
// above sums, and w more entries that hold the 2w black flag bytes, plus 8 to spare.
size_t DiffusionScratchEntries(size_t width) { return 6 * width + 8; }

void DiffuseErrors(const uint8_t* in, size_t w, size_t lines, uint32_t firstLine, int16_t* errors,
                   uint8_t* out, size_t bits, int16_t* scratch,
                   void (*pack)(const uint8_t* in, uint8_t* out, size_t outBytes,
                                uint8_t threshold)) {
  // Narrower lines go to the reference form, since the prepared forms read pixel x + 1 and the
  // entries next to it.
  if (w < 2) return DiffuseErrorsRef(in, w, lines, firstLine, errors, out, bits);
  uint8_t* blacks = reinterpret_cast<uint8_t*>(scratch + 5 * w);
  const DiffusionLine L[2] = {{scratch, scratch + w, blacks},
                              {scratch + 2 * w, scratch + 3 * w, blacks + w}};
  int16_t* sums = scratch + 4 * w;
  // An odd absolute line's own row starts at errors and an even one's at errors + w; the line
  // above uses the other row, as in DiffuseErrorsRef.
  auto row = [&](size_t l, bool ownRow) {  // the line's own row (A) or the one above (B)
    const bool odd = ((firstLine + l) & 1) != 0;
    return errors + (odd == ownRow ? 0 : w);
  };
  auto prepare = [&](size_t l, const DiffusionLine& d) {
    const uint8_t* cur = in + l * w;
    PrepareDiffusionLine(cur, l + 1 < lines ? cur + w : cur, w, d);
  };
  for (size_t l = 0; l < lines;) {
    prepare(l, L[0]);
    PrepareAboveSums(row(l, false), w, sums);
    // An even line's left start is the end of the odd line before it; an odd line's is the
    // fixed first entry, so an even line pairs with the odd line below it.
    if (((firstLine + l) & 1) == 0 && l + 1 < lines) {
      prepare(l + 1, L[1]);
      DiffusePair(L[0], sums, row(l, true), L[1], row(l + 1, true), w);
      // The two lines' black flags lie back to back in scratch, so both lines' 2w pixels pack in
      // one call starting at bit l * w.
      PackBlack(L[0].black, 2 * w, l * w, out, bits, pack);
      l += 2;
    } else {
      DiffuseLine(L[0], sums, row(l, true), w);
      PackBlack(L[0].black, w, l * w, out, bits, pack);
      l += 1;
    }
  }
}

// Each 6-byte group holds four Y values, then Cr, then Cb. The four Y values become a 2 x 2 block
// of RGB pixels across two output lines, in the order top left, bottom left, top right, bottom
// right. Chroma coefficients are in units of 1/2000 of Y: Y = 100 with Cr = Cb = 128 gives 200000
// / 2000 = 100 on every channel.
void Q3YccPairRef(const uint8_t* in, uint8_t* top, uint8_t* bottom, size_t groups,
                  const YccCoefficients& k, const YccLut& lut) {
  const uint8_t* s = in;
  for (size_t g = 0; g < groups; ++g, s += 6) {
    const int64_t cr = s[4] - 128;
    const int64_t cb = s[5] - 128;
    const int64_t dR = int64_t{k.crR} * cr;
    const int64_t dG = int64_t{k.crG} * cr + int64_t{k.cbG} * cb;
    const int64_t dB = int64_t{k.cbB} * cb;
    uint8_t* px[4] = {top + 6 * g, bottom + 6 * g, top + 6 * g + 3, bottom + 6 * g + 3};
    for (int i = 0; i < 4; ++i) {
      const int64_t y = 2000 * static_cast<int64_t>(s[i]);
      uint8_t r = ClampByte((y + dR) / 2000);
      uint8_t gg = ClampByte((y + dG) / 2000);
      uint8_t b = ClampByte((y + dB) / 2000);
      // The three lookup tables apply only when the first one is set.
      if (lut.lut[0]) {
        r = lut.lut[0][r];
        gg = lut.lut[1][gg];
        b = lut.lut[2][b];
      }
      px[i][0] = r;
      px[i][1] = gg;
      px[i][2] = b;
    }
  }
}

namespace {
// Maps values from -384 to 639 onto indexes 0 to 1023 and clamps the rest: -384 gives 0, 0 gives
// 384, and 700 gives 1023.
inline int YccClampIndex(int64_t v) {
  constexpr int kLow = -384, kSize = 1024;
  if (v < kLow) return 0;
  if (v >= kLow + kSize) return kSize - 1;
  return static_cast<int>(v - kLow);
}
}  // namespace

// Each column's Cb and Cr serve both the even and the odd line. The 1024-entry tables take results
// outside the byte range through YccClampIndex, so each table decides what an out-of-range value
// becomes.
void Ycc422PairRef(const uint8_t* yEven, const uint8_t* yOdd, const uint8_t* cbRow,
                   const uint8_t* crRow, uint8_t* even, uint8_t* odd, size_t width,
                   const YccCoefficients& k, const uint8_t (*tables)[1024]) {
  for (size_t x = 0; x < width; ++x) {
    const int64_t cr = crRow[x] - 128, cb = cbRow[x] - 128;
    const int64_t dR = int64_t{k.crR} * cr, dG = int64_t{k.crG} * cr + int64_t{k.cbG} * cb,
                  dB = int64_t{k.cbB} * cb;
    const int64_t ye = 2000 * static_cast<int64_t>(yEven[x]);
    const int64_t yo = 2000 * static_cast<int64_t>(yOdd[x]);
    even[3 * x] = tables[0][YccClampIndex((ye + dR) / 2000)];
    even[3 * x + 1] = tables[1][YccClampIndex((ye + dG) / 2000)];
    even[3 * x + 2] = tables[2][YccClampIndex((ye + dB) / 2000)];
    odd[3 * x] = tables[0][YccClampIndex((yo + dR) / 2000)];
    odd[3 * x + 1] = tables[1][YccClampIndex((yo + dG) / 2000)];
    odd[3 * x + 2] = tables[2][YccClampIndex((yo + dB) / 2000)];
  }
}

// Produces the 6-byte groups Q3YccPairRef reads, taking the four pixels of each 2 x 2 block in the
// same order. Y is the weighted sum truncated to a byte, and Cr and Cb are the average of the four
// pixels' truncated chroma terms, cast to a byte.
void RgbPairToQ3YccRef(const uint8_t* top, const uint8_t* bottom, uint8_t* o, size_t groups,
                       const RgbToYccWeights& w) {
  const double kr = w.kr, kg = w.kg, kb = w.kb;
  const double crDiv = 2 - 2 * kr, cbDiv = 2 - 2 * kb;
  for (size_t g = 0; g < groups; ++g) {
    const uint8_t* px[4] = {top + 6 * g, bottom + 6 * g, top + 6 * g + 3, bottom + 6 * g + 3};
    // 64-bit sums and safe truncation: odd weights (NaN, huge) must not become undefined.
    int64_t crSum = 0, cbSum = 0;
    for (int i = 0; i < 4; ++i) {
      const double r = px[i][0], gg = px[i][1], b = px[i][2];
      const double y = kr * r + kg * gg + kb * b;
      o[i] = ClampByte(TruncToI32(y));
      crSum += TruncToI32((r - y) / crDiv - 128);
      cbSum += TruncToI32((b - y) / cbDiv - 128);
    }
    // A zero average is full-scale chroma: 0 would wrap to the opposite hue.
    const int64_t cr = crSum / 4, cb = cbSum / 4;
    o[4] = cr == 0 ? 255 : static_cast<uint8_t>(cr);
    o[5] = cb == 0 ? 255 : static_cast<uint8_t>(cb);
    o += 6;
  }
}

namespace {
// Reverses pixel order in each line while keeping the bytes inside a pixel in order: with width 3,
// P0 P1 P2 becomes P2 P1 P0. A fixed B lets the inner copy unroll.
template <size_t B>
void MirrorFixed(const uint8_t* __restrict in, uint8_t* __restrict out, size_t width,
                 size_t lines) {
  const size_t lineBytes = width * B;
  for (size_t l = 0; l < lines; ++l) {
    const uint8_t* s = in + l * lineBytes;
    uint8_t* d = out + l * lineBytes + lineBytes - B;
    for (size_t k = 0; k < width; ++k) {
      for (size_t j = 0; j < B; ++j) d[j] = s[j];
      s += B;
      d -= B;
    }
  }
}
}  // namespace

// Pixels of 1 to 4 bytes use the fixed-size forms; any other size uses the memcpy form.
void MirrorLines(const uint8_t* in, uint8_t* out, size_t width, size_t bytesPerPixel,
                 size_t lines) {
  switch (bytesPerPixel) {
    case 1: return MirrorFixed<1>(in, out, width, lines);
    case 2: return MirrorFixed<2>(in, out, width, lines);
    case 3: return MirrorFixed<3>(in, out, width, lines);
    case 4: return MirrorFixed<4>(in, out, width, lines);
    default: return MirrorLinesRef(in, out, width, bytesPerPixel, lines);
  }
}

void MirrorLinesRef(const uint8_t* in, uint8_t* out, size_t width, size_t bytesPerPixel,
                    size_t lines) {
  const size_t lineBytes = width * bytesPerPixel;
  for (size_t l = 0; l < lines; ++l)
    for (size_t k = 0; k < width; ++k)
      std::memcpy(out + l * lineBytes + (width - 1 - k) * bytesPerPixel,
                  in + l * lineBytes + k * bytesPerPixel, bytesPerPixel);
}

// ---- bilinear rows ----

namespace {
// pmulhrsw on one lane: a * b / 2^15, rounded half up.
inline int32_t MulHrs(int32_t a, int32_t b) { return (a * b + 0x4000) >> 15; }
constexpr int32_t kBilinearBias = 4;
}  // namespace

int16_t BilinearWeight(double fraction) {
  const double w = fraction * 32768 + 0.5;
  return static_cast<int16_t>(w >= 32767 ? 32767 : (w > 0 ? w : 0));
}

// For 3-byte pixels only the leading columns are counted whose offset leaves 8 readable source
// bytes; counting stops at the first that does not. For other sizes each group of eight pixels
// gets a 16-byte window, clamped so it stays inside the source, and pshufb indexes for the two
// source bytes of each pixel, with 0x80 zeroing the high byte of each 16-bit lane. fits is set
// only if every pair lies inside the window, and no group fits when the source is under 16 bytes.
void FinishBilinearColumns(BilinearColumns* c, BilinearGroup* groups) {
  c->wide = 0;
  c->groups = groups;
  if (c->bpp == 3) {
    while (c->wide < c->pixels && uint64_t{c->off[c->wide]} + 8 <= c->srcBytes) ++c->wide;
    return;
  }
  for (size_t g = 0; g < c->pixels / 8; ++g) {
    BilinearGroup& gr = groups[g];
    gr.fits = 0;
    if (c->srcBytes < 16) continue;
    const uint32_t base =
        static_cast<uint32_t>(std::min<uint64_t>(c->off[8 * g], c->srcBytes - 16));
    gr.base = base;
    bool fits = true;
    for (size_t k = 0; k < 8; ++k) {
      // At the end of the source a byte pairs with itself, as in BilinearRow.
      const uint64_t o0 = c->off[8 * g + k], o1 = o0 + 1 < c->srcBytes ? o0 + 1 : o0;
      fits = fits && o0 >= base && o1 - base < 16;
      gr.first[2 * k] = static_cast<uint8_t>(o0 - base);
      gr.second[2 * k] = static_cast<uint8_t>(o1 - base);
      gr.first[2 * k + 1] = gr.second[2 * k + 1] = 0x80;
    }
    gr.fits = fits;
  }
}

// Horizontal pass, results kept with 7 fractional bits. With s0 = 10, s1 = 20 and weight 16384:
// 1280 + MulHrs(1280, 16384) = 1280 + 640 = 1920, which is 15.0 * 128. The right neighbour is one
// pixel on, or the pixel itself at the end of the source.
void BilinearRow(const uint8_t* __restrict src, const BilinearColumns& c, int16_t* __restrict row,
                 size_t from, size_t to) {
  const size_t bpp = c.bpp;
  for (size_t x = from; x < to; ++x) {
    const uint64_t o0 = c.off[x], o1 = o0 + bpp < c.srcBytes ? o0 + bpp : o0;
    for (size_t j = 0; j < bpp; ++j) {
      const int32_t s0 = src[o0 + j], s1 = src[o1 + j];
      row[x * bpp + j] = static_cast<int16_t>(s0 * 128 + MulHrs((s1 - s0) * 128, c.w[x]));
    }
  }
}

// Vertical pass between two horizontal rows, then the 7 fractional bits are dropped. With r0 =
// 1920, r1 = 2560 and weight 16384: 1920 + 320 = 2240, and (2240 + 4) >> 7 = 17.
void BilinearBlend(const int16_t* __restrict r0, const int16_t* __restrict r1, int16_t w,
                   uint8_t* __restrict out, size_t n) {
  for (size_t b = 0; b < n; ++b) {
    const int32_t v = r0[b] + MulHrs(r1[b] - r0[b], w);
    out[b] = static_cast<uint8_t>((v + kBilinearBias) >> 7);
  }
}

namespace {
// The vector forms need SSSE3 (pshufb); AVX2 implies it on every processor that has it.
bool HasSsse3(uint32_t f) { return (f & kCpuSsse3) != 0; }
bool HasAvx2(uint32_t f) { return (f & kCpuAvx2) != 0 && HasSsse3(f); }
}  // namespace

bool GrayWeightsFitVector(int32_t wR, int32_t wG, int32_t wB) {
  // pmaddwd takes signed 16-bit weights; the three products then sum exactly in 32 bits.
  auto fits = [](int32_t w) { return w >= -32768 && w <= 32767; };
  return fits(wR) && fits(wG) && fits(wB);
}

// Each of these selectors tries AVX2, then SSSE3, then falls back to the scalar kernel, and
// returns the kernel with its name.
Kernel<PlaneKernel> SelectPlanarToPixels(uint32_t f) {
  if (HasAvx2(f)) return {&PlanarToPixelsAvx2, "avx2"};
  if (HasSsse3(f)) return {&PlanarToPixelsSsse3, "ssse3"};
  return {&PlanarToPixels, "scalar"};
}

Kernel<PlaneKernel> SelectPixelsToPlanar(uint32_t f) {
  if (HasAvx2(f)) return {&PixelsToPlanarAvx2, "avx2"};
  if (HasSsse3(f)) return {&PixelsToPlanarSsse3, "ssse3"};
  return {&PixelsToPlanar, "scalar"};
}

Kernel<LineartKernel> SelectLineart(uint32_t f) {
  if (HasAvx2(f)) return {&PackLineartAvx2, "avx2"};
  if (HasSsse3(f)) return {&PackLineartSsse3, "ssse3"};
  return {&PackLineart, "scalar"};
}

// Vector forms exist only for 1-byte pixels; every other size gets the scalar dispatcher.
Kernel<MirrorKernel> SelectMirror(uint32_t f, size_t bytesPerPixel) {
  if (bytesPerPixel == 1 && HasAvx2(f)) return {&MirrorGrayAvx2, "avx2"};
  if (bytesPerPixel == 1 && HasSsse3(f)) return {&MirrorGraySsse3, "ssse3"};
  return {&MirrorLines, "scalar"};
}

// Null means no vector form applies; the AVX2 form needs the coefficients to pass YccFitsFloat.
Q3YccKernel SelectQ3Ycc(uint32_t f, const YccCoefficients& k) {
  return HasAvx2(f) && YccFitsFloat(k) ? &Q3YccPairAvx2 : nullptr;
}

Ycc422Kernel SelectYcc422(uint32_t f, const YccCoefficients& k) {
  return HasAvx2(f) && YccFitsFloat(k) ? &Ycc422PairAvx2 : nullptr;
}

// Only AVX2 has bilinear forms; otherwise both pointers are null.
BilinearKernels SelectBilinear(uint32_t f) {
  if (HasAvx2(f)) return {&BilinearRowAvx2, &BilinearBlendAvx2};
  return {nullptr, nullptr};
}

RgbToYccKernel SelectRgbToYcc(uint32_t f, const RgbToYccWeights& w) {
  return HasAvx2(f) && RgbToYccFitsVector(w) ? &RgbPairToQ3YccAvx2 : nullptr;
}

bool YccFitsFloat(const YccCoefficients& k) {
  // |2000 Y| < 2^19 and |chroma term| <= 2^16 * 128 = 2^23: every product and sum is an
  // integer below 2^24, exact in a float.
  auto small = [](int64_t v) { return v >= -65536 && v <= 65536; };
  // nScale must be exactly 2000, the scale the reference forms use.
  return k.nScale == 2000 && small(k.crR) && small(k.cbB) &&
         small(std::abs(int64_t{k.crG}) + std::abs(int64_t{k.cbG}));
}

bool RgbToYccFitsVector(const RgbToYccWeights& w) {
  // |Y| <= 3 * 100 * 255 and |(R - Y) / div| <= 76755 / 0.01: four of them sum inside 32
  // bits, and nothing is NaN or infinite, so the vector truncation equals the scalar one.
  auto weight = [](double k) { return k >= -100 && k <= 100; };
  // Every comparison is false for NaN, so a NaN weight or divisor is refused; divisors smaller
  // than 0.01 in size are refused too.
  auto divisor = [](double d) { return (d >= 0.01 && d <= 1e6) || (d <= -0.01 && d >= -1e6); };
  return weight(w.kr) && weight(w.kg) && weight(w.kb) && divisor(2 - 2 * w.kr) && divisor(2 - 2 * w.kb);
}

// Weights outside the signed 16-bit range force the scalar form whatever the processor. A repeat
// of 2 picks the two-byte forms, and any other value picks the one-byte forms.
Kernel<GrayKernel> SelectGrayWeighted(uint32_t f, int repeat, const GrayTables& t) {
  const bool two = repeat == 2;
  if (GrayWeightsFitVector(t.wR, t.wG, t.wB)) {
    if (HasAvx2(f)) return {two ? &GrayWeighted16Avx2 : &GrayWeighted8Avx2, "avx2"};
    if (HasSsse3(f)) return {two ? &GrayWeighted16Ssse3 : &GrayWeighted8Ssse3, "ssse3"};
  }
  return {two ? &GrayWeighted16 : &GrayWeighted8, "scalar"};
}

}  // namespace kqimg
