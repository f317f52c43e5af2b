// The three output libraries as the program loads them, under Wine: hostile files and
// arguments get each entry's failure value or a new document, never an exception out of the
// library.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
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

TEST(OutputLibraryBoundary, ImageToPdfWritesDamagedDocumentsAnew) {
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
    EXPECT_EQ(proc(image, pdf), 0);
    PdfCheck check = CheckPdf(Slurp(pdf));
    EXPECT_EQ(check.error, "");
    ASSERT_EQ(check.count, 1);
    EXPECT_EQ(check.pages[0].width, 36);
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
  HMODULE fpc = LoadLibraryA((ExeFolder() + "fpcreator_img.dll").c_str());
  ASSERT_TRUE(fpc);
  auto create = Entry<int(__cdecl*)(const wchar_t*, int, void**)>(fpc, "FPC_CreateDocument");
  auto add = Entry<int(__cdecl*)(void*, HBITMAP, int, int)>(fpc, "FPC_AddImage1");
  auto end = Entry<int(__cdecl*)(void*)>(fpc, "FPC_EndDocument");
  ASSERT_TRUE(create && add && end);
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
  FreeLibrary(fpc);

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

}  // namespace
