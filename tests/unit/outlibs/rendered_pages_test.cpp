// Pages as a PDF reader shows them: the distribution's libtiff writes the Group 4 files, the
// writer turns them into PDF pages, and poppler renders each page back to pixels.
#include <tiffio.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../support/file_size_limit.h"
#include "../capture/capture_test_support.h"
#include "page_images.h"
#include "pdf_entries.h"
#include "page_store.h"
#include "pdf_check.h"
#include "pdf_writer.h"

using namespace outlibs;

namespace {

// A black-and-white picture, true for black: a frame, a filled block and a diagonal, so a
// negative, a mirror or a shift all show.
struct Bilevel {
  uint32_t w = 0, h = 0;
  std::vector<bool> black;
  bool At(uint32_t x, uint32_t y) const { return black[static_cast<size_t>(y) * w + x]; }
};

Bilevel TestPicture(uint32_t w, uint32_t h) {
  Bilevel p{w, h, std::vector<bool>(static_cast<size_t>(w) * h)};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      bool frame = x < 3 || y < 2 || x >= w - 4 || y >= h - 1;
      bool block = x >= w / 8 && x < w / 3 && y >= h / 6 && y < h / 2;
      bool diagonal = (x * h / w + 40 > y) && (x * h / w + 37 < y);
      p.black[static_cast<size_t>(y) * w + x] = frame || block || diagonal;
    }
  return p;
}

// The picture as a one-strip Group 4 TIFF; photometric 0 stores white as 0, 1 black as 0.
std::string G4Tiff(const Bilevel& p, int photometric, uint32_t dpi) {
  std::string path = CaptureTestFile("page-" + std::to_string(photometric) + ".tif");
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (!t) return "";
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, p.h);
  TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(dpi));
  TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<float>(dpi));
  std::vector<unsigned char> row((p.w + 7) / 8);
  for (uint32_t y = 0; y < p.h; ++y) {
    std::fill(row.begin(), row.end(), 0);
    for (uint32_t x = 0; x < p.w; ++x)
      if (p.At(x, y) == (photometric == 0))
        row[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
    TIFFWriteScanline(t, row.data(), y, 0);
  }
  TIFFClose(t);
  return ReadWholeFile(path);
}

// One page of the file as cairo renders it through poppler (pdftocairo, which samples an
// image drawn at its own resolution exactly), black where a pixel is darker than mid grey;
// empty when it fails.
Bilevel Render(const std::string& pdf, uint32_t dpi, int page = 1) {
  std::string base = pdf + "-render";
  std::remove((base + ".tif").c_str());
  std::string cmd = "pdftocairo -tiff -gray -singlefile -f " + std::to_string(page) + " -l " +
                    std::to_string(page) + " -r " + std::to_string(dpi) + " '" + pdf + "' '" +
                    base + "'";
  Bilevel out;
  if (std::system(cmd.c_str()) != 0) return out;
  TIFF* t = TIFFOpen((base + ".tif").c_str(), "r");
  if (!t) return out;
  uint32_t w = 0, h = 0;
  uint16_t bits = 0, samples = 1;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
  std::vector<unsigned char> row(static_cast<size_t>(TIFFScanlineSize(t)));
  if (bits == 8 && row.size() >= static_cast<size_t>(w) * samples) {
    out = {w, h, std::vector<bool>(static_cast<size_t>(w) * h)};
    for (uint32_t y = 0; y < h; ++y) {
      if (TIFFReadScanline(t, row.data(), y, 0) < 0) break;
      for (uint32_t x = 0; x < w; ++x)
        out.black[static_cast<size_t>(y) * w + x] = row[x * samples] < 128;
    }
  }
  TIFFClose(t);
  return out;
}

size_t Differences(const Bilevel& a, const Bilevel& b) {
  if (a.w != b.w || a.h != b.h) return a.black.size() + b.black.size();
  size_t n = 0;
  for (size_t i = 0; i < a.black.size(); ++i) n += a.black[i] != b.black[i];
  return n;
}

