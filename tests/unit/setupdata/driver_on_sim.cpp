/*
 * Implements the DriverOnSim fixture. TryStart builds a simulated bus and library, and with a
 * capability list it swaps row 0's factory in g_ModelTable for CreateTestModel; it then runs
 * InitializeDriver and InitializeScanner. Stop ends the driver, restores the saved factory and
 * drops the library before the bus. The file's g_testCaps and g_shippedFactory carry the swap
 * between TryStart, CreateTestModel and Stop, so Stop must run before the next start. The other
 * helpers read back accepted commands, SEND data-out, device memory and trace-log text.
 */
#include "driver_on_sim.h"

#include <cstring>

#include "core/driver_state.h"
#include "session/current_scanner.h"
#include "session/model_table.h"
#include "rm305xt/rm305xt.h"
#include "model/scanner.h"

namespace {

// The TestModel's capability list; TryStart appends the 0 that ends it.
std::vector<uint32_t> g_testCaps;
// The factory that was in row 0 before the swap; null when nothing was swapped.
ModelFactory g_shippedFactory = nullptr;

class TestModel : public CScanner {
 public:
  TestModel() : CScanner(g_testCaps.data()) {}
};

CScanner* CreateTestModel() { return new TestModel(); }

}  // namespace

void DriverOnSim::Start(sim::Scenario scenario, const std::vector<uint32_t>* caps) {
  ASSERT_EQ(TryStart(std::move(scenario), caps), 1);
  bus_->ClearLog();
}

int32_t DriverOnSim::TryStart(sim::Scenario scenario, const std::vector<uint32_t>* caps) {
  testsim::UsePrivateLockFolder();
  UseSettings(Key(1, 0));
  bus_ = std::make_unique<sim::Bus>(std::move(scenario));
  lib_ = std::make_unique<testsim::ScopedSimLibrary>(bus_.get());
  if (caps) {
    g_testCaps = *caps;
    g_testCaps.push_back(0);
    // The shipped factory is saved only when caps are given, so Stop restores the row only after a
    // swap.
    g_shippedFactory = g_ModelTable[0].pfnCreate;
    g_ModelTable[0].pfnCreate = &CreateTestModel;
  }
  // -1 separates a driver that failed to start from InitializeScanner's own result. started_ is
  // set only past this point, so Stop never terminates a driver that did not start.
  if (InitializeDriver() != 1) return -1;
  started_ = true;
  return InitializeScanner();
}

void DriverOnSim::TearDown() {
  Stop();
  logtest::LogFixture::TearDown();
}

void DriverOnSim::Stop() {
  if (started_) TerminateDriver();
  started_ = false;
  if (g_shippedFactory) g_ModelTable[0].pfnCreate = g_shippedFactory;
  g_shippedFactory = nullptr;
  // The library was built on the bus pointer, so it goes first.
  lib_.reset();
  bus_.reset();
}

std::vector<std::string> DriverOnSim::StopAndReadLog() {
  if (started_) TerminateDriver();
  started_ = false;
  std::vector<std::string> lines;
  for (const std::string& l : logtest::SplitLines(LogText())) {
    // Each line: the thread prefix, " : ", then the text.
    const size_t at = l.find(" : ");
    // Keeps the text after the first " : ": "P : SendEdgeData : X" gives "SendEdgeData : X".
    lines.push_back(at == std::string::npos ? l : l.substr(at + 3));
  }
  return lines;
}

std::vector<Bytes> DriverOnSim::Commands() const { return bus_->Commands(0); }

std::vector<Bytes> DriverOnSim::SentData() const {
  // A SEND's data-out follows its block in the same transfer or in the next one.
  std::vector<Bytes> out;
  bool pendingSend = false;
  for (const sim::CallRecord& r : bus_->Log()) {
    // Only successful VenderCmdSetData transfers with code 0 count.
    if (r.fn != sim::Fn::VenderCmdSetData || r.code != 0 || r.result == 0) continue;
    if (r.dataOut) {
      if (pendingSend) out.push_back(r.out);
      pendingSend = false;
    } else if (r.Opcode() == 0x2A) {
      // A block of exactly 10 bytes carries no data, so its data-out comes in the next transfer; a
      // longer one carries its data after the block.
      pendingSend = r.out.size() == 10;
      if (!pendingSend) out.emplace_back(r.out.begin() + 10, r.out.end());
    } else {
      pendingSend = false;
    }
  }
  return out;
}

std::array<uint8_t, 128> DriverOnSim::DeviceNvm() const {
  return bus_->WithDevice(0, [](sim::Device& d) { return d.Target().Nvm(); });
}

std::array<uint8_t, 160> DriverOnSim::DevicePartner() const {
  return bus_->WithDevice(0, [](sim::Device& d) { return d.Target().Partner(); });
}

void DriverOnSim::FailCommand(uint8_t opcode, int dataType, uint32_t nth, uint32_t times) {
  // The device counts commands from its first one: continue from what it has seen.
  OnDevice([&](sim::Device& d) {
    sim::StatusFault f;
    f.opcode = opcode;
    f.dataType = dataType;
    // Counts from what the device has seen. With one matching command seen and nth = 2, first = 3,
    // which is the second one from now.
    f.first = d.Target().CommandCount(opcode, dataType) + nth;
    f.times = times;
    f.sense = sim::MakeSense(0x5, 0x2400);
    d.Config().statusFaults.push_back(f);
  });
}

bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
  // True when the line ends with text; e.g. a line "X <= ReadNVMData ret = 1" matches "<=
  // ReadNVMData ret = 1".
  for (const std::string& l : lines)
    if (l.size() >= text.size() && l.compare(l.size() - text.size(), text.size(), text) == 0)
      return true;
  return false;
}
