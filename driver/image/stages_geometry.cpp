// Geometry stages: cutting, scaling (nearest, per-pixel nearest, bilinear), mirroring and
// padding. Blocks hold whole lines of a page; vertical counters run across blocks and are
// reset by the start entries at every page.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "image/kernels.h"
#include "image/stage_util.h"

namespace kqimg {

namespace {

inline uint64_t PixelBytes(uint8_t byColor) { return byColor ? 3 : 1; }

// Output lines of a block for the scalers: fixed ratio or growth of the page's cumulative
// count (64-bit products: long pages at high resolution overflow 32 bits).
struct LineCounter {
  uint64_t cumIn;
  uint64_t cumOut;
};

uint64_t ScaledLines(const ParamScale& p, LineCounter* lc, uint64_t lines, bool atLeastOne) {
  if (p.byFixedRatio) return p.dwRatioDen ? lines * p.dwRatioNum / p.dwRatioDen : 0;
  if (p.dwSrcLines == 0 || p.dwDstLines == 0) return 0;
  lc->cumIn += lines;
  uint64_t cum = lc->cumIn * p.dwDstLines / p.dwSrcLines;
  if (atLeastOne && lines && cum == 0) cum = 1;
  const uint64_t out = cum > lc->cumOut ? cum - lc->cumOut : 0;
  if (cum > lc->cumOut) lc->cumOut = cum;
  return out;
}

// --- Cut Image ---------------------------------------------------------------------------

struct CutState {
  uint64_t line;       // page line counter
  uint64_t left;       // bytes
  uint64_t right;      // bytes
  uint64_t kept;       // bytes per output line
  uint64_t srcBytes;   // bytes per input line
  uint8_t* ring;       // delay line of dwCutTop lines, or null
  uint64_t ringSize;
  uint64_t writeOffset;
  uint64_t readOffset;
  uint64_t drained;  // lines the page's end took out of the ring
};

// --- scalers -----------------------------------------------------------------------------

// The source pixel of every output pixel of a line, as a byte offset into the source line.
// Colour pixels move as one 4-byte copy (the fourth byte is overwritten by the next pixel)
// while the read and the write stay inside their lines: the first `wide` pixels.
struct PixelIndex {
  uint64_t pixels;
  uint64_t bpp;
  uint64_t wide;
  uint32_t* offset;
};

// offset[x] = bpp * source(x), source non-decreasing and below srcWidth.
void FinishPixelIndex(PixelIndex* ix, uint64_t srcWidth) {
  ix->wide = 0;
  if (ix->bpp != 3 || ix->pixels == 0) return;
  const uint64_t srcBytes = srcWidth * 3;
  uint64_t x = 0;
  while (x + 1 < ix->pixels && uint64_t{ix->offset[x]} + 4 <= srcBytes) ++x;
  ix->wide = x;
}

void GatherPixels(const uint8_t* __restrict src, uint8_t* __restrict out, const PixelIndex& ix) {
  const uint32_t* off = ix.offset;
  if (ix.bpp == 1) {
    for (uint64_t x = 0; x < ix.pixels; ++x) out[x] = src[off[x]];
    return;
  }
  uint64_t x = 0;
  for (; x < ix.wide; ++x) {
    uint32_t v;
    std::memcpy(&v, src + off[x], 4);
    std::memcpy(out + 3 * x, &v, 4);
  }
  for (; x < ix.pixels; ++x)
    for (uint64_t j = 0; j < ix.bpp; ++j) out[ix.bpp * x + j] = src[off[x] + j];
}

// Output lines from their source lines; a line repeated from the one before is copied.
template <class SourceOf>
void GatherLines(const uint8_t* in, uint64_t srcBytes, uint8_t* o, uint64_t out, uint64_t ob,
                 const PixelIndex& ix, SourceOf sourceOf) {
  uint64_t prev = UINT64_MAX;
  for (uint64_t t = 0; t < out; ++t, o += ob) {
    const uint64_t s = sourceOf(t);
    if (s == prev)
      std::memcpy(o, o - ob, ob);
    else
      GatherPixels(in + s * srcBytes, o, ix);
    prev = s;
  }
}

struct NearestState {
  LineCounter lc;
  uint64_t srcBytes;  // from init, as the index table
  uint64_t outBytes;
  PixelIndex index;
};

constexpr uint32_t kOne23 = 1u << 23;

struct HTap {
  uint32_t i0;
  uint32_t i1;
  uint32_t w1;  // fixed point, 2^23 = 1
  float f1;
};

struct VTap {
  int64_t s0;
  int64_t s1;
  uint32_t w1;
  float f1;
  int16_t q1;  // the 16-bit forms' weight, 2^15 = 1
};

struct BilinearState {
  LineCounter lc;
  uint8_t byFloat;
  uint64_t srcBytes;
  uint64_t dstBytes;
  HTap* h;
  VTap* v;
  uint64_t vCapacity;
  uint8_t* carry;  // the last carryLines input lines of the previous block (proportional mode)
  uint64_t carryLines;
  uint64_t carryValid;
  double carried;  // fraction of a line carried into the next block
  void* rows[2];   // horizontally interpolated source lines
  int64_t rowLine[2];
  // The 16-bit forms (rows of int16), when the processor has them: one tap per pixel.
  BilinearKernels fast;
  BilinearColumns cols;
  uint32_t* colOffset;
  int16_t* colWeight;
  BilinearGroup* colGroups;
};

constexpr int64_t kNoRow = INT64_MIN;

}  // namespace

void InitCutImage(StageContext* ctx) {
  const auto& p = Param<ParamCutImage>(ctx);
  // A window wider than the scan would make the kept width negative.
  if (static_cast<uint64_t>(p.dwCutLeft) + p.dwCutRight > p.dwSrcWidth) {
    SetStatus(ctx, kStageStatusParameter, kStageLongParameter);
    return;
  }
  CutState* st = AllocPrivate<CutState>(ctx, sizeof(CutState), kStageStatusNoMemory,
                                        kStageLongNoMemory);
  if (!st) return;
  const uint64_t bpp = PixelBytes(p.byColor);
  st->left = p.dwCutLeft * bpp;
  st->right = p.dwCutRight * bpp;
  st->kept = (static_cast<uint64_t>(p.dwSrcWidth) - p.dwCutRight - p.dwCutLeft) * bpp;
  st->srcBytes = p.dwSrcWidth * bpp;
  if (p.byDelayed && p.dwCutTop > 0) {
    if (!WithinBound(ctx, st->kept, kMaxLineBytes)) return;
    st->ringSize = static_cast<uint64_t>(p.dwCutTop) * st->kept;
    if (!WithinBound(ctx, st->ringSize, kMaxHeldBytes)) return;
    st->ring = AllocArray<uint8_t>(st->ringSize);
    if (!st->ring) SetStatus(ctx, kStageStatusNoMemory, kStageLongNoMemory);
  }
}

void StartCutImage(StageContext* ctx) {
  CutState* st = Private<CutState>(ctx);
  if (!st) return;
  st->line = st->writeOffset = st->readOffset = st->drained = 0;
}

void DestroyCutImage(StageContext* ctx) {
  CutState* st = Private<CutState>(ctx);
  if (!st) return;
  std::free(st->ring);
  st->ring = nullptr;
}

void ProcessCutImage(StageContext* ctx) {
  const auto& p = Param<ParamCutImage>(ctx);
  CutState* st = Private<CutState>(ctx);
  if (st->srcBytes == 0) return EmptyOutput(ctx);
  const uint64_t n = ctx->dwInLength / st->srcBytes;
  const uint64_t i = st->line, end = i + n;
  const uint64_t top = p.dwCutTop, tail = p.dwCutTail;
  const uint64_t K = st->kept;
  const uint8_t* in = ctx->pIn;

  if (!st->ring) {
    const uint64_t first = top > i ? top : i;
    const uint64_t last = tail < end ? tail : end;
    const uint64_t count = last > first ? last - first : 0;
    if (!BeginOutput(ctx, count * K)) return;
    if (count && K) {
      const uint8_t* s = in + (first - i) * st->srcBytes + st->left;
      uint8_t* o = ctx->pOut;
      for (uint64_t l = 0; l < count; ++l, s += st->srcBytes, o += K) std::memcpy(o, s, K);
    }
    st->line = end;
    return;
  }

  const uint64_t skip = p.dwSkipLines;
  const uint64_t c = end < skip ? n : (i < skip ? skip - i : 0);
  // Lines counted from their page position, so the kept height does not depend on blocks.
  const uint64_t kFirst = i + c;
  const uint64_t first = top > kFirst ? top : kFirst;
  const uint64_t last = tail < end ? tail : end;
  const uint64_t count = last > first ? last - first : 0;
  // At the page's end the ring still holds the sheet's last lines (top - skip of them, fewer on
  // a sheet shorter than that): they are the window's too, up to its height (tail - top
  // lines), and go out after the block's own.
  uint64_t drain = 0;
  if (ctx->bPageEnd && skip <= top) {
    const uint64_t stored = end > skip ? end - skip : 0;
    const uint64_t given = (last > top ? last - top : 0) + st->drained;
    const uint64_t height = tail > top ? tail - top : 0;
    drain = std::min(stored > given ? stored - given : 0, height > given ? height - given : 0);
  }
  if (!BeginOutput(ctx, (count + drain) * K)) return;
  uint8_t* o = ctx->pOut;
  for (uint64_t k = kFirst; k < end; ++k) {
    const uint8_t* s = in + (k - i) * st->srcBytes + st->left;
    if (k >= top && k < tail) {
      std::memcpy(o, st->ring + st->readOffset, K);
      o += K;
      st->readOffset += K;
      if (st->readOffset >= st->ringSize) st->readOffset = 0;
    }
    std::memcpy(st->ring + st->writeOffset, s, K);
    st->writeOffset += K;
    if (st->writeOffset >= st->ringSize) st->writeOffset = 0;
  }
  for (uint64_t d = 0; d < drain; ++d) {
    std::memcpy(o, st->ring + st->readOffset, K);
    o += K;
    st->readOffset += K;
    if (st->readOffset >= st->ringSize) st->readOffset = 0;
  }
  st->drained += drain;
  st->line = end;
}

// --- Nearest Scale -----------------------------------------------------------------------

void InitNearest(StageContext* ctx) {
  const auto& p = Param<ParamScale>(ctx);
  if (!WithinBound(ctx, std::max(p.dwSrcWidth, p.dwDstWidth), kMaxLinePixels)) return;
  NearestState* st = AllocPrivate<NearestState>(ctx, sizeof(NearestState), kStageStatusNoMemory,
                                                kStageLongNoMemory);
  if (!st) return;
  const uint64_t bpp = PixelBytes(p.byColor);
  st->srcBytes = p.dwSrcWidth * bpp;
  st->outBytes = p.dwDstWidth * bpp;
  PixelIndex& ix = st->index;
  ix.offset = AllocArray<uint32_t>(p.dwDstWidth);
  if (!ix.offset) {
    SetStatus(ctx, kStageStatusNoMemory, kStageLongNoMemory);
    return;
  }
  ix.pixels = p.dwDstWidth;
  ix.bpp = bpp;
  for (uint64_t x = 0; x < p.dwDstWidth; ++x)
    ix.offset[x] = static_cast<uint32_t>(bpp * (x * p.dwSrcWidth / p.dwDstWidth));
  FinishPixelIndex(&ix, p.dwSrcWidth);
}

void StartNearest(StageContext* ctx) {
  NearestState* st = Private<NearestState>(ctx);
  if (st) st->lc = {0, 0};
}

void DestroyNearest(StageContext* ctx) {
  NearestState* st = Private<NearestState>(ctx);
  if (!st) return;
  std::free(st->index.offset);
  st->index.offset = nullptr;
}

void ProcessNearest(StageContext* ctx) {
  const auto& p = Param<ParamScale>(ctx);
  NearestState* st = Private<NearestState>(ctx);
  const uint64_t srcBytes = st->srcBytes;
  const uint64_t lines = srcBytes ? ctx->dwInLength / srcBytes : 0;
  const uint64_t out = ScaledLines(p, &st->lc, lines, false);
  const uint64_t ob = st->outBytes;
  if (!BeginOutput(ctx, out * ob)) return;
  if (out == 0 || ob == 0) return;
  const uint8_t* in = ctx->pIn;
  uint8_t* o = ctx->pOut;
  if (out > lines) {
    // Enlarging: repeated source lines are copied from the previous output line.
    GatherLines(in, srcBytes, o, out, ob, st->index, [&](uint64_t t) { return t * lines / out; });
    return;
  }
  GatherLines(in, srcBytes, o, out, ob, st->index, [&](uint64_t t) {
    const uint64_t s = p.byFixedRatio
                           ? t * p.dwRatioDen / p.dwRatioNum
                           : static_cast<uint64_t>(static_cast<double>(t) * p.dwSrcLines / p.dwDstLines);
    return s >= lines ? lines - 1 : s;
  });
}

// --- High Quality Scale up ---------------------------------------------------------------

namespace {
// The column table of the stage, built at its first block and again only when an update of
// the parameters changed the widths; the engine frees it with the private state.
struct ScaleUpState {
  uint64_t srcWidth;
  uint64_t dstWidth;
  uint64_t bpp;
  PixelIndex index;
  uint32_t offset[1];
};

const PixelIndex* ScaleUpIndex(StageContext* ctx, const ParamScale& p, uint64_t bpp) {
  ScaleUpState* st = Private<ScaleUpState>(ctx);
  if (st && st->srcWidth == p.dwSrcWidth && st->dstWidth == p.dwDstWidth && st->bpp == bpp)
    return &st->index;
  std::free(ctx->pPrivate);
  ctx->pPrivate = nullptr;
  st = AllocPrivate<ScaleUpState>(ctx, sizeof(ScaleUpState) + p.dwDstWidth * sizeof(uint32_t),
                                  kStageStatusNoMemory, kStageLongNoMemory);
  if (!st) return nullptr;
  st->srcWidth = p.dwSrcWidth;
  st->dstWidth = p.dwDstWidth;
  st->bpp = bpp;
  // The column of each output pixel by the same double product as a per-pixel loop.
  const double xRatio = static_cast<double>(p.dwSrcWidth) / p.dwDstWidth;
  for (uint64_t x = 0; x < p.dwDstWidth; ++x) {
    uint64_t sx = static_cast<uint64_t>(static_cast<double>(x) * xRatio);
    if (sx >= p.dwSrcWidth) sx = p.dwSrcWidth - 1;
    st->offset[x] = static_cast<uint32_t>(sx * bpp);
  }
  st->index = {p.dwDstWidth, bpp, 0, st->offset};
  FinishPixelIndex(&st->index, p.dwSrcWidth);
  return &st->index;
}
}  // namespace

void ProcessHighQualityScaleUp(StageContext* ctx) {
  const auto& p = Param<ParamScale>(ctx);
  const uint64_t bpp = PixelBytes(p.byColor);
  const uint64_t srcBytes = p.dwSrcWidth * bpp;
  if (srcBytes == 0 || p.dwSrcLines == 0 || p.dwDstWidth == 0) return EmptyOutput(ctx);
  const uint64_t lines = ctx->dwInLength / srcBytes;
  const uint64_t out = lines * p.dwDstLines / p.dwSrcLines;
  const uint64_t ob = p.dwDstWidth * bpp;
  if (!BeginOutput(ctx, out * ob) || out == 0) return;
  const PixelIndex* ix = ScaleUpIndex(ctx, p, bpp);
  if (!ix) {
    ctx->dwOutLength = 0;
    return;
  }
  const double yRatio = static_cast<double>(p.dwSrcLines) / p.dwDstLines;
  GatherLines(ctx->pIn, srcBytes, ctx->pOut, out, ob, *ix, [&](uint64_t t) {
    const uint64_t sy = static_cast<uint64_t>(static_cast<double>(t) * yRatio);
    return sy >= lines ? lines - 1 : sy;
  });
}

// --- Bilinear Scale ----------------------------------------------------------------------

void InitBilinear(StageContext* ctx) {
  const auto& p = Param<ParamScale>(ctx);
  if (!WithinBound(ctx, std::max(p.dwSrcWidth, p.dwDstWidth), kMaxLinePixels)) return;
  BilinearState* st = AllocPrivate<BilinearState>(ctx, sizeof(BilinearState),
                                                  kStageStatusNoMemory, kStageLongNoMemory);
  if (!st) return;
  // The float form is for processors with SSE but no SSE2.
  st->byFloat = (ctx->dwCpuFeatures & kCpuSse) && !(ctx->dwCpuFeatures & kCpuSse2);
  const uint64_t bpp = PixelBytes(p.byColor);
  st->srcBytes = p.dwSrcWidth * bpp;
  st->dstBytes = p.dwDstWidth * bpp;
  if (!st->byFloat) st->fast = SelectBilinear(ctx->dwCpuFeatures);
  // Room for the 16-bit rows' spare entries as well.
  st->rows[0] = AllocArray<uint32_t>(st->dstBytes + 16);
  st->rows[1] = AllocArray<uint32_t>(st->dstBytes + 16);
  if (!st->fast.row) {
    st->h = AllocArray<HTap>(st->dstBytes);
  } else {
    st->colOffset = AllocArray<uint32_t>(p.dwDstWidth);
    st->colWeight = AllocArray<int16_t>(p.dwDstWidth);
    st->colGroups = AllocArray<BilinearGroup>(p.dwDstWidth / 8);
    if (!st->colOffset || !st->colWeight || !st->colGroups) {
      SetStatus(ctx, kStageStatusNoMemory, kStageLongNoMemory);
      return;
    }
  }
  if (!p.byFixedRatio) {
    st->carryLines = (p.dwDstLines ? uint64_t{p.dwSrcLines} / p.dwDstLines : 0) + 1;
    if (!WithinBound(ctx, st->carryLines * st->srcBytes, kMaxHeldBytes)) return;
    st->carry = AllocArray<uint8_t>(st->carryLines * st->srcBytes);
  }
  if ((!st->fast.row && !st->h) || !st->rows[0] || !st->rows[1] ||
      (!p.byFixedRatio && !st->carry)) {
    SetStatus(ctx, kStageStatusNoMemory, kStageLongNoMemory);
    return;
  }
  if (p.dwSrcWidth == 0) return;
  const double step = p.dwDstWidth ? static_cast<double>(p.dwSrcWidth) / p.dwDstWidth : 0;
  const uint64_t lastPixel = p.dwSrcWidth - 1;
  for (uint64_t x = 0; x < p.dwDstWidth; ++x) {
    const double c = static_cast<double>(x) * step;
    uint64_t i0 = lastPixel, i1 = lastPixel;
    double f = 0;
    if (c <= static_cast<double>(lastPixel)) {
      const double fl = std::floor(c);
      i0 = static_cast<uint64_t>(fl);
      i1 = i0 + 1 > lastPixel ? lastPixel : i0 + 1;
      f = c - fl;
    }
    if (st->fast.row) {  // i1 follows from i0 (the next pixel, or i0 itself at the end)
      st->colOffset[x] = static_cast<uint32_t>(i0 * bpp);
      st->colWeight[x] = BilinearWeight(f);
      continue;
    }
    for (uint64_t j = 0; j < bpp; ++j) {
      HTap& t = st->h[x * bpp + j];
      t.i0 = static_cast<uint32_t>(i0 * bpp + j);
      t.i1 = static_cast<uint32_t>(i1 * bpp + j);
      t.w1 = static_cast<uint32_t>(f * kOne23);
      t.f1 = static_cast<float>(f);
    }
  }
  if (st->fast.row) {
    st->cols = {p.dwDstWidth, bpp, st->srcBytes, st->colOffset, st->colWeight, 0, nullptr};
    FinishBilinearColumns(&st->cols, st->colGroups);
  }
}

void StartBilinear(StageContext* ctx) {
  BilinearState* st = Private<BilinearState>(ctx);
  if (!st) return;
  st->lc = {0, 0};
  st->carried = 0;
  st->carryValid = 0;
}

void DestroyBilinear(StageContext* ctx) {
  BilinearState* st = Private<BilinearState>(ctx);
  if (!st) return;
  std::free(st->h);
  std::free(st->v);
  std::free(st->carry);
  std::free(st->rows[0]);
  std::free(st->rows[1]);
  std::free(st->colOffset);
  std::free(st->colWeight);
  std::free(st->colGroups);
  st->colOffset = nullptr;
  st->colWeight = nullptr;
  st->colGroups = nullptr;
  st->h = nullptr;
  st->v = nullptr;
  st->carry = nullptr;
  st->rows[0] = st->rows[1] = nullptr;
}

namespace {

void InterpolateRowInt(const uint8_t* __restrict s, const HTap* __restrict h, uint32_t* __restrict r,
                       uint64_t n) {
  for (uint64_t b = 0; b < n; ++b) {
    const uint32_t w1 = h[b].w1;
    r[b] = s[h[b].i0] * (kOne23 - w1) + s[h[b].i1] * w1;  // 8.23 fixed point, kept whole
  }
}

void InterpolateRowFloat(const uint8_t* __restrict s, const HTap* __restrict h, float* __restrict r,
                         uint64_t n) {
  for (uint64_t b = 0; b < n; ++b) {
    const float a = s[h[b].i0];
    r[b] = a + h[b].f1 * (static_cast<float>(s[h[b].i1]) - a);
  }
}

// Truncating only once, after both directions, keeps the result within one unit of the
// exact interpolation (truncating the horizontal sum first can lose two).
void BlendInt(const uint32_t* __restrict r0, const uint32_t* __restrict r1, uint32_t w1,
              uint8_t* __restrict o, uint64_t n) {
  const uint64_t w0 = kOne23 - w1;
  for (uint64_t b = 0; b < n; ++b) {
    const uint64_t acc = (w0 * r0[b] + static_cast<uint64_t>(w1) * r1[b]) >> 46;
    o[b] = acc > 255 ? 255 : static_cast<uint8_t>(acc);
  }
}

void BlendFloat(const float* __restrict r0, const float* __restrict r1, float f1,
                uint8_t* __restrict o, uint64_t n) {
  for (uint64_t b = 0; b < n; ++b) {
    float v = r0[b] + f1 * (r1[b] - r0[b]);
    if (v > 255.f) v = 255.f;
    if (v < 0.f) v = 0.f;
    o[b] = static_cast<uint8_t>(v);
  }
}

void CopyRowInt(const uint32_t* __restrict r, uint8_t* __restrict o, uint64_t n) {
  for (uint64_t b = 0; b < n; ++b) {
    const uint32_t v = r[b] >> 23;
    o[b] = v > 255 ? 255 : static_cast<uint8_t>(v);
  }
}

void CopyRowFloat(const float* __restrict r, uint8_t* __restrict o, uint64_t n) {
  for (uint64_t b = 0; b < n; ++b) o[b] = static_cast<uint8_t>(r[b] > 255.f ? 255.f : r[b]);
}

// The interpolated row of source line s (negative: the carried lines of the previous block),
// reusing a cached row; never evicts the line `keep`.
const void* SourceRow(BilinearState* st, const uint8_t* in, int64_t s, int64_t keep) {
  for (int k = 0; k < 2; ++k)
    if (st->rowLine[k] == s) return st->rows[k];
  const int slot = st->rowLine[0] == keep ? 1 : 0;
  const uint8_t* src = s >= 0 ? in + static_cast<uint64_t>(s) * st->srcBytes
                              : st->carry + (st->carryLines - static_cast<uint64_t>(-s)) * st->srcBytes;
  if (st->fast.row)
    st->fast.row(src, st->cols, static_cast<int16_t*>(st->rows[slot]));
  else if (st->byFloat)
    InterpolateRowFloat(src, st->h, static_cast<float*>(st->rows[slot]), st->dstBytes);
  else
    InterpolateRowInt(src, st->h, static_cast<uint32_t*>(st->rows[slot]), st->dstBytes);
  st->rowLine[slot] = s;
  return st->rows[slot];
}

}  // namespace

void ProcessBilinear(StageContext* ctx) {
  const auto& p = Param<ParamScale>(ctx);
  BilinearState* st = Private<BilinearState>(ctx);
  const uint64_t lines = st->srcBytes ? ctx->dwInLength / st->srcBytes : 0;
  const uint64_t out = ScaledLines(p, &st->lc, lines, true);
  const uint64_t ob = st->dstBytes;
  if (!BeginOutput(ctx, out * ob)) return;

  double step;
  if (p.byFixedRatio)
    step = p.dwRatioNum ? static_cast<double>(p.dwRatioDen) / p.dwRatioNum : 0;
  else
    step = p.dwDstLines > 1 ? static_cast<double>(p.dwSrcLines - 1) / (p.dwDstLines - 1) : 0;
  const double c0 = p.byFixedRatio ? 0 : -st->carried;

  if (out > st->vCapacity) {
    std::free(st->v);
    st->vCapacity = 0;
    st->v = AllocArray<VTap>(out + 100);
    if (!st->v) {
      ctx->dwOutLength = 0;
      return SetStatus(ctx, kStageStatusNoMemory, kStageLongNoMemory);
    }
    st->vCapacity = out + 100;
  }
  // The vertical table of this block; indices clamped to the block and the carried lines.
  const int64_t lastLine = static_cast<int64_t>(lines) - 1;
  const int64_t firstLine = st->carryValid ? -static_cast<int64_t>(st->carryValid) : 0;
  bool ranPast = false;
  for (uint64_t t = 0; t < out; ++t) {
    const double c = c0 + static_cast<double>(t) * step;
    VTap& v = st->v[t];
    if (c > static_cast<double>(lastLine)) {
      v.s0 = v.s1 = lastLine;
      v.w1 = 0;
      v.f1 = 0;
      v.q1 = 0;
      ranPast = true;
      continue;
    }
    const double fl = std::floor(c);
    const double f = c - fl;
    int64_t s0 = static_cast<int64_t>(fl), s1 = s0 + 1;
    s0 = s0 < firstLine ? firstLine : (s0 > lastLine ? lastLine : s0);
    s1 = s1 < firstLine ? firstLine : (s1 > lastLine ? lastLine : s1);
    v.s0 = s0;
    v.s1 = s1;
    v.w1 = static_cast<uint32_t>(f * kOne23);
    v.f1 = static_cast<float>(f);
    v.q1 = BilinearWeight(f);
  }

  st->rowLine[0] = st->rowLine[1] = kNoRow;
  uint8_t* o = ctx->pOut;
  for (uint64_t t = 0; t < out; ++t, o += ob) {
    const VTap& v = st->v[t];
    const void* r0 = SourceRow(st, ctx->pIn, v.s0, v.s1);
    if (st->fast.blend) {
      const bool one = v.q1 == 0 || v.s1 == v.s0;  // a single source line
      const void* r1 = one ? r0 : SourceRow(st, ctx->pIn, v.s1, v.s0);
      st->fast.blend(static_cast<const int16_t*>(r0), static_cast<const int16_t*>(r1),
                     one ? 0 : v.q1, o, ob);
      continue;
    }
    if (v.w1 == 0 || v.s1 == v.s0) {
      if (st->byFloat)
        CopyRowFloat(static_cast<const float*>(r0), o, ob);
      else
        CopyRowInt(static_cast<const uint32_t*>(r0), o, ob);
      continue;
    }
    const void* r1 = SourceRow(st, ctx->pIn, v.s1, v.s0);
    if (st->byFloat)
      BlendFloat(static_cast<const float*>(r0), static_cast<const float*>(r1), v.f1, o, ob);
    else
      BlendInt(static_cast<const uint32_t*>(r0), static_cast<const uint32_t*>(r1), v.w1, o, ob);
  }

  if (p.byFixedRatio) return;
  // Keep the block's last lines (shorter blocks shift in at the end) and the position.
  const uint64_t K = st->carryLines, sb = st->srcBytes;
  if (lines >= K) {
    std::memcpy(st->carry, ctx->pIn + (lines - K) * sb, K * sb);
    st->carryValid = K;
  } else if (lines) {
    std::memmove(st->carry, st->carry + lines * sb, (K - lines) * sb);
    std::memcpy(st->carry + (K - lines) * sb, ctx->pIn, lines * sb);
    st->carryValid = st->carryValid + lines < K ? st->carryValid + lines : K;
  }
  st->carried = ranPast ? 0 : static_cast<double>(lines) - (c0 + static_cast<double>(out) * step);
}

// --- Horizontal Mirror, Left Right Padding -----------------------------------------------

void ProcessHorizontalMirror(StageContext* ctx) {
  const auto& p = Param<ParamMirror>(ctx);
  const uint64_t lineBytes = static_cast<uint64_t>(p.dwWidth) * p.dwBytesPerPixel;
  const uint32_t in = ctx->dwInLength;
  if (lineBytes == 0) return EmptyOutput(ctx);
  if (!BeginOutput(ctx, in)) return;
  const uint64_t lines = in / lineBytes;
  // No private state to keep a choice in: the feature mask is read per block.
  SelectMirror(ctx->dwCpuFeatures, p.dwBytesPerPixel)
      .fn(ctx->pIn, ctx->pOut, p.dwWidth, p.dwBytesPerPixel, lines);
  // A partial last line is not mirrored; zeros rather than stale buffer bytes.
  std::memset(ctx->pOut + lines * lineBytes, 0, in - lines * lineBytes);
}

void ProcessPadding(StageContext* ctx) {
  const auto& p = Param<ParamPadding>(ctx);
  const uint64_t w = p.dwWidth, left = p.dwLeft, right = p.dwRight;
  if (w == 0) return EmptyOutput(ctx);
  const uint64_t lines = ctx->dwInLength / w;
  const uint64_t lineOut = left + w + right;
  if (!BeginOutput(ctx, lines * lineOut)) return;
  uint8_t* o = ctx->pOut;
  const uint8_t* s = ctx->pIn;
  for (uint64_t l = 0; l < lines; ++l, s += w) {
    std::memset(o, p.byValue, left);
    std::memcpy(o + left, s, w);
    std::memset(o + left + w, p.byValue, right);
    o += lineOut;
  }
}

}  // namespace kqimg
