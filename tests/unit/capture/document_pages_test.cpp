// Reading a saved document back: a page counts only when it is whole in the file, at every
// length a full disk can leave it.
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document_pages.h"
#include "pdf_writer.h"

namespace capture {
namespace {

class BytesReader : public FileReader {
 public:
  explicit BytesReader(std::string bytes) : bytes_(std::move(bytes)) {}
  uint64_t Length() override { return bytes_.size(); }
  bool ReadAt(uint64_t offset, size_t n, std::string& out) override {
    out = offset < bytes_.size() ? bytes_.substr(static_cast<size_t>(offset), n) : "";
    return true;
  }

 private:
  std::string bytes_;
};

int Pdf(const std::string& bytes) {
  BytesReader r(bytes);
  return PdfPageCount(r);
}
int Tiff(const std::string& bytes) {
  BytesReader r(bytes);
  return TiffFrameCount(r);
}

std::string Slurp(const std::string& path) {
  std::string out;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

outlibs::PdfImage Gray(unsigned char value) {
  outlibs::PdfImage im;
  im.width = 16, im.height = 8;
  im.data.assign(128, value);
  return im;
}

// Documents as both PDF libraries write them, cut at every length: never a page more than
// the newest revision whole within that length holds, and every page of it at its end.
TEST(DocumentPages, PdfPagesAreThoseOfTheLastWholeRevision) {
  const std::string folder = ::testing::TempDir();
  // Appended page by page (the image-to-PDF library): a revision per page.
  const std::string appended = folder + "kq_pages_appended.pdf";
  std::remove(appended.c_str());
  std::vector<size_t> ends;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(outlibs::AppendPdfPage(appended, Gray(static_cast<unsigned char>(40 * i))));
    ends.push_back(Slurp(appended).size());
  }
  // Written as the pages come (the bitmap library): one revision.
  const std::string built = folder + "kq_pages_built.pdf";
  {
    outlibs::PdfDocumentWriter w;
    ASSERT_TRUE(w.Create(built));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(w.AddPage(Gray(static_cast<unsigned char>(i))));
    ASSERT_TRUE(w.Finish());
  }
  struct Case {
    std::string bytes;
    std::vector<size_t> revisionEnds;  // where each revision ends, its pages its number
  } cases[] = {{Slurp(appended), ends}, {Slurp(built), {Slurp(built).size()}}};
  cases[1].revisionEnds = {0, 0, cases[1].bytes.size()};
  for (const Case& c : cases) {
    ASSERT_EQ(Pdf(c.bytes), 3);
    for (size_t n = 0; n <= c.bytes.size(); ++n) {
      int whole = 0;
      for (size_t k = 0; k < c.revisionEnds.size(); ++k)
        if (c.revisionEnds[k] != 0 && c.revisionEnds[k] <= n + 1) whole = static_cast<int>(k) + 1;
      const int got = Pdf(c.bytes.substr(0, n));
      ASSERT_LE(got, whole) << n;
      if (n + 1 < c.bytes.size()) continue;
      EXPECT_EQ(got, 3) << n;  // the final line end cut off only
    }
    for (size_t k = 0; k < c.revisionEnds.size(); ++k)
      if (c.revisionEnds[k] != 0)
        EXPECT_EQ(Pdf(c.bytes.substr(0, c.revisionEnds[k])), static_cast<int>(k) + 1);
  }
  std::remove(appended.c_str());
  std::remove(built.c_str());
}

TEST(DocumentPages, APdfWhoseRoadToItsPagesBreaksHasNone) {
  const std::string folder = ::testing::TempDir();
  const std::string path = folder + "kq_pages_damaged.pdf";
  std::remove(path.c_str());
  ASSERT_TRUE(outlibs::AppendPdfPage(path, Gray(1)));
  ASSERT_TRUE(outlibs::AppendPdfPage(path, Gray(2)));
  const std::string good = Slurp(path);
  std::remove(path.c_str());
  auto replaced = [&](const std::string& what, const std::string& with, bool last) {
    std::string s = good;
    const size_t at = last ? s.rfind(what) : s.find(what);
    return at == std::string::npos ? std::string() : s.replace(at, what.size(), with);
  };
  struct Case {
    std::string bytes;
    int pages;
  } cases[] = {
      // The newest end marker broken: the revision before it is the document.
      {replaced("startxref", "startxrex", true), 1},
      {replaced("%%EOF", "%%EOX", true), 1},
      {replaced("/Root", "/Rooo", true), 0},
      {replaced("/Count", "/Cound", true), 0},         // the newest tree without its count
      {replaced("\nxref\n", "\nxreg\n", true), 0},     // the section the marker points to
      {replaced("/Prev", "/Prev 1", true), 0},         // an earlier section at no offset
      {replaced("startxref", "startxrex", false), 2},  // the first marker: not on the road
      {"%PDF-1.4\nnothing\n", 0},
  };
  ASSERT_EQ(Pdf(good), 2);
  for (size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_FALSE(cases[i].bytes.empty()) << i;
    EXPECT_EQ(Pdf(cases[i].bytes), cases[i].pages) << i;
  }
}

void Put16(std::string& s, uint16_t v) {
  s += static_cast<char>(v & 0xFF), s += static_cast<char>(v >> 8);
}
void Put32(std::string& s, uint32_t v) {
  Put16(s, static_cast<uint16_t>(v));
  Put16(s, static_cast<uint16_t>(v >> 16));
}

// A little-endian TIFF of `frames` frames, each its directory followed by its two strips;
// where each frame ends.
std::string TwoStripTiff(int frames, std::vector<size_t>& frameEnds) {
  std::string s = "II";
  Put16(s, 42);
  Put32(s, 8);
  for (int f = 0; f < frames; ++f) {
    const uint32_t ifd = static_cast<uint32_t>(s.size());
    const uint16_t entries = 5;
    const uint32_t arrays = ifd + 2 + entries * 12 + 4;  // strip offsets, then counts
    const uint32_t strips = arrays + 16;
    const uint32_t next = f + 1 < frames ? strips + 2 * 40 : 0;
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
      Put16(s, tag);
      Put16(s, type);
      Put32(s, count);
      Put32(s, value);
    };
    Put16(s, entries);
    entry(256, 3, 1, 8);   // width
    entry(257, 3, 1, 10);  // length
    entry(258, 3, 1, 8);   // bits
    entry(273, 4, 2, arrays);
    entry(279, 4, 2, arrays + 8);
    Put32(s, next);
    Put32(s, strips);
    Put32(s, strips + 40);
    Put32(s, 40);
    Put32(s, 40);
    s.append(80, static_cast<char>(f));
    frameEnds.push_back(s.size());
  }
  return s;
}

TEST(DocumentPages, TiffFramesAreThoseWholeInTheFile) {
  std::vector<size_t> ends;
  const std::string tiff = TwoStripTiff(3, ends);
  ASSERT_EQ(Tiff(tiff), 3);
  for (size_t n = 0; n <= tiff.size(); ++n) {
    int whole = 0;
    for (size_t end : ends) whole += end <= n ? 1 : 0;
    ASSERT_EQ(Tiff(tiff.substr(0, n)), whole) << n;
  }
  // A frame whose strips lie beyond the end, or a chain back to itself.
  std::string beyond = tiff;
  beyond[ends[0] + 2 + 3 * 12 + 11] = '\x7F';  // frame 2's strip offsets far beyond the end
  EXPECT_EQ(Tiff(beyond), 1);
  std::string loop = tiff;
  loop.replace(8 + 2 + 5 * 12, 4, std::string("\x08\0\0\0", 4));
  EXPECT_EQ(Tiff(loop), 1);
  EXPECT_EQ(Tiff("MM\0*"), 0);
  EXPECT_EQ(Tiff(std::string("%PDF-1.4\n")), 0);
}

}  // namespace
}  // namespace capture
