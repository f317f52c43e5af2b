/*
 * Implements the access library over a list of simulated device slots. Each handle is an attached
 * device, and handle 0 marks a detached one. Every entry point takes a CallLock, resolves the
 * handle through Enter (which lets the device count the call against its faults), then ends in
 * Finish, which numbers and logs the call and records any delay. CallLock serves that delay only
 * after releasing the bus mutex. A scenario file loaded by path is re-read by EnumAvailableDevice
 * and GetFirstAvailableDevice, and the devices are rebuilt only when the file's text or
 * readability changed. Unplugged devices get their handle back at the next enumeration.
 */
#include "sim/bus.h"

#include <algorithm>
#include <cinttypes>

#include "platform/files.h"
#include "platform/named_lock.h"
#include "platform/sync.h"

namespace sim {

namespace {

// Beyond this many records the log keeps counting but stops storing (a host polling a device
// that never gets ready must not exhaust memory).
constexpr size_t kMaxLogRecords = 500000;
// Each record keeps at most 4096 bytes of a buffer, and a text log line shows at most the first 48
// of them.
constexpr size_t kMaxLoggedBytes = 4096;
constexpr size_t kTextBytes = 48;

// Only the first min(count, 4096) bytes are copied: a 10000-byte buffer stores 4096 bytes while
// the record's count still says 10000.
std::vector<uint8_t> Bytes(const void* p, uint32_t count) {
  const auto* b = static_cast<const uint8_t*>(p);
  return std::vector<uint8_t>(b, b + std::min<size_t>(count, kMaxLoggedBytes));
}

// Writes nothing for an empty buffer; 50 bytes give " label=" with 96 hex digits and then "...".
void AppendHex(std::string* line, const char* label, const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return;
  static const char hex[] = "0123456789ABCDEF";
  *line += ' ';
  *line += label;
  *line += '=';
  const size_t n = std::min(bytes.size(), kTextBytes);
  for (size_t i = 0; i < n; ++i) {
    *line += hex[bytes[i] >> 4];
    *line += hex[bytes[i] & 15];
  }
  if (bytes.size() > n) *line += "...";
}

}  // namespace

// Holds the bus mutex for one call. On destruction it takes the delay Finish left owed, resets it
// while still locked so the next call does not inherit it, copies the sleeper, and unlocks before
// sleeping so other threads can use the bus meanwhile.
class Bus::CallLock {
 public:
  explicit CallLock(Bus* bus) : bus_(bus), lock_(bus->mu_) {}
  ~CallLock() {
    const uint32_t ms = bus_->owedDelayMs_;
    bus_->owedDelayMs_ = 0;
    if (ms == 0) return;
    std::function<void(uint32_t)> sleeper = bus_->sleeper_;
    lock_.unlock();
    if (sleeper) {
      sleeper(ms);
    } else {
      plat::SleepMs(ms);
    }
  }
  CallLock(const CallLock&) = delete;
  CallLock& operator=(const CallLock&) = delete;

 private:
  Bus* bus_;
  std::unique_lock<std::mutex> lock_;
};

// No source path is set here, so ReadSourceLocked leaves these devices alone.
Bus::Bus(Scenario scenario) { LoadLocked(std::move(scenario)); }

Bus::~Bus() = default;

// Clearing the source path stops later enumerations from re-reading a file; the log and its
// numbering restart.
void Bus::Load(Scenario scenario) {
  std::lock_guard<std::mutex> lock(mu_);
  sourcePath_.clear();
  ClearLogLocked();
  LoadLocked(std::move(scenario));
}

// An empty path loads the default scenario; otherwise the file is read even if its text matches
// what was last read.
bool Bus::LoadFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  sourcePath_ = path;
  ClearLogLocked();
  if (path.empty()) {
    LoadLocked(Scenario::Default());
    return true;
  }
  return ReadSourceLocked(true);
}

