// Vector forms of the pixel-format kernels. Every function carries its instruction set as a
// target attribute instead of a global -m flag, so the library still loads on baseline x86-64;
// callers reach them only through the Select functions, which check the feature mask.
#include <immintrin.h>

#include <array>
#include <cstring>

#include "image/kernels.h"

#define KQ_SSSE3 __attribute__((target("ssse3")))
#define KQ_AVX2 __attribute__((target("avx2")))

namespace kqimg {

namespace {

using Mask = std::array<uint8_t, 16>;
constexpr uint8_t kZ = 0x80;  // pshufb writes 0

// Planes to triplets: output block `block` (16 bytes of 48) takes from plane `src` the bytes
// whose position there is a sample of that plane.
constexpr Mask PackMask(int block, int src) {
  Mask m{};
  for (int i = 0; i < 16; ++i) {
    const int j = 16 * block + i;
    m[i] = j % 3 == src ? static_cast<uint8_t>(j / 3) : kZ;
  }
  return m;
}

// Triplets to planes: plane `plane` takes from input block `block` the samples it holds.
constexpr Mask UnpackMask(int plane, int block) {
  Mask m{};
  for (int p = 0; p < 16; ++p) {
    const int q = 3 * p + plane;
    m[p] = q / 16 == block ? static_cast<uint8_t>(q % 16) : kZ;
  }
  return m;
}

// Four pixels starting at byte `skip` of a register: R, G as the 16-bit pair of 32-bit lane k,
// and B alone in the low half of lane k.
constexpr Mask GrayRgMask(int skip) {
  Mask m{};
  for (int k = 0; k < 4; ++k) {
    m[4 * k] = static_cast<uint8_t>(skip + 3 * k);
    m[4 * k + 1] = kZ;
    m[4 * k + 2] = static_cast<uint8_t>(skip + 3 * k + 1);
    m[4 * k + 3] = kZ;
  }
  return m;
}
constexpr Mask GrayBMask(int skip) {
  Mask m{};
  for (int k = 0; k < 4; ++k) {
    m[4 * k] = static_cast<uint8_t>(skip + 3 * k + 2);
    m[4 * k + 1] = m[4 * k + 2] = m[4 * k + 3] = kZ;
  }
  return m;
}

constexpr std::array<std::array<Mask, 3>, 3> kPack = {{
    {PackMask(0, 0), PackMask(0, 1), PackMask(0, 2)},
    {PackMask(1, 0), PackMask(1, 1), PackMask(1, 2)},
    {PackMask(2, 0), PackMask(2, 1), PackMask(2, 2)},
}};
constexpr std::array<std::array<Mask, 3>, 3> kUnpack = {{
    {UnpackMask(0, 0), UnpackMask(0, 1), UnpackMask(0, 2)},
    {UnpackMask(1, 0), UnpackMask(1, 1), UnpackMask(1, 2)},
    {UnpackMask(2, 0), UnpackMask(2, 1), UnpackMask(2, 2)},
}};
constexpr Mask kGrayRg = GrayRgMask(0), kGrayRg4 = GrayRgMask(4);
constexpr Mask kGrayB = GrayBMask(0), kGrayB4 = GrayBMask(4);

// Division by 10000 as floor(s * M / 2^45) with M = ceil(2^45 / 10000) = 3518437209.
// M * 10000 = 2^45 + e with e = 1168 < 2^13. For any s < 2^32 write s = q * 10000 + r,
// 0 <= r <= 9999; then s * M / 2^45 = s / 10000 + s * e / (10000 * 2^45), and the error term
// is below 2^32 * 2^13 / (10000 * 2^45) = 1 / 10000, so the value stays below q + 1 and the
// floor is q: exact over the whole unsigned 32-bit range (also checked against every
// multiple of 10000 and its neighbours in the tests).
constexpr uint64_t kDivMagic = 3518437209u;
constexpr int kDivShift = 45;
static_assert(kDivMagic * 10000u - (uint64_t{1} << kDivShift) == 1168);
static_assert(1168u < (1u << (kDivShift - 32)));

KQ_SSSE3 inline __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
KQ_SSSE3 inline __m128i Load(const Mask& m) { return Load(m.data()); }
KQ_SSSE3 inline void Store(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
KQ_SSSE3 inline __m128i Or3(__m128i a, __m128i b, __m128i c) {
  return _mm_or_si128(_mm_or_si128(a, b), c);
}

KQ_AVX2 inline __m256i Load256(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
// Two 16-byte pieces, one per 128-bit lane.
KQ_AVX2 inline __m256i Load2(const uint8_t* lo, const uint8_t* hi) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(Load(lo)), Load(hi), 1);
}
KQ_AVX2 inline __m256i Masks2(const Mask& lo, const Mask& hi) { return Load2(lo.data(), hi.data()); }
KQ_AVX2 inline void Store256(uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
KQ_AVX2 inline __m256i Or3(__m256i a, __m256i b, __m256i c) {
  return _mm256_or_si256(_mm256_or_si256(a, b), c);
}

// ---- planes to triplets ----

// Pixels [k, width) of one line, 16 at a time, the rest one by one.
KQ_SSSE3 void PackLineFrom(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* o,
                           size_t k, size_t width) {
  __m128i m[3][3];
  for (int c = 0; c < 3; ++c)
    for (int s = 0; s < 3; ++s) m[c][s] = Load(kPack[c][s]);
  for (; k + 16 <= width; k += 16) {
    const __m128i vr = Load(r + k), vg = Load(g + k), vb = Load(b + k);
    for (int c = 0; c < 3; ++c)
      Store(o + 3 * k + 16 * c, Or3(_mm_shuffle_epi8(vr, m[c][0]), _mm_shuffle_epi8(vg, m[c][1]),
                                    _mm_shuffle_epi8(vb, m[c][2])));
  }
  for (; k < width; ++k) {
    o[3 * k] = r[k];
    o[3 * k + 1] = g[k];
    o[3 * k + 2] = b[k];
  }
}

// ---- triplets to planes ----

KQ_SSSE3 void UnpackLineFrom(const uint8_t* s, uint8_t* r, uint8_t* g, uint8_t* b, size_t k,
                             size_t width) {
  __m128i m[3][3];
  for (int p = 0; p < 3; ++p)
    for (int c = 0; c < 3; ++c) m[p][c] = Load(kUnpack[p][c]);
  uint8_t* planes[3] = {r, g, b};
  for (; k + 16 <= width; k += 16) {
    const __m128i v0 = Load(s + 3 * k), v1 = Load(s + 3 * k + 16), v2 = Load(s + 3 * k + 32);
    for (int p = 0; p < 3; ++p)
      Store(planes[p] + k, Or3(_mm_shuffle_epi8(v0, m[p][0]), _mm_shuffle_epi8(v1, m[p][1]),
                               _mm_shuffle_epi8(v2, m[p][2])));
  }
  for (; k < width; ++k) {
    r[k] = s[3 * k];
    g[k] = s[3 * k + 1];
    b[k] = s[3 * k + 2];
  }
}

// ---- colour to gray ----

struct GrayWeightsSse {
  __m128i rg;  // 16-bit pairs (wR, wG)
  __m128i b;   // 16-bit pairs (wB, 0)
};

inline int32_t Pair16(int32_t lo, int32_t hi) {
  return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16) |
                              static_cast<uint16_t>(lo));
}

// R*wR + G*wG + B*wB of four pixels. With 16-bit weights the sum is below 2^31 in magnitude,
// so the signed lanes hold exactly the unsigned 32-bit sum of the scalar rule.
KQ_SSSE3 inline __m128i Sum4(__m128i v, __m128i mRg, __m128i mB, const GrayWeightsSse& w) {
  return _mm_add_epi32(_mm_madd_epi16(_mm_shuffle_epi8(v, mRg), w.rg),
                       _mm_madd_epi16(_mm_shuffle_epi8(v, mB), w.b));
}

KQ_SSSE3 inline __m128i Div10000(__m128i s) {
  const __m128i m = _mm_set1_epi32(static_cast<int32_t>(kDivMagic));
  const __m128i hi = _mm_set1_epi64x(static_cast<int64_t>(0xFFFFFFFF00000000ull));
  const __m128i even = _mm_srli_epi64(_mm_mul_epu32(s, m), kDivShift);
  // Lanes 1 and 3: their quotient shifted to bit 32 of the 64-bit product, the rest masked.
  const __m128i odd = _mm_srli_epi64(_mm_mul_epu32(_mm_shuffle_epi32(s, 0xF5), m), kDivShift - 32);
  return _mm_or_si128(even, _mm_and_si128(odd, hi));
}

// Low bytes of sixteen 32-bit quotients, in order.
KQ_SSSE3 inline __m128i LowBytes(__m128i q0, __m128i q1, __m128i q2, __m128i q3) {
  const __m128i ff = _mm_set1_epi32(0xFF);
  return _mm_packus_epi16(_mm_packs_epi32(_mm_and_si128(q0, ff), _mm_and_si128(q1, ff)),
                          _mm_packs_epi32(_mm_and_si128(q2, ff), _mm_and_si128(q3, ff)));
}

// Gray of pixels [k, k + 16), reading exactly their 48 bytes.
KQ_SSSE3 inline __m128i Gray16Pixels(const uint8_t* p, const GrayWeightsSse& w) {
  const __m128i rg = Load(kGrayRg), b = Load(kGrayB), rg4 = Load(kGrayRg4), b4 = Load(kGrayB4);
  return LowBytes(Div10000(Sum4(Load(p), rg, b, w)), Div10000(Sum4(Load(p + 12), rg, b, w)),
                  Div10000(Sum4(Load(p + 24), rg, b, w)), Div10000(Sum4(Load(p + 32), rg4, b4, w)));
}

KQ_SSSE3 GrayWeightsSse SseWeights(const GrayTables& t) {
  return {_mm_set1_epi32(Pair16(t.wR, t.wG)), _mm_set1_epi32(Pair16(t.wB, 0))};
}

struct GrayWeightsAvx {
  __m256i rg;
  __m256i b;
};

KQ_AVX2 inline __m256i Sum8(__m256i v, __m256i mRg, __m256i mB, const GrayWeightsAvx& w) {
  return _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(v, mRg), w.rg),
                          _mm256_madd_epi16(_mm256_shuffle_epi8(v, mB), w.b));
}

