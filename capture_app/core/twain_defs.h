// The TWAIN 1.9 records, values and triplets this application speaks, in TWAIN's two-byte
// packing. Pointer-sized fields grow on 64-bit builds; the sizes below are those of the
// 32-bit program that ships.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tw {

using TW_INT16 = int16_t;
using TW_UINT16 = uint16_t;
using TW_INT32 = int32_t;
using TW_UINT32 = uint32_t;
using TW_BOOL = uint16_t;
using TW_HANDLE = void*;
using TW_MEMREF = void*;
using TW_STR32 = char[34];

#pragma pack(push, 2)

// TWAIN fixed-point number: Whole plus Frac/65536. WholeResolution rounds it to an integer by the
// top bit of Frac.
struct TW_FIX32 {
  TW_INT16 Whole;
  TW_UINT16 Frac;
};

// With four 16-bit fields ahead of it, the 34-byte Info string starts at offset 8.
struct TW_VERSION {
  TW_UINT16 MajorNum;
  TW_UINT16 MinorNum;
  TW_UINT16 Language;
  TW_UINT16 Country;
  TW_STR32 Info;
};

// The identity of the application or of a source. The session fills its own in GetIdentity and
// reads each source's identity through the DAT_IDENTITY enumeration, cutting the three strings at
// their first NUL.
struct TW_IDENTITY {
  TW_UINT32 Id;
  TW_VERSION Version;
  TW_UINT16 ProtocolMajor;
  TW_UINT16 ProtocolMinor;
  TW_UINT32 SupportedGroups;
  TW_STR32 Manufacturer;
  TW_STR32 ProductFamily;
  TW_STR32 ProductName;
};

// hContainer is a handle allocated through the manager that holds the container named by ConType.
// Whoever receives it from MSG_GETCURRENT frees it.
struct TW_CAPABILITY {
  TW_UINT16 Cap;
  TW_UINT16 ConType;
  TW_HANDLE hContainer;
};

// With two-byte packing Item sits at offset 2, so the session copies the record with memcpy rather
// than reading through a cast of the locked memory.
struct TW_ONEVALUE {
  TW_UINT16 ItemType;
  TW_UINT32 Item;
};

// ModalUI is left 0 by the session; hParent is the window passed to InitTwain.
struct TW_USERINTERFACE {
  TW_BOOL ShowUI;
  TW_BOOL ModalUI;
  TW_HANDLE hParent;
};

// pEvent carries the window message to the source; after MSG_PROCESSEVENT, TWMessage holds the
// source's answer, such as MSG_XFERREADY.
struct TW_EVENT {
  TW_MEMREF pEvent;
  TW_UINT16 TWMessage;
};

// After MSG_ENDXFER, Count holds the pages still pending; TransferImage keeps looping while it is
// nonzero.
struct TW_PENDINGXFERS {
  TW_UINT16 Count;
  TW_UINT32 Reserved;
};

// Filled by the MSG_GET that CallTwainProc sends after any call that did not succeed.
struct TW_STATUS {
  TW_UINT16 ConditionCode;
  TW_UINT16 Reserved;
};

// TransferImage uses Preferred both as the strip size for compressed and direct pages and as the
// upper limit of each in-place request.
struct TW_SETUPMEMXFER {
  TW_UINT32 MinBufSize;
  TW_UINT32 MaxBufSize;
  TW_UINT32 Preferred;
};

// Read before each page. TransferImage uses only the low byte of BitsPerPixel and of Compression.
struct TW_IMAGEINFO {
  TW_FIX32 XResolution;
  TW_FIX32 YResolution;
  TW_INT32 ImageWidth;
  TW_INT32 ImageLength;
  TW_INT16 SamplesPerPixel;
  TW_INT16 BitsPerSample[8];
  TW_INT16 BitsPerPixel;
  TW_BOOL Planar;
  TW_INT16 PixelType;
  TW_UINT16 Compression;
};

// Flags tell the source who owns the memory and how TheMem is given; Length is the room it may
// fill.
struct TW_MEMORY {
  TW_UINT32 Flags;
  TW_UINT32 Length;
  TW_MEMREF TheMem;
};

// One strip of a memory transfer; BytesWritten is what the source reports, and TransferImage caps
// it at Memory.Length.
struct TW_IMAGEMEMXFER {
  TW_UINT16 Compression;
  TW_UINT32 BytesPerRow;
  TW_UINT32 Columns;
  TW_UINT32 Rows;
  TW_UINT32 XOffset;
  TW_UINT32 YOffset;
  TW_UINT32 BytesWritten;
  TW_MEMORY Memory;
};

#pragma pack(pop)

