// The scan demo: loads the driver library by name, scans the sheets of the feeder and writes
// every side as a PNM file.
//
//   kqscan [--mode colour|gray|binary] [--dpi N] [--simplex|--duplex] [--pages N] [--out DIR]
//          [--device N]
//   kqscan --list
//
// A warming lamp is waited for, up to a minute. Exit code 0 when every page was written, 1 when
// the scan failed, 2 for a bad command line or a driver that cannot be loaded.
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include "platform/files.h"
#include "platform/sync.h"
#include "pnm.h"
#include "rm305xt/rm305xt.h"

namespace {

using kqscan::PixelKind;

// Exit codes for main. Success is a literal 0, returned by Run, by List and on the help path.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// An A4 sheet in the window's units of 1/300 inch.
constexpr uint16_t kA4Width = 2480;
constexpr uint16_t kA4Length = 3508;
// ScanParameter.ScanMethod values that Request picks from o_.duplex: 1 feeds front sides only, 4
// feeds both.
constexpr uint8_t kMethodFeederFront = 1;
constexpr uint8_t kMethodFeederDuplex = 4;
// Set in dwFlags so that ReadScanEx2 fills dwEffectiveOffset and dwEffectiveSize. ReadSide copies
// only that span of the buffer.
constexpr uint32_t kReportEffectiveSize = 0x10000000u;
// Bit of bStatus[0] that ReadSide takes as the end of the current side, whether or not the call
// succeeded.
constexpr uint8_t kPageEnded = 0x02;
// Codes a page can carry as a notice: its data are complete.
constexpr uint8_t kMultifeedCode = 187, kSkewCode = 253;
// Buffer handed to each ReadScanEx2 call: 1048576 bytes, allocated once per side in ReadSide.
constexpr uint32_t kReadBlock = 1u << 20;

// Command-line choices, filled by ParseOptions. The defaults scan duplex colour at 300 dpi from
// the first device into the folder scans.
struct Options {
  PixelKind kind = PixelKind::Colour;
  uint32_t dpi = 300;
  bool duplex = true;
  uint32_t sheets = 0;  // 0: until the feeder is empty
  std::string out = "scans";
  uint32_t device = 1;  // counted from 1 in the order of the device list
  // Set by --list: print the devices found and end without scanning.
  bool list = false;
};

// How long a warming lamp is waited for, polled every half second.
constexpr uint32_t kLampPollMs = 500;
// 60 s at one poll per 500 ms gives SetParameters at most 120 polls.
constexpr uint32_t kLampWaitSeconds = 60;
// GetScannerStatus code after a refused SetScanParameter that makes SetParameters wait instead of
// failing.
constexpr uint8_t kWarmingUpCode = 164;
// Detail that GetLastStatusCode gives while the lamp warms. Any other nonzero detail ends the wait
// as a failure.
constexpr int32_t kLampWarming = -2000;

// The driver's texts of its detail codes, for a person reading a failure. The detail calls
// answer -2000 and -2002 while the lamp warms up or the scanner calibrates; 3011 and 186 are
// stored by calls of their own, outside the driver's table.
struct CodeText {
  int32_t detail;
  const char* text;
};
// Searched linearly by PairText. Order does not matter as long as each detail appears once,
// because the first match wins.
constexpr CodeText kCodeTexts[] = {
    {0, "OK"},
    {-2000, "the lamp is warming up"},
    {-2002, "the scanner is calibrating"},
    {3011, "calibration running"},
    {186, "the disk under the job's spill file is full"},
    {2000, "Driver Busy"},
    {2001, "Scanner Busy"},
    {2002, "IO Port busy"},
    {2003, "HandShake Time Out"},
    {2004, "Scanner Connect Failed"},
    {2005, "Parameter Check Error"},
    {2006, "Allocate Memory Failed"},
    {2007, "Lamp Error"},
    {2008, "Scanner locked"},
    {2009, "Scanner Warm up"},
    {2010, "Read Abort"},
    {2011, "Register R/W Verify Failed"},
    {2012, "Memory RW Verify Failed"},
    {2013, "Paper Jam"},
    {2014, "ADF Cover Open"},
    {2015, "No paper in ADF"},
    {2016, "no Transparancy kit"},
    {2017, "Transparancy Kit power off"},
    {2018, "not find winaspi"},
    {2019, "not find scanner"},
    {2020, "calibration fail"},
    {2021, "Back to Home Position Failed"},
    {2022, "end of page"},
    {2024, "Write NVRAM error"},
    {2023, "System error"},
    {2999, "unknow error"},
    {3004, "RAM error"},
    {2027, "EOP+Multifeed"},
    {173, "Read data time out"},
    {172, "Send data time out"},
    {2028, "Endorser ADF Cover Open"},
    {2029, "Endorser Paper Jam"},
    {2033, "Occur skew"},
    {3001, "Flatbed Home Sensor Error"},
    {3002, "ADF Home Sensor Error"},
    {3003, "Flatbed DRAM Error"},
    {3005, "Flatbed Lamp Error"},
    {3006, "ADF Lamp Error"},
    {196, "Flatbed cover open"},
    {3101, "Multiple feed"},
    {3201, "Manual Calibration Fail"},
    {3202, "Manual Cali. Fail-Lead Edge"},
    {3203, "Manual Cali. Fail-Side Edge"},
    {3204, "Manual Cali. Fail-Shading"},
    {3205, "Paper Jam 2"},
    {3206, "Paper Jam 3"},
    {3207, "Paper Jam 4"},
    {3208, "Pick Up Roller"},
    {3500, "IP format incorrect"},
    {3501, "Invalid IP getway"},
    {3502, "Invalid IP mask"},
    {3503, "Invalid IP"},
    {3504, "Discontinuous mask"},
    {64001, "Start of page"},
    {64002, "Multiple SOP and EOP"},
    {64003, "Multiple EOP"},
};

// A line on stderr after what stdout holds so far, so that a pipe or file keeps their order.
[[gnu::format(printf, 1, 2)]] int Error(const char* format, ...) {
  std::fflush(stdout);
  va_list args;
  va_start(args, format);
  // The count is returned only so that callers can write return Error(...), false; every caller
  // discards it.
  const int n = std::vfprintf(stderr, format, args);
  va_end(args);
  return n;
}

// "103 / 2013 (Paper Jam)"; a code the driver has no text for stays bare.
std::string PairText(uint8_t code, int32_t detail) {
  std::string text = std::to_string(code) + " / " + std::to_string(detail);
  // Any detail from 3301 to 3399 reads as Paper Jam before the table is searched, e.g. (103, 3350)
  // gives "103 / 3350 (Paper Jam)".
  const char* name = detail >= 3301 && detail <= 3399 ? "Paper Jam" : nullptr;
  // The !name guard keeps the first name found, including the range above, and ignores later
  // entries.
  for (const CodeText& c : kCodeTexts)
    if (!name && c.detail == detail) name = c.text;
  if (name) text += std::string(" (") + name + ")";
  return text;
}

// Binary is the fallback for any kind that is neither Colour nor Gray.
const char* KindName(PixelKind kind) {
  return kind == PixelKind::Colour ? "colour" : kind == PixelKind::Gray ? "gray" : "binary";
}

void Usage(std::FILE* to) {
  std::fprintf(to,
               "usage: kqscan [options]\n"
               "  --mode colour|gray|binary  what each pixel holds (default colour)\n"
               "  --dpi N                    resolution, 50 to 600 (default 300)\n"
               "  --simplex | --duplex       front sides only, or both (default duplex)\n"
               "  --pages N                  sheets to feed, 1 to 127 (default: until the feeder\n"
               "                             is empty)\n"
               "  --out DIR                  folder for the files (default scans, in the current\n"
               "                             folder); files of an earlier run stay there, those\n"
               "                             of the same names are replaced\n"
               "  --device N                 the Nth scanner of --list, 1 to 26 (default 1)\n"
               "  --list                     list the scanners found and end\n");
}

// Accepts only plain decimal digits, at most 9, so strtoul cannot overflow and 999999999 still
// fits uint32_t. A sign, space or hex prefix is refused, and *value is left unchanged on every
// failure. "0600" with 50..600 passes as 600, while "601" fails.
bool ParseNumber(const std::string& text, uint32_t low, uint32_t high, uint32_t* value) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const unsigned long v = std::strtoul(text.c_str(), nullptr, 10);
  if (v < low || v > high) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

// False (with the reason printed) for a command line it does not understand.
bool ParseOptions(int argc, char** argv, Options* o, bool* help) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i], value;
    const size_t eq = arg.find('=');
    // Only a word starting with -- splits at its first '=': "--dpi=200" gives arg "--dpi" and
    // value "200", but "-h=1" stays whole and is unknown.
    const bool inlineValue = arg.rfind("--", 0) == 0 && eq != std::string::npos;
    if (inlineValue) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
    }
    // Uses the inline value when there is one. Otherwise it consumes the next argument, advancing
    // i, even if that argument starts with --. It returns false only when no argument follows.
    auto takeValue = [&]() {
      if (inlineValue) return true;
      if (i + 1 >= argc) return false;
      value = argv[++i];
      return true;
    };
    // Help is only recorded and parsing goes on, so a bad option anywhere on the line still makes
    // main print usage and exit 2.
    if (arg == "-h" || arg == "--help") {
      *help = true;
    } else if (arg == "--simplex" || arg == "--duplex") {
      // When both --simplex and --duplex appear, the last one wins.
      o->duplex = arg == "--duplex";
    } else if (arg == "--mode") {
      if (!takeValue()) return Error("kqscan: --mode needs a value\n"), false;
      if (value == "colour" || value == "color")
        o->kind = PixelKind::Colour;
      else if (value == "gray" || value == "grey")
        o->kind = PixelKind::Gray;
      else if (value == "binary")
        o->kind = PixelKind::Binary;
      else
        return Error("kqscan: unknown mode '%s'\n", value.c_str()), false;
    } else if (arg == "--dpi") {
      if (!takeValue() || !ParseNumber(value, 50, 600, &o->dpi))
        return Error("kqscan: --dpi takes 50 to 600\n"), false;
    } else if (arg == "--pages") {
      // A job counts at most 255 sides.
      if (!takeValue() || !ParseNumber(value, 1, 127, &o->sheets))
        return Error("kqscan: --pages takes 1 to 127\n"), false;
    } else if (arg == "--device") {
      // The USB access library holds at most 26 devices.
      if (!takeValue() || !ParseNumber(value, 1, 26, &o->device))
        return Error("kqscan: --device takes 1 to 26\n"), false;
    } else if (arg == "--list") {
      o->list = true;
    } else if (arg == "--out") {
      // An empty folder is refused, whether it comes inline (--out=) or as the next argument.
      if (!takeValue() || value.empty()) return Error("kqscan: --out needs a folder\n"), false;
      o->out = value;
    } else {
      // Prints the original argument, including any =value part, not the split name.
      return Error("kqscan: unknown option '%s'\n", argv[i]), false;
    }
  }
  return true;
}

