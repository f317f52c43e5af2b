// A host that scans through the built library, loaded by name, against the simulated scanner,
// and a model of what each request should deliver from the device's page, the simulator's
// test sheet.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "rm305xt/rm305xt.h"

namespace hostscan {

using LoadScenarioFn = int (*)(const char* path);

// ---- The device's page ----

// The simulator scans colour at 300 dpi across the whole sensor; the window's background lines
// at the top of each side are a flat strip.
inline constexpr uint32_t kSensorPixels = 2592;
inline constexpr uint32_t kDeviceLineBytes = kSensorPixels * 3;
inline constexpr uint8_t kStrip[2] = {0xD2, 0xB4};

// Where the RM-305XT puts a request on the device's page: the sensor's first pixel, the lines
// of the background strip before the sheet, and the rear sensor's lag behind the front.
inline constexpr uint32_t kSensorLeft = 4;
inline constexpr uint32_t kBackgroundLines = 11;
inline constexpr uint32_t kRearLag = 125;
// The device is read in blocks of whole lines that fit the 2 MiB transfer.
inline constexpr uint32_t kBlockLines = 0x200000 / kDeviceLineBytes;

// Line y of a side of the device's page: the simulator's own test sheet as its library draws
// it for the driver's window (300 dpi colour from the sensor's origin, the background lines
// first), down to the longest sheet the tests feed and the rear's lag.
inline std::vector<uint8_t> DeviceLine(uint32_t sheet, uint32_t side, uint32_t y,
                                       uint32_t backgroundLines = kBackgroundLines) {
  using DrawFn = int (*)(unsigned, unsigned, unsigned, unsigned, unsigned, unsigned, unsigned,
                         unsigned, void*, unsigned);
  static const std::unique_ptr<plat::DynamicLibrary> access =
      plat::DynamicLibrary::Load(KQ_ACCESS_FILE_NAME);
  static const auto draw =
      access ? reinterpret_cast<DrawFn>(access->Symbol("NvUSBSim_TestSheetLine")) : nullptr;
  std::vector<uint8_t> line(kDeviceLineBytes);
  const uint32_t lines = backgroundLines + kRearLag + 8000;  // the longest test sheet: 6000 lines
  EXPECT_TRUE(draw && draw(kSensorPixels, 3, lines, backgroundLines, 300, sheet, side, y,
                           line.data(), kDeviceLineBytes) == 1)
      << "the simulator does not draw line " << y;
  return line;
}

enum class Binary { None, Threshold, Halftone, Diffusion };
// The driver scales with the nearest-neighbour stage in speed mode 0, else bilinearly.
enum class Scaler { Nearest, Bilinear };

struct Request {
  const char* what;
  uint8_t mode, bits, method;
  uint16_t dpi, left, top, width, length;
  Binary binary = Binary::None;
  uint16_t ext = 0;   // ExtScanParam
  uint32_t ext2 = 0;  // ExtScanParam2
  uint8_t pagesThisJob = 0;
  Scaler scaler = Scaler::Nearest;
  ScanParameter Record() const {
    ScanParameter p{};
    p.ScanMode = mode;
    p.BitPerPixel = bits;
    p.ScanMethod = method;
    p.XRes = p.YRes = dpi;
    p.Left = left;
    p.Top = top;
    p.Width = width;
    p.Length = length;
    p.PixelNum = static_cast<uint16_t>(uint32_t{width} * dpi / 300 / 8 * 8);
    p.LineNum = static_cast<uint16_t>(uint32_t{length} * dpi / 300);
    p.EnableBatchScan = 1;
    p.ExtScanParam = ext;
    p.ExtScanParam2 = ext2;
    p.byPagesThisJob = pagesThisJob;
    if (binary == Binary::Halftone) p.HTPatternNo = 1;  // the first built-in pattern
    return p;
  }
  uint32_t Pixels() const { return Record().PixelNum; }
  uint32_t Lines() const { return Record().LineNum; }
  uint32_t LineBytes() const { return Pixels() * bits / 8; }
  // Q3 YCC carries lines in pairs, so its background lines are even too.
  uint32_t BackgroundLines() const { return mode == 6 ? kBackgroundLines + 1 : kBackgroundLines; }
};

// ---- The model of what the host asked for ----

// One line of the request at 300 dpi before any conversion, with the device block it came in.
struct CutLine {
  std::vector<uint8_t> rgb;
  uint32_t block;
};

// The window cut from a side's page, up to the lines the sheet had.
inline std::vector<CutLine> Cut(const Request& r, uint32_t sheet, uint32_t side,
                                uint32_t sheetLines) {
  const uint32_t width = r.width, length = r.length;  // 300 dpi pixels and lines
  const uint32_t top = r.BackgroundLines() + r.top + (side ? kRearLag : 0);
  std::vector<CutLine> out;
  for (uint32_t y = top; y < top + length && y < sheetLines; ++y) {
    const std::vector<uint8_t> device = DeviceLine(sheet, side, y, r.BackgroundLines());
    const auto from = device.begin() + (kSensorLeft + r.left) * 3;
    out.push_back({std::vector<uint8_t>(from, from + size_t{width} * 3), y / kBlockLines});
  }
  return out;
}

// Nearest-neighbour scaling: columns by the whole-number ratio, lines per block as they arrive
// (each block gives the lines that bring its running total to the ratio, taken at the ratio
// from inside the block).
inline std::vector<CutLine> Scale(const Request& r, const std::vector<CutLine>& in) {
  const uint32_t srcW = r.width, dstW = r.Pixels(), srcL = r.length, dstL = r.Lines();
  if (srcW == dstW && srcL == dstL) return in;
  std::vector<CutLine> out;
  uint64_t inTotal = 0, outTotal = 0;
  for (size_t first = 0; first < in.size();) {
    size_t end = first;
    while (end < in.size() && in[end].block == in[first].block) ++end;
    const uint64_t lines = end - first;
    inTotal += lines;
    const uint64_t newTotal = inTotal * dstL / srcL;
    const uint64_t n = newTotal - outTotal;
    outTotal = newTotal;
    for (uint64_t t = 0; t < n; ++t) {
      uint64_t s = static_cast<uint64_t>(static_cast<double>(t) * srcL / dstL);
      if (s >= lines) s = lines - 1;
      const CutLine& src = in[first + s];
      CutLine line{std::vector<uint8_t>(size_t{dstW} * 3), src.block};
      for (uint32_t x = 0; x < dstW; ++x) {
        const uint64_t sx = uint64_t{x} * srcW / dstW;
        std::memcpy(&line.rgb[x * 3], &src.rgb[sx * 3], 3);
      }
      out.push_back(std::move(line));
    }
    first = end;
  }
  return out;
}

// How far a byte of the host's image may be from the model: the bilinear stage's fixed-point
// forms are within one unit of the exact blend.
inline int Tolerance(const Request& r) { return r.scaler == Scaler::Bilinear ? 1 : 0; }

// Bilinear scaling: columns at x * srcW / dstW; lines at t * (srcL - 1) / (dstL - 1), the
// position carried from block to block (a block gives as many lines as the nearest scaler's),
// a position past the block's last line taking that line and starting the next block at its
// first. Each channel is blended in full precision and truncated: the driver's fixed-point
// forms come within one unit of it.
inline std::vector<CutLine> ScaleBilinear(const Request& r, const std::vector<CutLine>& in) {
  const uint32_t srcW = r.width, dstW = r.Pixels(), srcL = r.length, dstL = r.Lines();
  const double hStep = double(srcW) / dstW;
  const double vStep = dstL > 1 ? double(srcL - 1) / (dstL - 1) : 0;
  auto columns = [&](const CutLine& l) {
    std::vector<double> h(size_t{dstW} * 3);
    for (uint32_t x = 0; x < dstW; ++x) {
      const double c = std::min(x * hStep, double(srcW - 1));
      const uint32_t i0 = static_cast<uint32_t>(c), i1 = std::min(i0 + 1, srcW - 1);
      const double f = c - i0;
      for (uint32_t k = 0; k < 3; ++k)
        h[x * 3 + k] = (1 - f) * l.rgb[i0 * 3 + k] + f * l.rgb[i1 * 3 + k];
    }
    return h;
  };
  const int64_t carryLines = dstL ? srcL / dstL + 1 : 1;
  std::vector<CutLine> out;
  uint64_t inTotal = 0, outTotal = 0;
  double carried = 0;
  for (size_t first = 0; first < in.size();) {
    size_t end = first;
    while (end < in.size() && in[end].block == in[first].block) ++end;
    const int64_t lines = static_cast<int64_t>(end - first);
    inTotal += static_cast<uint64_t>(lines);
    const uint64_t newTotal = inTotal * dstL / srcL;
    const uint64_t n = newTotal - outTotal;
    outTotal = newTotal;
    const int64_t earliest = -std::min<int64_t>(carryLines, static_cast<int64_t>(first));
    const double c0 = -carried;
    bool ranPast = false;
    for (uint64_t t = 0; t < n; ++t) {
      const double c = c0 + double(t) * vStep;
      int64_t s0 = lines - 1, s1 = lines - 1;
      double f = 0;
      if (c > double(lines - 1)) {
        ranPast = true;
      } else {
        const double fl = std::floor(c);
        f = c - fl;
        s0 = std::clamp<int64_t>(static_cast<int64_t>(fl), earliest, lines - 1);
        s1 = std::clamp<int64_t>(static_cast<int64_t>(fl) + 1, earliest, lines - 1);
      }
      const std::vector<double> a = columns(in[first + s0]);
      const std::vector<double> b = s1 == s0 ? a : columns(in[first + s1]);
      CutLine line{std::vector<uint8_t>(size_t{dstW} * 3), in[first].block};
      for (size_t i = 0; i < line.rgb.size(); ++i)
        line.rgb[i] = static_cast<uint8_t>(std::min(255.0, (1 - f) * a[i] + f * b[i]));
      out.push_back(std::move(line));
    }
    carried = ranPast ? 0 : double(lines) - (c0 + double(n) * vStep);
    first = end;
  }
  return out;
}

inline uint8_t Gray(const uint8_t* rgb) {
  return static_cast<uint8_t>((2126u * rgb[0] + 7151u * rgb[1] + 721u * rgb[2]) / 10000u);
}

inline constexpr uint8_t kHalftone[8][8] = {
    {127, 201, 174, 147, 120, 46, 73, 100}, {103, 83, 56, 110, 137, 157, 184, 130},
    {53, 19, 26, 90, 194, 228, 221, 151},   {76, 39, 32, 63, 164, 208, 215, 178},
    {117, 46, 70, 97, 124, 201, 171, 144},  {140, 161, 188, 134, 107, 86, 59, 113},
    {194, 228, 221, 154, 53, 19, 26, 93},   {167, 208, 215, 181, 80, 39, 32, 66},
};

// Floyd-Steinberg with the edge test; the line below is the block's next line (its own for
// the block's last), and the errors live in two rows of one buffer, as the stage keeps them.
inline std::vector<std::vector<bool>> Diffuse(const std::vector<std::vector<uint8_t>>& gray,
                                              const std::vector<uint32_t>& blocks) {
  const size_t w = gray.empty() ? 0 : gray[0].size();
  std::vector<int> e(2 * w + 2, -1);
  std::vector<std::vector<bool>> black(gray.size(), std::vector<bool>(w));
  for (size_t n = 0; n < gray.size(); ++n) {
    const bool last = n + 1 == gray.size() || blocks[n + 1] != blocks[n];
    const std::vector<uint8_t>& in = gray[n];
    const std::vector<uint8_t>& next = last ? in : gray[n + 1];
    int* A = n % 2 ? &e[0] : &e[w];
    int* B = n % 2 ? &e[w] : &e[0];
    for (size_t x = 0; x < w; ++x) {
      const bool end = x + 1 == w;
      const int a = 255 - in[x], b = 255 - next[x];
      const int c = end ? a : 255 - in[x + 1], d = end ? b : 255 - next[x + 1];
      const int ul = B[x], u = end ? B[x] : B[x + 1], ur = end ? B[x] : B[x + 2];
      int err = (7 * A[x] + 3 * ur + 5 * u + ul) / 16;
      if (std::abs(a - b) + std::abs(a - c) + std::abs(d - b) + std::abs(d - c) > 70) err = 0;
      const int v = a + err;
      black[n][x] = v >= 128;
      A[x + 1] = v > 255 ? 0 : v >= 128 ? v - 255 : v >= 0 ? v : 0;
    }
  }
  return black;
}

// Q3 YCC: per 2 x 2 block (top-left, bottom-left, top-right, bottom-right) the four lumas, then
// the mean Cr and Cb of the four pixels; a last odd line is dropped.
inline std::vector<uint8_t> ToQ3Ycc(const std::vector<CutLine>& lines, uint32_t w) {
  constexpr double kr = 0.299, kg = 0.587, kb = 0.114;
  std::vector<uint8_t> out;
  for (size_t y = 0; y + 1 < lines.size(); y += 2)
    for (uint32_t x = 0; x + 1 < w; x += 2) {
      const uint8_t* px[4] = {&lines[y].rgb[x * 3], &lines[y + 1].rgb[x * 3],
                              &lines[y].rgb[(x + 1) * 3], &lines[y + 1].rgb[(x + 1) * 3]};
      int cr = 0, cb = 0;
      for (const uint8_t* p : px) {
        const double luma = kr * p[0] + kg * p[1] + kb * p[2];
        out.push_back(static_cast<uint8_t>(std::clamp(luma, 0.0, 255.0)));
        cr += static_cast<int>((p[0] - luma) / (2 - 2 * kr) - 128);
        cb += static_cast<int>((p[2] - luma) / (2 - 2 * kb) - 128);
      }
      out.push_back(static_cast<uint8_t>(cr / 4));
      out.push_back(static_cast<uint8_t>(cb / 4));
    }
  return out;
}

// The side as the host should receive it, line after line.
inline std::vector<uint8_t> Model(const Request& r, uint32_t sheet, uint32_t side,
                                  uint32_t sheetLines) {
  std::vector<CutLine> lines = Cut(r, sheet, side, sheetLines);
  lines = r.scaler == Scaler::Bilinear ? ScaleBilinear(r, lines) : Scale(r, lines);
  const uint32_t w = r.Pixels();
  // The rear sensor sees the sheet from behind: its lines are mirrored after the scaling.
  if (side)
    for (CutLine& l : lines)
      for (uint32_t x = 0; x < w / 2; ++x)
        std::swap_ranges(l.rgb.begin() + x * 3, l.rgb.begin() + x * 3 + 3,
                         l.rgb.begin() + (w - 1 - x) * 3);
  std::vector<uint8_t> out;
  if (r.mode == 4) {
    for (const CutLine& l : lines) out.insert(out.end(), l.rgb.begin(), l.rgb.end());
    return out;
  }
  if (r.mode == 6) return ToQ3Ycc(lines, w);
  std::vector<std::vector<uint8_t>> gray;
  std::vector<uint32_t> blocks;
  for (const CutLine& l : lines) {
    gray.emplace_back(w);
    for (uint32_t x = 0; x < w; ++x) gray.back()[x] = Gray(&l.rgb[x * 3]);
    blocks.push_back(l.block);
  }
  if (r.mode == 2) {
    // 16-bit gray is each 8-bit sample twice.
    for (const auto& g : gray)
      for (const uint8_t v : g) out.insert(out.end(), r.bits == 16 ? 2 : 1, v);
    return out;
  }
  std::vector<std::vector<bool>> black(gray.size(), std::vector<bool>(w));
  if (r.binary == Binary::Diffusion) black = Diffuse(gray, blocks);
  for (size_t y = 0; y < gray.size(); ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t limit = r.binary == Binary::Halftone ? kHalftone[y % 8][x % 8] : 128;
      if (r.binary != Binary::Diffusion) black[y][x] = gray[y][x] <= limit;
    }
  for (const auto& row : black) {
    std::vector<uint8_t> bytes(w / 8);
    for (uint32_t x = 0; x < w; ++x)
      if (row[x]) bytes[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

// The colour a side is padded with after its end: the background strip as the page's own
// conversion makes it (the rear of a duplex sheet takes the front's, a rear-only page has the
// rear's own); black for binary pages.
// Q3 YCC pads with the mid gray of the gamma tables as four lumas and neutral chroma; 16-bit
// gray with samples of the 8-bit value.
inline std::vector<uint8_t> Padding(const Request& r) {
  const uint8_t s = kStrip[r.method == 5 ? 1 : 0];
  if (r.mode == 4) return {s, s, s};
  if (r.mode == 6) return {220, 220, 220, 220, 128, 128};
  const uint8_t strip[3] = {s, s, s};
  if (r.mode == 2 && r.bits == 16) return {Gray(strip), 0};
  if (r.mode == 2) return {Gray(strip)};
  return {0xFF};
}

// ---- The host ----

// Under TSan (KQ_SCAN_SAMPLE set) the long tables of pages run a sample of their rows: the
// job's threads take the same roads in each, and every byte is checked by the full run.
inline bool ScanSampled() { return std::getenv("KQ_SCAN_SAMPLE") != nullptr; }
inline bool InScanSample(const char* what, std::initializer_list<const char*> sample) {
  if (!ScanSampled()) return true;
  return std::any_of(sample.begin(), sample.end(),
                     [what](const char* s) { return std::strcmp(s, what) == 0; });
}

// Ends the test program when a case does not finish in time: a hang inside the driver can be
// neither undone nor left behind, so it fails the run at once instead of stalling it.
class Deadline {
 public:
  Deadline(const char* what, int seconds) : what_(what) {
    watcher_ = std::thread([this, seconds] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!done_.wait_for(lock, std::chrono::seconds(seconds), [this] { return finished_; })) {
        std::fprintf(stderr, "FAILED: %s did not finish within %d s\n", what_, seconds);
        std::fflush(stderr);
        std::_Exit(1);
      }
    });
  }
  ~Deadline() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    done_.notify_all();
    watcher_.join();
  }

 private:
  const char* what_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread watcher_;
};

// A status pair as the status exports report it: the short code and the detail code.
struct Pair {
  uint32_t status = 0, detail = 0;
  bool operator==(const Pair&) const = default;
};
inline std::ostream& operator<<(std::ostream& o, const Pair& p) {
  return o << p.status << "/" << p.detail;
}

struct Side {
  std::vector<uint8_t> image;
  bool started = false, ended = false;
  bool failed = false;  // a call stored a status and zero-filled the rest
  Pair failure;         // the pair after that call
  Pair notice;          // the pair a call handed over as a notice, the data complete
  uint32_t notices = 0; // the calls that handed one over
  bool paddingOk = true;
  uint64_t padding = 0;
};

// What a job delivered: its pages in order, and how it ended.
struct Job {
  std::vector<Side> pages;
  std::vector<int32_t> stops;  // StopScan's result per page
  Pair stopPair;               // the pair after the last StopScan
  std::vector<Pair> stopPairs; // the pair after each StopScan
  bool startFailed = false;    // a StartScan failed (not for an empty feeder at the end)
  Pair startPair;
};

class HostScan : public ::testing::Test {
 protected:
  void SetUp() override {
    access_ = plat::DynamicLibrary::Load(KQ_ACCESS_FILE_NAME);
    ASSERT_NE(access_, nullptr);
    lib_ = plat::DynamicLibrary::Load(KQ_DRIVER_FILE_NAME);
    ASSERT_NE(lib_, nullptr);
    load_ = reinterpret_cast<LoadScenarioFn>(access_->Symbol("NvUSBSim_LoadScenario"));
    ASSERT_NE(load_, nullptr);
    Bind(initializeDriver, "InitializeDriver");
    Bind(terminateDriver, "TerminateDriver");
    Bind(initializeScanner, "InitializeScanner");
    Bind(selectDevice, "SelectDevice");
    Bind(setScanParameter, "SetScanParameter");
    Bind(setSpeedMode, "SetSpeedMode");
    Bind(startScanJob, "StartScanJob");
    Bind(startScan, "StartScan");
    Bind(readScanEx2, "ReadScanEx2");
    Bind(stopScan, "StopScan");
    Bind(endScanJob, "EndScanJob");
    Bind(getEOPStatus, "GetEOPStatus");
    Bind(getLastStatusCode, "GetLastStatusCode");
    Bind(getScannerStatus, "GetScannerStatus");
    Bind(doCancel, "DoCancel");
    Bind(setBatchScanParameter, "SetBatchScanParameter");
    Bind(getADFStatus, "GetADFStatus");
  }
  void TearDown() override {
    if (started_) EXPECT_EQ(terminateDriver(), 1);
    if (!scenarioFile_.empty()) std::remove(scenarioFile_.c_str());
  }
  template <class Fn>
  void Bind(Fn& fn, const char* name) {
    fn = reinterpret_cast<Fn>(lib_->Symbol(name));
    ASSERT_NE(fn, nullptr) << name;
  }

