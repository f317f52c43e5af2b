// What the simulated bus holds: devices with their identity, memory contents, feeder and page
// format, and the faults to inject. Read from the line format described in sim/README.md.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/command_set.h"
#include "sim/usb_chip.h"

namespace sim {

// The thirteen functions of the access library, for the call log and for call faults.
enum class Fn : uint8_t {
  EnumAvailableDevice,
  GetFirstAvailableDevice,
  ConnectToDevice,
  DisconnectDevice,
  ConnectIsAvailable,
  VenderCmdGetData,
  VenderCmdSetData,
  MemoryWrite,
  MemoryRead,
  GetProcAddress,
  Call,
  DeviceTimeOutGet,
  DeviceTimeOutSet,
};
inline constexpr int kFnCount = 13;

// The exported name, e.g. "NvUSB_VenderCmd_SetData".
const char* FnName(Fn fn);
// Accepts the exported name or the short form after the prefix ("VenderCmd_SetData"), and
// "SetData" / "GetData" for the vendor commands.
std::optional<Fn> FnFromName(std::string_view name);

// A matching call fails (result 0) and changes nothing, so a retry behaves as the first try.
// Calls are counted per device from 1; code -1 counts every vendor code.
struct CallFault {
  Fn fn = Fn::VenderCmdSetData;
  int code = -1;
  uint32_t first = 1;
  uint32_t times = 1;
  // Only the command phases (SetData 0 with a command block) of this opcode, counted apart.
  int op = -1;
};

// The matching call is answered ms milliseconds late, as from a slow device; what it does and
// returns is unchanged. Counted as CallFault counts.
struct DelayFault {
  Fn fn = Fn::VenderCmdSetData;
  int code = -1;
  uint32_t first = 1;
  uint32_t times = 1;
  int op = -1;
  uint32_t ms = 0;
};
inline constexpr uint32_t kMaxDelayMs = 600000;

enum class Replug { Never, SameHandle, NewHandle };

// The matching call finds the device gone (result 0). The device comes back at the next
// enumeration as replug says.
struct UnplugFault {
  Fn fn = Fn::VenderCmdSetData;
  int code = -1;
  uint32_t n = 1;
  Replug replug = Replug::Never;
  int op = -1;  // as CallFault::op
};

// The matching command answers this status word and sense. Commands are counted per device by
// opcode (and data type, for READ/SEND) from 1. A command that meets such a fault is not
// carried out (its data-in bytes are zeros), except an image READ, whose block is still
// delivered: the fault then stands for an event the device saw while reading it.
struct StatusFault {
  uint8_t opcode = kOpRead10;
  int dataType = -1;
  uint32_t first = 1;
  uint32_t times = 1;
  uint32_t word = kCheckCondition;
  std::array<uint8_t, kSenseSize> sense{};
};

// The matching image READ (counted from 1) answers Status 0 for that many polls first.
struct NotReadyFault {
  uint32_t first = 1;
  uint32_t times = 1;
  uint32_t polls = 0;
  bool forever = false;
};

// Replaces fields of the image-ready record of the matching image READ. oversize makes
// A x B that many bytes more than the READ asked for (A = 1).
struct RecordFault {
  uint32_t first = 1;
  uint32_t times = 1;
  std::optional<uint32_t> status, a, b, addr;
  std::optional<uint32_t> oversize;
};

// Image READs first..first+times-1 answer at most bytes of the page (0: an empty ready
// block, A = 0, the page staying where it was).
struct BlockFault {
  uint32_t first = 1;
  uint32_t times = 1;
  uint32_t bytes = 0;
};

struct PageFormat {
  uint32_t width = 2592;        // pixels per line
  uint32_t lines = 3508;        // lines per side
  uint32_t bytesPerPixel = 3;   // 1 gray, 3 colour
  uint32_t sides = 1;           // 1 simplex, 2 duplex
  uint32_t interleaveLines = 0; // duplex: 0 = front and rear in alternate READs, N = one stream
                                // of N front lines, N rear lines, ...
  bool fixed = false;           // set by a page line; else each SCAN follows the window
  bool rearOnly = false;        // simplex of the rear side (window feed flag 0x08)
  uint32_t backgroundLines = 0; // flat background strip at the top of each side (the window's)
  uint64_t sheetBytes = 0;      // a sheet shorter than the page: bytes per side (0: the page)
  // The window's resolution and origin (1/1200 inch): a page that follows a window shows the
  // test sheet drawn at them; no resolution (a page line, no window): the coordinate pattern.
  uint32_t xRes = 0, yRes = 0, left = 0, top = 0;
  uint64_t LineBytes() const { return uint64_t{width} * bytesPerPixel; }
  uint64_t SideBytes() const {
    const uint64_t page = LineBytes() * lines;
    return sheetBytes != 0 && sheetBytes < page ? sheetBytes : page;
  }
};

// The length of one sheet: whole lines of the page, and bytes of one more line (a sheet that
// ends inside a line).
struct SheetLength {
  uint32_t lines = 0;
  uint32_t extraBytes = 0;
};

struct DeviceConfig {
  uint16_t vendorId = kVendorId;
  uint16_t productId = kProductId;
  int handle = 0;  // 0: the next free handle
  std::array<uint8_t, kInquirySize> inquiry{};
  // Identification data of the further logical units (1-7); a unit not here is refused.
  std::map<uint8_t, std::array<uint8_t, kInquirySize>> inquiryPages;
  std::array<uint8_t, kNvmSize> nvm{};
  std::array<uint8_t, kPartnerSize> partner{};
  std::string nvmFile;  // when set, the NVM record is loaded from and saved to this file
  bool nvmWritesLost = false;  // NVM writes are answered good but not stored
  std::map<uint8_t, std::vector<uint8_t>> readData;  // fixed answers to READ(10) data types
  PageFormat page;
  uint32_t sheets = 3;
  // Lengths of the sheets in feeding order; a sheet past the list is as long as the page.
  std::vector<SheetLength> sheetLengths;
  uint8_t feederBits = 0;  // media check byte besides bit 0 (paper present)
  uint8_t lamp = 1;        // 0 off, 1 ready, 2 warming up
  uint32_t lampWarmupPolls = 0;
  uint32_t calibrationPolls = 2;
  uint32_t notReadyPolls = 0;  // Status-0 records before every image block
  std::array<uint8_t, kButtonSize> button{};
  uint32_t timeOut = 10;
  // Firmware download: busy status records before each chunk, and completion records (byte 8
  // = 1) after that many polls of a failed chunk write or of the end command (never: never).
  uint32_t firmwareBusyPolls = 0;
  uint32_t firmwareDonePolls = 0;
  bool firmwareNeverDone = false;

