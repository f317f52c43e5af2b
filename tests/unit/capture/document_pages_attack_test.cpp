// Documents a reader (pdfinfo) reads with their pages, written or updated by another program in
// legal forms: the read-back must find those pages too, since a document it counts as having
// none is removed at the end of the scan.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "document_pages.h"
#include "pdf_writer.h"

namespace capture {
namespace {

// An in-memory FileReader over a fixed byte string, so the page counter reads exactly the bytes
// each case built. A read at or past the end yields an empty string and still reports success; a
// read running past the end is cut short by substr.
class Bytes : public FileReader {
 public:
  explicit Bytes(std::string b) : b_(std::move(b)) {}
  uint64_t Length() override { return b_.size(); }
  bool ReadAt(uint64_t offset, size_t n, std::string& out) override {
    out = offset < b_.size() ? b_.substr(static_cast<size_t>(offset), n) : "";
    return true;
  }

 private:
  std::string b_;
};

// Reads a whole file in binary mode; a file that cannot be opened gives an empty string.
std::string Slurp(const std::string& path) {
  std::string out;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}
// Writes the bytes over the file at `path`, in binary mode so no line endings are changed.
void Spill(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// pdfinfo's page count, -1 when it refuses the file.
int PdfinfoPages(const std::string& bytes) {
  // The bytes go to a file in the test temporary folder, and pdfinfo's output is captured through
  // a pipe with its errors discarded. A nonzero exit status or a missing "Pages:" field gives -1.
  // Otherwise atoi reads the number after the six characters of "Pages:", skipping the spaces
  // before it.
  const std::string path = ::testing::TempDir() + "kq_atk_reader.pdf";
  Spill(path, bytes);
  std::FILE* p = popen(("pdfinfo '" + path + "' 2>/dev/null").c_str(), "r");
  std::string out;
  char buf[512];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int rc = pclose(p);
  const size_t at = out.find("Pages:");
  return rc != 0 || at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 6);
}

// A 16 × 8 image at one byte per pixel (128 bytes), every pixel set to `value`, so pages differ
// only in their gray level.
outlibs::PdfImage Gray(unsigned char value) {
  outlibs::PdfImage im;
  im.width = 16, im.height = 8;
  im.data.assign(128, value);
  return im;
}

// Reads the number that follows the first `key` at or after `from`; atol skips the space after a
// key such as "/Size".
long After(const std::string& s, const std::string& key, size_t from) {
  return std::atol(s.c_str() + s.find(key, from) + key.size());
}

// An incremental update as another program writes it: `objects` (numbered from the trailer's
// /Size on) and a classic section or a cross-reference stream listing them.
std::string Update(const std::string& doc, const std::vector<std::string>& objects, bool stream,
                   const std::string& extraTrailer = "") {
  // The previous cross-reference offset is the number after the last "startxref" (9 characters).
  // /Size and /Root are read from the last classic trailer.
  const long prev = std::atol(doc.c_str() + doc.rfind("startxref") + 9);
  const size_t tr = doc.rfind("trailer");
  const long size = After(doc, "/Size", tr), root = After(doc, "/Root", tr);
  std::string add;
  std::vector<size_t> at;
  // Each new object's offset is recorded before it is appended. For example, with /Size 7, one
  // object becomes object 7 at offset doc.size().
  for (size_t i = 0; i < objects.size(); ++i) {
    at.push_back(doc.size() + add.size());
    add += std::to_string(size + static_cast<long>(i)) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xrefAt = doc.size() + add.size();
  const long n = static_cast<long>(objects.size());
  if (!stream) {
    // A classic subsection "size n" follows, with one 20-byte entry per object: a ten-digit
    // offset, generation 00000 and "n".
    add += "xref\n" + std::to_string(size) + " " + std::to_string(n) + "\n";
    char e[32];
    for (size_t o : at) {
      std::snprintf(e, sizeof e, "%010zu 00000 n \n", o);
      add += e;
    }
    add += "trailer\n<< /Size " + std::to_string(size + n) + " /Root " + std::to_string(root) +
           " 0 R /Prev " + std::to_string(prev) + extraTrailer + " >>\n";
  } else {
    // The stream form lists the stream's own object (number size+n) as well. Each entry is type
    // byte 1, a 4-byte big-endian offset and a 2-byte generation of zero, which matches /W [1 4
    // 2]. /Index then covers n+1 objects and /Size becomes size+n+1. With /Size 7 and one object,
    // the stream is object 8, /Index [7 2], /Size 9 and 14 bytes of data.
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
  // startxref points at the new section so a reader starts from the update and follows /Prev back
  // to the original.
  return doc + add + "startxref\n" + std::to_string(xrefAt) + "\n%%EOF\n";
}


// A classic incremental update giving objects of the given numbers new text (old numbers
// rewritten, new ones added), each in a subsection of its own.
std::string Rewrite(const std::string& doc, const std::vector<std::pair<long, std::string>>& objects) {
  // Unlike Update, the object numbers are given. Each entry gets its own one-entry subsection, and
  // /Size grows past the highest number added.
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

// The document is built by the library under test, two pages in two appends. pdfinfo must count 2
// before any variant is tried, so every case starts from a document the reader accepts.
TEST(DocumentPagesAttack, DocumentsAReaderReadsHaveTheirPages) {
  const std::string path = ::testing::TempDir() + "kq_atk_doc.pdf";
  std::remove(path.c_str());
  ASSERT_TRUE(outlibs::AppendPdfPage(path, Gray(1)));
  ASSERT_TRUE(outlibs::AppendPdfPage(path, Gray(2)));
  const std::string own = Slurp(path);
  ASSERT_EQ(PdfinfoPages(own), 2);
  const long size = After(own, "/Size", own.rfind("trailer"));
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"title update, cross-reference stream", Update(own, {"<< /Title (Peer) >>"}, true, " /Info " + std::to_string(size) + " 0 R")},
      {"blank lines after the end marker", own + std::string(2000, '\n')},
      {"indirect count", [&] {
         // The last page tree's text runs from its dictionary to "endobj". Its object number is
         // read from the start of the line holding the " 0 obj" before it.
         const size_t t = own.rfind("<< /Type /Pages");
         std::string tree = own.substr(t, own.find("endobj", t) - t);
         const long number = std::atol(own.c_str() + own.rfind("\n", own.rfind(" 0 obj", t)) + 1);
         // "/Count 2" is 8 characters. It is replaced by a reference to a new object numbered
         // /Size that holds 2, so the count is only found by resolving that object.
         tree.replace(tree.find("/Count 2"), 8, "/Count " + std::to_string(size) + " 0 R");
         return Rewrite(own, {{number, tree}, {size, "2"}});
       }()},
      {"indirect kids", [&] {
         const size_t t = own.rfind("<< /Type /Pages");
         std::string tree = own.substr(t, own.find("endobj", t) - t);
         const long number = std::atol(own.c_str() + own.rfind("\n", own.rfind(" 0 obj", t)) + 1);
         // The substring runs from "[" through "]" inclusive: it starts at k+6 and its length is
         // ke-k-5. The array moves into a new object, and the tree refers to it.
         const size_t k = tree.find("/Kids [");
         const size_t ke = tree.find("]", k);
         const std::string array = tree.substr(k + 6, ke - k - 5);
         tree.replace(k, ke + 1 - k, "/Kids " + std::to_string(size) + " 0 R");
         return Rewrite(own, {{number, tree}, {size, array}});
       }()},

      {"comment after the end marker", own + "% " + std::string(1100, 'x') + "\n"},
      {"trailer with a comment", [&] {
         // The comment goes on its own line directly after "trailer\n" (8 characters), before the
         // dictionary.
         std::string s = Update(own, {"<< /Title (Peer) >>"}, false, " /Info " + std::to_string(size) + " 0 R");
         const size_t t = s.rfind("trailer\n");
         return s.insert(t + 8, "% edited\n");
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only forms the reader counts as 2 pages are kept; the page counter must then agree with it.
    const int reader = PdfinfoPages(c.bytes);
    ASSERT_EQ(reader, 2) << "the reader does not take this form";
    Bytes r(c.bytes);
    EXPECT_EQ(PdfPageCount(r), 2);
  }
  std::remove(path.c_str());
}


// Appends to documents in odd but legal forms: either refused with the file untouched, or the
// new page added with every old one still there for a reader and the old bytes kept.
TEST(DocumentPagesAttack, AppendsToOddLegalFormsKeepEveryPage) {
  // Each case is written to disk and a third page is appended. Either the file is left byte for
  // byte as it was, or both pdfinfo and the page counter see 3 pages.
  const std::string path = ::testing::TempDir() + "kq_atk_append.pdf";
  std::remove(path.c_str());
  ASSERT_TRUE(outlibs::AppendPdfPage(path, Gray(1)));
  ASSERT_TRUE(outlibs::AppendPdfPage(path, Gray(2)));
  const std::string own = Slurp(path);
  const long size = After(own, "/Size", own.rfind("trailer"));
  // Replaces the last occurrence of `what`. An absent marker gives an empty string, which the
  // ASSERT_FALSE below turns into a failed case.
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
      {"indirect count",
       [&] {
         const size_t t = own.rfind("<< /Type /Pages");
         std::string tree = own.substr(t, own.find("endobj", t) - t);
         const long number = std::atol(own.c_str() + own.rfind("\n", own.rfind(" 0 obj", t)) + 1);
         tree.replace(tree.find("/Count 2"), 8, "/Count " + std::to_string(size) + " 0 R");
         return Rewrite(own, {{number, tree}, {size, "2"}});
       }()},
      {"indirect kids",
       [&] {
         const size_t t = own.rfind("<< /Type /Pages");
         std::string tree = own.substr(t, own.find("endobj", t) - t);
         const long number = std::atol(own.c_str() + own.rfind("\n", own.rfind(" 0 obj", t)) + 1);
         const size_t k = tree.find("/Kids [");
         const size_t ke = tree.find("]", k);
         const std::string array = tree.substr(k + 6, ke - k - 5);
         tree.replace(k, ke + 1 - k, "/Kids " + std::to_string(size) + " 0 R");
         return Rewrite(own, {{number, tree}, {size, array}});
       }()},

      {"blank lines and junk after the end marker", own + "\n\n\r\nx y z\n"},
      {"comment holding a bracket in the kids", tree([&](std::string& t) {
         // After the first " R" in the kids, a comment holding "]" is inserted. The kids array
         // only really ends at the later bracket.
         const size_t k = t.find("/Kids [") + 7;
         t.insert(t.find(" R", k) + 2, " % ] old\n");
       })},
      {"turned tree",
       tree([&](std::string& t) { t.insert(t.find("/Type /Pages") + 12, " /Rotate 90"); })},
      {"comment after the trailer dictionary", edited("startxref", "% saved\nstartxref")},
      {"another program's update, blank lines after it", Update(own, {"<< /Title (Peer) >>"}, false, " /Info " + std::to_string(size) + " 0 R") + std::string(2000, ' ')},
      {"another program's update, its trailer keyword on a line with a comment", [&] {
         std::string s = Update(own, {"<< /Title (Peer) >>"}, false, " /Info " + std::to_string(size) + " 0 R");
         const size_t t = s.rfind("trailer\n");
         // Inserting at t+7 leaves the comment on the keyword's own line: "trailer % edited".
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
    // Prints which way each form went, since either outcome passes.
    std::printf("[%s] %s\n", c.name, written ? "appended" : "refused");
    const std::string after = Slurp(path);
    // A refusal must leave the file exactly as the case wrote it.
    if (!written) {
      EXPECT_EQ(after, c.bytes) << "refused but changed";
      continue;
    }
    EXPECT_EQ(PdfinfoPages(after), 3);
    Bytes r(after);
    EXPECT_EQ(PdfPageCount(r), 3);
  }
  std::remove(path.c_str());
}

}  // namespace
}  // namespace capture
