// Reading a saved document back: a page counts only when it is whole in the file, at every
// length a full disk can leave it.
#include "document_pages.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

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

void Spill(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// pdfinfo's page count, -1 when it refuses the file.
int PdfinfoPages(const std::string& bytes) {
  const std::string path = ::testing::TempDir() + "kq_pages_reader.pdf";
  Spill(path, bytes);
  std::FILE* p = popen(("pdfinfo '" + path + "' 2>/dev/null").c_str(), "r");
  std::string out;
  char buf[512];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int rc = pclose(p);
  const size_t at = out.find("Pages:");
  return rc != 0 || at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 6);
}

long After(const std::string& s, const std::string& key, size_t from) {
  return std::atol(s.c_str() + s.find(key, from) + key.size());
}

// An incremental update as another program writes it: `objects` (numbered from the trailer's
// /Size on) and a classic section or a cross-reference stream listing them.
std::string Update(const std::string& doc, const std::vector<std::string>& objects, bool stream,
                   const std::string& extraTrailer = "") {
  const long prev = std::atol(doc.c_str() + doc.rfind("startxref") + 9);
  const size_t tr = doc.rfind("trailer");
  const long size = After(doc, "/Size", tr), root = After(doc, "/Root", tr);
  std::string add;
  std::vector<size_t> at;
  for (size_t i = 0; i < objects.size(); ++i) {
    at.push_back(doc.size() + add.size());
    add += std::to_string(size + static_cast<long>(i)) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xrefAt = doc.size() + add.size();
  const long n = static_cast<long>(objects.size());
  if (!stream) {
    add += "xref\n" + std::to_string(size) + " " + std::to_string(n) + "\n";
    char e[32];
    for (size_t o : at) {
      std::snprintf(e, sizeof e, "%010zu 00000 n \n", o);
      add += e;
    }
    add += "trailer\n<< /Size " + std::to_string(size + n) + " /Root " + std::to_string(root) +
           " 0 R /Prev " + std::to_string(prev) + extraTrailer + " >>\n";
  } else {
    at.push_back(xrefAt);
    std::string data;
    for (size_t o : at) {
      data += '\1';
      for (int i = 3; i >= 0; --i) data += static_cast<char>((o >> (8 * i)) & 0xFF);
      data += std::string(2, '\0');
    }
    add += std::to_string(size + n) + " 0 obj\n<< /Type /XRef /Size " +
           std::to_string(size + n + 1) + " /Root " + std::to_string(root) + " 0 R /Prev " +
           std::to_string(prev) + extraTrailer + " /Index [" + std::to_string(size) + " " +
           std::to_string(n + 1) + "] /W [1 4 2] /Length " + std::to_string(data.size()) +
           " >>\nstream\n" + data + "\nendstream\nendobj\n";
  }
  return doc + add + "startxref\n" + std::to_string(xrefAt) + "\n%%EOF\n";
}

// A classic incremental update giving objects of the given numbers new text (old numbers
// rewritten, new ones added), each in a subsection of its own.
std::string Rewrite(const std::string& doc,
                    const std::vector<std::pair<long, std::string>>& objects) {
  const long prev = std::atol(doc.c_str() + doc.rfind("startxref") + 9);
  const size_t tr = doc.rfind("trailer");
  long size = After(doc, "/Size", tr);
  const long root = After(doc, "/Root", tr);
  std::string add, xref = "xref\n";
  for (const auto& [n, text] : objects) {
    char e[64];
    std::snprintf(e, sizeof e, "%ld 1\n%010zu 00000 n \n", n, doc.size() + add.size());
    xref += e;
    add += std::to_string(n) + " 0 obj\n" + text + "\nendobj\n";
    if (n >= size) size = n + 1;
  }
  const size_t xrefAt = doc.size() + add.size();
  return doc + add + xref + "trailer\n<< /Size " + std::to_string(size) + " /Root " +
         std::to_string(root) + " 0 R /Prev " + std::to_string(prev) + " >>\nstartxref\n" +
         std::to_string(xrefAt) + "\n%%EOF\n";
}

// The two-page document `own` with its page tree's /Count, or its /Kids array, moved into the
// new object `number` by an update.
std::string IndirectCount(const std::string& own, long number) {
  const size_t t = own.rfind("<< /Type /Pages");
  std::string tree = own.substr(t, own.find("endobj", t) - t);
  const long treeNumber = std::atol(own.c_str() + own.rfind("\n", own.rfind(" 0 obj", t)) + 1);
  tree.replace(tree.find("/Count 2"), 8, "/Count " + std::to_string(number) + " 0 R");
  return Rewrite(own, {{treeNumber, tree}, {number, "2"}});
}

std::string IndirectKids(const std::string& own, long number) {
  const size_t t = own.rfind("<< /Type /Pages");
  std::string tree = own.substr(t, own.find("endobj", t) - t);
  const long treeNumber = std::atol(own.c_str() + own.rfind("\n", own.rfind(" 0 obj", t)) + 1);
  const size_t k = tree.find("/Kids [");
  const size_t ke = tree.find("]", k);
  const std::string array = tree.substr(k + 6, ke - k - 5);
  tree.replace(k, ke + 1 - k, "/Kids " + std::to_string(number) + " 0 R");
  return Rewrite(own, {{treeNumber, tree}, {number, array}});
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

// A document whose road from its last whole end marker to its page count breaks is in a form
// not read here: what it holds is not known. Only one never whole has no page.
TEST(DocumentPages, APdfWhoseRoadToItsPagesBreaksIsNotRead) {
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
      {replaced("/Root", "/Rooo", true), kPagesUnread},
      {replaced("/Count", "/Cound", true), kPagesUnread},      // the newest tree without a count
      {replaced("\nxref\n", "\nxreg\n", true), kPagesUnread},  // the section the marker names
      {replaced("/Prev", "/Prev 1", true), kPagesUnread},      // an earlier section at no offset
      {replaced("startxref", "startxrex", false), 2},          // the first marker: not on the road
      {"%PDF-1.4\nnothing\n", 0},
      {good.substr(0, good.find("startxref")), 0},  // the first page cut off before its marker
  };
  ASSERT_EQ(Pdf(good), 2);
  for (size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_FALSE(cases[i].bytes.empty()) << i;
    EXPECT_EQ(Pdf(cases[i].bytes), cases[i].pages) << i;
  }
  EXPECT_EQ(Pdf(""), 0);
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
  // Forms not read here: a BigTIFF, a frame whose strips are listed in 8-byte values.
  EXPECT_EQ(Tiff(std::string("II\x2b\0\x08\0\0\0\0\0\0\0\0\0\0\0", 16)), kPagesUnread);
  std::string wide = tiff;
  wide[ends[0] + 2 + 3 * 12 + 2] = 16;  // frame 2's strip offsets of type LONG8
  EXPECT_EQ(Tiff(wide), kPagesUnread);
  EXPECT_EQ(Tiff("MM\0*"), 0);
  EXPECT_EQ(Tiff(std::string("%PDF-1.4\n")), 0);
}

// Documents in legal forms another program writes or updates them in, each read by pdfinfo with
// its two pages: counted with those pages, or, in a form not read here, never as having none.
TEST(DocumentPages, LegalFormsAReaderReadsKeepTheirPages) {
  const std::string path = ::testing::TempDir() + "kq_pages_forms.pdf";
  std::remove(path.c_str());
  ASSERT_TRUE(outlibs::AppendPdfPage(path, Gray(1)));
  ASSERT_TRUE(outlibs::AppendPdfPage(path, Gray(2)));
  const std::string own = Slurp(path);
  ASSERT_EQ(PdfinfoPages(own), 2);
  const long size = After(own, "/Size", own.rfind("trailer"));
  struct Case {
    const char* name;
    std::string bytes;
    int pages = 2;
  } cases[] = {
      {"title update, cross-reference stream",
       Update(own, {"<< /Title (Peer) >>"}, true, " /Info " + std::to_string(size) + " 0 R"),
       kPagesUnread},
      {"blank lines after the end marker", own + std::string(2000, '\n')},
      {"indirect count", IndirectCount(own, size)},
      {"indirect kids", IndirectKids(own, size)},

      {"comment after the end marker", own + "% " + std::string(1100, 'x') + "\n"},
      {"trailer with a comment",
       [&] {
         std::string s =
             Update(own, {"<< /Title (Peer) >>"}, false, " /Info " + std::to_string(size) + " 0 R");
         const size_t t = s.rfind("trailer\n");
         return s.insert(t + 8, "% edited\n");
       }()},
      {"trailer keyword with a comment on its line",
       [&] {
         std::string s =
             Update(own, {"<< /Title (Peer) >>"}, false, " /Info " + std::to_string(size) + " 0 R");
         const size_t t = s.rfind("trailer\n");
         return s.insert(t + 7, " % edited");
       }()},
      {"comments in the end marker and the section",
       [&] {
         std::string s = own;
         s.insert(s.rfind("%%EOF"), "% a note\n");
         s.insert(s.rfind("startxref") + 9, " % where\n");
         return s.insert(s.rfind("\nxref\n") + 5, "% a table\n");
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int reader = PdfinfoPages(c.bytes);
    ASSERT_EQ(reader, 2) << "the reader does not take this form";
    EXPECT_EQ(Pdf(c.bytes), c.pages);
  }
  std::remove(path.c_str());
}

// Appends to documents in odd but legal forms: either refused with the file untouched, or the
// new page added with every old one still there for a reader and counted by the read-back.
TEST(DocumentPages, AppendsToLegalFormsKeepEveryPage) {
  const std::string path = ::testing::TempDir() + "kq_pages_append.pdf";
  std::remove(path.c_str());
  ASSERT_TRUE(outlibs::AppendPdfPage(path, Gray(1)));
  ASSERT_TRUE(outlibs::AppendPdfPage(path, Gray(2)));
  const std::string own = Slurp(path);
  const long size = After(own, "/Size", own.rfind("trailer"));
  auto edited = [&](const std::string& what, const std::string& with) {
    std::string s = own;
    const size_t at = s.rfind(what);
    return at == std::string::npos ? std::string() : s.replace(at, what.size(), with);
  };
  // The newest page tree rewritten by another program's update.
  auto tree = [&](const std::function<void(std::string&)>& edit) {
    const size_t t = own.rfind("<< /Type /Pages");
    std::string text = own.substr(t, own.find("endobj", t) - t);
    const long number = std::atol(own.c_str() + own.rfind("\n", own.rfind(" 0 obj", t)) + 1);
    edit(text);
    return Rewrite(own, {{number, text}});
  };
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"title update, cross-reference stream",
       Update(own, {"<< /Title (Peer) >>"}, true, " /Info " + std::to_string(size) + " 0 R")},
      {"junk after the end marker", own + "junk"},
      {"indirect count", IndirectCount(own, size)},
      {"indirect kids", IndirectKids(own, size)},

      {"blank lines and junk after the end marker", own + "\n\n\r\nx y z\n"},
      {"comment holding a bracket in the kids", tree([&](std::string& t) {
         const size_t k = t.find("/Kids [") + 7;
         t.insert(t.find(" R", k) + 2, " % ] old\n");
       })},
      {"turned tree",
       tree([&](std::string& t) { t.insert(t.find("/Type /Pages") + 12, " /Rotate 90"); })},
      {"comment after the trailer dictionary", edited("startxref", "% saved\nstartxref")},
      {"another program's update, blank lines after it",
       Update(own, {"<< /Title (Peer) >>"}, false, " /Info " + std::to_string(size) + " 0 R") +
           std::string(2000, ' ')},
      {"another program's update, its trailer keyword on a line with a comment",
       [&] {
         std::string s =
             Update(own, {"<< /Title (Peer) >>"}, false, " /Info " + std::to_string(size) + " 0 R");
         const size_t t = s.rfind("trailer\n");
         return s.insert(t + 7, " % edited");
       }()},

  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.bytes.empty());
    const int before = PdfinfoPages(c.bytes);
    ASSERT_EQ(before, 2) << "the reader does not take this form";
    Spill(path, c.bytes);
    const bool written = outlibs::AppendPdfPage(path, Gray(9));
    const std::string after = Slurp(path);
    if (!written) {
      EXPECT_EQ(after, c.bytes) << "refused but changed";
      continue;
    }
    EXPECT_EQ(PdfinfoPages(after), 3);
    EXPECT_EQ(Pdf(after), 3);
  }
  std::remove(path.c_str());
}

}  // namespace
}  // namespace capture
