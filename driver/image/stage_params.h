// Stage identifiers and the parameter blocks the scanner model hands to the image engine.
// The engine copies each block by the byte size of its stage-table row, so the layouts below
// are fixed and checked.
#pragma once
#include <cstddef>
#include <cstdint>

enum StageType : int32_t {
  kStageColor48ToColor24 = 1,
  kStageColor48ToGray16 = 2,
  kStageColor48ToGray8 = 3,
  kStageColor24ToColor48 = 4,
  kStageColor24ToGray16 = 5,
  kStageColor24ToGray8 = 6,
  kStageGray16ToColor48 = 7,
  kStageGray16ToColor24 = 8,
  kStageGray16ToGray8 = 9,
  kStageGray8ToColor48 = 10,
  kStageGray8ToColor24 = 11,
  kStageGray8ToGray16 = 12,
  kStageGray8ToLineart = 13,
  kStageGray8ToHalftone = 14,
  kStageGray8ToErrorDiffusion = 15,
  kStageQ3YccToColor24 = 16,
  kStageColor24ToQ3Ycc = 17,
  kStagePx416ColorPack = 18,
  kStageBilinearScale = 19,
  kStageNearestScale = 20,
  kStageHighQualityScaleUp = 21,
  kStageCutImage = 22,
  kStageLineDifference = 23,
  kStageKq537DuplexToFaceDown = 24,
  kStageKq537DuplexToFaceUp = 25,
  kStageBackgroundColorUnpack = 26,
  kStageQ3ShiftBug = 27,
  kStageSoftwareGamma = 28,
  kStageOstrelYcc422ToC24 = 29,
  kStageOstrelYcc422ToTrueGray = 30,
  kStageOstrelCisPack = 31,
  kStageTl7300RgbCisPack = 32,
  kStageHorizontalMirror = 33,
  kStageLeftRightPadding = 34,
  kStageVerticalMirror = 35,
  kStageNoProcessing = 0xFFFE,
  kStageTableEnd = 0xFFFF,  // not a stage: ends the stage table
};

// The stage's display name ("Color 24 to Gray 8"), or nullptr for an id without one.
const char* StageTypeName(int32_t type);

// One entry of a stage list. The block stays owned by the model.
struct StageSpec {
  int32_t type;
  const void* pParam;
};

// --- pixel-format and channel stages -----------------------------------------------------

struct ParamPixelWidth {  // 4, 12, 18, 26, 0xFFFE
  uint32_t dwWidth;       // pixels per line
};
static_assert(sizeof(ParamPixelWidth) == 4);

struct ParamColorToGray {  // 5, 6
  uint32_t dwWidth;        // not read
  double dRed;
  double dGreen;
  double dBlue;
  uint8_t byChannel;  // 0 = weighted sum, 1..3 = R, G or B alone
};
static_assert(sizeof(ParamColorToGray) == 40);
static_assert(offsetof(ParamColorToGray, dRed) == 8 && offsetof(ParamColorToGray, dGreen) == 16 &&
              offsetof(ParamColorToGray, dBlue) == 24 &&
              offsetof(ParamColorToGray, byChannel) == 32);

struct ParamSoftwareGamma {  // 28
  uint32_t dwBytesPerPixel;  // 1 gray, 3 colour
  uint32_t dwWidth;
  uint8_t Tables[4][256];  // 1..3 for the samples of a pixel; 0 unused
};
static_assert(sizeof(ParamSoftwareGamma) == 1032);
static_assert(offsetof(ParamSoftwareGamma, dwWidth) == 4 &&
              offsetof(ParamSoftwareGamma, Tables) == 8);

// --- binarisation ------------------------------------------------------------------------

struct ParamLineart {  // 13
  uint32_t dwWidth;    // not read
  uint8_t byThreshold;
};
static_assert(sizeof(ParamLineart) == 8 && offsetof(ParamLineart, byThreshold) == 4);

struct ParamHalftone {  // 14
  uint32_t dwWidth;
  uint8_t byCustom;        // non-zero: use Pattern
  uint8_t byPatternIndex;  // built-in pattern 0..15
  uint8_t Pattern[64];     // custom 8 x 8 thresholds, row by row
};
static_assert(sizeof(ParamHalftone) == 72);
static_assert(offsetof(ParamHalftone, byCustom) == 4 && offsetof(ParamHalftone, byPatternIndex) == 5 &&
              offsetof(ParamHalftone, Pattern) == 6);

struct ParamErrorDiffusion {  // 15
  uint32_t dwWidth;
};
static_assert(sizeof(ParamErrorDiffusion) == 4);

// --- YCC and sensor layouts --------------------------------------------------------------

