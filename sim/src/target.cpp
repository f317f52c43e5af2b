/*
 * Emulates a scanner device's command handling. A caller hands each command block to Accept,
 * supplies any data-out with it or later through DataOut, and takes data-in with DataIn. Image
 * reads instead deliver their data through TakeImageBlock or ImageDataIn, and Complete ends the
 * command and returns its status word. Execute dispatches on the opcode to handlers that fill a
 * zeroed data-in buffer or raise a check condition, whose sense is held until the next REQUEST
 * SENSE. NVM, lamp, feeder count, window, page position and kept values persist across commands,
 * and configured status faults are matched against per-opcode command counts.
 */
#include "sim/target.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>

#include "sim/bytes.h"
#include "sim/pattern.h"

namespace sim {

namespace {

// Subtracting only after n >= first avoids overflowing first + times in unsigned arithmetic; e.g.
// first 3 and times 2 match n of 3 and 4 but not 5.
bool InRange(uint32_t n, uint32_t first, uint32_t times) {
  return n >= first && n - first < times;
}

// Drawing a sheet is the slow part of a scan's start, under a sanitizer most of all: the
// process keeps the last one drawn, and a device (also one of a scenario loaded later) that
// needs the same geometry starts from a copy of it.
std::unique_ptr<TestSheet> DrawnTestSheet(const PageFormat& format) {
  static std::mutex guard;
  static std::unique_ptr<TestSheet> last;
  // The lock serialises devices that start scans on different threads.
  std::lock_guard<std::mutex> hold(guard);
  // A new sheet is drawn only when none is kept or the kept one's geometry differs.
  if (!last || !last->Fits(format)) last = std::make_unique<TestSheet>(format);
  // The caller gets its own copy, so SetSheet on it leaves the kept sheet's title band untouched.
  return std::make_unique<TestSheet>(*last);
}

}  // namespace

Target::Target(const DeviceConfig& config) : config_(config), pageFormat_(config.page) {
  nvm_ = config_.nvm;
  partner_ = config_.partner;
  // The stored NVM replaces the configured one only when the file yields a full kNvmSize bytes; a
  // missing or short file leaves the config's copy.
  if (!config_.nvmFile.empty()) {
    std::ifstream in(config_.nvmFile, std::ios::binary);
    std::array<uint8_t, kNvmSize> stored{};
    if (in.read(reinterpret_cast<char*>(stored.data()), stored.size())) nvm_ = stored;
  }
  lamp_ = config_.lamp;
  // A lamp that starts in state 2 (warming) gets the configured number of state polls before it
  // reports on.
  lampWarmupLeft_ = lamp_ == 2 ? config_.lampWarmupPolls : 0;
  button_ = config_.button;
  sheetsLeft_ = config_.sheets;
}

// NVM, lamp, feeder count, window, kept values and command counts survive, so status-fault counts
// keep running across power cycles.
void Target::PowerCycle() {
  cmd_ = Command{};
  sense_ = {};
  sensePending_ = false;
  page_ = PageState::Idle;
  calibrationLeft_ = 0;
}

// The last payload SENT with this data type, with its qualifier, returned by value; a later send
// of the same type replaces it.
std::optional<std::pair<uint16_t, std::vector<uint8_t>>> Target::Sent(uint8_t type) const {
  auto it = sent_.find(type);
  if (it == sent_.end()) return std::nullopt;
  return it->second;
}

// ---- Phases ----

void Target::DataOut(const uint8_t* data, uint32_t count) {
  // Clearing the flag first keeps Complete from reporting a parameter-length error for a command
  // whose data did arrive.
  cmd_.awaitingDataOut = false;
  Execute(data, count);
}

// Data-in can be taken once, only for an active non-image command, and only with exactly the
// buffered length.
bool Target::DataIn(uint8_t* out, uint32_t count) {
  if (!cmd_.active || cmd_.image || !cmd_.dataInPending || count != cmd_.dataIn.size())
    return false;
  std::memcpy(out, cmd_.dataIn.data(), count);
  cmd_.dataInPending = false;
  return true;
}

uint32_t Target::Complete() {
  // The CDB announced data-out but DataOut never came, so the command ends with a parameter-length
  // check condition.
  if (cmd_.awaitingDataOut) {
    cmd_.awaitingDataOut = false;
    CheckCondition(0, kKeyIllegalRequest, kAscParameterLength);
  }
  cmd_.active = false;
  cmd_.dataInPending = false;
  return cmd_.status;
}

// ---- Commands ----


uint32_t Target::DataInLength() const {
  // Byte 4 holds the allocation length of the six-byte commands; READ carries a 24-bit big-endian
  // count in bytes 6 to 8, e.g. 00 10 00 gives 4096.
  switch (cmd_.cdb[0]) {
    case kOpRequestSense:
    case kOpInquiry:
    case kOpMediaCheck:
      return cmd_.cdb[4];
    case kOpRead10:
      return get_be24(&cmd_.cdb[6]);
    default:
      return 0;
  }
}

void Target::Accept(const uint8_t* cdb, const uint8_t* dataOut, uint32_t dataOutCount) {
  // Each command starts from a fresh Command, so flags left by the previous one cannot carry over.
  cmd_ = Command{};
  cmd_.active = true;
  std::copy(cdb, cdb + kCdbSize, cmd_.cdb.begin());

  const uint8_t op = cdb[0];
  const bool typed = op == kOpRead10 || op == kOpSend10;
  // Counts are 1-based, per opcode under key -1 and per (opcode, data type) for READ and SEND. A
  // fault with a negative dataType uses the first count, any other the second, and a READ or SEND
  // of another type yields 0. E.g. first 2 and times 1 on one opcode fault only its second issue.
  const uint32_t nAny = ++commandCounts_[{op, -1}];
  const uint32_t nType = typed ? ++commandCounts_[{op, cdb[2]}] : 0;
  for (const StatusFault& f : config_.statusFaults) {
    if (f.opcode != op) continue;
    const uint32_t n = f.dataType < 0 ? nAny : (typed && f.dataType == cdb[2] ? nType : 0);
    // The first matching fault wins.
    if (InRange(n, f.first, f.times)) {
      cmd_.faulted = true;
      cmd_.faultWord = f.word;
      cmd_.faultSense = f.sense;
      break;
    }
  }

  if (op == kOpSetWindow || op == kOpSend10) cmd_.dataOutLength = get_be24(cdb + 6);
  // Only SET WINDOW and SEND carry data-out; when it did not come with the CDB the command waits
  // for DataOut.
  if (dataOutCount == 0 && cmd_.dataOutLength > 0) {
    cmd_.awaitingDataOut = true;
    return;
  }
  // A buffer of the wrong length is refused before any handler runs, while the data-in phase still
  // moves its asked-for length of zeros.
  if (dataOutCount != cmd_.dataOutLength) {
    CheckCondition(DataInLength(), kKeyIllegalRequest, kAscParameterLength);
    return;
  }
  Execute(dataOut, dataOutCount);
}

void Target::Execute(const uint8_t* dataOut, uint32_t dataOutCount) {
  const uint8_t op = cmd_.cdb[0];
  // Image READ data travels in blocks, not the data-in buffer, so that buffer stays empty.
  const bool imageRead = op == kOpRead10 && cmd_.cdb[2] == kTypeImage;
  Good(imageRead ? 0 : DataInLength());
  // A faulted non-image command never reaches its handler, so device state is unchanged and only
  // status and sense come from the fault.
  if (cmd_.faulted && !imageRead) {
    cmd_.status = cmd_.faultWord;
    sense_ = cmd_.faultSense;
    sensePending_ = true;
    return;
  }
  switch (op) {
    case kOpTestUnitReady:
    case kOpReserveUnit:
    case kOpObjectPosition:
      break;
    case kOpRequestSense:
      DoRequestSense();
      break;
    case kOpInquiry:
      DoInquiry();
      break;
    case kOpMediaCheck:
      DoMediaCheck();
      break;
    case kOpReleaseUnit:
      lastRelease_ = cmd_.cdb[5];
      page_ = PageState::Idle;
      break;
    case kOpScan:
      DoScan();
      break;
    case kOpSetWindow:
      DoSetWindow(dataOut, dataOutCount);
      break;
    case kOpRead10:
      DoRead();
      break;
    case kOpSend10:
      DoSend(dataOut, dataOutCount);
      break;
    default:
      CheckCondition(DataInLength(), kKeyIllegalRequest, kAscInvalidOpcode);
      break;
  }
  if (cmd_.faulted) {
    // An image block still arrives; the fault is what the device saw while reading it.
    cmd_.status = cmd_.faultWord;
    sense_ = cmd_.faultSense;
    sensePending_ = true;
  }
}

void Target::Good(uint32_t inLength) {
  cmd_.status = 0;
  // Data-in is zero-filled to the asked-for length and handlers copy at most that many bytes, so a
  // short answer leaves zero padding.
  cmd_.dataIn.assign(inLength, 0);
  cmd_.dataInPending = inLength > 0;
}

void Target::DoSetWindow(const uint8_t* data, uint32_t count) {
  // A malformed window is refused and the one in effect stays.
  std::optional<WindowFields> fields = ParseWindow(data, count);
  if (!fields) return CheckCondition(0, kKeyIllegalRequest, kAscInvalidParameter);
  window_.assign(data, data + count);
  windowFields_ = fields;
}

void Target::CheckCondition(uint32_t inLength, uint8_t key, uint16_t ascAscq, uint32_t info) {
  // The data phase still moves the asked-for count (zeros), so the status word decides.
  Good(inLength);
  cmd_.status = kCheckCondition;
  sense_ = MakeSense(key, ascAscq, info);
  sensePending_ = true;
}

void Target::DoRequestSense() {
  // Without a pending condition the answer is all zeros, which a host decodes as no error.
  auto& in = cmd_.dataIn;
  // At most kSenseSize bytes are copied, so a longer allocation keeps zeros past them; reading the
  // sense consumes it.
  if (sensePending_) std::copy_n(sense_.begin(), std::min<size_t>(in.size(), kSenseSize), in.begin());
  sense_ = {};
  sensePending_ = false;
}

const std::array<uint8_t, kInquirySize>* Target::InquiryPage(uint8_t unit) const {
  // The returned pointer refers into config_ and stays valid as long as this Target.
  if (unit == 0) return &config_.inquiry;
  const auto it = config_.inquiryPages.find(unit);
  return it == config_.inquiryPages.end() ? nullptr : &it->second;
}

void Target::DoInquiry() {
  // The unit number comes from the top three bits of CDB byte 1.
  const auto* page = InquiryPage(static_cast<uint8_t>(cmd_.cdb[1] >> 5));
  if (!page) {
    CheckCondition(DataInLength(), kKeyIllegalRequest, kAscUnitNotSupported);
    return;
  }
  auto& in = cmd_.dataIn;
  std::copy_n(page->begin(), std::min<size_t>(in.size(), kInquirySize), in.begin());
}

void Target::DoMediaCheck() {
  if (cmd_.dataIn.empty()) return;
  // Bit 0 reports whether a sheet is left in the feeder, and the other bits come from feederBits
  // with its own bit 0 masked off.
  cmd_.dataIn[0] = static_cast<uint8_t>((sheetsLeft_ > 0 ? 1 : 0) | (config_.feederBits & 0xFE));
}

void Target::DoScan() {
  if (sheetsLeft_ == 0) {
    CheckCondition(0, kKeyNotReady, kAscNoPaper);
    return;
  }
  --sheetsLeft_;
  // pageSheet_ counts sheets since construction; it indexes sheetLengths and numbers the test
  // sheet's title.
  pageSheet_ = sheetsScanned_++;
  page_ = PageState::Active;
  pageFormat_ = PageForWindow(config_.page, windowFields_);
  if (pageSheet_ < config_.sheetLengths.size()) {
    const SheetLength& l = config_.sheetLengths[pageSheet_];
    // A configured length replaces the page's byte count, e.g. 300-byte lines, 100 lines and 50
    // extra bytes give 30050, so the page ends mid-line.
    pageFormat_.sheetBytes = pageFormat_.LineBytes() * l.lines + l.extraBytes;
    // A window of unknown length (all line bits set) takes the sheet however long it is.
    if (windowFields_ && windowFields_->lineCount == 0xFFFFFF)
      pageFormat_.lines = std::max(pageFormat_.lines, l.lines + (l.extraBytes ? 1 : 0));
  }
  // A window's page shows the test sheet, unless it is too large to keep drawn.
  constexpr uint64_t kLargestDrawnPage = 512u << 20;
  // Both sides are kept, hence twice the page's bytes; e.g. 7500-byte lines allow up to 35791
  // lines within 512 MiB.
  showsTestSheet_ = pageFormat_.xRes != 0 && pageFormat_.yRes != 0 &&
                    2 * pageFormat_.LineBytes() * pageFormat_.lines <= kLargestDrawnPage;
  if (showsTestSheet_) {
    // A held sheet with the same geometry is reused, and only its title band is redrawn for the
    // new sheet number.
    if (!testSheet_ || !testSheet_->Fits(pageFormat_)) testSheet_ = DrawnTestSheet(pageFormat_);
    testSheet_->SetSheet(pageSheet_);
  }
  // Both sides' read positions restart, and an alternating read begins with the front.
  position_ = {};
  nextSide_ = 0;
  lastScanFlags_ = cmd_.cdb[5];
}

void Target::DoRead() {
  const uint8_t type = cmd_.cdb[2];
  const uint16_t qualifier = get_be16(&cmd_.cdb[4]);
  auto& in = cmd_.dataIn;
  auto answer = [&](const uint8_t* src, size_t size) {
    std::copy_n(src, std::min(in.size(), size), in.begin());
  };
  if (type == kTypeImage) {
    StartImageRead(get_be24(&cmd_.cdb[6]));
    return;
  }
  if (type == kTypeNetworkValue || (type == kTypeScanProfile && qualifier == 1)) {
    // operator[] inserts an empty entry for a value never sent, so such a read answers with zeros.
    const std::vector<uint8_t>& kept = kept_[{type, qualifier}];
    answer(kept.data(), kept.size());
    return;
  }
  // Configured answers take precedence over the built-in types below.
  if (auto it = config_.readData.find(type); it != config_.readData.end()) {
    answer(it->second.data(), it->second.size());
    return;
  }
  switch (type) {
    case kTypeNvm:
      if (qualifier == kNvmQualifier) {
        answer(nvm_.data(), nvm_.size());
      } else if (qualifier == kPartnerQualifier) {
        answer(partner_.data(), partner_.size());
      } else {
        CheckCondition(DataInLength(), kKeyIllegalRequest, kAscInvalidField);
      }
      break;
    case kTypeLamp:
      if (!in.empty()) in[0] = lamp_;
      // Each state poll during warm-up counts down; e.g. with 3 polls, reads answer 2, 2, 2 and
      // then 1.
      if (lamp_ == 2 && lampWarmupLeft_ > 0 && --lampWarmupLeft_ == 0) lamp_ = 1;
      break;
    case kTypeButton:
      // A press is reported once.
      answer(button_.data(), button_.size());
      button_ = {};
      break;
    case kTypeCalibrationState:
      // With calibrationPolls of 2, polls answer 1, 1 and then 0.
      if (!in.empty()) in[0] = calibrationLeft_ > 0 ? 1 : 0;
      if (calibrationLeft_ > 0) --calibrationLeft_;
      break;
    default:
      CheckCondition(DataInLength(), kKeyIllegalRequest, kAscInvalidField);
      break;
  }
}

void Target::DoSend(const uint8_t* data, uint32_t count) {
  const uint8_t type = cmd_.cdb[2];
  const uint16_t qualifier = get_be16(&cmd_.cdb[4]);
  // Recorded before validation, so even a refused SEND shows up in Sent.
  sent_[type] = {qualifier, std::vector<uint8_t>(data, data + count)};
  switch (type) {
    case kTypeNvmWrite:
      // The partner qualifier takes exactly kPartnerSize bytes and any other qualifier exactly
      // kNvmSize; other sizes are refused and lastNvmQualifier_ keeps its value.
      if (qualifier == kPartnerQualifier && count == kPartnerSize) {
        std::copy_n(data, kPartnerSize, partner_.begin());
      } else if (qualifier != kPartnerQualifier && count == kNvmSize) {
        // With nvmWritesLost the write is acknowledged but memory keeps its old contents, which
        // SaveNvm then stores.
        if (!config_.nvmWritesLost) std::copy_n(data, kNvmSize, nvm_.begin());
        SaveNvm();
      } else {
        CheckCondition(0, kKeyIllegalRequest, kAscInvalidParameter);
        return;
      }
      lastNvmQualifier_ = qualifier;
      break;
    case kTypeLamp:
      // Only 0, 1 and 5 pass: 0 turns the lamp off, 1 starts a warm-up when warm-up polls are
      // configured, and 5 or an unwarmed 1 sets state 1 at once.
      if (count < 1 || (data[0] != 0 && data[0] != 1 && data[0] != 5)) {
        CheckCondition(0, kKeyIllegalRequest, kAscInvalidParameter);
      } else if (data[0] == 0) {
        lamp_ = 0;
      } else if (data[0] == 1 && config_.lampWarmupPolls > 0) {
        lamp_ = 2;
        lampWarmupLeft_ = config_.lampWarmupPolls;
      } else {
        lamp_ = 1;
      }
      break;
    case kTypeCalibrationStart:
      calibrationLeft_ = config_.calibrationPolls;
      break;
    case kTypeScanProfile:
      // Qualifier 2 forgets the kept profile and qualifier 1 stores it; other qualifiers are only
      // recorded in sent_.
      if (qualifier == 2)
        kept_.erase({type, 1});
      else if (qualifier == 1)
        kept_[{type, 1}].assign(data, data + count);
      break;
    case kTypeNetworkValue:
      kept_[{type, qualifier}].assign(data, data + count);
      break;
    default:
      // Unknown types succeed and are only recorded.
      break;
  }
}

// ---- Image READ ----

void Target::StartImageRead(uint32_t length) {
  cmd_.image = true;
  cmd_.imageLength = length;
  // An image READ with no page scanned is a sequence error, and noPage makes the block calls
  // deliver nothing.
  if (page_ == PageState::Idle) {
    CheckCondition(0, kKeyIllegalRequest, kAscSequenceError);
    cmd_.noPage = true;
  }
}

uint32_t Target::NextBlock(uint32_t length, std::vector<uint8_t>* block) {
  // A continuous batch (feed flag 0x04 of the window) feeds on by itself: the READ after a
  // page's end takes the next sheet, as long as the feeder has one.
  if (page_ == PageState::Done && sheetsLeft_ > 0 && windowFields_ &&
      (windowFields_->feedFlags & 0x04)) {
    const uint8_t scanFlags = lastScanFlags_;  // no SCAN came: its flags stay
    DoScan();
    lastScanFlags_ = scanFlags;
  }
  if (page_ != PageState::Active) {
    block->clear();
    return 0;
  }
  const PageFormat& format = pageFormat_;
  const PageStream stream(format, pageSheet_, showsTestSheet_ ? testSheet_.get() : nullptr);
  // Duplex without line interleaving alternates blocks front, rear, front and so on, each side
  // with its own position; otherwise everything reads as side 0's stream.
  const bool alternate = format.sides == 2 && format.interleaveLines == 0;
  const uint32_t side = alternate ? nextSide_ : 0;
  // Remaining bytes are measured on the side being read; e.g. a 30050-byte page with 30000 read
  // gives at most 50.
  const uint64_t remaining = stream.Size() - position_[side];
  const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length, remaining));
  // A READ finding nothing left ends the page, and later READs return empty until a new SCAN or a
  // continuous feed.
  if (n == 0) {
    block->clear();
    page_ = PageState::Done;
    nextSide_ = 0;
    return 0;
  }
  // A block as long as the last one is overwritten in place, not cleared first.
  block->resize(n);
  // A rear-only page is the rear sensor's view of the sheet.
  stream.Fill(format.rearOnly ? 1 : side, position_[side], block->data(), n);
  position_[side] += n;
  if (alternate) nextSide_ ^= 1;
  return n;
}

