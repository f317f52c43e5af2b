#include <jpeglib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../barcode/largest_block.h"
#include "../capture/capture_test_support.h"
#include "jpeg_encoder.h"
#include "jpeg_params.h"
#include "lucidra_encode.h"
#include "page_images.h"
#include "page_store.h"
#include "pdf_check.h"
#include "pdf_entries.h"
#include "pdf_writer.h"

using namespace outlibs;

namespace {

struct Decoded {
  int width = 0, height = 0, components = 0;
  int densityUnit = -1, xDensity = 0, yDensity = 0;
  int firstLumaQuant = 0;
  std::vector<unsigned char> pixels;
};

// The distribution's decoder reads the file back; an error leaves the result empty.
Decoded DecodeJpeg(const std::vector<unsigned char>& file) {
  Decoded d;
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  err.error_exit = [](j_common_ptr c) { throw static_cast<int>(c->err->msg_code); };
  jpeg_create_decompress(&cinfo);
  try {
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    d.width = static_cast<int>(cinfo.output_width);
    d.height = static_cast<int>(cinfo.output_height);
    d.components = cinfo.output_components;
    d.densityUnit = cinfo.density_unit;
    d.xDensity = cinfo.X_density;
    d.yDensity = cinfo.Y_density;
    d.firstLumaQuant = cinfo.quant_tbl_ptrs[0] ? cinfo.quant_tbl_ptrs[0]->quantval[0] : 0;
    d.pixels.resize(static_cast<size_t>(d.width) * d.height * d.components);
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW row = d.pixels.data() + static_cast<size_t>(cinfo.output_scanline) * d.width * d.components;
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
  } catch (int) {
    d = Decoded{};
  }
  jpeg_destroy_decompress(&cinfo);
  return d;
}

// Smooth ramps with a different direction per channel, and a padded line.
std::vector<unsigned char> Ramps(uint32_t w, uint32_t h, int comps, size_t stride) {
  std::vector<unsigned char> p(stride * h, 0xEE);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < comps; ++c) {
        int v = c == 0 ? x * 255 / w : c == 1 ? y * 255 / h : 255 - (x + y) * 255 / (w + h);
        p[y * stride + x * comps + c] = static_cast<unsigned char>(v);
      }
  return p;
}

double MeanError(const std::vector<unsigned char>& src, size_t stride, const Decoded& d) {
  double sum = 0;
  size_t row = static_cast<size_t>(d.width) * d.components;
  for (int y = 0; y < d.height; ++y)
    for (size_t i = 0; i < row; ++i) sum += std::abs(src[y * stride + i] - d.pixels[y * row + i]);
  return sum / (row * d.height);
}

TEST(JpegEncoder, DecodesBackNearTheSourceInGrayAndColour) {
  struct Case {
    uint32_t w, h;
    int comps;
    uint16_t dpi;
  } cases[] = {{37, 21, 3, 300}, {64, 48, 1, 200}, {1, 1, 3, 0}, {130, 9, 1, 72}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "x" + std::to_string(c.comps));
    size_t stride = c.w * c.comps + 5;
    std::vector<unsigned char> px = Ramps(c.w, c.h, c.comps, stride);
    std::vector<unsigned char> file = EncodeJpeg({px.data(), c.w, c.h, c.comps, stride, c.dpi, c.dpi}, 50);
    ASSERT_FALSE(file.empty());
    Decoded d = DecodeJpeg(file);
    ASSERT_EQ(d.width, static_cast<int>(c.w));
    EXPECT_EQ(d.height, static_cast<int>(c.h));
    EXPECT_EQ(d.components, c.comps);
    EXPECT_EQ(d.densityUnit, c.dpi ? 1 : 0);
    EXPECT_EQ(d.xDensity, c.dpi ? c.dpi : 1);
    EXPECT_EQ(d.firstLumaQuant, 16);  // the example table unscaled at quality 50
    EXPECT_LT(MeanError(px, stride, d), 4.0);
  }
}

TEST(JpegEncoder, SharpEdgesAndExtremeQualitiesStayDecodable) {
  // Full-swing checkerboards give the largest coefficients.
  std::vector<unsigned char> px(16 * 16 * 3);
  for (size_t i = 0; i < px.size(); ++i) px[i] = ((i / 3 + i / 48) & 1) ? 255 : 0;
  for (int q : {1, 50, 100}) {
    Decoded d = DecodeJpeg(EncodeJpeg({px.data(), 16, 16, 3, 48, 0, 0}, q));
    ASSERT_EQ(d.width, 16) << q;
    if (q == 100) EXPECT_LT(MeanError(px, 48, d), 8.0);
  }
}

