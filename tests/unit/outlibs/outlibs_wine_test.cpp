// The three output libraries as the program loads them, under Wine: hostile files and
// arguments get each entry's failure value, a file none of the PDF library's own stays as it
// was, and never an exception comes out of a library. With a file size limit set for the run
// (KQ_WINE_FILE_SIZE_LIMIT), a full disk costs neither PDF library a page written whole.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "jpeg_encoder.h"
#include "jpeg_params.h"
#include "pdf_check.h"
#include "pdf_writer.h"

namespace {

std::string ExeFolder() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string s = path;
  return s.substr(0, s.find_last_of("\\/") + 1);
}

std::string TmpPath(const char* name) {
  const char* dir = std::getenv("KQ_TEST_TMP");
  return std::string(dir ? dir : ".") + "/" + name;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void Spill(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

template <typename T>
T Entry(HMODULE m, const char* name) {
  return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

// fpcreator_img.dll loaded from the test's folder with its three entries, freed at the end.
struct Creator {
  HMODULE module = LoadLibraryA((ExeFolder() + "fpcreator_img.dll").c_str());
  int(__cdecl* create)(const wchar_t*, int, void**) =
      Entry<int(__cdecl*)(const wchar_t*, int, void**)>(module, "FPC_CreateDocument");
  int(__cdecl* add)(void*, HBITMAP, int, int) =
      Entry<int(__cdecl*)(void*, HBITMAP, int, int)>(module, "FPC_AddImage1");
  int(__cdecl* end)(void*) = Entry<int(__cdecl*)(void*)>(module, "FPC_EndDocument");
  Creator() = default;
  Creator(const Creator&) = delete;
  Creator& operator=(const Creator&) = delete;
  ~Creator() {
    if (module) FreeLibrary(module);
  }
};

TEST(OutputLibraryBoundary, ImageToPdfLeavesDamagedDocumentsAloneOrAppendsAfterTheirLastRevision) {
  HMODULE m = LoadLibraryA((ExeFolder() + "Ve2VIR.dll").c_str());
  ASSERT_TRUE(m);
  auto proc = Entry<int(__cdecl*)(char*, char*)>(m, "Image2PDFProc");
  ASSERT_TRUE(proc);
  std::vector<unsigned char> px(36 * 12 * 3, 90);
  std::vector<unsigned char> jpeg = outlibs::EncodeJpeg({px.data(), 36, 12, 3, 108, 300, 300}, 50);
  char image[MAX_PATH] = {}, pdf[MAX_PATH] = {};
  std::snprintf(image, sizeof image, "%s", TmpPath("page.jpg").c_str());
  std::snprintf(pdf, sizeof pdf, "%s", TmpPath("hostile.pdf").c_str());
  Spill(image, std::string(jpeg.begin(), jpeg.end()));
  DeleteFileA(pdf);
  ASSERT_EQ(proc(image, pdf), 0);
  ASSERT_EQ(proc(image, pdf), 0);
  const std::vector<DamagedDocument> damaged = DamagedDocuments(Slurp(pdf));
  ASSERT_FALSE(damaged.empty());
  for (const DamagedDocument& c : damaged) {
    SCOPED_TRACE(c.name);
    Spill(pdf, c.bytes);
    const bool written = proc(image, pdf) == 0;
    EXPECT_EQ(DamagedOutcome(c, written, Slurp(pdf), 36), "");
  }
  // No file to read, or no names at all.
  char missing[MAX_PATH] = {};
  std::snprintf(missing, sizeof missing, "%s", TmpPath("missing.jpg").c_str());
  EXPECT_NE(proc(missing, pdf), 0);
  EXPECT_NE(proc(nullptr, pdf), 0);
  EXPECT_NE(proc(image, nullptr), 0);
  FreeLibrary(m);
}

TEST(OutputLibraryBoundary, CreatorAndEncoderRefuseHostileArguments) {
  const Creator creator;
  ASSERT_TRUE(creator.create && creator.add && creator.end);
  const auto create = creator.create;
  const auto add = creator.add;
  const auto end = creator.end;
  void* doc = nullptr;
  EXPECT_NE(create(nullptr, 2, &doc), 0);
  EXPECT_NE(create(L"Z:\\no\\such\\folder\\x.pdf", 2, &doc), 0);
  EXPECT_EQ(doc, nullptr);
  const std::string path = TmpPath("creator.pdf");
  const std::wstring wide(path.begin(), path.end());
  ASSERT_EQ(create(wide.c_str(), 2, &doc), 0);
  // A device bitmap (no rows of its own), a 16-bit section and no bitmap at all add no page.
  HBITMAP device = CreateBitmap(8, 8, 1, 32, nullptr);
  BITMAPINFO bi{};
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 8, -8, 1, 16, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP sixteen = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  bi.bmiHeader.biBitCount = 24;
  HBITMAP colour = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_TRUE(device && sixteen && colour);
  EXPECT_NE(add(doc, device, 300, 300), 0);
  EXPECT_NE(add(doc, sixteen, 300, 300), 0);
  EXPECT_NE(add(doc, nullptr, 300, 300), 0);
  EXPECT_NE(add(nullptr, colour, 300, 300), 0);
  EXPECT_EQ(add(doc, colour, -1, 0), 0);
  EXPECT_EQ(end(doc), 0);
  EXPECT_NE(end(nullptr), 0);
  PdfCheck check = CheckPdf(Slurp(path));
  EXPECT_EQ(check.error, "");
  EXPECT_EQ(check.count, 1);
  DeleteObject(device);
  DeleteObject(sixteen);
  DeleteObject(colour);

  HMODULE luc = LoadLibraryA((ExeFolder() + "Lucidra.dll").c_str());
  ASSERT_TRUE(luc);
  using EncoderFn = int(__cdecl*)(const unsigned char*, unsigned char**, const unsigned char*,
                                  uint32_t*, uint32_t*);
  auto encode = Entry<EncoderFn>(luc, "JpegEncoder");
  ASSERT_TRUE(encode);
  unsigned char pixels[64] = {};
  struct Case {
    const char* name;
    capture::JpegEncoderParams params;
  } cases[] = {
      {"depth 16", capture::BuildJpegEncoderParams(4, 4, 8, 300, 300)},
      {"no lines", capture::BuildJpegEncoderParams(4, 0, 8, 300, 300)},
      {"lines shorter than the pixels", capture::BuildJpegEncoderParams(4, 4, 24, 300, 300)},
      {"width past the encoder", capture::BuildJpegEncoderParams(70000, 1, 8, 300, 300)},
  };
  cases[0].params[capture::jpegparam::kBitsPerPixel] = 16;
  capture::PutLe(cases[2].params, capture::jpegparam::kBytesPerLine, 5, 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned char* out = pixels;
    uint32_t length = 9, reserved = 0;
    EXPECT_NE(encode(pixels, &out, c.params.data(), &length, &reserved), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(length, 0u);
  }
  uint32_t length = 9;
  EXPECT_NE(encode(pixels, nullptr, cases[1].params.data(), &length, nullptr), 0);
  EXPECT_EQ(length, 0u);
  FreeLibrary(luc);
}

// Pictures of random bytes, which no compression makes small; each seed its own.
std::vector<unsigned char> Noise(size_t n, uint32_t seed) {
  std::vector<unsigned char> v(n);
  for (unsigned char& b : v) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<unsigned char>(seed >> 23);
  }
  return v;
}

TEST(OutputLibraryFullDisk, BothPdfLibrariesKeepEveryPageWrittenWhole) {
  const char* limitText = std::getenv("KQ_WINE_FILE_SIZE_LIMIT");
  if (!limitText) GTEST_SKIP() << "run with a file size limit only";
  const size_t limit = std::strtoull(limitText, nullptr, 10);
  ASSERT_GT(limit, 0u);
  // The image-to-PDF library: pages are appended until the file cannot take the next one,
  // which fails, as every try after it does, and leaves the document as it was.
  HMODULE ve = LoadLibraryA((ExeFolder() + "Ve2VIR.dll").c_str());
  ASSERT_TRUE(ve);
  auto proc = Entry<int(__cdecl*)(char*, char*)>(ve, "Image2PDFProc");
  ASSERT_TRUE(proc);
  char image[MAX_PATH] = {}, pdf[MAX_PATH] = {};
  std::snprintf(image, sizeof image, "%s", TmpPath("noise.jpg").c_str());
  std::snprintf(pdf, sizeof pdf, "%s", TmpPath("full.pdf").c_str());
  DeleteFileA(pdf);
  std::vector<std::string> jpegs;
  std::string before;
  for (uint32_t page = 1; page <= 64 && jpegs.size() + 1 == page; ++page) {
    std::vector<unsigned char> px = Noise(80 * 60 * 3, page);
    std::vector<unsigned char> jpeg = outlibs::EncodeJpeg({px.data(), 80, 60, 3, 240, 300, 300}, 90);
    ASSERT_LT(jpeg.size() * 3, limit);
    Spill(image, std::string(jpeg.begin(), jpeg.end()));
    before = Slurp(pdf);
    if (proc(image, pdf) == 0) jpegs.emplace_back(jpeg.begin(), jpeg.end());
  }
  ASSERT_GE(jpegs.size(), 2u);
  ASSERT_LT(jpegs.size(), 64u) << "the limit was never reached";
  EXPECT_TRUE(Slurp(pdf) == before);
  EXPECT_NE(proc(image, pdf), 0);
  EXPECT_TRUE(Slurp(pdf) == before);
  FreeLibrary(ve);
  PdfCheck check = CheckPdf(Slurp(pdf));
  ASSERT_EQ(check.error, "");
  ASSERT_EQ(check.count, static_cast<int>(jpegs.size()));
  for (size_t i = 0; i < jpegs.size(); ++i) EXPECT_TRUE(check.pages[i].data == jpegs[i]) << i;

  // The bitmap library: the page that does not fit and every later one fail, the end says so,
  // and the file is a document of the pages before.
  const Creator creator;
  ASSERT_TRUE(creator.create && creator.add && creator.end);
  const auto create = creator.create;
  const auto add = creator.add;
  const auto end = creator.end;
  const std::string path = TmpPath("full-creator.pdf");
  DeleteFileA(path.c_str());
  const std::wstring wide(path.begin(), path.end());
  void* doc = nullptr;
  ASSERT_EQ(create(wide.c_str(), 2, &doc), 0);
  std::vector<std::string> samples;
  std::vector<int> added;
  // Until two pages in a row are refused: the one that met the limit and the one after it.
  for (uint32_t page = 1; page <= 64 && std::count(added.begin(), added.end(), 0) + 2 >
                                            static_cast<std::ptrdiff_t>(added.size());
       ++page) {
    BITMAPINFO bi{};
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 96, 64, 1, 24, BI_RGB, 0, 0, 0, 0, 0};  // bottom-up
    void* bits = nullptr;
    HBITMAP colour = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_TRUE(colour);
    const std::vector<unsigned char> px = Noise(96 * 64 * 3, 100 + page);
    std::memcpy(bits, px.data(), px.size());
    added.push_back(add(doc, colour, 300, 300));
    DeleteObject(colour);
    // The samples as the page holds them: the rows top-down, each pixel's bytes from blue,
    // green, red to RGB.
    const size_t row = 96 * 3;
    std::string rgb(px.size(), '\0');
    for (size_t k = 0; k < px.size(); k += 3) {
      const size_t from = (63 - k / row) * row + k % row;
      rgb[k] = static_cast<char>(px[from + 2]), rgb[k + 1] = static_cast<char>(px[from + 1]),
      rgb[k + 2] = static_cast<char>(px[from]);
    }
    if (added.back() == 0) samples.push_back(rgb);
  }
  ASSERT_GE(samples.size(), 1u);
  ASSERT_LT(samples.size(), 64u) << "the limit was never reached";
  std::vector<int> expected(samples.size(), 0);
  expected.insert(expected.end(), {1, 1});
  EXPECT_EQ(added, expected);
  EXPECT_NE(end(doc), 0);
  check = CheckPdf(Slurp(path));
  ASSERT_EQ(check.error, "");
  ASSERT_EQ(check.count, static_cast<int>(samples.size()));
  for (size_t i = 0; i < samples.size(); ++i) EXPECT_TRUE(ImageSamples(check.pages[i]) == samples[i]) << i;
}

}  // namespace

