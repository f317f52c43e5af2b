// The scan parameter record a host hands to SetScanParameter. It crosses the export boundary
// unchanged, so the layout is fixed: packed, host byte order.
#pragma once
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct ScanParameter {
  uint16_t Left;
  uint16_t Top;
  uint16_t Width;
  uint16_t Length;       // low 16 bits; high 16 bits in HiWordLength
  uint16_t PixelNum;
  uint16_t LineNum;      // low 16 bits; high 16 bits in HiWordLineNum
  uint8_t ScanMode;
  uint8_t ScanMethod;
  uint8_t BitPerPixel;
  uint8_t ScanSpeed;
  int8_t Contrast;
  int8_t Brightness;
  uint8_t HTPatternNo;
  uint8_t Highlight;
  uint8_t Shadow;
  uint8_t ColorFilter;
  uint8_t Invert;
  uint8_t IntelligentMultiFeedStyle;
  uint16_t ExtScanParam;
  uint16_t RExposure;
  uint16_t GExposure;
  uint16_t BExposure;
  uint16_t XRes;
  uint16_t YRes;
  uint16_t RGain;
  uint16_t GGain;
  uint16_t BGain;
  int16_t lensPosition;
  uint8_t byBackgroundLines;
  uint8_t byPagesThisJob;
  uint8_t CompressionArgument;
  uint16_t HiWordLength;
  uint16_t HiWordLineNum;
  uint8_t UltraSonicIntension;
  uint32_t ExtScanParam2;
  uint8_t reserved[6];
  uint8_t EnableBatchScan;
  uint16_t wPaperLength;
  uint16_t ExtIndex;
  uint16_t ExtSize;
};
#pragma pack(pop)

static_assert(sizeof(ScanParameter) == 69);
static_assert(offsetof(ScanParameter, Top) == 2);
static_assert(offsetof(ScanParameter, Width) == 4);
static_assert(offsetof(ScanParameter, Length) == 6);
static_assert(offsetof(ScanParameter, PixelNum) == 8);
static_assert(offsetof(ScanParameter, LineNum) == 10);
static_assert(offsetof(ScanParameter, ScanMode) == 12);
static_assert(offsetof(ScanParameter, ScanMethod) == 13);
static_assert(offsetof(ScanParameter, BitPerPixel) == 14);
static_assert(offsetof(ScanParameter, ScanSpeed) == 15);
static_assert(offsetof(ScanParameter, Contrast) == 16);
static_assert(offsetof(ScanParameter, Brightness) == 17);
static_assert(offsetof(ScanParameter, HTPatternNo) == 18);
static_assert(offsetof(ScanParameter, Highlight) == 19);
static_assert(offsetof(ScanParameter, Shadow) == 20);
static_assert(offsetof(ScanParameter, ColorFilter) == 21);
static_assert(offsetof(ScanParameter, Invert) == 22);
static_assert(offsetof(ScanParameter, IntelligentMultiFeedStyle) == 23);
static_assert(offsetof(ScanParameter, ExtScanParam) == 24);
static_assert(offsetof(ScanParameter, RExposure) == 26);
static_assert(offsetof(ScanParameter, GExposure) == 28);
static_assert(offsetof(ScanParameter, BExposure) == 30);
static_assert(offsetof(ScanParameter, XRes) == 32);
static_assert(offsetof(ScanParameter, YRes) == 34);
static_assert(offsetof(ScanParameter, RGain) == 36);
static_assert(offsetof(ScanParameter, GGain) == 38);
static_assert(offsetof(ScanParameter, BGain) == 40);
static_assert(offsetof(ScanParameter, lensPosition) == 42);
static_assert(offsetof(ScanParameter, byBackgroundLines) == 44);
static_assert(offsetof(ScanParameter, byPagesThisJob) == 45);
static_assert(offsetof(ScanParameter, CompressionArgument) == 46);
static_assert(offsetof(ScanParameter, HiWordLength) == 47);
static_assert(offsetof(ScanParameter, HiWordLineNum) == 49);
static_assert(offsetof(ScanParameter, UltraSonicIntension) == 51);
static_assert(offsetof(ScanParameter, ExtScanParam2) == 52);
static_assert(offsetof(ScanParameter, reserved) == 56);
static_assert(offsetof(ScanParameter, EnableBatchScan) == 62);
static_assert(offsetof(ScanParameter, wPaperLength) == 63);
static_assert(offsetof(ScanParameter, ExtIndex) == 65);
static_assert(offsetof(ScanParameter, ExtSize) == 67);

// ExtScanParam bit: continuous scanning.
constexpr uint16_t kExtScanContinuous = 0x2000;