TEST(JpegEncoder, RefusesWhatItCannotEncode) {
  unsigned char px[16] = {};
  EXPECT_TRUE(EncodeJpeg({px, 0, 2, 1, 2, 0, 0}, 50).empty());
  EXPECT_TRUE(EncodeJpeg({px, 2, 2, 2, 4, 0, 0}, 50).empty());
  EXPECT_TRUE(EncodeJpeg({px, 4, 2, 3, 11, 0, 0}, 50).empty());  // line shorter than the pixels
  EXPECT_TRUE(EncodeJpeg({nullptr, 2, 2, 1, 2, 0, 0}, 50).empty());
  EXPECT_TRUE(EncodeJpeg({px, 70000, 1, 1, 70000, 0, 0}, 50).empty());
}

TEST(LucidraEncoder, ReadsThePageFromTheParameterBlock) {
  for (int bpp : {8, 24}) {
    SCOPED_TRACE(bpp);
    const uint32_t w = 50, h = 30;
    capture::JpegEncoderParams p = capture::BuildJpegEncoderParams(w, h, bpp, 300, 150);
    size_t stride = (bpp * w + 7) / 8;
    EXPECT_EQ(capture::GetLe(p.data(), 52, 4), stride);
    std::vector<unsigned char> px = Ramps(w, h, bpp / 8, stride);
    std::vector<unsigned char> out;
    ASSERT_EQ(LucidraEncode(px.data(), p.data(), out), 0);
    Decoded d = DecodeJpeg(out);
    ASSERT_EQ(d.width, 50);
    EXPECT_EQ(d.height, 30);
    EXPECT_EQ(d.components, bpp / 8);
    EXPECT_EQ(d.xDensity, 300);
    EXPECT_EQ(d.yDensity, 150);
    EXPECT_LT(MeanError(px, stride, d), 4.0);
  }
  capture::JpegEncoderParams p = capture::BuildJpegEncoderParams(8, 8, 24, 300, 300);
  p[30] = 1;  // a depth it does not take
  unsigned char px[64] = {};
  std::vector<unsigned char> out{1};
  EXPECT_NE(LucidraEncode(px, p.data(), out), 0);
  EXPECT_TRUE(out.empty());
}

TEST(JpegParams, FieldsAtTheirOffsets) {
  capture::JpegEncoderParams rgb = capture::BuildJpegEncoderParams(0x12345, 0x2345, 24, 301, 299);
  capture::JpegEncoderParams gray = capture::BuildJpegEncoderParams(9, 4, 8, 200, 100);
  EXPECT_EQ(rgb.size(), 241u);
  struct Field {
    size_t at;
    int bytes;
    uint32_t rgb, gray;
  } fields[] = {{29, 1, 4, 2},          {30, 1, 24, 8},   {31, 1, 3, 1},     {32, 4, 0, 0},
                {36, 4, 0x12345, 9},    {40, 4, 0x2345, 4}, {46, 2, 0x2345, 9}, {48, 2, 301, 200},
                {50, 2, 299, 100},      {52, 4, 0x369CF, 9}, {64, 2, 4, 2},     {103, 1, 0, 2},
                {109, 1, 0, 10},        {149, 1, 2, 0},   {150, 1, 10, 0}};
  size_t set = 0;
  for (const Field& f : fields) {
    EXPECT_EQ(capture::GetLe(rgb.data(), f.at, f.bytes), f.rgb) << f.at;
    EXPECT_EQ(capture::GetLe(gray.data(), f.at, f.bytes), f.gray) << f.at;
    set += static_cast<size_t>(f.bytes);
  }
  // Everything else stays zero.
  size_t nonzero = 0;
  for (unsigned char c : rgb) nonzero += c != 0;
  EXPECT_LE(nonzero, set);
  for (size_t i : {0u, 28u, 56u, 100u, 200u, 240u}) EXPECT_EQ(rgb[i], 0) << i;
}

PdfImage RawImage(uint32_t w, uint32_t h, unsigned char fill) {
  PdfImage im;
  im.width = w;
  im.height = h;
  im.color = PdfImage::Color::kRgb;
  im.xDpi = im.yDpi = 144;
  im.data.assign(static_cast<size_t>(w) * h * 3, fill);
  return im;
}