// Without force, an unchanged file keeps the current devices and all their state. A failed read or
// parse is reported once to stderr and leaves no devices (the text is remembered, so the same bad
// text is not reported again). It returns false, and true when there is no source path.
bool Bus::ReadSourceLocked(bool force) {
  if (sourcePath_.empty()) return true;
  std::string text, error;
  const bool readable = Scenario::ReadText(sourcePath_, &text, &error);
  if (!force && readable == sourceReadable_ && text == sourceText_) return true;
  sourceReadable_ = readable;
  sourceText_ = text;
  Scenario scenario;
  bool ok = readable;
  if (ok && !Scenario::Parse(text, &scenario, &error)) {
    error = sourcePath_ + ": " + error;
    ok = false;
  }
  if (!ok) {
    std::fprintf(stderr, "NvUSBScan: %s; no devices attached\n", error.c_str());
    scenario = Scenario{};
  }
  LoadLocked(std::move(scenario));
  return ok;
}

void Bus::ClearLogLocked() {
  log_.clear();
  seq_ = 0;
  dropped_ = 0;
}

// Replaces every slot. The handle is taken from the config before the config is moved into the
// Device.
void Bus::LoadLocked(Scenario scenario) {
  slots_.clear();
  for (DeviceConfig& config : scenario.devices) {
    Slot slot;
    slot.handle = config.handle;
    slot.device = std::make_unique<Device>(std::move(config));
    slots_.push_back(std::move(slot));
  }
  // Handles are assigned in a second pass so that handles fixed by the scenario are all known
  // first and the automatic ones avoid them.
  for (Slot& slot : slots_) {
    if (slot.handle == 0) slot.handle = NextHandle(0);
    slot.lastHandle = slot.handle;
  }
}

bool Bus::HandleInUse(int handle) const {
  return std::any_of(slots_.begin(), slots_.end(), [&](const Slot& s) { return s.handle == handle; });
}

// Searches the handles cyclically after `after`, wrapping at 26. After 26 it tries 1 first; after
// 0 it tries 1..26. It returns `after` itself when every other handle is in use.
int Bus::NextHandle(int after) const {
  for (int k = 1; k <= kMaxHandle; ++k) {
    const int h = (after + k - 1) % kMaxHandle + 1;
    if (h != after && !HandleInUse(h)) return h;
  }
  return after;
}

// Only an attached slot is powered off and loses its connection; the replug request is stored even
// for a slot already detached.
void Bus::DetachLocked(size_t index, Replug replug) {
  Slot& s = slots_[index];
  if (s.handle != 0) {
    s.lastHandle = s.handle;
    s.handle = 0;
    s.connected = false;
    s.device->PowerCycle();
  }
  s.pendingReplug = replug;
}

// Fills the record and returns the slot index, or -1. Handles of 0 or less are not counted. A
// SetData of code 0 counts as a new command, keyed by its opcode, only when it holds a full
// command block and is not the data-out the device waits for. The connection is checked after
// counting, so faults also count calls on unconnected handles.
int Bus::Enter(Fn fn, int handle, int code, CallRecord* rec, bool needConnection) {
  rec->fn = fn;
  rec->handle = handle;
  rec->code = code;
  if (handle <= 0) return -1;
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].handle != handle) continue;
    rec->device = static_cast<int>(i);
    Replug replug = Replug::Never;
    Device& dev = *slots_[i].device;
    const bool command = fn == Fn::VenderCmdSetData && code == kCodeCommand &&
                         rec->out.size() >= kCdbSize && !dev.TakesDataOut(static_cast<uint32_t>(rec->out.size()));
    switch (dev.CountCall(fn, code, command ? rec->out[0] : -1, &replug, &rec->delayMs)) {
      case Device::Verdict::Unplug:
        DetachLocked(i, replug);
        return -1;
      case Device::Verdict::Fail:
        return -1;
      case Device::Verdict::Proceed:
        break;
    }
    if (needConnection && !slots_[i].connected) return -1;
    return static_cast<int>(i);
  }
  return -1;
}