KQ_AVX2 inline __m256i Div10000(__m256i s) {
  const __m256i m = _mm256_set1_epi32(static_cast<int32_t>(kDivMagic));
  const __m256i hi = _mm256_set1_epi64x(static_cast<int64_t>(0xFFFFFFFF00000000ull));
  const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(s, m), kDivShift);
  const __m256i odd =
      _mm256_srli_epi64(_mm256_mul_epu32(_mm256_shuffle_epi32(s, 0xF5), m), kDivShift - 32);
  return _mm256_or_si256(even, _mm256_and_si256(odd, hi));
}

// Gray of 32 pixels from their 96 bytes, in order. Register c holds pixels 8c..8c+3 in its
// low lane and 8c+4..8c+7 in its high lane; the last high lane is loaded 4 bytes early so
// that nothing past the 96 bytes is read.
KQ_AVX2 inline __m256i Gray32Pixels(const uint8_t* p, const GrayWeightsAvx& w) {
  const __m256i rg = Masks2(kGrayRg, kGrayRg), b = Masks2(kGrayB, kGrayB);
  const __m256i rgLast = Masks2(kGrayRg, kGrayRg4), bLast = Masks2(kGrayB, kGrayB4);
  const __m256i ff = _mm256_set1_epi32(0xFF);
  __m256i q[4];
  for (int c = 0; c < 4; ++c) {
    const __m256i v = Load2(p + 24 * c, p + 24 * c + (c == 3 ? 8 : 12));
    q[c] = _mm256_and_si256(Div10000(Sum8(v, c == 3 ? rgLast : rg, c == 3 ? bLast : b, w)), ff);
  }
  // The packs work per lane: dwords come out as pixels 0-3, 8-11, 16-19, 24-27 | 4-7, ...
  const __m256i u = _mm256_packus_epi16(_mm256_packs_epi32(q[0], q[1]), _mm256_packs_epi32(q[2], q[3]));
  return _mm256_permutevar8x32_epi32(u, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

KQ_AVX2 GrayWeightsAvx AvxWeights(const GrayTables& t) {
  return {_mm256_set1_epi32(Pair16(t.wR, t.wG)), _mm256_set1_epi32(Pair16(t.wB, 0))};
}

}  // namespace

KQ_SSSE3 void PlanarToPixelsSsse3(const uint8_t* in, uint8_t* out, size_t width, size_t lines) {
  for (size_t l = 0; l < lines; ++l) {
    const uint8_t* r = in + l * 3 * width;
    PackLineFrom(r, r + width, r + 2 * width, out + l * 3 * width, 0, width);
  }
}

KQ_AVX2 void PlanarToPixelsAvx2(const uint8_t* in, uint8_t* out, size_t width, size_t lines) {
  // 32 pixels give 96 output bytes in three registers: bytes 0-31 come from pixels 0-15
  // (both lanes fed by the low half), 32-63 from both halves, 64-95 from the high half.
  __m256i mA[3], mB[3], mC[3];
  for (int s = 0; s < 3; ++s) {
    mA[s] = Masks2(kPack[0][s], kPack[1][s]);
    mB[s] = Masks2(kPack[2][s], kPack[0][s]);
    mC[s] = Masks2(kPack[1][s], kPack[2][s]);
  }
  for (size_t l = 0; l < lines; ++l) {
    const uint8_t* pl[3] = {in + l * 3 * width, in + l * 3 * width + width,
                            in + l * 3 * width + 2 * width};
    uint8_t* o = out + l * 3 * width;
    size_t k = 0;
    for (; k + 32 <= width; k += 32) {
      __m256i a[3], b[3], c[3];
      for (int s = 0; s < 3; ++s) {
        const __m128i lo = Load(pl[s] + k), hi = Load(pl[s] + k + 16);
        a[s] = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(lo), mA[s]);
        b[s] = _mm256_shuffle_epi8(Load256(pl[s] + k), mB[s]);
        c[s] = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(hi), mC[s]);
      }
      Store256(o + 3 * k, Or3(a[0], a[1], a[2]));
      Store256(o + 3 * k + 32, Or3(b[0], b[1], b[2]));
      Store256(o + 3 * k + 64, Or3(c[0], c[1], c[2]));
    }
    PackLineFrom(pl[0], pl[1], pl[2], o, k, width);
  }
}