// The exports this program calls, bound from the loaded library.
struct Driver {
  decltype(&InitializeDriver) initializeDriver = nullptr;
  decltype(&InitializeScanner) initializeScanner = nullptr;
  decltype(&TerminateDriver) terminateDriver = nullptr;
  decltype(&GetDeviceList) getDeviceList = nullptr;
  decltype(&DestroyDeviceList) destroyDeviceList = nullptr;
  decltype(&SelectDevice) selectDevice = nullptr;
  decltype(&GetScannerStatus) getScannerStatus = nullptr;
  decltype(&GetScannerStatusEx) getScannerStatusEx = nullptr;
  decltype(&GetLastStatusCode) getLastStatusCode = nullptr;
  decltype(&SetScanParameter) setScanParameter = nullptr;
  decltype(&StartScanJob) startScanJob = nullptr;
  decltype(&StartScan) startScan = nullptr;
  decltype(&ReadScanEx2) readScanEx2 = nullptr;
  decltype(&StopScan) stopScan = nullptr;
  decltype(&EndScanJob) endScanJob = nullptr;
  decltype(&GetADFStatus) getADFStatus = nullptr;

  // Looks up every export even after one is missing, so all missing names are reported in one run.
  // Returns false if any was absent.
  bool Bind(const plat::DynamicLibrary& lib) {
    bool ok = true;
    auto bind = [&](auto& fn, const char* name) {
      // remove_reference_t turns the lambda's auto& parameter type back into the function-pointer
      // type for the cast.
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(lib.Symbol(name));
      if (!fn) {
        Error("kqscan: the driver has no export %s\n", name);
        ok = false;
      }
    };
    bind(initializeDriver, "InitializeDriver");
    bind(initializeScanner, "InitializeScanner");
    bind(terminateDriver, "TerminateDriver");
    bind(getDeviceList, "GetDeviceList");
    bind(destroyDeviceList, "DestroyDeviceList");
    bind(selectDevice, "SelectDevice");
    bind(getScannerStatus, "GetScannerStatus");
    bind(getScannerStatusEx, "GetScannerStatusEx");
    bind(getLastStatusCode, "GetLastStatusCode");
    bind(setScanParameter, "SetScanParameter");
    bind(startScanJob, "StartScanJob");
    bind(startScan, "StartScan");
    bind(readScanEx2, "ReadScanEx2");
    bind(stopScan, "StopScan");
    bind(endScanJob, "EndScanJob");
    bind(getADFStatus, "GetADFStatus");
    return ok;
  }
};

