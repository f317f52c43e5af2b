// The whole system as a user runs it: Tamrisk.exe scans through the test build's TWAIN source,
// which drives the scanner driver library, which talks to the simulated scanner. A duplex
// colour scan of the feeder's three sheets is saved as a multi-page PDF and as TIFF files, and
// every saved page is the simulator's page for its sheet and side, pixel for pixel; so is the
// scan of the README's recipe, whose scenario is the README's own line, and of that recipe
// with a jam, which keeps the pages before the jammed sheet.
#include <windows.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host_scan_support.h"
#include "saved_pages.h"

namespace {

using namespace saved_pages;

constexpr uint32_t kSheets = 3, kSides = 2;
constexpr int kDpi = 300;
// An A4 window at the sheet's top left, as the source asks the driver for it.
const hostscan::Request kA4{"A4 colour duplex", 4, 24, 4, kDpi, 0, 0, 2480, 3508};
// The default feeder's sheets are longer than the window with its lead-in.
constexpr uint32_t kWholeSheet = 0xFFFFFFFFu;

// What the scanner should deliver for a side, as the saved files hold it.
Rgb DevicePage(uint32_t sheet, uint32_t side) {
  return Rgb{static_cast<int>(kA4.Pixels()), static_cast<int>(kA4.Lines()),
             hostscan::Model(kA4, sheet, side, kWholeSheet)};
}

// Empty when the pixels are the same, else where they first differ.
std::string Difference(const Rgb& got, const Rgb& want) {
  if (got.width != want.width || got.height != want.height || got.px.size() != want.px.size())
    return std::to_string(got.width) + " x " + std::to_string(got.height) + " pixels, want " +
           std::to_string(want.width) + " x " + std::to_string(want.height);
  for (size_t i = 0; i < got.px.size(); ++i)
    if (got.px[i] != want.px[i]) {
      const size_t pixel = i / 3;
      return "pixel " + std::to_string(pixel % static_cast<size_t>(want.width)) + "," +
             std::to_string(pixel / static_cast<size_t>(want.width)) + " byte " +
             std::to_string(i % 3) + ": " + std::to_string(got.px[i]) + ", want " +
             std::to_string(want.px[i]);
    }
  return "";
}

// The resolution GDI+ reads from each frame of an image file.
std::vector<float> Resolutions(const std::string& path) {
  std::vector<float> out;
  Gdiplus::GpBitmap* bmp = nullptr;
  if (GdipCreateBitmapFromFile(Wide(path).c_str(), &bmp) != Gdiplus::Ok) return out;
  Gdiplus::REAL x = 0, y = 0;
  GdipGetImageHorizontalResolution(bmp, &x);
  GdipGetImageVerticalResolution(bmp, &y);
  out = {x, y};
  GdipDisposeImage(bmp);
  return out;
}

struct Format {
  const char* name;
  int row;  // of the format box: 4 Multi-page PDF, 5 TIFF
  std::vector<std::string> libraries;
  bool readme = false;  // the source's scenario is the README's, else the window and strips
};

// The test source's scenario line of the README's recipe for the capture program with the
// driver, as the user copies it; empty when the README has none.
std::string ReadmeScenario() {
  const std::string readme = Slurp(KQ_README_FILE), key = "`driver=";
  const size_t at = readme.find(key);
  if (at == std::string::npos) return "";
  const size_t end = readme.find('`', at + 1);
  if (end == std::string::npos) return "";
  return readme.substr(at + 1, end - at - 1) + "\n";
}

// The ready scenario of the simulator's README whose first line is `title`, as the user
// copies it; empty when there is none.
std::string SimulatorScenario(const std::string& title) {
  const std::string readme = Slurp(KQ_SIM_README_FILE), fence = "```\n";
  const size_t at = readme.find(fence + title + "\n");
  if (at == std::string::npos) return "";
  const size_t end = readme.find(fence, at + fence.size());
  if (end == std::string::npos) return "";
  return readme.substr(at + fence.size(), end - at - fence.size());
}

void PrintTo(const Format& f, std::ostream* os) { *os << f.name; }

class WholeSystem : public ::testing::TestWithParam<Format> {};

// Width and height of every page's media box, in points.
std::vector<std::pair<double, double>> MediaBoxes(const std::string& pdf) {
  std::vector<std::pair<double, double>> out;
  const std::string key = "/MediaBox [0 0 ";
  for (size_t at = pdf.find(key); at != std::string::npos; at = pdf.find(key, at + 1)) {
    char* end = nullptr;
    const double w = std::strtod(pdf.c_str() + at + key.size(), &end);
    out.emplace_back(w, std::strtod(end, nullptr));
  }
  return out;
}

// Each program has a scanner of its own with a full feeder.
TEST_P(WholeSystem, DuplexColourScanIsSavedAsTheScannersPages) {
  const Format& f = GetParam();
  Gdiplus_ gdi;
  std::vector<Rgb> want;
  for (uint32_t sheet = 0; sheet < kSheets; ++sheet)
    for (uint32_t side = 0; side < kSides; ++side) want.push_back(DevicePage(sheet, side));

  // The feeder of the simulator the driver loads, and its call log.
  const std::string name = f.name;
  const std::string folder = TestFolder(name + "-sim");
  Spill(folder + "feeder.scn", "device serial=RM305XT-0001\nsheets 3\n");
  SetEnvironmentVariableA("NVUSB_SIM_SCENARIO", (folder + "feeder.scn").c_str());
  const std::string simLog = folder + "sim-calls.log";
  DeleteFileA(simLog.c_str());
  SetEnvironmentVariableA("NVUSB_SIM_LOG", simLog.c_str());

  const std::string source = f.readme ? ReadmeScenario()
                                      : std::string("driver=") + KQ_DRIVER_FILE_NAME + "," +
                                            std::to_string(kDpi) + ",duplex,2480x3508\n" +
                                            // Strips of whole lines, a megabyte each.
                                            "setup=7440,1048576,1048576\n";
  ASSERT_NE(source, "") << "no driver line in " << KQ_README_FILE;
  std::vector<std::string> files = f.libraries;
  files.insert(files.end(), {KQ_DRIVER_FILE_NAME, KQ_ACCESS_FILE_NAME});
  Program app(name, f.row, files, source);
  std::string why;
  ASSERT_TRUE(app.ScanOnce(why, 900)) << why;
  EXPECT_NE(app.Calls().find("driver: 6 page(s)"), std::string::npos) << app.Calls();

  std::vector<Rgb> saved;
  if (f.row == 4) {
    const std::string pdf = app.Scans() + "Page_" + Number(1) + ".pdf";
    const std::string bytes = Slurp(pdf);
    PdfCheck check = CheckPdf(bytes);
    ASSERT_EQ(check.error, "") << pdf;
    ASSERT_EQ(check.count, 6) << pdf;
    for (const CheckedImage& im : check.pages) {
      EXPECT_EQ(im.filter, "FlateDecode");
      Rgb px;
      EXPECT_TRUE(PdfPixels(im, "", px));
      saved.push_back(std::move(px));
    }
    // Each page an A4 sheet at the scan's resolution: 2480 x 3508 pixels at 300 dpi.
    const std::vector<std::pair<double, double>> boxes = MediaBoxes(bytes);
    ASSERT_EQ(boxes.size(), 6u);
    for (const auto& [w, h] : boxes) {
      EXPECT_NEAR(w, 2480 * 72.0 / kDpi, 0.01);
      EXPECT_NEAR(h, 3508 * 72.0 / kDpi, 0.01);
    }
  } else {
    for (int i = 1; i <= 6; ++i) {
      const std::string tif = app.Scans() + "Page_" + Number(i) + ".tif";
      std::vector<Rgb> frames = Decode(tif);
      ASSERT_EQ(frames.size(), 1u) << tif;
      EXPECT_EQ(Resolutions(tif), (std::vector<float>{kDpi, kDpi})) << tif;
      saved.push_back(std::move(frames[0]));
    }
    EXPECT_EQ(GetFileAttributesA((app.Scans() + "Page_" + Number(7) + ".tif").c_str()),
              INVALID_FILE_ATTRIBUTES);
  }
  ASSERT_EQ(saved.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i)
    EXPECT_EQ(Difference(saved[i], want[i]), "") << "sheet " << i / 2 + 1 << (i % 2 ? " rear" : " front");
  // The driver in Tamrisk's process talked to the simulator itself.
  EXPECT_FALSE(Slurp(simLog).empty());
}

// The README's recipe with the simulator README's jam on the third sheet: the source hands
// over the four pages of sheets 1 and 2 and fails the jammed page's transfer, so the program
// saves and shows those four, each the scanner's page, and nothing of sheet 3.
TEST(WholeSystemJam, KeepsThePagesBeforeTheJammedSheet) {
  Gdiplus_ gdi;
  const std::string jam = SimulatorScenario(
      "# a jam on the third sheet: its SCAN fails, the sheet's read reports 103 / 2013");
  ASSERT_NE(jam, "") << "no jam scenario in " << KQ_SIM_README_FILE;
  const std::string folder = TestFolder("jam-sim");
  Spill(folder + "jam.scn", jam);
  SetEnvironmentVariableA("NVUSB_SIM_SCENARIO", (folder + "jam.scn").c_str());
  SetEnvironmentVariableA("NVUSB_SIM_LOG", nullptr);
  const std::string source = ReadmeScenario();
  ASSERT_NE(source, "") << "no driver line in " << KQ_README_FILE;

  Program app("jam", 5, {KQ_DRIVER_FILE_NAME, KQ_ACCESS_FILE_NAME}, source);
  std::string why;
  std::vector<Program::Box> boxes;
  ASSERT_TRUE(app.Open(why) && app.Scan(why, &boxes, 900)) << why;
  const std::vector<std::string> shown = app.Thumbnails();
  ASSERT_TRUE(app.Close(why)) << why;

  const std::string calls = app.Calls();
  EXPECT_NE(calls.find("driver: 4 page(s)"), std::string::npos) << calls;
  EXPECT_NE(calls.find("driver: sheet 3 front: ReadScanEx2 failed, status 2013"), std::string::npos)
      << calls;
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].text == L"Failed: TWRC_FAILURE!");
  std::vector<std::string> names;
  for (int i = 1; i <= 4; ++i) names.push_back("Page_" + Number(i) + ".tif");
  EXPECT_EQ(shown, names);
  for (uint32_t i = 0; i < 4; ++i) {
    const std::string tif = app.Scans() + names[i];
    std::vector<Rgb> frames = Decode(tif);
    ASSERT_EQ(frames.size(), 1u) << tif;
    EXPECT_EQ(Difference(frames[0], DevicePage(i / 2, i % 2)), "") << tif;
  }
  EXPECT_EQ(GetFileAttributesA((app.Scans() + "Page_" + Number(5) + ".tif").c_str()),
            INVALID_FILE_ATTRIBUTES);
}

