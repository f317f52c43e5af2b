/* The exported interface of the RM-305XT scanner driver library. Every function returns 1 for
 * success and 0 for failure unless its description says otherwise; a failure leaves a status
 * pair that GetScannerStatus, GetScannerStatusEx and GetLastStatusCode report (GetDeviceList
 * alone stores none). Records that
 * cross this interface are packed, in host byte order, and plain C.
 *
 * A host's calls, in order: InitializeDriver; GetDeviceList (mode 0) and SelectDevice with a
 * listed szName (optional: without them the first scanner); InitializeScanner, which opens the
 * scanner and must come before any scanner call; per job SetScanParameter and StartScanJob,
 * per page (per side in duplex) StartScan, ReadScanEx2 until bStatus[0] has 0x02, StopScan;
 * EndScanJob; at the end TerminateDriver.
 *
 * The status pair: a short code of one byte (GetScannerStatus) and a detail code
 * (GetScannerStatusEx, GetLastStatusCode), such as 103 / 2013 "Paper Jam", 105 / 2015 "No paper
 * in ADF", 129 / 2019 "not find scanner", 151 / 2005 "Parameter Check Error", 164 / 2009
 * "Scanner Warm up". With no failure stored they report the last notice of a read (187 / 3101
 * multifeed, 253 / 2033 skew); after 2009 or 3011 the detail code asks the scanner again:
 * -2000 (warming up) or -2002 (calibrating) while it lasts, 0 once it is over. So a host whose
 * SetScanParameter failed with short code 164 (the lamp warms up) calls GetLastStatusCode
 * every so often until it reports 0, then SetScanParameter again; it never reports 2009. */
#ifndef RM305XT_H
#define RM305XT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Host records ---- */

#pragma pack(push, 1)

/* Bytes 512..639 of a device record, by kind. USB: vendor and product id. Dual USB: also the
 * second pair. TCP/IP: the IPv4 octets in order (first octet at the lowest byte) and the port.
 * Text kinds: the first text (8 bytes, not terminated when all 8 are used) and the second. */
typedef union DeviceIds {
  struct {
    uint16_t wVendorId;
    uint16_t wProductId;
    uint16_t wVendorId2;
    uint16_t wProductId2;
  } usb;
  struct {
    uint8_t abyAddress[4];
    uint16_t wPort;
  } tcp;
  struct {
    char szFirst[8];
    char szSecond[120];
  } text;
  uint8_t raw[128];
} DeviceIds;

/* A device as GetDeviceList hands it out (1024 bytes). kind: 1 USB, 2 SCSI, 3 FireWire,
 * 0x101 dual USB, 0x201 TCP/IP, 0xF01 virtual. Every text is zero-terminated. */
typedef struct DeviceInfo {
  char szName[256];    /* the device name, for SelectDevice */
  char szVendor[64];
  char szProduct[64];
  char szSerial[128];
  DeviceIds id;
  int32_t kind;
  uint8_t byScanMethods;
  uint8_t reserved[379];
} DeviceInfo;

#pragma pack(pop)

/* ---- Set-up records ---- */

#pragma pack(push, 1)

/* The next scan job as the host describes it (69 bytes). Line count and window length are
 * 32-bit values split into a low and a high word; all four words 0xFFFF: length not known.
 * What a host sets, the rest left 0:
 *   Left, Top, Width, Length  the window on the sheet in 1/300 inch (A4: 2480 x 3508)
 *   XRes, YRes                dots per inch, equal (this scanner: up to 600)
 *   PixelNum, LineNum         the image: Width and Length scaled to XRes and YRes (x dpi / 300);
 *                             PixelNum a multiple of 8 for binary, whole bytes a line (else
 *                             151 / 2005). A product that is not whole may be rounded either
 *                             way, Width and Length left as they are: the page has exactly
 *                             PixelNum x LineNum, the window fitted to PixelNum a line
 *   ScanMode, BitPerPixel     4 and 24 colour (R, G, B bytes), 2 and 8 gray, 0 and 1 binary
 *                             (line art, 1 = black, 8 pixels a byte, the first in bit 7)
 *   ScanMethod                1 sheet feeder front side, 4 both sides (each side a page of its
 *                             own, front first), 5 rear side only
 *   EnableBatchScan           1: the job goes on over the sheets of the feeder; 0: it ends after
 *                             the first sheet
 *   byPagesThisJob            pages (sides) after which the job ends; 0: when the feeder is
 *                             empty */
