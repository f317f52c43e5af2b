/*
 * Carries out one DetectBarcode call: builds the 1-bit bitmap in host memory, connects to the
 * component, sets the type mask and reads. When no mask is known and the control sheet was found,
 * a second read follows with bit 7 added, and the results of both go into the caller's buffer and
 * the state's position table. Each resource is recorded in a Call and freed by Release after Run
 * returns or throws, and any failure clears the results. Checked keeps the first failing HRESULT
 * so that a component out of memory maps to kDetectNoMemory. GetBarcodePosition answers from the
 * state the last call left.
 */
#include "core/detect.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "core/bitmap.h"
#include "core/boundary.h"

namespace kqbc {
namespace {

constexpr int32_t kAllTypes = -1;
constexpr uint32_t kBit7 = 1u << 7;
constexpr uint32_t kBit19 = 1u << 19;

bool Failed(int32_t hr) { return hr < 0; }

// Keeps the first failing result of a call sequence, so that a lack of memory in the component
// is told apart from any other failure.
class Checked {
 public:
  bool Failed(int32_t hr) {
    if (hr >= 0) return false;
    // Later failures do not overwrite the first one.
    if (first_ == 0) first_ = hr;
    return true;
  }
  int32_t first() const { return first_; }

 private:
  int32_t first_ = 0;
};

void ClearResults(DetectState& state, uint8_t* result) {
  std::memset(state.positions, 0, sizeof state.positions);
  state.count = 0;
  // result may be null here when the caller passed none.
  if (result) std::memset(result, 0, kResultBytes);
}

// One call's resources; Release is the single clean-up path of every exit.
class Call {
 public:
  explicit Call(DetectHost& host) : host_(host) {}

  uintptr_t work = 0;
  uintptr_t dib = 0;
  bool connecting = false;
  ComponentCalls* component = nullptr;

  void Release() {
    uintptr_t image = 0;
    try {
      // The component's own image handle is freed; if asking for it fails or throws, the handle
      // counts as 0 and the bitmap is freed through dib below.
      if (component && Failed(component->GetImage(&image))) image = 0;
    } catch (...) {
      image = 0;  // the bitmap is freed all the same
    }
    if (image) host_.Free(image);
    if (work) host_.Free(work);
    // Skipped when the component holds the same handle, so it is not freed twice.
    if (dib && dib != image) host_.Free(dib);
    if (component) host_.ReleaseComponent();
    // connecting is set before Connect, so a failed Connect is still disconnected.
    if (connecting) host_.Disconnect();
  }

