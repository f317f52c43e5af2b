// The fake source's pages from a real scanner: the driver library loaded by name and driven as
// a host drives it (start, first scanner, parameters, a job of every sheet in the feeder, one
// page per side), each side kept whole as 24-bit top-down rows; a side that fails ends the job.
#include <windows.h>

#include <algorithm>
#include <memory>
#include <type_traits>

#include "driver_scan.h"
#include "rm305xt/rm305xt.h"

namespace faketwain {
namespace {

constexpr uint8_t kMethodFeederFront = 1, kMethodFeederDuplex = 4;
constexpr uint8_t kModeColour = 4;
constexpr uint32_t kReportEffectiveSize = 0x10000000u;
constexpr uint8_t kPageEnded = 0x02;
constexpr uint32_t kReadBlock = 1u << 20;
constexpr uint32_t kMaxSheets = 100;  // a feeder that never empties still ends the job

struct Exports {
  decltype(&InitializeDriver) initializeDriver = nullptr;
  decltype(&TerminateDriver) terminateDriver = nullptr;
  decltype(&GetDeviceList) getDeviceList = nullptr;
  decltype(&DestroyDeviceList) destroyDeviceList = nullptr;
  decltype(&SelectDevice) selectDevice = nullptr;
  decltype(&InitializeScanner) initializeScanner = nullptr;
  decltype(&GetLastStatusCode) getLastStatusCode = nullptr;
  decltype(&SetScanParameter) setScanParameter = nullptr;
  decltype(&StartScanJob) startScanJob = nullptr;
  decltype(&StartScan) startScan = nullptr;
  decltype(&ReadScanEx2) readScanEx2 = nullptr;
  decltype(&StopScan) stopScan = nullptr;
  decltype(&EndScanJob) endScanJob = nullptr;
  decltype(&GetADFStatus) getADFStatus = nullptr;

  // The first missing export's name, or nullptr.
  const char* Bind(HMODULE m) {
    const char* missing = nullptr;
    auto bind = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(
          reinterpret_cast<void*>(GetProcAddress(m, name)));
      if (!fn && !missing) missing = name;
    };
    bind(initializeDriver, "InitializeDriver");
    bind(terminateDriver, "TerminateDriver");
    bind(getDeviceList, "GetDeviceList");
    bind(destroyDeviceList, "DestroyDeviceList");
    bind(selectDevice, "SelectDevice");
    bind(initializeScanner, "InitializeScanner");
    bind(getLastStatusCode, "GetLastStatusCode");
    bind(setScanParameter, "SetScanParameter");
    bind(startScanJob, "StartScanJob");
    bind(startScan, "StartScan");
    bind(readScanEx2, "ReadScanEx2");
    bind(stopScan, "StopScan");
    bind(endScanJob, "EndScanJob");
    bind(getADFStatus, "GetADFStatus");
    return missing;
  }
};

class Job {
 public:
  Job(const Exports& d, const DriverScan& scan) : d_(d), scan_(scan) {}

  bool Run(std::vector<PageDef>& pages, std::string& error) {
    if (d_.initializeDriver() != 1) return Failed("InitializeDriver", error);
    const bool ok = Scan(pages, error);
    d_.terminateDriver();
    return ok;
  }

 private:
  bool Failed(const std::string& what, std::string& error) const {
    int32_t code = 0;
    d_.getLastStatusCode(0, &code);
    error = what + " failed, status " + std::to_string(code);
    return false;
  }

