/*
 * Implements the base scanner model: the requested and adjusted parameter records, the capability
 * bitmap, the default stage lists, and I/O sizes derived from the adjusted record and the cached
 * INQUIRY data. SetScanParameter is the entry point: it stores the request, takes a snapshot of
 * the speed mode, and then runs the model's adjustment and both list builds in that order. The
 * getters read the adjusted record, so they reflect the most recent call.
 */
#include "model/scanner.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <numeric>

#include "core/driver_state.h"
#include "model/scan_values.h"
#include "platform/bytes.h"

using namespace scanvalue;

namespace {

// Bytes of the cached INQUIRY data the model reads.
constexpr size_t kInqUnitColor = 54;      // modes 3 and 4
constexpr size_t kInqUnitGray = 55;       // mode 2, 8 bits
constexpr size_t kInqUnitGray4 = 56;      // mode 2, 4 bits
constexpr size_t kInqUnitLineArt = 57;    // mode 0
constexpr size_t kInqUnitHalftone = 58;   // mode 1
constexpr size_t kInqUnitHalftoneDevice = 59;  // mode 1 with the device's own pattern
constexpr size_t kInqDuplexLineAlignment = 142;  // big-endian 16 bits
constexpr uint8_t kSensorLayoutAligned = 8;

// An INQUIRY unit of 0 is treated as 1, so the callers' remainder checks never divide by zero.
uint32_t UnitOrOne(uint8_t unit) { return unit == 0 ? 1u : unit; }

}  // namespace

CScanner::CScanner(const uint32_t* capabilities) {
  dwLongStatus = dwReserved = 0;
  Initialize(capabilities);
}

CScanner::~CScanner() = default;

// Resets both records and the model defaults, then reads the capability list up to its 0 into a
// zeroed bitmap. Id n sets bit n%8 of byte n/8; for example, id 17 sets bit 1 of byte 2. A null
// list or a failed allocation leaves no bitmap, and HasCapability then returns false for every id.
void CScanner::Initialize(const uint32_t* capabilities) {
  m_requested = ScanParameter{};
  m_adjusted = ScanParameter{};
  m_ioBlockSize = kDefaultIoBlockSize;
  m_speedMode = 1;
  m_modelDuplex = 0;
  m_duplexTransferKind = 0;
  m_multifeedPolicy = 0;
  m_pageList.count = 0;
  m_geometry.extraLines = 0;
  m_geometry.leftCut = 0;
  m_geometry.rightCut = 0;
  m_geometry.frontHeadLines = 0;
  m_geometry.frontTailLine = 0;

  m_capabilities.reset();
  if (capabilities == nullptr) return;
  m_capabilities.reset(new (std::nothrow) uint8_t[kCapabilityBitmapBytes]());
  if (!m_capabilities) return;
  for (const uint32_t* id = capabilities; *id != 0; ++id) {
    // An id past the bitmap would write outside it; such ids are never set.
    if (*id >= kCapabilityIdLimit) continue;
    m_capabilities[*id / 8] = static_cast<uint8_t>(m_capabilities[*id / 8] | (1u << (*id % 8)));
  }
}

// The base model keeps a single list per purpose, so kinds 0 and 1 give the same page list, and
// kinds 2 and 3 the same background list.
void CScanner::GetStageList(uint32_t kind, uint32_t* count, const StageSpec** list) const {
  switch (kind) {
    case 0:
    case 1:
      *count = m_pageList.count;
      *list = m_pageList.entries;
      return;
    case 2:
    case 3:
      *count = m_backgroundList.count;
      *list = m_backgroundList.entries;
      return;
    default:
      *count = 0;
      *list = nullptr;
  }
}

void CScanner::SetNVMData(const uint8_t nvm[128]) { std::memcpy(m_nvmData, nvm, sizeof m_nvmData); }
void CScanner::SetSpeedMode(uint8_t mode) { m_speedMode = mode; }
uint8_t CScanner::GetSpeedMode() const { return m_speedMode.load(); }
uint32_t CScanner::GetMultifeedPolicy() const { return m_multifeedPolicy; }
uint32_t CScanner::GetDuplexTransferKind() const { return m_duplexTransferKind; }
uint8_t CScanner::GetFlashDataType() const { return 0; }
uint8_t CScanner::GetEndorserCancelLevel() const { return 1; }
void CScanner::AdjustGammaTable(uint8_t*, uint32_t, const ScanParameter&) {}
void CScanner::UpdateSWGammaTable(uint8_t (*)[256]) {}

void CScanner::SetScanParameter(const ScanParameter& requested) {
  m_requested = requested;
  // The speed mode is captured here, so the builders use the value from the time of the request
  // even if SetSpeedMode changes it later.
  m_jobSpeedMode = m_speedMode.load();
  AdjustScanParameter();
  BuildPageStageList();
  BuildBackgroundStageList();
}