// A GetScannerStatus code paired with the GetScannerStatusEx detail read right after it.
struct StatusPair {
  uint8_t code = 0;
  int32_t detail = 0;
  // Multifeed (187) and skew (253) are notices: the page's data are whole, so ReadSide and Run
  // carry on instead of failing.
  bool IsNotice() const { return code == kMultifeedCode || code == kSkewCode; }
};

// Runs either one listing or one scan job against the bound driver. It holds references, so the
// Driver and the Options must outlive it. Run sets width_, lines_ and lineBytes_ from the request
// before ReadSide and WriteSide use them.
class Scan {
 public:
  Scan(const Driver& d, const Options& o) : d_(d), o_(o) {}

  int Run();
  int List();

 private:
  StatusPair Status() const {
    StatusPair s;
    d_.getScannerStatus(0, 0, 0, &s.code);
    d_.getScannerStatusEx(0, 0, 0, &s.detail);
    return s;
  }
  // Prints the current status after the failed call's name and returns kExitFailed. Callers can
  // return it directly or drop it with a comma and return false.
  int Fail(const char* what) const {
    const StatusPair s = Status();
    Error("kqscan: %s failed: status %s\n", what, PairText(s.code, s.detail).c_str());
    return kExitFailed;
  }
  bool SelectScanner();
  // SetScanParameter, waiting for a warming lamp as long as the driver reports it warming.
  bool SetParameters(const ScanParameter& p);
  ScanParameter Request() const;
  // Reads one side until the driver reports its end; false when the page failed.
  bool ReadSide(const std::string& label, std::vector<uint8_t>* data);
  bool WriteSide(const std::string& label, const std::filesystem::path& path,
                 const std::vector<uint8_t>& data);

