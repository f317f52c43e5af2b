/*
 * Answers the barcode component's entries for tests: each entry counts its call, asks the optional
 * script whether this call fails, then sets or reports a property and logs one line through Done.
 * Read either replays the script's next read or, without a script, decodes the bytes behind the
 * image handle. The result getters work on the result chosen by PutResultIndex. A scripted "throw"
 * raises std::bad_alloc out of Fails and so out of the entry that asked.
 */
#include "component/component_core.h"

#include <algorithm>
#include <new>

namespace kqbc {

ComponentCore::ComponentCore(ImageMemory& memory, std::optional<Script> script, LogLine log)
    : memory_(memory), script_(std::move(script)), log_(std::move(log)) {}

bool ComponentCore::Fails(int entry) {
  // Counted before the script check, so numbering starts at 1 for each entry and advances even
  // without a script; a missing key starts at 0 and becomes 1.
  const int call = ++calls_[entry];
  if (!script_) return false;
  // The first failure matching this entry and call wins; duplicate lines add nothing.
  auto it =
      std::find_if(script_->failures.begin(), script_->failures.end(),
                   [&](const ScriptFailure& f) { return f.entry == entry && f.call == call; });
  if (it == script_->failures.end()) return false;
  if (it->out_of_memory) {
    Log(std::to_string(entry) + " out of memory");
    throw std::bad_alloc();
  }
  return true;
}

// One log line per call: the entry and the value put or handed back, or "failed".
int32_t ComponentCore::Done(int entry, bool failed, long long value) {
  std::string line = std::to_string(entry);
  // For example PutTypes(5) logs "17 5", and a failed call logs "17 failed".
  line += failed ? " failed" : " ";
  if (!failed) line += std::to_string(value);
  Log(line);
  return failed ? kHrFail : kHrOk;
}

const Decoded* ComponentCore::Selected() const {
  // Null for a negative index or one past the end, which includes every index before a read has
  // found anything.
  if (index_ < 0 || static_cast<size_t>(index_) >= results_.size()) return nullptr;
  return &results_[index_];
}

int32_t ComponentCore::Read() {
  // Fails runs outside the try below, so a scripted throw for entry 15 leaves Read as
  // std::bad_alloc; a scripted failure leaves the earlier results in place because clearing comes
  // after.
  if (Fails(15)) return Done(15, true, 0);
  // Cleared first so that a read which finds nothing, or cannot read its image, reports no
  // results.
  results_.clear();
  count_ = 0;
  status_ = 0;
  try {
    // Only an allocation failure inside ReadImage is turned into kHrOutOfMemory here.
    ReadImage();
  } catch (const std::bad_alloc&) {
    // A page whose image this process cannot hold: no results, and the caller learns why.
    results_.clear();
    count_ = 0;
    Log("15 out of memory");
    return kHrOutOfMemory;
  }
  return Done(15, false, count_);
}

void ComponentCore::ReadImage() {
  if (script_) {
    // Past the script's last read the results stay empty with count and status 0, yet reads_done_
    // still grows.
    if (reads_done_ < script_->reads.size()) {
      const ScriptRead& r = script_->reads[reads_done_];
      results_ = r.results;
      // A count of -1 means the number of results; "count 3" with one result reports 3 although
      // only index 0 can be selected.
      count_ = static_cast<int16_t>(r.count >= 0 ? r.count : static_cast<int>(results_.size()));
      status_ = static_cast<int16_t>(r.status);
    }
    ++reads_done_;
  } else {
    std::vector<uint8_t> dib;
    BitImage image;
    if (memory_.Read(image_, &dib) && BitImageFromDib(dib.data(), dib.size(), &image)) {
      results_ = DecodeImage(image, static_cast<uint32_t>(types_));
      // Capped at 0x7FFF so the count fits int16_t.
      if (results_.size() > 0x7FFF) results_.resize(0x7FFF);
      count_ = static_cast<int16_t>(results_.size());
    } else {
      // Status 1 when the handle holds no bytes or BitImageFromDib rejects them.
      status_ = 1;
    }
  }
}

int32_t ComponentCore::GetTypes(int32_t* mask) {
  // A null pointer is rejected before counting, so such a call is neither counted nor logged.
  if (!mask) return kHrPointer;
  const bool failed = Fails(16);
  if (!failed) *mask = types_;
  return Done(16, failed, types_);
}

int32_t ComponentCore::PutTypes(int32_t mask) {
  const bool failed = Fails(17);
  if (!failed) types_ = mask;
  return Done(17, failed, mask);
}

int32_t ComponentCore::PutResultIndex(int32_t index) {
  const bool failed = Fails(76);
  if (!failed) index_ = index;
  return Done(76, failed, index);
}

int32_t ComponentCore::GetResultCount(int16_t* count) {
  if (!count) return kHrPointer;
  const bool failed = Fails(79);
  if (!failed) *count = count_;
  return Done(79, failed, count_);
}

int32_t ComponentCore::GetResultText(std::string* text) {
  if (!text) return kHrPointer;
  const Decoded* r = Selected();
  const bool failed = Fails(80);
  // With no selected result the call is counted but answers kHrInvalidArg with no log line.
  if (!failed && !r) return kHrInvalidArg;
  if (!failed) *text = r->text;
  return Done(80, failed, failed ? 0 : static_cast<long long>(r->text.size()));
}

int32_t ComponentCore::GetResultType(int32_t* type) {
  if (!type) return kHrPointer;
  const Decoded* r = Selected();
  const bool failed = Fails(81);
  if (!failed && !r) return kHrInvalidArg;
  if (!failed) *type = r->type;
  return Done(81, failed, failed ? 0 : r->type);
}

int32_t ComponentCore::GetResultPosition(int which, int32_t* value) {
  // A which outside 0 to 3 answers kHrPointer like a null pointer; entries 84 to 87 stand for
  // left, top, width and height.
  if (!value || which < 0 || which > 3) return kHrPointer;
  const int entry = 84 + which;
  const Decoded* r = Selected();
  const bool failed = Fails(entry);
  if (!failed && !r) return kHrInvalidArg;
  if (!failed) {
    const int32_t values[4] = {r->left, r->top, r->width, r->height};
    *value = values[which];
  }
  return Done(entry, failed, failed ? 0 : *value);
}

int32_t ComponentCore::PutProperty100(int32_t value) {
  const bool failed = Fails(100);
  if (!failed) property100_ = value;
  return Done(100, failed, value);
}

int32_t ComponentCore::GetImage(uintptr_t* handle) {
  if (!handle) return kHrPointer;
  const bool failed = Fails(101);
  if (!failed) *handle = image_;
  // The log shows only whether a handle is set, 1 or 0, not the handle itself.
  return Done(101, failed, failed ? 0 : (image_ ? 1 : 0));
}

int32_t ComponentCore::PutImage(uintptr_t handle) {
  const bool failed = Fails(102);
  if (!failed) image_ = handle;
  return Done(102, failed, handle ? 1 : 0);
}

int32_t ComponentCore::GetReadStatus(int16_t* status) {
  if (!status) return kHrPointer;
  const bool failed = Fails(109);
  if (!failed) *status = status_;
  return Done(109, failed, status_);
}

}  // namespace kqbc