// Pointer-free records have one layout everywhere.
static_assert(sizeof(TW_FIX32) == 4);
// The 34-byte strings and two-byte alignment fix these offsets. Example: 4 + 42 + 2 + 2 + 4 + 3 x
// 34 = 156 bytes for TW_IDENTITY.
static_assert(sizeof(TW_VERSION) == 42 && offsetof(TW_VERSION, Info) == 8);
static_assert(sizeof(TW_IDENTITY) == 156);
static_assert(offsetof(TW_IDENTITY, Version) == 4 && offsetof(TW_IDENTITY, ProtocolMajor) == 46 &&
              offsetof(TW_IDENTITY, ProtocolMinor) == 48 &&
              offsetof(TW_IDENTITY, SupportedGroups) == 50 &&
              offsetof(TW_IDENTITY, Manufacturer) == 54 &&
              offsetof(TW_IDENTITY, ProductFamily) == 88 &&
              offsetof(TW_IDENTITY, ProductName) == 122);
// Without the two-byte packing, Item would move to offset 4 and the record would grow to 8 bytes.
static_assert(sizeof(TW_ONEVALUE) == 6 && offsetof(TW_ONEVALUE, Item) == 2);
static_assert(sizeof(TW_PENDINGXFERS) == 6 && offsetof(TW_PENDINGXFERS, Reserved) == 2);
static_assert(sizeof(TW_STATUS) == 4 && offsetof(TW_STATUS, Reserved) == 2);
static_assert(sizeof(TW_SETUPMEMXFER) == 12 && offsetof(TW_SETUPMEMXFER, MaxBufSize) == 4 &&
              offsetof(TW_SETUPMEMXFER, Preferred) == 8);
// 4 + 4 + 4 + 4 + 2 + 16 + 2 + 2 + 2 + 2 = 42 bytes.
static_assert(sizeof(TW_IMAGEINFO) == 42);
static_assert(offsetof(TW_IMAGEINFO, YResolution) == 4 && offsetof(TW_IMAGEINFO, ImageWidth) == 8 &&
              offsetof(TW_IMAGEINFO, ImageLength) == 12 &&
              offsetof(TW_IMAGEINFO, SamplesPerPixel) == 16 &&
              offsetof(TW_IMAGEINFO, BitsPerSample) == 18 &&
              offsetof(TW_IMAGEINFO, BitsPerPixel) == 34 && offsetof(TW_IMAGEINFO, Planar) == 36 &&
              offsetof(TW_IMAGEINFO, PixelType) == 38 && offsetof(TW_IMAGEINFO, Compression) == 40);
static_assert(offsetof(TW_CAPABILITY, ConType) == 2 && offsetof(TW_CAPABILITY, hContainer) == 4);
static_assert(offsetof(TW_USERINTERFACE, ModalUI) == 2 && offsetof(TW_USERINTERFACE, hParent) == 4);
// TWMessage follows the pointer directly, with no padding on either pointer size.
static_assert(offsetof(TW_EVENT, TWMessage) == sizeof(void*));
static_assert(offsetof(TW_MEMORY, Length) == 4 && offsetof(TW_MEMORY, TheMem) == 8);
static_assert(offsetof(TW_IMAGEMEMXFER, BytesPerRow) == 2 && offsetof(TW_IMAGEMEMXFER, Columns) == 6 &&
              offsetof(TW_IMAGEMEMXFER, Rows) == 10 && offsetof(TW_IMAGEMEMXFER, XOffset) == 14 &&
              offsetof(TW_IMAGEMEMXFER, YOffset) == 18 &&
              offsetof(TW_IMAGEMEMXFER, BytesWritten) == 22 && offsetof(TW_IMAGEMEMXFER, Memory) == 26);
// The sizes of records holding a pointer are checked only on 32-bit builds; on 64-bit builds only
// the offsets above are checked.
static_assert(sizeof(void*) != 4 ||
              (sizeof(TW_CAPABILITY) == 8 && sizeof(TW_USERINTERFACE) == 8 &&
               sizeof(TW_EVENT) == 6 && sizeof(TW_MEMORY) == 12 && sizeof(TW_IMAGEMEMXFER) == 38));

// Data groups.
constexpr TW_UINT32 DG_CONTROL = 0x0001;
// Both groups are advertised in the application identity's SupportedGroups.
constexpr TW_UINT32 DG_IMAGE = 0x0002;

// Data argument types.
constexpr TW_UINT16 DAT_CAPABILITY = 0x0001;
constexpr TW_UINT16 DAT_EVENT = 0x0002;
constexpr TW_UINT16 DAT_IDENTITY = 0x0003;
constexpr TW_UINT16 DAT_PARENT = 0x0004;
constexpr TW_UINT16 DAT_PENDINGXFERS = 0x0005;
constexpr TW_UINT16 DAT_SETUPMEMXFER = 0x0006;
constexpr TW_UINT16 DAT_STATUS = 0x0008;
constexpr TW_UINT16 DAT_USERINTERFACE = 0x0009;
constexpr TW_UINT16 DAT_IMAGEINFO = 0x0101;
// The triplet used to pull each strip of a memory transfer.
constexpr TW_UINT16 DAT_IMAGEMEMXFER = 0x0103;