  const Driver& d_;
  const Options& o_;
  // Zero until Run fills them. WriteSide divides by lineBytes_, so no side may be written before
  // Run sets it.
  uint32_t width_ = 0, lines_ = 0, lineBytes_ = 0;
};

// Has its own InitializeDriver and TerminateDriver pair. A failed GetDeviceList and an empty list
// both end in "no scanner found" and exit 1.
int Scan::List() {
  if (d_.initializeDriver() != 1) return Fail("InitializeDriver");
  DeviceInfo* infos = nullptr;
  uint32_t count = 0;
  const bool found = d_.getDeviceList(&infos, &count, 0) && count > 0;
  for (uint32_t i = 0; found && i < count; ++i) std::printf("%u  %s\n", i + 1, infos[i].szName);
  if (infos) d_.destroyDeviceList(infos);
  d_.terminateDriver();
  if (!found) Error("kqscan: no scanner found\n");
  return found ? 0 : kExitFailed;
}

bool Scan::SelectScanner() {
  DeviceInfo* infos = nullptr;
  uint32_t count = 0;
  // o_.device counts from 1, so device N is infos[N-1]. The count < o_.device test keeps that
  // index inside the list.
  if (!d_.getDeviceList(&infos, &count, 0) || count < o_.device) {
    if (infos) d_.destroyDeviceList(infos);
    // Count 0 covers both an empty list and a failed call that left count untouched.
    if (count == 0)
      Error("kqscan: no scanner found\n");
    else
      Error("kqscan: no scanner %u: %u found (kqscan --list)\n", o_.device, count);
    return false;
  }
  // The name is copied into a std::string before the list is freed, because SelectDevice runs
  // after DestroyDeviceList.
  const std::string name = infos[o_.device - 1].szName;
  d_.destroyDeviceList(infos);
  std::printf("scanner: %s\n", name.c_str());
  if (d_.selectDevice(name.c_str()) != 1) return Fail("SelectDevice"), false;
  return true;
}

