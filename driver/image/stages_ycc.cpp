// YCC transfer formats of the scanner engines and the sensor-layout stages (delayed colour
// lines, interleaved sensor segments).
#include <cstdlib>
#include <cstring>

#include "image/kernels.h"
#include "image/stage_util.h"

namespace kqimg {

namespace {

YccCoefficients MakeCoefficients(double kr, double kg, double kb) {
  YccCoefficients c;
  c.nScale = 2000;
  c.crR = TruncToI32((2 - 2 * kr) * 2000);
  c.crG = TruncToI32((kr - kr * kr) * -2 / kg * 2000);
  c.cbG = TruncToI32((kb - kb * kb) * -2 / kg * 2000);
  c.cbB = TruncToI32((2 - 2 * kb) * 2000);
  return c;
}

struct Q3State {
  YccCoefficients k;
  Q3YccKernel fast;  // null: the reference loop
};

// Clamping tables of the 4:2:2 stage, indexed from -384 to 639.
constexpr int kClampLow = -384;
constexpr int kClampSize = 1024;

struct Ycc422State {
  YccCoefficients k;
  Ycc422Kernel fast;  // null: the reference loop
  YccLut lut;         // the tables' range 0..255, null when they are the identity
  uint8_t tables[3][kClampSize];
};

struct LineDifferenceState {
  uint8_t byPrimed;
  uint64_t width;  // from init: the rings are sized for it
  uint32_t skip[3];
  uint64_t ringSize[3];  // bytes
  uint64_t offset[3];
  uint8_t* ring[3];
  uint8_t* pRings;  // one allocation for the three rings
};

// An index table with the line geometry it was built for, so that a block never reads
// through it with other sizes.
struct PackTable {
  uint64_t lineIn;  // input bytes per line
  uint64_t bpp;
  uint64_t count;   // entries filled
  uint32_t entry[1];
};

// Output line of `pixels * bpp` bytes through the index table from `first` on; positions the
// table does not cover are white (0xFF).
void PackLines(const uint8_t* in, uint8_t* out, size_t lines, size_t lineIn, size_t lineOut,
               const uint32_t* table, uint64_t count, uint64_t first) {
  const uint64_t avail = first < count ? count - first : 0;
  const size_t direct = static_cast<size_t>(avail < lineOut ? avail : lineOut);
  const uint32_t* t = table + (direct ? first : 0);
  for (size_t l = 0; l < lines; ++l) {
    const uint8_t* s = in + l * lineIn;
    uint8_t* o = out + l * lineOut;
    for (size_t b = 0; b < direct; ++b) o[b] = s[t[b]];
    std::memset(o + direct, 0xFF, lineOut - direct);
  }
}

}  // namespace

// --- Q3 YCC to Color 24 ------------------------------------------------------------------

void InitQ3YccToColor(StageContext* ctx) {
  const auto& p = Param<ParamYcc>(ctx);
  Q3State* st = AllocPrivate<Q3State>(ctx, sizeof(Q3State), kStageStatusInitFailed, 0);
  if (!st) return;
  st->k = MakeCoefficients(p.dKr, p.dKg, p.dKb);
  st->fast = SelectQ3Ycc(ctx->dwCpuFeatures, st->k);
}

void ProcessQ3YccToColor(StageContext* ctx) {
  const auto& p = Param<ParamYcc>(ctx);
  const Q3State* st = Private<Q3State>(ctx);
  const uint64_t width = p.dwWidth;
  const uint64_t groups = width / 2;
  if (groups == 0) return EmptyOutput(ctx);
  const uint64_t pairBytes = groups * 6;
  const uint64_t pairs = ctx->dwInLength / pairBytes;  // complete pairs only
  const uint64_t lineOut = 3 * width;
  if (!BeginOutput(ctx, pairs * 2 * lineOut)) return;
  YccLut lut{};
  if (p.byUseTables) lut = {{p.Tables[1], p.Tables[2], p.Tables[3]}};
  for (uint64_t pr = 0; pr < pairs; ++pr) {
    const uint8_t* s = ctx->pIn + pr * pairBytes;
    uint8_t* top = ctx->pOut + pr * 2 * lineOut;
    uint8_t* bottom = top + lineOut;
    if (st->fast)
      st->fast(s, top, bottom, groups, st->k, lut);
    else
      Q3YccPairRef(s, top, bottom, groups, st->k, lut);
    // An odd width leaves the last pixel of both lines without a group.
    if (width & 1) {
      std::memset(top + lineOut - 3, 0, 3);
      std::memset(bottom + lineOut - 3, 0, 3);
    }
  }
}

// --- Color 24 to Q3 YCC ------------------------------------------------------------------

// Blocks need not hold whole line pairs (a cut may start a page's block at an odd line), so
// an odd last line waits for the next block of the page and pairs with its first line.
struct ToQ3State {
  uint64_t width;  // from init: the held line is sized for it
  uint8_t byHeld;
  uint8_t line[1];  // 3 x width bytes
};

void InitColorToQ3Ycc(StageContext* ctx) {
  const auto& p = Param<ParamRgbToYcc>(ctx);
  if (!WithinBound(ctx, p.dwWidth, kMaxLinePixels)) return;
  ToQ3State* st = AllocPrivate<ToQ3State>(ctx, sizeof(ToQ3State) + 3 * uint64_t{p.dwWidth},
                                          kStageStatusNoMemory, kStageLongNoMemory);
  if (st) st->width = p.dwWidth;
}

void StartColorToQ3Ycc(StageContext* ctx) {
  ToQ3State* st = Private<ToQ3State>(ctx);
  if (st) st->byHeld = 0;
}

void ProcessColorToQ3Ycc(StageContext* ctx) {
  const auto& p = Param<ParamRgbToYcc>(ctx);
  ToQ3State* st = Private<ToQ3State>(ctx);
  const uint64_t width = st->width;
  const uint64_t lineIn = 3 * width;
  if (lineIn == 0) return EmptyOutput(ctx);
  const uint64_t held = st->byHeld;
  const uint64_t lines = held + ctx->dwInLength / lineIn;
  const uint64_t pairs = lines / 2;
  const uint64_t outLength = pairs * 3 * width;
  if (!BeginOutput(ctx, outLength)) return;
  // Line i of the held line followed by the block's.
  auto line = [&](uint64_t i) { return i < held ? st->line : ctx->pIn + (i - held) * lineIn; };
  const uint64_t groups = width / 2;
  const RgbToYccWeights w{p.dKr, p.dKg, p.dKb};
  const RgbToYccKernel fast = SelectRgbToYcc(ctx->dwCpuFeatures, w);
  uint8_t* o = ctx->pOut;
  for (uint64_t pr = 0; pr < pairs; ++pr, o += 6 * groups) {
    const uint8_t* top = line(2 * pr);
    const uint8_t* bottom = line(2 * pr + 1);
    if (fast)
      fast(top, bottom, o, groups, w);
    else
      RgbPairToQ3YccRef(top, bottom, o, groups, w);
  }
  std::memset(o, 0, static_cast<size_t>(ctx->pOut + outLength - o));
  // The page's odd last line has no partner and is dropped.
  st->byHeld = (lines & 1) && !ctx->bPageEnd;
  if (st->byHeld && lines > held) std::memcpy(st->line, line(lines - 1), lineIn);
}

// --- Ostrel YCC 4:2:2 --------------------------------------------------------------------

void InitYcc422ToColor(StageContext* ctx) {
  const auto& p = Param<ParamYcc>(ctx);
  Ycc422State* st = AllocPrivate<Ycc422State>(ctx, sizeof(Ycc422State), kStageStatusInitFailed, 0);
  if (!st) return;
  st->k = MakeCoefficients(p.dKr, p.dKg, p.dKb);
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < kClampSize; ++i) {
      const int v = i + kClampLow;
      const int idx = v < 0 ? 0 : (v > 255 ? 255 : v);
      st->tables[c][i] = p.byUseTables ? p.Tables[c + 1][idx] : static_cast<uint8_t>(idx);
    }
    if (p.byUseTables) st->lut.lut[c] = st->tables[c] - kClampLow;
  }
  st->fast = SelectYcc422(ctx->dwCpuFeatures, st->k);
}

