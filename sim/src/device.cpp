/*
 * Simulates a scanner device that answers vendor transfers, passes commands to a Target and
 * injects the faults listed in its DeviceConfig. CountCall counts each call by function, by code
 * and by command phase, and tells the caller to proceed, delay, fail or unplug. A command block
 * sent through SetData starts a command on the Target. For an image read, the host then polls an
 * image-ready record through GetData; the record is built once, and the image block it describes
 * is held for MemoryRead. Firmware transfers keep their own address, chunk and poll counters
 * alongside this.
 */
#include "sim/device.h"

#include <algorithm>
#include <cstring>

#include "sim/bytes.h"

namespace sim {

namespace {

// True when n is one of the times counts starting at first. Testing n - first after n >= first
// avoids the overflow first + times could hit, so first=1 with times=0xFFFFFFFF covers every
// count.
bool InRange(uint32_t n, uint32_t first, uint32_t times) {
  return n >= first && n - first < times;
}

}  // namespace

Device::Device(DeviceConfig config) : config_(std::move(config)), target_(config_) {}

// Counters rise before any fault is checked, so the matching call is itself counted: first=3,
// times=2 hits the third and fourth calls. A fault naming op uses the per-phase count, one naming
// a code uses that code's count, and any other uses all calls of fn. A mismatch yields 0, which no
// fault counted from 1 can match. The longest matching delay is reported, and an unplug wins over
// a failure.
Device::Verdict Device::CountCall(Fn fn, int code, int op, Replug* replug, uint32_t* delayMs) {
  const int f = static_cast<int>(fn);
  const uint32_t any = ++callCounts_[{f, -1}];
  const uint32_t byCode = code >= 0 ? ++callCounts_[{f, code}] : 0;
  const uint32_t byOp = op >= 0 ? ++commandPhaseCounts_[op] : 0;
  auto countFor = [&](int faultCode, int faultOp) -> uint32_t {
    if (faultOp >= 0) return faultOp == op ? byOp : 0;
    if (faultCode < 0) return any;
    return faultCode == code ? byCode : 0;
  };
  *delayMs = 0;
  for (const DelayFault& d : config_.delayFaults) {
    if (d.fn == fn && InRange(countFor(d.code, d.op), d.first, d.times))
      *delayMs = std::max(*delayMs, d.ms);
  }
  for (const UnplugFault& u : config_.unplugFaults) {
    // An unplug fires only on the exact nth counted call, not over a range.
    if (u.fn == fn && countFor(u.code, u.op) == u.n) {
      *replug = u.replug;
      return Verdict::Unplug;
    }
  }
  for (const CallFault& c : config_.callFaults) {
    if (c.fn == fn && InRange(countFor(c.code, c.op), c.first, c.times)) return Verdict::Fail;
  }
  return Verdict::Proceed;
}

// Call counters and firmware state are not reset here, so fault numbering carries on across power
// cycles.
void Device::PowerCycle() {
  target_.PowerCycle();
  image_ = ImageRead{};
  lastStatus_ = 0;
  block_.clear();
}

// ---- Vendor transfers ----

bool Device::SetData(uint8_t code, const uint8_t* data, uint32_t count) {
  // Codes from kFwAddress to kFwEnd are firmware transfers; every other code except kCodeCommand
  // is refused, as is an empty or null payload.
  if (code >= kFwAddress && code <= kFwEnd) return FirmwareSet(code, data, count);
  if (code != kCodeCommand || data == nullptr || count == 0) return false;
  // The data-out bytes may follow the command block in a transfer of their own.
  if (target_.AwaitsDataOut(count)) {
    target_.DataOut(data, count);
    return true;
  }
  // Otherwise the transfer must hold a whole command block; any bytes past kCdbSize go to the
  // command as data-out.
  if (count < kCdbSize) return false;
  StartCommand(data, data + kCdbSize, count - kCdbSize);
  return true;
}

// Clearing the block and image state first keeps a new command from seeing the previous read's
// record. Image reads are numbered from 1, and the first not-ready fault whose range holds that
// number replaces the default notReadyPolls.
void Device::StartCommand(const uint8_t* cdb, const uint8_t* dataOut, uint32_t dataOutCount) {
  block_.clear();
  image_ = ImageRead{};
  target_.Accept(cdb, dataOut, dataOutCount);
  if (!target_.ImageRead()) return;
  image_.index = ++imageReads_;
  image_.notReadyLeft = config_.notReadyPolls;
  for (const NotReadyFault& f : config_.notReadyFaults) {
    if (InRange(image_.index, f.first, f.times)) {
      image_.notReadyLeft = f.polls;
      image_.notReadyForever = f.forever;
      break;
    }
  }
}

bool Device::GetData(uint8_t code, uint8_t* data, uint32_t count) {
  if (data == nullptr) return false;
  switch (code) {
    case kCodeCommand:
      if (!target_.ImageRead()) return target_.DataIn(data, count);
      if (!target_.ImageDataIn(data, count)) return false;
      // Once image data is taken as data-in, ImageRecord refuses this read, so the two ways of
      // fetching the image don't mix.
      image_.asDataIn = true;
      return true;
    case kCodeStatus:
      if (count != kStatusSize) return false;
      // Complete runs only while a command is active; later status reads repeat the last word,
      // which is 0 after a power cycle.
      if (target_.Active()) lastStatus_ = target_.Complete();
      put_host32(data, lastStatus_);
      return true;
    case kCodeImageInfo:
      return ImageRecord(data, count);
    case kCodeVendorId:
    case kCodeProductId:
      // These codes double as firmware record reads when the length is kFwRecordSize.
      if (count == kFwRecordSize) return FirmwareGet(code, data);
      if (count != kIdSize) return false;
      put_be16(data, code == kCodeVendorId ? config_.vendorId : config_.productId);
      return true;
    case kFwChunk:
    case kFwEnd:
      return count == kFwRecordSize && FirmwareGet(code, data);
    default:
      return false;
  }
}

bool Device::FirmwareSet(uint8_t code, const uint8_t* data, uint32_t count) {
  if (data == nullptr) return false;
  switch (code) {
    case kFwAddress:
      if (count != 4) return false;
      fwAddress_ = get_be32(data);
      return true;
    case kFwChunk:
      if (count == 0) return false;
      // The chunk replaces any earlier chunk at the same address and restarts the busy countdown.
      fwChunks_[fwAddress_].assign(data, data + count);
      fwBusyLeft_ = config_.firmwareBusyPolls;
      return true;
    default:  // kFwEnd
      if (count != 4 || get_be32(data) != 1) return false;
      fwEnded_ = true;
      return true;
  }
}

bool Device::FirmwareGet(uint8_t code, uint8_t* data) {
  // Records start zeroed, so other codes read as all zero. With firmwareDonePolls=2, the first two
  // completion polls after a busy poll report 0 and the third reports 1.
  std::memset(data, 0, kFwRecordSize);
  if (code == kFwBusy) {
    if (fwBusyLeft_ > 0) {
      --fwBusyLeft_;
      data[kFwRecordByte] = 1;
    }
    fwDonePolls_ = 0;
  } else if (code == kFwAddress) {  // completion poll
    ++fwDonePolls_;
    if (!config_.firmwareNeverDone && fwDonePolls_ > config_.firmwareDonePolls)
      data[kFwRecordByte] = 1;
  }
  return true;
}

bool Device::MemoryRead(uint32_t address, uint32_t count, uint8_t* data) {
  if (data == nullptr || count == 0 || address < kImageAddress) return false;
  // A 64-bit offset keeps offset + count from wrapping. The read must lie inside the held block,
  // which stays empty until the record is built.
  const uint64_t offset = address - kImageAddress;
  if (offset + count > block_.size()) return false;
  std::memcpy(data, block_.data() + offset, count);
  return true;
}

// ---- Image-ready record ----

bool Device::ImageRecord(uint8_t* data, uint32_t count) {
  if (count != kImageInfoSize || !target_.ImageRead() || image_.asDataIn) return false;
  if (!image_.recordFixed) {
    // While not-ready polls remain, the record reads as zeros; a forever fault never counts down,
    // so the record is never built.
    if (image_.notReadyForever || image_.notReadyLeft > 0) {
      if (!image_.notReadyForever) --image_.notReadyLeft;
      std::memset(data, 0, count);
      return true;
    }
    FixImageRecord();
  }
  std::memcpy(data, image_.record.data(), count);
  return true;
}

void Device::FixImageRecord() {
  // The record stays the same for the rest of the READ; the block waits in chip memory.
  uint32_t status = kImageReady, a = 0, b = 0, addr = 0;
  // Without a block fault the block size has no cap; otherwise the first fault whose range holds
  // this read's number sets it.
  uint32_t limit = 0xFFFFFFFFu;
  for (const BlockFault& f : config_.blockFaults) {
    if (InRange(image_.index, f.first, f.times)) {
      limit = f.bytes;
      break;
    }
  }
  switch (target_.TakeImageBlock(&block_, limit)) {
    case sim::Target::Block::NoPage:
      break;
    case sim::Target::Block::Empty:
      b = static_cast<uint32_t>(target_.CurrentPage().LineBytes());
      addr = kImageAddress;
      break;
    case sim::Target::Block::EndOfPage:
      status = kImageEndOfPage;
      break;
    case sim::Target::Block::Data: {
      const uint32_t n = static_cast<uint32_t>(block_.size());
      const uint64_t lineBytes = target_.CurrentPage().LineBytes();
      // A block of whole lines reports its line count and line length, so 7200 bytes of 2400-byte
      // lines give a=3, b=2400. Any other size is one line of n bytes, so 1000 bytes give a=1,
      // b=1000.
      if (n % lineBytes == 0) {
        a = static_cast<uint32_t>(n / lineBytes);
        b = static_cast<uint32_t>(lineBytes);
      } else {
        a = 1;
        b = n;
      }
      addr = kImageAddress;
      break;
    }
  }
  // Only the first matching record fault applies. oversize first claims one line that many bytes
  // longer than the image, and then each given field replaces the value computed above.
  for (const RecordFault& f : config_.recordFaults) {
    if (!InRange(image_.index, f.first, f.times)) continue;
    if (f.oversize) {
      a = 1;
      b = target_.ImageLength() + *f.oversize;
    }
    status = f.status.value_or(status);
    a = f.a.value_or(a);
    b = f.b.value_or(b);
    addr = f.addr.value_or(addr);
    break;
  }
  image_.record = {};
  put_host32(&image_.record[kInfoStatus], status);
  put_host32(&image_.record[kInfoA], a);
  put_host32(&image_.record[kInfoB], b);
  put_host32(&image_.record[kInfoAddr], addr);
  image_.recordFixed = true;
}

}  // namespace sim
