// The scan road through the exports against the simulated scanner, with the host's plan and
// the device's image answers from the input: sides, mode, window, read size and feeder of the
// job, and per image READ a cut block (empty, short, ending inside a line) or a bad ready
// record. Every side that comes out sound must be the device's content line for line, and a
// side that fails must have delivered only true bytes of it; anything else stops the run.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "rm305xt/rm305xt.h"
#include "sim/bus.h"
#include "sim/scenario.h"
#include "sim/test_sheet.h"
#include "sim_library.h"

namespace {

// ---- The device's content and the host's window of it ----

// The simulator's colour page at 300 dpi across its 2592-pixel sensor, its test sheet; the
// RM-305XT puts a request at the sensor's fourth pixel, after the background strip, the rear
// lagging behind.
constexpr uint32_t kSensorPixels = 2592;
constexpr uint32_t kDeviceLineBytes = kSensorPixels * 3;
constexpr uint32_t kSensorLeft = 4;
constexpr uint32_t kBackgroundLines = 11;
constexpr uint32_t kRearLag = 125;
// The host's window at most, in lines from the sheet's top.
constexpr uint32_t kMaxTop = 40;
constexpr uint32_t kMaxLength = 200;

// Line y of a side of the device's page, drawn by the simulator's own test sheet for the
// driver's window: 300 dpi colour from the sensor's origin, the background lines first, down to
// the last line a window reaches.
const uint8_t* DeviceLine(uint32_t sheet, uint32_t side, uint32_t y) {
  static sim::TestSheet drawn([] {
    sim::PageFormat f;
    f.width = kSensorPixels;
    f.bytesPerPixel = 3;
    f.lines = kBackgroundLines + kMaxTop + kRearLag + kMaxLength;
    f.backgroundLines = kBackgroundLines;
    f.xRes = f.yRes = 300;
    return f;
  }());
  drawn.SetSheet(sheet);
  return drawn.Line(side, y);
}

struct Plan {
  bool duplex = false, gray = false;
  uint16_t left = 0, top = 0, width = 8, length = 1;
  uint32_t readSize = 4096;
  std::vector<uint32_t> sheetLines;  // whole lines of each sheet's sides

  ScanParameter Record() const {
    ScanParameter p{};
    p.ScanMode = gray ? 2 : 4;
    p.BitPerPixel = gray ? 8 : 24;
    p.ScanMethod = duplex ? 4 : 1;
    p.XRes = p.YRes = 300;
    p.Left = left;
    p.Top = top;
    p.Width = width;
    p.Length = length;
    p.PixelNum = width;
    p.LineNum = length;
    p.EnableBatchScan = 1;
    return p;
  }
};

std::vector<uint8_t> Model(const Plan& plan, uint32_t sheet, uint32_t side) {
  const uint32_t top = kBackgroundLines + plan.top + (side ? kRearLag : 0);
  const uint32_t w = plan.width;
  std::vector<uint8_t> out;
  std::vector<uint8_t> rgb(size_t{w} * 3);
  for (uint32_t y = top; y < top + plan.length && y < plan.sheetLines[sheet]; ++y) {
    std::memcpy(rgb.data(), DeviceLine(sheet, side, y) + (kSensorLeft + plan.left) * 3, rgb.size());
    // The rear sensor sees the sheet from behind.
    if (side)
      for (uint32_t x = 0; x < w / 2; ++x)
        std::swap_ranges(rgb.begin() + x * 3, rgb.begin() + x * 3 + 3,
                         rgb.begin() + (w - 1 - x) * 3);
    if (!plan.gray) {
      out.insert(out.end(), rgb.begin(), rgb.end());
      continue;
    }
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* p = &rgb[size_t{x} * 3];
      out.push_back(static_cast<uint8_t>((2126u * p[0] + 7151u * p[1] + 721u * p[2]) / 10000u));
    }
  }
  return out;
}

// ---- The input ----

uint32_t BlockBytes(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0:
      return 0;
    case 1:
      return in.ConsumeIntegralInRange<uint32_t>(1, 2 * kDeviceLineBytes);
    case 2: {  // a few lines and a little more or less
      const uint32_t lines = in.ConsumeIntegralInRange<uint32_t>(1, 300);
      const int32_t d = in.ConsumeIntegralInRange<int32_t>(-3, 3);
      return static_cast<uint32_t>(std::max<int64_t>(0, int64_t{lines} * kDeviceLineBytes + d));
    }
    case 3:
      return 1028527;
    default:
      return in.ConsumeIntegralInRange<uint32_t>(1, 3000000);
  }
}