void ProcessYcc422ToColor(StageContext* ctx) {
  const uint64_t width = Param<ParamYcc>(ctx).dwWidth;
  const Ycc422State* st = Private<Ycc422State>(ctx);
  if (width == 0) return EmptyOutput(ctx);
  const uint64_t groups = (ctx->dwInLength / width) / 4;  // complete groups only
  if (!BeginOutput(ctx, groups * 6 * width)) return;
  const YccCoefficients k = st->k;
  for (uint64_t g = 0; g < groups; ++g) {
    const uint8_t* yEven = ctx->pIn + g * 4 * width;
    const uint8_t* yOdd = yEven + width;
    const uint8_t* cbRow = yOdd + width;
    const uint8_t* crRow = cbRow + width;
    uint8_t* even = ctx->pOut + g * 6 * width;
    uint8_t* odd = even + 3 * width;
    if (st->fast)
      st->fast(yEven, yOdd, cbRow, crRow, even, odd, width, k, st->lut);
    else
      Ycc422PairRef(yEven, yOdd, cbRow, crRow, even, odd, width, k, st->tables);
  }
}

void ProcessYcc422ToTrueGray(StageContext* ctx) {
  const auto& p = Param<ParamTrueGray>(ctx);
  const uint64_t width = p.dwWidth;
  if (width == 0) return EmptyOutput(ctx);
  const uint64_t groups = (ctx->dwInLength / width) / 4;
  if (!BeginOutput(ctx, groups * 2 * width)) return;
  for (uint64_t g = 0; g < groups; ++g) {
    const uint8_t* s = ctx->pIn + g * 4 * width;
    uint8_t* o = ctx->pOut + g * 2 * width;
    if (p.dwUseTable) {
      for (uint64_t i = 0; i < 2 * width; ++i) o[i] = p.Table[s[i]];
    } else {
      std::memcpy(o, s, 2 * width);
    }
  }
}

