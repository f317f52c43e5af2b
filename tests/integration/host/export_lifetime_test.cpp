// Every export of the built library, loaded by name, called with null pointers and zero sizes
// before InitializeDriver, within the driver's life (without a scanner, and with the simulated
// one) and after TerminateDriver: each answers its documented value or fails with a status
// pair, and none crashes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "export_census.h"
#include "platform/files.h"
#include "rm305xt/rm305xt.h"

namespace {

constexpr int64_t kVoid = -1000;  // what a call of a void export is recorded as

// Calls the export at symbol with every argument value-initialised: null pointers, zeros.
template <class F>
struct ZeroCall;
template <class R, class... A>
struct ZeroCall<R (*)(A...)> {
  static int64_t Call(void* symbol) {
    auto f = reinterpret_cast<R (*)(A...)>(symbol);
    if constexpr (std::is_void_v<R>) {
      f(A{}...);
      return kVoid;
    } else {
      return f(A{}...);
    }
  }
};

// One call of an export: its name, what the call passes besides zeros, the call.
struct Row {
  std::string name;
  std::string args;
  std::function<int64_t(void* symbol)> call;
};

template <class F>
F As(void* symbol) {
  return reinterpret_cast<F>(symbol);
}

// Every export with zeros, then calls that reach further with a null pointer where it takes
// one: records whose pointers are null, and every tag of GeneralOperation read and written
// with no data.
std::vector<Row> Rows(const plat::DynamicLibrary& lib) {
  const auto destroyDeviceList =
      reinterpret_cast<decltype(&DestroyDeviceList)>(lib.Symbol("DestroyDeviceList"));
  std::vector<Row> rows;
#define KQ_ROW(n) rows.push_back({#n, "zeros", &ZeroCall<decltype(&::n)>::Call});
  KQ_EVERY_EXPORT(KQ_ROW)
#undef KQ_ROW
  rows.push_back({"GetDeviceList", "a list pointer, no count", [destroyDeviceList](void* f) {
                    DeviceInfo* infos = nullptr;
                    const int32_t ret = As<decltype(&GetDeviceList)>(f)(&infos, nullptr, 0);
                    destroyDeviceList(infos);
                    return int64_t{ret};
                  }});
  rows.push_back({"GetDeviceList", "a count, no list pointer", [](void* f) {
                    uint32_t count = 0;
                    return int64_t{As<decltype(&GetDeviceList)>(f)(nullptr, &count, 0)};
                  }});
  rows.push_back({"ReadScanEx2", "a record without buffers", [](void* f) {
                    IOStatus2 s{};
                    s.dwSize = sizeof s;
                    s.dwFlags = 0x90000000u;  // the status callback and effective sizes
                    s.dwBufferSize = 4096;
                    return int64_t{As<decltype(&ReadScanEx2)>(f)(&s)};
                  }});
  rows.push_back({"ReadScanEx", "a record without a buffer", [](void* f) {
                    ReadScanExRecord r{};
                    r.dwCount = 4096;
                    return int64_t{As<decltype(&ReadScanEx)>(f)(&r)};
                  }});
  rows.push_back({"ReadScan", "no buffer, a count",
                  [](void* f) { return int64_t{As<decltype(&ReadScan)>(f)(0, nullptr, 4096)}; }});
  rows.push_back({"GetMicrData", "a record without its buffer", [](void* f) {
                    T_MICR_DATA m{};
                    return int64_t{As<decltype(&GetMicrData)>(f)(&m)};
                  }});
  rows.push_back({"GetBackgroundRaster", "no buffer, a length", [](void* f) {
                    return int64_t{As<decltype(&GetBackgroundRaster)>(f)(nullptr, 4096)};
                  }});
  rows.push_back({"SetGammaTable", "no table, a size", [](void* f) {
                    return int64_t{As<decltype(&SetGammaTable)>(f)(nullptr, 0, 256)};
                  }});
  rows.push_back({"Send2DConvolutionFilter", "mode 1, no coefficients", [](void* f) {
                    return int64_t{As<decltype(&Send2DConvolutionFilter)>(f)(1, nullptr)};
                  }});
  rows.push_back({"SetImprinterParameter", "a record, no text, bitmap or date", [](void* f) {
                    uint8_t record[64] = {64};
                    return int64_t{
                        As<decltype(&SetImprinterParameter)>(f)(record, nullptr, nullptr, nullptr)};
                  }});
  rows.push_back({"ManageIntelligentMultiFeedData", "no buffer, a size", [](void* f) {
                    return int64_t{
                        As<decltype(&ManageIntelligentMultiFeedData)>(f)(1, 4096, nullptr)};
                  }});
  rows.push_back({"SetNVRAMValue", "no buffer, a size",
                  [](void* f) { return int64_t{As<decltype(&SetNVRAMValue)>(f)(nullptr, 4, 0)}; }});
  rows.push_back({"SendEdgeData", "no record, the front",
                  [](void* f) { return int64_t{As<decltype(&SendEdgeData)>(f)(nullptr, 1)}; }});
  for (uint8_t operation = 1; operation <= 2; ++operation)
    for (uint32_t first : {0u, 0x4000u})
      for (uint32_t tag = first; tag < first + 256; ++tag)
        rows.push_back({"GeneralOperation",
                        (operation == 1 ? "read tag " : "write tag ") + std::to_string(tag),
                        [operation, tag](void* f) {
                          return int64_t{As<decltype(&GeneralOperation)>(f)(
                              operation, static_cast<uint16_t>(tag), 2, 0, nullptr)};
                        }});
  return rows;
}

// What an export answers when it does not answer 1, or 0 with a status pair.
enum class Answer { OneOrFailure, Fixed0, Fixed1, Void, Flag, NotCalled };

Answer AnswerOf(const std::string& name) {
  // The exports this scanner does not support answer without a command.
  static const char* const kFixed0[] = {
      "GetRawDataInfo",   "ReadCaliFormat",    "ReadPRNURaw",   "DetectFirmwareStatus",
      "ReadAsicRegister", "WriteAsicRegister", "DoPaperFeed",   "LeadingSideEdge",
      "SetConvolution",   "SetLCD_String",     "SaveFirmDebug", "SendOpticalUnitControl"};
  for (const char* n : kFixed0)
    if (name == n) return Answer::Fixed0;
  if (name == "SendAsicRegister" || name == "SetBatchScanParameter" ||
      name == "DetectOtherAccessories" || name == "DestroyDeviceList")
    return Answer::Fixed1;
  if (name == "DoCancel") return Answer::Void;
  if (name == "GetEOPStatus") return Answer::Flag;
  if (name == "ShowInfo" || name == "ShowSupportDevices") {
#ifdef _WIN32
    return Answer::NotCalled;  // they open windows; their own test closes them
#else
    return Answer::Fixed0;
#endif
  }
  return Answer::OneOrFailure;
}

// Exports that take the driver into another phase: called last in each phase, the phase
// entered again after each.
bool ChangesPhase(const std::string& name) {
  return name == "InitializeDriver" || name == "InitializeScanner" || name == "TerminateDriver" ||
         name == "ResetScanner" || name == "SelectDevice";
}

enum class Phase { BeforeInitialize, NoScanner, Scanner, AfterTerminate };

const char* PhaseName(Phase p) {
  switch (p) {
    case Phase::BeforeInitialize:
      return "before InitializeDriver";
    case Phase::NoScanner:
      return "initialised, no scanner";
    case Phase::Scanner:
      return "initialised, the simulated scanner";
    case Phase::AfterTerminate:
      return "after TerminateDriver";
  }
  return "";
}

class ExportLifetime : public ::testing::Test {
 protected:
  void SetUp() override {
    lib_ = plat::DynamicLibrary::Load(KQ_DRIVER_FILE_NAME);
    ASSERT_NE(lib_, nullptr) << "cannot load " << KQ_DRIVER_FILE_NAME;
    rows_ = Rows(*lib_);
    for (const Row& r : rows_) ASSERT_NE(lib_->Symbol(r.name.c_str()), nullptr) << r.name;
  }

