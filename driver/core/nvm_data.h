// The scanner's 128-byte non-volatile memory record, in host order (big-endian on the wire).
#pragma once
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct NVMData {
  uint32_t PadScanCount;
  uint32_t ADFSingleModeScanCount;
  uint32_t ADFDuplexModeScanCount;
  uint32_t FlatbedScanCount;
  int16_t LeadingEdgeFletbed;
  int16_t SideEdgeFletbed;
  int16_t LeadingEgdeADFFrontPage;
  int16_t SideEdgeADFFrontPage;
  int16_t LeadingEdgeADFRearPage;
  int16_t SideEdgeADFRearPage;
  uint16_t BornMonth, BornDay, BornYear;
  uint16_t FirstScanMonth, FirstScanDay, FirstScanYear;
  uint16_t VerticalMagnification;
  uint16_t HorizontalMagnification;
  uint8_t CCDType;
  uint8_t ScanSpeed;
  char SN[24];
  uint16_t PowerSavingTime;
  uint8_t AutoFeed;
  uint32_t RollerCount;
  uint32_t MultifeedCount;
  uint32_t JamCount;
  uint8_t ReservedB;
  char IdentifyInfo[16];
  char FormalName[16];
  uint8_t FunctionCode;
  uint8_t PreFeed;
  uint8_t PreFeedTime;
  uint8_t ButtonNumber;
  uint16_t PowerOffTime;
  uint8_t Unused[4];
};
#pragma pack(pop)

static_assert(sizeof(NVMData) == 128);
static_assert(offsetof(NVMData, LeadingEdgeFletbed) == 16);
static_assert(offsetof(NVMData, BornMonth) == 28);
static_assert(offsetof(NVMData, FirstScanMonth) == 34);
static_assert(offsetof(NVMData, VerticalMagnification) == 40);
static_assert(offsetof(NVMData, CCDType) == 44);
static_assert(offsetof(NVMData, SN) == 46);
static_assert(offsetof(NVMData, PowerSavingTime) == 70);
static_assert(offsetof(NVMData, AutoFeed) == 72);
static_assert(offsetof(NVMData, RollerCount) == 73);
static_assert(offsetof(NVMData, MultifeedCount) == 77);
static_assert(offsetof(NVMData, JamCount) == 81);
static_assert(offsetof(NVMData, ReservedB) == 85);
static_assert(offsetof(NVMData, IdentifyInfo) == 86);
static_assert(offsetof(NVMData, FormalName) == 102);
static_assert(offsetof(NVMData, FunctionCode) == 118);
static_assert(offsetof(NVMData, ButtonNumber) == 121);
static_assert(offsetof(NVMData, PowerOffTime) == 122);

// Converts the wire record (big-endian) to host order; the same call converts back.
void SwapNVMData(NVMData* nvm);