 private:
  DetectHost& host_;
};

// Reads the component's results into the buffer and the position table, after `stored` results
// already there. False when a component call failed.
bool StoreResults(ComponentCalls& c, Checked& check, DetectState& state, uint8_t* result,
                  int* stored, bool* control_seen) {
  int16_t count = 0;
  if (check.Failed(c.GetResultCount(&count))) return false;
  // A count of zero or less, or a nonzero read status, is success with nothing stored.
  if (count <= 0) return true;
  int16_t status = 0;
  if (check.Failed(c.GetReadStatus(&status))) return false;
  if (status != 0) return true;
  for (int i = 0; *stored < kMaxResults; ++i) {
    // The count is fetched again on each turn, and stored carries over from the first pass, so
    // both passes together stop at kMaxResults.
    if (check.Failed(c.GetResultCount(&count))) return false;
    if (i >= count) break;
    int32_t type = 0;
    std::string text;
    int32_t pos[4] = {};
    if (check.Failed(c.PutResultIndex(i)) || check.Failed(c.GetResultType(&type)) ||
        check.Failed(c.GetResultText(&text))) {
      return false;
    }
    for (int k = 0; k < 4; ++k) {
      if (check.Failed(c.GetResultPosition(k, &pos[k]))) return false;
    }
    const int at = *stored;
    // Byte 0 holds the count and bytes 1 to 64 the types.
    result[1 + at] = static_cast<uint8_t>(type);
    // Text is cut to 63 bytes; the closing zero comes from the buffer cleared beforehand. Slot 63
    // starts at 65 + 64 x 63 = 4097 and ends at 4160, inside the 4171 bytes.
    std::memcpy(result + kTextOffset + kTextBytes * at, text.data(),
                text.size() < kTextBytes - 1 ? text.size() : kTextBytes - 1);
    // Positions are narrowed to int16_t.
    for (int k = 0; k < 4; ++k) state.positions[at][k] = static_cast<int16_t>(pos[k]);
    if (control_seen && type == kControlType && text == kControlText) *control_seen = true;
    ++*stored;
  }
  return true;
}

void TraceElapsed(DetectHost& host, uint32_t since) {
  char line[16];
  // Unsigned subtraction keeps the difference right across a wrap of the tick counter.
  std::snprintf(line, sizeof line, "%d\n", static_cast<int>(host.Ticks() - since));
  host.DebugOutput(line);
}

// Steps from the type mask to the last pass; false when a component call failed.
bool ReadPasses(DetectHost& host, ComponentCalls& c, Checked& check, uintptr_t dib,
                DetectState& state, uint8_t* result) {
  uint32_t start = host.Ticks();
  int32_t mask = 0;
  // A known mask is put as it is, and the second pass never runs with one.
  if (state.known_mask != 0) {
    if (check.Failed(c.PutTypes(static_cast<int32_t>(state.known_mask)))) return false;
  } else if (check.Failed(c.PutTypes(kAllTypes)) || check.Failed(c.GetTypes(&mask)) ||
             check.Failed(c.PutTypes(static_cast<int32_t>(static_cast<uint32_t>(mask) & ~kBit7))) ||
             check.Failed(c.GetTypes(&mask)) ||
             check.Failed(
                 c.PutTypes(static_cast<int32_t>(static_cast<uint32_t>(mask) & ~kBit19)))) {
    return false;
  }
  if (check.Failed(c.PutProperty100(0)) || check.Failed(c.PutImage(dib)) || check.Failed(c.Read()))
    return false;
  int stored = 0;
  bool control_seen = false;
  if (!StoreResults(c, check, state, result, &stored, &control_seen)) return false;
  TraceElapsed(host, start);

  // Runs only with no known mask and the control text of type kControlType seen in the first pass;
  // the mask is put to 0, read back and given bit 7, and the new results are appended after the
  // first ones.
  if (state.known_mask == 0 && control_seen) {
    start = host.Ticks();
    if (check.Failed(c.PutTypes(0)) || check.Failed(c.GetTypes(&mask)) ||
        check.Failed(c.PutTypes(static_cast<int32_t>(static_cast<uint32_t>(mask) | kBit7))) ||
        check.Failed(c.Read()) || !StoreResults(c, check, state, result, &stored, nullptr)) {
      return false;
    }
    TraceElapsed(host, start);
  }
  // stored is at most 64, so it fits a byte.
  result[0] = static_cast<uint8_t>(stored);
  state.count = static_cast<int16_t>(stored);
  return true;
}

int Run(DetectHost& host, Call& call, DetectState& state, const uint8_t* pixels, int width,
        int height, int format, int dpi, uint8_t* result) {
  BitmapPlan plan;
  // A null pointer or an unusable size is reported as no memory, like a failed allocation.
  if (!pixels || !result || !PlanBitmap(width, height, format, &plan)) return kDetectNoMemory;

  const uint8_t* rows = pixels;
  uint8_t* work = nullptr;
  if (plan.work_bytes) {
    call.work = host.Allocate(plan.work_bytes);
    // A handle that was allocated but could not be locked stays in call.work and is freed by
    // Release.
    if (!call.work || !(work = host.Lock(call.work))) return kDetectNoMemory;
    if (format == kFormatColour24) {
      // Here work_bytes equals the pixel count.
      ColourToGrey(pixels, plan.work_bytes, work);
      PackGreyRows(work, width, height, work);
    } else {
      PackGreyRows(pixels, width, height, work);
    }
    rows = work;
  }
  call.dib = host.Allocate(plan.dib_bytes);
  uint8_t* dib = call.dib ? host.Lock(call.dib) : nullptr;
  if (!dib) {
    // The work buffer is unlocked before returning; both handles are freed by Release.
    if (work) host.Unlock(call.work);
    return kDetectNoMemory;
  }
  WriteDib(dib, plan, rows, width, height, dpi);
  // Unlocked before the component receives the handle.
  host.Unlock(call.dib);
  if (work) host.Unlock(call.work);

  call.connecting = true;
  if (!host.Connect()) return kDetectNoComponent;
  call.component = host.QueryComponent();
  if (!call.component) return kDetectNoComponent;
  Checked check;
  if (!ReadPasses(host, *call.component, check, call.dib, state, result)) {
    ClearResults(state, result);
    // Only an out-of-memory answer from the component maps to kDetectNoMemory; every other
    // component failure is kDetectNoComponent.
    return check.first() == kHrOutOfMemory ? kDetectNoMemory : kDetectNoComponent;
  }
  return kDetectOk;
}

}  // namespace

int DetectBarcode(DetectHost& host, DetectState& state, const uint8_t* pixels, int width,
                  int height, int format, int dpi, uint8_t* result) {
  // Cleared up front so a rejected call leaves no old results, and again after Run in case results
  // were written before a throw.
  ClearResults(state, result);
  // EndCom is reached on every path because Run's exceptions are caught.
  host.BeginCom();
  Call call(host);
  int rc = kDetectNoComponent;
  try {
    rc = Run(host, call, state, pixels, width, height, format, dpi, result);
  } catch (const std::bad_alloc&) {
    rc = kDetectNoMemory;
  } catch (...) {
    rc = kDetectNoComponent;
  }
  if (rc != kDetectOk) ClearResults(state, result);
  call.Release();
  host.EndCom();
  return rc;
}

int GetBarcodePosition(const DetectState& state, int index, int16_t* p1, int16_t* p2,
                       int16_t* p3, int16_t* p4) {
  // An index that was not stored by the last call writes nothing.
  if (index < 0 || index >= kMaxResults || index >= state.count) return -1;
  int16_t* out[4] = {p1, p2, p3, p4};
  for (int k = 0; k < 4; ++k) {
    if (out[k]) *out[k] = state.positions[index][k];
  }
  return 0;
}

std::string NarrowText(const uint16_t* units, size_t count) {
  // One byte per unit: 'A' stays 'A', a unit of 0xE9 becomes '?', and a surrogate pair becomes two
  // '?'.
  std::string text(count, '?');
  for (size_t i = 0; i < count; ++i) {
    if (units[i] < 0x80) text[i] = static_cast<char>(units[i]);
  }
  return text;
}

}  // namespace kqbc
