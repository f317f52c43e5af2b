// The scan demo program run as a user runs it, against the simulated scanner: the files it
// writes are read back and every byte is checked against the host scan test's model of the
// request.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "host_scan_support.h"

namespace {

struct Image {
  std::string magic;
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> data;
};

// Reads the files as the demo writes them: magic, width and height, a maxval of 255 except
// for bitmaps, one newline, then the raster and nothing after it.
bool ReadPnm(const std::string& path, Image* image, std::string* why) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  if (!f) return *why = "missing", false;
  std::vector<uint8_t> bytes(static_cast<size_t>(f.tellg()));
  f.seekg(0);
  if (!f.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
    return *why = "unreadable", false;
  const std::string text(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 64));
  char magic[3] = {};
  unsigned w = 0, h = 0, maxval = 0;
  int used = 0;
  if (std::sscanf(text.c_str(), "%2s\n%u %u\n%n", magic, &w, &h, &used) != 3 || used == 0)
    return *why = "bad header", false;
  image->magic = magic;
  const std::string end = text.substr(used);
  if (image->magic != "P4") {
    int more = 0;
    if (std::sscanf(end.c_str(), "%u\n%n", &maxval, &more) != 1 || maxval != 255 || more == 0)
      return *why = "bad maxval", false;
    used += more;
  }
  image->width = w;
  image->height = h;
  const size_t bpp = image->magic == "P6" ? 3 : 1;
  const size_t lineBytes = image->magic == "P4" ? (size_t{w} + 7) / 8 : bpp * w;
  if (bytes.size() != used + lineBytes * h)
    return *why = "raster of " + std::to_string(bytes.size() - used) + " bytes", false;
  image->data.assign(bytes.begin() + used, bytes.end());
  return true;
}

// The default feeder's sheets are longer than an A4 window with its lead-in.
constexpr uint32_t kWholeSheet = 0xFFFFFFFFu;

// The first byte where the file differs from the model by more than the tolerance, or a size
// mismatch; empty when none does.
std::string Difference(const Image& im, const std::vector<uint8_t>& want, int tolerance) {
  if (im.data.size() != want.size())
    return std::to_string(im.data.size()) + " bytes, want " + std::to_string(want.size());
  const auto d = std::mismatch(im.data.begin(), im.data.end(), want.begin(),
                               [&](uint8_t a, uint8_t b) { return std::abs(a - b) <= tolerance; });
  if (d.first == im.data.end()) return "";
  const size_t at = static_cast<size_t>(d.first - im.data.begin());
  const size_t lineBytes = im.data.size() / im.height;
  return "line " + std::to_string(at / lineBytes) + " byte " + std::to_string(at % lineBytes) +
         ": " + std::to_string(*d.first) + ", want " + std::to_string(*d.second);
}

std::string TestFolder() {
  const std::string dir = plat::GetEnv("KQ_TEST_TMP");
  return dir.empty() ? plat::TempFolder() : dir + plat::PathSeparator();
}

std::string Program(const char* file = KQ_KQSCAN_FILE_NAME) {
  const std::string self = plat::CurrentProgramPath();
  return self.substr(0, self.find_last_of("/\\") + 1) + file;
}

// Runs the program with these arguments and the scenario text (empty: the default scanner);
// returns its exit code.
int RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::string& scenario = "") {
  static std::list<std::string> settings;  // putenv keeps each pointer
  std::string path;
  if (!scenario.empty()) {
    path = TestFolder() + "scenario.scn";
    std::ofstream(path) << scenario;
  }
  settings.push_back("NVUSB_SIM_SCENARIO=" + path);
  putenv(settings.back().data());
  plat::ChildProcess child;
  if (!plat::SpawnProcess(program, args, &child)) return -1;
  return plat::WaitProcess(&child);
}

int RunDemo(const std::vector<std::string>& args, const std::string& scenario = "") {
  return RunProgram(Program(), args, scenario);
}

std::string PageFile(const std::string& folder, uint32_t sheet, const char* side,
                     const char* extension) {
  char name[64];
  std::snprintf(name, sizeof name, "page-%03u-%s.%s", sheet, side, extension);
  return folder + plat::PathSeparator() + name;
}