TEST(RenderedPages, Group4PagesOfBothPhotometricsShowTheSourcePixels) {
  const uint32_t dpi = 100;
  const Bilevel source = TestPicture(400, 200);
  for (int photometric : {0, 1}) {
    SCOPED_TRACE("photometric " + std::to_string(photometric));
    std::string tiff = G4Tiff(source, photometric, dpi);
    ASSERT_FALSE(tiff.empty());
    std::optional<PdfImage> page = G4TiffPageImage(tiff);
    ASSERT_TRUE(page);
    std::string pdf = CaptureTestFile("fax-" + std::to_string(photometric) + ".pdf");
    PdfDocumentWriter w;
    ASSERT_TRUE(w.Create(pdf));
    ASSERT_TRUE(w.AddPage(*page));
    ASSERT_TRUE(w.Finish());
    Bilevel shown = Render(pdf, dpi);
    ASSERT_EQ(shown.w, source.w);
    ASSERT_EQ(shown.h, source.h);
    EXPECT_EQ(Differences(shown, source), 0u);

    // The same fax data appended as a page of a multi-page document.
    std::string doc = CaptureTestFile("fax-append-" + std::to_string(photometric) + ".pdf");
    ASSERT_TRUE(AppendPdfPage(doc, *page));
    EXPECT_EQ(Differences(Render(doc, dpi), source), 0u);
  }
}

TEST(RenderedPages, FlateCompressedBitmapPagesDecodeToTheExactSamples) {
  // Bottom-up bitmaps of every depth the bitmap engine takes, with smooth and sharp content.
  const int32_t w = 301, h = 97;
  struct Case {
    int bpp;
    std::vector<uint32_t> palette;
  } cases[] = {
      {24, {}},
      {32, {}},
      {8, {}},
      {8,
       [] {
         std::vector<uint32_t> p;
         for (uint32_t i = 0; i < 256; ++i) p.push_back(i * 0x030507u & 0xFFFFFF);
         return p;
       }()},
      {4,
       {0, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF, 0xFFFFFF, 0x808080, 0x400000,
        0x004000, 0x000040, 0x404000, 0x400040, 0x004040, 0x404040}},
      {1, {0xFFFFFF, 0}},
      {1, {0, 0xFFFFFF}},
  };
  const Bilevel picture = TestPicture(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bpp) + " bpp, palette " + std::to_string(c.palette.size()));
    const size_t stride = ((static_cast<size_t>(w) * c.bpp + 31) / 32) * 4;
    std::vector<unsigned char> rows(stride * h);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        unsigned char* r = rows.data() + static_cast<size_t>(h - 1 - y) * stride;
        const bool black = picture.At(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
        if (c.bpp == 1) {
          // Index 1 is black with the first palette, white with the second.
          if (black == (c.palette[1] == 0)) r[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
        } else if (c.bpp == 4) {
          r[x / 2] |= static_cast<unsigned char>(((x + y) / 7 % 16) << (x % 2 ? 0 : 4));
        } else {
          for (int b = 0; b < c.bpp / 8; ++b)
            r[x * (c.bpp / 8) + b] =
                static_cast<unsigned char>(black ? 0 : (x * 255 / w + y * (b + 1)) & 255);
        }
      }
    DibView dib{rows.data(), w, h, c.bpp, stride, c.palette, 72, 72};  // whole points: no rounding
    std::optional<PdfImage> page = DibPageImage(dib);
    ASSERT_TRUE(page);
    const std::vector<unsigned char> samples = page->data;
    ASSERT_TRUE(FlateCompress(*page));
    EXPECT_LT(page->data.size(), samples.size());
    EXPECT_FALSE(FlateCompress(*page));  // once only

    std::string pdf = CaptureTestFile("flate.pdf");
    PdfDocumentWriter writer;
    ASSERT_TRUE(writer.Create(pdf));
    ASSERT_TRUE(writer.AddPage(*page));
    ASSERT_TRUE(writer.Finish());
    PdfCheck check = CheckPdf(ReadWholeFile(pdf));
    ASSERT_EQ(check.error, "");
    ASSERT_EQ(check.pages.size(), 1u);
    EXPECT_EQ(check.pages[0].filter, "FlateDecode");
    EXPECT_EQ(ImageSamples(check.pages[0]), std::string(samples.begin(), samples.end()));
    // A reader shows the black-and-white pages exactly, whichever index is black.
    if (c.bpp == 1) EXPECT_EQ(Differences(Render(pdf, 72), picture), 0u);
  }
  // Filtered data is left alone.
  PdfImage jpeg;
  jpeg.filter = PdfImage::Filter::kDct;
  jpeg.data = {1, 2, 3};
  EXPECT_FALSE(FlateCompress(jpeg));
  EXPECT_EQ(jpeg.data, (std::vector<unsigned char>{1, 2, 3}));
}