// Sequence numbers start at 1. The record's delay becomes owed for CallLock, the result is
// returned unchanged, and records past the cap are only counted in dropped_.
int64_t Bus::Finish(CallRecord&& rec, int64_t result) {
  rec.seq = ++seq_;
  rec.result = result;
  owedDelayMs_ = rec.delayMs;
  if (!textPath_.empty()) {
    // The process id lets tests tell apart the hosts that share one log file; a lock shared
    // by all processes keeps their lines whole.
    char head[160];
    std::snprintf(head, sizeof head, "%" PRIu64 " pid=%u %s h=%d dev=%d", rec.seq,
                  plat::CurrentProcessId(), FnName(rec.fn), rec.handle, rec.device);
    std::string line = head;
    if (rec.code >= 0) line += " code=" + std::to_string(rec.code);
    std::snprintf(head, sizeof head, " n=%u addr=0x%X value=%u", rec.count, rec.address,
                  rec.value);
    line += head;
    if (!rec.name.empty()) line += " name=" + rec.name;
    AppendHex(&line, rec.dataOut ? "dataout" : "out", rec.out);
    AppendHex(&line, "in", rec.in);
    if (rec.delayMs != 0) line += " delay=" + std::to_string(rec.delayMs);
    line += " ret=" + std::to_string(result) + "\n";
    const uintptr_t hold = textLock_ ? textLock_->Acquire(10000) : 0;
    plat::AppendToFile(textPath_, line.data(), line.size());
    if (textLock_) textLock_->Release(hold);
  }
  if (log_.size() < kMaxLogRecords) {
    log_.push_back(std::move(rec));
  } else {
    ++dropped_;
  }
  return result;
}

// ---- The access library ----

int Bus::EnumAvailableDevice(void* context, EnumCallback callback) {
  // The handles are collected under the lock and handed to the callback after it is released.
  std::vector<int> handles;
  {
    CallLock lock(this);
    ReadSourceLocked(false);
    CallRecord rec;
    rec.fn = Fn::EnumAvailableDevice;
    // A null callback fails without any device counting the call.
    if (callback == nullptr) return static_cast<int>(Finish(std::move(rec), 0));
    bool failed = false;
    // Every slot counts the call, detached ones too; the longest delay wins, and one Fail fails
    // the whole call after all have counted.
    for (size_t i = 0; i < slots_.size(); ++i) {
      Replug replug = Replug::Never;
      uint32_t delay = 0;
      const auto verdict =
          slots_[i].device->CountCall(Fn::EnumAvailableDevice, -1, -1, &replug, &delay);
      rec.delayMs = std::max(rec.delayMs, delay);
      switch (verdict) {
        case Device::Verdict::Unplug:
          DetachLocked(i, replug);
          break;
        case Device::Verdict::Fail:
          failed = true;
          break;
        case Device::Verdict::Proceed:
          break;
      }
    }
    if (failed) return static_cast<int>(Finish(std::move(rec), 0));
    // A detached slot waiting for a replug gets its last handle back if SameHandle and still free;
    // otherwise the next free one. For example, last handle 3 is taken, so the slot gets 4 if that
    // is free.
    for (Slot& s : slots_) {
      if (s.handle != 0 || s.pendingReplug == Replug::Never) continue;
      const bool same = s.pendingReplug == Replug::SameHandle && !HandleInUse(s.lastHandle);
      s.handle = same ? s.lastHandle : NextHandle(s.lastHandle);
      s.lastHandle = s.handle;
      s.pendingReplug = Replug::Never;
    }
    for (const Slot& s : slots_) {
      if (s.handle != 0) handles.push_back(s.handle);
    }
    rec.count = static_cast<uint32_t>(handles.size());
    Finish(std::move(rec), 1);
  }
  // Outside the lock: the callback belongs to the host and may call back in.
  for (int h : handles) callback(context, h);
  return 1;
}

// Only the first attached slot in slot order counts the call; a fault on it gives 0.
int Bus::GetFirstAvailableDevice() {
  CallLock lock(this);
  ReadSourceLocked(false);
  CallRecord rec;
  rec.fn = Fn::GetFirstAvailableDevice;
  for (const Slot& s : slots_) {
    if (s.handle == 0) continue;
    const int handle = s.handle;
    const int i = Enter(Fn::GetFirstAvailableDevice, handle, -1, &rec, false);
    return static_cast<int>(Finish(std::move(rec), i < 0 ? 0 : handle));
  }
  return static_cast<int>(Finish(std::move(rec), 0));
}