// Messages.
constexpr TW_UINT16 MSG_GET = 0x0001;
constexpr TW_UINT16 MSG_GETCURRENT = 0x0002;
constexpr TW_UINT16 MSG_GETDEFAULT = 0x0003;
constexpr TW_UINT16 MSG_GETFIRST = 0x0004;
constexpr TW_UINT16 MSG_GETNEXT = 0x0005;
constexpr TW_UINT16 MSG_SET = 0x0006;
constexpr TW_UINT16 MSG_RESET = 0x0007;
// Received in TW_EVENT.TWMessage from the source, not sent by the application.
constexpr TW_UINT16 MSG_XFERREADY = 0x0101;
constexpr TW_UINT16 MSG_CLOSEDSREQ = 0x0102;
constexpr TW_UINT16 MSG_CLOSEDSOK = 0x0103;
constexpr TW_UINT16 MSG_DEVICEEVENT = 0x0104;
// The messages that open and close the manager and the sources.
constexpr TW_UINT16 MSG_OPENDSM = 0x0301;
constexpr TW_UINT16 MSG_CLOSEDSM = 0x0302;
constexpr TW_UINT16 MSG_OPENDS = 0x0401;
constexpr TW_UINT16 MSG_CLOSEDS = 0x0402;
constexpr TW_UINT16 MSG_USERSELECT = 0x0403;
constexpr TW_UINT16 MSG_DISABLEDS = 0x0501;
constexpr TW_UINT16 MSG_ENABLEDS = 0x0502;
constexpr TW_UINT16 MSG_ENABLEDSUIONLY = 0x0503;
constexpr TW_UINT16 MSG_PROCESSEVENT = 0x0601;
constexpr TW_UINT16 MSG_ENDXFER = 0x0701;

// Return codes.
constexpr TW_UINT16 TWRC_SUCCESS = 0;
constexpr TW_UINT16 TWRC_FAILURE = 1;
// After a strip, TransferImage treats any code other than TWRC_SUCCESS as the end of the page, and
// TWRC_CANCEL or TWRC_FAILURE as an abort.
constexpr TW_UINT16 TWRC_CHECKSTATUS = 2;
constexpr TW_UINT16 TWRC_CANCEL = 3;
constexpr TW_UINT16 TWRC_DSEVENT = 4;
constexpr TW_UINT16 TWRC_NOTDSEVENT = 5;
constexpr TW_UINT16 TWRC_XFERDONE = 6;
constexpr TW_UINT16 TWRC_ENDOFLIST = 7;

// Condition codes.
constexpr TW_UINT16 TWCC_SUCCESS = 0;
constexpr TW_UINT16 TWCC_BUMMER = 1;
constexpr TW_UINT16 TWCC_BADCAP = 6;
constexpr TW_UINT16 TWCC_BADVALUE = 10;
constexpr TW_UINT16 TWCC_SEQERROR = 11;
constexpr TW_UINT16 TWCC_NODS = 3;

// Containers and item types.
constexpr TW_UINT16 TWON_ENUMERATION = 4;
constexpr TW_UINT16 TWON_ONEVALUE = 5;
// Passed as ConType with MSG_GETCURRENT, so the source picks the container kind.
constexpr TW_UINT16 TWON_DONTCARE16 = 0xFFFF;
constexpr TW_UINT16 TWTY_INT16 = 1;
// SetCapability chooses between these two item types by its isSigned argument.
constexpr TW_UINT16 TWTY_UINT16 = 4;

// Capabilities and their values.
constexpr TW_UINT16 ICAP_COMPRESSION = 0x0100;
constexpr TW_UINT16 ICAP_XFERMECH = 0x0103;
constexpr TW_UINT16 ICAP_BITDEPTHREDUCTION = 0x112C;
// Set through ICAP_XFERMECH before each scan, so pages arrive in memory strips.
constexpr TW_UINT16 TWSX_MEMORY = 2;
constexpr TW_UINT16 TWCP_NONE = 0;
// The only compressions TransferImage accepts, together with TWCP_NONE.
constexpr TW_UINT16 TWCP_GROUP4 = 5;
constexpr TW_UINT16 TWCP_JPEG = 6;

// Memory flags of TW_MEMORY.
constexpr TW_UINT32 TWMF_APPOWNS = 0x0001;
// Both flags are set on every strip: the application owns the buffer and passes it by pointer.
constexpr TW_UINT32 TWMF_POINTER = 0x0008;

// Identity values.
constexpr TW_UINT16 TWLG_USA = 13;
constexpr TW_UINT16 TWCY_USA = 1;

}  // namespace tw
