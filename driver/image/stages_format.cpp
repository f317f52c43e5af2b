// Pixel-format and channel stages: widening, colour to gray, plane packing, software gamma,
// pass-through.
#include <cstring>

#include "core/log.h"
#include "image/kernels.h"
#include "image/stage_util.h"

namespace kqimg {

namespace {

// InitColorToGray builds this state. byWeighted chooses between a table-driven weighted sum of the
// three channels and copying a single channel.
struct GrayState {
  uint8_t byWeighted;
  // A zero-based channel index, 0 to 2, taken from the block's 1 to 3.
  uint8_t byChannel;
  int32_t nDivisor;
  // Each weight is scaled by 10000 and truncated, so 0.299 becomes 2990.
  int32_t nRed;
  int32_t nGreen;
  int32_t nBlue;
  GrayTables tables;  // the weights premultiplied per sample value
  // This is set only by the Init16 and Init8 wrappers, and only when byWeighted is set. Otherwise
  // it stays zero from AllocPrivate.
  GrayKernel weighted;  // chosen at init for this processor and these weights
};

// The plane packers' row loop, chosen at init for this processor.
struct PlaneState {
  // The row loop suited to this processor is chosen once at init, so the process entries do not
  // re-read the feature mask.
  PlaneKernel fn;
};

void InitPlanes(StageContext* ctx, Kernel<PlaneKernel> k) {
  PlaneState* st = AllocPrivate<PlaneState>(ctx, sizeof(PlaneState), kStageStatusNoMemory,
                                            kStageLongNoMemory);
  if (st) st->fn = k.fn;
}

// repeat is the number of output bytes per pixel: 2 for 16-bit gray, 1 for 8-bit. Example with in
// = 11 and repeat 2: outLength = 22 / 3 = 7, pixels = 3, written = 6, and the one byte left over
// is zeroed.
void ColorToGray(StageContext* ctx, int repeat) {
  const GrayState* st = Private<GrayState>(ctx);
  const uint32_t in = ctx->dwInLength;
  const uint64_t outLength = repeat == 2 ? (2ull * in) / 3 : in / 3;
  if (!BeginOutput(ctx, outLength)) return;
  const size_t pixels = in / 3;
  uint8_t* out = ctx->pOut;
  if (st->byWeighted) {
    st->weighted(ctx->pIn, out, pixels, st->tables);
  } else {
    GrayChannel(ctx->pIn, out, pixels, st->byChannel, repeat);
  }
  const size_t written = pixels * static_cast<size_t>(repeat);
  // The bytes left by a partial pixel are zeroed, so none of the buffer's earlier contents go out.
  std::memset(out + written, 0, outLength - written);
}

}  // namespace

void ProcessDoubleBytes(StageContext* ctx) {
  const uint32_t in = ctx->dwInLength;
  // The product is taken in 64 bits, so a block near the 32-bit limit is not wrapped before
  // BeginOutput checks it.
  if (!BeginOutput(ctx, 2ull * in)) return;
  DoubleBytes(ctx->pIn, ctx->pOut, in);
}

void InitColorToGray(StageContext* ctx) {
  const auto& p = Param<ParamColorToGray>(ctx);
  GrayState* st = AllocPrivate<GrayState>(ctx, sizeof(GrayState), kStageStatusNoMemory,
                                          kStageLongNoMemory);
  if (!st) return;
  st->nDivisor = 10000;
  // A channel past the pixel means the weighted sum.
  if (p.byChannel >= 1 && p.byChannel <= 3) {
    st->byWeighted = 0;
    st->byChannel = static_cast<uint8_t>(p.byChannel - 1);
  } else {
    st->byWeighted = 1;
    st->nRed = TruncToI32(p.dRed * 10000.0);
    st->nGreen = TruncToI32(p.dGreen * 10000.0);
    st->nBlue = TruncToI32(p.dBlue * 10000.0);
    BuildGrayTables(st->nRed, st->nGreen, st->nBlue, &st->tables);
  }
}

void InitColorToGray16(StageContext* ctx) {
  InitColorToGray(ctx);
  GrayState* st = Private<GrayState>(ctx);
  // The 2 tells the selector that each output sample is two bytes; InitColorToGray8 passes 1.
  if (st && st->byWeighted) st->weighted = SelectGrayWeighted(ctx->dwCpuFeatures, 2, st->tables).fn;
}

void InitColorToGray8(StageContext* ctx) {
  InitColorToGray(ctx);
  GrayState* st = Private<GrayState>(ctx);
  if (st && st->byWeighted) st->weighted = SelectGrayWeighted(ctx->dwCpuFeatures, 1, st->tables).fn;
}

void ProcessColorToGray16(StageContext* ctx) { ColorToGray(ctx, 2); }
void ProcessColorToGray8(StageContext* ctx) { ColorToGray(ctx, 1); }

void InitColorPack(StageContext* ctx) { InitPlanes(ctx, SelectPlanarToPixels(ctx->dwCpuFeatures)); }
void InitColorUnpack(StageContext* ctx) { InitPlanes(ctx, SelectPixelsToPlanar(ctx->dwCpuFeatures)); }

void ProcessColorPack(StageContext* ctx) {
  const uint32_t width = Param<ParamPixelWidth>(ctx).dwWidth;
  const uint32_t in = ctx->dwInLength;
  if (width == 0) return EmptyOutput(ctx);
  if (!BeginOutput(ctx, in)) return;
  // A line here is three planes of width bytes. Example with width 100 and in 650: 650 / 100 = 6,
  // then 6 / 3 = 2 lines, 600 bytes are packed and 50 are zeroed. ProcessColorUnpack reaches the
  // same count with a single division.
  const size_t lines = (in / width) / 3;
  Private<PlaneState>(ctx)->fn(ctx->pIn, ctx->pOut, width, lines);
  const size_t written = lines * 3 * width;
  std::memset(ctx->pOut + written, 0, in - written);
}

void ProcessColorUnpack(StageContext* ctx) {
  const uint32_t width = Param<ParamPixelWidth>(ctx).dwWidth;
  const uint32_t in = ctx->dwInLength;
  if (width == 0) return EmptyOutput(ctx);
  if (!BeginOutput(ctx, in)) return;
  const size_t lines = in / (3ull * width);
  Private<PlaneState>(ctx)->fn(ctx->pIn, ctx->pOut, width, lines);
  const size_t written = lines * 3 * width;
  std::memset(ctx->pOut + written, 0, in - written);
}

void ProcessSoftwareGamma(StageContext* ctx) {
  const auto& p = Param<ParamSoftwareGamma>(ctx);
  const uint64_t lineBytes = static_cast<uint64_t>(p.dwWidth) * p.dwBytesPerPixel;
  const uint32_t in = ctx->dwInLength;
  const uint64_t lines = lineBytes ? in / lineBytes : 0;
  // Both lines are logged before the zero-size check, so blocks with a zero width or pixel size
  // still appear in the trace.
  LogPrintf(1, "BytesPerLine = %d", static_cast<int>(lineBytes));
  LogPrintf(1, "Lines = %d", static_cast<int>(lines));
  if (lineBytes == 0) return EmptyOutput(ctx);
  if (!BeginOutput(ctx, in)) return;
  // Example with width 100 and 2 bytes per pixel: lineBytes = 200. With in = 650 there are 3
  // lines, 600 bytes go through the gamma tables and 50 are zeroed.
  const size_t written = lines * lineBytes;
  ApplyGamma(ctx->pIn, ctx->pOut, written, p.dwBytesPerPixel, p.Tables);
  std::memset(ctx->pOut + written, 0, in - written);
}

void ProcessNoProcessing(StageContext* ctx) {
  const uint32_t in = ctx->dwInLength;
  if (!BeginOutput(ctx, in)) return;
  // For an empty block the copy is skipped; BeginOutput has already recorded a zero length.
  if (in) std::memcpy(ctx->pOut, ctx->pIn, in);
}

}  // namespace kqimg