  // The default scanner with the scenario's further lines, then the driver up to the scanner.
  void Start(const std::string& scenario) {
    const char* folder = std::getenv("KQ_TEST_TMP");
    scenarioFile_ = (folder ? std::string(folder) + "/" : plat::TempFolder()) + "scan.scn";
    std::ofstream(scenarioFile_) << "device serial=RM305XT-0001\n" << scenario;
    ASSERT_EQ(load_(scenarioFile_.c_str()), 1);
    ASSERT_EQ(selectDevice(""), 1);
    ASSERT_EQ(initializeDriver(), 1);
    started_ = true;
    ASSERT_EQ(initializeScanner(), 1) << LastStatus();
  }

  int32_t LastStatus() {
    int32_t code = 0;
    getLastStatusCode(0, &code);
    return code;
  }

  Pair Status() {
    uint8_t status = 0;
    int32_t detail = 0;
    getScannerStatus(0, 0, 0, &status);
    getLastStatusCode(0, &detail);
    return {status, static_cast<uint32_t>(detail)};
  }

  // Reads one side until its end, and one call more, which pads only; or until a call fails.
  // Image bytes are what each call reports as the page's; what follows the end must be the
  // padding colour. afterCall runs after every call (a fault the host injects mid-page).
  Side ReadSide(uint64_t sideBytes, const std::vector<uint8_t>& pad,
                const std::function<void(uint64_t delivered)>& afterCall = {}) {
    Side side;
    std::vector<uint8_t> buffer(readSize_);
    const uint64_t bound = sideBytes / buffer.size() + 4;
    uint64_t padPhase = 0;
    for (uint64_t call = 0; call < bound; ++call) {
      const bool endedBefore = side.ended;
      IOStatus2 s{};
      s.dwSize = sizeof s;
      s.dwFlags = 0x10000000u;
      s.pBuffer = buffer.data();
      s.dwBufferSize = static_cast<uint32_t>(buffer.size());
      const bool ok = readScanEx2(&s) == 1;
      side.failed = !ok && s.dwReturnsize < s.dwBufferSize;
      if (!ok) (side.failed ? side.failure : side.notice) = Status();
      if (!ok && !side.failed) ++side.notices;
      side.started |= (s.bStatus[0] & 0x84) == 0x84;
      side.ended |= (s.bStatus[0] & 0x82) == 0x82;
      uint32_t padFrom = 0;
      if (!endedBefore) {
        const uint32_t at = s.dwEffectiveOffset, n = s.dwEffectiveSize;
        side.image.insert(side.image.end(), buffer.begin() + at, buffer.begin() + at + n);
        padFrom = side.ended ? at + n : s.dwReturnsize;
      }
      for (uint32_t i = padFrom; i < s.dwReturnsize; ++i, ++padPhase)
        if (buffer[i] != pad[padPhase % pad.size()]) side.paddingOk = false;
      side.padding += s.dwReturnsize - padFrom;
      if (side.failed || endedBefore) break;
      EXPECT_EQ(s.dwReturnsize, s.dwBufferSize) << "call " << call;
      if (afterCall) afterCall(side.image.size());
    }
    return side;
  }