KQ_SSSE3 void PixelsToPlanarSsse3(const uint8_t* in, uint8_t* out, size_t width, size_t lines) {
  for (size_t l = 0; l < lines; ++l) {
    uint8_t* r = out + l * 3 * width;
    UnpackLineFrom(in + l * 3 * width, r, r + width, r + 2 * width, 0, width);
  }
}

KQ_AVX2 void PixelsToPlanarAvx2(const uint8_t* in, uint8_t* out, size_t width, size_t lines) {
  // Input blocks 0-2 (pixels 0-15) go to the low lanes and 3-5 (pixels 16-31) to the high
  // lanes, so the in-lane shuffles of the 16-pixel form apply unchanged.
  __m256i m[3][3];
  for (int p = 0; p < 3; ++p)
    for (int c = 0; c < 3; ++c) m[p][c] = Masks2(kUnpack[p][c], kUnpack[p][c]);
  for (size_t l = 0; l < lines; ++l) {
    const uint8_t* s = in + l * 3 * width;
    uint8_t* planes[3] = {out + l * 3 * width, out + l * 3 * width + width,
                          out + l * 3 * width + 2 * width};
    size_t k = 0;
    for (; k + 32 <= width; k += 32) {
      // Three whole loads; blends and one lane swap put blocks (0, 3), (1, 4), (2, 5) together.
      const uint8_t* p = s + 3 * k;
      const __m256i a = Load256(p), b = Load256(p + 32), c = Load256(p + 64);
      const __m256i v0 = _mm256_blend_epi32(a, b, 0xF0), v1 = _mm256_permute2x128_si256(a, c, 0x21),
                    v2 = _mm256_blend_epi32(b, c, 0xF0);
      for (int q = 0; q < 3; ++q)
        Store256(planes[q] + k, Or3(_mm256_shuffle_epi8(v0, m[q][0]), _mm256_shuffle_epi8(v1, m[q][1]),
                                    _mm256_shuffle_epi8(v2, m[q][2])));
    }
    UnpackLineFrom(s, planes[0], planes[1], planes[2], k, width);
  }
}