// Waits only when a refused SetScanParameter leaves status code 164. Each poll then reads
// GetLastStatusCode: 0 retries the call, -2000 keeps waiting (announced once), and anything else
// fails. After 120 polls the wait gives up.
bool Scan::SetParameters(const ScanParameter& p) {
  if (d_.setScanParameter(&p) == 1) return true;
  uint8_t code = 0;
  d_.getScannerStatus(0, 0, 0, &code);
  if (code != kWarmingUpCode) return Fail("SetScanParameter"), false;
  // The detail calls ask the scanner while the lamp warms: -2000 until it is ready, then 0.
  bool said = false;
  for (uint32_t poll = 0; poll < kLampWaitSeconds * 1000 / kLampPollMs; ++poll) {
    int32_t detail = 0;
    d_.getLastStatusCode(0, &detail);
    if (detail == 0) {
      if (d_.setScanParameter(&p) == 1) return true;
      d_.getScannerStatus(0, 0, 0, &code);
      // A retry refused with a code other than 164 fails at once. Refused again with 164, it keeps
      // polling.
      if (code != kWarmingUpCode) return Fail("SetScanParameter"), false;
    } else if (detail != kLampWarming) {
      return Fail("SetScanParameter"), false;
    } else if (!said) {
      std::printf("SetScanParameter: status %s, waiting up to %u s\n",
                  PairText(code, detail).c_str(), kLampWaitSeconds);
      std::fflush(stdout);
      said = true;
    }
    plat::SleepMs(kLampPollMs);
  }
  Error("kqscan: the lamp did not warm up in %u s\n", kLampWaitSeconds);
  return Fail("SetScanParameter"), false;
}

// Built from the options alone. The A4 window stays fixed in 1/300 inch, and the pixel and line
// counts scale by dpi/300.
ScanParameter Scan::Request() const {
  ScanParameter p{};
  p.ScanMethod = o_.duplex ? kMethodFeederDuplex : kMethodFeederFront;
  switch (o_.kind) {
    case PixelKind::Colour:
      p.ScanMode = 4;
      p.BitPerPixel = 24;
      break;
    case PixelKind::Gray:
      p.ScanMode = 2;
      p.BitPerPixel = 8;
      break;
    case PixelKind::Binary:
      p.ScanMode = 0;  // line art: a fixed threshold
      p.BitPerPixel = 1;
      break;
  }
  p.XRes = p.YRes = static_cast<uint16_t>(o_.dpi);
  p.Width = kA4Width;
  p.Length = kA4Length;
  // Whole bytes of binary pixels, and the line unit of every mode.
  p.PixelNum = static_cast<uint16_t>(uint32_t{kA4Width} * o_.dpi / 300 / 8 * 8);
  // At 200 dpi, 3508*200/300 = 2338 lines; the fraction is dropped.
  p.LineNum = static_cast<uint16_t>(uint32_t{kA4Length} * o_.dpi / 300);
  p.EnableBatchScan = 1;
  // With sheets 0 (feed until empty) this asks for 0 pages. The 127-sheet limit keeps duplex at
  // 254, within the uint8_t.
  p.byPagesThisJob = static_cast<uint8_t>(o_.sheets * (o_.duplex ? 2 : 1));
  return p;
}