  // A job of up to maxPages pages in page mode: it stops after a page that failed, a StopScan
  // that ended it with a failure (not one that answered 0 with the pair goOnAfter, a notice the
  // job goes on after), or a StartScan that failed.
  Job RunJob(const Request& r, uint32_t maxPages,
             const std::function<void(uint32_t page, uint64_t delivered)>& afterCall = {},
             Pair goOnAfter = {}) {
    Job job;
    ScanParameter p = r.Record();
    EXPECT_EQ(setScanParameter(&p), 1) << LastStatus();
    EXPECT_EQ(startScanJob(), 1);
    for (uint32_t page = 0; page < maxPages; ++page) {
      if (startScan() != 1) {
        job.startFailed = true;
        job.startPair = Status();
        break;
      }
      std::function<void(uint64_t)> hook;
      if (afterCall) hook = [&](uint64_t delivered) { afterCall(page, delivered); };
      job.pages.push_back(ReadSide(uint64_t{r.LineBytes()} * r.Lines(), Padding(r), hook));
      job.stops.push_back(stopScan());
      job.stopPair = Status();
      job.stopPairs.push_back(job.stopPair);
      const bool notice = goOnAfter != Pair{} && job.stopPair == goOnAfter;
      if (job.pages.back().failed || (job.stops.back() != 1 && !notice)) break;
    }
    EXPECT_EQ(endScanJob(), 1);
    return job;
  }