typedef struct ScanParameter {
  uint16_t Left;
  uint16_t Top;
  uint16_t Width;
  uint16_t Length;       /* low 16 bits; high 16 bits in HiWordLength */
  uint16_t PixelNum;
  uint16_t LineNum;      /* low 16 bits; high 16 bits in HiWordLineNum */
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
} ScanParameter;

/* Cache limits of a batch scan (32 bytes); they take effect at the next job start. */
typedef struct BatchScanParameter {
  uint32_t dwReferencePageCount;        /* pages a batch-scan pipe is sized for, 4..32 */
  uint32_t dwMaximumCachePage;          /* page limit of the front pipe, 0 = none */
  uint32_t dwMaximumCacheSize;          /* bytes, at most 0x20000000 */
  uint32_t dwMaximumCacheSizeHighDWORD; /* not used */
  uint8_t reserved[16];
} BatchScanParameter;

/* The scanner's 128-byte non-volatile memory record (big-endian on the wire, host order here). */
typedef struct NVMData {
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
} NVMData;

/* Edge offsets a host sends for one scan method (SendEdgeData). */
typedef struct EdgeData {
  int16_t ADFFlatbedLeading;
  int16_t ADFFlatbedSide;
  int16_t ADFLeading;
  int16_t ADFReverseLeading;
  int16_t ADFSide;
  int16_t ADFReverseSide;
} EdgeData;

/* The host's record for InitializeNVM and CheckNVMData; only its first Size bytes (at most 55)
 * count, the rest reads as 0. */
typedef struct NVMInitData {
  uint32_t Size;
  char SN[24];
  uint8_t Reserved1[19];
  uint8_t CCDType;
  uint8_t Reserved2[6];
  uint8_t FunctionCode;
} NVMInitData;

/* The partner firm's 160-byte block. */
typedef struct OVNVMBlock {
  uint32_t Counters1[3];
  uint8_t Date1[3];  /* month, day, year modulo 100 */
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
  uint16_t VendorId;  /* host order also on the wire */
  uint16_t ProductId;
  uint16_t IdSum;
  uint16_t VendorTextLength;
  char VendorText[24];
  uint16_t ProductTextLength;
  char ProductText[16];
  uint8_t Reserved7[13];
  uint8_t Checksum;  /* sum of bytes 0-158 modulo 256 */
} OVNVMBlock;

/* The endorser unit's own 128-byte record. */
typedef struct EndorserNVMData {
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
} EndorserNVMData;

/* What the current scanner can do (44 bytes), from its identification data and model. Words
 * named after an identification word carry it as the scanner reports it. */
typedef struct ScannerAbility {
  char szProduct[8];   /* at most 7 characters */
  char szRevision[4];  /* 3 characters */
  uint16_t wInquiry89;
  uint16_t wMaxXResolution;
  uint16_t wMaxYResolution;
  uint8_t byType;       /* 0x88, 0x89 */
  uint8_t byVersion;    /* 1 */
  uint8_t byFlags;      /* 0x80 always, 0x40, 0x20 by sensor type, 0x10 feeder */
  uint8_t byScanMethods;
  uint16_t wInquiry81;
  uint16_t wInquiry83;
  uint16_t wInquiry85;  /* 0 when the option is missing */
  uint16_t wInquiry87;  /* 0 when the option is missing */
  uint8_t reserved1;
  uint8_t byHalftoneCount;
  uint8_t byFlag1;      /* 1 when identification byte 50 bit 3 is clear */
  uint8_t byFlag2;      /* as byFlag1 */
  uint16_t wInquiry77;
  uint16_t wInquiry79;
  uint8_t reserved2[6];
} ScannerAbility;

/* The extended ability record (142 bytes). The 32-bit flag sets, like every other field, are
 * in host order; the one at 133 is not aligned. */