int Bus::ConnectToDevice(int handle) {
  CallLock lock(this);
  CallRecord rec;
  const int i = Enter(Fn::ConnectToDevice, handle, -1, &rec, false);
  if (i < 0) return static_cast<int>(Finish(std::move(rec), 0));
  slots_[static_cast<size_t>(i)].connected = true;
  return static_cast<int>(Finish(std::move(rec), 1));
}

int Bus::DisconnectDevice(int handle) {
  CallLock lock(this);
  CallRecord rec;
  const int i = Enter(Fn::DisconnectDevice, handle, -1, &rec, false);
  if (i < 0) return static_cast<int>(Finish(std::move(rec), 0));
  slots_[static_cast<size_t>(i)].connected = false;
  return static_cast<int>(Finish(std::move(rec), 1));
}

int Bus::ConnectIsAvailable(int handle) {
  CallLock lock(this);
  CallRecord rec;
  const int i = Enter(Fn::ConnectIsAvailable, handle, -1, &rec, false);
  // Gives 0 for an unknown handle, a failed call or a device not connected.
  const bool ok = i >= 0 && slots_[static_cast<size_t>(i)].connected;
  return static_cast<int>(Finish(std::move(rec), ok ? 1 : 0));
}

int Bus::VenderCmdGetData(int handle, uint8_t code, void* buffer, uint32_t count) {
  CallLock lock(this);
  CallRecord rec;
  rec.count = count;
  const int i = Enter(Fn::VenderCmdGetData, handle, code, &rec);
  // A null buffer or zero count fails only after the device has counted the call. The returned
  // bytes are logged only on success.
  if (i < 0 || buffer == nullptr || count == 0) return static_cast<int>(Finish(std::move(rec), 0));
  auto* data = static_cast<uint8_t*>(buffer);
  const bool ok = slots_[static_cast<size_t>(i)].device->GetData(code, data, count);
  if (ok) rec.in = Bytes(data, count);
  return static_cast<int>(Finish(std::move(rec), ok ? 1 : 0));
}

int Bus::VenderCmdSetData(int handle, uint8_t code, const void* buffer, uint32_t count) {
  CallLock lock(this);
  CallRecord rec;
  rec.count = count;
  // The bytes are recorded before Enter, since Enter reads the command block from the record.
  if (buffer != nullptr) rec.out = Bytes(buffer, count);
  const int i = Enter(Fn::VenderCmdSetData, handle, code, &rec);
  if (i < 0 || buffer == nullptr || count == 0) return static_cast<int>(Finish(std::move(rec), 0));
  Device& dev = *slots_[static_cast<size_t>(i)].device;
  // Decided before SetData, which changes whether the device still waits for data-out.
  rec.dataOut = code == kCodeCommand && dev.TakesDataOut(count);
  const bool ok = dev.SetData(code, static_cast<const uint8_t*>(buffer), count);
  return static_cast<int>(Finish(std::move(rec), ok ? 1 : 0));
}

int Bus::MemoryWrite(int handle, uint32_t address, uint32_t count, const void* buffer) {
  CallLock lock(this);
  CallRecord rec;
  rec.count = count;
  rec.address = address;
  if (buffer != nullptr) rec.out = Bytes(buffer, count);
  const int i = Enter(Fn::MemoryWrite, handle, -1, &rec);
  // Nothing reaches the device: the call is only counted and logged.
  const bool ok = i >= 0 && buffer != nullptr && count > 0;
  return static_cast<int>(Finish(std::move(rec), ok ? 1 : 0));
}

int Bus::MemoryRead(int handle, uint32_t address, uint32_t count, void* buffer) {
  CallLock lock(this);
  CallRecord rec;
  rec.count = count;
  rec.address = address;
  const int i = Enter(Fn::MemoryRead, handle, -1, &rec);
  const bool ok = i >= 0 && slots_[static_cast<size_t>(i)].device->MemoryRead(
                                address, count, static_cast<uint8_t*>(buffer));
  return static_cast<int>(Finish(std::move(rec), ok ? 1 : 0));
}

