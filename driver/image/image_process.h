// The image process engine: one pipeline of conversion stages per page side. Each block of a
// page runs through every stage in list order; each stage owns its output buffer.
#pragma once
#include <cstdint>

#include "image/stage_params.h"

// Processor features, copied into every stage context (the bilinear scaler and the stages
// with vector forms read them).
enum : uint32_t {
  kCpuMmx = 0x01,
  kCpu3DNow = 0x02,
  kCpuSse = 0x04,
  kCpuSse2 = 0x08,
  kCpuSse3 = 0x10,
  kCpuSsse3 = 0x20,
  kCpuSse41 = 0x40,
  kCpuSse42 = 0x80,
  kCpuAvx2 = 0x100,  // with the operating system saving the 256-bit registers
};
uint32_t ComputeCpuFeatureMask();

// Per-stage status pairs (short, long).
enum : uint32_t {
  kStageStatusParameter = 151,  // with long 2005
  kStageStatusNoMemory = 152,   // with long 2006
  kStageStatusInitFailed = 123, // with long 0 (types 16, 29, 31, 32)
  kStageLongParameter = 2005,
  kStageLongNoMemory = 2006,
};

struct StageContext {
  void* pParam;    // the stage's copy of its parameter block
  void* pPrivate;  // made by init (malloc), freed by the engine
  uint32_t dwInLength;
  const uint8_t* pIn;
  uint32_t dwOutCapacity;  // bytes of the raw output allocation
  uint32_t dwOutLength;    // bytes produced by the last process call
  uint8_t* pOut;           // 16-byte aligned, inside pOutRaw
  uint8_t* pOutRaw;
  uint32_t dwStatus;
  uint32_t dwStatusLong;
  uint32_t dwCpuFeatures;
  uint8_t bPageEnd;  // the block is the page's last: lines a stage holds back go out with it
};

using StageEntry = void (*)(StageContext* ctx);
// Whether a fresh parameter block keeps every size the stage built its state from at init
// (the stage's current copy is `kept`).
using StageSizeCheck = bool (*)(const void* kept, const void* fresh);

struct StageDescriptor {
  int32_t type;
  const char* name;    // as the stage-list trace prints it
  int32_t paramSize;   // sizeof the block the stage reads
  StageEntry init;     // never null (shared no-op when the stage has none)
  StageEntry start;    // never null
  StageEntry process;  // never null
  StageEntry destroy;  // null when the stage has none
  StageSizeCheck keepsSizes;  // null when the stage reads every size at each call
};

// The stage rows in search order, ended by a row of type kStageTableEnd.
extern const StageDescriptor g_StageTable[];
// Index of the row for a type, or -1.
int32_t FindStageRow(int32_t type);

// Makes room for `length` output bytes: grows (never shrinks) the stage's buffer to length + 32
// bytes, 16-byte aligned; old contents are not kept. On allocation failure the stage gets
// 152/2006, no buffer, and false. Lengths past 32 bits count as an allocation failure.
bool EnsureStageOutput(StageContext* ctx, uint64_t length);

class ImageProcess {
 public:
  ImageProcess();
  ~ImageProcess();
  ImageProcess(const ImageProcess&) = delete;
  ImageProcess& operator=(const ImageProcess&) = delete;

  // Builds the pipeline; once per object. After false the object may only be destroyed.
  bool Create(uint32_t count, const StageSpec* list);
  // Page start: every stage's start entry in order.
  bool Start();
  // One block through all stages. The output stays valid until the next call. The page's
  // last block (pageEnd; it may be empty) also brings out the lines the stages held back.
  bool Process(const uint8_t* input, uint32_t length, const uint8_t** output, uint32_t* outLength,
               bool pageEnd = false);
  // Copies fresh parameter blocks over the stages' copies (no re-initialisation). A block that
  // changes a size its stage built its state from is refused: 151/2005, no copy changed.
  bool UpdateParameters(uint32_t count, const StageSpec* list);
  bool GetStageOutput(uint32_t index, uint32_t* length, const uint8_t** output) const;

  uint32_t StageCount() const { return m_count; }
  uint32_t CpuFeatureMask() const { return m_cpuFeatureMask; }
  uint32_t dwStatus = 0;
  uint32_t dwStatusLong = 0;

 private:
  void Fail(uint32_t status, uint32_t statusLong);
  bool TakeStageStatus(const StageContext& ctx);

  uint32_t m_cpuFeatureMask = 0;
  uint32_t m_count = 0;
  StageContext* m_contexts = nullptr;
  uint8_t* m_paramArea = nullptr;
  int32_t* m_rows = nullptr;
  uint32_t m_initCalled = 0;  // stages whose init entry ran (the failing one included)
  bool m_built = false;
};
