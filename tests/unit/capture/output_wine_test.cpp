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

#include "capture_wine_support.h"
#include "fake_source.h"
#include "jpeg_encoder.h"
#include "jpeg_params.h"
#include "page_store.h"
#include "pdf_check.h"

namespace {

using namespace Gdiplus::DllExports;

using capture_wine::ExeFolder;
using capture_wine::TopWindow;
using capture_wine::WaitFor;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void Spill(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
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
  // A GIF has no page frames.
  if (GdipImageGetFrameCount(bmp, &page, &count) != Gdiplus::Ok || count == 0) count = 1;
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
  if (!im.filter.empty() && im.filter != "FlateDecode") return false;
  const std::string data = ImageSamples(im);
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
  if (data.size() != row * im.height) return false;
  for (int y = 0; y < im.height; ++y)
    for (int x = 0; x < im.width; ++x)
      for (size_t c = 0; c < 3; ++c) {
        auto sample = [&](size_t i) {  // sample i of the line
          size_t bit = i * bpc;
          unsigned byte = static_cast<unsigned char>(data[y * row + bit / 8]);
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
    EXPECT_EQ(c.pages[i].filter, "FlateDecode") << i;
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

// Tamrisk.exe in a folder of its own with the fake source and the chosen libraries beside it.
class Program {
 public:
  Program(const std::string& name, int formatRow, const std::vector<std::string>& libraries,
          const std::string& scenario)
      : folder_(TestFolder(name)) {
    for (const std::string& f : std::vector<std::string>{"Tamrisk.exe", "TWAIN_32.DLL", "Ve2VIR.dll",
                                                         "fpcreator_img.dll", "Lucidra.dll"})
      DeleteFileA((folder_ + f).c_str());
    std::vector<std::string> copy = {"Tamrisk.exe", "TWAIN_32.DLL"};
    copy.insert(copy.end(), libraries.begin(), libraries.end());
    for (const std::string& f : copy) CopyFileA((ExeFolder() + f).c_str(), (folder_ + f).c_str(), FALSE);
    char user[256] = {};
    GetEnvironmentVariableA("USERNAME", user, sizeof user);
    Spill(folder_ + "KqTamrisk_lng.ini", "[UI]\r\nshowagain=1\r\nIDC_SaveFile=1\r\nIDC_FileFormat=" +
                                             std::to_string(formatRow) + "\r\n" + user + "_Path=" + Scans() +
                                             "Page\r\n[Default]\r\nScannerName=RM-305XT\r\n");
    Spill(folder_ + "scenario.txt", scenario);
    DeleteFileA((folder_ + "calls.log").c_str());
    // An earlier run's files would be taken as this run's and move the numbering on.
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((Scans() + "*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
      do DeleteFileA((Scans() + fd.cFileName).c_str());
      while (FindNextFileA(h, &fd));
      FindClose(h);
    }
  }
  ~Program() {
    if (pi_.hProcess) {
      if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi_.hProcess, 9);
      CloseHandle(pi_.hProcess);
      CloseHandle(pi_.hThread);
    }
  }
  std::string Scans() const { return folder_ + "scans\\"; }
  std::string Calls() const { return Slurp(folder_ + "calls.log"); }

  // Starts the program, scans once and closes it again; false with the reason in `why`.
  bool ScanOnce(std::string& why) {
    SetEnvironmentVariableA("FAKE_TWAIN_SCENARIO", (folder_ + "scenario.txt").c_str());
    SetEnvironmentVariableA("FAKE_TWAIN_LOG", (folder_ + "calls.log").c_str());
    std::string cmd = "\"" + folder_ + "Tamrisk.exe\"";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, folder_.c_str(), &si, &pi_))
      return why = "not started", false;
    HWND dialog = nullptr, frame = nullptr;
    if (!WaitFor([&] { return (dialog = TopWindow(pi_.dwProcessId, L"#32770", L"Select Scanner Model")) != nullptr; }))
      return why = "no selection dialog", false;
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
    if (!WaitFor([&] { return (frame = TopWindow(pi_.dwProcessId, L"KqTamriskFrame", nullptr)) != nullptr; }))
      return why = "no main window", false;
    size_t before = Calls().size();
    PostMessageW(frame, WM_COMMAND, 25002, 0);
    // The source is closed once the conversion has finished and the documents are complete.
    if (!WaitFor([&] { return Calls().find("MSG=0x0402", before) != std::string::npos; }, 120))
      return why = "scan did not end: " + Calls(), false;
    PostMessageW(frame, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(pi_.hProcess, 60000) != WAIT_OBJECT_0) return why = "did not exit", false;
    return true;
  }

 private:
  std::string folder_;
  PROCESS_INFORMATION pi_{};
};

std::string Number(int n) {
  char b[16];
  std::snprintf(b, sizeof b, "%05d", n);
  return b;
}

// Pixels of one saved page against its source page; a negative tolerance only compares sizes.
void ExpectPage(const Rgb& got, const faketwain::PageDef& page, double tolerance) {
  Rgb want = Expected(page);
  EXPECT_EQ(got.width, want.width);
  EXPECT_EQ(got.height, want.height);
  if (tolerance >= 0) EXPECT_LE(MeanError(got, want), tolerance) << page.bpp << " bpp";
}

constexpr double kUnreadable = -2;

TEST(ScanSaving, EveryOutputTypeHoldsTheSourcePages) {
  Gdiplus_ gdi;
  const std::vector<faketwain::PageDef> pages = {Ramp(64, 48, 24), Ramp(40, 30, 8), [] {
                                                   faketwain::PageDef p;
                                                   p.width = 50, p.length = 20, p.bpp = 1;
                                                   return p;
                                                 }()};
  const std::string scenario = "page=64x48x24,pattern=ramp\npage=40x30x8,pattern=ramp\npage=50x20x1\n";
  struct Case {
    const char* name;
    int row;  // of the format box: BMP, JPEG, GIF, PDF, Multi-page PDF, TIFF, Multi-page TIFF
    std::vector<std::string> libraries;
    const char* ext;
    bool document;
    double tolerance[3];  // by page
  } cases[] = {
      {"save-bmp", 0, {}, "bmp", false, {0, 0, 0}},
      {"save-jpeg", 1, {"Lucidra.dll"}, "jpg", false, {6, 6, -1}},
      {"save-jpeg-gdiplus", 1, {}, "jpg", false, {8, 8, -1}},
      // Wine's GIF encoder writes no picture data for 24-bit and 1-bit images (a 24-byte and a
      // 1-byte file here), so only the 8-bit page can be read back.
      {"save-gif", 2, {}, "gif", false, {kUnreadable, 0, kUnreadable}},
      {"save-pdf-bitmaps", 3, {"fpcreator_img.dll"}, "pdf", false, {0, 0, 0}},
      // The 1-bit page image is Group 4 fax data (compared by size only) or, where the imaging
      // library refuses Group 4 as Wine's does, the fallback JPEG.
      {"save-pdf-images", 3, {"Ve2VIR.dll", "Lucidra.dll"}, "pdf", false, {6, 6, 8}},
      {"save-mpdf-bitmaps", 4, {"fpcreator_img.dll"}, "pdf", true, {0, 0, 0}},
      {"save-mpdf-images", 4, {"Ve2VIR.dll"}, "pdf", true, {8, 8, 8}},
      {"save-tiff", 5, {}, "tif", false, {0, 0, 0}},
      {"save-mtiff", 6, {}, "tif", true, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Program app(c.name, c.row, c.libraries, scenario);
    std::string why;
    ASSERT_TRUE(app.ScanOnce(why)) << why;
    std::vector<Rgb> saved;
    std::vector<std::string> files;
    if (c.document) files.push_back(app.Scans() + "Page_" + Number(1) + "." + c.ext);
    else
      for (int i = 1; i <= 3; ++i) files.push_back(app.Scans() + "Page_" + Number(i) + "." + c.ext);
    for (const std::string& f : files) {
      ASSERT_NE(GetFileAttributesA(f.c_str()), INVALID_FILE_ATTRIBUTES) << f;
      if (std::string(c.ext) == "pdf") {
        PdfCheck check = CheckPdf(Slurp(f));
        ASSERT_EQ(check.error, "") << f;
        ASSERT_EQ(check.count, c.document ? 3 : 1) << f;
        for (const CheckedImage& im : check.pages) {
          Rgb px;
          if (!PdfPixels(im, app.Scans() + "embedded.jpg", px)) px = Rgb{im.width, im.height, {}};  // fax data
          saved.push_back(px);
        }
      } else {
        std::vector<Rgb> frames = Decode(f);
        if (frames.empty() && !c.document && c.tolerance[saved.size()] == kUnreadable) frames.push_back({});
        saved.insert(saved.end(), frames.begin(), frames.end());
      }
    }
    ASSERT_EQ(saved.size(), 3u);  // every page, in order
    for (size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      if (c.tolerance[i] == kUnreadable) continue;
      ExpectPage(saved[i], pages[i], saved[i].px.empty() ? -1 : c.tolerance[i]);
    }
    DeleteFileA((app.Scans() + "embedded.jpg").c_str());
    // Nothing but the pages or the document is left in the save folder.
    int count = 0;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((app.Scans() + "*.*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
      do count += (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 0 : 1;
      while (FindNextFileA(h, &fd));
      FindClose(h);
    }
    EXPECT_EQ(count, static_cast<int>(files.size()));
  }
}

TEST(ScanSaving, PagesTheSourceCompressedKeepTheirStream) {
  std::vector<unsigned char> px = faketwain::PatternPage(Ramp(16, 16, 24));
  std::vector<unsigned char> jpeg = outlibs::EncodeJpeg({px.data(), 16, 16, 3, 48, 200, 200}, 50);
  std::string fixture = TestFolder("save-compressed") + "stream.jpg";
  Spill(fixture, std::string(jpeg.begin(), jpeg.end()));
  Program app("save-compressed", 0, {},
              "cap=0x0100:6\npage=64x48x24,pattern=ramp\npage=16x16x24,compression=6,stream=" + fixture +
                  "\npage=64x48x24,pattern=ramp\n");
  std::string why;
  ASSERT_TRUE(app.ScanOnce(why)) << why;
  EXPECT_EQ(Slurp(app.Scans() + "Page_00002.jpg"), std::string(jpeg.begin(), jpeg.end()));
  for (const char* f : {"Page_00001.bmp", "Page_00003.bmp"}) {
    std::vector<Rgb> frames = Decode(app.Scans() + f);
    ASSERT_EQ(frames.size(), 1u) << f;
    ExpectPage(frames[0], Ramp(64, 48, 24), 0);
  }
}

}  // namespace
