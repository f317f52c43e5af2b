#include "pdf_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <sstream>

namespace outlibs {
namespace {

std::string Num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

std::string ImageDictionary(const PdfImage& im) {
  std::ostringstream d;
  d << "<< /Type /XObject /Subtype /Image /Width " << im.width << " /Height " << im.height
    << " /BitsPerComponent " << im.bitsPerComponent << " /ColorSpace ";
  if (im.color == PdfImage::Color::kRgb) {
    d << "/DeviceRGB";
  } else if (im.color == PdfImage::Color::kIndexed) {
    d << "[/Indexed /DeviceRGB " << (im.palette.size() / 3 - 1) << " <";
    static const char hex[] = "0123456789ABCDEF";
    for (unsigned char c : im.palette) d << hex[c >> 4] << hex[c & 15];
    d << ">]";
  } else {
    d << "/DeviceGray";
  }
  if (im.decodeInverted) d << " /Decode [1 0]";
  if (im.filter == PdfImage::Filter::kDct) d << " /Filter /DCTDecode";
  if (im.filter == PdfImage::Filter::kFlate) d << " /Filter /FlateDecode";
  if (im.filter == PdfImage::Filter::kCcittG4)
    d << " /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns " << im.width << " /Rows "
      << im.height << (im.blackIs1 ? " /BlackIs1 true" : "") << " >>";
  d << " /Length " << im.data.size() << " >>";
  return d.str();
}

// The three objects of one page at numbers n (image), n + 1 (content), n + 2 (page).
struct PageObjects {
  std::string image, content, page;
};

PageObjects MakePage(const PdfImage& im, int n, int parent) {
  double w = im.width * 72.0 / (im.xDpi ? im.xDpi : 72);
  double h = im.height * 72.0 / (im.yDpi ? im.yDpi : 72);
  std::string draw = "q " + Num(w) + " 0 0 " + Num(h) + " 0 0 cm /Im0 Do Q\n";
  PageObjects p;
  p.image = ImageDictionary(im);
  p.content = "<< /Length " + std::to_string(draw.size()) + " >>\nstream\n" + draw + "endstream";
  p.page = "<< /Type /Page /Parent " + std::to_string(parent) + " 0 R /MediaBox [0 0 " + Num(w) +
           " " + Num(h) + "] /Resources << /XObject << /Im0 " + std::to_string(n) +
           " 0 R >> >> /Contents " + std::to_string(n + 1) + " 0 R >>";
  return p;
}

std::string PagesObject(const std::vector<int>& kids) {
  std::string s = "<< /Type /Pages /Kids [";
  s.reserve(s.size() + kids.size() * 12 + 32);
  char ref[24];
  for (int k : kids)
    s.append(ref, static_cast<size_t>(std::snprintf(ref, sizeof ref, "%d 0 R ", k)));
  return s + "] /Count " + std::to_string(kids.size()) + " >>";
}

std::string XrefEntry(uint64_t offset) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%010llu 00000 n \n", static_cast<unsigned long long>(offset));
  return buf;
}

// The largest object number a PDF reader takes; every number read from a file stays below it,
// so a page's three new numbers cannot overflow.
constexpr long long kMaxObjects = 8388607;
// The longest dictionary text read of one object: a page tree of every possible page.
constexpr size_t kMaxObjectText = 64u << 20;

// The integer after `key` in a dictionary text, or -1.
long long IntAfter(const std::string& text, const std::string& key) {
  size_t p = text.find(key);
  if (p == std::string::npos) return -1;
  p += key.size();
  while (p < text.size() && text[p] == ' ') ++p;
  if (p >= text.size() || text[p] < '0' || text[p] > '9') return -1;
  return std::strtoll(text.c_str() + p, nullptr, 10);
}

// The object number after `key`, or -1 when there is none in 1 to `limit`.
int ObjectAfter(const std::string& text, const std::string& key, long long limit) {
  const long long v = IntAfter(text, key);
  return v >= 1 && v <= limit ? static_cast<int>(v) : -1;
}

bool ReadXrefSection(const std::string& b, uint64_t at, PdfLayout& out, std::string& trailer) {
  if (at >= b.size() || b.compare(static_cast<size_t>(at), 5, "xref\n") != 0) return false;
  size_t p = static_cast<size_t>(at) + 5;
  for (;;) {
    if (p >= b.size()) return false;
    if (b.compare(p, 7, "trailer") == 0) break;
    char* end = nullptr;
    const long long first = std::strtoll(b.c_str() + p, &end, 10);
    const long long count = std::strtoll(end, &end, 10);
    if (first < 0 || count <= 0 || first > kMaxObjects || count > kMaxObjects - first ||
        *end != '\n')
      return false;
    p = static_cast<size_t>(end - b.c_str()) + 1;
    // Divided, not multiplied: a count from the file cannot wrap.
    if (static_cast<uint64_t>(count) > (b.size() - p) / 20) return false;
    for (long long i = 0; i < count; ++i, p += 20) {
      if (b[p + 17] == 'n')
        out.offsets.emplace(static_cast<int>(first + i), std::strtoull(b.c_str() + p, nullptr, 10));
    }
  }
  size_t close = b.find(">>", p);
  if (close == std::string::npos) return false;
  trailer = b.substr(p, close + 2 - p);
  return true;
}

}  // namespace

