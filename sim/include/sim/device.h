// One simulated RM-305XT behind the USB chip: the command engine (command block, data phase,
// status word, sense), the image path (image-ready record, chip memory), the NVM record, the
// feeder, lamp, button and calibration state, and the device's fault counters.
// Not thread-safe by itself: the Bus serialises every call.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/scenario.h"
#include "sim/window.h"

namespace sim {

class Device {
 public:
  explicit Device(DeviceConfig config);

  // The chip's transfers. False: the transfer failed and nothing moved.
  bool SetData(uint8_t code, const uint8_t* data, uint32_t count);
  bool GetData(uint8_t code, uint8_t* data, uint32_t count);
  bool MemoryRead(uint32_t address, uint32_t count, uint8_t* data);
  // True when a SetData 0 of count bytes would be the data-out of the pending command.
  bool TakesDataOut(uint32_t count) const {
    return cmd_.active && cmd_.awaitingDataOut && count == cmd_.dataOutLength;
  }

  // What a call fault makes of the next call of fn (counted here).
  enum class Verdict { Proceed, Fail, Unplug };
  Verdict CountCall(Fn fn, int code, Replug* replug);

  // Unplugging drops the command in progress, the sense and the page; NVM, feeder and fault
  // counters stay.
  void PowerCycle();

  // For tests.
  DeviceConfig& Config() { return config_; }
  const DeviceConfig& Config() const { return config_; }
  const std::array<uint8_t, kNvmSize>& Nvm() const { return nvm_; }
  const std::array<uint8_t, kPartnerSize>& Partner() const { return partner_; }
  std::optional<uint16_t> LastNvmQualifier() const { return lastNvmQualifier_; }
  // The SET WINDOW data in effect, raw and as the device read it (nothing before the first).
  const std::vector<uint8_t>& Window() const { return window_; }
  const std::optional<WindowFields>& WindowInEffect() const { return windowFields_; }
  // Bytes and qualifier of the last SEND of this data type.
  std::optional<std::pair<uint16_t, std::vector<uint8_t>>> Sent(uint8_t type) const;
  uint32_t SheetsLeft() const { return sheetsLeft_; }
  void SetSheets(uint32_t n) { sheetsLeft_ = n; }
  uint32_t SheetsScanned() const { return sheetsScanned_; }
  uint8_t Lamp() const { return lamp_; }
  void PressButton(const std::array<uint8_t, kButtonSize>& record) { button_ = record; }
  bool PageActive() const { return page_ == PageState::Active; }
  uint8_t LastScanFlags() const { return lastScanFlags_; }
  std::optional<uint8_t> LastReleaseLevel() const { return lastRelease_; }
  // Commands accepted so far with this opcode (and data type; -1 any), as faults count them.
  uint32_t CommandCount(uint8_t opcode, int dataType = -1) const {
    auto it = commandCounts_.find({opcode, dataType});
    return it == commandCounts_.end() ? 0 : it->second;
  }

 private:
  enum class PageState { Idle, Active, Done };

  // The command in progress: accepted by SetData, ended by the status read (or by an image
  // record that carries no status phase), replaced by the next command block.
  struct Command {
    bool active = false;
    std::array<uint8_t, kCdbSize> cdb{};
    uint32_t dataOutLength = 0;
    bool awaitingDataOut = false;
    std::vector<uint8_t> dataIn;
    bool dataInPending = false;
    uint32_t status = 0;
    bool faulted = false;
    uint32_t faultWord = 0;
    std::array<uint8_t, kSenseSize> faultSense{};
    // Image READ
    bool image = false;
    bool imageFailed = false;  // check condition set when the READ was accepted
    uint32_t imageLength = 0;
    uint32_t imageIndex = 0;
    uint32_t notReadyLeft = 0;
    bool notReadyForever = false;
    bool recordFixed = false;
    bool classicRead = false;  // the block went out as data-in instead
    std::array<uint8_t, kImageInfoSize> record{};
  };

  void Accept(const uint8_t* cdb, const uint8_t* dataOut, uint32_t dataOutCount);
  void Execute(const uint8_t* dataOut, uint32_t dataOutCount);
  void Good(uint32_t inLength);
  void CheckCondition(uint32_t inLength, uint8_t key, uint16_t ascAscq, uint32_t info = 0);
  uint32_t DataInLength() const;

  void DoRequestSense();
  void DoInquiry();
  void DoMediaCheck();
  void DoScan();
  void DoRead();
  void DoSend(const uint8_t* data, uint32_t count);
  void DoSetWindow(const uint8_t* data, uint32_t count);
  void StartImageRead(uint32_t length);

  // Takes the next block of the page (at most length bytes) into block_.
  uint32_t NextBlock(uint32_t length);
  void FixImageRecord();
  bool ClassicImageRead(uint8_t* out, uint32_t count);
  void SaveNvm() const;

  DeviceConfig config_;
  std::map<std::pair<int, int>, uint32_t> callCounts_;
  std::map<std::pair<int, int>, uint32_t> commandCounts_;
  uint32_t imageReads_ = 0;

  Command cmd_;
  uint32_t lastStatus_ = 0;
  std::array<uint8_t, kSenseSize> sense_{};
  bool sensePending_ = false;

  std::array<uint8_t, kNvmSize> nvm_{};
  std::array<uint8_t, kPartnerSize> partner_{};
  std::optional<uint16_t> lastNvmQualifier_;
  std::vector<uint8_t> window_;
  std::optional<WindowFields> windowFields_;
  std::map<uint8_t, std::pair<uint16_t, std::vector<uint8_t>>> sent_;
  uint8_t lamp_ = 1;
  uint32_t lampWarmupLeft_ = 0;
  uint32_t calibrationLeft_ = 0;
  std::array<uint8_t, kButtonSize> button_{};
  std::optional<uint8_t> lastRelease_;
  uint8_t lastScanFlags_ = 0;

  // Feeder and page.
  uint32_t sheetsLeft_ = 0;
  uint32_t sheetsScanned_ = 0;
  PageState page_ = PageState::Idle;
  uint32_t pageSheet_ = 0;
  std::array<uint64_t, 2> position_{};
  uint32_t nextSide_ = 0;
  std::vector<uint8_t> block_;  // chip memory at kImageAddress
};

}  // namespace sim
