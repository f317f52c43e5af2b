// The Corvane model family: the engine scans the full sensor width in colour and leaves
// cutting, scaling and conversion to the software stages.
#pragma once
#include <cstdint>

#include "model/scanner.h"

class CCorvane : public CScanner {
 public:
  explicit CCorvane(const uint32_t* capabilities) : CScanner(capabilities) {}
  ~CCorvane() override = default;

  bool MirrorEnabled() const { return m_mirrorEnabled != 0; }
  bool FrontMirrorPending() const { return m_frontMirrorPending != 0; }
  bool RearMirror() const { return m_rearMirror != 0; }

 protected:
  uint8_t m_mirrorEnabled = 0;
  uint8_t m_frontMirrorPending = 0;
  uint8_t m_rearMirror = 0;
};

// Duplex data arrives interleaved in units of 80 lines.
class CCorvaneLite : public CCorvane {
 public:
  static constexpr uint32_t kInterleaveLines = 80;

  explicit CCorvaneLite(const uint32_t* capabilities) : CCorvane(capabilities) {}
  ~CCorvaneLite() override = default;

  void GetInterleaveUnit(bool* inLines, uint32_t* size) const override;
};
