// The scan demo program run as a user runs it, against the simulated scanner: the files it
// writes are read back and every pixel is checked against the device's page pattern.
#include <gtest/gtest.h>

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

// The device's pattern: (x + 3y + 85 channel + 17 sheet + 128 side) mod 256, with x and y on
// the device's page. The delivered window starts at a fixed place on the page, so one base per
// side places every pixel of every sheet; the rear comes mirrored, so its x runs backwards.
struct Pattern {
  uint8_t base = 0;
  uint32_t sheet = 0, side = 0;
  uint8_t At(uint32_t x, uint32_t y, uint32_t channel) const {
    const uint32_t dx = side == 0 ? x : 0u - x;
    return static_cast<uint8_t>(base + dx + 3 * y + 85 * channel + 17 * sheet);
  }
};

// Gray is the luma of the colour pixel (weights 0.2126, 0.7152, 0.0722), give or take one for
// rounding; a bitmap is that gray cut at the driver's fixed threshold: up to 128 black (1).
// Pixels whose luma lies within rounding of the threshold are not judged. detail, when given,
// says how a pixel differs.
enum class Verdict { Match, Differs, Unjudged };
Verdict Judge(const Image& im, const Pattern& p, uint32_t x, uint32_t y, std::string* detail) {
  if (im.magic[1] == '6') {
    for (uint32_t c = 0; c < 3; ++c) {
      const uint8_t got = im.data[(size_t{y} * im.width + x) * 3 + c];
      if (got != p.At(x, y, c)) {
        if (detail)
          *detail = "channel " + std::to_string(c) + ": " + std::to_string(got) + ", want " +
                  std::to_string(p.At(x, y, c));
        return Verdict::Differs;
      }
    }
    return Verdict::Match;
  }
  const int64_t luma = 2126 * p.At(x, y, 0) + 7152 * p.At(x, y, 1) + 722 * p.At(x, y, 2);
  if (im.magic[1] == '5') {
    const int64_t got = im.data[size_t{y} * im.width + x];
    if (got * 10000 - luma <= 10000 && luma - got * 10000 <= 10000) return Verdict::Match;
    if (detail) *detail = std::to_string(got) + ", want " + std::to_string(luma / 10000.0);
    return Verdict::Differs;
  }
  const size_t lineBytes = (size_t{im.width} + 7) / 8;
  const int got = (im.data[y * lineBytes + x / 8] >> (7 - x % 8)) & 1;
  if (luma > 1270000 && luma < 1300000) return Verdict::Unjudged;
  if (got == (luma <= 1270000 ? 1 : 0)) return Verdict::Match;
  if (detail) *detail = std::to_string(got) + " for luma " + std::to_string(luma / 10000.0);
  return Verdict::Differs;
}

// Mismatches in the lines [from, to), at most a few of them described.
uint32_t Mismatches(const Image& im, const Pattern& p, uint32_t from, uint32_t to,
                    std::vector<std::string>* described) {
  uint32_t bad = 0;
  std::string detail;
  for (uint32_t y = from; y < to; ++y)
    for (uint32_t x = 0; x < im.width; ++x) {
      const bool describe = described && bad < 3;
      if (Judge(im, p, x, y, describe ? &detail : nullptr) != Verdict::Differs) continue;
      if (describe)
        described->push_back("pixel " + std::to_string(x) + "," + std::to_string(y) + " " + detail);
      ++bad;
    }
  return bad;
}

// The base that makes the first line follow the pattern; false when none does.
bool FindBase(const Image& im, uint32_t side, uint8_t* base) {
  for (uint32_t b = 0; b < 256; ++b) {
    const Pattern p{static_cast<uint8_t>(b), 0, side};
    if (Mismatches(im, p, 0, 1, nullptr) == 0) return *base = static_cast<uint8_t>(b), true;
  }
  return false;
}

std::string TestFolder() {
  const std::string dir = plat::GetEnv("KQ_TEST_TMP");
  return dir.empty() ? plat::TempFolder() : dir + plat::PathSeparator();
}

std::string Program() {
  const std::string self = plat::CurrentProgramPath();
  return self.substr(0, self.find_last_of("/\\") + 1) + KQ_KQSCAN_FILE_NAME;
}

// Runs the demo with these arguments and the scenario text (empty: the default scanner);
// returns its exit code.
int RunDemo(const std::vector<std::string>& args, const std::string& scenario = "") {
  static std::list<std::string> settings;  // putenv keeps each pointer
  std::string path;
  if (!scenario.empty()) {
    path = TestFolder() + "scenario.scn";
    std::ofstream(path) << scenario;
  }
  settings.push_back("NVUSB_SIM_SCENARIO=" + path);
  putenv(settings.back().data());
  plat::ChildProcess child;
  if (!plat::SpawnProcess(Program(), args, &child)) return -1;
  return plat::WaitProcess(&child);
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
  uint32_t width, height;
  uint32_t sides, sheets;
  bool pixels;  // scaled pages are checked for their size only
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Demo : public ::testing::TestWithParam<Case> {};

TEST_P(Demo, WritesEverySideWithThePatternOfTheDevice) {
  const Case& c = GetParam();
  const std::string out = TestFolder() + c.name;
  std::filesystem::remove_all(out);  // no page of an earlier run may stand in
  std::vector<std::string> args = c.options;
  args.insert(args.end(), {"--out", out});
  ASSERT_EQ(RunDemo(args), 0);
  const char* sideNames[] = {"front", "rear"};
  for (uint32_t side = 0; side < c.sides; ++side) {
    uint8_t base = 0;
    for (uint32_t sheet = 1; sheet <= c.sheets; ++sheet) {
      const std::string path = PageFile(out, sheet, sideNames[side], c.extension);
      Image im;
      std::string why;
      ASSERT_TRUE(ReadPnm(path, &im, &why)) << path << ": " << why;
      EXPECT_EQ(im.magic, c.magic) << path;
      EXPECT_EQ(im.width, c.width) << path;
      ASSERT_EQ(im.height, c.height) << path;
      if (!c.pixels) continue;
      if (sheet == 1) ASSERT_TRUE(FindBase(im, side, &base)) << path << ": line 0 is no pattern";
      std::vector<std::string> described;
      EXPECT_EQ(Mismatches(im, Pattern{base, sheet - 1, side}, 0, im.height, &described), 0u)
          << path << ": " << ::testing::PrintToString(described);
    }
    // Nothing beyond the sheets asked for or in the feeder.
    EXPECT_FALSE(plat::FileExists(PageFile(out, c.sheets + 1, sideNames[side], c.extension)));
  }
  if (c.sides == 1) EXPECT_FALSE(plat::FileExists(PageFile(out, 1, "rear", c.extension)));
  if (!HasFailure()) std::filesystem::remove_all(out);
}

INSTANTIATE_TEST_SUITE_P(
    Kqscan, Demo,
    ::testing::Values(
        Case{"default", {}, "P6", "ppm", 2480, 3508, 2, 3, true},
        Case{"gray", {"--mode", "gray", "--simplex", "--pages", "2"}, "P5", "pgm", 2480, 3508, 1, 2, true},
        Case{"binary", {"--mode=binary", "--simplex", "--pages=1"}, "P4", "pbm", 2480, 3508, 1, 1, true},
        Case{"gray200", {"--mode", "gray", "--dpi", "200", "--pages", "1"}, "P5", "pgm", 1648, 2338, 2, 1, false}),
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

}  // namespace