  std::vector<CallFault> callFaults;
  std::vector<DelayFault> delayFaults;
  std::vector<UnplugFault> unplugFaults;
  std::vector<StatusFault> statusFaults;
  std::vector<NotReadyFault> notReadyFaults;
  std::vector<RecordFault> recordFaults;
  std::vector<BlockFault> blockFaults;

  // An RM-305XT with the given serial (also written into the NVM record).
  static DeviceConfig Rm305xt(const std::string& serial);
  void SetSerial(const std::string& serial);
  std::string Serial() const;
};

struct Scenario {
  std::vector<DeviceConfig> devices;

  // One RM-305XT (serial "RM305XT-0001") with three sheets of the test pattern.
  static Scenario Default();
  // Parses the line format. On failure *error names the line and the problem.
  static bool Parse(const std::string& text, Scenario* out, std::string* error);
  static bool Load(const std::string& path, Scenario* out, std::string* error);
  // The file's text; false (and *error) when it cannot be read.
  static bool ReadText(const std::string& path, std::string* text, std::string* error);
  // Load, or Default() for an empty path.
  static bool LoadOrDefault(const std::string& path, Scenario* out, std::string* error);
  // The file named by NVUSB_SIM_SCENARIO, or Default() when the variable is unset or empty.
  static bool FromEnvironment(Scenario* out, std::string* error);
};

// Builds fixed-format sense data.
std::array<uint8_t, kSenseSize> MakeSense(uint8_t key, uint16_t ascAscq, uint32_t information = 0,
                                          uint32_t vendor1 = 0, uint32_t vendor2 = 0,
                                          uint32_t vendor3 = 0);

}  // namespace sim