KQ_SSSE3 void GrayWeighted8Ssse3(const uint8_t* rgb, uint8_t* out, size_t pixels,
                                 const GrayTables& t) {
  const GrayWeightsSse w = SseWeights(t);
  size_t k = 0;
  for (; k + 16 <= pixels; k += 16) Store(out + k, Gray16Pixels(rgb + 3 * k, w));
  GrayWeighted8(rgb + 3 * k, out + k, pixels - k, t);
}

KQ_SSSE3 void GrayWeighted16Ssse3(const uint8_t* rgb, uint8_t* out, size_t pixels,
                                  const GrayTables& t) {
  const GrayWeightsSse w = SseWeights(t);
  size_t k = 0;
  for (; k + 16 <= pixels; k += 16) {
    const __m128i v = Gray16Pixels(rgb + 3 * k, w);
    Store(out + 2 * k, _mm_unpacklo_epi8(v, v));
    Store(out + 2 * k + 16, _mm_unpackhi_epi8(v, v));
  }
  GrayWeighted16(rgb + 3 * k, out + 2 * k, pixels - k, t);
}

KQ_AVX2 void GrayWeighted8Avx2(const uint8_t* rgb, uint8_t* out, size_t pixels,
                               const GrayTables& t) {
  const GrayWeightsAvx w = AvxWeights(t);
  size_t k = 0;
  for (; k + 32 <= pixels; k += 32) Store256(out + k, Gray32Pixels(rgb + 3 * k, w));
  GrayWeighted8Ssse3(rgb + 3 * k, out + k, pixels - k, t);
}

KQ_AVX2 void GrayWeighted16Avx2(const uint8_t* rgb, uint8_t* out, size_t pixels,
                                const GrayTables& t) {
  const GrayWeightsAvx w = AvxWeights(t);
  size_t k = 0;
  for (; k + 32 <= pixels; k += 32) {
    const __m256i v = Gray32Pixels(rgb + 3 * k, w);
    const __m256i lo = _mm256_unpacklo_epi8(v, v);  // pixels 0-7 | 16-23, each twice
    const __m256i hi = _mm256_unpackhi_epi8(v, v);  // pixels 8-15 | 24-31
    Store256(out + 2 * k, _mm256_permute2x128_si256(lo, hi, 0x20));
    Store256(out + 2 * k + 32, _mm256_permute2x128_si256(lo, hi, 0x31));
  }
  GrayWeighted16Ssse3(rgb + 3 * k, out + 2 * k, pixels - k, t);
}

// ---- lineart ----

namespace {
// Pixel order reversed inside each 8-byte half, so that the move mask puts the first pixel
// of a byte into its top bit.
constexpr Mask kReverse8 = {7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8};
}  // namespace

KQ_SSSE3 void PackLineartSsse3(const uint8_t* in, uint8_t* out, size_t outBytes, uint8_t threshold) {
  const __m128i t = _mm_set1_epi8(static_cast<char>(threshold));
  const __m128i rev = Load(kReverse8);
  size_t o = 0;
  for (; o + 2 <= outBytes; o += 2) {
    const __m128i v = Load(in + 8 * o);
    const __m128i black = _mm_cmpeq_epi8(_mm_min_epu8(v, t), v);  // v <= threshold
    const uint16_t bits = static_cast<uint16_t>(_mm_movemask_epi8(_mm_shuffle_epi8(black, rev)));
    std::memcpy(out + o, &bits, 2);  // little-endian: the first byte's bits first
  }
  PackLineart(in + 8 * o, out + o, outBytes - o, threshold);
}

KQ_AVX2 void PackLineartAvx2(const uint8_t* in, uint8_t* out, size_t outBytes, uint8_t threshold) {
  const __m256i t = _mm256_set1_epi8(static_cast<char>(threshold));
  const __m256i rev = Masks2(kReverse8, kReverse8);
  size_t o = 0;
  for (; o + 4 <= outBytes; o += 4) {
    const __m256i v = Load256(in + 8 * o);
    const __m256i black = _mm256_cmpeq_epi8(_mm256_min_epu8(v, t), v);
    const uint32_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_shuffle_epi8(black, rev)));
    std::memcpy(out + o, &bits, 4);
  }
  PackLineartSsse3(in + 8 * o, out + o, outBytes - o, threshold);
}