// --- Line Difference ---------------------------------------------------------------------

void InitLineDifference(StageContext* ctx) {
  const auto& p = Param<ParamLineDifference>(ctx);
  LineDifferenceState* st = AllocPrivate<LineDifferenceState>(
      ctx, sizeof(LineDifferenceState), kStageStatusNoMemory, kStageLongNoMemory);
  if (!st) return;
  const uint32_t delay[3] = {p.dwDelayR, p.dwDelayG, p.dwDelayB};
  uint32_t d = delay[0];
  if (delay[1] > d) d = delay[1];
  if (delay[2] > d) d = delay[2];
  if (!WithinBound(ctx, p.dwWidth, kMaxLinePixels)) return;
  st->width = p.dwWidth;
  uint64_t total = 0;
  for (int c = 0; c < 3; ++c) {
    st->ringSize[c] = static_cast<uint64_t>(d - delay[c]) * p.dwWidth;
    total += st->ringSize[c];
  }
  if (!WithinBound(ctx, total, kMaxHeldBytes)) return;
  st->pRings = AllocArray<uint8_t>(total);
  if (!st->pRings) {
    SetStatus(ctx, kStageStatusNoMemory, kStageLongNoMemory);
    return;
  }
  uint8_t* r = st->pRings;
  for (int c = 0; c < 3; ++c) {
    st->ring[c] = r;
    r += st->ringSize[c];
  }
}

void StartLineDifference(StageContext* ctx) {
  const auto& p = Param<ParamLineDifference>(ctx);
  LineDifferenceState* st = Private<LineDifferenceState>(ctx);
  if (!st) return;
  st->skip[0] = p.dwDelayR;
  st->skip[1] = p.dwDelayG;
  st->skip[2] = p.dwDelayB;
  st->offset[0] = st->offset[1] = st->offset[2] = 0;
  st->byPrimed = 0;
}

void DestroyLineDifference(StageContext* ctx) {
  LineDifferenceState* st = Private<LineDifferenceState>(ctx);
  if (!st) return;
  std::free(st->pRings);
  st->pRings = nullptr;
}

void ProcessLineDifference(StageContext* ctx) {
  LineDifferenceState* st = Private<LineDifferenceState>(ctx);
  const uint64_t width = st->width;
  const uint64_t lineBytes = 3 * width;
  if (lineBytes == 0) return EmptyOutput(ctx);
  const uint64_t lines = ctx->dwInLength / lineBytes;
  if (!EnsureStageOutput(ctx, lines * lineBytes)) {
    ctx->dwOutLength = 0;
    return;
  }
  uint64_t produced = 0;
  for (uint64_t l = 0; l < lines; ++l) {
    const uint8_t* line = ctx->pIn + l * lineBytes;
    if (!st->byPrimed && st->skip[0] == 0 && st->skip[1] == 0 && st->skip[2] == 0)
      st->byPrimed = 1;
    if (!st->byPrimed) {
      for (int c = 0; c < 3; ++c) {
        if (st->skip[c] > 0) {
          --st->skip[c];
        } else if (st->ringSize[c]) {
          uint8_t* dst = st->ring[c] + st->offset[c];
          for (uint64_t x = 0; x < width; ++x) dst[x] = line[3 * x + c];
          st->offset[c] += width;
          if (st->offset[c] >= st->ringSize[c]) st->offset[c] = 0;
        }
      }
      continue;
    }
    uint8_t* out = ctx->pOut + produced * lineBytes;
    for (int c = 0; c < 3; ++c) {
      if (!st->ringSize[c]) {
        for (uint64_t x = 0; x < width; ++x) out[3 * x + c] = line[3 * x + c];
        continue;
      }
      uint8_t* slot = st->ring[c] + st->offset[c];
      for (uint64_t x = 0; x < width; ++x) {
        out[3 * x + c] = slot[x];
        slot[x] = line[3 * x + c];
      }
      st->offset[c] += width;
      if (st->offset[c] >= st->ringSize[c]) st->offset[c] = 0;
    }
    ++produced;
  }
  ctx->dwOutLength = static_cast<uint32_t>(produced * lineBytes);
}