  template <class Fn>
  Fn Get(const char* name) {
    return reinterpret_cast<Fn>(lib_->Symbol(name));
  }

  std::pair<uint32_t, uint32_t> Pair() {
    uint8_t status = 0;
    int32_t detail = 0;
    Get<decltype(&GetScannerStatus)>("GetScannerStatus")(0, 0, 0, &status);
    Get<decltype(&GetLastStatusCode)>("GetLastStatusCode")(0, &detail);
    return {status, static_cast<uint32_t>(detail)};
  }

  // Brings the driver into the phase (again).
  void Enter(Phase p) {
    auto initializeDriver = Get<decltype(&InitializeDriver)>("InitializeDriver");
    auto terminateDriver = Get<decltype(&TerminateDriver)>("TerminateDriver");
    auto selectDevice = Get<decltype(&SelectDevice)>("SelectDevice");
    auto initializeScanner = Get<decltype(&InitializeScanner)>("InitializeScanner");
    // The phase before InitializeDriver cannot come back: after a lifecycle export it is the
    // driver outside its life again.
    ASSERT_EQ(terminateDriver(), 1);
    if (p == Phase::BeforeInitialize) return;
    ASSERT_EQ(selectDevice(""), 1);
    ASSERT_EQ(initializeDriver(), 1);
    if (p == Phase::Scanner) ASSERT_EQ(initializeScanner(), 1) << Pair().first;
    if (p == Phase::AfterTerminate) ASSERT_EQ(terminateDriver(), 1);
  }