void CScanner::GetInterleaveUnit(bool* inLines, uint32_t* size) const {
  *inLines = false;
  *size = 0;
}

bool CScanner::HasCapability(uint32_t id) const {
  if (!m_capabilities || id >= kCapabilityIdLimit) return false;
  return ((m_capabilities[id / 8] >> (id % 8)) & 1u) != 0;
}

bool CScanner::IsDuplexCapable() const {
  return HasCapability(kCapDuplex) || (HasCapability(kCapDuplexWithModelFlag) && m_modelDuplex != 0);
}

bool CScanner::CarriesSixBytePixels() const { return false; }

// JPEG modes use the raw block size, and other modes scale it by bits per pixel over 24; for
// example, 0x200000 at 8 bits gives 0xAAAAA. A sheet feeder doing duplex or continuous batch work
// instead gets one inch of lines, capped at the block size: 2592 pixels at 24 bits and 300 dpi is
// 2,332,800 bytes, so the cap of 2,097,152 applies.
uint32_t CScanner::GetIoBlockSize() const {
  const ScanParameter& p = m_adjusted;
  if (p.ScanMode >= kModeFirstJpegColor && p.ScanMode <= kModeJpegGray) return m_ioBlockSize;
  const uint32_t scaled =
      static_cast<uint32_t>(static_cast<uint64_t>(m_ioBlockSize) * p.BitPerPixel / 24);
  if (HasCapability(kCapScaledDefaultBlock)) return scaled;

  const bool sheetFeeder = IsSheetFeeder(p.ScanMethod);
  const bool batch = p.EnableBatchScan != 0;
  const bool continuous = (p.ExtScanParam & kExtScanContinuous) != 0;
  const bool linesPerInch =
      HasCapability(kCapDuplex) ||
      (HasCapability(kCapDuplexWithModelFlag) && m_modelDuplex != 0 && batch) ||
      (continuous && batch && !HasCapability(kCapContinuousByMaxLength));
  if (sheetFeeder && linesPerInch) {
    // One inch of lines, so that a duplex or continuous job does not wait for a whole block.
    const uint64_t inch = static_cast<uint64_t>(p.PixelNum) * p.BitPerPixel / 8 * p.YRes;
    return static_cast<uint32_t>(std::min<uint64_t>(m_ioBlockSize, inch));
  }
  return scaled;
}

// Duplex scans up to colour on a sensor layout of 8 take their alignment from INQUIRY, with 0
// treated as 1. YCC 4:2:0 then raises the alignment to a multiple of 2; for example, 3 becomes 6.
uint32_t CScanner::GetLineAlignment() const {
  uint32_t a = 1;
  if (g_InquiryData[kInqSensorLayout] == kSensorLayoutAligned && m_adjusted.ScanMethod == kMethodAdfDuplex &&
      m_adjusted.ScanMode <= kModeColor) {
    a = plat::get_be16(&g_InquiryData[kInqDuplexLineAlignment]);
    if (a == 0) a = 1;
  }
  // YCC 4:2:0 carries two lines per sample row.
  if (m_requested.ScanMode == kModeYcc420 || m_adjusted.ScanMode == kModeYcc420) return std::lcm(a, 2u);
  return a;
}

uint32_t CScanner::GetModeLineUnit(const ScanParameter& params) const {
  switch (params.ScanMode) {
    case kModeLineArt:
      return UnitOrOne(g_InquiryData[kInqUnitLineArt]);
    case kModeHalftone:
      return UnitOrOne(params.HTPatternNo == g_InquiryData[kInqHalftonePatternMap]
                           ? g_InquiryData[kInqUnitHalftoneDevice]
                           : g_InquiryData[kInqUnitHalftone]);
    case kModeGray:
      return UnitOrOne(params.BitPerPixel == 4 ? g_InquiryData[kInqUnitGray4] : g_InquiryData[kInqUnitGray]);
    case kModeThreeChannel:
    case kModeColor:
      return UnitOrOne(g_InquiryData[kInqUnitColor]);
    case kModeYcc420:
      return 2;
    default:
      return 1;
  }
}

// With fixed line units, the units depend only on the mode and depth: 8 for binary modes, 2 for
// 4-bit grey and YCC 4:2:0, and 1 otherwise.
uint32_t CScanner::GetLineUnit(const ScanParameter& params) const {
  if (!HasCapability(kCapFixedLineUnits)) return GetModeLineUnit(params);
  switch (params.ScanMode) {
    case kModeLineArt:
    case kModeHalftone:
      return 8;
    case kModeGray:
      return params.BitPerPixel == 4 ? 2 : 1;
    case kModeYcc420:
      return 2;
    default:
      return 1;
  }
}
