#include "image/kernels.h"

#include <cstring>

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

void ApplyGamma(const uint8_t* __restrict in, uint8_t* __restrict out, size_t bytes,
                uint32_t bytesPerPixel, const uint8_t (*tables)[256]) {
  if (bytesPerPixel == 1) {
    const uint8_t* t = tables[1];
    for (size_t i = 0; i < bytes; ++i) out[i] = t[in[i]];
    return;
  }
  if (bytesPerPixel == 3) {
    const uint8_t* t1 = tables[1];
    const uint8_t* t2 = tables[2];
    const uint8_t* t3 = tables[3];
    for (size_t i = 0; i + 3 <= bytes; i += 3) {
      out[i] = t1[in[i]];
      out[i + 1] = t2[in[i + 1]];
      out[i + 2] = t3[in[i + 2]];
    }
    return;
  }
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

}  // namespace kqimg