typedef struct ScannerAbilityEx {
  char szVendor[8];      /* at most 7 characters, trailing blanks removed */
  uint8_t reserved1[4];
  char szProduct[16];    /* at most 16 characters, trailing blanks removed */
  uint8_t reserved2[4];
  char Revision[4];      /* not terminated */
  uint8_t reserved3[4];
  char szInterface[12];  /* transport interface name, at most 8 characters */
  char Port[8];          /* transport port name, not terminated when 8 characters */
  uint8_t abyHalftonePatterns[8];
  uint32_t dwFlagsA;
  uint32_t dwFlagsB;
  uint8_t reserved4[4];
  uint16_t wInquiry81;
  uint16_t wInquiry83;
  uint16_t wInquiry85;   /* 0 when the option is missing */
  uint16_t wInquiry87;   /* 0 when the option is missing */
  uint16_t wInquiry89;
  uint16_t wResolutions[4];  /* identification words 40, 42, 44, 46 */
  uint16_t wFlagsC;
  uint16_t wFlagsD;      /* scan methods */
  uint8_t reserved5[2];
  uint8_t byInquiry60;
  uint8_t byBitDepths;
  uint8_t byHalftoneCount;
  uint8_t byInquiry64;
  uint8_t byBinaryUnit;
  uint8_t byGrayUnit;
  uint8_t byColorUnit;
  uint8_t byHalftoneUnit;
  uint8_t byHalftoneUnit2;
  uint8_t byGray4Unit;
  uint32_t dwFlagsE;
  uint32_t dwFlagsF;
  uint16_t wInquiry77;
  uint16_t wInquiry79;
  uint16_t wInquiry75;
  uint8_t byInquiry92;
  uint8_t reserved6[2];
  uint8_t byInquiry129;  /* 0x80 added for a sheet feeder */
  uint8_t byConcernAreaCount;
  uint32_t dwFlagsG;
  uint8_t byInquiry153;  /* decoded from identification bytes 153 and 154 */
  uint8_t byInquiry154;
  uint8_t reserved7[3];
} ScannerAbilityEx;

#pragma pack(pop)

/* ---- Reading records ---- */

#pragma pack(push, 1)

/* What ReadScanEx2 is asked for and reports (56 bytes with 8-byte pointers).
 * dwFlags: bit 31 call status_func with the bytes delivered into the buffer so far in this call
 * (not in the page; the function has no context argument); bit 30 (continuous) end the
 * buffer with zeros after a page end; bit 29 (continuous) end it with zeros when a new page
 * starts after data; bit 28 report dwEffectiveSize and dwEffectiveOffset.
 * Every call fills the whole buffer: after the page's end the rest is padding, which
 * dwReturnsize counts too. The page's own bytes of a call are the dwEffectiveSize bytes at
 * pBuffer + dwEffectiveOffset, reported only with bit 28 set (0x10000000).
 * bStatus[0]: 0x84 a page started, 0x82 a page ended, 0x01 paper present (with 0x82: a duplex
 * front page whose rear page follows). The rear page of a duplex sheet never has the start
 * flag 0x04: its calls have 0 until the one with 0x82. */
typedef struct IOStatus2 {
  uint32_t dwSize;
  uint32_t dwFlags;
  uint8_t* pBuffer;
  uint8_t* pBufferRear;
  uint32_t dwBufferSize;
  uint32_t dwReturnsize;
  uint32_t dwEffectiveSize;
  uint32_t dwEffectiveOffset;
  void (*status_func)(uint32_t delivered);
  uint8_t bStatus[4];
  uint32_t dwJPEGResultLength;
} IOStatus2;

/* ReadScanEx's record: the buffer and its size in, the lines and bytes of image data out. */
typedef struct ReadScanExRecord {
  uint8_t* pBuffer;
  uint32_t dwCount;
  uint32_t dwLines;
  uint32_t dwBytes;
} ReadScanExRecord;

/* The last MICR result; pData points to the host's 80-byte buffer. */
typedef struct T_MICR_DATA {
  uint32_t RecordNo;
  uint32_t FontType;
  uint8_t* pData;
} T_MICR_DATA;

/* One index's ultrasonic concern areas: ItemCount pairs of positions (at most 127 pairs). */
typedef struct UltraSonicConcernArea {
  uint16_t Index;
  uint16_t ItemCount;
  uint32_t AreaPosition[254];
} UltraSonicConcernArea;

#pragma pack(pop)

/* ---- Maintenance records ---- */

#pragma pack(push, 1)

/* The push-button record (bytes 8-15 are always zero). */
typedef struct ButtonStatus {
  uint8_t PressState;
  uint8_t ButtonIndex[5];
  uint8_t FuncNum;
  uint8_t reserved[9];
} ButtonStatus;