  void CheckSide(const Request& r, uint32_t sheet, uint32_t side, const Side& got,
                 uint32_t sheetLines = 1u << 30) {
    SCOPED_TRACE(std::string(r.what) + ", sheet " + std::to_string(sheet) +
                 (side ? " rear" : " front"));
    const std::vector<uint8_t> want = Model(r, sheet, side, sheetLines);
    EXPECT_FALSE(got.failed) << got.failure;
    EXPECT_TRUE(got.ended);
    EXPECT_TRUE(got.paddingOk);
    EXPECT_GT(got.padding, 0u);
    ASSERT_EQ(got.image.size(), want.size());
    const uint32_t lineBytes = r.LineBytes();
    int bad = 0;
    for (size_t i = 0; i < want.size() && bad < 5; ++i)
      if (got.image[i] != want[i])
        ADD_FAILURE() << "byte " << i % lineBytes << " of line " << i / lineBytes << ": "
                      << int(got.image[i]) << " want " << int(want[i]) << (++bad, "");
  }

  LoadScenarioFn load_ = nullptr;
  decltype(&InitializeDriver) initializeDriver = nullptr;
  decltype(&TerminateDriver) terminateDriver = nullptr;
  decltype(&InitializeScanner) initializeScanner = nullptr;
  decltype(&SelectDevice) selectDevice = nullptr;
  decltype(&SetScanParameter) setScanParameter = nullptr;
  decltype(&SetSpeedMode) setSpeedMode = nullptr;
  decltype(&StartScanJob) startScanJob = nullptr;
  decltype(&StartScan) startScan = nullptr;
  decltype(&ReadScanEx2) readScanEx2 = nullptr;
  decltype(&StopScan) stopScan = nullptr;
  decltype(&EndScanJob) endScanJob = nullptr;
  decltype(&GetEOPStatus) getEOPStatus = nullptr;
  decltype(&GetLastStatusCode) getLastStatusCode = nullptr;
  decltype(&GetScannerStatus) getScannerStatus = nullptr;
  decltype(&DoCancel) doCancel = nullptr;
  decltype(&SetBatchScanParameter) setBatchScanParameter = nullptr;
  decltype(&GetADFStatus) getADFStatus = nullptr;
  std::unique_ptr<plat::DynamicLibrary> access_, lib_;
  std::string scenarioFile_;
  bool started_ = false;
  size_t readSize_ = 48 * 1024 + 7;  // not a whole number of lines or pixels
};

// A case's test name from what it does: "duplex: rear paper jam" is duplex_rear_paper_jam.
inline std::string CaseName(const char* what) {
  std::string name;
  for (; *what; ++what) {
    if (std::isalnum(static_cast<unsigned char>(*what)))
      name += *what;
    else if (!name.empty() && name.back() != '_')
      name += '_';
  }
  return name;
}

}  // namespace hostscan
