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

// Edge-aware error diffusion of `lines` lines of `width` pixels that are page lines
// firstLine, firstLine + 1, ...; errors: the two overlapping error rows (entries 0 and width
// on); out: `bits` bits preset to 1 (black), of which the white pixels are cleared.
void DiffuseErrorsRef(const uint8_t* in, size_t width, size_t lines, uint32_t firstLine,
                      int16_t* errors, uint8_t* out, size_t bits);
// The same bits and error rows, with branch-free steps and two lines at a time; `scratch`
// holds DiffusionScratchEntries(width) entries and `pack` is a lineart kernel.
size_t DiffusionScratchEntries(size_t width);
void DiffuseErrors(const uint8_t* in, size_t width, size_t lines, uint32_t firstLine,
                   int16_t* errors, uint8_t* out, size_t bits, int16_t* scratch,
                   void (*pack)(const uint8_t* in, uint8_t* out, size_t outBytes,
                                uint8_t threshold));

// Type 16 coefficients (integer, from the luma weights) and the type 17 weights.
struct YccCoefficients {
  int32_t nScale;  // 2000
  int32_t crR;
  int32_t crG;
  int32_t cbG;
  int32_t cbB;
};
// The output tables of a YCC to RGB line: lut[c][v] for channel c, or all null for none.
struct YccLut {
  const uint8_t* lut[3];
};

// One line pair of type 16: `groups` groups of six bytes (Y top-left, bottom-left,
// top-right, bottom-right, Cr, Cb) to the pixels of two lines.
void Q3YccPairRef(const uint8_t* in, uint8_t* top, uint8_t* bottom, size_t groups,
                  const YccCoefficients& k, const YccLut& lut);
// One line pair of type 29: rows of Y (even line), Y (odd line), Cb, Cr, one entry per pixel;
// tables holds the three clamping tables of 1024 entries, indexed from -384.
void Ycc422PairRef(const uint8_t* yEven, const uint8_t* yOdd, const uint8_t* cb, const uint8_t* cr,
                   uint8_t* even, uint8_t* odd, size_t width, const YccCoefficients& k,
                   const uint8_t (*tables)[1024]);
// One line pair of type 17: `groups` 2 x 2 blocks of two lines to six-byte groups.
struct RgbToYccWeights {
  double kr, kg, kb;
};
void RgbPairToQ3YccRef(const uint8_t* top, const uint8_t* bottom, uint8_t* out, size_t groups,
                       const RgbToYccWeights& w);

// Pixels of each line in reverse order (bytes inside a pixel keep their order).
void MirrorLines(const uint8_t* in, uint8_t* out, size_t width, size_t bytesPerPixel,
                 size_t lines);
void MirrorLinesRef(const uint8_t* in, uint8_t* out, size_t width, size_t bytesPerPixel,
                    size_t lines);
// One-byte pixels only (bytesPerPixel is not read).
void MirrorGraySsse3(const uint8_t* in, uint8_t* out, size_t width, size_t bytesPerPixel,
                     size_t lines);
void MirrorGrayAvx2(const uint8_t* in, uint8_t* out, size_t width, size_t bytesPerPixel,
                    size_t lines);

// Bilinear scaling in 16-bit steps. A row holds each output sample times 128 (0..32640): the
// output pixel x blends the source pixel at byte offset off[x] with the next one (the same one
// at the end of the line) by w[x] / 32768, rounding as pmulhrsw does; two rows then blend by a
// line weight the same way, and the byte is (value + 4) / 128. Each of the two roundings is
// within 1/256 of a sample and each weight within 2^-15 (255 / 32768 of a sample), so with
// the 4/128 added the value lies above the exact interpolation and less than 1/16 above it:
// the byte is the exact value truncated, or one more.
struct BilinearGroup {  // gray: eight output pixels from the 16 source bytes at base
  uint32_t base;
  uint32_t fits;      // 0: the eight pixels take the one-by-one path
  uint8_t first[16];  // pshufb masks: each pixel's first and second source byte as 16 bits
  uint8_t second[16];
};
struct BilinearColumns {
  size_t pixels;
  size_t bpp;       // 1 or 3
  size_t srcBytes;  // of a source line
  const uint32_t* off;
  const int16_t* w;
  size_t wide;  // colour: the leading pixels whose 8-byte source read stays in the line
  const BilinearGroup* groups;  // gray: pixels / 8 groups
};
int16_t BilinearWeight(double fraction);  // 0 <= fraction < 1
// Fills wide and groups (pixels / 8 entries) from off.
void FinishBilinearColumns(BilinearColumns* c, BilinearGroup* groups);
// Output pixels [from, to) of a row; the row needs 16 spare entries past its end for the
// vector forms.
void BilinearRow(const uint8_t* src, const BilinearColumns& c, int16_t* row, size_t from,
                 size_t to);
