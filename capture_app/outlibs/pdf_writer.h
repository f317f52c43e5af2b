// A small PDF writer: one image per page, the page sized from the image's resolution. A
// document is written page by page and closed with its page tree, or a page is appended to a
// document this writer made by an incremental update. A write that fails never costs a page
// that was written whole before it.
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

// A new document written to a file as its pages come. When a page cannot be written whole
// (a full disk), the file is cut back to the pages before it and ended there at once, so it
// stays a readable document of those pages; the page and every later call fail.
class PdfDocumentWriter {
 public:
  PdfDocumentWriter() = default;
  ~PdfDocumentWriter();
  PdfDocumentWriter(const PdfDocumentWriter&) = delete;
  PdfDocumentWriter& operator=(const PdfDocumentWriter&) = delete;
  bool Create(const std::string& path);
  // The document written into `file`, open for writing, unbuffered and empty; the writer
  // closes it. With `wholeOrNothing` a failed write cuts the file back to nothing instead.
  bool Start(std::FILE* file, bool wholeOrNothing = false);
  bool AddPage(const PdfImage& image);
  // Writes the page tree, the catalogue, the cross-reference table and the trailer. False
  // when the file could not be completed or holds fewer pages than were added.
  bool Finish();
  size_t Pages() const { return pages_.size(); }

 private:
  bool Write(const std::string& s);
  bool WriteBytes(const unsigned char* p, size_t n);
  // The end of the document behind its last whole page, at offset_.
  bool WriteEnd();
  // Cut back to at most `pages` whole pages and ended there; fewer when the end of that many
  // does not fit any more.
  bool EndWithWholePages(size_t pages);

  std::FILE* file_ = nullptr;
  bool ok_ = false;
  bool ended_ = false;  // the end is written: no more pages
  bool lost_ = false;   // a page added could not be kept
  bool wholeOrNothing_ = false;
  uint64_t offset_ = 0;
  uint64_t headerEnd_ = 0;
  std::map<int, uint64_t> offsets_;
  std::vector<int> pages_;
  std::vector<uint64_t> pageEnds_;  // where each whole page's objects end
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

// Appends a page to the document at `path` by an incremental update when it is one of ours;
// a new one-page document when there is no file or an empty one. Any other file (another
// program's, or one of ours with /Encrypt) is left untouched and the call fails. A partial
// update behind the document's last end marker is cut off before the page is appended, and
// an append that fails leaves the document as its last complete revision.
bool AppendPdfPage(const std::string& path, const PdfImage& image);

}  // namespace outlibs
