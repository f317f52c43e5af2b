// Capability ids of the scanner models: each id is one bit of a model's capability bitmap and
// switches one behaviour of the driver. Ids tested only by the job, calibration, NVM and
// ability code get their names where that code is written.
#pragma once
#include <cstdint>

enum CapabilityId : uint32_t {
  kCapYcc420At150 = 1,  // YCC 4:2:0 transfer allowed at 150 dpi
  kCapYcc420At200 = 2,
  kCapYcc420At300 = 3,
  kCapYcc420At600 = 4,
  kCapYcc420AnyRes = 5,
  kCapYccChecked = 7,  // YCC messages of the parameter check and the abilities
  kCapModelBackgroundLines = 9,
  kCapCalibratePerPage = 11,
  kCapContinuousByMaxLength = 12,  // continuous scanning simulated by a maximum-length scan
  kCapContinuousReadPath = 13,
  kCapBackgroundScanFirst = 14,
  kCapNoRearOnly = 15,  // a rear-only request is scanned duplex
  kCapResendWindowPerPage = 16,
  kCapColorMatrix = 17,
  kCapPageWideBackground = 20,  // background raster as wide as the page, not the device
  kCapContinuousByMaxLength2 = 21,
  kCapMediaCheck = 22,
  kCapDuplex = 23,
  kCapDuplexWithModelFlag = 24,  // duplex only together with the model duplex flag
  kCapSecondScanFlag = 25,
  kCapFixedLineUnits = 29,
  kCapSoftwareHalftone = 31,
  kCapScaledDefaultBlock = 32,  // the I/O block size is always the scaled default
  kCapLineUnitMargin = 33,
  kCapMultifeedVirtualEnd = 35,
  kCapNoTailCarry = 38,
  kCapSoftwareHalftoneBeyondDevice = 39,
  kCapReleaseLevelZero = 41,
  kCapRetryInquiry = 42,
  kCapNoCalibration = 43,
  kCapBinaryAsGray = 44,
  kCapOptionStatus = 46,
  kCapCancelReadsFullPage = 47,
  kCapEndorserReleaseLevel = 48,
  kCapNoExtOption20Flag = 51,      // ExtScanParam bit 0x0020 does not reach the window
  kCapWindowLinesPerSide = 52,     // a duplex window announces the lines of one side
  kCapContinuousWindowFlag = 53,   // a continuous batch scan is flagged in the window
  kCapSpeedFlagFromRequest = 54,   // the window's speed bit follows ExtScanParam bit 0x4000
  kCapNo600DpiLengthLimit = 55,
  kCapVendorNvmBlock = 56,
  kCapGrayAsColor = 63,
  kCapRm305xtMarker = 65,  // set for the RM-305XT; no behaviour depends on it
};

// The bitmap holds ids 0..71; larger ids are never set.
constexpr uint32_t kCapabilityIdLimit = 72;
constexpr uint32_t kCapabilityBitmapBytes = kCapabilityIdLimit / 8;