INSTANTIATE_TEST_SUITE_P(Saved, WholeSystem,
                         ::testing::Values(Format{"mpdf", 4, {"fpcreator_img.dll"}},
                                           Format{"tiff", 5, {}},
                                           // The README's recipe: its one line, nothing else.
                                           Format{"readme", 5, {}, true}),
                         [](const ::testing::TestParamInfo<Format>& info) {
                           return std::string(info.param.name);
                         });

// The README's recipe with the feeder failing on the first sheet and with its cover open at the
// second, saved as TIFF files and as a multi-page PDF: the pages of the sheets before the
// failure are kept and shown; nothing of the failed sheet is left, nor a document of no page.
TEST(WholeSystemJam, KeepsExactlyThePagesBeforeAFailureOnAnySheet) {
  Gdiplus_ gdi;
  struct Case {
    const char* name;
    const char* scenario;
    uint32_t kept;  // pages of the sheets before the failure
  } cases[] = {
      {"jam-first", "device\n  fault status op=0x1B n=1 key=3 asc=0x80 ascq=0x01\n", 0},
      {"cover-second", "device\n  fault status op=0x1B n=2 key=2 asc=0x80 ascq=0x02\n", 2},
  };
  const std::string source = ReadmeScenario();
  ASSERT_NE(source, "");
  for (const Case& c : cases)
    for (const Format& f : {Format{"tiff", 5, {}}, Format{"mpdf", 4, {"fpcreator_img.dll"}}}) {
      const std::string name = std::string(c.name) + "-" + f.name;
      SCOPED_TRACE(name);
      const std::string folder = TestFolder(name);
      Spill(folder + "s.scn", c.scenario);
      SetEnvironmentVariableA("NVUSB_SIM_SCENARIO", (folder + "s.scn").c_str());
      SetEnvironmentVariableA("NVUSB_SIM_LOG", nullptr);
      std::vector<std::string> libs = f.libraries;
      libs.push_back(KQ_DRIVER_FILE_NAME);
      libs.push_back(KQ_ACCESS_FILE_NAME);
      Program app(name, f.row, libs, source);
      std::string why;
      std::vector<Program::Box> boxes;
      ASSERT_TRUE(app.Open(why) && app.Scan(why, &boxes, 900)) << why;
      const std::vector<std::string> shown = app.Thumbnails();
      ASSERT_TRUE(app.Close(why)) << why;
      std::vector<std::string> names;
      const bool doc = std::string(f.name) == "mpdf";
      for (uint32_t i = 1; i <= c.kept; ++i)
        names.push_back(doc ? "Page_" + Number(1) + "(" + std::to_string(i) + ").pdf"
                            : "Page_" + Number(i) + ".tif");
      EXPECT_EQ(shown, names) << app.Calls();
      if (doc) {
        const std::string pdf = app.Scans() + "Page_" + Number(1) + ".pdf";
        const DWORD a = GetFileAttributesA(pdf.c_str());
        if (c.kept == 0)
          EXPECT_EQ(a, INVALID_FILE_ATTRIBUTES) << "a document of no page is left";
        else
          EXPECT_EQ(OutsidePages(pdf), static_cast<int>(c.kept));
      } else {
        for (uint32_t i = 0; i < c.kept; ++i) {
          std::vector<Rgb> frames = Decode(app.Scans() + names[i]);
          ASSERT_EQ(frames.size(), 1u) << names[i];
          EXPECT_EQ(Difference(frames[0], DevicePage(i / 2, i % 2)), "") << names[i];
        }
        EXPECT_EQ(GetFileAttributesA((app.Scans() + "Page_" + Number(c.kept + 1) + ".tif").c_str()),
                  INVALID_FILE_ATTRIBUTES);
      }
    }
}

}  // namespace