Target::Block Target::TakeImageBlock(std::vector<uint8_t>* block, uint32_t limit) {
  cmd_.blockTaken = true;
  if (cmd_.noPage) {
    block->clear();
    return Block::NoPage;
  }
  // A zero limit on an active page skips this side's turn: no bytes move, but the next block comes
  // from the other side.
  if (limit == 0 && page_ == PageState::Active) {
    block->clear();
    if (pageFormat_.sides == 2 && pageFormat_.interleaveLines == 0) nextSide_ ^= 1;
    return Block::Empty;
  }
  // End of page: every byte of the page went out in blocks before.
  return NextBlock(std::min(cmd_.imageLength, limit), block) == 0 ? Block::EndOfPage : Block::Data;
}

bool Target::ImageDataIn(uint8_t* out, uint32_t count) {
  // One transfer per image READ, with exactly the CDB's length, and none after a block was taken.
  if (!ImageRead() || cmd_.blockTaken || count != cmd_.imageLength) return false;
  cmd_.blockTaken = true;
  // Bytes past the page's end go out as zeros.
  std::memset(out, 0, count);
  if (cmd_.noPage) return true;
  std::vector<uint8_t> block;
  const uint32_t n = NextBlock(count, &block);
  if (n > 0) std::memcpy(out, block.data(), n);
  // A short transfer ends with a no-sense, end-of-page check condition whose information field is
  // the bytes delivered, e.g. 1000 of 4096 asked; a configured fault's status and sense take
  // precedence.
  if (n < count && !cmd_.faulted) {
    cmd_.status = kCheckCondition;
    sense_ = MakeSense(kKeyNoSense, kAscEndOfPage, n);
    sensePending_ = true;
  }
  return true;
}

void Target::SaveNvm() const {
  if (config_.nvmFile.empty()) return;
  // The whole NVM image replaces the file's contents on each save, and nothing is written without
  // a configured file.
  std::ofstream out(config_.nvmFile, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(nvm_.data()), nvm_.size());
}

}  // namespace sim