// --- sensor segment packing --------------------------------------------------------------

namespace {
uint64_t SegmentPixels(const ParamSegmentPack& p) { return p.dwResolution == 600 ? 5160 : 2580; }

// Output line of a pack stage: dwPixels x B bytes through the table from dwStartPixel on.
void PackThroughTable(StageContext* ctx, const PackTable* t, uint32_t startPixel, uint32_t pixels) {
  if (t->lineIn == 0) return EmptyOutput(ctx);
  const uint64_t lines = ctx->dwInLength / t->lineIn;
  const uint64_t lineOut = static_cast<uint64_t>(pixels) * t->bpp;
  if (!BeginOutput(ctx, lines * lineOut)) return;
  PackLines(ctx->pIn, ctx->pOut, lines, t->lineIn, lineOut, t->entry, t->count,
            static_cast<uint64_t>(startPixel) * t->bpp);
}
}  // namespace

void InitSegmentPack(StageContext* ctx) {
  const auto& p = Param<ParamSegmentPack>(ctx);
  const uint64_t n = SegmentPixels(p), bpp = p.dwBytesPerPixel;
  const uint64_t entries = n * bpp;
  if (!WithinBound(ctx, entries, kMaxLineBytes)) return;
  PackTable* t = AllocPrivate<PackTable>(ctx, sizeof(PackTable) + entries * sizeof(uint32_t),
                                         kStageStatusInitFailed, 0);
  if (!t) return;
  t->lineIn = entries;
  t->bpp = bpp;
  const uint64_t seg = n / 3;
  uint32_t* e = t->entry;
  for (uint64_t i = 0; i < 3; ++i)
    for (uint64_t k = 0; k < seg; ++k)
      for (uint64_t l = 0; l < bpp; ++l) {
        uint64_t outPixel = i * seg + k;
        if (p.dwReverse) outPixel = n - 1 - outPixel;
        e[outPixel * bpp + l] = static_cast<uint32_t>((3 * k + i) * bpp + l);
      }
  t->count = entries;
}

void ProcessSegmentPack(StageContext* ctx) {
  const auto& p = Param<ParamSegmentPack>(ctx);
  PackThroughTable(ctx, Private<PackTable>(ctx), p.dwStartPixel, p.dwPixels);
}

void InitQuadSegmentPack(StageContext* ctx) {
  const auto& p = Param<ParamQuadSegmentPack>(ctx);
  const uint64_t s = p.dwSegmentPixels, bpp = p.dwBytesPerPixel;
  // Each factor is below 2^32, so only their product with 4 could overflow. The four segments
  // are one line: its pixels are bounded too, or a block of no bytes per pixel would still walk
  // 4 x S pixels.
  if (!WithinBound(ctx, s, kMaxLinePixels / 4) || !WithinBound(ctx, s * bpp, kMaxLineBytes / 4))
    return;
  const uint64_t capacity = 4 * s * bpp;
  PackTable* t = AllocPrivate<PackTable>(ctx, sizeof(PackTable) + capacity * sizeof(uint32_t),
                                         kStageStatusInitFailed, 0);
  if (!t) return;
  t->lineIn = capacity;
  t->bpp = bpp;
  uint64_t n = 0;
  for (unsigned k = 0; k < 4; ++k) {
    // A segment number past the sensor's four keeps the natural position.
    unsigned d = p.byNaturalOrder ? k : p.Order[k];
    if (d > 3) d = k;
    uint64_t first = 0, length = s;
    if (!p.byWholeSegments) {
      const uint64_t head = p.Trim[d][0], tail = p.Trim[d][1];
      first = head;
      length = head + tail < s ? s - head - tail : 0;
    }
    for (uint64_t l = first; l < first + length; ++l)
      for (uint64_t m = 0; m < bpp; ++m) t->entry[n++] = static_cast<uint32_t>(m * 4 * s + 4 * l + d);
  }
  if (p.byReverse && bpp) {
    const uint64_t pixels = n / bpp;
    for (uint64_t a = 0, b = pixels ? pixels - 1 : 0; a < b; ++a, --b)
      for (uint64_t m = 0; m < bpp; ++m) {
        const uint32_t tmp = t->entry[a * bpp + m];
        t->entry[a * bpp + m] = t->entry[b * bpp + m];
        t->entry[b * bpp + m] = tmp;
      }
  }
  t->count = n;
}

void ProcessQuadSegmentPack(StageContext* ctx) {
  const auto& p = Param<ParamQuadSegmentPack>(ctx);
  PackThroughTable(ctx, Private<PackTable>(ctx), p.dwStartPixel, p.dwPixels);
}

}  // namespace kqimg
