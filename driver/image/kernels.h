// Row kernels of the stages: one tight loop per pixel format. Where a faster form exists, the
// plain scalar reference sits beside it (suffix Ref) so that tests can compare the two.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kqimg {

// Every input byte twice in a row (8 -> 16 bit widening of gray and colour).
void DoubleBytes(const uint8_t* in, uint8_t* out, size_t n);

// Colour to gray, weighted: v = (R*wR + G*wG + B*wB) / 10000 in unsigned 32-bit arithmetic,
// low 8 bits kept. The tables hold the products per sample value.
struct GrayTables {
  uint32_t r[256];
  uint32_t g[256];
  uint32_t b[256];
  int32_t wR, wG, wB;  // the weights the tables were built from (the vector forms use them)
};
void BuildGrayTables(int32_t wR, int32_t wG, int32_t wB, GrayTables* t);
void GrayWeighted8(const uint8_t* rgb, uint8_t* out, size_t pixels, const GrayTables& t);
void GrayWeighted16(const uint8_t* rgb, uint8_t* out, size_t pixels, const GrayTables& t);
void GrayWeightedRef(const uint8_t* rgb, uint8_t* out, size_t pixels, int32_t wR, int32_t wG,
                     int32_t wB, int32_t divisor, int repeat);
// One channel (0..2) of each pixel, written `repeat` (1 or 2) times.
void GrayChannel(const uint8_t* rgb, uint8_t* out, size_t pixels, unsigned channel, int repeat);

// Lines of three planes (R, G, B; width bytes each) to R, G, B triplets, and back.
void PlanarToPixels(const uint8_t* in, uint8_t* out, size_t width, size_t lines);
void PixelsToPlanar(const uint8_t* in, uint8_t* out, size_t width, size_t lines);

// Sample j of each pixel through tables[j + 1]; samples past the third pass unchanged.
void ApplyGamma(const uint8_t* in, uint8_t* out, size_t bytes, uint32_t bytesPerPixel,
                const uint8_t (*tables)[256]);
void ApplyGammaRef(const uint8_t* in, uint8_t* out, size_t bytes, uint32_t bytesPerPixel,
                   const uint8_t (*tables)[256]);

// 1-bit output, first pixel in the MSB, 1 = black: a pixel is white when v > threshold.
// Writes outBytes bytes from the first outBytes * 8 input bytes.
void PackLineart(const uint8_t* in, uint8_t* out, size_t outBytes, uint8_t threshold);
void PackLineartRef(const uint8_t* in, uint8_t* out, size_t outBytes, uint8_t threshold);

// Pixels of each line in reverse order (bytes inside a pixel keep their order).
void MirrorLines(const uint8_t* in, uint8_t* out, size_t width, size_t bytesPerPixel,
                 size_t lines);
void MirrorLinesRef(const uint8_t* in, uint8_t* out, size_t width, size_t bytesPerPixel,
                    size_t lines);

// Vector forms (kernels_simd.cpp). Each is compiled for its instruction set alone and may
// only run where the processor has it; the Select functions below pick one from the feature
// mask, once per stage init. Results are byte for byte those of the scalar forms.
void PlanarToPixelsSsse3(const uint8_t* in, uint8_t* out, size_t width, size_t lines);
void PlanarToPixelsAvx2(const uint8_t* in, uint8_t* out, size_t width, size_t lines);
void PixelsToPlanarSsse3(const uint8_t* in, uint8_t* out, size_t width, size_t lines);
void PixelsToPlanarAvx2(const uint8_t* in, uint8_t* out, size_t width, size_t lines);
// Only for weights in the signed 16-bit range (GrayWeightsFitVector).
void GrayWeighted8Ssse3(const uint8_t* rgb, uint8_t* out, size_t pixels, const GrayTables& t);
void GrayWeighted16Ssse3(const uint8_t* rgb, uint8_t* out, size_t pixels, const GrayTables& t);
void GrayWeighted8Avx2(const uint8_t* rgb, uint8_t* out, size_t pixels, const GrayTables& t);
void GrayWeighted16Avx2(const uint8_t* rgb, uint8_t* out, size_t pixels, const GrayTables& t);
bool GrayWeightsFitVector(int32_t wR, int32_t wG, int32_t wB);

using PlaneKernel = void (*)(const uint8_t* in, uint8_t* out, size_t width, size_t lines);
using GrayKernel = void (*)(const uint8_t* rgb, uint8_t* out, size_t pixels, const GrayTables& t);
template <class Fn>
struct Kernel {
  Fn fn;
  const char* name;  // "scalar", "ssse3" or "avx2"
};
Kernel<PlaneKernel> SelectPlanarToPixels(uint32_t cpuFeatures);
Kernel<PlaneKernel> SelectPixelsToPlanar(uint32_t cpuFeatures);
// repeat 1 (gray 8) or 2 (gray 16); weights outside the vector range keep the scalar form.
Kernel<GrayKernel> SelectGrayWeighted(uint32_t cpuFeatures, int repeat, const GrayTables& t);

}  // namespace kqimg
