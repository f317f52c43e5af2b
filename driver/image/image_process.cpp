#include "image/image_process.h"

#include <cstdlib>
#include <cstring>

#include "image/stage_util.h"
#include "platform/cpu.h"

using namespace kqimg;

namespace kqimg {
void StageNothing(StageContext*) {}
}  // namespace kqimg

namespace {
constexpr StageEntry kNone = &StageNothing;

// Blocks sit back to back in one area, each on an 8-byte boundary for its double fields.
constexpr uint64_t AlignedParamSize(int32_t size) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(size)) + 7) & ~uint64_t{7};
}
}  // namespace

const StageDescriptor g_StageTable[] = {
    {kStageColor24ToColor48, 4, kNone, kNone, &ProcessDoubleBytes, nullptr},
    {kStageColor24ToGray16, 40, &InitColorToGray16, kNone, &ProcessColorToGray16, nullptr},
    {kStageColor24ToGray8, 40, &InitColorToGray8, kNone, &ProcessColorToGray8, nullptr},
    {kStageGray8ToGray16, 4, kNone, kNone, &ProcessDoubleBytes, nullptr},
    {kStageGray8ToLineart, 8, kNone, kNone, &ProcessLineart, nullptr},
    {kStageGray8ToHalftone, 72, &InitHalftone, &StartBinaryLineCounter, &ProcessHalftone, nullptr},
    {kStageGray8ToErrorDiffusion, 4, &InitErrorDiffusion, &StartBinaryLineCounter,
     &ProcessErrorDiffusion, &DestroyErrorDiffusion},
    {kStageQ3YccToColor24, 1064, &InitQ3YccToColor, kNone, &ProcessQ3YccToColor, nullptr},
    {kStageColor24ToQ3Ycc, 32, kNone, kNone, &ProcessColorToQ3Ycc, nullptr},
    {kStagePx416ColorPack, 4, &InitColorPack, kNone, &ProcessColorPack, nullptr},
    {kStageBilinearScale, 28, &InitBilinear, &StartBilinear, &ProcessBilinear, &DestroyBilinear},
    {kStageNearestScale, 28, &InitNearest, &StartNearest, &ProcessNearest, &DestroyNearest},
    {kStageHighQualityScaleUp, 28, kNone, kNone, &ProcessHighQualityScaleUp, nullptr},
    {kStageCutImage, 28, &InitCutImage, &StartCutImage, &ProcessCutImage, &DestroyCutImage},
    {kStageLineDifference, 16, &InitLineDifference, &StartLineDifference, &ProcessLineDifference,
     &DestroyLineDifference},
    {kStageBackgroundColorUnpack, 4, &InitColorUnpack, kNone, &ProcessColorUnpack, nullptr},
    {kStageSoftwareGamma, 1032, kNone, kNone, &ProcessSoftwareGamma, nullptr},
    {kStageOstrelYcc422ToC24, 1064, &InitYcc422ToColor, kNone, &ProcessYcc422ToColor, nullptr},
    {kStageOstrelYcc422ToTrueGray, 264, kNone, kNone, &ProcessYcc422ToTrueGray, nullptr},
    {kStageOstrelCisPack, 28, &InitSegmentPack, kNone, &ProcessSegmentPack, nullptr},
    {kStageTl7300RgbCisPack, 32, &InitQuadSegmentPack, kNone, &ProcessQuadSegmentPack, nullptr},
    {kStageHorizontalMirror, 8, kNone, kNone, &ProcessHorizontalMirror, nullptr},
    {kStageVerticalMirror, 8, kNone, kNone, kNone, nullptr},  // does nothing
    {kStageLeftRightPadding, 16, kNone, kNone, &ProcessPadding, nullptr},
    {kStageNoProcessing, 4, kNone, kNone, &ProcessNoProcessing, nullptr},
    {kStageTableEnd, 0, nullptr, nullptr, nullptr, nullptr},
};

// Every row's block must be the size of the record the stage reads.
static_assert(sizeof(ParamColorToGray) == 40 && sizeof(ParamHalftone) == 72 &&
              sizeof(ParamYcc) == 1064 && sizeof(ParamSoftwareGamma) == 1032 &&
              sizeof(ParamTrueGray) == 264 && sizeof(ParamScale) == 28 &&
              sizeof(ParamCutImage) == 28 && sizeof(ParamLineDifference) == 16 &&
              sizeof(ParamSegmentPack) == 28 && sizeof(ParamQuadSegmentPack) == 32 &&
              sizeof(ParamRgbToYcc) == 32 && sizeof(ParamPadding) == 16);

