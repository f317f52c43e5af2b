// A small PDF writer: one image per page, the page sized from the image's resolution. A
// document is written page by page and closed with its page tree, or a page is appended to a
// document this writer made by an incremental update.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace outlibs {

struct PdfImage {
  enum class Color { kGray, kRgb, kIndexed };
  enum class Filter { kNone, kDct, kCcittG4, kFlate };
  uint32_t width = 0, height = 0;
  int bitsPerComponent = 8;
  Color color = Color::kGray;
  std::vector<unsigned char> palette;  // RGB triplets of an indexed image
  Filter filter = Filter::kNone;
  bool decodeInverted = false;  // 1-bit: a set bit is black (/Decode [1 0])
  bool blackIs1 = false;        // Group 4: /BlackIs1 true, the white runs show black
  uint32_t xDpi = 72, yDpi = 72;
  std::vector<unsigned char> data;  // the stream as stored
};

// Stores an unfiltered image's samples Flate-compressed (lossless); false, the image as it
// was, when it is filtered already or zlib fails.
bool FlateCompress(PdfImage& image);

// A new document written to a file as its pages come.
class PdfDocumentWriter {
 public:
  PdfDocumentWriter() = default;
  ~PdfDocumentWriter();
  PdfDocumentWriter(const PdfDocumentWriter&) = delete;
  PdfDocumentWriter& operator=(const PdfDocumentWriter&) = delete;
  bool Create(const std::string& path);
  bool AddPage(const PdfImage& image);
  // Writes the page tree, the catalogue, the cross-reference table and the trailer.
  bool Finish();
  size_t Pages() const { return pages_.size(); }

 private:
  void Write(const std::string& s);
  void WriteBytes(const unsigned char* p, size_t n);
  void BeginObject(int number);

  std::FILE* file_ = nullptr;
  bool ok_ = false;
  uint64_t offset_ = 0;
  std::map<int, uint64_t> offsets_;
  std::vector<int> pages_;
  int next_ = 3;  // 1 the catalogue, 2 the page tree
};

// What the cross-reference sections of a document of this writer say.
struct PdfLayout {
  std::map<int, uint64_t> offsets;  // newest section wins
  int size = 0;
  int root = 0;
  int pagesObject = 0;
  std::vector<int> kids;
  uint64_t lastXref = 0;
  std::vector<uint64_t> xrefChain;  // newest first
};

// Reads the layout of a document written by this writer; nothing for any other file.
std::optional<PdfLayout> ReadPdfLayout(const std::string& bytes);
// The dictionary text of object `number` (up to "stream" or "endobj"), or nothing.
std::optional<std::string> PdfObjectText(const std::string& bytes, const PdfLayout& layout, int number);

// Appends a page to the document at `path` when it is one of ours, else writes a new
// one-page document there.
bool AppendPdfPage(const std::string& path, const PdfImage& image);

}  // namespace outlibs