bool Scan::ReadSide(const std::string& label, std::vector<uint8_t>* data) {
  std::vector<uint8_t> block(kReadBlock);
  // Requested bytes of one side. A delivery that differs from it is left for WriteSide to report.
  const size_t expected = size_t{lineBytes_} * lines_;
  data->clear();
  data->reserve(expected);
  bool noticeShown = false;
  // A page is at most its requested size; twice that means the end never came.
  while (data->size() <= 2 * expected) {
    IOStatus2 s{};
    s.dwSize = sizeof s;
    s.dwFlags = kReportEffectiveSize;
    s.pBuffer = block.data();
    s.dwBufferSize = kReadBlock;
    const int32_t r = d_.readScanEx2(&s);
    // from is formed before the check but used only when the span lies inside the block. A span
    // outside it is dropped, not copied.
    const uint8_t* from = block.data() + s.dwEffectiveOffset;
    // Subtracting the offset from the block size, instead of adding offset and size, keeps the
    // test from wrapping in uint32_t.
    if (s.dwEffectiveOffset <= kReadBlock && s.dwEffectiveSize <= kReadBlock - s.dwEffectiveOffset)
      data->insert(data->end(), from, from + s.dwEffectiveSize);
    if (r != 1) {
      const StatusPair st = Status();
      // A notice arrives with complete data and the page goes on; a failed page stops
      // delivering, so a second zero without data is the failure.
      if (!st.IsNotice() || (noticeShown && s.dwReturnsize == 0)) {
        Error("kqscan: %s: ReadScanEx2 failed: status %s\n", label.c_str(),
              PairText(st.code, st.detail).c_str());
        return false;
      }
      Error("kqscan: %s: the scanner reports %s: status %s\n", label.c_str(),
            st.code == kMultifeedCode ? "a multifeed" : "a skewed sheet",
            PairText(st.code, st.detail).c_str());
      noticeShown = true;
    }
    // The end bit is checked after a notice too, so a notice on the last block still ends the side
    // as read.
    if (s.bStatus[0] & kPageEnded) return true;
  }
  Error("kqscan: %s: the page did not end after %llu bytes\n", label.c_str(),
        static_cast<unsigned long long>(data->size()));
  return false;
}

