// Helpers shared by the stage implementations (not for callers of the engine).
#pragma once
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "image/image_process.h"

namespace kqimg {

inline void SetStatus(StageContext* ctx, uint32_t status, uint32_t statusLong) {
  ctx->dwStatus = status;
  ctx->dwStatusLong = statusLong;
}

template <class T>
const T& Param(const StageContext* ctx) {
  return *static_cast<const T*>(ctx->pParam);
}

template <class T>
T* Private(const StageContext* ctx) {
  return static_cast<T*>(ctx->pPrivate);
}

// Zeroed private state of `bytes` (at least sizeof(T)); on failure sets the given pair.
template <class T>
T* AllocPrivate(StageContext* ctx, uint64_t bytes, uint32_t failStatus, uint32_t failLong) {
  if (bytes < sizeof(T)) bytes = sizeof(T);
  void* p = bytes <= std::numeric_limits<size_t>::max() / 2 ? std::calloc(1, bytes) : nullptr;
  if (!p) {
    SetStatus(ctx, failStatus, failLong);
    return nullptr;
  }
  ctx->pPrivate = p;
  return static_cast<T*>(p);
}

// A zeroed array owned by a stage's private state, released by its destroy entry.
template <class T>
T* AllocArray(uint64_t count) {
  if (count == 0) count = 1;
  if (count > std::numeric_limits<size_t>::max() / 2 / sizeof(T)) return nullptr;
  return static_cast<T*>(std::calloc(count, sizeof(T)));
}

// What a line of the largest model can hold: the scan record's pixel count is 16 bits wide,
// and no stage reads more than 3 bytes (24-bit colour) per pixel. Tables a stage builds at
// init from its block are bounded by it; a block asking for more fails init with 151/2005.
constexpr uint64_t kMaxLinePixels = 65535;
constexpr uint64_t kMaxLineBytes = kMaxLinePixels * 3;
// Lines a stage holds back across blocks (delay rings, carried lines): at most this many of
// the largest line.
constexpr uint64_t kMaxHeldBytes = 1024 * kMaxLineBytes;

// Refuses an init-time table above its bound; true when within.
inline bool WithinBound(StageContext* ctx, uint64_t size, uint64_t bound) {
  if (size <= bound) return true;
  SetStatus(ctx, kStageStatusParameter, kStageLongParameter);
  return false;
}

// A StageSizeCheck: the listed fields of the two blocks are equal.
template <class P, auto... Fields>
bool SameFields(const void* kept, const void* fresh) {
  const P& a = *static_cast<const P*>(kept);
  const P& b = *static_cast<const P*>(fresh);
  return ((std::memcmp(&(a.*Fields), &(b.*Fields), sizeof(a.*Fields)) == 0) && ...);
}

// The no-output result of a stage whose divisor (a size from the host) is zero.
inline void EmptyOutput(StageContext* ctx) { ctx->dwOutLength = 0; }

// Reserves the output and records its length; false leaves the stage's failure pair set.
inline bool BeginOutput(StageContext* ctx, uint64_t length) {
  ctx->dwOutLength = 0;
  if (!EnsureStageOutput(ctx, length)) return false;
  ctx->dwOutLength = static_cast<uint32_t>(length);
  return true;
}

// Double to int32 truncating toward zero, with non-finite and out-of-range values made safe
// (NaN gives 0, the rest saturate) so that odd coefficients never become undefined behaviour.
inline int32_t TruncToI32(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// Bit p of a 1-bit line (first pixel in the MSB) set to 0: white.
inline void ClearBit(uint8_t* out, size_t p) {
  out[p >> 3] &= static_cast<uint8_t>(~(0x80u >> (p & 7)));
}

inline uint8_t ClampByte(int64_t v) {
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

}  // namespace kqimg

// Entries of the stage table, one set per stage family.
namespace kqimg {
void StageNothing(StageContext* ctx);

void ProcessDoubleBytes(StageContext* ctx);  // 4 and 12
void InitColorToGray(StageContext* ctx);  // shared part of the two below
void InitColorToGray16(StageContext* ctx);
void InitColorToGray8(StageContext* ctx);
void ProcessColorToGray16(StageContext* ctx);
void ProcessColorToGray8(StageContext* ctx);
void InitColorPack(StageContext* ctx);
void ProcessColorPack(StageContext* ctx);
void InitColorUnpack(StageContext* ctx);
void ProcessColorUnpack(StageContext* ctx);
void ProcessSoftwareGamma(StageContext* ctx);
void ProcessNoProcessing(StageContext* ctx);

void ProcessLineart(StageContext* ctx);
void InitHalftone(StageContext* ctx);
void StartBinaryLineCounter(StageContext* ctx);  // 14 and 15
void ProcessHalftone(StageContext* ctx);
void InitErrorDiffusion(StageContext* ctx);
void ProcessErrorDiffusion(StageContext* ctx);
void DestroyErrorDiffusion(StageContext* ctx);

void InitQ3YccToColor(StageContext* ctx);
void ProcessQ3YccToColor(StageContext* ctx);
void InitColorToQ3Ycc(StageContext* ctx);
void StartColorToQ3Ycc(StageContext* ctx);
void ProcessColorToQ3Ycc(StageContext* ctx);
void InitYcc422ToColor(StageContext* ctx);
void ProcessYcc422ToColor(StageContext* ctx);
void ProcessYcc422ToTrueGray(StageContext* ctx);
void InitLineDifference(StageContext* ctx);
void StartLineDifference(StageContext* ctx);
void ProcessLineDifference(StageContext* ctx);
void DestroyLineDifference(StageContext* ctx);
void InitSegmentPack(StageContext* ctx);
void ProcessSegmentPack(StageContext* ctx);
void InitQuadSegmentPack(StageContext* ctx);
void ProcessQuadSegmentPack(StageContext* ctx);

void InitBilinear(StageContext* ctx);
void StartBilinear(StageContext* ctx);
void ProcessBilinear(StageContext* ctx);
void DestroyBilinear(StageContext* ctx);
void InitNearest(StageContext* ctx);
void StartNearest(StageContext* ctx);
void ProcessNearest(StageContext* ctx);
void DestroyNearest(StageContext* ctx);
void ProcessHighQualityScaleUp(StageContext* ctx);
void InitCutImage(StageContext* ctx);
void StartCutImage(StageContext* ctx);
void ProcessCutImage(StageContext* ctx);
void DestroyCutImage(StageContext* ctx);
void ProcessHorizontalMirror(StageContext* ctx);
void ProcessPadding(StageContext* ctx);
}  // namespace kqimg
