// The barcode component's behaviour behind its dual interface: the properties the library sets
// and reads, and the read itself, either by the script or by the decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "component/script.h"
#include "core/boundary.h"
#include "core/detect.h"
#include "decode/decoder.h"

namespace kqbc {

inline constexpr int32_t kHrOk = 0;
inline constexpr int32_t kHrNotImpl = static_cast<int32_t>(0x80004001u);
inline constexpr int32_t kHrPointer = static_cast<int32_t>(0x80004003u);
inline constexpr int32_t kHrFail = static_cast<int32_t>(0x80004005u);
inline constexpr int32_t kHrInvalidArg = static_cast<int32_t>(0x80070057u);

// The image handle's memory as the component sees it.
class ImageMemory {
 public:
  // The block's bytes, or false when the handle holds none.
  virtual bool Read(uintptr_t handle, std::vector<uint8_t>* bytes) = 0;

 protected:
  ~ImageMemory() = default;
};

class ComponentCore final : public ComponentCalls {
 public:
  using LogLine = std::function<void(const std::string&)>;
  // Without a script the component decodes the image for real.
  ComponentCore(ImageMemory& memory, std::optional<Script> script, LogLine log);

  int32_t Read() override;
  int32_t GetTypes(int32_t* mask) override;
  int32_t PutTypes(int32_t mask) override;
  int32_t PutResultIndex(int32_t index) override;
  int32_t GetResultCount(int16_t* count) override;
  int32_t GetResultText(std::string* text) override;
  int32_t GetResultType(int32_t* type) override;
  int32_t GetResultPosition(int which, int32_t* value) override;
  int32_t PutProperty100(int32_t value) override;
  int32_t GetImage(uintptr_t* handle) override;
  int32_t PutImage(uintptr_t handle) override;
  int32_t GetReadStatus(int16_t* status) override;

  // A line that cannot be logged is dropped: the log never fails a call.
  void Log(const std::string& line) const noexcept {
    try {
      if (log_) log_(line);
    } catch (...) {
    }
  }

 private:
  // Counts a call of `entry`; true when the script fails this call (std::bad_alloc when it
  // runs out of memory).
  bool Fails(int entry);
  int32_t Done(int entry, bool failed, long long value);
  const Decoded* Selected() const;
  void ReadImage();

  ImageMemory& memory_;
  std::optional<Script> script_;
  LogLine log_;
  std::map<int, int> calls_;
  size_t reads_done_ = 0;
  int32_t types_ = 0;
  int32_t index_ = 0;
  int32_t property100_ = 0;
  uintptr_t image_ = 0;
  std::vector<Decoded> results_;
  int16_t count_ = 0;
  int16_t status_ = 0;
};

}  // namespace kqbc
