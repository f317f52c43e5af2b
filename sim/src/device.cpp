#include "sim/device.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "sim/pattern.h"
#include "sim/window.h"

namespace sim {

namespace {

bool InRange(uint32_t n, uint32_t first, uint32_t times) {
  return n >= first && n - first < times;
}

}  // namespace

Device::Device(DeviceConfig config) : config_(std::move(config)) {
  nvm_ = config_.nvm;
  partner_ = config_.partner;
  if (!config_.nvmFile.empty()) {
    std::ifstream in(config_.nvmFile, std::ios::binary);
    std::array<uint8_t, kNvmSize> stored{};
    if (in.read(reinterpret_cast<char*>(stored.data()), stored.size())) nvm_ = stored;
  }
  lamp_ = config_.lamp;
  lampWarmupLeft_ = lamp_ == 2 ? config_.lampWarmupPolls : 0;
  button_ = config_.button;
  sheetsLeft_ = config_.sheets;
}

Device::Verdict Device::CountCall(Fn fn, int code, Replug* replug) {
  const int f = static_cast<int>(fn);
  const uint32_t any = ++callCounts_[{f, -1}];
  const uint32_t byCode = code >= 0 ? ++callCounts_[{f, code}] : 0;
  auto countFor = [&](int faultCode) -> uint32_t {
    if (faultCode < 0) return any;
    return faultCode == code ? byCode : 0;
  };
  for (const UnplugFault& u : config_.unplugFaults) {
    if (u.fn == fn && countFor(u.code) == u.n) {
      *replug = u.replug;
      return Verdict::Unplug;
    }
  }
  for (const CallFault& c : config_.callFaults) {
    if (c.fn == fn && InRange(countFor(c.code), c.first, c.times)) return Verdict::Fail;
  }
  return Verdict::Proceed;
}

void Device::PowerCycle() {
  cmd_ = Command{};
  lastStatus_ = 0;
  sense_ = {};
  sensePending_ = false;
  page_ = PageState::Idle;
  block_.clear();
  calibrationLeft_ = 0;
}

std::optional<std::pair<uint16_t, std::vector<uint8_t>>> Device::Sent(uint8_t type) const {
  auto it = sent_.find(type);
  if (it == sent_.end()) return std::nullopt;
  return it->second;
}

// ---- Vendor transfers ----

bool Device::SetData(uint8_t code, const uint8_t* data, uint32_t count) {
  if (code != kCodeCommand || data == nullptr || count == 0) return false;
  // The data-out bytes may follow the command block in a transfer of their own.
  if (cmd_.active && cmd_.awaitingDataOut && count == cmd_.dataOutLength) {
    cmd_.awaitingDataOut = false;
    Execute(data, count);
    return true;
  }
  if (count < kCdbSize) return false;
  Accept(data, data + kCdbSize, count - kCdbSize);
  return true;
}

bool Device::GetData(uint8_t code, uint8_t* data, uint32_t count) {
  if (data == nullptr) return false;
  switch (code) {
    case kCodeCommand:
      if (!cmd_.active) return false;
      if (cmd_.image) return ClassicImageRead(data, count);
      if (!cmd_.dataInPending || count != cmd_.dataIn.size()) return false;
      std::memcpy(data, cmd_.dataIn.data(), count);
      cmd_.dataInPending = false;
      return true;
    case kCodeStatus:
      if (count != kStatusSize) return false;
      if (cmd_.active) {
        if (cmd_.awaitingDataOut) {
          cmd_.awaitingDataOut = false;
          CheckCondition(0, kKeyIllegalRequest, kAscParameterLength);
        }
        lastStatus_ = cmd_.status;
        cmd_.active = false;
        cmd_.dataInPending = false;
      }
      put_host32(data, lastStatus_);
      return true;
    case kCodeImageInfo:
      if (count != kImageInfoSize || !cmd_.active || !cmd_.image || cmd_.classicRead) return false;
      if (!cmd_.recordFixed) {
        if (cmd_.notReadyForever || cmd_.notReadyLeft > 0) {
          if (!cmd_.notReadyForever) --cmd_.notReadyLeft;
          std::memset(data, 0, count);
          return true;
        }
        FixImageRecord();
      }
      std::memcpy(data, cmd_.record.data(), count);
      return true;
    case kCodeVendorId:
    case kCodeProductId:
      if (count != kIdSize) return false;
      put_be16(data, code == kCodeVendorId ? config_.vendorId : config_.productId);
      return true;
    default:
      return false;
  }
}

bool Device::MemoryRead(uint32_t address, uint32_t count, uint8_t* data) {
  if (data == nullptr || count == 0 || address < kImageAddress) return false;
  const uint64_t offset = address - kImageAddress;
  if (offset + count > block_.size()) return false;
  std::memcpy(data, block_.data() + offset, count);
  return true;
}

// ---- Command engine ----

uint32_t Device::DataInLength() const {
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

void Device::Accept(const uint8_t* cdb, const uint8_t* dataOut, uint32_t dataOutCount) {
  cmd_ = Command{};
  block_.clear();
  cmd_.active = true;
  std::copy(cdb, cdb + kCdbSize, cmd_.cdb.begin());

  const uint8_t op = cdb[0];
  const bool typed = op == kOpRead10 || op == kOpSend10;
  const uint32_t nAny = ++commandCounts_[{op, -1}];
  const uint32_t nType = typed ? ++commandCounts_[{op, cdb[2]}] : 0;
  for (const StatusFault& f : config_.statusFaults) {
    if (f.opcode != op) continue;
    const uint32_t n = f.dataType < 0 ? nAny : (typed && f.dataType == cdb[2] ? nType : 0);
    if (InRange(n, f.first, f.times)) {
      cmd_.faulted = true;
      cmd_.faultWord = f.word;
      cmd_.faultSense = f.sense;
      break;
    }
  }

  if (op == kOpSetWindow || op == kOpSend10) cmd_.dataOutLength = get_be24(cdb + 6);
  if (dataOutCount == 0 && cmd_.dataOutLength > 0) {
    cmd_.awaitingDataOut = true;
    return;
  }
  if (dataOutCount != cmd_.dataOutLength) {
    CheckCondition(DataInLength(), kKeyIllegalRequest, kAscParameterLength);
    return;
  }
  Execute(dataOut, dataOutCount);
}

void Device::Execute(const uint8_t* dataOut, uint32_t dataOutCount) {
  const uint8_t op = cmd_.cdb[0];
  const bool imageRead = op == kOpRead10 && cmd_.cdb[2] == kTypeImage;
  Good(imageRead ? 0 : DataInLength());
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

void Device::Good(uint32_t inLength) {
  cmd_.status = 0;
  cmd_.dataIn.assign(inLength, 0);
  cmd_.dataInPending = inLength > 0;
}

void Device::CheckCondition(uint32_t inLength, uint8_t key, uint16_t ascAscq, uint32_t info) {
  // The data phase still moves the asked-for count (zeros), so the status word decides.
  Good(inLength);
  cmd_.status = kCheckCondition;
  sense_ = MakeSense(key, ascAscq, info);
  sensePending_ = true;
}

void Device::DoSetWindow(const uint8_t* data, uint32_t count) {
  // A malformed window is refused and the one in effect stays.
  std::optional<WindowFields> fields = ParseWindow(data, count);
  if (!fields) return CheckCondition(0, kKeyIllegalRequest, kAscInvalidParameter);
  window_.assign(data, data + count);
  windowFields_ = fields;
}

void Device::DoRequestSense() {
  // Without a pending condition the answer is all zeros, which a host decodes as no error.
  auto& in = cmd_.dataIn;
  if (sensePending_) std::copy_n(sense_.begin(), std::min<size_t>(in.size(), kSenseSize), in.begin());
  sense_ = {};
  sensePending_ = false;
}

void Device::DoInquiry() {
  if ((cmd_.cdb[1] >> 5) != 0) {
    CheckCondition(DataInLength(), kKeyIllegalRequest, kAscUnitNotSupported);
    return;
  }
  auto& in = cmd_.dataIn;
  std::copy_n(config_.inquiry.begin(), std::min<size_t>(in.size(), kInquirySize), in.begin());
}

void Device::DoMediaCheck() {
  if (cmd_.dataIn.empty()) return;
  cmd_.dataIn[0] = static_cast<uint8_t>((sheetsLeft_ > 0 ? 1 : 0) | (config_.feederBits & 0xFE));
}

void Device::DoScan() {
  if (sheetsLeft_ == 0) {
    CheckCondition(0, kKeyNotReady, kAscNoPaper);
    return;
  }
  --sheetsLeft_;
  pageSheet_ = sheetsScanned_++;
  page_ = PageState::Active;
  position_ = {};
  nextSide_ = 0;
  lastScanFlags_ = cmd_.cdb[5];
}

void Device::DoRead() {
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
      if (lamp_ == 2 && lampWarmupLeft_ > 0 && --lampWarmupLeft_ == 0) lamp_ = 1;
      break;
    case kTypeButton:
      // A press is reported once.
      answer(button_.data(), button_.size());
      button_ = {};
      break;
    case kTypeCalibrationState:
      if (!in.empty()) in[0] = calibrationLeft_ > 0 ? 1 : 0;
      if (calibrationLeft_ > 0) --calibrationLeft_;
      break;
    default:
      CheckCondition(DataInLength(), kKeyIllegalRequest, kAscInvalidField);
      break;
  }
}

void Device::DoSend(const uint8_t* data, uint32_t count) {
  const uint8_t type = cmd_.cdb[2];
  const uint16_t qualifier = get_be16(&cmd_.cdb[4]);
  sent_[type] = {qualifier, std::vector<uint8_t>(data, data + count)};
  switch (type) {
    case kTypeNvmWrite:
      if (qualifier == kPartnerQualifier && count == kPartnerSize) {
        std::copy_n(data, kPartnerSize, partner_.begin());
      } else if (qualifier != kPartnerQualifier && count == kNvmSize) {
        if (!config_.nvmWritesLost) std::copy_n(data, kNvmSize, nvm_.begin());
        SaveNvm();
      } else {
        CheckCondition(0, kKeyIllegalRequest, kAscInvalidParameter);
        return;
      }
      lastNvmQualifier_ = qualifier;
      break;
    case kTypeLamp:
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
    default:
      break;
  }
}

// ---- Image path ----

void Device::StartImageRead(uint32_t length) {
  cmd_.image = true;
  cmd_.imageLength = length;
  cmd_.imageIndex = ++imageReads_;
  cmd_.notReadyLeft = config_.notReadyPolls;
  for (const NotReadyFault& f : config_.notReadyFaults) {
    if (InRange(cmd_.imageIndex, f.first, f.times)) {
      cmd_.notReadyLeft = f.polls;
      cmd_.notReadyForever = f.forever;
      break;
    }
  }
  cmd_.dataInPending = true;
  if (page_ == PageState::Idle) {
    CheckCondition(0, kKeyIllegalRequest, kAscSequenceError);
    cmd_.dataInPending = true;
    cmd_.imageFailed = true;
  }
}

uint32_t Device::NextBlock(uint32_t length) {
  block_.clear();
  if (page_ != PageState::Active) return 0;
  const PageFormat& format = config_.page;
  const PageStream stream(format, pageSheet_);
  const bool alternate = format.sides == 2 && format.interleaveLines == 0;
  const uint32_t side = alternate ? nextSide_ : 0;
  const uint64_t remaining = stream.Size() - position_[side];
  const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length, remaining));
  if (n == 0) {
    page_ = PageState::Done;
    nextSide_ = 0;
    return 0;
  }
  block_.resize(n);
  stream.Fill(side, position_[side], block_.data(), n);
  position_[side] += n;
  if (alternate) nextSide_ ^= 1;
  return n;
}