/* InitialButton: dwKind 3 with wCount buttons when the scanner has buttons, else all zero. */
typedef struct ButtonInformation {
  uint32_t dwKind;
  uint16_t wCount;
  uint8_t reserved[18];
} ButtonInformation;

/* Kept for ShadingCalibration and ReadFlashRAMInfo; the other bytes are kept unused. */
typedef struct RawDataControl {
  uint16_t wCommand;
  uint8_t reserved1[6];
  int32_t lOffset;
  uint8_t reserved2[4];
  uint8_t byChannelMode;
  uint8_t byLineMode;
  uint8_t reserved3[14];
} RawDataControl;

/* Sent as it is (its first word big-endian); byRawMode and byBytesPerSample are read again by
 * ReadRawData. */
typedef struct RawCommand {
  uint16_t wCommand;
  uint8_t reserved1[6];
  uint8_t byRawMode;
  uint8_t byByte9;
  uint8_t byBytesPerSample;
  uint8_t reserved2[5];
} RawCommand;

/* The scanner's raw-data information: five words in host order, the rest as received. */
typedef struct RawInformation {
  uint16_t wPixelsPerLine;
  uint16_t wWords[4];
  uint8_t reserved[22];
} RawInformation;

/* Flash information: byte 0 bytes per channel, byte 1 bit 2 set, the flash size and the
 * calibration line size; the other bytes as the scanner returned them. */
typedef struct FlashRAMInfo {
  uint8_t byBytesPerChannel;
  uint8_t byFlags;
  uint8_t reserved1[4];
  uint32_t dwFlashSize;
  uint32_t dwCalibrationLineSize;
  uint8_t reserved2[26];
} FlashRAMInfo;

#pragma pack(pop)

/* ---- Driver and scanner lifecycle ---- */
int32_t InitializeDriver(void);
int32_t InitializeScanner(void);
int32_t TerminateDriver(void);
int32_t ResetScanner(void);

/* ---- Device list and selection ---- */
int32_t SelectDevice(const char* pName);
/* mode 0: the devices found, 1: the supported models. Free the array with DestroyDeviceList.
 * Stores no status pair: 0 with no list for no scanner found before InitializeScanner (after
 * it: 1 with *pCount 0) or no memory. */
int32_t GetDeviceList(DeviceInfo** ppInfos, uint32_t* pCount, int32_t mode);
int32_t DestroyDeviceList(DeviceInfo* pInfos);

/* ---- Status. Only the last parameter of each is used. ---- */
int32_t GetScannerStatus(intptr_t reserved1, intptr_t reserved2, intptr_t reserved3,
                         uint8_t* pStatus);
int32_t GetScannerStatusEx(intptr_t reserved1, intptr_t reserved2, intptr_t reserved3,
                           int32_t* pStatus);
int32_t GetLastStatusCode(intptr_t reserved, int32_t* pStatus);

/* ---- Scan parameters ---- */
int32_t SetScanParameter(const ScanParameter* pParam);
/* Always 1; a null record clears the limits. */
int32_t SetBatchScanParameter(const BatchScanParameter* pParam);

/* ---- Non-volatile memory ---- */
int32_t ReadNVMData(NVMData* pData);
int32_t WriteNVMData(const NVMData* pData);
int32_t TestNVM(void);
int32_t InitializeNVM(const NVMInitData* pData);
int32_t CheckNVMData(const NVMInitData* pData);
/* scanMethod 0 flatbed, 1 sheet feeder front, 5 rear; others fail. */
int32_t SendEdgeData(const EdgeData* pData, uint8_t scanMethod);
/* Tags 0-16 name a field of the NVM or endorser record; pBuffer holds host-order values. */
int32_t SetNVRAMValue(const uint8_t* pBuffer, uint32_t bufferSize, uint16_t tag);
int32_t ReadOVNVMData(OVNVMBlock* pBlock);
int32_t WriteOVNVMData(const OVNVMBlock* pBlock);
int32_t ReadEndorserNVMData(EndorserNVMData* pData);