bool FlateCompress(PdfImage& im) {
  if (im.filter != PdfImage::Filter::kNone || im.data.size() > 0xFFFFFFFFu) return false;
  uLongf size = compressBound(static_cast<uLong>(im.data.size()));
  std::vector<unsigned char> out;
  try {
    out.resize(size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // The fastest level: a third of the default's time on a colour page for a sixth more bytes,
  // so the conversion keeps pace with the feeder.
  if (compress2(out.data(), &size, im.data.data(), static_cast<uLong>(im.data.size()),
                Z_BEST_SPEED) != Z_OK)
    return false;
  out.resize(size);
  im.data.swap(out);
  im.filter = PdfImage::Filter::kFlate;
  return true;
}

PdfDocumentWriter::~PdfDocumentWriter() {
  if (file_) std::fclose(file_);
}

void PdfDocumentWriter::Write(const std::string& s) {
  WriteBytes(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

void PdfDocumentWriter::WriteBytes(const unsigned char* p, size_t n) {
  if (!file_ || n == 0) return;
  if (std::fwrite(p, 1, n, file_) != n) ok_ = false;
  offset_ += n;
}

void PdfDocumentWriter::BeginObject(int number) {
  offsets_[number] = offset_;
  Write(std::to_string(number) + " 0 obj\n");
}

bool PdfDocumentWriter::Create(const std::string& path) {
  if (file_) std::fclose(file_);
  file_ = std::fopen(path.c_str(), "wb");
  ok_ = file_ != nullptr;
  offset_ = 0;
  offsets_.clear();
  pages_.clear();
  next_ = 3;
  Write("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  return ok_;
}

bool PdfDocumentWriter::AddPage(const PdfImage& im) {
  if (!file_ || im.width == 0 || im.height == 0) return false;
  int n = next_;
  next_ += 3;
  PageObjects p = MakePage(im, n, 2);
  BeginObject(n);
  Write(p.image + "\nstream\n");
  WriteBytes(im.data.data(), im.data.size());
  Write("\nendstream\nendobj\n");
  BeginObject(n + 1);
  Write(p.content + "\nendobj\n");
  BeginObject(n + 2);
  Write(p.page + "\nendobj\n");
  pages_.push_back(n + 2);
  return ok_;
}

bool PdfDocumentWriter::Finish() {
  if (!file_) return false;
  BeginObject(1);
  Write("<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
  BeginObject(2);
  Write(PagesObject(pages_) + "\nendobj\n");
  uint64_t xref = offset_;
  Write("xref\n0 " + std::to_string(next_) + "\n0000000000 65535 f \n");
  for (int i = 1; i < next_; ++i) Write(XrefEntry(offsets_[i]));
  Write("trailer\n<< /Size " + std::to_string(next_) + " /Root 1 0 R >>\nstartxref\n" +
        std::to_string(xref) + "\n%%EOF\n");
  bool ok = ok_ && std::fclose(file_) == 0;
  file_ = nullptr;
  return ok;
}

std::optional<PdfLayout> ReadPdfLayout(const std::string& b) {
  if (b.compare(0, 5, "%PDF-") != 0) return std::nullopt;
  size_t sx = b.rfind("startxref\n");
  if (sx == std::string::npos) return std::nullopt;
  PdfLayout out;
  out.lastXref = std::strtoull(b.c_str() + sx + 10, nullptr, 10);
  long long at = static_cast<long long>(out.lastXref);
  bool first = true;
  while (at >= 0) {
    if (out.xrefChain.size() > 1000) return std::nullopt;  // a loop of /Prev
    std::string trailer;
    if (!ReadXrefSection(b, static_cast<uint64_t>(at), out, trailer)) return std::nullopt;
    out.xrefChain.push_back(static_cast<uint64_t>(at));
    if (first) {
      out.size = ObjectAfter(trailer, "/Size", kMaxObjects - 3);
      out.root = ObjectAfter(trailer, "/Root", out.size - 1);
      first = false;
    }
    at = IntAfter(trailer, "/Prev");
  }
  auto root = PdfObjectText(b, out, out.root);
  if (!root || out.size <= 0) return std::nullopt;
  out.pagesObject = ObjectAfter(*root, "/Pages", out.size - 1);
  auto pages = PdfObjectText(b, out, out.pagesObject);
  if (!pages) return std::nullopt;
  size_t k = pages->find("/Kids [");
  size_t e = pages->find(']', k);
  if (k == std::string::npos || e == std::string::npos) return std::nullopt;
  std::istringstream kids(pages->substr(k + 7, e - k - 7));
  int n, g;
  std::string r;
  while (kids >> n >> g >> r) out.kids.push_back(n);
  return out;
}

std::optional<std::string> PdfObjectText(const std::string& b, const PdfLayout& layout, int number) {
  auto it = layout.offsets.find(number);
  if (it == layout.offsets.end() || it->second >= b.size()) return std::nullopt;
  std::string head = std::to_string(number) + " 0 obj\n";
  if (b.compare(it->second, head.size(), head) != 0) return std::nullopt;
  size_t start = it->second + head.size();
  size_t end = std::min(b.find("stream\n", start), b.find("endobj", start));
  if (end == std::string::npos) return std::nullopt;
  return b.substr(start, end - start);
}

namespace {

// Positions past 2 GB on every target.
bool SeekTo(std::FILE* f, uint64_t at) {
#ifdef _WIN32
  return _fseeki64(f, static_cast<long long>(at), SEEK_SET) == 0;
#else
  return fseeko(f, static_cast<off_t>(at), SEEK_SET) == 0;
#endif
}

std::optional<uint64_t> FileSize(std::FILE* f) {
#ifdef _WIN32
  if (_fseeki64(f, 0, SEEK_END) != 0) return std::nullopt;
  long long n = _ftelli64(f);
#else
  if (fseeko(f, 0, SEEK_END) != 0) return std::nullopt;
  long long n = ftello(f);
#endif
  if (n < 0) return std::nullopt;
  return static_cast<uint64_t>(n);
}

// Up to n bytes from `at`.
std::string ReadAt(std::FILE* f, uint64_t at, size_t n) {
  std::string s(n, '\0');
  if (!SeekTo(f, at)) return {};
  s.resize(std::fread(s.data(), 1, n, f));
  return s;
}

// The dictionary text of object `number` at `at` (up to "stream" or "endobj"), read in growing
// pieces so a long page tree is read whole and an image's data not at all.
std::optional<std::string> ObjectTextAt(std::FILE* f, uint64_t at, uint64_t fileSize, int number) {
  const std::string head = std::to_string(number) + " 0 obj\n";
  if (at >= fileSize) return std::nullopt;
  for (size_t piece = 16384; piece <= kMaxObjectText; piece *= 4) {
    std::string b = ReadAt(f, at, piece);
    if (b.compare(0, head.size(), head) != 0) return std::nullopt;
    size_t end = std::min(b.find("stream\n", head.size()), b.find("endobj", head.size()));
    if (end != std::string::npos) return b.substr(head.size(), end - head.size());
    if (b.size() < piece || at + piece >= fileSize) return std::nullopt;
  }
  return std::nullopt;
}

// What an append needs of a document of this writer, read from its end only: the newest
// cross-reference section and trailer, and the page tree, which every section of ours lists
// (the first document's section lists every object).
struct DocumentTail {
  uint64_t size = 0;
  bool endsWithNewline = false;
  PdfLayout layout;  // offsets of the newest section only; no xrefChain
};

std::optional<DocumentTail> ReadDocumentTail(std::FILE* f) {
  DocumentTail t;
  std::optional<uint64_t> size = FileSize(f);
  if (!size || *size < 16 || ReadAt(f, 0, 5) != "%PDF-") return std::nullopt;
  t.size = *size;
  // One read of the end usually holds the newest section, its trailer and the page tree
  // written just before them; anything further back is read where it lies.
  const size_t endBytes = static_cast<size_t>(std::min<uint64_t>(t.size, 65536));
  const uint64_t endAt = t.size - endBytes;
  const std::string end = ReadAt(f, endAt, endBytes);
  if (end.size() != endBytes) return std::nullopt;
  auto textAt = [&](uint64_t at, int number) -> std::optional<std::string> {
    if (at >= t.size) return std::nullopt;
    if (at >= endAt) {
      const std::string head = std::to_string(number) + " 0 obj\n";
      const size_t p = static_cast<size_t>(at - endAt);
      if (end.compare(p, head.size(), head) != 0) return std::nullopt;
      size_t stop =
          std::min(end.find("stream\n", p + head.size()), end.find("endobj", p + head.size()));
      if (stop != std::string::npos) return end.substr(p + head.size(), stop - p - head.size());
    }
    return ObjectTextAt(f, at, t.size, number);
  };
  const std::string tail = end.substr(end.size() - std::min<size_t>(end.size(), 1024));
  size_t sx = tail.rfind("startxref\n");
  if (sx == std::string::npos) return std::nullopt;
  t.endsWithNewline = tail.back() == '\n';
  PdfLayout& l = t.layout;
  l.lastXref = std::strtoull(tail.c_str() + sx + 10, nullptr, 10);
  if (l.lastXref >= t.size) return std::nullopt;
  // No section of ours is longer than one entry per possible object and its trailer.
  constexpr uint64_t kMaxSection = 20 * kMaxObjects + 4096;
  std::string section =
      l.lastXref >= endAt
          ? end.substr(static_cast<size_t>(l.lastXref - endAt))
          : ReadAt(f, l.lastXref, static_cast<size_t>(std::min(t.size - l.lastXref, kMaxSection)));
  std::string trailer;
  if (!ReadXrefSection(section, 0, l, trailer)) return std::nullopt;
  l.size = ObjectAfter(trailer, "/Size", kMaxObjects - 3);
  l.root = ObjectAfter(trailer, "/Root", l.size - 1);
  if (l.size <= 0 || l.root <= 0) return std::nullopt;
  std::optional<std::string> pages;
  auto root = l.offsets.find(l.root);
  if (root != l.offsets.end()) {
    std::optional<std::string> catalog = textAt(root->second, l.root);
    if (!catalog) return std::nullopt;
    l.pagesObject = ObjectAfter(*catalog, "/Pages", l.size - 1);
    auto it = l.offsets.find(l.pagesObject);
    if (it != l.offsets.end()) pages = textAt(it->second, l.pagesObject);
  } else {
    for (auto [number, at] : l.offsets) {
      if (number >= l.size) continue;
      std::optional<std::string> text = textAt(at, number);
      if (text && text->compare(0, 15, "<< /Type /Pages") == 0) {
        l.pagesObject = number;
        pages = text;
        break;
      }
    }
  }
  if (!pages || pages->compare(0, 15, "<< /Type /Pages") != 0) return std::nullopt;
  size_t k = pages->find("/Kids [");
  size_t e = pages->find(']', k);
  if (k == std::string::npos || e == std::string::npos) return std::nullopt;
  // "n 0 R " per page, read without a stream: a long batch's page tree is read every page.
  const char* p = pages->c_str() + k + 7;
  const char* stop = pages->c_str() + e;
  while (p < stop) {
    char* after = nullptr;
    long n = std::strtol(p, &after, 10);
    if (after == p || after >= stop) break;
    std::strtol(after, &after, 10);
    while (after < stop && *after == ' ') ++after;
    if (after >= stop || *after != 'R') break;
    if (n < 1 || n >= l.size) return std::nullopt;
    l.kids.push_back(static_cast<int>(n));
    p = after + 1;
  }
  return t;
}

}  // namespace

bool AppendPdfPage(const std::string& path, const PdfImage& im) {
  // One opening reads the end and writes the update behind it.
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  std::optional<DocumentTail> tail;
  // Unbuffered: the few reads and writes are large or exact, and each is one system call.
  if (f && std::setvbuf(f, nullptr, _IONBF, 0) == 0) tail = ReadDocumentTail(f);
  if (!tail) {
    if (f) std::fclose(f);
    PdfDocumentWriter w;
    return w.Create(path) && w.AddPage(im) && w.Finish();
  }
  if (im.width == 0 || im.height == 0 || !SeekTo(f, tail->size)) {
    std::fclose(f);
    return false;
  }
  const PdfLayout& layout = tail->layout;
  std::string add = tail->endsWithNewline ? "" : "\n";
  const uint64_t base = tail->size;
  const int n = layout.size;
  PageObjects p = MakePage(im, n, layout.pagesObject);
  std::vector<int> kids = layout.kids;
  kids.push_back(n + 2);
  uint64_t offs[4];
  offs[0] = base + add.size();
  add += std::to_string(n) + " 0 obj\n" + p.image + "\nstream\n";
  const uint64_t dataAt = base + add.size();
  std::string rest = "\nendstream\nendobj\n";
  offs[1] = dataAt + im.data.size() + rest.size();
  rest += std::to_string(n + 1) + " 0 obj\n" + p.content + "\nendobj\n";
  offs[2] = dataAt + im.data.size() + rest.size();
  rest += std::to_string(n + 2) + " 0 obj\n" + p.page + "\nendobj\n";
  offs[3] = dataAt + im.data.size() + rest.size();
  rest += std::to_string(layout.pagesObject) + " 0 obj\n" + PagesObject(kids) + "\nendobj\n";
  const uint64_t xref = dataAt + im.data.size() + rest.size();
  rest += "xref\n" + std::to_string(layout.pagesObject) + " 1\n" + XrefEntry(offs[3]) +
          std::to_string(n) + " 3\n" + XrefEntry(offs[0]) + XrefEntry(offs[1]) + XrefEntry(offs[2]);
  rest += "trailer\n<< /Size " + std::to_string(n + 3) + " /Root " + std::to_string(layout.root) +
          " 0 R /Prev " + std::to_string(layout.lastXref) + " >>\nstartxref\n" +
          std::to_string(xref) + "\n%%EOF\n";
  // The image data is written from the page itself, not copied into the update first.
  bool ok = std::fwrite(add.data(), 1, add.size(), f) == add.size();
  if (ok && !im.data.empty())
    ok = std::fwrite(im.data.data(), 1, im.data.size(), f) == im.data.size();
  if (ok) ok = std::fwrite(rest.data(), 1, rest.size(), f) == rest.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace outlibs