struct Case {
  const char* name;
  std::vector<std::string> options;
  const char* magic;
  const char* extension;
  uint32_t sides, sheets;
  hostscan::Request request;  // what the options ask the driver for: the model's input
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Demo : public ::testing::TestWithParam<Case> {};

TEST_P(Demo, WritesEverySideAsTheModelOfTheRequest) {
  const Case& c = GetParam();
  const std::string out = TestFolder() + c.name;
  std::filesystem::remove_all(out);  // no page of an earlier run may stand in
  std::vector<std::string> args = c.options;
  args.insert(args.end(), {"--out", out});
  ASSERT_EQ(RunDemo(args), 0);
  const char* sideNames[] = {"front", "rear"};
  for (uint32_t side = 0; side < c.sides; ++side) {
    for (uint32_t sheet = 1; sheet <= c.sheets; ++sheet) {
      const std::string path = PageFile(out, sheet, sideNames[side], c.extension);
      Image im;
      std::string why;
      ASSERT_TRUE(ReadPnm(path, &im, &why)) << path << ": " << why;
      EXPECT_EQ(im.magic, c.magic) << path;
      EXPECT_EQ(im.width, c.request.Pixels()) << path;
      ASSERT_EQ(im.height, c.request.Lines()) << path;
      const std::vector<uint8_t> want = hostscan::Model(c.request, sheet - 1, side, kWholeSheet);
      EXPECT_EQ(Difference(im, want, hostscan::Tolerance(c.request)), "") << path;
    }
    // Nothing beyond the sheets asked for or in the feeder.
    EXPECT_FALSE(plat::FileExists(PageFile(out, c.sheets + 1, sideNames[side], c.extension)));
  }
  if (c.sides == 1) EXPECT_FALSE(plat::FileExists(PageFile(out, 1, "rear", c.extension)));
  if (!HasFailure()) std::filesystem::remove_all(out);
}

// An A4 window at the top left of the sheet, as the demo asks for it. The demo leaves the
// driver's speed mode as it starts, so other resolutions than the scan's are scaled bilinearly.
hostscan::Request A4(uint8_t mode, uint8_t bits, uint8_t method, uint16_t dpi,
                     hostscan::Binary binary = hostscan::Binary::None) {
  hostscan::Request r{"A4", mode, bits, method, dpi, 0, 0, 2480, 3508, binary};
  if (dpi != 300) r.scaler = hostscan::Scaler::Bilinear;
  return r;
}

INSTANTIATE_TEST_SUITE_P(
    Kqscan, Demo,
    ::testing::Values(
        Case{"default", {}, "P6", "ppm", 2, 3, A4(4, 24, 4, 300)},
        Case{"gray", {"--mode", "gray", "--simplex", "--pages", "2"}, "P5", "pgm", 1, 2,
             A4(2, 8, 1, 300)},
        Case{"binary", {"--mode=binary", "--simplex", "--pages=1"}, "P4", "pbm", 1, 1,
             A4(0, 1, 1, 300, hostscan::Binary::Threshold)},
        // 2480 columns to 1648 and 3508 lines to 2338, both sides.
        Case{"gray200", {"--mode", "gray", "--dpi", "200", "--pages", "1"}, "P5", "pgm", 2, 1,
             A4(2, 8, 4, 200)}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(KqscanFailure, ExitsNonZeroAndWritesNothingWhenTheScanCannotGoOn) {
  struct Row {
    const char* name;
    std::vector<std::string> options;
    const char* scenario;
    int exitCode;
  };
  const Row rows[] = {
      {"empty", {}, "device\nsheets 0\n", 1},
      {"none", {}, "# no scanner\n", 1},
      {"lost", {"--simplex"}, "device\nfault unplug fn=MemoryRead n=3\n", 1},
      {"usage", {"--dpi", "5000"}, "", 2},
      {"unknown", {"--colour"}, "", 2},
  };
  for (const Row& r : rows) {
    const std::string out = TestFolder() + "failure-" + r.name;
    std::filesystem::remove_all(out);
    std::vector<std::string> args = r.options;
    args.insert(args.end(), {"--out", out});
    EXPECT_EQ(RunDemo(args, r.scenario), r.exitCode) << r.name;
    EXPECT_FALSE(plat::FileExists(PageFile(out, 1, "front", "ppm"))) << r.name;
  }
}

// The smallest host, written with the calls a host writer is told of: its one gray page is the
// page the model gives for that request.
TEST(Kqmini, ScansOneGrayPageWithTheDocumentedCalls) {
  const std::string out = TestFolder() + "kqmini.pgm";
  plat::RemoveFile(out);
  ASSERT_EQ(RunProgram(Program(KQ_KQMINI_FILE_NAME), {out}), 0);
  Image im;
  std::string why;
  ASSERT_TRUE(ReadPnm(out, &im, &why)) << why;
  const hostscan::Request r = A4(2, 8, 1, 300);
  EXPECT_EQ(im.magic, "P5");
  EXPECT_EQ(im.width, r.Pixels());
  ASSERT_EQ(im.height, r.Lines());
  EXPECT_EQ(Difference(im, hostscan::Model(r, 0, 0, kWholeSheet), hostscan::Tolerance(r)), "");
}

}  // namespace
