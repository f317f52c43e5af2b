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
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "capture_wine_support.h"
#include "fake_source.h"
#include "jpeg_encoder.h"
#include "jpeg_params.h"
#include "page_store.h"
#include "pdf_check.h"
#include "saved_pages.h"

namespace {

using namespace Gdiplus::DllExports;
using namespace saved_pages;

using capture_wine::ExeFolder;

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

// Pixels of one saved page against its source page; a negative tolerance only compares sizes.
void ExpectPage(const Rgb& got, const faketwain::PageDef& page, double tolerance) {
  Rgb want = Expected(page);
  EXPECT_EQ(got.width, want.width);
  EXPECT_EQ(got.height, want.height);
  if (tolerance >= 0) EXPECT_LE(MeanError(got, want), tolerance) << page.bpp << " bpp";
}

constexpr double kUnreadable = -2;
// The library reports the page failed: it is not kept, and the scan says so.
constexpr double kUnsaved = -3;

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
      // Wine's GIF encoder writes no picture data for 24-bit and 1-bit images (a 24-byte file
      // here, and the 1-bit page it reports failed), so only the 8-bit page can be read back.
      {"save-gif", 2, {}, "gif", false, {kUnreadable, 0, kUnsaved}},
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
    std::vector<Program::Box> boxes;
    ASSERT_TRUE(app.Open(why) && app.Scan(why, &boxes)) << why;
    std::vector<std::string> thumbnails = app.Thumbnails();
    ASSERT_TRUE(app.Close(why)) << why;
    std::vector<Rgb> saved;
    std::vector<std::string> files, shown;
    int unsaved = 0;
    if (c.document) files.push_back(app.Scans() + "Page_" + Number(1) + "." + c.ext);
    for (int i = 1; i <= 3; ++i) {
      const std::string name = "Page_" + Number(i) + "." + c.ext;
      if (c.tolerance[i - 1] == kUnsaved) {
        ++unsaved;
        EXPECT_EQ(GetFileAttributesA((app.Scans() + name).c_str()), INVALID_FILE_ATTRIBUTES)
            << name;
        continue;
      }
      if (!c.document) files.push_back(app.Scans() + name);
      shown.push_back(c.document ? "Page_" + Number(1) + "(" + std::to_string(i) + ")." + c.ext
                                 : name);
    }
    EXPECT_EQ(thumbnails, shown);
    ASSERT_EQ(boxes.size(), unsaved ? 1u : 0u);
    if (unsaved) EXPECT_EQ(boxes[0].text, L"A page could not be saved.");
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
    ASSERT_EQ(saved.size(), 3u - unsaved);  // every page kept, in order
    for (size_t i = 0; i < saved.size(); ++i) {
      SCOPED_TRACE(i);
      if (c.tolerance[i] == kUnreadable) continue;
      ExpectPage(saved[i], pages[i], saved[i].px.empty() ? -1 : c.tolerance[i]);
    }
    // PDF and TIFF files as other programs read them.
    if (std::string(c.ext) == "pdf" || std::string(c.ext) == "tif")
      for (const std::string& f : files) EXPECT_EQ(OutsidePages(f), c.document ? 3 : 1) << f;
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

// Another program's part in a scan: it waits at the source's pause `name` for its turn, does
// `act` and lets the scan go on; a pause never reached, or an act that fails, is kept in
// `problems`.
class Peer {
 public:
  explicit Peer(const std::string& name)
      : name_(name),
        reached_(CreateEventA(nullptr, TRUE, FALSE, (name + ".reached").c_str())),
        go_(CreateEventA(nullptr, TRUE, FALSE, (name + ".go").c_str())) {}
  ~Peer() {
    SetEvent(go_);  // never leaves the scan waiting
    CloseHandle(reached_);
    CloseHandle(go_);
  }
  void Turn(const std::function<std::string()>& act, std::vector<std::string>& problems) {
    if (WaitForSingleObject(reached_, 120000) != WAIT_OBJECT_0) {
      problems.push_back(name_ + " never reached");
    } else {
      const std::string problem = act();
      if (!problem.empty()) problems.push_back(name_ + ": " + problem);
    }
    SetEvent(go_);
  }

 private:
  std::string name_;
  HANDLE reached_, go_;
};

// A file made as another program makes it, never through our helpers.
bool PeerWrite(const std::string& path, const std::string& bytes) {
  HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD done = 0;
  const bool ok = WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) &&
                  done == bytes.size();
  CloseHandle(f);
  return ok;
}

// An uncompressed 8-bit TIFF of one gray value, as the transfer holds a page.
std::string FlatGrayTiff(int width, int length, int dpi, unsigned char value) {
  capture::PageRecord rec;
  rec.width = width, rec.length = length, rec.bitsPerPixel = 8,
  rec.imageBytes = static_cast<uint32_t>(width * length);
  rec.xResolution = rec.yResolution = dpi;
  std::vector<unsigned char> tif = capture::TiffHeader(rec);
  tif.resize(tif.size() + rec.imageBytes, value);
  return std::string(tif.begin(), tif.end());
}