struct ParamYcc {  // 16, 29
  uint32_t dwWidth;
  double dKr;
  double dKg;
  double dKb;
  uint8_t byUseTables;
  uint8_t Tables[4][256];  // 1..3 for R, G, B; 0 unused
};
static_assert(sizeof(ParamYcc) == 1064);
static_assert(offsetof(ParamYcc, dKr) == 8 && offsetof(ParamYcc, dKg) == 16 &&
              offsetof(ParamYcc, dKb) == 24 && offsetof(ParamYcc, byUseTables) == 32 &&
              offsetof(ParamYcc, Tables) == 33);

struct ParamRgbToYcc {  // 17
  uint32_t dwWidth;
  double dKr;
  double dKg;
  double dKb;
};
static_assert(sizeof(ParamRgbToYcc) == 32 && offsetof(ParamRgbToYcc, dKr) == 8 &&
              offsetof(ParamRgbToYcc, dKb) == 24);

struct ParamTrueGray {  // 30
  uint32_t dwWidth;
  uint32_t dwUseTable;
  uint8_t Table[256];
};
static_assert(sizeof(ParamTrueGray) == 264 && offsetof(ParamTrueGray, Table) == 8);

struct ParamLineDifference {  // 23
  uint32_t dwWidth;
  uint32_t dwDelayR;
  uint32_t dwDelayG;
  uint32_t dwDelayB;
};
static_assert(sizeof(ParamLineDifference) == 16 && offsetof(ParamLineDifference, dwDelayB) == 12);

struct ParamSegmentPack {  // 31
  uint32_t dwResolution;   // 600 or other
  uint32_t dwBytesPerPixel;
  uint32_t dwStartPixel;
  uint32_t dwPixels;
  uint32_t dwReverse;
  uint32_t dwReserved[2];
};
static_assert(sizeof(ParamSegmentPack) == 28 && offsetof(ParamSegmentPack, dwBytesPerPixel) == 4 &&
              offsetof(ParamSegmentPack, dwStartPixel) == 8 &&
              offsetof(ParamSegmentPack, dwPixels) == 12 &&
              offsetof(ParamSegmentPack, dwReverse) == 16);

struct ParamQuadSegmentPack {  // 32
  uint32_t dwSegmentPixels;    // S
  uint32_t dwBytesPerPixel;    // B: colour planes per line
  uint32_t dwStartPixel;
  uint32_t dwPixels;
  uint8_t byReverse;
  uint8_t byNaturalOrder;
  uint8_t byWholeSegments;
  uint8_t Trim[4][2];  // per segment: head, tail pixels
  uint8_t Order[4];    // segment taken at each output position
};
static_assert(sizeof(ParamQuadSegmentPack) == 32);
static_assert(offsetof(ParamQuadSegmentPack, byReverse) == 16 &&
              offsetof(ParamQuadSegmentPack, byNaturalOrder) == 17 &&
              offsetof(ParamQuadSegmentPack, byWholeSegments) == 18 &&
              offsetof(ParamQuadSegmentPack, Trim) == 19 &&
              offsetof(ParamQuadSegmentPack, Order) == 27);

// --- geometry ----------------------------------------------------------------------------

struct ParamScale {  // 19, 20, 21
  uint32_t dwSrcWidth;
  uint32_t dwSrcLines;
  uint32_t dwDstWidth;
  uint32_t dwDstLines;
  uint32_t dwRatioNum;
  uint32_t dwRatioDen;
  uint8_t byColor;
  uint8_t byFixedRatio;  // 1: dwRatioNum output lines per dwRatioDen input lines
};
static_assert(sizeof(ParamScale) == 28 && offsetof(ParamScale, dwRatioDen) == 20 &&
              offsetof(ParamScale, byColor) == 24 && offsetof(ParamScale, byFixedRatio) == 25);

struct ParamCutImage {  // 22
  uint8_t byColor;
  uint8_t byDelayed;
  uint32_t dwSrcWidth;  // pixels
  uint32_t dwCutLeft;   // pixels
  uint32_t dwCutRight;
  uint32_t dwCutTop;  // lines
  uint32_t dwCutTail;
  uint32_t dwSkipLines;
};
static_assert(sizeof(ParamCutImage) == 28);
static_assert(offsetof(ParamCutImage, byDelayed) == 1 && offsetof(ParamCutImage, dwSrcWidth) == 4 &&
              offsetof(ParamCutImage, dwCutLeft) == 8 && offsetof(ParamCutImage, dwCutRight) == 12 &&
              offsetof(ParamCutImage, dwCutTop) == 16 && offsetof(ParamCutImage, dwCutTail) == 20 &&
              offsetof(ParamCutImage, dwSkipLines) == 24);

struct ParamMirror {  // 33, 35
  uint32_t dwWidth;   // pixels
  uint32_t dwBytesPerPixel;
};
static_assert(sizeof(ParamMirror) == 8);

struct ParamPadding {  // 34
  uint32_t dwWidth;    // bytes
  uint32_t dwLeft;     // bytes
  uint32_t dwRight;
  uint8_t byValue;
};
static_assert(sizeof(ParamPadding) == 16 && offsetof(ParamPadding, byValue) == 12);