TEST(RenderedPages, TheProgramsOwnGroup4HeaderShowsTheSourcePixels) {
  // The transfer puts its fixed header in front of the source's fax data.
  const Bilevel source = TestPicture(320, 96);
  std::optional<TiffInfo> info;
  std::string tiff = G4Tiff(source, 0, 200);
  ASSERT_TRUE(info = ReadTiffInfo(tiff));
  std::string data = tiff.substr(info->stripOffsets[0], info->stripCounts[0]);
  capture::PageRecord rec;
  rec.width = source.w, rec.length = source.h, rec.bitsPerPixel = 1;
  rec.xResolution = rec.yResolution = 200;
  rec.imageBytes = static_cast<uint32_t>(data.size());
  std::string file(capture::kTiffHeaderBytes, '\0');
  capture::BuildG4TiffHeader(rec, reinterpret_cast<unsigned char*>(file.data()));
  std::optional<PdfImage> page = G4TiffPageImage(file + data);
  ASSERT_TRUE(page);
  std::string pdf = CaptureTestFile("fax-own.pdf");
  ASSERT_TRUE(AppendPdfPage(pdf, *page));
  EXPECT_EQ(Differences(Render(pdf, 200), source), 0u);
}

// The pictures of a test document's pages, each of its own width, grey rows in which black and
// white vary byte by byte (so no compression makes a page small) but never cross mid grey.
struct NoisyPage {
  Bilevel picture;
  std::vector<unsigned char> gray;  // top-down, one byte a pixel
};
std::vector<NoisyPage> NoisyPages(size_t n) {
  std::vector<NoisyPage> pages;
  uint32_t seed = 12345;
  for (size_t i = 0; i < n; ++i) {
    NoisyPage p{TestPicture(200 + 20 * static_cast<uint32_t>(i), 100), {}};
    for (size_t k = 0; k < p.picture.black.size(); ++k) {
      seed = seed * 1103515245u + 12345u;
      const unsigned char noise = static_cast<unsigned char>(seed >> 24) % 56;
      p.gray.push_back(p.picture.black[k] ? noise : static_cast<unsigned char>(255 - noise));
    }
    pages.push_back(std::move(p));
  }
  return pages;
}

PdfImage GrayImage(const NoisyPage& p, uint32_t dpi) {
  PdfImage im;
  im.width = p.picture.w;
  im.height = p.picture.h;
  im.xDpi = im.yDpi = dpi;
  im.data = p.gray;
  return im;
}

// Every page of the file shows its picture, in order, and there are no more.
void ExpectPages(const std::string& pdf, const std::vector<NoisyPage>& pages, size_t count,
                 uint32_t dpi) {
  PdfCheck c = CheckPdf(ReadWholeFile(pdf));
  ASSERT_EQ(c.error, "");
  ASSERT_EQ(c.count, static_cast<int>(count));
  for (size_t i = 0; i < count; ++i)
    EXPECT_EQ(Differences(Render(pdf, dpi, static_cast<int>(i + 1)), pages[i].picture), 0u)
        << "page " << i + 1;
}