// A document of the image-to-PDF library's own layout, which it would append to: `pages`
// gray pages.
std::string PeerPdf(const std::string& folder, int pages) {
  HMODULE m = LoadLibraryA((ExeFolder() + "Ve2VIR.dll").c_str());
  auto proc = Entry<int(__cdecl*)(char*, char*)>(m, "Image2PDFProc");
  const std::string pdf = folder + "peer.pdf", image = folder + "peer.tif";
  DeleteFileA(pdf.c_str());
  Spill(image, FlatGrayTiff(30, 10, 200, 0x80));
  for (int i = 0; proc && i < pages; ++i) {
    std::vector<char> a(260), b(260);
    image.copy(a.data(), image.size());
    pdf.copy(b.data(), pdf.size());
    proc(a.data(), b.data());
  }
  if (m) FreeLibrary(m);
  std::string bytes = Slurp(pdf);
  DeleteFileA(pdf.c_str());
  DeleteFileA(image.c_str());
  return bytes;
}

// Every file in the folder, by name, with its bytes.
std::map<std::string, std::string> FolderFiles(const std::string& folder) {
  std::map<std::string, std::string> out;
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((folder + "*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return out;
  do
    if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      out[fd.cFileName] = Slurp(folder + fd.cFileName);
  while (FindNextFileA(h, &fd));
  FindClose(h);
  return out;
}

// Another program writing the save folder while the scan runs: right after the folder is
// listed it takes the scan's next eight numbers in every extension (a PDF and a TIFF of its
// own among them), and between the second and third page it takes the next two numbers again
// or, for a document, moves the scan's document aside and puts its own under the name. None of
// its files changes; the scan's pages go under numbers nobody holds, into files of their own,
// and a page the scan can no longer add to its document is not shown as saved.
TEST(ScanSaving, AnotherProgramsFilesInTheSaveFolderAreLeftAlone) {
  Gdiplus_ gdi;
  const faketwain::PageDef page = Ramp(40, 30, 8);
  enum Kind { kPages, kAppendedPdf, kHeld };
  struct Case {
    const char* name;
    int row;
    std::vector<std::string> libraries;
    const char* ext;
    Kind kind;
    double tolerance;
  } cases[] = {
      {"peer-bmp", 0, {}, "bmp", kPages, 0},
      {"peer-jpeg", 1, {"Lucidra.dll"}, "jpg", kPages, 6},
      {"peer-gif", 2, {}, "gif", kPages, 0},
      {"peer-pdf", 3, {"Ve2VIR.dll", "Lucidra.dll"}, "pdf", kPages, 6},
      {"peer-tiff", 5, {}, "tif", kPages, 0},
      // Added to page by page: the scan's own document is the one moved aside.
      {"peer-mpdf-images", 4, {"Ve2VIR.dll"}, "pdf", kAppendedPdf, 8},
      // Held by the scan from its first page to its end: it cannot be moved.
      {"peer-mpdf-bitmaps", 4, {"fpcreator_img.dll"}, "pdf", kHeld, 0},
      {"peer-mtiff", 6, {}, "tif", kHeld, 0},
  };
  const char* exts[] = {"bmp", "jpg", "gif", "pdf", "tif"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string names = std::string("KqPeer.") + c.name + ".names",
                      swap = std::string("KqPeer.") + c.name + ".swap";
    const std::string line = "page=40x30x8,pattern=ramp";
    Program app(c.name, c.row, c.libraries,
                line + ",pause=" + names + "\n" + line + "\n" + line + ",pause=" + swap + "\n" +
                    line + "\n" + line + "\n");
    const std::string folder = app.Scans();
    const std::string peerPdf = PeerPdf(TestFolder(c.name), 2);
    ASSERT_FALSE(peerPdf.empty());
    const std::string peerTiff = FlatGrayTiff(8, 2, 100, 0x33);
    auto peerBytes = [&](const std::string& name) {
      const std::string ext = name.substr(name.rfind('.') + 1);
      return ext == "pdf" ? peerPdf : ext == "tif" ? peerTiff : "peer's own " + name;
    };
    std::map<std::string, std::string> peer;  // the peer's files as it wrote them
    auto take = [&](int from, int to) -> std::string {
      for (int n = from; n <= to; ++n)
        for (const char* ext : exts) {
          const std::string name = "Page_" + Number(n) + "." + ext;
          if (!PeerWrite(folder + name, peerBytes(name))) return "cannot make " + name;
          peer[name] = peerBytes(name);
        }
      return "";
    };
    const std::string doc = "Page_" + Number(9) + "." + c.ext;
    bool moved = false;
    auto swapDocument = [&]() -> std::string {
      if (c.kind == kPages) return take(11, 12);
      if (c.kind == kAppendedPdf && !WaitFor([&] {
            PdfCheck check = CheckPdf(Slurp(folder + doc));
            return check.error.empty() && check.count == 2;
          }))
        return "the first two pages never reached the document";
      if (c.kind == kHeld) {
        // Held: nobody may open it for deleting or renaming.
        if (!WaitFor([&] {
              HANDLE f = CreateFileA((folder + doc).c_str(), DELETE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
              if (f == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
              CloseHandle(f);
              return false;
            }))
          return "the document was never held";
        if (MoveFileA((folder + doc).c_str(), (folder + "Moved." + c.ext).c_str())) moved = true;
        return "";
      }
      // Between two pages the document is not held: the move succeeds (at once, or once the
      // page being added is in).
      if (!WaitFor([&] {
            return MoveFileA((folder + doc).c_str(),
                             (folder + std::string("Moved.") + c.ext).c_str()) != 0;
          }))
        return "cannot move the document aside";
      moved = true;
      if (!PeerWrite(folder + doc, peerPdf)) return "cannot put its own document there";
      peer[doc] = peerPdf;
      return "";
    };
    std::vector<std::string> problems;
    std::thread other([&] {
      Peer first(names), second(swap);
      first.Turn([&] { return take(1, 8); }, problems);
      second.Turn(swapDocument, problems);
    });
    std::string why;
    std::vector<Program::Box> boxes;
    const bool scanned = app.Open(why) && app.Scan(why, &boxes, 240);
    other.join();
    ASSERT_TRUE(scanned) << why;
    std::vector<std::string> thumbnails = app.Thumbnails();
    ASSERT_TRUE(app.Close(why)) << why;
    EXPECT_EQ(problems, std::vector<std::string>{});

    std::map<std::string, std::string> now = FolderFiles(folder);
    for (const auto& [name, bytes] : peer) {
      if (!now.count(name)) {
        ADD_FAILURE() << name << " is gone";
        continue;
      }
      EXPECT_TRUE(now[name] == bytes)
          << name << " changed: " << bytes.size() << " -> " << now[name].size() << " bytes";
      now.erase(name);
    }
    // What is left is the scan's: its files, under numbers nobody else held.
    std::vector<std::string> want, shown;
    size_t pagesKept = 0;
    switch (c.kind) {
      case kPages:
        for (int n : {9, 10, 13, 14, 15}) want.push_back("Page_" + Number(n) + "." + c.ext);
        shown = want;
        pagesKept = 5;
        break;
      case kAppendedPdf:  // pages 1 and 2 in the scan's document, wherever it was moved
        want = {std::string("Moved.") + c.ext};
        shown = {"Page_00009(1).pdf", "Page_00009(2).pdf"};
        pagesKept = 2;
        break;
      case kHeld:
        want = {doc};
        for (int i = 1; i <= 5; ++i)
          shown.push_back("Page_00009(" + std::to_string(i) + ")." + c.ext);
        pagesKept = 5;
        break;
    }
    std::vector<std::string> left;
    for (const auto& [name, bytes] : now) left.push_back(name);
    EXPECT_EQ(left, want);
    EXPECT_EQ(thumbnails, shown);
    EXPECT_EQ(moved, c.kind == kAppendedPdf);
    if (c.kind == kAppendedPdf) {
      EXPECT_EQ(boxes.size(), 1u);
      if (!boxes.empty()) EXPECT_EQ(boxes[0].text, L"A page could not be saved.");
    } else {
      EXPECT_TRUE(boxes.empty());
    }
    // The scan's pages, read back; PDF and TIFF files also by other programs.
    std::vector<Rgb> saved;
    for (const std::string& name : want) {
      const std::string path = folder + name;
      if (std::string(c.ext) == "pdf") {
        PdfCheck check = CheckPdf(now[name]);
        EXPECT_EQ(check.error, "") << name;
        for (const CheckedImage& im : check.pages) {
          Rgb px;
          EXPECT_TRUE(PdfPixels(im, TestFolder(c.name) + "embedded.jpg", px)) << name;
          saved.push_back(px);
        }
      } else {
        std::vector<Rgb> frames = Decode(path);
        saved.insert(saved.end(), frames.begin(), frames.end());
      }
      if (std::string(c.ext) == "pdf" || std::string(c.ext) == "tif")
        EXPECT_EQ(OutsidePages(path), c.kind == kPages ? 1 : static_cast<int>(pagesKept)) << name;
    }
    EXPECT_EQ(saved.size(), pagesKept);
    for (const Rgb& px : saved) ExpectPage(px, page, c.tolerance);
    // The peer's documents are still whole for other programs too.
    EXPECT_EQ(OutsidePages(folder + "Page_00001.pdf"), 2);
    EXPECT_EQ(OutsidePages(folder + "Page_00001.tif"), 1);
  }
}

// The scan's pages as saved in `folder`: its document, or its page files from number 1 on,
// each read back (PDF pages through the structural check, images by GDI+) and counted by an
// outside reader; a file that cannot be read or whose reader disagrees is kept in `problems`.
std::vector<Rgb> SavedPages(const std::string& folder, const std::string& ext, bool document,
                            int pages, std::vector<std::string>& problems) {
  std::vector<Rgb> saved;
  std::vector<std::string> files;
  if (document)
    files.push_back("Page_" + Number(1) + "." + ext);
  else
    for (int i = 1; i <= pages; ++i) files.push_back("Page_" + Number(i) + "." + ext);
  for (const std::string& name : files) {
    const std::string path = folder + name;
    size_t found = 0;
    if (ext == "pdf") {
      PdfCheck check = CheckPdf(Slurp(path));
      if (!check.error.empty()) problems.push_back(name + ": " + check.error);
      for (const CheckedImage& im : check.pages) {
        Rgb px;
        if (!PdfPixels(im, folder + "embedded.jpg", px))
          problems.push_back(name + ": a page unread");
        saved.push_back(px);
      }
      found = check.pages.size();
      DeleteFileA((folder + "embedded.jpg").c_str());
    } else {
      std::vector<Rgb> frames = Decode(path);
      saved.insert(saved.end(), frames.begin(), frames.end());
      found = frames.size();
    }
    if ((ext == "pdf" || ext == "tif") && OutsidePages(path) != static_cast<int>(found))
      problems.push_back(name + ": an outside reader finds " + std::to_string(OutsidePages(path)) +
                         " pages, not " + std::to_string(found));
  }
  return saved;
}

// Every file in a folder, by name.
std::vector<std::string> FileNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : FolderFiles(folder)) names.push_back(name);
  return names;
}

// Pages of a source as the thumbnails of a document or of page files name them.
std::vector<std::string> Shown(const std::string& ext, bool document, int pages) {
  std::vector<std::string> out;
  for (int i = 1; i <= pages; ++i)
    out.push_back(document ? "Page_" + Number(1) + "(" + std::to_string(i) + ")." + ext
                           : "Page_" + Number(i) + "." + ext);
  return out;
}

// Two capture programs of one user scan at once, each into a folder of its own with the same
// prefix, while another program's files lie in the temporary folder under the names a page's
// files would have there (the first one read-only). Each folder gets its own pages, every one
// of them, and the other program's files keep their bytes.
TEST(ScanSaving, TwoProgramsOfOneUserKeepTheirOwnPagesAndTheTemporaryFolderIsLeftAlone) {
  Gdiplus_ gdi;
  char temp[MAX_PATH + 1] = {};
  ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
  const std::string tempFolder = temp;
  struct Case {
    const char* name;
    int row;
    std::vector<std::string> libraries;
    const char* ext;
    bool document;
    double tolerance;
  } cases[] = {
      {"two-bmp", 0, {}, "bmp", false, 0},
      {"two-jpeg", 1, {"Lucidra.dll"}, "jpg", false, 6},
      {"two-gif", 2, {}, "gif", false, 0},
      {"two-pdf-images", 3, {"Ve2VIR.dll", "Lucidra.dll"}, "pdf", false, 6},
      {"two-pdf-bitmaps", 3, {"fpcreator_img.dll"}, "pdf", false, 0},
      {"two-tiff", 5, {}, "tif", false, 0},
      {"two-mpdf-images", 4, {"Ve2VIR.dll"}, "pdf", true, 8},
      {"two-mpdf-bitmaps", 4, {"fpcreator_img.dll"}, "pdf", true, 0},
      {"two-mtiff", 6, {}, "tif", true, 0},
  };
  const int pages = 5;
  // The programs' pages differ in size, so a page in the wrong folder shows.
  const faketwain::PageDef pageOf[2] = {Ramp(40, 30, 8), Ramp(30, 40, 8)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The other program's files: each page's output, page image and bitmap names there.
    std::map<std::string, std::string> peer;
    for (int n = 1; n <= pages; ++n)
      for (const char* ext : {"bmp", "jpg", "gif", "pdf", "tif"})
        for (const char* tail : {"", "~.jpg", "~.tif", "~.bmp"}) {
          const std::string name = "Page_" + Number(n) + "." + ext + tail;
          peer[name] = "another program's " + name;
        }
    peer["Page_" + Number(1) + "~.bmp"] = "another program's bitmap";
    for (const auto& [name, bytes] : peer) {
      SetFileAttributesA((tempFolder + name).c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileA((tempFolder + name).c_str());
      ASSERT_TRUE(PeerWrite(tempFolder + name, bytes)) << name;
    }
    const std::string readOnly = tempFolder + "Page_" + Number(1) + "." + c.ext;
    ASSERT_TRUE(SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));

    std::vector<std::unique_ptr<Program>> apps;
    std::vector<std::string> starts;
    for (int a = 0; a < 2; ++a) {
      starts.push_back(std::string("KqTwo.") + c.name + "." + std::to_string(a));
      std::string lines;
      const faketwain::PageDef& p = pageOf[a];
      const std::string line =
          "page=" + std::to_string(p.width) + "x" + std::to_string(p.length) + "x8,pattern=ramp";
      for (int i = 0; i < pages; ++i) lines += line + (i == 0 ? ",pause=" + starts[a] : "") + "\n";
      apps.push_back(std::make_unique<Program>(std::string(c.name) + "-" + std::to_string(a), c.row,
                                               c.libraries, lines));
    }
    std::string why[2];
    std::vector<Program::Box> boxes[2];
    bool opened[2], scanned[2] = {false, false};
    for (int a = 0; a < 2; ++a) opened[a] = apps[a]->Open(why[a]);
    ASSERT_TRUE(opened[0] && opened[1]) << why[0] << why[1];
    // Both scans reach their first page before either goes on, so they run side by side.
    HANDLE reached[2], go[2];
    for (int a = 0; a < 2; ++a) {
      reached[a] = CreateEventA(nullptr, TRUE, FALSE, (starts[a] + ".reached").c_str());
      go[a] = CreateEventA(nullptr, TRUE, FALSE, (starts[a] + ".go").c_str());
    }
    std::thread scans[2];
    for (int a = 0; a < 2; ++a)
      scans[a] = std::thread([&, a] { scanned[a] = apps[a]->Scan(why[a], &boxes[a], 240); });
    const bool together = WaitForMultipleObjects(2, reached, TRUE, 120000) == WAIT_OBJECT_0;
    for (int a = 0; a < 2; ++a) SetEvent(go[a]);
    for (int a = 0; a < 2; ++a) scans[a].join();
    for (int a = 0; a < 2; ++a) CloseHandle(reached[a]), CloseHandle(go[a]);
    EXPECT_TRUE(together);
    for (int a = 0; a < 2; ++a) {
      SCOPED_TRACE(a);
      ASSERT_TRUE(scanned[a]) << why[a];
      EXPECT_EQ(boxes[a].size(), 0u);
      EXPECT_EQ(apps[a]->Thumbnails(), Shown(c.ext, c.document, pages));
      ASSERT_TRUE(apps[a]->Close(why[a])) << why[a];
      const std::string folder = apps[a]->Scans();
      std::vector<std::string> problems;
      std::vector<Rgb> saved = SavedPages(folder, c.ext, c.document, pages, problems);
      EXPECT_EQ(problems, std::vector<std::string>{});
      ASSERT_EQ(saved.size(), static_cast<size_t>(pages));
      for (const Rgb& px : saved) ExpectPage(px, pageOf[a], c.tolerance);
      std::vector<std::string> want;
      if (c.document)
        want.push_back("Page_" + Number(1) + "." + c.ext);
      else
        for (int i = 1; i <= pages; ++i) want.push_back("Page_" + Number(i) + "." + c.ext);
      EXPECT_EQ(FileNames(folder), want);
    }
    std::map<std::string, std::string> left = FolderFiles(tempFolder);
    for (const auto& [name, bytes] : peer) {
      EXPECT_TRUE(left.count(name) && left[name] == bytes) << name << " is gone or changed";
      SetFileAttributesA((tempFolder + name).c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileA((tempFolder + name).c_str());
    }
  }
}

// A save folder that fills during the scan (every file stops at the run's size limit): the
// pages written whole before stay a readable document in the scan's own file, are shown, and
// only the later ones are not; a document that holds no page is not left behind.
TEST(ScanSavingFullDisk, PagesWrittenWholeBeforeTheDiskFilledAreKeptAndShown) {
  if (!std::getenv("KQ_WINE_FILE_SIZE_LIMIT")) GTEST_SKIP() << "run with a file size limit only";
  Gdiplus_ gdi;
  struct Case {
    const char* name;
    int row;
    std::vector<std::string> libraries;
    const char* ext;
    uint32_t width, length;  // 24-bit pages of random bytes
    int pages;
    bool none;  // no page fits, not even into its intermediate file
    double tolerance;
  } cases[] = {
      {"full-mpdf-bitmaps", 4, {"fpcreator_img.dll"}, "pdf", 96, 64, 8, false, 0},
      // JPEG pages of random bytes are compared by size alone.
      {"full-mpdf-images", 4, {"Ve2VIR.dll"}, "pdf", 96, 64, 14, false, -1},
      {"full-mtiff", 6, {}, "tif", 96, 64, 8, false, 0},
      {"full-none-mpdf-bitmaps", 4, {"fpcreator_img.dll"}, "pdf", 160, 160, 2, true, 0},
      {"full-none-mpdf-images", 4, {"Ve2VIR.dll"}, "pdf", 160, 160, 2, true, 0},
      {"full-none-mtiff", 6, {}, "tif", 160, 160, 2, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<faketwain::PageDef> source;
    std::string lines;
    for (int i = 1; i <= c.pages; ++i) {
      faketwain::PageDef p;
      p.width = c.width, p.length = c.length, p.bpp = 24, p.noise = static_cast<uint32_t>(i);
      source.push_back(p);
      lines += "page=" + std::to_string(c.width) + "x" + std::to_string(c.length) +
               "x24,noise=" + std::to_string(i) + "\n";
    }
    Program app(c.name, c.row, c.libraries, lines);
    std::string why;
    std::vector<Program::Box> boxes;
    ASSERT_TRUE(app.Open(why) && app.Scan(why, &boxes, 240)) << why;
    const std::vector<std::string> thumbnails = app.Thumbnails();
    ASSERT_TRUE(app.Close(why)) << why;
    // Every row reports its faults.
    EXPECT_EQ(boxes.size(), 1u);
    if (!boxes.empty()) EXPECT_EQ(boxes[0].text, L"A page could not be saved.");
    const int kept = static_cast<int>(thumbnails.size());
    EXPECT_EQ(thumbnails, Shown(c.ext, true, kept));
    const std::string folder = app.Scans();
    if (c.none) {
      EXPECT_EQ(kept, 0);
      EXPECT_EQ(FileNames(folder), std::vector<std::string>{});
      continue;
    }
    EXPECT_GE(kept, 2);
    EXPECT_LT(kept, c.pages) << "the disk never filled";
    // The document holds exactly the pages shown, in order.
    std::vector<std::string> problems;
    std::vector<Rgb> saved = SavedPages(folder, c.ext, true, 1, problems);
    EXPECT_EQ(problems, std::vector<std::string>{});
    EXPECT_EQ(saved.size(), static_cast<size_t>(kept));
    for (size_t i = 0; i < saved.size() && i < source.size(); ++i)
      ExpectPage(saved[i], source[i], c.tolerance);
    EXPECT_EQ(FileNames(folder), std::vector<std::string>{"Page_" + Number(1) + "." + c.ext});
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

// Another program updates the scan's multi-page PDF between its second and third page, as an
// editor saves incrementally: its new title in an object of its own, listed by a
// cross-reference stream (PDF 1.5) or by a classic section whose trailer keyword carries a
// comment on its line (legal: a comment is white space). pdfinfo reads the document (two pages,
// the new title). The scan may refuse to add to a revision it does not understand, but the two
// pages saved and the other program's update stay in the folder; after a revision it reads, it
// adds its later pages and the document ends with all four, each shown.
TEST(ScanSaving, ADocumentAnotherProgramUpdatedIsKeptWithItsUpdate) {
  struct Row {
    const char* what;
    const char* tag;
    bool xrefStream;
    int pages;  // what the document holds in the end
  };
  const Row rows[] = {{"a cross-reference stream", "xrefstm", true, 2},
                      {"a commented trailer keyword", "trailer", false, 4}};
  Gdiplus_ gdi;
  const std::string line = "page=40x30x8,pattern=ramp";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string pause = std::string("KqDoc.") + row.tag + ".update";
    Program app(std::string("peer-") + row.tag, 4, {"Ve2VIR.dll"},
                line + "\n" + line + "\n" + line + ",pause=" + pause + "\n" + line + "\n");
    const std::string doc = app.Scans() + "Page_" + Number(1) + ".pdf";
    std::string updated;
    auto update = [&]() -> std::string {
      if (!WaitFor([&] {
            PdfCheck check = CheckPdf(Slurp(doc));
            return check.error.empty() && check.count == 2;
          }))
        return "the first two pages never reached the document";
      const std::string bytes = Slurp(doc);
      const size_t sx = bytes.rfind("startxref");
      const size_t tr = bytes.rfind("trailer");
      if (sx == std::string::npos || tr == std::string::npos) return "no trailer";
      const long prev = std::atol(bytes.c_str() + sx + 9);
      const long size = std::atol(bytes.c_str() + bytes.find("/Size", tr) + 5);
      const long root = std::atol(bytes.c_str() + bytes.find("/Root", tr) + 5);
      std::string add =
          std::to_string(size) + " 0 obj\n<< /Title (Updated by a peer) >>\nendobj\n";
      const size_t infoAt = bytes.size();
      const size_t xrefAt = bytes.size() + add.size();
      if (row.xrefStream) {
        auto entry = [](size_t off) {
          std::string e(7, '\0');
          e[0] = 1;
          for (int i = 0; i < 4; ++i) e[1 + i] = static_cast<char>((off >> (8 * (3 - i))) & 0xFF);
          return e;
        };
        const std::string data = entry(infoAt) + entry(xrefAt);
        add += std::to_string(size + 1) + " 0 obj\n<< /Type /XRef /Size " +
               std::to_string(size + 2) + " /Root " + std::to_string(root) + " 0 R /Info " +
               std::to_string(size) + " 0 R /Prev " + std::to_string(prev) + " /Index [" +
               std::to_string(size) + " 2] /W [1 4 2] /Length " + std::to_string(data.size()) +
               " >>\nstream\n" + data + "\nendstream\nendobj\nstartxref\n" +
               std::to_string(xrefAt) + "\n%%EOF\n";
      } else {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", infoAt);
        add += "xref\n" + std::to_string(size) + " 1\n" + entry + "trailer % edited\n<< /Size " +
               std::to_string(size + 1) + " /Root " + std::to_string(root) + " 0 R /Info " +
               std::to_string(size) + " 0 R /Prev " + std::to_string(prev) + " >>\nstartxref\n" +
               std::to_string(xrefAt) + "\n%%EOF\n";
      }
      HANDLE f = CreateFileA(doc.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
      if (f == INVALID_HANDLE_VALUE) return "cannot open the document";
      DWORD done = 0;
      const bool ok = WriteFile(f, add.data(), static_cast<DWORD>(add.size()), &done, nullptr);
      CloseHandle(f);
      if (!ok || done != add.size()) return "cannot append";
      updated = bytes + add;
      return OutsidePages(doc) == 2 ? "" : "pdfinfo does not read the update";
    };
    std::vector<std::string> problems;
    std::thread other([&] {
      Peer peer(pause);
      peer.Turn(update, problems);
    });
    std::string why;
    std::vector<Program::Box> boxes;
    const bool scanned = app.Open(why) && app.Scan(why, &boxes, 240);
    other.join();
    ASSERT_TRUE(scanned) << why;
    const std::vector<std::string> shown = app.Thumbnails();
    ASSERT_TRUE(app.Close(why)) << why;
    EXPECT_EQ(problems, std::vector<std::string>{});
    const std::string now = Slurp(doc);
    EXPECT_FALSE(now.empty()) << "the document is gone";
    EXPECT_EQ(now.compare(0, updated.size(), updated), 0) << "the updated document was not kept";
    EXPECT_EQ(OutsidePages(doc), row.pages);
    if (row.pages == 4) EXPECT_EQ(shown, Shown("pdf", true, 4));
  }
}

// Another program's files in the temporary folder under the very names the scan's own
// temporary files would take (a read-only one, a folder, plain files, for every suffix): the
// scan passes over them, keeps them as they are and saves every page.
TEST(ScanSaving, PlantedFilesUnderTheTemporaryNamesAreLeftAlone) {
  Gdiplus_ gdi;
  char temp[MAX_PATH + 1] = {};
  ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
  const std::string tempFolder = temp;
  struct Case {
    const char* name;
    int row;
    std::vector<std::string> libraries;
    const char* ext;
    bool document;
  } cases[] = {
      {"plant-bmp", 0, {}, "bmp", false},
      {"plant-jpeg", 1, {"Lucidra.dll"}, "jpg", false},
      {"plant-pdf-bitmaps", 3, {"fpcreator_img.dll"}, "pdf", false},
      {"plant-tiff", 5, {}, "tif", false},
      {"plant-mpdf-images", 4, {"Ve2VIR.dll"}, "pdf", true},
      {"plant-mpdf-bitmaps", 4, {"fpcreator_img.dll"}, "pdf", true},
      {"plant-mtiff", 6, {}, "tif", true},
  };
  const char* suffixes[] = {".tif", ".bmp", ".jpg", ".gif", ".pdf", "~.bmp"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = "page=40x30x8,pattern=ramp\n";
    Program app(c.name, c.row, c.libraries, line + line + line);
    std::string why;
    ASSERT_TRUE(app.Open(why)) << why;
    std::map<std::string, std::string> planted;
    std::vector<std::string> folders;
    for (int n = 1; n <= 12; ++n)
      for (const char* suffix : suffixes) {
        char name[64];
        std::snprintf(name, sizeof name, "zqm_%08x_%d%s", static_cast<unsigned>(app.Pid()), n,
                      suffix);
        const std::string path = tempFolder + name;
        if (n == 2) {
          ASSERT_TRUE(CreateDirectoryA(path.c_str(), nullptr)) << path;
          folders.push_back(path);
          continue;
        }
        const std::string bytes = std::string("another program's ") + name;
        ASSERT_TRUE(PeerWrite(path, bytes)) << path;
        if (n == 1) SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY);
        planted[path] = bytes;
      }
    std::vector<Program::Box> boxes;
    const bool scanned = app.Scan(why, &boxes, 240);
    std::vector<std::string> shown = scanned ? app.Thumbnails() : std::vector<std::string>{};
    app.Close(why);
    EXPECT_TRUE(scanned) << why;
    EXPECT_TRUE(boxes.empty()) << boxes.size() << " boxes";
    EXPECT_EQ(shown.size(), 3u);
    for (const auto& [path, bytes] : planted) {
      EXPECT_EQ(Slurp(path), bytes) << path;
      SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileA(path.c_str());
    }
    for (const std::string& f : folders) {
      EXPECT_NE(GetFileAttributesA(f.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u) << f;
      RemoveDirectoryA(f.c_str());
    }
    if (c.document) {
      EXPECT_EQ(OutsidePages(app.Scans() + "Page_" + Number(1) + "." + c.ext), 3);
    } else {
      for (int i = 1; i <= 3; ++i) {
        const std::string f = app.Scans() + "Page_" + Number(i) + "." + c.ext;
        EXPECT_NE(GetFileAttributesA(f.c_str()), INVALID_FILE_ATTRIBUTES) << f;
      }
    }
  }
}

// The full disk at the size KQ_WINE_FILE_SIZE_LIMIT gives, inside the document of larger pages
// than the table above: whatever is kept, the shown pages are exactly the document's, in order,
// each the source's page; a box says so when any page was lost; nothing else is left in the
// save folder.
TEST(ScanSavingFullDisk, TheDocumentHoldsExactlyThePagesShown) {
  if (!std::getenv("KQ_WINE_FILE_SIZE_LIMIT")) GTEST_SKIP() << "run with a file size limit only";
  Gdiplus_ gdi;
  struct Case {
    const char* name;
    int row;
    std::vector<std::string> libraries;
    const char* ext;
    double tolerance;
  } cases[] = {
      {"sweep-mpdf-bitmaps", 4, {"fpcreator_img.dll"}, "pdf", 0},
      {"sweep-mpdf-images", 4, {"Ve2VIR.dll"}, "pdf", -1},
      {"sweep-mtiff", 6, {}, "tif", 0},
  };
  const int pages = 6;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " limit " + std::getenv("KQ_WINE_FILE_SIZE_LIMIT"));
    std::vector<faketwain::PageDef> source;
    std::string lines;
    for (int i = 1; i <= pages; ++i) {
      faketwain::PageDef p;
      p.width = 96, p.length = 64, p.bpp = 24, p.noise = static_cast<uint32_t>(i);
      source.push_back(p);
      lines += "page=96x64x24,noise=" + std::to_string(i) + "\n";
    }
    Program app(c.name, c.row, c.libraries, lines);
    std::string why;
    std::vector<Program::Box> boxes;
    ASSERT_TRUE(app.Open(why) && app.Scan(why, &boxes, 240)) << why;
    const std::vector<std::string> thumbnails = app.Thumbnails();
    ASSERT_TRUE(app.Close(why)) << why;
    const int kept = static_cast<int>(thumbnails.size());
    EXPECT_EQ(thumbnails, Shown(c.ext, true, kept));
    EXPECT_EQ(boxes.size(), kept < pages ? 1u : 0u);
    const std::string folder = app.Scans();
    if (kept == 0) {
      EXPECT_EQ(FileNames(folder), std::vector<std::string>{});
      continue;
    }
    std::vector<std::string> problems;
    std::vector<Rgb> saved = SavedPages(folder, c.ext, true, 1, problems);
    EXPECT_EQ(problems, std::vector<std::string>{});
    EXPECT_EQ(saved.size(), static_cast<size_t>(kept));
    for (size_t i = 0; i < saved.size() && i < source.size(); ++i)
      ExpectPage(saved[i], source[i], c.tolerance);
    EXPECT_EQ(FileNames(folder), std::vector<std::string>{"Page_" + Number(1) + "." + c.ext});
  }
}

// A multi-page scan whose only page the source fails in its transfer: the document the scan
// created for it holds no page and is not left in the save folder.
TEST(ScanSaving, ADocumentWhosePagesAllFailedInTheTransferIsNotLeft) {
  Gdiplus_ gdi;
  struct Case {
    const char* name;
    int row;
    std::vector<std::string> libraries;
    const char* ext;
    std::string scenario;
  } cases[] = {
      {"xfail-mpdf-bitmaps", 4, {"fpcreator_img.dll"}, "pdf", "page=40x30x8,strip=0:failure\n"},
      {"xfail-mpdf-images", 4, {"Ve2VIR.dll"}, "pdf", "page=40x30x8,strip=0:failure\n"},
      {"xfail-mtiff", 6, {}, "tif", "page=40x30x8,strip=0:failure\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Program app(c.name, c.row, c.libraries, c.scenario);
    std::string why;
    std::vector<Program::Box> boxes;
    ASSERT_TRUE(app.Open(why) && app.Scan(why, &boxes, 240)) << why;
    const std::vector<std::string> shown = app.Thumbnails();
    ASSERT_TRUE(app.Close(why)) << why;
    EXPECT_EQ(shown, std::vector<std::string>{});
    EXPECT_EQ(FileNames(app.Scans()), std::vector<std::string>{});
  }
}

// A page the source fails in the middle of a multi-page document: the document holds every
// other page, in order, exactly those shown, each the source's page.
TEST(ScanSaving, APageFailedMidDocumentLeavesTheOthersInOrder) {
  Gdiplus_ gdi;
  struct Case {
    const char* name;
    int row;
    std::vector<std::string> libraries;
    const char* ext;
    double tolerance;
  } cases[] = {
      {"mid-mpdf-bitmaps", 4, {"fpcreator_img.dll"}, "pdf", 0},
      {"mid-mpdf-images", 4, {"Ve2VIR.dll"}, "pdf", 8},
      {"mid-mtiff", 6, {}, "tif", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<faketwain::PageDef> kept;
    std::string lines;
    for (int i = 1; i <= 5; ++i) {
      const faketwain::PageDef p = Ramp(40 + i, 30, 8);
      lines += "page=" + std::to_string(40 + i) + "x30x8,pattern=ramp" +
               (i == 3 ? ",strip=0:failure" : "") + "\n";
      if (i != 3) kept.push_back(p);
    }
    Program app(c.name, c.row, c.libraries, lines);
    std::string why;
    std::vector<Program::Box> boxes;
    ASSERT_TRUE(app.Open(why) && app.Scan(why, &boxes, 240)) << why;
    const std::vector<std::string> shown = app.Thumbnails();
    ASSERT_TRUE(app.Close(why)) << why;
    EXPECT_EQ(shown, Shown(c.ext, true, 4));
    std::vector<std::string> problems;
    std::vector<Rgb> saved = SavedPages(app.Scans(), c.ext, true, 1, problems);
    EXPECT_EQ(problems, std::vector<std::string>{});
    ASSERT_EQ(saved.size(), kept.size());
    for (size_t i = 0; i < saved.size(); ++i) ExpectPage(saved[i], kept[i], c.tolerance);
    EXPECT_EQ(FileNames(app.Scans()), std::vector<std::string>{"Page_" + Number(1) + "." + c.ext});
  }
}

