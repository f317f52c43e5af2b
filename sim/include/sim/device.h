// One simulated RM-305XT on the USB bus: the chip's framing (vendor codes, status word,
// image-ready record, chip memory, USB ids) over the device's command target, and the call
// faults of the access library's functions.
// Not thread-safe by itself: the Bus serialises every call.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "sim/scenario.h"
#include "sim/target.h"

namespace sim {

class Device {
 public:
  explicit Device(DeviceConfig config);
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // The chip's transfers. False: the transfer failed and nothing moved.
  bool SetData(uint8_t code, const uint8_t* data, uint32_t count);
  bool GetData(uint8_t code, uint8_t* data, uint32_t count);
  bool MemoryRead(uint32_t address, uint32_t count, uint8_t* data);
  // True when a SetData 0 of count bytes would be the data-out of the pending command.
  bool TakesDataOut(uint32_t count) const { return target_.AwaitsDataOut(count); }

  // What a call fault makes of the next call of fn (counted here).
  enum class Verdict { Proceed, Fail, Unplug };
  // op: the opcode of the command block a SetData 0 carries, -1 for any other call. *delayMs:
  // how late the call is to be answered (0: at once).
  Verdict CountCall(Fn fn, int code, int op, Replug* replug, uint32_t* delayMs);
  // Calls of fn (with this vendor code; -1 any) counted so far, as call faults count them.
  uint32_t CallCount(Fn fn, int code) const {
    auto it = callCounts_.find({static_cast<int>(fn), code});
    return it == callCounts_.end() ? 0 : it->second;
  }

  // Unplugging drops the command in progress, the sense and the page; NVM, feeder and fault
  // counters stay.
  void PowerCycle();

  // For tests: the configuration (faults added here apply from the next call) and the state
  // behind the commands.
  DeviceConfig& Config() { return config_; }
  const DeviceConfig& Config() const { return config_; }
  sim::Target& Target() { return target_; }
  const sim::Target& Target() const { return target_; }
  // Firmware chunks as written (chip address -> bytes), and whether the end command came.
  const std::map<uint32_t, std::vector<uint8_t>>& FirmwareChunks() const { return fwChunks_; }
  bool FirmwareEnded() const { return fwEnded_; }

 private:
  // The chip's view of the image READ in progress.
  struct ImageRead {
    uint32_t index = 0;  // image READs counted from 1, for the faults
    uint32_t notReadyLeft = 0;
    bool notReadyForever = false;
    bool recordFixed = false;
    bool asDataIn = false;  // the block went out as data-in instead
    std::array<uint8_t, kImageInfoSize> record{};
  };

  void StartCommand(const uint8_t* cdb, const uint8_t* dataOut, uint32_t dataOutCount);
  bool ImageRecord(uint8_t* data, uint32_t count);
  void FixImageRecord();

  DeviceConfig config_;
  sim::Target target_;  // after config_, which it refers to
  std::map<std::pair<int, int>, uint32_t> callCounts_;
  std::map<int, uint32_t> commandPhaseCounts_;  // by opcode
  uint32_t imageReads_ = 0;
  ImageRead image_;
  uint32_t lastStatus_ = 0;
  std::vector<uint8_t> block_;  // chip memory at kImageAddress

  // Firmware download: the 16-byte status records of GetData 3-6 and the chunk writes.
  bool FirmwareSet(uint8_t code, const uint8_t* data, uint32_t count);
  bool FirmwareGet(uint8_t code, uint8_t* data);
  uint32_t fwAddress_ = 0;
  uint32_t fwBusyLeft_ = 0;
  uint32_t fwDonePolls_ = 0;
  std::map<uint32_t, std::vector<uint8_t>> fwChunks_;
  bool fwEnded_ = false;
};

}  // namespace sim
