// The command target of one simulated RM-305XT: the SCSI-style command set with its data
// phases, status and sense, the NVM record and partner block, the feeder and its pages, lamp,
// button and calibration state, and the command faults. It knows nothing of what carries the
// commands: the USB chip (sim::Device) frames them today, another front end may tomorrow.
// Not thread-safe by itself: its owner serialises every call.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "sim/scenario.h"
#include "sim/test_sheet.h"
#include "sim/window.h"

namespace sim {

class Target {
 public:
  // The configuration is the owner's and outlives the target; faults added to it later apply.
  explicit Target(const DeviceConfig& config);
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  // ---- The phases of a command ----
  // A new command block (kCdbSize bytes) with the data-out bytes that came with it; replaces
  // the command in progress. Without data-out bytes a command that takes some waits for them.
  void Accept(const uint8_t* cdb, const uint8_t* dataOut, uint32_t dataOutCount);
  // True when count bytes would be the data-out the current command waits for.
  bool AwaitsDataOut(uint32_t count) const {
    return cmd_.active && cmd_.awaitingDataOut && count == cmd_.dataOutLength;
  }
  void DataOut(const uint8_t* data, uint32_t count);
  bool Active() const { return cmd_.active; }
  // The data-in of the current command (not an image READ): exactly its length, once.
  bool DataIn(uint8_t* out, uint32_t count);
  // The length of the data-in still to be taken (0 when none).
  uint32_t PendingDataIn() const {
    return cmd_.dataInPending ? static_cast<uint32_t>(cmd_.dataIn.size()) : 0;
  }
  // Ends the current command and gives its status word (0 good). A command still waiting for
  // its data-out ends with a check condition.
  uint32_t Complete();

  // ---- Image READ (READ(10) of data type 0) ----
  bool ImageRead() const { return cmd_.active && cmd_.image; }
  uint32_t ImageLength() const { return cmd_.imageLength; }
  // The READ's block has not been taken yet (by TakeImageBlock or ImageDataIn).
  bool ImageBlockPending() const { return cmd_.image && !cmd_.blockTaken; }
  enum class Block { Data, EndOfPage, NoPage, Empty };
  // Takes the READ's block of the page (at most its length, and at most limit bytes) into
  // *block. NoPage: the READ came without a page (its check condition is set), *block stays
  // empty. Empty (limit 0 on an active page): no bytes, the page stays where it was and the
  // side's turn passes.
  Block TakeImageBlock(std::vector<uint8_t>* block, uint32_t limit = 0xFFFFFFFFu);
  // The block as data-in of exactly the READ's length: a short block ends the page with a
  // check condition whose information field holds the valid byte count.
  bool ImageDataIn(uint8_t* out, uint32_t count);

  // Unplugging drops the command in progress, the sense and the page; NVM, feeder and fault
  // counters stay.
  void PowerCycle();

  // ---- For tests ----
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
  // Commands accepted so far with this opcode (and data type; -1 any), as faults count them.
  uint32_t CommandCount(uint8_t opcode, int dataType = -1) const {
    auto it = commandCounts_.find({opcode, dataType});
    return it == commandCounts_.end() ? 0 : it->second;
  }
  uint8_t LastScanFlags() const { return lastScanFlags_; }
  // The format of the page being scanned (the scenario's, or the window's at its SCAN).
  const PageFormat& CurrentPage() const { return pageFormat_; }
  std::optional<uint8_t> LastReleaseLevel() const { return lastRelease_; }

 private:
  enum class PageState { Idle, Active, Done };

  // The command in progress: accepted with its block, ended by Complete (or simply replaced
  // by the next block).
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
    bool noPage = false;  // check condition set when the READ was accepted
    bool blockTaken = false;
    uint32_t imageLength = 0;
  };

  void Execute(const uint8_t* dataOut, uint32_t dataOutCount);
  void Good(uint32_t inLength);
  void CheckCondition(uint32_t inLength, uint8_t key, uint16_t ascAscq, uint32_t info = 0);
  uint32_t DataInLength() const;

  void DoRequestSense();
  void DoInquiry();
  // The identification data of a logical unit, or nullptr when it has none.
  const std::array<uint8_t, kInquirySize>* InquiryPage(uint8_t unit) const;
  void DoMediaCheck();
  void DoScan();
  void DoRead();
  void DoSend(const uint8_t* data, uint32_t count);
  void DoSetWindow(const uint8_t* data, uint32_t count);
  void StartImageRead(uint32_t length);
  // The next bytes of the page (at most length) into *block; 0 at the end of the page.
  uint32_t NextBlock(uint32_t length, std::vector<uint8_t>* block);
  void SaveNvm() const;

  const DeviceConfig& config_;
  std::map<std::pair<int, int>, uint32_t> commandCounts_;

  Command cmd_;
  std::array<uint8_t, kSenseSize> sense_{};
  bool sensePending_ = false;

  std::array<uint8_t, kNvmSize> nvm_{};
  std::array<uint8_t, kPartnerSize> partner_{};
  std::optional<uint16_t> lastNvmQualifier_;
  std::vector<uint8_t> window_;
  std::optional<WindowFields> windowFields_;
  std::map<uint8_t, std::pair<uint16_t, std::vector<uint8_t>>> sent_;
  // Values the device keeps by data type and qualifier: scan profiles, network values.
  std::map<std::pair<uint8_t, uint16_t>, std::vector<uint8_t>> kept_;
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
  PageFormat pageFormat_;
  // The test sheet of the page, drawn again only when the window's format changes.
  std::unique_ptr<TestSheet> testSheet_;
  bool showsTestSheet_ = false;
  std::array<uint64_t, 2> position_{};
  uint32_t nextSide_ = 0;
};

}  // namespace sim