/* ---- Page and job control ---- */
/* A job series: the next job sends its window and gamma tables again. */
int32_t StartScanJob(void);
/* Starts a page (the first page of a job also starts the job). */
int32_t StartScan(void);
/* Ends the page, and after the job's last page the job. A failed page is told by its read:
 * ReadScanEx2 returns 0 with a failure pair (not a notice, below); StopScan's result does not
 * tell it alone. StopScan returns 0
 * - when the scanner reports a failure as it releases the sheet, after the host's last read
 *   (the page's data are whole; the status pair says why),
 * - after a page that failed while its blocks were read (a jam or an error in a block, a
 *   failed transfer): the read's 0 and then StopScan's, with the same pair,
 * - in a duplex job also after a page that failed at its start (reserving the unit or starting
 *   the scan, as when a sheet jams as it is fed),
 * - when a multifeed or skew notice of a job that goes on after it (ExtScanParam 0x0400,
 *   ExtScanParam2 bit 27) is met here, after the host's last read: the scanner reported it as
 *   the sheet was released (in duplex a multifeed at the front page, a skew at the rear page).
 * It returns 1 after a page of a simplex job that failed at its start (a sheet that jams as it
 * is fed: the read 0 with 103 / 2013, StopScan 1; the job ends all the same), and after a
 * notice that a read handed over (the read returned 0 once), the notice still reported. */
int32_t StopScan(void);
/* Asks the running job to stop after the current block. */
void DoCancel(void);
/* Stops a job that still runs; 1 when none runs. */
int32_t EndScanJob(void);
/* Bit 0: paper in the feeder. During a job: the last value read. */
int32_t GetADFStatus(uint8_t* pStatus);
int32_t GetImprinterStatus(uint8_t* pStatus);

/* ---- Reading a page ---- */
/* 0 when the page failed (the status pair tells why) or a notice was handed over (the message
 * pair); the buffers are filled in both cases. */
int32_t ReadScanEx2(IOStatus2* pStatus);
int32_t ReadScanEx(ReadScanExRecord* pRecord);
int32_t ReadScan(intptr_t reserved, uint8_t* pBuffer, uint32_t count);
int32_t GetMicrData(T_MICR_DATA* pData);
/* 1 once the current page has ended (the reads then deliver padding). */
int32_t GetEOPStatus(void);
/* The background raster of the side being delivered (both sides for a duplex front page);
 * starts the job and waits for the raster when none runs. */
int32_t GetBackgroundRaster(uint8_t* pBuffer, uint32_t length);

/* ---- Settings for the next jobs (a running job keeps its values) ---- */
/* colour 0: red, green, blue of both sides; 1-3 one colour of both sides; 0x10-0x13 the rear. */
int32_t SetGammaTable(const uint8_t* pTable, uint8_t colour, uint16_t size);
int32_t SetGamma16BitTable(const uint16_t* pItems, uint8_t colour);
int32_t SetSpeedMode(uint8_t mode);
int32_t SwitchStrip(uint16_t colour);
int32_t TuneScanLength(uint16_t direction, uint16_t line, uint8_t portion);
/* mode 0 clears the filter, 1 sets it from 24 coefficients. */
int32_t Send2DConvolutionFilter(uint8_t mode, const int8_t* pCoefficients);
int32_t SendUltraSonicConcernArea(const UltraSonicConcernArea* pArea);
/* The record's first word is its size; at most 64 bytes count. */
int32_t SetImprinterParameter(const uint8_t* pRecord, const uint8_t* pText, const uint8_t* pBitmap,
                              const uint8_t* pDate);
/* These three return 1 even when the device failed; the status pair tells. */
int32_t ResetIntelligentMultiFeedData(void);
int32_t ManageIntelligentMultiFeedData(uint8_t mode, uint32_t size, uint8_t* pBuffer);
int32_t SaveIntelligentMultiFeedState(void);

/* ---- Scanner abilities. page: the identification page, 0..7; page 0 is the data read at
 * InitializeScanner. ---- */
int32_t GetLogicalScannerAbility(ScannerAbility* pAbility, uint8_t page);
int32_t GetScannerAbility(ScannerAbility* pAbility);
int32_t GetLogicalScannerAbilityEx(ScannerAbilityEx* pAbility, uint8_t page);
int32_t GetScannerAbilityEx(ScannerAbilityEx* pAbility);
/* ---- Firmware and flash ---- */
int32_t DownLoadFirmware(const char* pPath);
int32_t WriteFlashRAMData(const uint8_t* pData, uint32_t length, uint8_t qualifier);