std::string Scenario(FuzzedDataProvider& in, Plan* plan) {
  plan->duplex = in.ConsumeBool();
  plan->gray = in.ConsumeBool();
  plan->width = static_cast<uint16_t>(8 * in.ConsumeIntegralInRange<uint32_t>(1, 300));
  plan->left = static_cast<uint16_t>(in.ConsumeIntegralInRange<uint32_t>(0, 2400 - plan->width));
  plan->top = static_cast<uint16_t>(in.ConsumeIntegralInRange<uint32_t>(0, kMaxTop));
  plan->length = static_cast<uint16_t>(in.ConsumeIntegralInRange<uint32_t>(1, kMaxLength));
  plan->readSize = in.ConsumeIntegralInRange<uint32_t>(1, 200000);
  const uint32_t sheets = in.ConsumeIntegralInRange<uint32_t>(1, 2);
  std::string text =
      "device serial=RM305XT-0001\nsheets " + std::to_string(sheets) + "\nsheet-lines";
  for (uint32_t i = 0; i < sheets; ++i) {
    uint32_t lines = in.ConsumeIntegralInRange<uint32_t>(1, 300);
    // Duplex sheets hold both windows: a sheet that ends inside the rear's lag is another
    // road than the blocks this target is about.
    if (plan->duplex)
      lines = std::max<uint32_t>(lines, kBackgroundLines + plan->top + plan->length + kRearLag);
    plan->sheetLines.push_back(lines);
    text += " " + std::to_string(lines);
    if (in.ConsumeBool())
      text += "+" + std::to_string(in.ConsumeIntegralInRange<uint32_t>(1, kDeviceLineBytes - 1));
  }
  text += "\n";
  for (int i = in.ConsumeIntegralInRange(0, 8); i > 0; --i) {
    const uint32_t n = in.ConsumeIntegralInRange<uint32_t>(1, 24);
    const uint32_t times = in.ConsumeIntegralInRange<uint32_t>(1, 3);
    const std::string at = " n=" + std::to_string(n) + " times=" + std::to_string(times);
    switch (in.ConsumeIntegralInRange(0, 5)) {
      case 0:
        text += "fault record" + at + " addr=0\n";
        break;
      case 1: {
        // An aborted or unknown ready record (0 would poll for good, 3 is a true page end).
        const uint32_t status = in.ConsumeIntegralInRange<uint32_t>(4, 8);
        text += "fault record" + at + " status=" + std::to_string(status == 8 ? 2 : status) + "\n";
        break;
      }
      default:
        text += "fault block" + at + " bytes=" + std::to_string(BlockBytes(in)) + "\n";
        break;
    }
  }
  return text;
}

// What the run was, for the finding's report.
std::string g_runText;

[[noreturn]] void Finding(const char* what, uint32_t page, size_t at, size_t got, size_t want) {
  std::fprintf(stderr, "scan road: %s, page %u: byte %zu, %zu bytes delivered, %zu expected\n%s",
               what, page, at, got, want, g_runText.c_str());
  std::abort();
}

// One side: reads until its end, one call more, or a failing call; the page's bytes are what
// each call reports as the page's.
struct Side {
  std::vector<uint8_t> image;
  bool ended = false, failed = false;
};

Side ReadSide(const Plan& plan, uint64_t bound) {
  Side side;
  std::vector<uint8_t> buffer(plan.readSize);
  for (uint64_t call = 0; call < bound; ++call) {
    const bool endedBefore = side.ended;
    IOStatus2 s{};
    s.dwSize = sizeof s;
    s.dwFlags = 0x10000000u;
    s.pBuffer = buffer.data();
    s.dwBufferSize = static_cast<uint32_t>(buffer.size());
    const bool ok = ReadScanEx2(&s) == 1;
    side.failed = !ok && s.dwReturnsize < s.dwBufferSize;
    side.ended |= (s.bStatus[0] & 0x82) == 0x82;
    if (!endedBefore) {
      const uint64_t at = s.dwEffectiveOffset, n = s.dwEffectiveSize;
      if (at + n > buffer.size()) Finding("effective bytes beyond the buffer", 0, at, n, 0);
      side.image.insert(side.image.end(), buffer.begin() + at, buffer.begin() + at + n);
    }
    if (side.failed || endedBefore) break;
  }
  return side;
}

void RunJob(const Plan& plan) {
  ScanParameter p = plan.Record();
  if (SetScanParameter(&p) != 1) return;
  if (StartScanJob() != 1) return;
  const uint32_t sides = plan.duplex ? 2 : 1;
  const uint32_t pages = static_cast<uint32_t>(plan.sheetLines.size()) * sides;
  const uint64_t sideBytes = uint64_t{plan.width} * (plan.gray ? 1 : 3) * plan.length;
  for (uint32_t page = 0; page < pages; ++page) {
    if (StartScan() != 1) break;
    const Side got = ReadSide(plan, sideBytes / plan.readSize + 4);
    const std::vector<uint8_t> want = Model(plan, page / sides, page % sides);
    const size_t common = std::min(got.image.size(), want.size());
    const auto diff = std::mismatch(got.image.begin(), got.image.begin() + common, want.begin());
    const size_t at = static_cast<size_t>(diff.first - got.image.begin());
    if (at < common)
      Finding("a delivered byte is not the device's", page, at, got.image.size(), want.size());
    if (got.image.size() > want.size())
      Finding("more bytes than the device's", page, common, got.image.size(), want.size());
    if (!got.failed && got.ended && got.image.size() != want.size())
      Finding("a sound page is short", page, common, got.image.size(), want.size());
    const int32_t stopped = StopScan();
    if (got.failed || !got.ended || stopped != 1) break;
  }
  EndScanJob();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Locks of this process only, in a folder of its own.
  char dir[] = "/tmp/kq-fuzz-locks-XXXXXX";
  if (mkdtemp(dir)) setenv("KQDRV_LOCK_DIR", dir, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  Plan plan;
  const std::string text = Scenario(in, &plan);
  g_runText = text + "host: " + (plan.duplex ? "duplex " : "simplex ") +
              (plan.gray ? "gray" : "colour") + " left " + std::to_string(plan.left) + " top " +
              std::to_string(plan.top) + " width " + std::to_string(plan.width) + " length " +
              std::to_string(plan.length) + " read " + std::to_string(plan.readSize) + "\n";
  sim::Scenario scenario;
  std::string error;
  if (!sim::Scenario::Parse(text, &scenario, &error)) {
    std::fprintf(stderr, "scan road: scenario refused: %s\n%s", error.c_str(), text.c_str());
    std::abort();
  }
  sim::Bus bus(scenario);
  const testsim::ScopedSimLibrary library(&bus);
  if (SelectDevice("") == 1 && InitializeDriver() == 1 && InitializeScanner() == 1) RunJob(plan);
  TerminateDriver();
  return 0;
}
