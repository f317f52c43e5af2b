// The detection sequence of DetectBarcode: bitmap, component connection, the two reading
// passes and the result assembly. The platform (global memory, the component's libraries,
// COM) is behind DetectHost so the sequence runs natively in tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kqbc {

inline constexpr size_t kResultBytes = 4171;
inline constexpr int kMaxResults = 64;
inline constexpr size_t kTextOffset = 65;
inline constexpr size_t kTextBytes = 64;  // 63 characters and a zero byte
inline constexpr int kDetectOk = 0;
inline constexpr int kDetectNoMemory = -3;
inline constexpr int kDetectNoComponent = -4;
// Code 39 text of the control sheet that asks for the Interleaved 2 of 5 pass.
inline constexpr char kControlText[] = "KQCTRL";
inline constexpr int32_t kControlType = 9;

// The component's entries as the library uses them; each returns an HRESULT (negative fails).
class ComponentCalls {
 public:
  virtual int32_t Read() = 0;                                       // 15
  virtual int32_t GetTypes(int32_t* mask) = 0;                      // 16
  virtual int32_t PutTypes(int32_t mask) = 0;                       // 17
  virtual int32_t PutResultIndex(int32_t index) = 0;                // 76
  virtual int32_t GetResultCount(int16_t* count) = 0;               // 79
  virtual int32_t GetResultText(std::string* text) = 0;             // 80, as bytes
  virtual int32_t GetResultType(int32_t* type) = 0;                 // 81
  virtual int32_t GetResultPosition(int which, int32_t* value) = 0; // 84 + which
  virtual int32_t PutProperty100(int32_t value) = 0;                // 100
  virtual int32_t GetImage(uintptr_t* handle) = 0;                  // 101
  virtual int32_t PutImage(uintptr_t handle) = 0;                   // 102
  virtual int32_t GetReadStatus(int16_t* status) = 0;               // 109

 protected:
  ~ComponentCalls() = default;
};

// What one DetectBarcode call needs of its platform.
class DetectHost {
 public:
  virtual void BeginCom() = 0;
  virtual void EndCom() = 0;
  // Movable, zero-initialised global memory; 0 when it cannot be had.
  virtual uintptr_t Allocate(uint64_t bytes) = 0;
  virtual uint8_t* Lock(uintptr_t handle) = 0;
  virtual void Unlock(uintptr_t handle) = 0;
  virtual void Free(uintptr_t handle) = 0;
  // Connects the event sink; false when no component came back.
  virtual bool Connect() = 0;
  // The component's dual interface with a reference of its own; null when it has none.
  virtual ComponentCalls* QueryComponent() = 0;
  virtual void ReleaseComponent() = 0;
  // Removes the connection and drops the component pointer (also after a failed Connect).
  virtual void Disconnect() = 0;
  virtual uint32_t Ticks() = 0;
  virtual void DebugOutput(const char* text) = 0;

 protected:
  ~DetectHost() = default;
};

// The library's process-wide state.
struct DetectState {
  int16_t positions[kMaxResults][4] = {};
  int16_t count = 0;
  uint32_t known_mask = 0;
};

int DetectBarcode(DetectHost& host, DetectState& state, const uint8_t* pixels, int width,
                  int height, int format, int dpi, uint8_t* result);

// 0 and the four values of result `index`, or -1 (nothing written) for an index not stored.
int GetBarcodePosition(const DetectState& state, int index, int16_t* p1, int16_t* p2,
                       int16_t* p3, int16_t* p4);

// A component string as bytes: units below 0x80 as they are, others '?'.
std::string NarrowText(const uint16_t* units, size_t count);

}  // namespace kqbc
