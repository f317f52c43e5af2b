// Saving under Wine: our own output libraries called as the program calls them, and scans
// from the fake source saved in every output type by Tamrisk.exe, each file decoded again by
// GDI+ (PDF files through the structural check) and compared with the source's pages.
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_source.h"
#include "jpeg_encoder.h"
#include "jpeg_params.h"
#include "page_store.h"
#include "pdf_check.h"

namespace {

using namespace Gdiplus::DllExports;

std::string ExeFolder() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string s = path;
  return s.substr(0, s.find_last_of("\\/") + 1);
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void Spill(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

bool WaitFor(const std::function<bool()>& done, int seconds = 60) {
  for (int i = 0; i < seconds * 20; ++i) {
    if (done()) return true;
    Sleep(50);
  }
  return done();
}

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Pixels as red, green, blue bytes, top-down.
struct Rgb {
  int width = 0, height = 0;
  std::vector<unsigned char> px;
};

class Gdiplus_ {
 public:
  Gdiplus_() {
    Gdiplus::GdiplusStartupInput in;
    Gdiplus::GdiplusStartup(&token_, &in, nullptr);
  }
  ~Gdiplus_() { Gdiplus::GdiplusShutdown(token_); }

 private:
  ULONG_PTR token_ = 0;
};

// Every frame of an image file, decoded by GDI+.
std::vector<Rgb> Decode(const std::string& path) {
  std::vector<Rgb> frames;
  Gdiplus::GpBitmap* bmp = nullptr;
  if (GdipCreateBitmapFromFile(Wide(path).c_str(), &bmp) != Gdiplus::Ok) return frames;
  UINT count = 1;
  GUID page = Gdiplus::FrameDimensionPage;
  if (GdipImageGetFrameCount(bmp, &page, &count) != Gdiplus::Ok) count = 1;
  for (UINT f = 0; f < count; ++f) {
    if (count > 1) GdipImageSelectActiveFrame(bmp, &page, f);
    UINT w = 0, h = 0;
    GdipGetImageWidth(bmp, &w);
    GdipGetImageHeight(bmp, &h);
    Gdiplus::GpRect r(0, 0, static_cast<INT>(w), static_cast<INT>(h));
    Gdiplus::BitmapData d{};
    if (GdipBitmapLockBits(bmp, &r, Gdiplus::ImageLockModeRead, PixelFormat24bppRGB, &d) != Gdiplus::Ok) break;
    Rgb out{static_cast<int>(w), static_cast<int>(h), std::vector<unsigned char>(w * h * 3)};
    for (UINT y = 0; y < h; ++y) {
      const auto* row = static_cast<const unsigned char*>(d.Scan0) + static_cast<size_t>(y) * d.Stride;
      for (UINT x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) out.px[(y * w + x) * 3 + c] = row[x * 3 + 2 - c];
    }
    GdipBitmapUnlockBits(bmp, &d);
    frames.push_back(out);
  }
  GdipDisposeImage(bmp);
  return frames;
}

// What the source sends for a page, as colour pixels (1-bit: a set bit is white).
Rgb Expected(const faketwain::PageDef& p) {
  std::vector<unsigned char> raw = faketwain::PatternPage(p);
  Rgb out{static_cast<int>(p.width), static_cast<int>(p.length), std::vector<unsigned char>(p.width * p.length * 3)};
  const size_t row = p.bpp == 1 ? (p.width + 7) / 8 : p.width * (p.bpp / 8);
  for (uint32_t y = 0; y < p.length; ++y)
    for (uint32_t x = 0; x < p.width; ++x)
      for (int c = 0; c < 3; ++c) {
        unsigned char v;
        if (p.bpp == 24) v = raw[y * row + x * 3 + c];
        else if (p.bpp == 8) v = raw[y * row + x];
        else v = (raw[y * row + x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
        out.px[(y * p.width + x) * 3 + c] = v;
      }
  return out;
}

double MeanError(const Rgb& a, const Rgb& b) {
  if (a.width != b.width || a.height != b.height || a.px.size() != b.px.size() || a.px.empty()) return 1e9;
  double sum = 0;
  for (size_t i = 0; i < a.px.size(); ++i) sum += std::abs(a.px[i] - b.px[i]);
  return sum / static_cast<double>(a.px.size());
}

// A page image of a PDF as colour pixels; nothing for fax data, which GDI+ cannot read.
bool PdfPixels(const CheckedImage& im, const std::string& scratch, Rgb& out) {
  if (im.filter == "DCTDecode") {
    Spill(scratch, im.data);
    std::vector<Rgb> f = Decode(scratch);
    if (f.size() != 1) return false;
    out = f[0];
    return true;
  }
  if (!im.filter.empty()) return false;
  out = Rgb{im.width, im.height, std::vector<unsigned char>(static_cast<size_t>(im.width) * im.height * 3)};
  const int bpc = im.bitsPerComponent;
  const bool invert = im.dictionary.find("/Decode [1 0]") != std::string::npos;
  std::vector<unsigned char> palette;
  size_t hex = im.dictionary.find('<', im.dictionary.find("/Indexed"));
  if (im.colorSpace == "Indexed" && hex != std::string::npos)
    for (size_t i = hex + 1; im.dictionary[i] != '>'; i += 2)
      palette.push_back(static_cast<unsigned char>(std::stoi(im.dictionary.substr(i, 2), nullptr, 16)));
  const size_t comps = im.colorSpace == "DeviceRGB" ? 3 : 1;
  const size_t row = (static_cast<size_t>(im.width) * comps * bpc + 7) / 8;
  if (im.data.size() != row * im.height) return false;
  for (int y = 0; y < im.height; ++y)
    for (int x = 0; x < im.width; ++x)
      for (size_t c = 0; c < 3; ++c) {
        auto sample = [&](size_t i) {  // sample i of the line
          size_t bit = i * bpc;
          unsigned byte = static_cast<unsigned char>(im.data[y * row + bit / 8]);
          return (byte >> (8 - bpc - bit % 8)) & ((1u << bpc) - 1);
        };
        unsigned v;
        if (comps == 3) v = sample(x * 3 + c);
        else if (!palette.empty()) v = palette[sample(x) * 3 + c];
        else v = bpc == 1 ? (sample(x) ? 255 : 0) : sample(x);
        if (invert) v = 255 - v;
        out.px[(static_cast<size_t>(y) * im.width + x) * 3 + c] = static_cast<unsigned char>(v);
      }
  return true;
}

std::string TestFolder(const std::string& name) {
  const char* tmp = std::getenv("KQ_TEST_TMP");
  std::string f = std::string(tmp ? tmp : ".") + "\\" + name + "\\";
  CreateDirectoryA(f.c_str(), nullptr);
  return f;
}

template <typename T>
T Entry(HMODULE m, const char* name) {
  return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

faketwain::PageDef Ramp(uint32_t w, uint32_t h, int bpp) {
  faketwain::PageDef p;
  p.width = w, p.length = h, p.bpp = bpp, p.ramp = true;
  return p;
}

TEST(OutputLibraries, JpegLibraryEncodesWhatGdiplusDecodes) {
  Gdiplus_ gdi;
  HMODULE m = LoadLibraryA((ExeFolder() + "Lucidra.dll").c_str());
  ASSERT_TRUE(m);
  auto encode = Entry<int(__cdecl*)(const unsigned char*, unsigned char**, const unsigned char*, uint32_t*, uint32_t*)>(m, "JpegEncoder");
  auto release = Entry<void(__cdecl*)(void*)>(m, "FreeMemory");
  auto terminate = Entry<void(__cdecl*)()>(m, "TerminateLib");
  ASSERT_TRUE(encode && release && terminate);
  std::string folder = TestFolder("lucidra");
  for (int bpp : {24, 8}) {
    faketwain::PageDef p = Ramp(45, 31, bpp);
    std::vector<unsigned char> px = faketwain::PatternPage(p);
    capture::JpegEncoderParams params = capture::BuildJpegEncoderParams(45, 31, bpp, 200, 200);
    unsigned char* out = nullptr;
    uint32_t length = 0, unused = 0;
    ASSERT_EQ(encode(px.data(), &out, params.data(), &length, &unused), 0);
    ASSERT_TRUE(out && length > 0);
    Spill(folder + "page.jpg", std::string(reinterpret_cast<char*>(out), length));
    release(out);
    std::vector<Rgb> back = Decode(folder + "page.jpg");
    ASSERT_EQ(back.size(), 1u);
    EXPECT_LT(MeanError(back[0], Expected(p)), 4.0) << bpp;
  }
  capture::JpegEncoderParams bad = capture::BuildJpegEncoderParams(8, 8, 24, 200, 200);
  bad[30] = 16;
  unsigned char px[256] = {};
  unsigned char* out = px;
  uint32_t length = 5, unused = 0;
  EXPECT_NE(encode(px, &out, bad.data(), &length, &unused), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(length, 0u);
  release(nullptr);
  terminate();
  FreeLibrary(m);
}

// A DIB section of the page, as LoadImageA hands a bitmap file to the library.
HBITMAP Section(const faketwain::PageDef& p) {
  struct {
    BITMAPINFOHEADER h;
    RGBQUAD colours[256];
  } bi{};
  const int bits = p.bpp;
  bi.h = {sizeof(BITMAPINFOHEADER), static_cast<LONG>(p.width), static_cast<LONG>(p.length), 1,
          static_cast<WORD>(bits), BI_RGB, 0, 0, 0, 0, 0};
  const int colours = bits == 24 ? 0 : 1 << bits;
  for (int i = 0; i < colours; ++i) {
    BYTE v = static_cast<BYTE>(bits == 1 ? i * 255 : i);
    bi.colours[i] = {v, v, v, 0};
  }
  void* dib = nullptr;
  HBITMAP h = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS, &dib, nullptr, 0);
  std::vector<unsigned char> raw = faketwain::PatternPage(p);
  const size_t row = bits == 1 ? (p.width + 7) / 8 : p.width * (bits / 8);
  const size_t stride = ((p.width * bits + 31) / 32) * 4;
  for (uint32_t y = 0; y < p.length; ++y) {
    unsigned char* d = static_cast<unsigned char*>(dib) + (p.length - 1 - y) * stride;
    for (size_t i = 0; i < row; ++i)
      d[i] = bits == 24 ? raw[y * row + (i / 3) * 3 + 2 - i % 3] : raw[y * row + i];
  }
  return h;
}

TEST(OutputLibraries, BitmapPdfLibraryWritesEveryBitmapAsAPage) {
  HMODULE m = LoadLibraryA((ExeFolder() + "fpcreator_img.dll").c_str());
  ASSERT_TRUE(m);
  auto create = Entry<int(__cdecl*)(const wchar_t*, int, void**)>(m, "FPC_CreateDocument");
  auto add = Entry<int(__cdecl*)(void*, HBITMAP, int, int)>(m, "FPC_AddImage1");
  auto end = Entry<int(__cdecl*)(void*)>(m, "FPC_EndDocument");
  ASSERT_TRUE(create && add && end);
  std::string path = TestFolder("fpcreator") + "doc.pdf";
  void* doc = nullptr;
  ASSERT_EQ(create(Wide(path).c_str(), 2, &doc), 0);
  ASSERT_TRUE(doc);
  std::vector<faketwain::PageDef> pages = {Ramp(33, 9, 24), Ramp(20, 7, 8), Ramp(19, 5, 1)};
  for (const faketwain::PageDef& p : pages) {
    HBITMAP b = Section(p);
    EXPECT_EQ(add(doc, b, 300, 150), 0);
    DeleteObject(b);
  }
  EXPECT_NE(add(doc, nullptr, 300, 300), 0);
  EXPECT_EQ(end(doc), 0);
  EXPECT_NE(end(nullptr), 0);  // a null handle is ignored
  void* none = nullptr;
  EXPECT_NE(create(L"Q:\\no\\such\\folder\\x.pdf", 2, &none), 0);
  EXPECT_EQ(none, nullptr);
  FreeLibrary(m);

  PdfCheck c = CheckPdf(Slurp(path));
  ASSERT_EQ(c.error, "");
  ASSERT_EQ(c.count, 3);
  for (size_t i = 0; i < pages.size(); ++i) {
    Rgb got;
    ASSERT_TRUE(PdfPixels(c.pages[i], "", got)) << i;
    EXPECT_EQ(MeanError(got, Expected(pages[i])), 0.0) << i;
  }
  EXPECT_NE(Slurp(path).find("/MediaBox [0 0 7.92 4.32]"), std::string::npos);  // 33 × 9 at 300 × 150
}

TEST(OutputLibraries, ImageToPdfLibraryAppendsJpegTiffAndFaxPages) {
  Gdiplus_ gdi;
  HMODULE m = LoadLibraryA((ExeFolder() + "Ve2VIR.dll").c_str());
  ASSERT_TRUE(m);
  auto proc = Entry<int(__cdecl*)(char*, char*)>(m, "Image2PDFProc");
  ASSERT_TRUE(proc);
  std::string folder = TestFolder("ve2vir");
  std::string pdf = folder + "doc.pdf";
  DeleteFileA(pdf.c_str());

  faketwain::PageDef colour = Ramp(40, 24, 24);
  std::vector<unsigned char> px = faketwain::PatternPage(colour);
  std::vector<unsigned char> jpeg = outlibs::EncodeJpeg({px.data(), 40, 24, 3, 120, 300, 300}, 50);
  Spill(folder + "a.jpg", std::string(jpeg.begin(), jpeg.end()));
  // An uncompressed TIFF as the transfer holds it.
  faketwain::PageDef gray = Ramp(30, 10, 8);
  capture::PageRecord rec;
  rec.width = 30, rec.length = 10, rec.bitsPerPixel = 8, rec.imageBytes = 300, rec.xResolution = rec.yResolution = 200;
  std::vector<unsigned char> tif = capture::TiffHeader(rec);
  std::vector<unsigned char> g = faketwain::PatternPage(gray);
  tif.insert(tif.end(), g.begin(), g.end());
  Spill(folder + "b.tif", std::string(tif.begin(), tif.end()));
  // A Group 4 TIFF written by GDI+, as the program writes the page images of 1-bit pages.
  faketwain::PageDef bw = Ramp(64, 16, 1);
  HBITMAP section = Section(bw);
  Gdiplus::GpBitmap* bmp = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromHBITMAP(section, nullptr, &bmp), Gdiplus::Ok);
  CLSID tiff{};
  {
    UINT n = 0, size = 0;
    GdipGetImageEncodersSize(&n, &size);
    std::vector<unsigned char> buf(size);
    auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buf.data());
    GdipGetImageEncoders(n, size, codecs);
    for (UINT i = 0; i < n; ++i)
      if (std::wstring(codecs[i].MimeType) == L"image/tiff") tiff = codecs[i].Clsid;
  }
  ULONG four = 4;
  Gdiplus::EncoderParameters params{1, {{Gdiplus::EncoderCompression, 1, Gdiplus::EncoderParameterValueTypeLong, &four}}};
  ASSERT_EQ(GdipSaveImageToFile(bmp, Wide(folder + "c.tif").c_str(), &tiff, &params), Gdiplus::Ok);
  GdipDisposeImage(bmp);
  DeleteObject(section);

  for (const char* f : {"a.jpg", "b.tif", "c.tif"}) {
    std::vector<char> image(260), out(260);
    std::string name = folder + f;
    name.copy(image.data(), name.size());
    pdf.copy(out.data(), pdf.size());
    EXPECT_EQ(proc(image.data(), out.data()), 0) << f;
  }
  std::vector<char> missing(260), out(260);
  std::string("Q:\\none.jpg").copy(missing.data(), 11);
  pdf.copy(out.data(), pdf.size());
  EXPECT_NE(proc(missing.data(), out.data()), 0);
  FreeLibrary(m);

  std::string bytes = Slurp(pdf);
  PdfCheck c = CheckPdf(bytes);
  ASSERT_EQ(c.error, "");
  ASSERT_EQ(c.count, 3);
  EXPECT_EQ(c.pages[0].filter, "DCTDecode");
  EXPECT_EQ(c.pages[0].data, std::string(jpeg.begin(), jpeg.end()));  // embedded as it is
  Rgb got;
  ASSERT_TRUE(PdfPixels(c.pages[0], folder + "embedded.jpg", got));
  EXPECT_LT(MeanError(got, Expected(colour)), 4.0);
  ASSERT_TRUE(PdfPixels(c.pages[1], "", got));
  EXPECT_EQ(MeanError(got, Expected(gray)), 0.0);
  EXPECT_EQ(c.pages[2].width, 64);
  EXPECT_EQ(c.pages[2].height, 16);
  if (c.pages[2].filter.empty()) {  // several strips: decoded and stored raw
    ASSERT_TRUE(PdfPixels(c.pages[2], "", got));
    EXPECT_EQ(MeanError(got, Expected(bw)), 0.0);
  } else {
    EXPECT_EQ(c.pages[2].filter, "CCITTFaxDecode");
  }
  EXPECT_NE(bytes.find("/Prev"), std::string::npos);
}

}  // namespace