int32_t FindStageRow(int32_t type) {
  for (int32_t i = 0; g_StageTable[i].type != kStageTableEnd; ++i)
    if (g_StageTable[i].type == type) return i;
  return -1;
}

const char* StageTypeName(int32_t type) {
  switch (type) {
    case 1: return "Color 48 to Color 24";
    case 2: return "Color 48 to Gray 16";
    case 3: return "Color 48 to Gray 8";
    case 4: return "Color 24 to Color 48";
    case 5: return "Color 24 to Gray 16";
    case 6: return "Color 24 to Gray 8";
    case 7: return "Gray 16 to Color 48";
    case 8: return "Gray 16 to Color 24";
    case 9: return "Gray 16 to Gray 8";
    case 10: return "Gray 8 to Color 48";
    case 11: return "Gray 8 to Color 24";
    case 12: return "Gray 8 to Gray 16";
    case 13: return "Gray 8 to Lineart";
    case 14: return "Gray 8 to Halftone";
    case 15: return "Gray 8 to Error Diffusion";
    case 16: return "Q3 YCC to Color 24";
    case 17: return "Color 24 to Q3 YCC";
    case 18: return "PX416 Color Pack";
    case 19: return "Bilinear Scale";
    case 20: return "Nearest Scale";
    case 21: return "High Quality Scale up";
    case 22: return "Cut Image";
    case 23: return "Line Difference";
    case 24: return "KQ537 Duplex to Face Down";
    case 25: return "KQ537 Duplex to Face Up";
    case 26: return "Background Color Unpack";
    case 27: return "Q3 Shift bug";
    case 28: return "Software gamma";
    case 29: return "Ostrel YCC422 to C24";
    case 30: return "Ostrel YCC422 to TrueGray";
    case 31: return "Ostrel Cis Pack";
    case 32: return "TL7300 RGB Cis Pack";
    case 33: return "Horizontal Mirror";
    case 34: return "Left Right Padding";
    case 35: return "Vertical Mirror";
    case 0xFFFE: return "No Processing";
    default: return nullptr;
  }
}

uint32_t ComputeCpuFeatureMask() {
  const plat::CpuFeatures f = plat::GetCpuFeatures();
  const struct {
    bool has;
    uint32_t bit;
  } bits[] = {{f.mmx, kCpuMmx},     {f.amd3dnow, kCpu3DNow}, {f.sse, kCpuSse},
              {f.sse2, kCpuSse2},   {f.sse3, kCpuSse3},      {f.ssse3, kCpuSsse3},
              {f.sse41, kCpuSse41}, {f.sse42, kCpuSse42},    {f.avx2, kCpuAvx2}};
  uint32_t mask = 0;
  for (const auto& b : bits)
    if (b.has) mask |= b.bit;
  return mask;
}

bool EnsureStageOutput(StageContext* ctx, uint64_t length) {
  const uint64_t needed = length + 32;
  if (ctx->pOutRaw && ctx->dwOutCapacity >= needed) return true;
  std::free(ctx->pOutRaw);
  ctx->pOutRaw = nullptr;
  ctx->pOut = nullptr;
  ctx->dwOutCapacity = 0;
  void* raw = needed <= UINT32_MAX ? std::malloc(needed) : nullptr;
  if (!raw) {
    SetStatus(ctx, kStageStatusNoMemory, kStageLongNoMemory);
    return false;
  }
  ctx->pOutRaw = static_cast<uint8_t*>(raw);
  const uintptr_t p = reinterpret_cast<uintptr_t>(raw);
  ctx->pOut = ctx->pOutRaw + ((16 - (p & 15)) & 15);
  ctx->dwOutCapacity = static_cast<uint32_t>(needed);
  return true;
}

ImageProcess::ImageProcess() = default;

ImageProcess::~ImageProcess() {
  if (m_contexts) {
    for (uint32_t i = 0; i < m_count; ++i) {
      StageContext& ctx = m_contexts[i];
      // Only stages whose init ran own anything the destroy entry could release.
      if (i < m_initCalled && m_rows[i] >= 0 && g_StageTable[m_rows[i]].destroy)
        g_StageTable[m_rows[i]].destroy(&ctx);
      std::free(ctx.pPrivate);
      std::free(ctx.pOutRaw);
    }
  }
  std::free(m_contexts);
  std::free(m_paramArea);
  std::free(m_rows);
}

void ImageProcess::Fail(uint32_t status, uint32_t statusLong) {
  dwStatus = status;
  dwStatusLong = statusLong;
}

