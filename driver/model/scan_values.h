// Values of the scan parameter fields the model classes act on, and the INQUIRY bytes they read.
#pragma once
#include <cstddef>
#include <cstdint>

#include "model/scan_parameter.h"

namespace scanvalue {

// ScanMode
constexpr uint8_t kModeLineArt = 0;
constexpr uint8_t kModeHalftone = 1;
constexpr uint8_t kModeGray = 2;
constexpr uint8_t kModeThreeChannel = 3;
constexpr uint8_t kModeColor = 4;
constexpr uint8_t kModeYcc420 = 6;
constexpr uint8_t kModeFirstJpegColor = 7;
constexpr uint8_t kModeLastJpegColor = 10;
constexpr uint8_t kModeJpegGray = 11;
constexpr uint8_t kModeYcc422 = 12;

// ScanMethod
constexpr uint8_t kMethodFlatbed = 0;
constexpr uint8_t kMethodAdfFront = 1;
constexpr uint8_t kMethodTwo = 2;
constexpr uint8_t kMethodThree = 3;
constexpr uint8_t kMethodAdfDuplex = 4;
constexpr uint8_t kMethodAdfRear = 5;

// ExtScanParam bits
constexpr uint16_t kExtJpegVariant = 0x0001;
constexpr uint16_t kExtHalvedUnits = 0x0040;
constexpr uint16_t kExtBothSides = 0x0800;
constexpr uint16_t kExtNearestScale = 0x4000;

// INQUIRY bytes
constexpr size_t kInqHalftonePatterns = 63;    // patterns the device holds
constexpr size_t kInqHalftonePatternMap = 64;  // 64 + n: device index of pattern n, plus 1
constexpr size_t kInqMaxWidth = 85;            // big-endian 16 bits, 1/300 inch
constexpr size_t kInqMaxLength = 87;           // big-endian 16 bits, 1/300 inch
constexpr size_t kInqSensorLayout = 91;
constexpr size_t kInqPlanarColor = 94;         // bit 0x40: colour arrives plane by plane
constexpr size_t kInqBackgroundLines = 95;     // bit 0x04: background lines wanted

constexpr bool IsSheetFeeder(uint8_t method) {
  return method == kMethodAdfFront || method == kMethodAdfDuplex || method == kMethodAdfRear;
}
constexpr bool IsJpegColor(uint8_t mode) {
  return mode >= kModeFirstJpegColor && mode <= kModeLastJpegColor;
}
constexpr uint32_t LineCount(const ScanParameter& p) {
  return static_cast<uint32_t>(p.HiWordLineNum) << 16 | p.LineNum;
}
constexpr uint32_t WindowLength(const ScanParameter& p) {
  return static_cast<uint32_t>(p.HiWordLength) << 16 | p.Length;
}
// Mask of ExtScanParam2 bit n.
constexpr uint32_t Ext2Bit(unsigned n) { return 1u << n; }

}  // namespace scanvalue
