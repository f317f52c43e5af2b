// Binarisation stages: fixed threshold, ordered dither, error diffusion. Output is 1 bit per
// pixel, first pixel in the MSB, 1 = black; the bit position runs on from line to line.
#include <array>
#include <cstdlib>
#include <cstring>

#include "image/halftone_patterns.h"
#include "image/kernels.h"
#include "image/stage_util.h"

namespace kqimg {

namespace {

using Matrix8 = std::array<std::array<uint8_t, 8>, 8>;

// The clustered-dot screen of the device's firmware.
constexpr Matrix8 kPattern0 = {{
    {127, 201, 174, 147, 120, 46, 73, 100},
    {103, 83, 56, 110, 137, 157, 184, 130},
    {53, 19, 26, 90, 194, 228, 221, 151},
    {76, 39, 32, 63, 164, 208, 215, 178},
    {117, 46, 70, 97, 124, 201, 171, 144},
    {140, 161, 188, 134, 107, 86, 59, 113},
    {194, 228, 221, 154, 53, 19, 26, 93},
    {167, 208, 215, 181, 80, 39, 32, 66},
}};

// Bayer index matrices: B2n[r][c] = 4 * Bn[r mod n][c mod n] + B2[r div n][c div n].
template <int N>
constexpr std::array<std::array<int, N>, N> Bayer() {
  std::array<std::array<int, N>, N> m{};
  if constexpr (N == 2) {
    m[0] = {0, 2};
    m[1] = {3, 1};
  } else {
    constexpr int h = N / 2;
    const auto half = Bayer<h>();
    const auto b2 = Bayer<2>();
    for (int r = 0; r < N; ++r)
      for (int c = 0; c < N; ++c) m[r][c] = 4 * half[r % h][c % h] + b2[r / h][c / h];
  }
  return m;
}

enum class Orient { Plain, Transposed, Rot90, Rot180, Rot270 };

// Element (r, c) of an n x n matrix seen through an orientation (rotations clockwise).
template <class M>
constexpr int At(const M& m, int n, Orient o, int r, int c) {
  switch (o) {
    case Orient::Plain: return m[r][c];
    case Orient::Transposed: return m[c][r];
    case Orient::Rot90: return m[n - 1 - c][r];
    case Orient::Rot180: return m[n - 1 - r][n - 1 - c];
    case Orient::Rot270: return m[c][n - 1 - r];
  }
  return 0;
}

constexpr Matrix8 Dispersed64(Orient o) {  // L64(i) = 4i + 2
  const auto b8 = Bayer<8>();
  Matrix8 m{};
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) m[r][c] = static_cast<uint8_t>(4 * At(b8, 8, o, r, c) + 2);
  return m;
}

constexpr Matrix8 Dispersed16(Orient o) {  // L16(i) = 16 + 202 i / 15, tiled 2 x 2
  const auto b4 = Bayer<4>();
  Matrix8 m{};
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c)
      m[r][c] = static_cast<uint8_t>(16 + (202 * At(b4, 4, o, r % 4, c % 4)) / 15);
  return m;
}

constexpr Matrix8 Transposed(const Matrix8& s) {
  Matrix8 m{};
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) m[r][c] = s[c][r];
  return m;
}

constexpr Matrix8 Mirrored(const Matrix8& s) {
  Matrix8 m{};
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) m[r][c] = s[r][7 - c];
  return m;
}

constexpr std::array<Matrix8, kHalftonePatternCount> kPatterns = {
    kPattern0,                         // 0
    Dispersed64(Orient::Plain),        // 1
    Dispersed64(Orient::Transposed),   // 2
    Transposed(kPattern0),             // 3
    Dispersed16(Orient::Plain),        // 4
    Dispersed16(Orient::Transposed),   // 5
    Dispersed16(Orient::Rot90),        // 6
    Mirrored(kPattern0),               // 7
    Transposed(kPattern0),             // 8 = 3
    Dispersed16(Orient::Plain),        // 9 = 4
    Dispersed16(Orient::Transposed),   // 10 = 5
    Dispersed16(Orient::Rot90),        // 11 = 6
    kPattern0,                         // 12 = 0
    Dispersed64(Orient::Rot90),        // 13
    Dispersed64(Orient::Rot180),       // 14
    Dispersed64(Orient::Rot270),       // 15
};

struct HalftoneState {
  uint32_t dwLine;
  uint8_t matrix[8][8];
};

struct DiffusionState {
  uint32_t dwLine;
  uint32_t dwWidth;  // from init: the error rows are sized for it
  int16_t* pErrors;  // two overlapping rows, dwWidth entries apart
  int16_t* scratch;  // per-line values of the fast form
};

}  // namespace

const uint8_t* HalftonePattern(unsigned index) {
  if (index >= kHalftonePatternCount) index = 0;
  return &kPatterns[index][0][0];
}