// ---- YCC to RGB ----

namespace {

// Bytes of a 16-byte register into the low bytes of four 32-bit lanes (kZ: none).
constexpr Mask Dwords(int a, int b, int c, int d) {
  Mask m{};
  const int src[4] = {a, b, c, d};
  for (int k = 0; k < 4; ++k) {
    m[4 * k] = static_cast<uint8_t>(src[k]);
    m[4 * k + 1] = m[4 * k + 2] = m[4 * k + 3] = kZ;
  }
  return m;
}

// Four groups (24 bytes) of type 16 as eight pixels of one line: the low lane reads groups
// 0-1 from the load at byte 0, the high lane groups 2-3 from the load at byte 8. Per line
// the pixels are (Y of the left pixel, Y of the right pixel) of each group.
constexpr Mask kQ3YTopLo = Dwords(0, 2, 6, 8), kQ3YTopHi = Dwords(4, 6, 10, 12);
constexpr Mask kQ3YBotLo = Dwords(1, 3, 7, 9), kQ3YBotHi = Dwords(5, 7, 11, 13);
constexpr Mask kQ3CrLo = Dwords(4, 4, 10, 10), kQ3CrHi = Dwords(8, 8, 14, 14);
constexpr Mask kQ3CbLo = Dwords(5, 5, 11, 11), kQ3CbHi = Dwords(9, 9, 15, 15);

// Per lane: R0-3 G0-3 B0-3 (bytes of the packs below) to four R, G, B triplets.
constexpr Mask kTriplets = {0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, kZ, kZ, kZ, kZ};

// The channel value of eight pixels: clamp(trunc((2000 Y + d) / 2000), 0, 255). n is an
// exact integer below 2^24 in magnitude; n <= 0 gives 0, above it floor(n / 2000) capped at
// 255. With n clamped to 0..511999, (n + 0.5) / 2000 lies at least 0.25 / 1000 from an
// integer, and the float product with 1/2000 is off by at most 256 * 2^-23 < 0.25 / 1000,
// so truncating it gives floor(n / 2000) exactly.
KQ_AVX2 inline __m256i Channel(__m256 y2000, __m256 d) {
  const __m256 n = _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(y2000, d), _mm256_setzero_ps()),
                                 _mm256_set1_ps(511999.f));
  return _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_add_ps(n, _mm256_set1_ps(0.5f)),
                                           _mm256_set1_ps(1.f / 2000.f)));
}

struct YccFloat {
  __m256 crR, crG, cbG, cbB;
};

KQ_AVX2 inline YccFloat FloatCoefficients(const YccCoefficients& k) {
  return {_mm256_set1_ps(static_cast<float>(k.crR)), _mm256_set1_ps(static_cast<float>(k.crG)),
          _mm256_set1_ps(static_cast<float>(k.cbG)), _mm256_set1_ps(static_cast<float>(k.cbB))};
}

KQ_AVX2 inline __m256 Floats(__m256i v) { return _mm256_cvtepi32_ps(v); }
KQ_AVX2 inline __m256 Load8Floats(const uint8_t* p) {
  return Floats(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

// Eight pixels from their Y and centred chroma: 24 bytes of R, G, B triplets, written as two
// 16-byte stores (the second reaches 4 bytes past the 24, which the caller allows for).
KQ_AVX2 inline void StorePixels8(uint8_t* o, __m256 y, __m256 cr, __m256 cb, const YccFloat& k) {
  const __m256 y2000 = _mm256_mul_ps(y, _mm256_set1_ps(2000.f));
  const __m256i r = Channel(y2000, _mm256_mul_ps(k.crR, cr));
  const __m256i g = Channel(y2000, _mm256_add_ps(_mm256_mul_ps(k.crG, cr), _mm256_mul_ps(k.cbG, cb)));
  const __m256i b = Channel(y2000, _mm256_mul_ps(k.cbB, cb));
  const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(r, g), _mm256_packs_epi32(b, b));
  const __m256i px = _mm256_shuffle_epi8(bytes, Masks2(kTriplets, kTriplets));
  Store(o, _mm256_castsi256_si128(px));
  Store(o + 12, _mm256_extracti128_si256(px, 1));
}

// The output tables over `bytes` bytes of triplets, in place.
inline void ApplyLut(uint8_t* o, size_t bytes, const YccLut& lut) {
  if (!lut.lut[0]) return;
  for (size_t i = 0; i + 3 <= bytes; i += 3) {
    o[i] = lut.lut[0][o[i]];
    o[i + 1] = lut.lut[1][o[i + 1]];
    o[i + 2] = lut.lut[2][o[i + 2]];
  }
}

}  // namespace

