// Throughput of every image stage on a realistic block: 300 dpi lines of the RM-305XT
// (2592 pixels), 128 lines per block, in the stage's real input format. Bytes per second are
// of input. memcpy of each input size runs in the same binary as the baseline; whole-page
// runs give the time of one A4 side.
#include <benchmark/benchmark.h>
#include <cpuid.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/wrappers.h"
#include "image/image_process.h"
#include "image/kernels.h"
#include "platform/cpu.h"
#include "bench_pattern.h"

namespace {

constexpr uint32_t kWidth = 2592;   // pixels per 300 dpi line
constexpr uint32_t kLines = 128;    // lines per block
constexpr uint32_t kPageLines = 3508;  // A4 at 300 dpi

void SetCpuSse2(bool sse2) {
  static bool s_sse2;
  s_sse2 = sse2;
  plat::SetCpuIdForTest([](uint32_t leaf, uint32_t r[4]) {
    r[0] = r[1] = r[2] = r[3] = 0;
    if (leaf == 1) r[3] = (1u << 23) | (1u << 25) | (s_sse2 ? (1u << 26) : 0);
  });
}

// The processor as it is, every leaf read with sub-leaf 0 (leaf 7 needs it for AVX2).
void SetCpuSubLeafZero() {
  plat::SetCpuIdForTest([](uint32_t leaf, uint32_t r[4]) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid_count(leaf, 0, a, b, c, d);
    r[0] = a;
    r[1] = b;
    r[2] = c;
    r[3] = d;
  });
}

