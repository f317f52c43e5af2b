// The driver's exports against an in-process simulated scanner: the test owns the bus, reads
// its call log and the device's memory, and may swap the RM-305XT for a test model with any
// capability list (the model table's row is restored afterwards).
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "core/status.h"
#include "log_test_support.h"
#include "sim/bus.h"
#include "sim_library.h"

using Bytes = std::vector<uint8_t>;

class DriverOnSim : public logtest::LogFixture {
 protected:
  void TearDown() override;

  // Initialises the driver and the scanner on a bus with this scenario; with caps, the model is
  // a test model with these capabilities. The call log starts empty afterwards.
  void Start(sim::Scenario scenario = sim::Scenario::Default(),
             const std::vector<uint32_t>* caps = nullptr);
  // As Start, but the result of InitializeScanner is returned (-1: the driver did not start)
  // and the call log keeps the set-up's commands.
  int32_t TryStart(sim::Scenario scenario, const std::vector<uint32_t>* caps);
  // Ends the driver and drops the bus, so that a test can start again.
  void Stop();
  // Ends the driver so that the trace log is complete, and returns its lines' texts.
  std::vector<std::string> StopAndReadLog();

  // The command blocks the device accepted since Start (or the last ClearLog).
  std::vector<Bytes> Commands() const;
  // The data-out bytes of the accepted SEND commands, in order.
  std::vector<Bytes> SentData() const;
  std::array<uint8_t, 128> DeviceNvm() const;
  std::array<uint8_t, 160> DevicePartner() const;
  template <class F>
  void OnDevice(F&& fn) {
    bus_->WithDevice(0, [&](sim::Device& d) {
      fn(d);
      return 0;
    });
  }
  // The last status pair is s / l.
  static void ExpectStatus(uint32_t s, uint32_t l) {
    EXPECT_EQ(+LastStatusPairs().dwStatus, s);
    EXPECT_EQ(+LastStatusPairs().dwStatusLong, l);
  }
  // Calls of this opcode (and data type, for READ and SEND) from now on fail with a check
  // condition: the nth one and times-1 after it.
  void FailCommand(uint8_t opcode, int dataType, uint32_t nth, uint32_t times = 1);

  std::unique_ptr<sim::Bus> bus_;
  std::unique_ptr<testsim::ScopedSimLibrary> lib_;
  bool started_ = false;
};

// A command block with the given leading bytes, zeros after them.
inline Bytes Cdb(std::initializer_list<uint8_t> head) {
  Bytes b(10, 0);
  std::copy(head.begin(), head.end(), b.begin());
  return b;
}

// True when some line of the log ends with text.
bool HasLine(const std::vector<std::string>& lines, const std::string& text);