/* ---- Accessories, LED, scan profiles, network values ---- */
int32_t EraseIRBaseValue(void);
int32_t ReadUltraSonicRawData(uint8_t* pBuffer, uint32_t length);
int32_t SetLEDNumber(uint8_t number);
int32_t ReadLEDNumber(uint8_t* pNumber);
int32_t InitializeScanProfileList(void);
/* Three values: host order. */
int32_t ReadScanProfileListInfo(uint32_t* pInfo);
int32_t ReadScanProfileList(uint8_t* pBuffer, uint32_t length);
int32_t WriteScanProfileList(const uint8_t* pBuffer, uint32_t length);
/* Type 6 is one u32 in host order (at most 4 bytes). */
int32_t WriteNetworkValue(uint16_t type, uint32_t length, const uint8_t* pData);
int32_t ReadNetworkValue(uint16_t type, uint32_t length, uint8_t* pData);
/* No accessory: the first (length AND 0xFFFF) bytes become zeros. */
int32_t DetectOtherAccessories(uint8_t* pBuffer, uint32_t length);
int32_t GetLCD_String(char* pText1, char* pText2);
/* Not supported by this scanner: fixed results, no effect. */
int32_t GetRawDataInfo(void);
int32_t ReadCaliFormat(void);
int32_t ReadPRNURaw(void);
int32_t DetectFirmwareStatus(void);
int32_t ReadAsicRegister(void);
int32_t WriteAsicRegister(void);
int32_t DoPaperFeed(void);
int32_t LeadingSideEdge(void);
int32_t SetConvolution(void);
int32_t SetLCD_String(void);
int32_t SaveFirmDebug(void);
int32_t SendOpticalUnitControl(void);
int32_t SendAsicRegister(void);

/* ---- Maintenance ---- */
int32_t SetPowerSaveTime(uint16_t minutes);
int32_t SetPowerSavingTime(uint16_t minutes);
int32_t SendPowerOffTime(uint16_t time);
/* The lamp and light exports return 1 also when the scanner failed; the status pair tells. */
int32_t LampOn(void);
int32_t LampOff(void);
int32_t LampDim(void);
int32_t GetLightStatus(uint8_t* pStatus);
int32_t SendDateTime(void);
/* 36 bytes; the first value in host order. */
int32_t ScanToTestCommand(uint8_t* pBuffer);
int32_t ReadScanToTestData(uint32_t length, uint8_t* pBuffer);
int32_t ReadLearningStatus(uint32_t length, uint8_t* pBuffer);
int32_t SendLearningStatus(uint32_t length, const uint8_t* pBuffer);
int32_t IsCalibrationDataFileExist(uint8_t* pExist);
int32_t InitialButton(ButtonInformation* pInfo);
int32_t ReadPushButton(ButtonStatus* pStatus);
int32_t CheckPushButton(void);
int32_t ResetPushButton(void);
int32_t FlatbedTransLightSwitch(void);
int32_t SendRawDataControl(const RawDataControl* pControl);
int32_t SendControlRawData(const RawCommand* pCommand, RawInformation* pInfo);
int32_t ShadingCalibration(uint8_t channel);
int32_t ReadFlashRAMInfo(FlashRAMInfo* pInfo);
int32_t ReadFlashRAMData(uint8_t* pBuffer, uint32_t length);
int32_t ReadRawData(uint8_t* pBuffer, uint32_t length);
/* Writes 1 and starts the calibration handshake again. */
int32_t ResetCalibrationData(uint16_t* pValue);
/* 1 once the scanner reported its calibration done, else 0 with 254 / 3011. */
int32_t DoCalibrationData(void);

/* ---- Information windows (Windows only; elsewhere both return 0) ---- */
/* A message box owned by owner (a window handle) with the attached-process count and the
 * build date and time; the message box's result. */
int32_t ShowInfo(void* owner);
/* A window listing the supported models; returns 0 once it is closed, or at once when it
 * cannot be made (also while another one is shown). instance: the module's instance handle. */
int32_t ShowSupportDevices(void* reserved, void* instance);

/* ---- General operation ---- */
/* operation 1 reads, 2 writes the item tag: count elements of the data type (2, 6, 9, 10:
 * bytes; 3, 7, 11: 16 bits; 4, 8, 12, 14: 32 bits; 5, 13, 15: 64 bits; other types: none);
 * other operations do nothing. Reads answer 1 also when the scanner failed (zeros). */
int32_t GeneralOperation(uint8_t operation, uint16_t tag, uint32_t dataType, uint16_t count,
                         void* pData);

#ifdef __cplusplus
}
#endif

#endif
