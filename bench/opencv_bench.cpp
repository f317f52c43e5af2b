// The image stages side by side with OpenCV on the same 300 dpi A4 side (2592 x 3508), one
// thread each: the engine through ImageProcess in blocks of 128 lines, OpenCV on the whole
// page in one call. The two run interleaved, several rounds, and the best time of each is
// kept, so that a busy machine slows both alike; memcpy of the stage's input is the floor.
// Error diffusion runs against a plain Floyd-Steinberg loop of the same pixel count, and the
// duplex chains report input MB/s.
//   opencv_bench [rounds] [name filter]
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "image/image_process.h"
#include "bench_pattern.h"

namespace {

// A block of 128 lines is what each Process call receives; 3508 = 27 * 128 + 52, so the last call
// of a page carries 52 lines.
constexpr uint32_t kWidth = 2592;
constexpr uint32_t kPageLines = 3508;
constexpr uint32_t kBlock = 128;

using Clock = std::chrono::steady_clock;

// Wall time of one call on the steady clock; callers keep the minimum over rounds.
double Seconds(const std::function<void()>& fn) {
  const auto t0 = Clock::now();
  fn();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A horizontal ramp, the same on every line.
std::vector<uint8_t> Ramp(size_t width, size_t lines) {
  // Column x gets x * 256 / width, so 0 at the left edge rising to 255; with width 2592, x = 1296
  // gives 128.
  std::vector<uint8_t> b(width * lines);
  for (size_t y = 0; y < lines; ++y)
    for (size_t x = 0; x < width; ++x) b[y * width + x] = static_cast<uint8_t>(x * 256 / width);
  return b;
}

// White paper with noise, rows of text-like strokes in the top half and a photo-like region
// (smooth gradients with grain) in the bottom half.
std::vector<uint8_t> MixedPage(size_t width, size_t lines) {
  std::vector<uint8_t> b(width * lines);
  // Fixed seed and a linear congruential step, so every run builds the same page.
  uint32_t s = 777;
  for (size_t y = 0; y < lines; ++y)
    for (size_t x = 0; x < width; ++x) {
      s = s * 1103515245u + 12345u;
      // Bits 24 to 26 of the state give 0..7, shifted to noise in -3..4.
      const int noise = static_cast<int>((s >> 24) & 7) - 3;
      int v;
      if (y < lines / 2) {
        const bool textRow = (y % 60) >= 20 && (y % 60) < 44;
        const bool stroke = ((x * 7 + (y % 60) * 3) % 23) < 4 || ((x / 11 + y / 5) % 9) == 0;
        v = textRow && stroke ? 30 : 235;
      } else {
        // Gradient of 128 plus or minus 90, plus (x % 400) / 8 of up to 49, so it can pass 255
        // before the clamp below.
        v = static_cast<int>(128 + 90 * std::sin(x * 0.004) * std::cos(y * 0.003) + (x % 400) / 8);
      }
      b[y * width + x] = static_cast<uint8_t>(std::clamp(v + noise, 0, 255));
    }
  return b;
}

// The engine over one page side in blocks.
struct EngineRun {
  ImageProcess ip;
  const std::vector<uint8_t>* page = nullptr;
  size_t lineBytes = 0;
  bool ok = false;

  // Create gets the stage count and array; a false result leaves ok false and Compare reports it.
  // The parameter structs the stages point to live in main throughout.
  EngineRun(std::vector<StageSpec> list, const std::vector<uint8_t>* p, size_t lb)
      : page(p), lineBytes(lb) {
    ok = ip.Create(static_cast<uint32_t>(list.size()), list.data());
  }
  // Start, then the whole page in kBlock-line calls; the output is discarded. A failed Process
  // clears ok and nothing sets it again, so one failure in any round shows.
  void operator()() {
    ip.Start();
    const uint8_t* out;
    uint32_t len;
    // Lines come from the buffer size: for the YCC422 input, 2 * 2592 * 3508 bytes over 4 * 2592
    // bytes a row give 1754 rows.
    const size_t lines = page->size() / lineBytes;
    for (size_t line = 0; line < lines; line += kBlock) {
      const size_t n = std::min<size_t>(kBlock, lines - line);
      if (!ip.Process(page->data() + line * lineBytes, static_cast<uint32_t>(n * lineBytes), &out, &len))
        ok = false;
    }
  }
};

struct Best {
  // Start far above any time, so the first round's values replace them.
  double engine = 1e30, other = 1e30, floor = 1e30;
};

int g_rounds = 7;
const char* g_filter = nullptr;
// Substring match on the name; with no filter every comparison runs.
bool Wanted(const std::string& name) { return !g_filter || name.find(g_filter) != std::string::npos; }

void PrintHeader(const char* other) {
  std::printf("\n%-40s %10s %10s %8s %10s %9s\n", "stage (one A4 side)", "engine ms", other, "ratio",
              "memcpy ms", "x memcpy");
  std::printf("%s\n", std::string(92, '-').c_str());
}

// Interleaved rounds of the engine, its counterpart and memcpy of the input.
void Compare(const std::string& name, std::vector<StageSpec> list, const std::vector<uint8_t>& page,
             size_t lineBytes, const std::function<void()>& other) {
  if (!Wanted(name)) return;
  EngineRun engine(std::move(list), &page, lineBytes);
  if (!engine.ok) {
    std::printf("%-40s create failed\n", name.c_str());
    return;
  }
  // memcpy writes 256 bytes into a buffer 4096 bytes larger than the page, so the copy fits.
  std::vector<uint8_t> copy(page.size() + 4096);
  Best b;
  // One untimed run of each side before the timed rounds.
  engine();  // warm: output buffers grow once
  other();
  // Engine, counterpart and memcpy run in turn each round, so a slowdown of the machine reaches
  // all three.
  for (int r = 0; r < g_rounds; ++r) {
    b.engine = std::min(b.engine, Seconds([&] { engine(); }));
    b.other = std::min(b.other, Seconds(other));
    b.floor = std::min(b.floor, Seconds([&] { std::memcpy(copy.data() + 256, page.data(), page.size()); }));
  }
  if (!engine.ok) std::printf("%-40s process failed\n", name.c_str());
  // ratio is engine over counterpart, below 1 when the engine is faster; the last column is engine
  // over the memcpy floor.
  std::printf("%-40s %10.2f %10.2f %8.2f %10.2f %9.2f\n", name.c_str(), b.engine * 1e3, b.other * 1e3,
              b.engine / b.other, b.floor * 1e3, b.engine / b.floor);
  std::fflush(stdout);
}

// Textbook Floyd-Steinberg on int errors (two rows), the yardstick for error diffusion.
void PlainFloydSteinberg(const uint8_t* in, uint8_t* out, size_t width, size_t lines,
                         std::vector<int>& rows) {
  // Two rows of width + 2 ints; cur and next point one cell past each row's start, so x - 1 and x
  // + 1 stay inside at both edges.
  rows.assign(2 * (width + 2), 0);
  int* cur = rows.data() + 1;
  int* next = rows.data() + width + 3;
  // One bit a pixel, most significant bit first; zeroed because only black bits are set.
  std::memset(out, 0, width * lines / 8);
  for (size_t y = 0; y < lines; ++y) {
    // Clears the next row and its two edge cells before this line spreads error into it.
    std::fill(next - 1, next + width + 1, 0);
    for (size_t x = 0; x < width; ++x) {
      const int v = in[y * width + x] + cur[x];
      // Sums above 127 become white; a black pixel sets its bit.
      const int q = v > 127 ? 255 : 0;
      const int e = v - q;
      if (q == 0) out[(y * width + x) >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
      // Weights 7, 3, 5 and 1 sixteenths, truncated toward zero: e = 100 spreads 43, 18, 31 and 6;
      // e = -20 gives -8 to the right.
      cur[x + 1] += e * 7 / 16;
      next[x - 1] += e * 3 / 16;
      next[x] += e * 5 / 16;
      next[x + 1] += e / 16;
    }
    // The filled next row becomes the current one; the old row is cleared at the start of the next
    // line.
    std::swap(cur, next);
  }
}

cv::Mat Wrap(const std::vector<uint8_t>& v, int type, int cols) {
  // Rows are bytes over cols times element size: 2592 * 3 * 3508 bytes over 2592 * 3 give 3508.
  // The Mat uses the vector's bytes in place; the benchmarked calls only read them.
  return cv::Mat(static_cast<int>(v.size() / (static_cast<size_t>(cols) * CV_ELEM_SIZE(type))), cols, type,
                 const_cast<uint8_t*>(v.data()));
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric argument gives 0, raised to one round.
  if (argc > 1) g_rounds = std::max(1, std::atoi(argv[1]));
  if (argc > 2) g_filter = argv[2];
  // One OpenCV thread, so the counterpart runs single-threaded like the engine.
  cv::setNumThreads(1);

  const size_t grayLine = kWidth, colourLine = 3 * kWidth;
  const std::vector<uint8_t> colour = Pattern(colourLine * kPageLines);
  const std::vector<uint8_t> gray = Pattern(grayLine * kPageLines);
  const cv::Mat cColour = Wrap(colour, CV_8UC3, kWidth), cGray = Wrap(gray, CV_8UC1, kWidth);
  cv::Mat dst, dst2;
  std::vector<cv::Mat> planes;

  ParamPixelWidth width{kWidth};
  ParamColorToGray toGray{kWidth, 0.212671, 0.71516, 0.072169, 0};
  ParamLineart lineart{kWidth, 128};
  ParamMirror mirror{kWidth, 3}, mirrorGray{kWidth, 1};
  // 2592 x 3508 to 1728 x 2339 is two thirds, 300 to 200 dpi (3508 * 2 / 3 rounds to 2339); up
  // doubles both sides.
  ParamScale down{kWidth, kPageLines, 1728, 2339, 0, 0, 1, 0};
  ParamScale up{kWidth, kPageLines, 5184, 7016, 0, 0, 1, 0};
  ParamScale downGray = down, upGray = up;
  // The gray variants copy the colour settings and clear byColor.
  downGray.byColor = upGray.byColor = 0;
  // Cuts 48 pixels from each side, 2496 wide, matching the ROI copy it is compared with.
  ParamCutImage cut{1, 0, kWidth, 48, 48, 0, kPageLines, 0};
  ParamSoftwareGamma gamma{};
  gamma.dwBytesPerPixel = 3;
  gamma.dwWidth = kWidth;
  // Every table maps i to 255 - i / 2, e.g. 100 to 205; tables 1 to 3 fill the three channels of
  // the OpenCV LUT.
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 256; ++i) gamma.Tables[t][i] = static_cast<uint8_t>(255 - i / 2);
  cv::Mat lut(1, 256, CV_8UC3);
  for (int i = 0; i < 256; ++i)
    lut.at<cv::Vec3b>(0, i) = cv::Vec3b(gamma.Tables[1][i], gamma.Tables[2][i], gamma.Tables[3][i]);
  ParamYcc ycc{kWidth, 0.299, 0.587, 0.114, 0, {}};
  ParamRgbToYcc toYcc{kWidth, 0.299, 0.587, 0.114};

  std::printf("OpenCV %s, %d thread(s), best of %d interleaved rounds; ratio = engine / OpenCV\n",
              CV_VERSION, cv::getNumThreads(), g_rounds);
  PrintHeader("OpenCV ms");
  Compare("06 colour to gray 8 | cvtColor GRAY", {{kStageColor24ToGray8, &toGray}}, colour, colourLine,
          [&] { cv::cvtColor(cColour, dst, cv::COLOR_RGB2GRAY); });
  Compare("13 lineart | threshold", {{kStageGray8ToLineart, &lineart}}, gray, grayLine,
          [&] { cv::threshold(cGray, dst, 128, 255, cv::THRESH_BINARY); });
  Compare("33 mirror colour | flip", {{kStageHorizontalMirror, &mirror}}, colour, colourLine,
          [&] { cv::flip(cColour, dst, 1); });
  Compare("33 mirror gray | flip", {{kStageHorizontalMirror, &mirrorGray}}, gray, grayLine,
          [&] { cv::flip(cGray, dst, 1); });
  Compare("19 bilinear 300->200 colour | linear", {{kStageBilinearScale, &down}}, colour, colourLine,
          [&] { cv::resize(cColour, dst, cv::Size(1728, 2339), 0, 0, cv::INTER_LINEAR); });
  Compare("19 bilinear 300->600 colour | linear", {{kStageBilinearScale, &up}}, colour, colourLine,
          [&] { cv::resize(cColour, dst, cv::Size(5184, 7016), 0, 0, cv::INTER_LINEAR); });
  Compare("19 bilinear 300->200 gray | linear", {{kStageBilinearScale, &downGray}}, gray, grayLine,
          [&] { cv::resize(cGray, dst, cv::Size(1728, 2339), 0, 0, cv::INTER_LINEAR); });
  Compare("20 nearest 300->200 colour | nearest", {{kStageNearestScale, &down}}, colour, colourLine,
          [&] { cv::resize(cColour, dst, cv::Size(1728, 2339), 0, 0, cv::INTER_NEAREST); });
  Compare("20 nearest 300->600 colour | nearest", {{kStageNearestScale, &up}}, colour, colourLine,
          [&] { cv::resize(cColour, dst, cv::Size(5184, 7016), 0, 0, cv::INTER_NEAREST); });
  Compare("21 hq scale-up 300->600 col | nearest", {{kStageHighQualityScaleUp, &up}}, colour, colourLine,
          [&] { cv::resize(cColour, dst, cv::Size(5184, 7016), 0, 0, cv::INTER_NEAREST); });
  Compare("21 hq scale-up 300->600 gray | nearest", {{kStageHighQualityScaleUp, &upGray}}, gray, grayLine,
          [&] { cv::resize(cGray, dst, cv::Size(5184, 7016), 0, 0, cv::INTER_NEAREST); });
  // Three distinct planes, each a third of the same bytes the stage reads (one plane taken
  // three times would let OpenCV read a third of the memory).
  cv::Mat planesIn[3];
  // Each plane starts one gray page further into the colour buffer, which holds exactly three.
  for (int k = 0; k < 3; ++k)
    planesIn[k] = cv::Mat(static_cast<int>(kPageLines), static_cast<int>(kWidth), CV_8UC1,
                          const_cast<uint8_t*>(colour.data()) + k * grayLine * kPageLines);
  Compare("18 planar to packed | merge", {{kStagePx416ColorPack, &width}}, colour, colourLine,
          [&] { cv::merge(planesIn, 3, dst); });
  Compare("26 packed to planar | split", {{kStageBackgroundColorUnpack, &width}}, colour, colourLine,
          [&] { cv::split(cColour, planes); });
  Compare("04 24 to 48 | convertTo 16U", {{kStageColor24ToColor48, &width}}, colour, colourLine,
          [&] { cColour.convertTo(dst, CV_16UC3, 257); });
  Compare("28 gamma colour | LUT", {{kStageSoftwareGamma, &gamma}}, colour, colourLine,
          [&] { cv::LUT(cColour, lut, dst); });
  Compare("22 cut colour | ROI copy", {{kStageCutImage, &cut}}, colour, colourLine,
          [&] { cColour(cv::Rect(48, 0, kWidth - 96, kPageLines)).copyTo(dst); });
  Compare("17 RGB to YCC | cvtColor YCrCb", {{kStageColor24ToQ3Ycc, &toYcc}}, colour, colourLine,
          [&] { cv::cvtColor(cColour, dst, cv::COLOR_RGB2YCrCb); });
  {
    // Type 16 input: half a colour page (6 bytes per 2 x 2 pixels), giving the full page.
    const std::vector<uint8_t> q3 = Pattern(colour.size() / 2);
    // Converted once outside the timing, so the counterpart converts a real YCrCb page of full
    // size.
    cv::cvtColor(cColour, dst2, cv::COLOR_RGB2YCrCb);
    const cv::Mat ycrcb = dst2.clone();
    Compare("16 YCC to RGB | cvtColor YCrCb", {{kStageQ3YccToColor24, &ycc}}, q3, colourLine / 2,
            [&] { cv::cvtColor(ycrcb, dst, cv::COLOR_YCrCb2RGB); });
    // Type 29 input: four rows (Y, Y, Cb, Cr) per two output lines.
    const std::vector<uint8_t> y422 = Pattern(2 * grayLine * kPageLines);
    // Four rows a step: 1754 input rows for the 3508 output lines.
    Compare("29 YCC422 to RGB | cvtColor YCrCb", {{kStageOstrelYcc422ToC24, &ycc}}, y422, 4 * grayLine,
            [&] { cv::cvtColor(ycrcb, dst, cv::COLOR_YCrCb2RGB); });
  }

  // Error diffusion against the plain loop, on two kinds of content.
  PrintHeader("plain FS");
  ParamErrorDiffusion diffusion{kWidth};
  std::vector<int> rows;
  // One bit a pixel for the plain loop's output, reused every round.
  std::vector<uint8_t> fsOut(grayLine * kPageLines / 8);
  const std::vector<uint8_t> ramp = Ramp(kWidth, kPageLines), mixed = MixedPage(kWidth, kPageLines);
  for (const auto* page : {&ramp, &mixed})
    Compare(std::string("15 error diffusion | FS, ") + (page == &ramp ? "ramp" : "text+photo"),
            {{kStageGray8ToErrorDiffusion, &diffusion}}, *page, grayLine,
            [&] { PlainFloydSteinberg(page->data(), fsOut.data(), kWidth, kPageLines, rows); });

  // The duplex chains of a side, front and rear (the rear adds the mirror), at 200 dpi.
  std::printf("\n%-52s %10s %12s\n", "chain (one A4 side, 300 -> 200 dpi)", "ms", "input MB/s");
  std::printf("%s\n", std::string(76, '-').c_str());
  // Its input width is the cut's output, since the scale follows the cut in every chain.
  ParamScale chainScale{kWidth - 96, kPageLines, 1728, 2339, 0, 0, 1, 0};
  // Same tables, but one byte a pixel at 1728, as it follows the gray conversion on the scaled
  // width.
  ParamSoftwareGamma gammaGray = gamma;
  gammaGray.dwBytesPerPixel = 1;
  gammaGray.dwWidth = 1728;
  // The rear mirrors work on the scaled 1728-pixel lines, colour and gray.
  ParamMirror mirror200{1728, 3}, mirror200Gray{1728, 1};
  struct Chain {
    const char* name;
    std::vector<StageSpec> list;
    const std::vector<uint8_t>* page;
    size_t lineBytes;
  };
  const Chain chains[] = {
      {"colour front: gamma, cut, scale", {{kStageSoftwareGamma, &gamma}, {kStageCutImage, &cut}, {kStageBilinearScale, &chainScale}}, &colour, colourLine},
      {"colour rear: gamma, cut, scale, mirror", {{kStageSoftwareGamma, &gamma}, {kStageCutImage, &cut}, {kStageBilinearScale, &chainScale}, {kStageHorizontalMirror, &mirror200}}, &colour, colourLine},
      {"gray front: cut, scale, 6, gamma", {{kStageCutImage, &cut}, {kStageBilinearScale, &chainScale}, {kStageColor24ToGray8, &toGray}, {kStageSoftwareGamma, &gammaGray}}, &colour, colourLine},
      {"gray rear: cut, scale, 6, gamma, mirror", {{kStageCutImage, &cut}, {kStageBilinearScale, &chainScale}, {kStageColor24ToGray8, &toGray}, {kStageSoftwareGamma, &gammaGray}, {kStageHorizontalMirror, &mirror200Gray}}, &colour, colourLine},
  };
  for (const Chain& c : chains) {
    if (!Wanted(c.name)) continue;
    // The chains have no OpenCV counterpart: one warm run, then the best of the rounds.
    EngineRun engine(c.list, c.page, c.lineBytes);
    double best = 1e30;
    engine();
    for (int r = 0; r < g_rounds; ++r) best = std::min(best, Seconds([&] { engine(); }));
    // Input bytes over the best time: a colour side of 27,278,208 bytes in 50 ms reads about 546
    // MB/s.
    std::printf("%-52s %10.2f %12.0f%s\n", c.name, best * 1e3, c.page->size() / best / 1e6,
                engine.ok ? "" : "  (failed)");
  }
  std::printf("\nratio below 1: the engine is faster. Times are the best of the rounds.\n");
  return 0;
}
