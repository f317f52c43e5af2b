// The Corvane model family: the engine scans the full sensor width in colour and leaves
// cutting, scaling and conversion to the software stages, with a list for each page side.
#pragma once
#include <cstdint>

#include "model/scanner.h"

class CCorvane : public CScanner {
 public:
  static constexpr uint32_t kSensorPixels = 2592;  // across the sensor at 300 dpi
  static constexpr uint8_t kAddedBackgroundLines = 10;
  static constexpr uint32_t kDuplexOffsetLines = 125;  // rear sensor behind the front, at 300 dpi

  explicit CCorvane(const uint32_t* capabilities);
  ~CCorvane() override = default;

  // Kinds 0, 1: front and rear page list; 2, 3: front and rear background list.
  void GetStageList(uint32_t kind, uint32_t* count, const StageSpec** list) const override;
  // Mirrors the gamma the job sends into the software gamma of a filtered one-channel scan.
  void UpdateSWGammaTable(uint8_t tables[8][256]) override;
  void AdjustScanParameter() override;
  void BuildPageStageList() override;
  void BuildBackgroundStageList() override;

  bool MirrorEnabled() const { return m_mirrorEnabled != 0; }
  bool FrontMirrorPending() const { return m_frontMirrorPending != 0; }
  bool RearMirror() const { return m_rearMirror != 0; }

 protected:
  StageList m_rearPageList;
  StageList m_rearBackgroundList;
  StageBlocks m_rearBlocks;  // the rear's own gamma, cut, mirror and filler
  uint8_t m_mirrorEnabled = 0;
  uint8_t m_frontMirrorPending = 0;
  uint8_t m_rearMirror = 0;
};

// Duplex data arrives interleaved in units of 80 lines.
class CCorvaneLite : public CCorvane {
 public:
  static constexpr uint32_t kInterleaveLines = 80;

  explicit CCorvaneLite(const uint32_t* capabilities);
  ~CCorvaneLite() override = default;

  void GetInterleaveUnit(bool* inLines, uint32_t* size) const override;
};