bool ImageProcess::TakeStageStatus(const StageContext& ctx) {
  if (ctx.dwStatus == 0) return true;
  Fail(ctx.dwStatus, ctx.dwStatusLong);
  return false;
}

bool ImageProcess::Create(uint32_t count, const StageSpec* list) {
  if (m_contexts || m_rows || m_built) return false;  // once per object
  m_cpuFeatureMask = ComputeCpuFeatureMask();
  if (count == 0) {
    m_built = true;
    return true;
  }
  if (!list) {
    Fail(kStageStatusParameter, kStageLongParameter);
    return false;
  }
  m_contexts = static_cast<StageContext*>(std::calloc(count, sizeof(StageContext)));
  m_rows = static_cast<int32_t*>(std::calloc(count, sizeof(int32_t)));
  if (!m_contexts || !m_rows) {
    std::free(m_contexts);
    std::free(m_rows);
    m_contexts = nullptr;
    m_rows = nullptr;
    Fail(kStageStatusNoMemory, kStageLongNoMemory);
    return false;
  }
  m_count = count;
  for (uint32_t i = 0; i < count; ++i) m_rows[i] = -1;

  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t row = FindStageRow(list[i].type);
    if (row < 0) {
      Fail(kStageStatusParameter, kStageLongParameter);
      return false;
    }
    m_rows[i] = row;
    total += AlignedParamSize(g_StageTable[row].paramSize);
  }
  m_paramArea = static_cast<uint8_t*>(std::calloc(1, total ? total : 1));
  if (!m_paramArea) {
    Fail(kStageStatusNoMemory, kStageLongNoMemory);
    return false;
  }

  uint64_t offset = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const StageDescriptor& row = g_StageTable[m_rows[i]];
    StageContext& ctx = m_contexts[i];
    std::memset(&ctx, 0, sizeof ctx);
    ctx.dwCpuFeatures = m_cpuFeatureMask;
    ctx.pParam = m_paramArea + offset;
    // A missing block reads as zeros rather than through a null pointer.
    if (list[i].pParam && row.paramSize > 0)
      std::memcpy(ctx.pParam, list[i].pParam, static_cast<size_t>(row.paramSize));
    offset += AlignedParamSize(row.paramSize);
    m_initCalled = i + 1;
    row.init(&ctx);
    if (!TakeStageStatus(ctx)) return false;
  }
  m_built = true;
  return true;
}

bool ImageProcess::Start() {
  if (!m_built) return false;
  bool ok = true;
  for (uint32_t i = 0; i < m_count; ++i) {
    StageContext& ctx = m_contexts[i];
    g_StageTable[m_rows[i]].start(&ctx);
    if (ok && !TakeStageStatus(ctx)) ok = false;
  }
  return ok;
}

bool ImageProcess::Process(const uint8_t* input, uint32_t length, const uint8_t** output,
                           uint32_t* outLength) {
  *output = nullptr;
  *outLength = 0;
  if (!m_built) return false;
  if (m_count == 0) {
    *output = input;
    *outLength = length;
    return true;
  }
  const uint8_t* in = input;
  uint32_t inLength = length;
  for (uint32_t i = 0; i < m_count; ++i) {
    StageContext& ctx = m_contexts[i];
    ctx.pIn = in;
    ctx.dwInLength = inLength;
    g_StageTable[m_rows[i]].process(&ctx);
    if (!TakeStageStatus(ctx)) return false;
    in = ctx.pOut;
    inLength = ctx.dwOutLength;
  }
  *output = in;
  *outLength = inLength;
  return true;
}

bool ImageProcess::UpdateParameters(uint32_t count, const StageSpec* list) {
  if (!m_built) return false;
  if (count > m_count) count = m_count;
  if (count && !list) return false;
  bool ok = true;
  for (uint32_t i = 0; i < count; ++i) {
    StageContext& ctx = m_contexts[i];
    const StageDescriptor& row = g_StageTable[m_rows[i]];
    if (list[i].type == row.type && list[i].pParam && row.paramSize > 0)
      std::memcpy(ctx.pParam, list[i].pParam, static_cast<size_t>(row.paramSize));
    if (ok && !TakeStageStatus(ctx)) ok = false;
  }
  return ok;
}

bool ImageProcess::GetStageOutput(uint32_t index, uint32_t* length, const uint8_t** output) const {
  if (index < m_count && m_contexts && m_contexts[index].dwStatus == 0) {
    *length = m_contexts[index].dwOutLength;
    *output = m_contexts[index].pOut;
    return true;
  }
  *length = 0;
  *output = nullptr;
  return false;
}