  void CallEvery(Phase p) {
    SCOPED_TRACE(PhaseName(p));
    std::vector<const Row*> rows;
    for (const Row& r : rows_) rows.push_back(&r);
    std::stable_partition(rows.begin(), rows.end(),
                          [](const Row* r) { return !ChangesPhase(r->name); });
    bool entered = p == Phase::BeforeInitialize;  // the process has not called the driver
    for (const Row* r : rows) {
      const Answer answer = AnswerOf(r->name);
      if (answer == Answer::NotCalled) continue;
      if (!entered) ASSERT_NO_FATAL_FAILURE(Enter(p));
      entered = !ChangesPhase(r->name);
      const int64_t ret = r->call(lib_->Symbol(r->name.c_str()));
      const auto pair = Pair();
      // A page or job a call started ends before the next call.
      if (p == Phase::NoScanner || p == Phase::Scanner) {
        Get<decltype(&StopScan)>("StopScan")();
        Get<decltype(&EndScanJob)>("EndScanJob")();
      }
      SCOPED_TRACE(r->name + " (" + r->args + ") answered " + std::to_string(ret) + ", pair " +
                   std::to_string(pair.first) + "/" + std::to_string(pair.second));
      switch (answer) {
        case Answer::OneOrFailure:
          EXPECT_TRUE(ret == 1 || (ret == 0 && pair.first != 0 && pair.second != 0));
          break;
        case Answer::Fixed0:
          EXPECT_EQ(ret, 0);
          break;
        case Answer::Fixed1:
          EXPECT_EQ(ret, 1);
          break;
        case Answer::Void:
          EXPECT_EQ(ret, kVoid);
          break;
        case Answer::Flag:
          EXPECT_TRUE(ret == 0 || ret == 1);
          break;
        case Answer::NotCalled:
          break;
      }
    }
  }

  std::unique_ptr<plat::DynamicLibrary> lib_;
  std::vector<Row> rows_;
};

// One test: the phase before InitializeDriver comes once per process, first.
TEST_F(ExportLifetime, EveryExportInEveryPhaseAnswersOrFailsWithAPair) {
  for (Phase p : {Phase::BeforeInitialize, Phase::NoScanner, Phase::Scanner, Phase::AfterTerminate})
    CallEvery(p);
  EXPECT_EQ(Get<decltype(&TerminateDriver)>("TerminateDriver")(), 1);
}

}  // namespace