// Writes whole lines only. A trailing partial line is dropped, and a line count unlike the request
// is reported but still written with the delivered count.
bool Scan::WriteSide(const std::string& label, const std::filesystem::path& path,
                     const std::vector<uint8_t>& data) {
  uint32_t lines = static_cast<uint32_t>(data.size() / lineBytes_);
  if (data.size() % lineBytes_ != 0)
    Error("kqscan: %s: %llu bytes after the last whole line left out\n", label.c_str(),
          static_cast<unsigned long long>(data.size() % lineBytes_));
  if (lines != lines_)
    Error("kqscan: %s: %u lines delivered, %u asked for\n", label.c_str(), lines, lines_);
  if (!kqscan::WritePnm(path.string(), o_.kind, width_, lines, data)) {
    Error("kqscan: cannot write %s: %s\n", path.string().c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

// Call order: InitializeDriver, SelectScanner, InitializeScanner, SetParameters, output folder,
// StartScanJob, then StartScan, ReadSide, StopScan and WriteSide for each side. Once the job has
// started, every failure calls EndScanJob before returning.
int Scan::Run() {
  if (d_.initializeDriver() != 1) return Fail("InitializeDriver");
  // Its destructor calls TerminateDriver on every return after InitializeDriver succeeded, the
  // failure returns included.
  struct Terminate {
    const Driver& d;
    ~Terminate() { d.terminateDriver(); }
  } terminate{d_};
  if (!SelectScanner()) return kExitFailed;
  if (d_.initializeScanner() != 1) return Fail("InitializeScanner");

  const ScanParameter p = Request();
  // The request's own rounded width and lines become the size that every side is read and written
  // against.
  width_ = p.PixelNum;
  lines_ = p.LineNum;
  lineBytes_ = kqscan::LineBytes(o_.kind, width_);
  std::printf("scanning %s at %u dpi, %s, %u x %u pixels a side\n",
              o_.duplex ? "both sides" : "front sides", o_.dpi, KindName(o_.kind), width_, lines_);
  if (!SetParameters(p)) return kExitFailed;

  const std::filesystem::path out = o_.out;
  std::error_code ec;
  // An existing folder is no error. The error_code overload keeps a real failure from throwing.
  std::filesystem::create_directories(out, ec);
  if (ec) {
    Error("kqscan: cannot make the folder %s: %s\n", o_.out.c_str(), ec.message().c_str());
    return kExitFailed;
  }
  if (d_.startScanJob() != 1) return Fail("StartScanJob");

  const uint32_t sides = o_.duplex ? 2 : 1;
  std::vector<uint8_t> data;
  uint32_t written = 0, sheetsFed = 0;
  const auto begin = std::chrono::steady_clock::now();
  // With o_.sheets 0, only the feeder check after each sheet ends this loop.
  for (uint32_t sheet = 1; o_.sheets == 0 || sheet <= o_.sheets; ++sheet) {
    for (uint32_t side = 0; side < sides; ++side) {
      char name[64];
      // Sheet 7's rear side becomes page-007-rear plus the kind's extension. Files of the same
      // name from an earlier run are replaced.
      std::snprintf(name, sizeof name, "page-%03u-%s%s", sheet, side ? "rear" : "front",
                    kqscan::Extension(o_.kind));
      const std::string label = std::string("sheet ") + std::to_string(sheet) +
                                (side ? " rear" : " front");
      const auto start = std::chrono::steady_clock::now();
      if (d_.startScan() != 1) {
        Fail((label + ": StartScan").c_str());
        d_.endScanJob();
        return kExitFailed;
      }
      if (!ReadSide(label, &data)) {
        d_.stopScan();
        d_.endScanJob();
        return kExitFailed;
      }
      // 0 also for a page that ended with a multifeed or skew notice: its data are whole.
      if (d_.stopScan() != 1 && !Status().IsNotice()) {
        Fail((label + ": StopScan").c_str());
        d_.endScanJob();
        return kExitFailed;
      }
      const std::filesystem::path path = out / name;
      if (!WriteSide(label, path, data)) {
        d_.endScanJob();
        return kExitFailed;
      }
      ++written;
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::printf("%-16s %6.1f MB  %5.2f s  %s\n", label.c_str(), data.size() / 1e6, seconds,
                  path.string().c_str());
      std::fflush(stdout);
    }
    ++sheetsFed;
    // Between sheets the job reports the feeder it last saw; after the job it asks the scanner.
    uint8_t adf = 0;
    // A zero return from GetADFStatus fails the job. Bit 0 of adf clear means the feeder is empty,
    // and the loop ends after this sheet.
    if (!d_.getADFStatus(&adf)) {
      Fail("GetADFStatus");
      d_.endScanJob();
      return kExitFailed;
    }
    if (!(adf & 1)) {
      // Emptying early is reported but not a failure: the job still ends normally and exits 0.
      if (o_.sheets != 0 && sheetsFed < o_.sheets)
        std::printf("the feeder ran empty after %u sheet(s) of the %u asked for\n", sheetsFed,
                    o_.sheets);
      break;
    }
  }
  // A failed EndScanJob exits 1 even though every page was already written.
  if (d_.endScanJob() != 1) return Fail("EndScanJob");
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  std::printf("%u page(s) in %.2f s, written to %s\n", written, seconds,
              std::filesystem::absolute(out, ec).string().c_str());
  return 0;
}

}  // namespace

// Parses the options before loading the driver, so a bad line or --help never touches it. A failed
// load or bind exits 2, like a bad command line.
int main(int argc, char** argv) {
  Options options;
  bool help = false;
  if (!ParseOptions(argc, argv, &options, &help)) {
    Usage(stderr);
    return kExitUsage;
  }
  if (help) {
    Usage(stdout);
    return 0;
  }
  auto lib = plat::DynamicLibrary::Load(KQ_DRIVER_FILE_NAME);
  if (!lib) {
    Error("kqscan: cannot load %s\n", KQ_DRIVER_FILE_NAME);
    return kExitUsage;
  }
  Driver driver;
  if (!driver.Bind(*lib)) return kExitUsage;
  Scan scan(driver, options);
  // List and Run each start and terminate the driver themselves; main only picks one of them.
  return options.list ? scan.List() : scan.Run();
}
