// The driver's picture of one scanner model: its capabilities, the requested and adjusted scan
// parameters, the stage lists that turn the device's data into the requested image, and the
// model constants the job threads ask for. The model never talks to the device itself.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "core/status.h"
#include "image/stage_params.h"
#include "model/capability.h"
#include "model/scan_parameter.h"
#include "model/stage_blocks.h"
#include "model/window_descriptor.h"

// What the parameter adjustment derives besides the adjusted record: the device's page in
// lines and 1/300 inch, and where the requested image lies in it.
struct ScanGeometry {
  uint32_t totalLines = 0;
  uint32_t totalLength = 0;  // 1/300 inch
  bool scaled = false;       // the device scans at another resolution or width
  uint32_t extraLines = 0;   // added for the line alignment
  uint32_t leftCut = 0;      // pixels
  uint32_t rightCut = 0;
  uint32_t frontHeadLines = 0;
  uint32_t frontTailLine = 0;
  uint32_t rearLeftCut = 0;
  uint32_t rearRightCut = 0;
  uint32_t rearHeadLines = 0;
  uint32_t rearTailLine = 0;
  uint32_t topLines = 0;
};

class CScanner : public KQObj {
 public:
  // capabilities: ids ended by 0, or nullptr for none.
  explicit CScanner(const uint32_t* capabilities);
  virtual ~CScanner();
  CScanner(const CScanner&) = delete;
  CScanner& operator=(const CScanner&) = delete;

  static constexpr uint32_t kMaxStages = 8;
  static constexpr uint32_t kDefaultIoBlockSize = 0x10000;

  // Kinds 0, 1: front and rear page list; 2, 3: front and rear background list; others give
  // 0 and nullptr.
  virtual void GetStageList(uint32_t kind, uint32_t* count, const StageSpec** list) const;
  virtual void SetNVMData(const uint8_t nvm[128]);
  virtual void SetSpeedMode(uint8_t mode);
  // Bytes per device read during a job, for the adjusted parameters.
  virtual uint32_t GetIoBlockSize() const;
  virtual bool HasCapability(uint32_t id) const;
  virtual uint8_t GetSpeedMode() const;
  // The speed mode the running job was set up with.
  uint8_t GetJobSpeedMode() const { return m_jobSpeedMode; }
  virtual bool IsDuplexCapable() const;
  // Whether the page stages carry colour of 6-byte pixels (two bytes a sample). None of this
  // driver's lists does: their cut, scale, mirror and gamma stages work on 3-byte pixels.
  virtual bool CarriesSixBytePixels() const;
  // The line count of every image block is a multiple of this.
  virtual uint32_t GetLineAlignment() const;
  virtual uint32_t GetMultifeedPolicy() const;
  // Duplex data interleaved in units of size bytes, or of size lines when inLines is set.
  virtual void GetInterleaveUnit(bool* inLines, uint32_t* size) const;
  virtual uint32_t GetDuplexTransferKind() const;
  virtual uint8_t GetFlashDataType() const;
  virtual uint8_t GetEndorserCancelLevel() const;
  virtual void AdjustGammaTable(uint8_t table[256], uint32_t channel, const ScanParameter& params);
  virtual void UpdateSWGammaTable(uint8_t tables[8][256]);
  // Derives the adjusted record and the geometry from the requested record.
  virtual void AdjustScanParameter();
  virtual void BuildPageStageList();
  virtual void BuildBackgroundStageList();

  // Job start: stores the host's record, then adjusts and builds both stage lists.
  void SetScanParameter(const ScanParameter& requested);
  // The window descriptor of a record, and of the adjusted record.
  void GetWindowDescriptor(const ScanParameter& params, WindowDescriptor* out) const;
  void BuildWindowDescriptor(WindowDescriptor* out) const;
  const ScanParameter& RequestedParameter() const { return m_requested; }
  const ScanGeometry& Geometry() const { return m_geometry; }

  // Resets the model constants and rebuilds the capability bitmap from the list. When the
  // bitmap cannot be allocated the model has no capabilities.
  void Initialize(const uint32_t* capabilities);
  void GetScanParameter(ScanParameter* out) const { *out = m_adjusted; }
  const uint8_t* GetNVMData() const { return m_nvmData; }

  // Pixel unit of the scan mode from the cached INQUIRY data; a unit of 0 counts as 1.
  uint32_t GetModeLineUnit(const ScanParameter& params) const;
  // Fixed units with capability 29, else GetModeLineUnit.
  uint32_t GetLineUnit(const ScanParameter& params) const;

 protected:
  // Steps both adjustments share; they work on the adjusted record.
  uint32_t MaxLength() const;  // INQUIRY, 1/300 inch
  void ChooseYccTransfer();
  // Grows the line count to the line alignment; returns the alignment.
  uint32_t AlignLines(uint32_t* lines);
  // YCC carries lines in pairs: odd line and background counts grow by one.
  void MakeLinesEven(uint32_t* lines);
  // Writes the line count and length into the adjusted record unless its length is unknown.
  void WriteBackLength(uint32_t lines, uint32_t length);
  // The margin of one line unit f on each side; with the rear cuts too when asked.
  void AddLineUnitMargin(uint32_t f, bool rear);

  ScanParameter m_requested{};
  ScanParameter m_adjusted{};
  uint8_t m_nvmData[128]{};
  // Set from any host thread; a parameter set-up (a job's start) takes one copy and builds the
  // whole job from it.
  std::atomic<uint8_t> m_speedMode{1};
  uint8_t m_jobSpeedMode = 1;
  uint32_t m_ioBlockSize = kDefaultIoBlockSize;
  uint8_t m_modelDuplex = 0;  // lets capability 24 count as duplex support
  uint32_t m_duplexTransferKind = 0;  // 0..5; 1..3 are de-multiplexed
  uint32_t m_multifeedPolicy = 0;

  ScanGeometry m_geometry;

  StageList m_pageList;
  StageBlocks m_pageBlocks;
  StageList m_backgroundList;
  StageBlocks m_backgroundBlocks;

 private:
  std::unique_ptr<uint8_t[]> m_capabilities;  // kCapabilityBitmapBytes, or none
};