// A page append that meets a full disk fails and leaves the document as it was, however often
// it is tried; once there is room the page is appended and every page before it is still there.
TEST(RenderedPages, AnAppendThatFailsHalfWrittenCostsNoEarlierPage) {
  const uint32_t dpi = 100;
  const std::vector<NoisyPage> pages = NoisyPages(4);
  const std::string pdf = CaptureTestFile("full-append.pdf");
  std::remove(pdf.c_str());
  for (size_t i = 0; i < 3; ++i) ASSERT_TRUE(AppendPdfPage(pdf, GrayImage(pages[i], dpi)));
  const std::string before = ReadWholeFile(pdf);
  {
    // Room for part of the next page only.
    FileSizeLimit full(before.size() + pages[3].gray.size() / 2);
    ASSERT_TRUE(full.ok());
    for (int attempt = 1; attempt <= 2; ++attempt) {
      EXPECT_FALSE(AppendPdfPage(pdf, GrayImage(pages[3], dpi))) << "attempt " << attempt;
      EXPECT_TRUE(ReadWholeFile(pdf) == before) << "attempt " << attempt;
    }
  }
  ASSERT_TRUE(AppendPdfPage(pdf, GrayImage(pages[3], dpi)));
  ExpectPages(pdf, pages, 4, dpi);

  // A new document's first page that does not fit leaves an empty file, which the next page
  // takes as no document yet.
  const std::string fresh = CaptureTestFile("full-new.pdf");
  std::remove(fresh.c_str());
  {
    FileSizeLimit full(pages[0].gray.size() / 2);
    ASSERT_TRUE(full.ok());
    EXPECT_FALSE(AppendPdfPage(fresh, GrayImage(pages[0], dpi)));
    EXPECT_EQ(ReadWholeFile(fresh), "");
  }
  ASSERT_TRUE(AppendPdfPage(fresh, GrayImage(pages[0], dpi)));
  ExpectPages(fresh, pages, 1, dpi);
}

// The bitmap library's document on a folder that fills: the page that does not fit and every
// later one fail, and the file is a document of the whole pages before; when the end itself
// does not fit, the last page makes room for it. The end says the document lost pages.
TEST(RenderedPages, TheBitmapLibrarysDocumentOnAFillingDiskKeepsItsWholePages) {
  const uint32_t dpi = 100;
  const std::vector<NoisyPage> pages = NoisyPages(4);
  std::vector<uint32_t> gray;
  for (uint32_t v = 0; v < 256; ++v) gray.push_back(v * 0x010101u);
  auto dib = [&](const NoisyPage& p) {  // top-down rows, each a multiple of four bytes
    return DibView{p.gray.data(), static_cast<int32_t>(p.picture.w), -static_cast<int32_t>(p.picture.h),
                   8, p.picture.w, gray, dpi, dpi};
  };
  const std::string pdf = CaptureTestFile("full-creator.pdf");
  // Where each page ends, written with room to spare.
  std::vector<uint64_t> ends;
  void* doc = nullptr;
  ASSERT_EQ(CreatorCreateDocument(pdf, &doc), 0);
  for (const NoisyPage& p : pages) {
    ASSERT_EQ(CreatorAddPage(doc, dib(p)), 0);
    ends.push_back(ReadWholeFile(pdf).size());
  }
  ASSERT_EQ(CreatorEndDocument(doc), 0);
  ExpectPages(pdf, pages, 4, dpi);

  struct Case {
    const char* name;
    uint64_t limit;
    std::vector<int> added;  // each page's answer
    size_t kept;
  } cases[] = {
      {"full in the third page", ends[1] + (ends[2] - ends[1]) / 2, {0, 0, 1, 1}, 2},
      {"full in the end", ends[3] + 16, {0, 0, 0, 0}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(pdf.c_str());
    doc = nullptr;
    ASSERT_EQ(CreatorCreateDocument(pdf, &doc), 0);
    {
      FileSizeLimit full(c.limit);
      ASSERT_TRUE(full.ok());
      std::vector<int> added;
      for (const NoisyPage& p : pages) added.push_back(CreatorAddPage(doc, dib(p)));
      EXPECT_EQ(added, c.added);
      EXPECT_EQ(CreatorEndDocument(doc), 1);
    }
    ExpectPages(pdf, pages, c.kept, dpi);
  }
}

}  // namespace

