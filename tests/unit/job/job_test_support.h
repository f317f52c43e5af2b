// Test models and a scripted transport for the scan job: a model with any capability list,
// transfer kind, interleave unit, multifeed policy and stage lists; a transport that records
// every command and answers READs from a table; job threads that play a scripted feeder.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/driver_state.h"
#include "io/io_object.h"
#include "job/job.h"
#include "job/job_state.h"
#include "job/packet.h"
#include "job/page.h"
#include "job/pipe.h"
#include "model/scanner.h"
#include "session/current_scanner.h"

using Bytes = std::vector<uint8_t>;

class TestModel : public CScanner {
 public:
  explicit TestModel(std::vector<uint32_t> caps = {}) : CScanner(nullptr) { SetCaps(std::move(caps)); }
  void SetCaps(std::vector<uint32_t> caps) {
    caps.push_back(0);
    Initialize(caps.data());
  }
  void SetTransferKind(uint32_t kind) { m_duplexTransferKind = kind; }
  void SetMultifeedPolicy(uint32_t policy) { m_multifeedPolicy = policy; }
  uint32_t ioBlock = 0x10000;
  uint32_t lineAlignment = 1;
  bool interleaveInLines = false;
  uint32_t interleave = 0;
  std::vector<StageSpec> front, rear;
  uint8_t gammaAdjust = 0;  // added to every entry by AdjustGammaTable
  std::vector<uint32_t> adjustedSelectors;

  void AdjustScanParameter() override { m_adjusted = m_requested; }
  void BuildPageStageList() override {}
  void BuildBackgroundStageList() override {}
  void GetStageList(uint32_t kind, uint32_t* count, const StageSpec** list) const override {
    const std::vector<StageSpec>* l = kind == 0 ? &front : kind == 1 ? &rear : nullptr;
    *count = l ? static_cast<uint32_t>(l->size()) : 0;
    *list = l && !l->empty() ? l->data() : nullptr;
  }
  uint32_t GetIoBlockSize() const override { return ioBlock; }
  uint32_t GetLineAlignment() const override { return lineAlignment; }
  void GetInterleaveUnit(bool* inLines, uint32_t* size) const override {
    *inLines = interleaveInLines;
    *size = interleave;
  }
  void AdjustGammaTable(uint8_t table[256], uint32_t channel, const ScanParameter&) override {
    adjustedSelectors.push_back(channel);
    for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(table[i] + gammaAdjust);
  }
};

// One command as the transport saw it.
struct SeenCommand {
  Bytes block;
  Bytes out;  // data-out phase
  uint8_t opcode() const { return block[0]; }
  uint8_t type() const { return block[2]; }
  uint16_t qualifier() const { return static_cast<uint16_t>(block[4] << 8 | block[5]); }
};

class JobTransport : public IoObject {
 public:
  std::map<uint8_t, Bytes> reads;     // READ(10) answers by data type
  uint8_t adf = 1;                    // MEDIA CHECK answer
  uint8_t light = 1;                  // lamp ready
  std::set<std::pair<uint8_t, uint8_t>> failing;  // (opcode, data type) that fail
  bool lockBusy = false;
  bool prepareFails = false;
  int holds = 0;  // device lock holds outstanding
  int finishes = 0;
  std::vector<SeenCommand> seen;
  void Reset() {
    reads.clear();
    adf = light = 1;
    failing.clear();
    lockBusy = prepareFails = false;
    holds = finishes = 0;
    seen.clear();
  }

  std::vector<SeenCommand> Sends(uint8_t type) const {
    std::vector<SeenCommand> out;
    for (const auto& c : seen)
      if (c.opcode() == scsi::kSend10 && c.type() == type) out.push_back(c);
    return out;
  }

  bool PrepareReadImage() override { return !prepareFails || (SetLongStatus(2023), false); }
  bool FinishReadImage() override {
    ++finishes;
    return true;
  }
  bool IoLockStart(IoLockHold* hold) override {
    if (lockBusy) {
      SetLongStatus(kLongDriverBusy);
      return false;
    }
    ++holds;
    hold->value = 1;
    return true;
  }
  void IoLockEnd(IoLockHold* hold) override {
    if (hold->value) --holds;
    hold->value = 0;
  }
  bool DoIo(const uint8_t* block, void* data, uint32_t inLen, uint32_t outLen) override {
    SeenCommand c{Bytes(block, block + 10), {}};
    if (outLen && data) c.out.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + outLen);
    seen.push_back(c);
    if (failing.count({block[0], block[2]}) || failing.count({block[0], 0xFF})) {
      SetLongStatus(2010);
      return false;
    }
    if (inLen && data) {
      std::memset(data, 0, inLen);
      Bytes answer;
      if (block[0] == scsi::kMediaCheck) answer = {adf};
      if (block[0] == scsi::kRead10) {
        if (block[2] == 0xA0) answer = {light, 0};
        auto it = reads.find(block[2]);
        if (it != reads.end()) answer = it->second;
      }
      std::memcpy(data, answer.data(), std::min<size_t>(answer.size(), inLen));
    }
    return true;
  }
  bool DoImage(const uint8_t*, void*, uint32_t, uint32_t, uint32_t* received) override {
    *received = 0;
    return false;
  }
  bool GetButtonStatus(ButtonStatus*) override { return false; }
};

// A scan request the test models take as it is.
inline ScanParameter Request(uint8_t mode, uint8_t method, uint16_t pixels, uint32_t lines,
                             uint8_t bits = 8) {
  ScanParameter p{};
  p.ScanMode = mode;
  p.ScanMethod = method;
  p.PixelNum = pixels;
  p.LineNum = static_cast<uint16_t>(lines);
  p.HiWordLineNum = static_cast<uint16_t>(lines >> 16);
  p.BitPerPixel = bits;
  p.XRes = p.YRes = 300;
  return p;
}

inline void SetHostParameter(const ScanParameter& p) {
  std::memcpy(AP.ScanParameter, &p, sizeof AP.ScanParameter);
}

// The scripted feeder behind the scripted I/O thread: pages of this many bytes each, every
// release packet carries the status of its page; the last page's release ends the job.
struct ScriptedPage {
  uint32_t bytes = 64;
  uint32_t status = 0, statusLong = 0;
  uint32_t message = 0, messageLong = 0;  // on the page's image packet
};
struct ScriptedFeeder {
  std::vector<ScriptedPage> pages;
  std::mutex mutex;
  // One entry a started thread, in the order they happened to run: "io<image,demux" for an
  // I/O thread that found the image and de-multiplexing threads already created. A thread
  // looks only at the threads the job must create before it: their slots were written before
  // it was created, so what it finds does not depend on scheduling.
  std::vector<std::string> started;
  void Started(const char* name, std::vector<std::string> createdBefore = {});
};
ScriptedFeeder& Feeder();

// Thread procedures of the scripted job: the I/O thread plays the feeder into the I/O pipes;
// the image and de-multiplexing threads pass packets through unchanged.
unsigned ScriptedIoThread(void*);
unsigned ScriptedImageThread(void*);
unsigned ScriptedDeMuxThread(void*);
inline JobThreadProcs ScriptedThreads() {
  JobThreadProcs p;
  p.image = &ScriptedImageThread;
  p.deMux = &ScriptedDeMuxThread;
  p.io = &ScriptedIoThread;
  return p;
}

// Process state for a job test: the driver lock and background mutex exist, the test
// transport and model are current, no job runs.
class JobTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  JobTransport io_;
  TestModel model_;
};