KQ_AVX2 void Q3YccPairAvx2(const uint8_t* in, uint8_t* top, uint8_t* bottom, size_t groups,
                           const YccCoefficients& k, const YccLut& lut) {
  const YccFloat kf = FloatCoefficients(k);
  const __m256 c128 = _mm256_set1_ps(128.f);
  const __m256i yTop = Masks2(kQ3YTopLo, kQ3YTopHi), yBot = Masks2(kQ3YBotLo, kQ3YBotHi);
  const __m256i mCr = Masks2(kQ3CrLo, kQ3CrHi), mCb = Masks2(kQ3CbLo, kQ3CbHi);
  size_t g = 0;
  // Four groups per step; the stores reach 4 bytes into the next group's pixels, so the
  // last group of the lines always goes to the reference loop.
  for (; g + 5 <= groups; g += 4) {
    const __m256i v = Load2(in + 6 * g, in + 6 * g + 8);
    const __m256 cr = _mm256_sub_ps(Floats(_mm256_shuffle_epi8(v, mCr)), c128);
    const __m256 cb = _mm256_sub_ps(Floats(_mm256_shuffle_epi8(v, mCb)), c128);
    StorePixels8(top + 6 * g, Floats(_mm256_shuffle_epi8(v, yTop)), cr, cb, kf);
    StorePixels8(bottom + 6 * g, Floats(_mm256_shuffle_epi8(v, yBot)), cr, cb, kf);
  }
  ApplyLut(top, 6 * g, lut);
  ApplyLut(bottom, 6 * g, lut);
  Q3YccPairRef(in + 6 * g, top + 6 * g, bottom + 6 * g, groups - g, k, lut);
}

KQ_AVX2 void Ycc422PairAvx2(const uint8_t* yEven, const uint8_t* yOdd, const uint8_t* cbRow,
                            const uint8_t* crRow, uint8_t* even, uint8_t* odd, size_t width,
                            const YccCoefficients& k, const YccLut& lut) {
  const YccFloat kf = FloatCoefficients(k);
  const __m256 c128 = _mm256_set1_ps(128.f);
  size_t x = 0;
  for (; x + 10 <= width; x += 8) {  // a 4-byte store overhang, as above
    const __m256 cr = _mm256_sub_ps(Load8Floats(crRow + x), c128);
    const __m256 cb = _mm256_sub_ps(Load8Floats(cbRow + x), c128);
    StorePixels8(even + 3 * x, Load8Floats(yEven + x), cr, cb, kf);
    StorePixels8(odd + 3 * x, Load8Floats(yOdd + x), cr, cb, kf);
  }
  ApplyLut(even, 3 * x, lut);
  ApplyLut(odd, 3 * x, lut);
  // The rest through the same rule: clamp to 0..255, then the tables.
  for (; x < width; ++x) {
    const int32_t cr = crRow[x] - 128, cb = cbRow[x] - 128;
    const int32_t d[3] = {k.crR * cr, k.crG * cr + k.cbG * cb, k.cbB * cb};
    for (int c = 0; c < 3; ++c) {
      for (int line = 0; line < 2; ++line) {
        const int32_t n = 2000 * (line ? yOdd[x] : yEven[x]) + d[c];
        const uint8_t v = static_cast<uint8_t>(n <= 0 ? 0 : (n / 2000 > 255 ? 255 : n / 2000));
        (line ? odd : even)[3 * x + c] = lut.lut[c] ? lut.lut[c][v] : v;
      }
    }
  }
}

// ---- RGB to YCC ----

namespace {
// Four groups (24 bytes of a line) as four 32-bit lanes: channel c of the left (side 0) or
// right (side 1) pixel of each group, from the loads at byte 0 (groups 0-1) and 8 (2-3).
constexpr Mask RgbLo(int side, int c) { return Dwords(3 * side + c, 6 + 3 * side + c, kZ, kZ); }
constexpr Mask RgbHi(int side, int c) { return Dwords(kZ, kZ, 4 + 3 * side + c, 10 + 3 * side + c); }
constexpr std::array<std::array<Mask, 3>, 2> kRgbLo = {{{RgbLo(0, 0), RgbLo(0, 1), RgbLo(0, 2)},
                                                         {RgbLo(1, 0), RgbLo(1, 1), RgbLo(1, 2)}}};
constexpr std::array<std::array<Mask, 3>, 2> kRgbHi = {{{RgbHi(0, 0), RgbHi(0, 1), RgbHi(0, 2)},
                                                         {RgbHi(1, 0), RgbHi(1, 1), RgbHi(1, 2)}}};
// From the byte packs of (Y0 Y1 Y2 Y3) and (Cr Cb) of four groups to their 24 output bytes.
constexpr Mask GroupBytes(int first, bool chroma) {
  Mask m{};
  for (int i = 0; i < 16; ++i) {
    const int j = first + i, g = j / 6, f = j % 6;
    if (j >= 24) m[i] = kZ;
    else if (chroma) m[i] = f >= 4 ? static_cast<uint8_t>(4 * (f - 4) + g) : kZ;
    else m[i] = f < 4 ? static_cast<uint8_t>(4 * f + g) : kZ;
  }
  return m;
}
constexpr Mask kGroupY0 = GroupBytes(0, false), kGroupC0 = GroupBytes(0, true);
constexpr Mask kGroupY1 = GroupBytes(16, false), kGroupC1 = GroupBytes(16, true);

KQ_AVX2 inline __m256d Channel4(__m128i lo, __m128i hi, const Mask& mLo, const Mask& mHi) {
  return _mm256_cvtepi32_pd(_mm_or_si128(_mm_shuffle_epi8(lo, Load(mLo)), _mm_shuffle_epi8(hi, Load(mHi))));
}

// Truncating signed division by 4 of four 32-bit sums.
KQ_AVX2 inline __m128i Quarter(__m128i s) {
  return _mm_srai_epi32(_mm_add_epi32(s, _mm_and_si128(_mm_srai_epi32(s, 31), _mm_set1_epi32(3))), 2);
}

// A zero average becomes 255; the low 8 bits otherwise.
KQ_AVX2 inline __m128i ChromaByte(__m128i avg) {
  const __m128i zero = _mm_cmpeq_epi32(avg, _mm_setzero_si128());
  return _mm_and_si128(_mm_or_si128(avg, zero), _mm_set1_epi32(0xFF));
}
}  // namespace