uint32_t Bus::GetProcAddress(int handle, const char* name) {
  CallLock lock(this);
  CallRecord rec;
  if (name != nullptr) rec.name = name;
  // The result is 0 whatever Enter decides.
  Enter(Fn::GetProcAddress, handle, -1, &rec);
  // The device offers no further entry points.
  return static_cast<uint32_t>(Finish(std::move(rec), 0));
}

int Bus::Call(int handle, uint32_t value, void* buffer, uint32_t length) {
  CallLock lock(this);
  CallRecord rec;
  rec.value = value;
  rec.count = length;
  if (buffer != nullptr) rec.out = Bytes(buffer, length);
  const int i = Enter(Fn::Call, handle, -1, &rec);
  // Succeeds whenever Enter does; the value and buffer are only logged.
  return static_cast<int>(Finish(std::move(rec), i >= 0 ? 1 : 0));
}

uint32_t Bus::DeviceTimeOutGet(int handle) {
  CallLock lock(this);
  CallRecord rec;
  const int i = Enter(Fn::DeviceTimeOutGet, handle, -1, &rec);
  const uint32_t v = i < 0 ? 0 : slots_[static_cast<size_t>(i)].device->Config().timeOut;
  return static_cast<uint32_t>(Finish(std::move(rec), v));
}

int Bus::DeviceTimeOutSet(int handle, uint32_t value) {
  CallLock lock(this);
  CallRecord rec;
  rec.value = value;
  const int i = Enter(Fn::DeviceTimeOutSet, handle, -1, &rec);
  if (i < 0) return static_cast<int>(Finish(std::move(rec), 0));
  // The new time-out is written into the device's configuration, where DeviceTimeOutGet reads it.
  slots_[static_cast<size_t>(i)].device->Config().timeOut = value;
  return static_cast<int>(Finish(std::move(rec), 1));
}

// ---- Control and inspection ----

size_t Bus::DeviceCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return slots_.size();
}

// Returns 0 for a detached device; an index past the slots throws std::out_of_range.
int Bus::HandleOf(size_t device) const {
  std::lock_guard<std::mutex> lock(mu_);
  return slots_.at(device).handle;
}

bool Bus::IsConnected(size_t device) const {
  std::lock_guard<std::mutex> lock(mu_);
  return slots_.at(device).connected;
}

// Unlike a fault's unplug, this is not counted, logged or delayed.
void Bus::Unplug(size_t device, Replug replug) {
  std::lock_guard<std::mutex> lock(mu_);
  DetachLocked(device, replug);
}

std::vector<CallRecord> Bus::Log() const {
  std::lock_guard<std::mutex> lock(mu_);
  return log_;
}

// The first kCdbSize bytes of each command record, for one device index or for all when it is
// negative.
std::vector<std::vector<uint8_t>> Bus::Commands(int device) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::vector<uint8_t>> out;
  for (const CallRecord& r : log_) {
    if (r.IsCommand() && (device < 0 || r.device == device))
      out.emplace_back(r.out.begin(), r.out.begin() + kCdbSize);
  }
  return out;
}

// Unlike ClearLogLocked, this keeps seq_, so numbering goes on from the last call.
void Bus::ClearLog() {
  std::lock_guard<std::mutex> lock(mu_);
  log_.clear();
  dropped_ = 0;
}

void Bus::SetSleeper(std::function<void(uint32_t ms)> sleeper) {
  std::lock_guard<std::mutex> lock(mu_);
  sleeper_ = std::move(sleeper);
}

// The path is cleared first, so a file that cannot be appended to turns the text log off. The
// empty append checks that the file can be opened, and the named lock is shared by every process
// writing the log.
bool Bus::SetTextLog(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  textPath_.clear();
  if (!plat::AppendToFile(path, "", 0)) return false;
  textPath_ = path;
  textLock_ = plat::NamedLock::Open("NvUSBSimCallLog");
  return true;
}

}  // namespace sim
