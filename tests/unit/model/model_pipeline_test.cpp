// The model side end to end without a device: adjust, window, stage lists and engines over a
// synthetic colour ramp the width of the sensor, compared with what the request asks for.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "image/image_process.h"
#include "model_test_support.h"

namespace {

using modeltest::Request;

constexpr uint32_t kSensor = 2592;

// The device's page: background lines, then the sheet. Triangle waves: red steep across the
// sensor (a pixel of shift shows), green gentle the other way, blue down the page.
double Tri(double v) {
  const double t = std::fmod(v, 510.0);
  return t <= 255 ? t : 510 - t;
}
double Red(double x) { return Tri(3 * x); }
double Green(double x) { return 255.0 - Tri(x); }
double Blue(double y) { return Tri(2 * y); }
// Interpolation flattens the peaks of the steep wave; those pixels say nothing.
bool NearPeak(double x) { return std::fabs(Red(x) - 127.5) > 118; }

std::vector<uint8_t> DeviceLines(uint32_t first, uint32_t count) {
  std::vector<uint8_t> out(size_t{count} * kSensor * 3);
  uint8_t* o = out.data();
  for (uint32_t y = first; y < first + count; ++y)
    for (uint32_t x = 0; x < kSensor; ++x) {
      *o++ = static_cast<uint8_t>(std::lround(Red(x)));
      *o++ = static_cast<uint8_t>(std::lround(Green(x)));
      *o++ = static_cast<uint8_t>(std::lround(Blue(y)));
    }
  return out;
}

struct Side {
  std::vector<uint8_t> bytes;
  bool ok = true;
};

// Every block of the device's page through one side's engine.
Side RunSide(const CScanner& model, uint32_t kind, uint32_t deviceLines) {
  uint32_t count = 0;
  const StageSpec* list = nullptr;
  model.GetStageList(kind, &count, &list);
  ImageProcess engine;
  Side side;
  if (!engine.Create(count, list) || !engine.Start()) return {{}, false};
  constexpr uint32_t kBlockLines = 97;
  for (uint32_t y = 0; y < deviceLines; y += kBlockLines) {
    const std::vector<uint8_t> in = DeviceLines(y, std::min(kBlockLines, deviceLines - y));
    const uint8_t* out = nullptr;
    uint32_t length = 0;
    if (!engine.Process(in.data(), static_cast<uint32_t>(in.size()), &out, &length)) return {{}, false};
    side.bytes.insert(side.bytes.end(), out, out + length);
  }
  return side;
}

struct Case {
  const char* what;
  ScanParameter request;
  // Where the request lies on the device's page: its first pixel and first line (the sheet
  // starts after the background lines; the rear sensor trails the front by its offset).
  uint32_t sensorLeft, frontTop, rearTop;
  uint16_t deviceYRes;
};

// What the host asked for at output pixel (x, y) of a side, from the device page.
// -1 for a pixel too near a wave's peak to compare exactly.
double Wanted(const Case& c, bool rear, uint32_t x, uint32_t y, uint32_t channel, bool exact = true) {
  const ScanParameter& r = c.request;
  if (rear) x = r.PixelNum - 1 - x;  // the rear comes mirrored
  // The window of Width x Length (1/300 inch) spread over PixelNum x LineNum.
  const double sx = c.sensorLeft + x * double(r.Width) / r.PixelNum;
  const double sy = (rear ? c.rearTop : c.frontTop) + y * (r.Length * c.deviceYRes / 300.0) / r.LineNum;
  if (exact && (NearPeak(sx) || std::fabs(Blue(sy) - 127.5) > 121)) return -1;
  const double rgb[3] = {Red(sx), Green(sx), Blue(sy)};
  if (r.ScanMode == 4) return rgb[channel];
  return 0.212671 * rgb[0] + 0.71516 * rgb[1] + 0.072169 * rgb[2];
}

void CheckSide(const Case& c, bool rear, const Side& side) {
  const ScanParameter& r = c.request;
  const uint32_t bytesPerLine = r.PixelNum * r.BitPerPixel / 8;
  ASSERT_TRUE(side.ok);
  EXPECT_EQ(side.bytes.size(), size_t{bytesPerLine} * r.LineNum) << (rear ? "rear" : "front") << " lines";
  const uint32_t lines = std::min<uint32_t>(r.LineNum, side.bytes.size() / bytesPerLine);
  const bool scaled = r.XRes != 300 || r.YRes != c.deviceYRes;
  // Rounding of the ramp, the scaler's fixed point and the gray weights' truncation.
  const double tolerance = scaled ? 3.0 : r.ScanMode == 4 ? 1.0 : 2.0;
  int bad = 0;
  auto report = [&](uint32_t x, uint32_t y, double got, double want) {
    if (++bad <= 5)
      ADD_FAILURE() << (rear ? "rear" : "front") << " pixel " << x << "," << y << ": " << got << " want "
                    << want;
  };
  for (uint32_t y = 0; y < lines; y += 5) {
    const uint8_t* line = side.bytes.data() + size_t{y} * bytesPerLine;
    if (r.ScanMode == 4 || r.ScanMode == 2) {
      const uint32_t samples = r.ScanMode == 4 ? 3 : 1;
      for (uint32_t x = 0; x < r.PixelNum; ++x)
        for (uint32_t ch = 0; ch < samples; ++ch) {
          const double want = Wanted(c, rear, x, y, ch);
          if (want < 0) continue;
          if (std::fabs(line[x * samples + ch] - want) > tolerance) report(x, y, line[x * samples + ch], want);
        }
    } else if (r.ScanMode == 0) {
      for (uint32_t x = 0; x < r.PixelNum; ++x) {
        const double want = Wanted(c, rear, x, y, 0);
        if (want < 0 || std::fabs(want - 128.5) <= tolerance) continue;  // too near the threshold to tell
        const bool black = (line[x / 8] >> (7 - x % 8)) & 1;
        if (black != (want <= 128)) report(x, y, black ? 0 : 255, want);
      }
    } else if (y + 8 <= lines) {
      // Dithered: the share of white in each 8 x 8 cell follows the gray.
      for (uint32_t x0 = 0; x0 + 8 <= r.PixelNum; x0 += 64) {
        double white = 0, want = 0;
        for (uint32_t dy = 0; dy < 8; ++dy)
          for (uint32_t dx = 0; dx < 8; ++dx) {
            const uint8_t* l = side.bytes.data() + size_t{y + dy} * bytesPerLine;
            white += !((l[(x0 + dx) / 8] >> (7 - (x0 + dx) % 8)) & 1);
            want += Wanted(c, rear, x0 + dx, y + dy, 0, false) / 255.0;
          }
        if (std::fabs(white - want) / 64 > 0.2) report(x0, y, white / 64, want / 64);
      }
    }
  }
  EXPECT_EQ(bad, 0) << (rear ? "rear" : "front") << " pixels off";
}

class ModelPipelineTest : public modeltest::ModelFixture {};

TEST_F(ModelPipelineTest, RequestsComeOutAsAsked) {
  ScanParameter narrow = Request(4, 24, 1, 300, 1200, 1500);
  narrow.Left = 300;
  narrow.Top = 150;
  ScanParameter halftone = Request(1, 1, 1, 300, 2480, 1200);
  halftone.HTPatternNo = 2;
  ScanParameter diffusion = Request(1, 1, 1, 200, 2480, 1200);
  diffusion.HTPatternNo = 0;
  const Case cases[] = {
      {"200 dpi gray simplex", Request(2, 8, 1, 200, 2480, 3508), 4, 11, 0, 300},
      {"300 dpi colour simplex", Request(4, 24, 1, 300, 2480, 3508), 4, 11, 0, 300},
      {"300 dpi colour duplex", Request(4, 24, 4, 300, 2480, 3508), 4, 11, 136, 300},
      {"600 dpi gray duplex", Request(2, 8, 4, 600, 2480, 3508), 4, 22, 272, 600},
      {"line art", Request(0, 1, 1, 300, 2480, 1200), 4, 11, 0, 300},
      {"halftone", halftone, 4, 11, 0, 300},
      {"error diffusion", diffusion, 4, 11, 0, 300},
      {"narrow window at an offset", narrow, 304, 161, 0, 300},
      {"long page", Request(2, 8, 1, 300, 2480, 6000), 4, 11, 0, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<CScanner> model(CreateRM305XT());
    model->SetScanParameter(c.request);
    ScanParameter a;
    model->GetScanParameter(&a);
    WindowDescriptor window;
    model->BuildWindowDescriptor(&window);
    // The device is asked for colour across the sensor at 300 dpi.
    EXPECT_EQ(window.Byte(25), 5);
    EXPECT_EQ(window.Get16(2), 300);
    EXPECT_EQ(window.Get16(4), c.deviceYRes);
    EXPECT_EQ(window.Get32(14), kSensor * 4);
    const uint32_t deviceLines = a.byBackgroundLines + a.HiWordLineNum * 65536u + a.LineNum;
    CheckSide(c, false, RunSide(*model, 0, deviceLines));
    if (c.request.ScanMethod == 4) CheckSide(c, true, RunSide(*model, 1, deviceLines));
  }
}

// A window wider than the sensor fails the job start in the cut stage.
TEST_F(ModelPipelineTest, AWindowWiderThanTheSensorIsRefused) {
  std::unique_ptr<CScanner> model(CreateRM305XT());
  ScanParameter wide = Request(4, 24, 1, 300, 2700, 1000);
  model->SetScanParameter(wide);
  uint32_t count = 0;
  const StageSpec* list = nullptr;
  model->GetStageList(0, &count, &list);
  ImageProcess engine;
  EXPECT_FALSE(engine.Create(count, list));
  EXPECT_EQ(engine.dwStatus, 151u);
  EXPECT_EQ(engine.dwStatusLong, 2005u);
}

}  // namespace