  bool Scan(std::vector<PageDef>& pages, std::string& error) {
    DeviceInfo* infos = nullptr;
    uint32_t count = 0;
    if (!d_.getDeviceList(&infos, &count, 0) || count == 0) {
      if (infos) d_.destroyDeviceList(infos);
      error = "no scanner found";
      return false;
    }
    const std::string name = infos[0].szName;
    d_.destroyDeviceList(infos);
    if (d_.selectDevice(name.c_str()) != 1) return Failed("SelectDevice " + name, error);
    if (d_.initializeScanner() != 1) return Failed("InitializeScanner", error);

    ScanParameter p{};
    p.ScanMethod = scan_.duplex ? kMethodFeederDuplex : kMethodFeederFront;
    p.ScanMode = kModeColour;
    p.BitPerPixel = 24;
    p.XRes = p.YRes = static_cast<uint16_t>(scan_.dpi);
    p.Width = static_cast<uint16_t>(scan_.width);
    p.Length = static_cast<uint16_t>(scan_.length);
    p.PixelNum = static_cast<uint16_t>(scan_.Pixels());
    p.LineNum = static_cast<uint16_t>(scan_.Lines());
    p.EnableBatchScan = 1;
    width_ = p.PixelNum;
    lines_ = p.LineNum;
    if (d_.setScanParameter(&p) != 1) return Failed("SetScanParameter", error);
    if (d_.startScanJob() != 1) return Failed("StartScanJob", error);
    for (uint32_t sheet = 1; sheet <= kMaxSheets; ++sheet) {
      for (int side = 0; side < (scan_.duplex ? 2 : 1); ++side) {
        const std::string label =
            "sheet " + std::to_string(sheet) + (side ? " rear" : " front");
        PageDef page = Side();
        if (d_.startScan() != 1) return PageFailed(label + ": StartScan", page, pages, error);
        if (!ReadSide(page.pixels)) {
          Failed(label + ": ReadScanEx2", error);
          d_.stopScan();
          return PageFailed("", page, pages, error);
        }
        if (d_.stopScan() != 1) return PageFailed(label + ": StopScan", page, pages, error);
        page.length = static_cast<uint32_t>(page.pixels.size() / (size_t{width_} * 3));
        page.pixels.resize(size_t{page.length} * width_ * 3);  // whole lines only
        pages.push_back(std::move(page));
      }
      uint8_t adf = 0;
      // Without the feeder's state the next page is the one that fails.
      if (!d_.getADFStatus(&adf)) {
        PageDef next = Side();
        return PageFailed("GetADFStatus", next, pages, error);
      }
      if (!(adf & 1)) break;
    }
    // The pages are whole: a job that will not end costs none of them.
    if (d_.endScanJob() != 1) Failed("EndScanJob", error);
    return true;
  }

  // A side as the job asks for it, before its lines arrive.
  PageDef Side() const {
    PageDef page;
    page.width = width_;
    page.length = lines_;
    page.bpp = 24;
    page.resolution = scan_.dpi;
    return page;
  }

  // The job ends at a page the driver failed (`what`'s call, unless the reason is in `error`
  // already): the page goes last with the whole lines it delivered, and the scan counts.
  bool PageFailed(const std::string& what, PageDef& page, std::vector<PageDef>& pages,
                  std::string& error) {
    if (!what.empty()) Failed(what, error);
    d_.endScanJob();
    const size_t line = size_t{width_} * 3;
    page.pixels.resize(std::min(page.pixels.size() / line, size_t{lines_}) * line);
    page.failsAfterPixels = true;
    pages.push_back(std::move(page));
    return true;
  }

  // One side until the driver reports its end; false when a call fails or no end comes.
  bool ReadSide(std::vector<unsigned char>& data) {
    std::vector<uint8_t> block(kReadBlock);
    const size_t expected = size_t{width_} * 3 * lines_;
    data.clear();
    data.reserve(expected);
    while (data.size() <= 2 * expected) {
      IOStatus2 s{};
      s.dwSize = sizeof s;
      s.dwFlags = kReportEffectiveSize;
      s.pBuffer = block.data();
      s.dwBufferSize = kReadBlock;
      const int32_t r = d_.readScanEx2(&s);
      if (s.dwEffectiveOffset <= kReadBlock && s.dwEffectiveSize <= kReadBlock - s.dwEffectiveOffset)
        data.insert(data.end(), block.begin() + s.dwEffectiveOffset,
                    block.begin() + s.dwEffectiveOffset + s.dwEffectiveSize);
      if (r != 1) return false;
      if (s.bStatus[0] & kPageEnded) return true;
    }
    return false;
  }

  const Exports& d_;
  const DriverScan& scan_;
  uint32_t width_ = 0, lines_ = 0;
};

}  // namespace

bool ScanThroughDriver(const DriverScan& scan, std::vector<PageDef>& pages, std::string& error) {
  struct Library {
    HMODULE h;
    ~Library() {
      if (h) FreeLibrary(h);
    }
  } lib{LoadLibraryA(scan.library.c_str())};
  if (!lib.h) {
    error = "cannot load " + scan.library + ", error " + std::to_string(GetLastError());
    return false;
  }
  Exports d;
  if (const char* missing = d.Bind(lib.h)) {
    error = scan.library + " has no export " + missing;
    return false;
  }
  pages.clear();
  return Job(d, scan).Run(pages, error);
}

}  // namespace faketwain
