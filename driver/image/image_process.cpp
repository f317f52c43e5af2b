/*
 * Builds and runs a chain of image conversion stages described by rows of g_StageTable. Create
 * looks up each requested type's row, packs copies of the caller's parameter blocks into one area
 * and calls each init in list order; Start and Process then call every stage's start and process
 * entries, and each stage's input is the output buffer of the stage before it. A nonzero status in
 * a stage context is copied into the engine's dwStatus pair. The destructor calls destroy only for
 * stages whose init ran, then frees every context buffer, and EnsureStageOutput grows one stage's
 * output buffer.
 */
#include "image/image_process.h"

#include <cstdlib>
#include <cstring>

#include "image/stage_util.h"
#include "platform/cpu.h"

using namespace kqimg;

namespace {
// Blocks sit back to back in one area, each on an 8-byte boundary for its double fields.
constexpr uint64_t AlignedParamSize(int32_t size) {
  // Rounds up to a multiple of 8: a size of 20 gives 27 & ~7 = 24, while 24 stays 24.
  return (static_cast<uint64_t>(static_cast<uint32_t>(size)) + 7) & ~uint64_t{7};
}
}  // namespace


// Turns each processor feature the platform reports into its kCpu bit; a processor reporting only
// SSE and SSE2 gives 0x04 | 0x08 = 0x0C.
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
  // The 32 spare bytes cover the alignment step, which skips at most 15 bytes, so pOut always has
  // at least length + 17 usable bytes.
  const uint64_t needed = length + 32;
  // A big enough buffer is reused as it is; a smaller one is freed before the new one is made, so
  // nothing is carried over.
  if (ctx->pOutRaw && ctx->dwOutCapacity >= needed) return true;
  std::free(ctx->pOutRaw);
  ctx->pOutRaw = nullptr;
  ctx->pOut = nullptr;
  ctx->dwOutCapacity = 0;
  // dwOutCapacity is 32 bits wide, so a larger request is treated like a failed malloc.
  void* raw = needed <= UINT32_MAX ? std::malloc(needed) : nullptr;
  if (!raw) {
    SetStatus(ctx, kStageStatusNoMemory, kStageLongNoMemory);
    return false;
  }
  ctx->pOutRaw = static_cast<uint8_t*>(raw);
  const uintptr_t p = reinterpret_cast<uintptr_t>(raw);
  // Skips to the next 16-byte boundary: an address ending in 0x9 skips 7 bytes, an aligned one
  // skips none.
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

// Overwrites the engine's pair, so the latest failure is the one reported.
void ImageProcess::Fail(uint32_t status, uint32_t statusLong) {
  dwStatus = status;
  dwStatusLong = statusLong;
}

// A zero short status means the stage succeeded; otherwise its pair becomes the engine's and the
// caller stops or records the failure.
bool ImageProcess::TakeStageStatus(const StageContext& ctx) {
  if (ctx.dwStatus == 0) return true;
  Fail(ctx.dwStatus, ctx.dwStatusLong);
  return false;
}

bool ImageProcess::Create(uint32_t count, const StageSpec* list) {
  if (m_contexts || m_rows || m_built) return false;  // once per object
  m_cpuFeatureMask = ComputeCpuFeatureMask();
  // An empty pipeline allocates nothing; Process then hands the input straight back.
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
  // Every row starts as -1, so if the type lookup stops early the destructor skips destroy for the
  // stages it never reached.
  for (uint32_t i = 0; i < count; ++i) m_rows[i] = -1;

  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // An unknown type fails before any init runs; m_initCalled stays 0, so the destructor only
    // frees memory.
    const int32_t row = FindStageRow(list[i].type);
    if (row < 0) {
      Fail(kStageStatusParameter, kStageLongParameter);
      return false;
    }
    m_rows[i] = row;
    total += AlignedParamSize(g_StageTable[row].paramSize);
  }
  // At least one byte is asked for, so a list whose stages all take no parameters still gets a
  // real area instead of a null result being mistaken for failure.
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
    // Counted before init runs, so a stage whose init fails still gets its destroy entry.
    m_initCalled = i + 1;
    row.init(&ctx);
    // The first failing init ends Create; the stages after it are never initialised.
    if (!TakeStageStatus(ctx)) return false;
  }
  m_built = true;
  return true;
}

bool ImageProcess::Start() {
  if (!m_built) return false;
  bool ok = true;
  // Every stage's start entry runs even after one fails; only the first failing stage's pair is
  // recorded.
  for (uint32_t i = 0; i < m_count; ++i) {
    StageContext& ctx = m_contexts[i];
    g_StageTable[m_rows[i]].start(&ctx);
    if (ok && !TakeStageStatus(ctx)) ok = false;
  }
  return ok;
}

bool ImageProcess::Process(const uint8_t* input, uint32_t length, const uint8_t** output,
                           uint32_t* outLength, bool pageEnd) {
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
  // A stage that never produced output has no buffer: the next one gets an empty block at a
  // real address, so that no stage does arithmetic on a null pointer.
  static const uint8_t kNoBytes[1] = {0};
  for (uint32_t i = 0; i < m_count; ++i) {
    StageContext& ctx = m_contexts[i];
    // in is null only when the previous stage has never allocated an output buffer; that case is
    // passed on as zero bytes.
    ctx.pIn = in ? in : kNoBytes;
    ctx.dwInLength = in ? inLength : 0;
    ctx.bPageEnd = pageEnd ? 1 : 0;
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
  // Extra entries beyond the pipeline's length are ignored.
  if (count > m_count) count = m_count;
  if (count && !list) return false;
  // Checked as a whole first, so a refused list leaves every copy as it was.
  for (uint32_t i = 0; i < count; ++i) {
    const StageDescriptor& row = g_StageTable[m_rows[i]];
    // An entry whose type differs from its stage's row, or whose block is null, is skipped here
    // and in the copy loop below, so that stage keeps its copy.
    if (list[i].type == row.type && list[i].pParam && row.keepsSizes &&
        !row.keepsSizes(m_contexts[i].pParam, list[i].pParam)) {
      Fail(kStageStatusParameter, kStageLongParameter);
      return false;
    }
  }
  bool ok = true;
  for (uint32_t i = 0; i < count; ++i) {
    StageContext& ctx = m_contexts[i];
    const StageDescriptor& row = g_StageTable[m_rows[i]];
    if (list[i].type == row.type && list[i].pParam && row.paramSize > 0)
      std::memcpy(ctx.pParam, list[i].pParam, static_cast<size_t>(row.paramSize));
    // The copy runs no stage entry, so this only reports a status a stage already carries; the
    // first such pair is stored.
    if (ok && !TakeStageStatus(ctx)) ok = false;
  }
  return ok;
}

bool ImageProcess::GetStageOutput(uint32_t index, uint32_t* length, const uint8_t** output) const {
  // A stage whose last call set a status reports no output, just like an index out of range.
  if (index < m_count && m_contexts && m_contexts[index].dwStatus == 0) {
    *length = m_contexts[index].dwOutLength;
    *output = m_contexts[index].pOut;
    return true;
  }
  *length = 0;
  *output = nullptr;
  return false;
}