void Device::FixImageRecord() {
  uint32_t status = kImageReady, a = 0, b = 0, addr = 0;
  if (!cmd_.imageFailed) {
    const uint32_t n = NextBlock(cmd_.imageLength);
    if (n == 0) {
      // End of page: every byte of the page came in Status-1 blocks before.
      status = kImageEndOfPage;
    } else {
      const uint64_t lineBytes = config_.page.LineBytes();
      if (n % lineBytes == 0) {
        a = static_cast<uint32_t>(n / lineBytes);
        b = static_cast<uint32_t>(lineBytes);
      } else {
        a = 1;
        b = n;
      }
      addr = kImageAddress;
    }
  }
  for (const RecordFault& f : config_.recordFaults) {
    if (!InRange(cmd_.imageIndex, f.first, f.times)) continue;
    if (f.oversize) {
      a = 1;
      b = cmd_.imageLength + *f.oversize;
    }
    status = f.status.value_or(status);
    a = f.a.value_or(a);
    b = f.b.value_or(b);
    addr = f.addr.value_or(addr);
    break;
  }
  cmd_.record = {};
  put_host32(&cmd_.record[kInfoStatus], status);
  put_host32(&cmd_.record[kInfoA], a);
  put_host32(&cmd_.record[kInfoB], b);
  put_host32(&cmd_.record[kInfoAddr], addr);
  cmd_.recordFixed = true;
  cmd_.dataInPending = false;
}

bool Device::ClassicImageRead(uint8_t* out, uint32_t count) {
  // The block as data-in (GetData 0): a short block ends the page with a check condition
  // whose information field holds the valid byte count.
  if (!cmd_.dataInPending || cmd_.recordFixed || count != cmd_.imageLength) return false;
  cmd_.dataInPending = false;
  cmd_.classicRead = true;
  std::memset(out, 0, count);
  if (cmd_.imageFailed) return true;
  const uint32_t n = NextBlock(count);
  if (n > 0) std::memcpy(out, block_.data(), n);
  if (n < count && !cmd_.faulted) {
    cmd_.status = kCheckCondition;
    sense_ = MakeSense(kKeyNoSense, kAscEndOfPage, n);
    sensePending_ = true;
  }
  return true;
}

void Device::SaveNvm() const {
  if (config_.nvmFile.empty()) return;
  std::ofstream out(config_.nvmFile, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(nvm_.data()), nvm_.size());
}

}  // namespace sim