// One stage over the same block again and again; label = input bytes (matched to memcpy).
void RunBlock(benchmark::State& state, std::vector<StageSpec> list, size_t inBytes) {
  const std::vector<uint8_t> in = Pattern(inBytes);
  ImageProcess ip;
  if (!ip.Create(static_cast<uint32_t>(list.size()), list.data()) || !ip.Start()) {
    state.SkipWithError("create failed");
    return;
  }
  const uint8_t* out = nullptr;
  uint32_t len = 0;
  for (auto _ : state) {
    // Every block is the first of a page, so page counters (cut, scalers) never run out.
    ip.Start();
    if (!ip.Process(in.data(), static_cast<uint32_t>(in.size()), &out, &len)) {
      state.SkipWithError("process failed");
      return;
    }
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
  state.SetLabel("in=" + std::to_string(in.size()));
  // A stage that delivers nothing for the block, or hands it on as it came, moves no byte: its
  // rate would be the loop's own.
  state.counters["moves_nothing"] = state.iterations() > 0 && (len == 0 || out == in.data());
}

// A whole page side in blocks, starting the page each time.
void RunPage(benchmark::State& state, std::vector<StageSpec> list, size_t lineBytes) {
  const std::vector<uint8_t> page = Pattern(lineBytes * kPageLines);
  ImageProcess ip;
  if (!ip.Create(static_cast<uint32_t>(list.size()), list.data())) {
    state.SkipWithError("create failed");
    return;
  }
  const uint8_t* out;
  uint32_t len;
  for (auto _ : state) {
    ip.Start();
    for (size_t line = 0; line < kPageLines; line += kLines) {
      const size_t n = std::min<size_t>(kLines, kPageLines - line);
      ip.Process(page.data() + line * lineBytes, static_cast<uint32_t>(n * lineBytes), &out, &len);
      benchmark::DoNotOptimize(out);
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
  state.SetLabel("page");
}

void Memcpy(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<uint8_t> in = Pattern(n);
  // Destination a little off the source's page offset: equal offsets hit a slow path of
  // the string-copy microcode on some processors, which would flatter every ratio.
  std::vector<uint8_t> buf(n + 4096);
  uint8_t* out = buf.data() + 256;
  for (auto _ : state) {
    std::memcpy(out, in.data(), n);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
  state.SetLabel("in=" + std::to_string(n));
}

constexpr size_t kGray = size_t{kWidth} * kLines;
constexpr size_t kColour = 3 * kGray;

// Parameter blocks live for the whole run.
ParamPixelWidth g_width{kWidth};
ParamColorToGray g_gray{kWidth, 0.212671, 0.71516, 0.072169, 0};
ParamSoftwareGamma g_gammaColour, g_gammaGray;
ParamLineart g_lineart{kWidth, 128};
ParamHalftone g_halftone{kWidth, 0, 1, {}};
ParamErrorDiffusion g_diffusion{kWidth};
ParamYcc g_ycc{kWidth, 0.299, 0.587, 0.114, 0, {}};
ParamRgbToYcc g_rgbToYcc{kWidth, 0.299, 0.587, 0.114};
ParamTrueGray g_trueGray{kWidth, 0, {}};
ParamLineDifference g_lineDiff{kWidth, 0, 2, 4};
ParamSegmentPack g_segment{300, 3, 0, 2580, 0, {}};
ParamQuadSegmentPack g_quad{648, 3, 0, 2592, 0, 1, 1, {}, {}};
// 300 -> 200 dpi of a page side, proportional.
ParamScale g_scale{kWidth, kPageLines, 1728, 2339, 0, 0, 1, 0};
ParamScale g_scaleUp{kWidth, kPageLines, 5184, 7016, 0, 0, 1, 0};
ParamCutImage g_cut{1, 0, kWidth, 48, 48, 0, kPageLines, 0};
ParamMirror g_mirror{kWidth, 3};
ParamMirror g_mirrorGray{kWidth, 1};
ParamPadding g_padding{kWidth, 32, 32, 255};

void InitParams() {
  g_gammaColour.dwBytesPerPixel = 3;
  g_gammaColour.dwWidth = kWidth;
  g_gammaGray.dwBytesPerPixel = 1;
  g_gammaGray.dwWidth = kWidth;
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 256; ++i) {
      g_gammaColour.Tables[t][i] = g_gammaGray.Tables[t][i] = static_cast<uint8_t>(255 - i);
      g_ycc.Tables[t][i] = static_cast<uint8_t>(i);
    }
  for (int i = 0; i < 256; ++i) g_trueGray.Table[i] = static_cast<uint8_t>(i);
}

struct BlockCase {
  const char* name;
  int32_t type;
  const void* param;
  size_t inBytes;
};

void Register() {
  InitParams();
  const BlockCase cases[] = {
      {"04 Color 24 to Color 48", kStageColor24ToColor48, &g_width, kColour},
      {"05 Color 24 to Gray 16", kStageColor24ToGray16, &g_gray, kColour},
      {"06 Color 24 to Gray 8", kStageColor24ToGray8, &g_gray, kColour},
      {"12 Gray 8 to Gray 16", kStageGray8ToGray16, &g_width, kGray},
      {"13 Gray 8 to Lineart", kStageGray8ToLineart, &g_lineart, kGray},
      {"14 Gray 8 to Halftone", kStageGray8ToHalftone, &g_halftone, kGray},
      {"15 Gray 8 to Error Diffusion", kStageGray8ToErrorDiffusion, &g_diffusion, kGray},
      {"16 Q3 YCC to Color 24", kStageQ3YccToColor24, &g_ycc, size_t{kWidth} / 2 * 6 * kLines / 2},
      {"17 Color 24 to Q3 YCC", kStageColor24ToQ3Ycc, &g_rgbToYcc, kColour},
      {"18 PX416 Color Pack", kStagePx416ColorPack, &g_width, kColour},
      {"19 Bilinear Scale", kStageBilinearScale, &g_scale, kColour},
      {"20 Nearest Scale", kStageNearestScale, &g_scale, kColour},
      {"21 High Quality Scale up", kStageHighQualityScaleUp, &g_scaleUp, kColour},
      {"22 Cut Image", kStageCutImage, &g_cut, kColour},
      {"23 Line Difference", kStageLineDifference, &g_lineDiff, kColour},
      {"26 Background Color Unpack", kStageBackgroundColorUnpack, &g_width, kColour},
      {"28 Software gamma (colour)", kStageSoftwareGamma, &g_gammaColour, kColour},
      {"28 Software gamma (gray)", kStageSoftwareGamma, &g_gammaGray, kGray},
      {"29 Ostrel YCC422 to C24", kStageOstrelYcc422ToC24, &g_ycc, kGray},
      {"30 Ostrel YCC422 to TrueGray", kStageOstrelYcc422ToTrueGray, &g_trueGray, kGray},
      {"31 Ostrel Cis Pack", kStageOstrelCisPack, &g_segment, size_t{2580} * 3 * kLines},
      {"32 TL7300 RGB Cis Pack", kStageTl7300RgbCisPack, &g_quad, size_t{648} * 4 * 3 * kLines},
      {"33 Horizontal Mirror", kStageHorizontalMirror, &g_mirror, kColour},
      {"33 Horizontal Mirror (gray)", kStageHorizontalMirror, &g_mirrorGray, kGray},
      {"34 Left Right Padding", kStageLeftRightPadding, &g_padding, kGray},
      {"35 Vertical Mirror", kStageVerticalMirror, &g_mirror, kColour},
      {"FFFE No Processing", kStageNoProcessing, &g_width, kColour},
  };
  // Stages with vector forms: the row names the form this machine selects, and a second row
  // runs the scalar form (the processor reported without SSSE3) for comparison.
  const uint32_t cpu = ComputeCpuFeatureMask();
  kqimg::GrayTables grayTables;
  kqimg::BuildGrayTables(static_cast<int32_t>(g_gray.dRed * 10000), static_cast<int32_t>(g_gray.dGreen * 10000),
                         static_cast<int32_t>(g_gray.dBlue * 10000), &grayTables);
  auto variant = [&](const BlockCase& c) -> const char* {
    switch (c.type) {
      case kStageColor24ToGray16: return kqimg::SelectGrayWeighted(cpu, 2, grayTables).name;
      case kStageColor24ToGray8: return kqimg::SelectGrayWeighted(cpu, 1, grayTables).name;
      case kStagePx416ColorPack: return kqimg::SelectPlanarToPixels(cpu).name;
      case kStageBackgroundColorUnpack: return kqimg::SelectPixelsToPlanar(cpu).name;
      case kStageHorizontalMirror:
        return kqimg::SelectMirror(cpu, static_cast<const ParamMirror*>(c.param)->dwBytesPerPixel).name;
      // The scalar row of the bilinear stage is its 2^23 fixed-point form.
      case kStageBilinearScale: return kqimg::SelectBilinear(cpu).row ? "avx2" : "scalar";
      default: return nullptr;
    }
  };
  std::set<size_t> sizes;
  for (const BlockCase& c : cases) sizes.insert(c.inBytes);
  for (size_t n : sizes) benchmark::RegisterBenchmark("memcpy", Memcpy)->Arg(static_cast<int64_t>(n));
  for (const BlockCase& c : cases) {
    const std::vector<StageSpec> list = {{c.type, c.param}};
    const size_t n = c.inBytes;
    const char* v = variant(c);
    if (!v) {
      benchmark::RegisterBenchmark(c.name, [list, n](benchmark::State& s) { RunBlock(s, list, n); });
      continue;
    }
    benchmark::RegisterBenchmark((std::string(c.name) + " [" + v + "]").c_str(),
                                 [list, n](benchmark::State& s) { RunBlock(s, list, n); });
    if (std::string(v) != "avx2" && __builtin_cpu_supports("avx2"))
      benchmark::RegisterBenchmark((std::string(c.name) + " [avx2, sub-leaf 0 CpuId]").c_str(),
                                   [list, n](benchmark::State& s) {
                                     SetCpuSubLeafZero();
                                     RunBlock(s, list, n);
                                     plat::SetCpuIdForTest(nullptr);
                                   });
    if (std::string(v) != "scalar")
      benchmark::RegisterBenchmark((std::string(c.name) + " [scalar]").c_str(), [list, n](benchmark::State& s) {
        SetCpuSse2(true);
        RunBlock(s, list, n);
        plat::SetCpuIdForTest(nullptr);
      });
  }
  // The software gamma loop against the plain per-sample reference it replaced.
  for (const ParamSoftwareGamma* g : {&g_gammaColour, &g_gammaGray}) {
    const size_t n = g->dwBytesPerPixel == 3 ? kColour : kGray;
    const std::string name = std::string("28 Software gamma (") + (n == kColour ? "colour" : "gray") +
                             ") [per-sample reference loop]";
    benchmark::RegisterBenchmark(name.c_str(), [g, n](benchmark::State& s) {
      const std::vector<uint8_t> in = Pattern(n);
      std::vector<uint8_t> out(n);
      for (auto _ : s) {
        kqimg::ApplyGammaRef(in.data(), out.data(), n, g->dwBytesPerPixel, g->Tables);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
      }
      s.SetBytesProcessed(static_cast<int64_t>(s.iterations()) * static_cast<int64_t>(n));
      s.SetLabel("in=" + std::to_string(n));
    });
  }
  benchmark::RegisterBenchmark("19 Bilinear Scale (float)", [](benchmark::State& s) {
    SetCpuSse2(false);
    RunBlock(s, {{kStageBilinearScale, &g_scale}}, kColour);
    plat::SetCpuIdForTest(nullptr);
  });

  // Whole A4 page sides, in blocks of 128 lines.
  benchmark::RegisterBenchmark("page: error diffusion, gray side", [](benchmark::State& s) {
    RunPage(s, {{kStageGray8ToErrorDiffusion, &g_diffusion}}, kWidth);
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("page: bilinear 300->200 dpi, colour side", [](benchmark::State& s) {
    RunPage(s, {{kStageBilinearScale, &g_scale}}, 3 * kWidth);
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("page: bilinear 300->200 dpi, colour side (float)", [](benchmark::State& s) {
    SetCpuSse2(false);
    RunPage(s, {{kStageBilinearScale, &g_scale}}, 3 * kWidth);
    plat::SetCpuIdForTest(nullptr);
  })->Unit(benchmark::kMillisecond);

  // The RM-305XT's front page lists (colour scan at 300 dpi, cut and scaled to 200 dpi).
  benchmark::RegisterBenchmark("chain: colour 24 (gamma, cut, scale)", [](benchmark::State& s) {
    ParamScale sc{kWidth - 96, kPageLines, 1728, 2339, 0, 0, 1, 0};
    RunPage(s, {{kStageSoftwareGamma, &g_gammaColour}, {kStageCutImage, &g_cut}, {kStageBilinearScale, &sc}},
            3 * kWidth);
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("chain: gray 8 (cut, scale, 6, gamma)", [](benchmark::State& s) {
    ParamScale sc{kWidth - 96, kPageLines, 1728, 2339, 0, 0, 1, 0};
    ParamSoftwareGamma g = g_gammaGray;
    g.dwWidth = 1728;
    RunPage(s, {{kStageCutImage, &g_cut}, {kStageBilinearScale, &sc}, {kStageColor24ToGray8, &g_gray},
                {kStageSoftwareGamma, &g}},
            3 * kWidth);
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("chain: lineart (cut, scale, 6, gamma, 13)", [](benchmark::State& s) {
    ParamScale sc{kWidth - 96, kPageLines, 1728, 2339, 0, 0, 1, 0};
    ParamSoftwareGamma g = g_gammaGray;
    g.dwWidth = 1728;
    RunPage(s, {{kStageCutImage, &g_cut}, {kStageBilinearScale, &sc}, {kStageColor24ToGray8, &g_gray},
                {kStageSoftwareGamma, &g}, {kStageGray8ToLineart, &g_lineart}},
            3 * kWidth);
  })->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