KQ_AVX2 void RgbPairToQ3YccAvx2(const uint8_t* top, const uint8_t* bottom, uint8_t* out, size_t groups,
                                const RgbToYccWeights& w) {
  const __m256d kr = _mm256_set1_pd(w.kr), kg = _mm256_set1_pd(w.kg), kb = _mm256_set1_pd(w.kb);
  const __m256d crDiv = _mm256_set1_pd(2 - 2 * w.kr), cbDiv = _mm256_set1_pd(2 - 2 * w.kb);
  const __m256d c128 = _mm256_set1_pd(128), zero = _mm256_setzero_pd(), c255 = _mm256_set1_pd(255);
  size_t g = 0;
  for (; g + 4 <= groups; g += 4) {
    const uint8_t* lines[2] = {top + 6 * g, bottom + 6 * g};
    __m128i y[4];
    __m128i crSum = _mm_setzero_si128(), cbSum = _mm_setzero_si128();
    for (int i = 0; i < 4; ++i) {  // top-left, bottom-left, top-right, bottom-right
      const uint8_t* l = lines[i & 1];
      const int side = i >> 1;
      const __m128i lo = Load(l), hi = Load(l + 8);
      const __m256d r = Channel4(lo, hi, kRgbLo[side][0], kRgbHi[side][0]);
      const __m256d gg = Channel4(lo, hi, kRgbLo[side][1], kRgbHi[side][1]);
      const __m256d b = Channel4(lo, hi, kRgbLo[side][2], kRgbHi[side][2]);
      // The reference's operations in its order: (kr R + kg G) + kb B, no fused steps.
      const __m256d yv = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(kr, r), _mm256_mul_pd(kg, gg)),
                                       _mm256_mul_pd(kb, b));
      y[i] = _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(yv, zero), c255));
      crSum = _mm_add_epi32(crSum, _mm256_cvttpd_epi32(_mm256_sub_pd(_mm256_div_pd(_mm256_sub_pd(r, yv), crDiv), c128)));
      cbSum = _mm_add_epi32(cbSum, _mm256_cvttpd_epi32(_mm256_sub_pd(_mm256_div_pd(_mm256_sub_pd(b, yv), cbDiv), c128)));
    }
    const __m128i ys = _mm_packus_epi16(_mm_packs_epi32(y[0], y[1]), _mm_packs_epi32(y[2], y[3]));
    const __m128i cs = _mm_packus_epi16(_mm_packs_epi32(ChromaByte(Quarter(crSum)), ChromaByte(Quarter(cbSum))),
                                        _mm_setzero_si128());
    uint8_t* o = out + 6 * g;
    Store(o, _mm_or_si128(_mm_shuffle_epi8(ys, Load(kGroupY0)), _mm_shuffle_epi8(cs, Load(kGroupC0))));
    const __m128i rest = _mm_or_si128(_mm_shuffle_epi8(ys, Load(kGroupY1)), _mm_shuffle_epi8(cs, Load(kGroupC1)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 16), rest);
  }
  RgbPairToQ3YccRef(top + 6 * g, bottom + 6 * g, out + 6 * g, groups - g, w);
}

// ---- bilinear rows ----

namespace {
// s0 * 128 + pmulhrsw((s1 - s0) * 128, w): the scalar BilinearRow on sixteen lanes.
KQ_AVX2 inline __m256i BlendColumns(__m256i s0, __m256i s1, __m256i w) {
  return _mm256_add_epi16(_mm256_slli_epi16(s0, 7),
                          _mm256_mulhrs_epi16(_mm256_slli_epi16(_mm256_sub_epi16(s1, s0), 7), w));
}

// Two colour pixels per 128-bit lane, each from one 8-byte read (R0 G0 B0 R1 G1 B1 . .):
// their first and second samples as 16 bits, six lanes used of eight.
constexpr Mask kColourFirst = {0, kZ, 1, kZ, 2, kZ, 8, kZ, 9, kZ, 10, kZ, kZ, kZ, kZ, kZ};
constexpr Mask kColourSecond = {3, kZ, 4, kZ, 5, kZ, 11, kZ, 12, kZ, 13, kZ, kZ, kZ, kZ, kZ};
// The weights of pixels (0, 1) and (2, 3) of four, each three times.
constexpr Mask kColourWeightLo = {0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 2, 3, kZ, kZ, kZ, kZ};
constexpr Mask kColourWeightHi = {4, 5, 4, 5, 4, 5, 6, 7, 6, 7, 6, 7, kZ, kZ, kZ, kZ};

KQ_AVX2 inline __m128i TwoPixels(const uint8_t* src, const uint32_t* off) {
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + off[0])),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + off[1])));
}

