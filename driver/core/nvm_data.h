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

// Edge offsets a host sends for one scan method.
struct EdgeData {
  int16_t ADFFlatbedLeading;
  int16_t ADFFlatbedSide;
  int16_t ADFLeading;
  int16_t ADFReverseLeading;
  int16_t ADFSide;
  int16_t ADFReverseSide;
};

// The host's record for initialising and checking the NVM; only its first Size bytes count.
struct NVMInitData {
  uint32_t Size;
  char SN[24];
  uint8_t Reserved1[19];
  uint8_t CCDType;
  uint8_t Reserved2[6];
  uint8_t FunctionCode;
};

// The partner firm's 160-byte block.
struct OVNVMBlock {
  uint32_t Counters1[3];
  uint8_t Date1[3];  // month, day, year modulo 100
  uint8_t Reserved1;
  uint8_t Date2[3];
  uint8_t Reserved2[6];
  char SN[14];
  uint8_t Reserved3;
  uint32_t Counters2[3];
  uint16_t Values1[3];
  uint8_t Reserved4[6];
  uint32_t Counters3[3];
  uint8_t Reserved5[4];
  uint16_t Values2[3];
  uint8_t Reserved6[10];
  uint16_t VendorId;  // host order also on the wire
  uint16_t ProductId;
  uint16_t IdSum;
  uint16_t VendorTextLength;
  char VendorText[24];
  uint16_t ProductTextLength;
  char ProductText[16];
  uint8_t Reserved7[13];
  uint8_t Checksum;  // sum of bytes 0-158 modulo 256
};

// The endorser unit's own record.
struct EndorserNVMData {
  uint8_t Reserved1[10];
  uint32_t RollerCount;
  uint32_t InkjetCount;
  uint32_t InkCartridgeCapacity;
  uint8_t Reserved2[20];
  uint16_t FirstUseMonth, FirstUseDay, FirstUseYear;
  uint8_t Area[6];
  uint8_t Reserved3[26];
  char SN[24];
  uint16_t BornMonth, BornDay, BornYear;
  uint8_t Reserved4[18];
};
#pragma pack(pop)

static_assert(sizeof(EdgeData) == 12);
static_assert(offsetof(EdgeData, ADFFlatbedSide) == 2);
static_assert(offsetof(EdgeData, ADFLeading) == 4);
static_assert(offsetof(EdgeData, ADFReverseLeading) == 6);
static_assert(offsetof(EdgeData, ADFSide) == 8);
static_assert(offsetof(EdgeData, ADFReverseSide) == 10);

static_assert(sizeof(NVMInitData) == 55);
static_assert(offsetof(NVMInitData, SN) == 4);
static_assert(offsetof(NVMInitData, CCDType) == 47);
static_assert(offsetof(NVMInitData, FunctionCode) == 54);

static_assert(sizeof(OVNVMBlock) == 160);
static_assert(offsetof(OVNVMBlock, Date1) == 12);
static_assert(offsetof(OVNVMBlock, Date2) == 16);
static_assert(offsetof(OVNVMBlock, SN) == 25);
static_assert(offsetof(OVNVMBlock, Counters2) == 40);
static_assert(offsetof(OVNVMBlock, Values1) == 52);
static_assert(offsetof(OVNVMBlock, Counters3) == 64);
static_assert(offsetof(OVNVMBlock, Values2) == 80);
static_assert(offsetof(OVNVMBlock, VendorId) == 96);
static_assert(offsetof(OVNVMBlock, ProductId) == 98);
static_assert(offsetof(OVNVMBlock, IdSum) == 100);
static_assert(offsetof(OVNVMBlock, VendorTextLength) == 102);
static_assert(offsetof(OVNVMBlock, VendorText) == 104);
static_assert(offsetof(OVNVMBlock, ProductTextLength) == 128);
static_assert(offsetof(OVNVMBlock, ProductText) == 130);
static_assert(offsetof(OVNVMBlock, Reserved7) == 146);
static_assert(offsetof(OVNVMBlock, Checksum) == 159);

static_assert(sizeof(EndorserNVMData) == 128);
static_assert(offsetof(EndorserNVMData, RollerCount) == 10);
static_assert(offsetof(EndorserNVMData, InkjetCount) == 14);
static_assert(offsetof(EndorserNVMData, InkCartridgeCapacity) == 18);
static_assert(offsetof(EndorserNVMData, FirstUseMonth) == 42);
static_assert(offsetof(EndorserNVMData, FirstUseDay) == 44);
static_assert(offsetof(EndorserNVMData, FirstUseYear) == 46);
static_assert(offsetof(EndorserNVMData, Area) == 48);
static_assert(offsetof(EndorserNVMData, SN) == 80);
static_assert(offsetof(EndorserNVMData, BornMonth) == 104);
static_assert(offsetof(EndorserNVMData, BornDay) == 106);
static_assert(offsetof(EndorserNVMData, BornYear) == 108);

// Wire bytes (big-endian multi-byte fields) to the host record and back.
void NVMDataFromWire(const uint8_t wire[128], NVMData* out);
void NVMDataToWire(const NVMData& in, uint8_t wire[128]);
void OVNVMBlockFromWire(const uint8_t wire[160], OVNVMBlock* out);
void OVNVMBlockToWire(const OVNVMBlock& in, uint8_t wire[160]);
void EndorserNVMDataFromWire(const uint8_t wire[128], EndorserNVMData* out);

// The byte sum of bytes 0-158 modulo 256 (the same in either byte order).
uint8_t OVNVMChecksum(const OVNVMBlock& block);

// One trace line per field, "<prefix><field> = <value>", in the order the NVM reads log them.
void LogNVMData(const char* prefix, const NVMData& nvm, bool withScanSpeed);