void BilinearBlend(const int16_t* r0, const int16_t* r1, int16_t w, uint8_t* out, size_t n);
void BilinearRowAvx2(const uint8_t* src, const BilinearColumns& c, int16_t* row);
void BilinearBlendAvx2(const int16_t* r0, const int16_t* r1, int16_t w, uint8_t* out, size_t n);
struct BilinearKernels {
  void (*row)(const uint8_t* src, const BilinearColumns& c, int16_t* row);
  void (*blend)(const int16_t* r0, const int16_t* r1, int16_t w, uint8_t* out, size_t n);
};
// Null members: the processor lacks AVX2 and the stage keeps its 2^23 fixed-point form.
BilinearKernels SelectBilinear(uint32_t cpuFeatures);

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
void PackLineartSsse3(const uint8_t* in, uint8_t* out, size_t outBytes, uint8_t threshold);
void PackLineartAvx2(const uint8_t* in, uint8_t* out, size_t outBytes, uint8_t threshold);
// YCC to RGB in single floats, where every product and sum is an integer below 2^24 and so
// exact (YccFitsFloat); the same bytes as the references.
void Q3YccPairAvx2(const uint8_t* in, uint8_t* top, uint8_t* bottom, size_t groups,
                   const YccCoefficients& k, const YccLut& lut);
void Ycc422PairAvx2(const uint8_t* yEven, const uint8_t* yOdd, const uint8_t* cb, const uint8_t* cr,
                    uint8_t* even, uint8_t* odd, size_t width, const YccCoefficients& k,
                    const YccLut& lut);
bool YccFitsFloat(const YccCoefficients& k);
// RGB to YCC with the reference's double operations, four groups per step; only for weights
// that keep every value finite and inside 32 bits (RgbToYccFitsVector).
void RgbPairToQ3YccAvx2(const uint8_t* top, const uint8_t* bottom, uint8_t* out, size_t groups,
                        const RgbToYccWeights& w);
bool RgbToYccFitsVector(const RgbToYccWeights& w);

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
using LineartKernel = void (*)(const uint8_t* in, uint8_t* out, size_t outBytes, uint8_t threshold);
Kernel<LineartKernel> SelectLineart(uint32_t cpuFeatures);
// The vector YCC forms need AVX2 and coefficients in their range; null keeps the reference.
using Q3YccKernel = void (*)(const uint8_t* in, uint8_t* top, uint8_t* bottom, size_t groups,
                             const YccCoefficients& k, const YccLut& lut);
using Ycc422Kernel = void (*)(const uint8_t* yEven, const uint8_t* yOdd, const uint8_t* cb,
                              const uint8_t* cr, uint8_t* even, uint8_t* odd, size_t width,
                              const YccCoefficients& k, const YccLut& lut);
using RgbToYccKernel = void (*)(const uint8_t* top, const uint8_t* bottom, uint8_t* out,
                                size_t groups, const RgbToYccWeights& w);
using MirrorKernel = void (*)(const uint8_t* in, uint8_t* out, size_t width, size_t bytesPerPixel,
                              size_t lines);
// Gray lines reverse by byte shuffles; other pixel sizes keep MirrorLines.
Kernel<MirrorKernel> SelectMirror(uint32_t cpuFeatures, size_t bytesPerPixel);
Q3YccKernel SelectQ3Ycc(uint32_t cpuFeatures, const YccCoefficients& k);
Ycc422Kernel SelectYcc422(uint32_t cpuFeatures, const YccCoefficients& k);
RgbToYccKernel SelectRgbToYcc(uint32_t cpuFeatures, const RgbToYccWeights& w);

}  // namespace kqimg