// Sixteen bytes of two rows blended and scaled back: the scalar BilinearBlend.
KQ_AVX2 inline __m256i BlendRows(const int16_t* r0, const int16_t* r1, __m256i w) {
  const __m256i v0 = Load256(reinterpret_cast<const uint8_t*>(r0));
  const __m256i v1 = Load256(reinterpret_cast<const uint8_t*>(r1));
  const __m256i v = _mm256_add_epi16(v0, _mm256_mulhrs_epi16(_mm256_sub_epi16(v1, v0), w));
  return _mm256_srai_epi16(_mm256_add_epi16(v, _mm256_set1_epi16(4)), 7);
}
}  // namespace

KQ_AVX2 void BilinearRowAvx2(const uint8_t* src, const BilinearColumns& c, int16_t* row) {
  size_t x = 0;
  uint8_t* out = reinterpret_cast<uint8_t*>(row);
  if (c.bpp == 1) {
    // Two groups of eight per step; a group whose pixels spread too far goes one by one.
    for (; x + 16 <= c.pixels; x += 16) {
      const BilinearGroup& g0 = c.groups[x / 8];
      const BilinearGroup& g1 = c.groups[x / 8 + 1];
      if (!g0.fits || !g1.fits) {
        BilinearRow(src, c, row, x, x + 16);
        continue;
      }
      const __m256i v = Load2(src + g0.base, src + g1.base);
      const __m256i s0 = _mm256_shuffle_epi8(v, Load2(g0.first, g1.first));
      const __m256i s1 = _mm256_shuffle_epi8(v, Load2(g0.second, g1.second));
      const __m256i w = Load256(reinterpret_cast<const uint8_t*>(c.w + x));
      Store256(out + 2 * x, BlendColumns(s0, s1, w));
    }
  } else {
    const __m256i first = Masks2(kColourFirst, kColourFirst),
                  second = Masks2(kColourSecond, kColourSecond);
    const __m256i weights = Masks2(kColourWeightLo, kColourWeightHi);
    // Four pixels per step; each lane's 16-byte store reaches 4 bytes past its 12, which the
    // next store (or the row's spare entries) takes.
    for (; x + 4 <= c.wide; x += 4) {
      const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(TwoPixels(src, c.off + x)),
                                                TwoPixels(src, c.off + x + 2), 1);
      const __m256i w4 =
          _mm256_broadcastq_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c.w + x)));
      const __m256i h = BlendColumns(_mm256_shuffle_epi8(v, first), _mm256_shuffle_epi8(v, second),
                                     _mm256_shuffle_epi8(w4, weights));
      Store(out + 6 * x, _mm256_castsi256_si128(h));
      Store(out + 6 * x + 12, _mm256_extracti128_si256(h, 1));
    }
  }
  BilinearRow(src, c, row, x, c.pixels);
}

KQ_AVX2 void BilinearBlendAvx2(const int16_t* r0, const int16_t* r1, int16_t w, uint8_t* out,
                               size_t n) {
  const __m256i wv = _mm256_set1_epi16(w);
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    // packus works per lane: (0-7, 16-23 | 8-15, 24-31) back into order.
    const __m256i bytes =
        _mm256_packus_epi16(BlendRows(r0 + i, r1 + i, wv), BlendRows(r0 + i + 16, r1 + i + 16, wv));
    Store256(out + i, _mm256_permute4x64_epi64(bytes, 0xD8));
  }
  BilinearBlend(r0 + i, r1 + i, w, out + i, n - i);
}

// ---- gray mirror ----

namespace {
constexpr Mask kReverse16 = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};

inline void MirrorGrayTail(const uint8_t* s, uint8_t* d, size_t k, size_t width) {
  for (; k < width; ++k) d[width - 1 - k] = s[k];
}
}  // namespace

KQ_SSSE3 void MirrorGraySsse3(const uint8_t* in, uint8_t* out, size_t width, size_t, size_t lines) {
  const __m128i rev = Load(kReverse16);
  for (size_t l = 0; l < lines; ++l) {
    const uint8_t* s = in + l * width;
    uint8_t* d = out + l * width;
    size_t k = 0;
    for (; k + 16 <= width; k += 16) Store(d + width - k - 16, _mm_shuffle_epi8(Load(s + k), rev));
    MirrorGrayTail(s, d, k, width);
  }
}

KQ_AVX2 void MirrorGrayAvx2(const uint8_t* in, uint8_t* out, size_t width, size_t, size_t lines) {
  const __m256i rev = Masks2(kReverse16, kReverse16);
  for (size_t l = 0; l < lines; ++l) {
    const uint8_t* s = in + l * width;
    uint8_t* d = out + l * width;
    size_t k = 0;
    for (; k + 32 <= width; k += 32) {
      // Bytes reversed in each lane, then the lanes swapped.
      const __m256i r = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(Load256(s + k), rev), 0x4E);
      Store256(d + width - k - 32, r);
    }
    MirrorGrayTail(s, d, k, width);
  }
}

}  // namespace kqimg
