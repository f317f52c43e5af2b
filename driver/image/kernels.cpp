#include "image/kernels.h"

#include <cstring>

#include "image/image_process.h"

namespace kqimg {

void DoubleBytes(const uint8_t* __restrict in, uint8_t* __restrict out, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = in[i];
    out[2 * i + 1] = in[i];
  }
}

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

void GrayWeighted8(const uint8_t* __restrict rgb, uint8_t* __restrict out, size_t pixels,
                   const GrayTables& t) {
  for (size_t i = 0; i < pixels; ++i) {
    const uint32_t s = t.r[rgb[3 * i]] + t.g[rgb[3 * i + 1]] + t.b[rgb[3 * i + 2]];
    out[i] = static_cast<uint8_t>(s / 10000u);
  }
}

void GrayWeighted16(const uint8_t* __restrict rgb, uint8_t* __restrict out, size_t pixels,
                    const GrayTables& t) {
  for (size_t i = 0; i < pixels; ++i) {
    const uint32_t s = t.r[rgb[3 * i]] + t.g[rgb[3 * i + 1]] + t.b[rgb[3 * i + 2]];
    const uint8_t v = static_cast<uint8_t>(s / 10000u);
    out[2 * i] = v;
    out[2 * i + 1] = v;
  }
}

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
  return static_cast<uint64_t>(t0[s[0]]) | static_cast<uint64_t>(t1[s[1]]) << 8 |
         static_cast<uint64_t>(t2[s[2]]) << 16 | static_cast<uint64_t>(t3[s[3]]) << 24 |
         static_cast<uint64_t>(t4[s[4]]) << 32 | static_cast<uint64_t>(t5[s[5]]) << 40 |
         static_cast<uint64_t>(t6[s[6]]) << 48 | static_cast<uint64_t>(t7[s[7]]) << 56;
}

inline void StoreLe64(uint8_t* p, uint64_t v) {
  uint8_t b[8];
  for (int k = 0; k < 8; ++k) b[k] = static_cast<uint8_t>(v >> (8 * k));
  std::memcpy(p, b, 8);
}
}  // namespace

void ApplyGamma(const uint8_t* __restrict in, uint8_t* __restrict out, size_t bytes,
                uint32_t bytesPerPixel, const uint8_t (*tables)[256]) {
  if (bytesPerPixel == 1) {
    const uint8_t* t = tables[1];
    size_t i = 0;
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

void ApplyGammaRef(const uint8_t* in, uint8_t* out, size_t bytes, uint32_t bytesPerPixel,
                   const uint8_t (*tables)[256]) {
  for (size_t i = 0; i < bytes; ++i) {
    const size_t j = i % bytesPerPixel;
    out[i] = j < 3 ? tables[j + 1][in[i]] : in[i];
  }
}

void PackLineart(const uint8_t* __restrict in, uint8_t* __restrict out, size_t outBytes,
                 uint8_t threshold) {
  for (size_t o = 0; o < outBytes; ++o) {
    const uint8_t* p = in + 8 * o;
    unsigned bits = 0;
    for (int k = 0; k < 8; ++k) bits |= static_cast<unsigned>(p[k] <= threshold) << (7 - k);
    out[o] = static_cast<uint8_t>(bits);
  }
}

void PackLineartRef(const uint8_t* in, uint8_t* out, size_t outBytes, uint8_t threshold) {
  std::memset(out, 0xFF, outBytes);
  for (size_t i = 0; i < outBytes * 8; ++i)
    if (in[i] > threshold) out[i >> 3] &= static_cast<uint8_t>(~(0x80u >> (i & 7)));
}

namespace {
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

Kernel<GrayKernel> SelectGrayWeighted(uint32_t f, int repeat, const GrayTables& t) {
  const bool two = repeat == 2;
  if (GrayWeightsFitVector(t.wR, t.wG, t.wB)) {
    if (HasAvx2(f)) return {two ? &GrayWeighted16Avx2 : &GrayWeighted8Avx2, "avx2"};
    if (HasSsse3(f)) return {two ? &GrayWeighted16Ssse3 : &GrayWeighted8Ssse3, "ssse3"};
  }
  return {two ? &GrayWeighted16 : &GrayWeighted8, "scalar"};
}

}  // namespace kqimg