void ProcessLineart(StageContext* ctx) {
  const uint8_t threshold = Param<ParamLineart>(ctx).byThreshold;
  const size_t outBytes = ctx->dwInLength / 8;
  if (!BeginOutput(ctx, outBytes)) return;
  // No private state to keep a choice in: the feature mask is read per block, a few tests.
  SelectLineart(ctx->dwCpuFeatures).fn(ctx->pIn, ctx->pOut, outBytes, threshold);
}

void InitHalftone(StageContext* ctx) {
  const auto& p = Param<ParamHalftone>(ctx);
  HalftoneState* st = AllocPrivate<HalftoneState>(ctx, sizeof(HalftoneState), kStageStatusNoMemory,
                                                  kStageLongNoMemory);
  if (!st) return;
  std::memcpy(st->matrix, p.byCustom ? p.Pattern : HalftonePattern(p.byPatternIndex), 64);
}

void StartBinaryLineCounter(StageContext* ctx) {
  // Both binarisation states begin with the line counter.
  if (ctx->pPrivate) *static_cast<uint32_t*>(ctx->pPrivate) = 0;
}

void ProcessHalftone(StageContext* ctx) {
  HalftoneState* st = Private<HalftoneState>(ctx);
  const uint32_t width = Param<ParamHalftone>(ctx).dwWidth;
  const uint32_t in = ctx->dwInLength;
  if (width == 0) return EmptyOutput(ctx);
  const size_t outBytes = in / 8;
  if (!BeginOutput(ctx, outBytes)) return;
  uint8_t* out = ctx->pOut;
  const size_t lines = in / width;
  const size_t bits = outBytes * 8;
  const uint8_t* src = ctx->pIn;
  unsigned row = st->dwLine & 7;
  if (width % 8 == 0) {
    // Each line starts on a byte and on matrix column 0.
    const size_t lineBytes = width / 8;
    for (size_t l = 0; l < lines; ++l, row = (row + 1) & 7) {
      const uint8_t* thr = st->matrix[row];
      const uint8_t* s = src + l * width;
      uint8_t* o = out + l * lineBytes;
      for (size_t b = 0; b < lineBytes; ++b, s += 8) {
        unsigned v = 0;
        for (int k = 0; k < 8; ++k) v |= static_cast<unsigned>(s[k] <= thr[k]) << (7 - k);
        o[b] = static_cast<uint8_t>(v);
      }
    }
    // Whatever follows the last whole line stays black.
    std::memset(out + lines * lineBytes, 0xFF, outBytes - lines * lineBytes);
  } else {
    std::memset(out, 0xFF, outBytes);
    unsigned c = 0;  // runs on across lines within the block
    size_t p = 0;
    for (size_t l = 0; l < lines && p < bits; ++l, row = (row + 1) & 7) {
      const uint8_t* thr = st->matrix[row];
      const uint8_t* s = src + l * width;
      for (size_t x = 0; x < width && p < bits; ++x, ++p) {
        if (s[x] > thr[c]) ClearBit(out, p);
        c = (c + 1) & 7;
      }
    }
  }
  st->dwLine += static_cast<uint32_t>(lines);
}

void InitErrorDiffusion(StageContext* ctx) {
  const uint32_t width = Param<ParamErrorDiffusion>(ctx).dwWidth;
  if (!WithinBound(ctx, width, kMaxLinePixels)) return;
  DiffusionState* st = AllocPrivate<DiffusionState>(ctx, sizeof(DiffusionState),
                                                    kStageStatusNoMemory, kStageLongNoMemory);
  if (!st) return;
  st->dwWidth = width;
  // 4 * width + 90 bytes: two rows of width + 1 entries that share one entry, and slack.
  st->pErrors = AllocArray<int16_t>((4ull * width + 90) / 2);
  st->scratch = AllocArray<int16_t>(DiffusionScratchEntries(width));
  if (!st->pErrors || !st->scratch) SetStatus(ctx, kStageStatusNoMemory, kStageLongNoMemory);
}

void DestroyErrorDiffusion(StageContext* ctx) {
  DiffusionState* st = Private<DiffusionState>(ctx);
  if (!st) return;
  std::free(st->pErrors);
  std::free(st->scratch);
  st->pErrors = nullptr;
  st->scratch = nullptr;
}

void ProcessErrorDiffusion(StageContext* ctx) {
  DiffusionState* st = Private<DiffusionState>(ctx);
  const uint32_t width = st->dwWidth;
  const uint32_t in = ctx->dwInLength;
  if (width == 0) return EmptyOutput(ctx);
  const size_t outBytes = in / 8;
  if (!BeginOutput(ctx, outBytes)) return;
  uint8_t* out = ctx->pOut;
  std::memset(out, 0xFF, outBytes);
  const size_t lines = in / width;
  const size_t bits = outBytes * 8;
  int16_t* errors = st->pErrors;
  if (lines && st->dwLine == 0) std::memset(errors, 0xFF, 4ull * width);

  DiffuseErrors(ctx->pIn, width, lines, st->dwLine, errors, out, bits, st->scratch,
                SelectLineart(ctx->dwCpuFeatures).fn);
  st->dwLine += static_cast<uint32_t>(lines);
}

}  // namespace kqimg
