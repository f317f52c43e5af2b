// Test transports: a CAsicIO on an in-process simulated bus, and a scripted transport whose
// commands answer from a list (for the decoding logic of the command layer).
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "device/device_record.h"
#include "io/asic_io.h"
#include "io/io_object.h"
#include "sim/bus.h"
#include "sim_library.h"

using Bytes = std::vector<uint8_t>;

// A command block with the given leading bytes, zeros after them.
inline Bytes Cdb(std::initializer_list<uint8_t> head) {
  Bytes b(10, 0);
  std::copy(head.begin(), head.end(), b.begin());
  return b;
}

// The listing filter of these tests: the RM-305XT only, as the model table keeps it.
// A colour window the device accepts, with distinct bytes in the fields it does not check.
inline Bytes Window() {
  Bytes w(79);
  for (size_t i = 8 + 36; i < w.size(); ++i) w[i] = static_cast<uint8_t>(i * 7 + 1);
  w[7] = 71;
  w[8 + 3] = w[8 + 5] = 150;  // resolutions
  w[8 + 15] = 0x40;           // width
  w[8 + 25] = 5;              // colour, 8 bits
  w[8 + 26] = 8;
  w[8 + 32] = 0;              // no compression
  return w;
}

inline bool Rm305xtOnly(const DeviceRecord& r) {
  return r.kind == DEVICE_USB && r.id.usb.wVendorId == 0x3A53 && r.id.usb.wProductId == 0x0305;
}

class SimScannerTest : public ::testing::Test {
 protected:
  void SetUp() override { testsim::UsePrivateLockFolder(); }
  void TearDown() override {
    io_.reset();
    lib_.reset();
    bus_.reset();
  }

  // A bus with the scenario and a transport for its first listed device; the log starts empty.
  void Start(sim::Scenario scenario = sim::Scenario::Default()) {
    TearDown();
    bus_ = std::make_unique<sim::Bus>(std::move(scenario));
    lib_ = std::make_unique<testsim::ScopedSimLibrary>(bus_.get());
    DeviceRecord* records = nullptr;
    uint32_t count = 0;
    ASSERT_TRUE(CAsicIO::GetDeviceList(&records, &count, &Rm305xtOnly));
    ASSERT_GE(count, 1u);
    io_.reset(static_cast<CAsicIO*>(CreateAsicIO(records[0], &Rm305xtOnly)));
    FreeDeviceRecords(records);
    ASSERT_TRUE(io_ != nullptr);
    base_.clear();
    for (const auto& r : bus_->Log())
      if (r.device == 0) ++base_[{static_cast<int>(r.fn), r.code}];
    bus_->ClearLog();
  }

  // The nth call from now (1 = the next) of fn with this vendor code on device 0 fails, and
  // the times-1 after it.
  void FailCalls(sim::Fn fn, int code, uint32_t nth, uint32_t times) {
    const uint32_t first = base_[{static_cast<int>(fn), code}] + nth;
    bus_->WithDevice(0, [&](sim::Device& d) {
      d.Config().callFaults.push_back({fn, code, first, times});
      return 0;
    });
  }

  // The SetData 0 transfers (command block + data-out) and GetData 0 counts of the log.
  std::vector<Bytes> CommandTransfers() const {
    std::vector<Bytes> out;
    for (const auto& r : testsim::Calls(*bus_, sim::Fn::VenderCmdSetData, 0)) out.push_back(r.out);
    return out;
  }
  std::vector<uint32_t> DataInCounts() const {
    std::vector<uint32_t> out;
    for (const auto& r : testsim::Calls(*bus_, sim::Fn::VenderCmdGetData, 0)) out.push_back(r.count);
    return out;
  }
  size_t CallCount(sim::Fn fn, int code = -2) const { return testsim::Calls(*bus_, fn, code).size(); }

  std::unique_ptr<sim::Bus> bus_;
  std::unique_ptr<testsim::ScopedSimLibrary> lib_;
  std::unique_ptr<CAsicIO> io_;
  std::map<std::pair<int, int>, uint32_t> base_;
};

// Commands answer from a script, one step per command; REQUEST SENSE answers the sense of the
// last check condition.
class ScriptedTransport : public IoObject {
 public:
  struct Step {
    bool check = false;                       // check condition with this sense
    std::array<uint8_t, 32> sense{};
    uint32_t received = 0;                    // DoImage's byte count
  };
  std::deque<Step> steps;
  std::vector<Bytes> blocks;
  std::vector<uint32_t> inLengths;

  bool DoIo(const uint8_t* block, void* data, uint32_t inLen, uint32_t) override {
    return Run(block, data, inLen, nullptr);
  }
  bool DoImage(const uint8_t* block, void* data, uint32_t inLen, uint32_t,
               uint32_t* received) override {
    return Run(block, data, inLen, received);
  }
  bool GetButtonStatus(ButtonStatus*) override { return false; }
  using IoObject::FilterAfterIo;

 private:
  bool Run(const uint8_t* block, void* data, uint32_t inLen, uint32_t* received) {
    blocks.emplace_back(block, block + 10);
    inLengths.push_back(inLen);
    if (block[0] == scsi::kRequestSense) {
      std::memcpy(data, sense_.data(), std::min<uint32_t>(inLen, 32));
      return true;
    }
    Step step;
    if (!steps.empty()) {
      step = steps.front();
      steps.pop_front();
    }
    if (received) *received = step.received;
    if (!step.check) return true;
    sense_ = step.sense;
    return RequestSense();
  }
  std::array<uint8_t, 32> sense_{};
};