// What a command prints, its errors included; empty when it cannot run.
std::string Output(const std::string& command) {
  std::string out;
  if (std::FILE* p = popen((command + " 2>&1").c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// What poppler's pdfinfo says of the file and of each of its pages.
std::string PdfInfo(const std::string& pdf) {
  return Output("pdfinfo -f 1 -l 1000000 '" + pdf + "'");
}

// The name of a page's line in pdfinfo's answer: "Page    3 rot", say.
std::string PageLine(int page, const char* what) {
  char name[48];
  std::snprintf(name, sizeof name, "Page %4d %s", page, what);
  return name;
}

// The value of one "Name: value" line of pdfinfo's answer, or "(none)".
std::string InfoField(const std::string& info, const std::string& name) {
  const size_t at = info.find(name + ":");
  if (at == std::string::npos || (at > 0 && info[at - 1] != '\n')) return "(none)";
  const size_t from = info.find_first_not_of(' ', at + name.size() + 1);
  return info.substr(from, info.find('\n', from) - from);
}

TEST(PdfWriter, DocumentOfSeveralPagesPassesTheCheckInOrder) {
  std::string path = CaptureTestFile("doc.pdf");
  PdfDocumentWriter w;
  ASSERT_TRUE(w.Create(path));
  std::vector<unsigned char> px = Ramps(20, 10, 3, 60);
  PdfImage jpeg = *JpegPageImage([&] {
    auto f = EncodeJpeg({px.data(), 20, 10, 3, 60, 300, 300}, 50);
    return std::string(f.begin(), f.end());
  }());
  PdfImage fax;
  fax.width = 30, fax.height = 11, fax.bitsPerComponent = 1, fax.filter = PdfImage::Filter::kCcittG4;
  fax.data = {0x26, 0xA0, 0x00, 0x10};
  // A stream holding "endstream" itself must not end early.
  PdfImage raw = RawImage(40, 3, 'x');
  std::memcpy(raw.data.data() + 10, "\nendstream\n", 11);
  ASSERT_TRUE(w.AddPage(jpeg));
  ASSERT_TRUE(w.AddPage(fax));
  ASSERT_TRUE(w.AddPage(raw));
  ASSERT_TRUE(w.Finish());
  PdfCheck c = CheckPdf(ReadWholeFile(path));
  ASSERT_EQ(c.error, "");
  ASSERT_EQ(c.count, 3);
  EXPECT_EQ(c.pages[0].filter, "DCTDecode");
  EXPECT_EQ(c.pages[0].width, 20);
  EXPECT_EQ(c.pages[0].data, std::string(jpeg.data.begin(), jpeg.data.end()));
  EXPECT_EQ(c.pages[1].filter, "CCITTFaxDecode");
  EXPECT_NE(c.pages[1].dictionary.find("/K -1 /Columns 30 /Rows 11"), std::string::npos);
  EXPECT_EQ(c.pages[2].colorSpace, "DeviceRGB");
  EXPECT_EQ(c.pages[2].data, std::string(raw.data.begin(), raw.data.end()));
  // 20 pixels at 300 dpi are 4.8 points.
  EXPECT_NE(ReadWholeFile(path).find("/MediaBox [0 0 4.80 2.40]"), std::string::npos);
}

TEST(PdfWriter, AppendsPagesByIncrementalUpdate) {
  std::string path = CaptureTestFile("append.pdf");
  ASSERT_TRUE(AppendPdfPage(path, RawImage(5, 1, 1)));  // no file: created
  std::string first = ReadWholeFile(path);
  ASSERT_TRUE(AppendPdfPage(path, RawImage(6, 1, 2)));
  ASSERT_TRUE(AppendPdfPage(path, RawImage(7, 1, 3)));
  std::string all = ReadWholeFile(path);
  EXPECT_EQ(all.compare(0, first.size(), first), 0);  // the old bytes stay as they were
  PdfCheck c = CheckPdf(all);
  ASSERT_EQ(c.error, "");
  ASSERT_EQ(c.count, 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(c.pages[i].width, 5 + i);
  EXPECT_EQ(ReadPdfLayout(all)->xrefChain.size(), 3u);

  // A file that is none of ours is left as it is; an empty one becomes a new document.
  WriteWholeFile(path, "%PDF-1.7 something else entirely");
  EXPECT_FALSE(AppendPdfPage(path, RawImage(9, 2, 4)));
  EXPECT_EQ(ReadWholeFile(path), "%PDF-1.7 something else entirely");
  WriteWholeFile(path, "");
  ASSERT_TRUE(AppendPdfPage(path, RawImage(9, 2, 4)));
  c = CheckPdf(ReadWholeFile(path));
  ASSERT_EQ(c.error, "");
  ASSERT_EQ(c.count, 1);
  EXPECT_EQ(c.pages[0].width, 9);
}

TEST(PdfWriter, AFiveHundredPageBatchStaysSoundAndInOrder) {
  std::string path = CaptureTestFile("batch.pdf");
  for (uint32_t i = 1; i <= 500; ++i)
    ASSERT_TRUE(AppendPdfPage(path, RawImage(i, 1, static_cast<unsigned char>(i))));
  std::string all = ReadWholeFile(path);
  PdfCheck c = CheckPdf(all);
  ASSERT_EQ(c.error, "");
  ASSERT_EQ(c.count, 500);
  for (uint32_t i = 1; i <= 500; ++i) {
    ASSERT_EQ(c.pages[i - 1].width, static_cast<int>(i));
    ASSERT_EQ(c.pages[i - 1].data, std::string(i * 3, static_cast<char>(i)));
  }
  std::optional<PdfLayout> layout = ReadPdfLayout(all);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->xrefChain.size(), 500u);
  EXPECT_EQ(layout->kids.size(), 500u);

  // A document this writer finished in one go takes further pages too.
  std::string doc = CaptureTestFile("finished.pdf");
  PdfDocumentWriter w;
  ASSERT_TRUE(w.Create(doc));
  ASSERT_TRUE(w.AddPage(RawImage(3, 2, 1)));
  ASSERT_TRUE(w.AddPage(RawImage(4, 2, 2)));
  ASSERT_TRUE(w.Finish());
  ASSERT_TRUE(AppendPdfPage(doc, RawImage(5, 2, 3)));
  c = CheckPdf(ReadWholeFile(doc));
  ASSERT_EQ(c.error, "");
  ASSERT_EQ(c.count, 3);
  EXPECT_EQ(c.pages[2].width, 5);
}

// What the writer finds at a path is only ever appended to when it is a document of its own,
// after its newest complete revision, with the trailer's entries carried on and the page tree's
// lower levels kept; any other file is left as it was: never a read past the file's bytes, a
// wrapped count or an exception. Poppler reads every appended document without a complaint:
// each old page as it was, the new one upright, every page drawn.
TEST(PdfWriter, DamagedOrHostileFilesAreLeftAloneOrAppendedAfterTheirLastRevision) {
  std::string path = CaptureTestFile("hostile.pdf");
  std::remove(path.c_str());
  ASSERT_TRUE(AppendPdfPage(path, RawImage(5, 1, 1)));
  ASSERT_TRUE(AppendPdfPage(path, RawImage(6, 1, 2)));
  const std::vector<DamagedDocument> damaged = DamagedDocuments(ReadWholeFile(path));
  ASSERT_FALSE(damaged.empty());
  for (const DamagedDocument& c : damaged) {
    SCOPED_TRACE(c.name);
    WriteWholeFile(path, c.bytes);
    bool written = false;
    EXPECT_NO_THROW(written = AppendPdfPage(path, RawImage(9, 2, 4)));
    EXPECT_EQ(DamagedOutcome(c, written, ReadWholeFile(path), 9), "");
    if (c.before.empty() || !written) continue;
    const std::string info = PdfInfo(path);
    const int pages = CheckPdf(c.before).count;
    EXPECT_EQ(InfoField(info, "Pages"), std::to_string(pages + 1)) << info;
    EXPECT_EQ(InfoField(info, "Encrypted"), "no") << info;
    EXPECT_EQ(info.find("Error"), std::string::npos) << info;
    // Every old page as poppler saw it before, the new one upright; each one drawn without a
    // word about the file.
    const std::string was = CaptureTestFile("hostile-before.pdf");
    WriteWholeFile(was, c.before);
    const std::string wasInfo = PdfInfo(was);
    for (int page = 1; page <= pages; ++page)
      for (const char* what : {"size", "rot"})
        EXPECT_EQ(InfoField(info, PageLine(page, what)), InfoField(wasInfo, PageLine(page, what)))
            << PageLine(page, what) << "\n"
            << info;
    EXPECT_EQ(InfoField(info, PageLine(pages + 1, "rot")), "0") << info;
    EXPECT_EQ(
        Output("pdftoppm -r 10 -gray '" + path + "' '" + CaptureTestFile("hostile-page") + "'"),
        "");
    if (c.bytes.find("(Kept title)") != std::string::npos)
      EXPECT_EQ(InfoField(info, "Title"), "Kept title") << info;
    if (c.bytes.find("(Kept \\) >> title)") != std::string::npos)
      EXPECT_EQ(InfoField(info, "Title"), "Kept ) >> title") << info;
  }
}

TEST(PdfCheck, FindsABrokenOffsetAndLength) {
  std::string path = CaptureTestFile("broken.pdf");
  ASSERT_TRUE(AppendPdfPage(path, RawImage(4, 4, 7)));
  std::string good = ReadWholeFile(path);
  ASSERT_EQ(CheckPdf(good).error, "");
  std::string moved = good;
  moved.insert(moved.find("3 0 obj"), " ");  // every later offset is one off
  EXPECT_NE(CheckPdf(moved).error, "");
  std::string longer = good;
  size_t len = longer.find("/Length 48");
  ASSERT_NE(len, std::string::npos);
  longer.replace(len, 10, "/Length 47");
  EXPECT_NE(CheckPdf(longer).error, "");
}

TEST(PageImages, JpegAndGroup4FilesKeepTheirDataAndResolution) {
  std::vector<unsigned char> px(8 * 8, 100);
  auto f = EncodeJpeg({px.data(), 8, 8, 1, 8, 240, 120}, 50);
  std::optional<PdfImage> j = JpegPageImage(std::string(f.begin(), f.end()));
  ASSERT_TRUE(j);
  EXPECT_EQ(j->color, PdfImage::Color::kGray);
  EXPECT_EQ(j->xDpi, 240u);
  EXPECT_EQ(j->yDpi, 120u);
  EXPECT_FALSE(JpegPageImage("not a jpeg"));

  capture::PageRecord page;
  page.width = 100, page.length = 7, page.bitsPerPixel = 1, page.imageBytes = 5;
  page.xResolution = 400, page.yResolution = 200;
  std::string tiff(186, '\0');
  capture::BuildG4TiffHeader(page, reinterpret_cast<unsigned char*>(tiff.data()));
  tiff += "G4DAT";
  std::optional<PdfImage> g = G4TiffPageImage(tiff);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->width, 100u);
  EXPECT_EQ(g->height, 7u);
  EXPECT_FALSE(g->blackIs1);  // the header says white is zero: 1 bits are black
  EXPECT_EQ(g->xDpi, 400u);
  EXPECT_EQ(std::string(g->data.begin(), g->data.end()), "G4DAT");
  // Uncompressed, or a count past the end of the file: not taken as fax data.
  std::string plain(186, '\0');
  capture::BuildTiffHeader(page, reinterpret_cast<unsigned char*>(plain.data()));
  EXPECT_FALSE(G4TiffPageImage(plain + "12345"));
  page.imageBytes = 500;
  capture::BuildG4TiffHeader(page, reinterpret_cast<unsigned char*>(tiff.data()));
  EXPECT_FALSE(G4TiffPageImage(tiff));
}

TEST(PageImages, BitmapRowsBecomeTopDownSamples) {
  // Bottom-up 24-bit rows, padded to four bytes.
  const unsigned char bgr[] = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
  DibView d{bgr, 2, 2, 24, 8, {}, 300, 300};
  std::optional<PdfImage> im = DibPageImage(d);
  ASSERT_TRUE(im);
  EXPECT_EQ(im->color, PdfImage::Color::kRgb);
  EXPECT_EQ(im->data, (std::vector<unsigned char>{9, 8, 7, 12, 11, 10, 3, 2, 1, 6, 5, 4}));

  const unsigned char bits[] = {0x80, 0, 0, 0, 0x40, 0, 0, 0};
  DibView one{bits, 3, -2, 1, 4, {0xFFFFFF, 0}, 72, 72};  // top-down, index 0 white
  im = DibPageImage(one);
  ASSERT_TRUE(im);
  EXPECT_EQ(im->color, PdfImage::Color::kGray);
  EXPECT_TRUE(im->decodeInverted);
  EXPECT_EQ(im->data, (std::vector<unsigned char>{0x80, 0x40}));
  one.palette = {0, 0xFFFFFF};
  EXPECT_FALSE(DibPageImage(one)->decodeInverted);

  unsigned char gray[4] = {0, 50, 100, 150};
  DibView ramp{gray, 4, 1, 8, 4, {}, 72, 72};
  for (uint32_t i = 0; i < 256; ++i) ramp.palette.push_back(i * 0x010101u);
  EXPECT_EQ(DibPageImage(ramp)->color, PdfImage::Color::kGray);
  ramp.palette[3] = 0xFF0000;
  im = DibPageImage(ramp);
  EXPECT_EQ(im->color, PdfImage::Color::kIndexed);
  EXPECT_EQ(im->palette.size(), 768u);
  EXPECT_EQ(im->palette[9], 0xFF);
  EXPECT_FALSE(DibPageImage({gray, 4, 1, 16, 8, {}, 72, 72}));
}

// A line length or row step from outside that puts the page's last line past the address
// space is refused, not followed.
TEST(PageImages, LineLengthsPastTheAddressSpaceAreRefused) {
  unsigned char px[64] = {};
  EXPECT_TRUE(EncodeJpeg({px, 4, 3, 1, SIZE_MAX / 2, 0, 0}, 50).empty());
  EXPECT_TRUE(EncodeJpeg({px, 4, 65535, 3, SIZE_MAX / 65534, 0, 0}, 50).empty());
  EXPECT_FALSE(DibPageImage({px, 8, 4, 1, SIZE_MAX / 2, {0, 0xFFFFFF}, 72, 72}));
  EXPECT_FALSE(DibPageImage({px, 2, -3, 24, SIZE_MAX / 2, {}, 72, 72}));
}

// The libraries' entries when memory runs out inside them: their failure value, nothing raised,
// and a document already on disk is left as it was.
TEST(OutputEntries, MemoryRunningOutGivesTheFailureValue) {
  std::vector<unsigned char> px = Ramps(1200, 1200, 3, 3600);
  const capture::JpegEncoderParams params =
      capture::BuildJpegEncoderParams(1200, 1200, 24, 300, 300);
  unsigned char* encoded = px.data();
  uint32_t length = 7;
  {
    kq_test::LargestBlock limit(16u << 10);
    EXPECT_EQ(LucidraJpegEncoder(px.data(), &encoded, params.data(), &length), 4);
  }
  EXPECT_EQ(encoded, nullptr);
  EXPECT_EQ(length, 0u);
  ASSERT_EQ(LucidraJpegEncoder(px.data(), &encoded, params.data(), &length), 0);
  EXPECT_GT(length, 0u);
  std::free(encoded);

  std::string path = CaptureTestFile("entries.pdf");
  void* doc = nullptr;
  ASSERT_EQ(CreatorCreateDocument(path, &doc), 0);
  const DibView big{px.data(), 1200, 1200, 24, 3600, {}, 300, 300};
  {
    kq_test::LargestBlock limit(1u << 20);
    EXPECT_EQ(CreatorAddPage(doc, big), 1);
  }
  EXPECT_EQ(CreatorAddPage(doc, {px.data(), 20, 10, 24, 3600, {}, 300, 300}), 0);
  EXPECT_EQ(CreatorEndDocument(doc), 0);
  const std::string finished = ReadWholeFile(path);
  PdfCheck c = CheckPdf(finished);
  ASSERT_EQ(c.error, "");
  ASSERT_EQ(c.count, 1);
  EXPECT_EQ(c.pages[0].width, 20);

  // The picture cannot be read into memory: the document at the path stays untouched.
  std::string jpeg = CaptureTestFile("entries.jpg");
  auto file = EncodeJpeg({px.data(), 1200, 1200, 3, 3600, 300, 300}, 90);
  ASSERT_GT(file.size(), 64u << 10);
  WriteWholeFile(jpeg, std::string(file.begin(), file.end()));
  {
    kq_test::LargestBlock limit(32u << 10);
    EXPECT_EQ(ImageFileToPdf(jpeg.c_str(), path.c_str(), nullptr), 1);
  }
  EXPECT_TRUE(ReadWholeFile(path) == finished);
  EXPECT_EQ(ImageFileToPdf(jpeg.c_str(), path.c_str(), nullptr), 0);
  c = CheckPdf(ReadWholeFile(path));
  ASSERT_EQ(c.error, "");
  ASSERT_EQ(c.count, 2);
  EXPECT_EQ(c.pages[1].width, 1200);
}

}  // namespace
