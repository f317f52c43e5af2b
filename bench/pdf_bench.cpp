// The capture application's PDF writers: appending pages to a multi-page document one by one
// (time per page along a 500-page batch, beside the time of just writing the page's bytes),
// and the size of an A4 page at 300 dpi that the bitmap engine writes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "page_images.h"
#include "pdf_check.h"
#include "pdf_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string TempFile(const char* name) {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp ? tmp : "/tmp") + "/" + name;
}

std::string ReadAll(const std::string& path) {
  std::string s;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
  }
  return s;
}

// A JPEG page as the image-file engine embeds it: its data stored as it is.
outlibs::PdfImage JpegLikePage(size_t bytes) {
  outlibs::PdfImage im;
  im.width = 2480;
  im.height = 3508;
  im.color = outlibs::PdfImage::Color::kRgb;
  im.filter = outlibs::PdfImage::Filter::kDct;
  im.xDpi = im.yDpi = 300;
  im.data.resize(bytes);
  uint32_t s = 777;
  for (auto& c : im.data) c = static_cast<unsigned char>((s = s * 1103515245u + 12345u) >> 24);
  return im;
}

double Median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// Pages 1 to range(0) appended to one document. Counters: the median time of appending, in
// milliseconds, of the ten pages up to page N ("page_N_ms"); the median time of writing the
// same bytes to the end of a file ("write_ms"); and the last ten pages' ratio to it. Medians,
// so a page that waits for the disk's write-back does not stand for its neighbours.
void BM_AppendPdfPage(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0));
  const outlibs::PdfImage page = JpegLikePage(64 * 1024);
  const std::string pdf = TempFile("kq_pdf_bench.pdf"), raw = TempFile("kq_pdf_bench.raw");
  std::vector<double> ms(static_cast<size_t>(pages) + 1), writeMs;
  for (auto _ : state) {
    std::remove(pdf.c_str());
    std::remove(raw.c_str());
    for (int i = 1; i <= pages; ++i) {
      auto t0 = Clock::now();
      if (!outlibs::AppendPdfPage(pdf, page)) return state.SkipWithError("append failed");
      auto t1 = Clock::now();
      std::FILE* f = std::fopen(raw.c_str(), "ab");
      if (!f) return state.SkipWithError("cannot write");
      std::fwrite(page.data.data(), 1, page.data.size(), f);
      std::fclose(f);
      auto t2 = Clock::now();
      ms[static_cast<size_t>(i)] = std::chrono::duration<double, std::milli>(t1 - t0).count();
      writeMs.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
  }
  PdfCheck check = CheckPdf(ReadAll(pdf));
  if (!check.error.empty() || check.count != pages)
    return state.SkipWithError(("check: " + check.error).c_str());
  auto window = [&](int upTo) {
    int from = std::max(1, upTo - 9);
    return Median(std::vector<double>(ms.begin() + from, ms.begin() + upTo + 1));
  };
  const double write = Median(writeMs);
  for (int at : {1, 10, 50, 100, 200, 300, 400, 500})
    if (at <= pages) state.counters["page_" + std::to_string(at) + "_ms"] = window(at);
  state.counters["write_ms"] = write;
  state.counters["ratio_last"] = window(pages) / write;
  std::remove(pdf.c_str());
  std::remove(raw.c_str());
}
BENCHMARK(BM_AppendPdfPage)->Arg(500)->Iterations(1)->Unit(benchmark::kMillisecond);

// An A4 page at 300 dpi, 2480 x 3508, like a scanned office page: paper with a little noise,
// lines of dark "text", and a photo block of smooth colour.
std::vector<unsigned char> ScannedPage(int bpp, size_t& stride) {
  const int w = 2480, h = 3508;
  stride = ((static_cast<size_t>(w) * bpp + 31) / 32) * 4;
  std::vector<unsigned char> rows(stride * h, 0);
  uint32_t s = 4242;
  for (int y = 0; y < h; ++y) {
    unsigned char* r = rows.data() + (h - 1 - y) * stride;  // bottom-up
    for (int x = 0; x < w; ++x) {
      s = s * 1103515245u + 12345u;
      bool photo = x > 300 && x < 1500 && y > 400 && y < 1300;
      bool text = y > 1500 && y < 3200 && (y % 60) < 28 && (x % 40) < 30 && x > 250 && x < 2230 &&
                  ((s >> 28) & 3) != 0;
      int v = text ? 20 + static_cast<int>((s >> 20) & 15) : 240 + static_cast<int>((s >> 20) & 7);
      int red = v, green = v, blue = v;
      if (photo)
        red = (x - 300) * 255 / 1200, green = (y - 400) * 255 / 900, blue = 128 + ((s >> 24) & 3);
      if (bpp == 24) {
        r[x * 3] = static_cast<unsigned char>(blue),
              r[x * 3 + 1] = static_cast<unsigned char>(green);
        r[x * 3 + 2] = static_cast<unsigned char>(red);
      } else if (bpp == 8) {
        r[x] = static_cast<unsigned char>((red + green + blue) / 3);
      } else if ((red + green + blue) / 3 < 128) {
        r[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));  // index 1 black
      }
    }
  }
  return rows;
}

// The document size of one such page through the bitmap engine's writer ("bytes"), and the
// bitmap's own size ("raw_bytes").
void BM_BitmapPdfPage(benchmark::State& state) {
  const int bpp = static_cast<int>(state.range(0));
  size_t stride = 0;
  const std::vector<unsigned char> rows = ScannedPage(bpp, stride);
  outlibs::DibView dib{rows.data(), 2480, 3508, bpp, stride, {}, 300, 300};
  if (bpp == 1) dib.palette = {0xFFFFFF, 0};
  if (bpp == 8)
    for (uint32_t i = 0; i < 256; ++i) dib.palette.push_back(i * 0x010101u);
  const std::string pdf = TempFile("kq_pdf_page.pdf");
  for (auto _ : state) {
    std::optional<outlibs::PdfImage> image = outlibs::DibPageImage(dib);
    if (image) outlibs::FlateCompress(*image);  // as fpcreator_img.dll stores it
    outlibs::PdfDocumentWriter w;
    if (!image || !w.Create(pdf) || !w.AddPage(*image) || !w.Finish())
      return state.SkipWithError("write failed");
  }
  state.counters["bytes"] = static_cast<double>(ReadAll(pdf).size());
  state.counters["raw_bytes"] = static_cast<double>(2480) * 3508 * bpp / 8;
  std::remove(pdf.c_str());
}
BENCHMARK(BM_BitmapPdfPage)->ArgName("bpp")->Arg(24)->Arg(8)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
