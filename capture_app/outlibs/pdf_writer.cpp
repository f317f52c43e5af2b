#include "pdf_writer.h"

#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <sstream>
#include <string_view>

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

// `upright`: the page has its own /Rotate 0, so that it does not inherit the turn of a tree
// it is added to.
PageObjects MakePage(const PdfImage& im, int n, int parent, bool upright = false) {
  double w = im.width * 72.0 / (im.xDpi ? im.xDpi : 72);
  double h = im.height * 72.0 / (im.yDpi ? im.yDpi : 72);
  std::string draw = "q " + Num(w) + " 0 0 " + Num(h) + " 0 0 cm /Im0 Do Q\n";
  PageObjects p;
  p.image = ImageDictionary(im);
  p.content = "<< /Length " + std::to_string(draw.size()) + " >>\nstream\n" + draw + "endstream";
  p.page = "<< /Type /Page /Parent " + std::to_string(parent) + " 0 R /MediaBox [0 0 " + Num(w) +
           " " + Num(h) + "] /Resources << /XObject << /Im0 " + std::to_string(n) +
           " 0 R >> >> /Contents " + std::to_string(n + 1) + " 0 R" +
           (upright ? " /Rotate 0" : "") + " >>";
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

bool IsWhite(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}
bool IsDelimiter(char c) { return c != '\0' && std::strchr("()<>[]{}/%", c) != nullptr; }

// The length of the end of line at `p`, CR LF, LF or CR, as PDF allows; 0 when there is none.
size_t EolAt(const std::string& s, size_t p) {
  if (p >= s.size() || (s[p] != '\r' && s[p] != '\n')) return 0;
  return s[p] == '\r' && p + 1 < s.size() && s[p + 1] == '\n' ? 2 : 1;
}

// The length of the end of line that ends just before `p`; 0 when there is none.
size_t EolBefore(const std::string& s, size_t p) {
  if (p == 0 || p > s.size() || (s[p - 1] != '\r' && s[p - 1] != '\n')) return 0;
  return s[p - 1] == '\n' && p >= 2 && s[p - 2] == '\r' ? 2 : 1;
}

size_t SkipWhite(const std::string& s, size_t p) {
  while (p < s.size()) {
    if (IsWhite(s[p])) {
      ++p;
    } else if (s[p] == '%') {  // a comment runs to the end of its line
      while (p < s.size() && s[p] != '\n' && s[p] != '\r') ++p;
    } else {
      break;
    }
  }
  return p;
}

// One past the token at `p`: a string, "<<", ">>", a bracket, a name, a number or a keyword;
// npos when it does not end within `s`.
size_t TokenEnd(const std::string& s, size_t p) {
  if (p >= s.size()) return std::string::npos;
  const char c = s[p];
  if (c == '(') {  // balanced parentheses, a backslash quoting the next byte
    int depth = 0;
    for (; p < s.size(); ++p) {
      if (s[p] == '\\') {
        ++p;
      } else if (s[p] == '(') {
        ++depth;
      } else if (s[p] == ')' && --depth == 0) {
        return p + 1;
      }
    }
    return std::string::npos;
  }
  if ((c == '<' || c == '>') && s.compare(p, 2, c == '<' ? "<<" : ">>") == 0) return p + 2;
  if (c == '<') {
    const size_t e = s.find('>', p);
    return e == std::string::npos ? e : e + 1;
  }
  if (c == '[' || c == ']' || c == '{' || c == '}') return p + 1;
  if (c == ')' || c == '>') return std::string::npos;
  const size_t from = p;
  if (c == '/') ++p;
  while (p < s.size() && !IsWhite(s[p]) && !IsDelimiter(s[p])) ++p;
  return c != '/' && p == from ? std::string::npos : p;
}

bool IsInteger(std::string_view t) {
  return !t.empty() && t.size() <= 19 &&
         std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// One past the object at `p` (a reference "n g R" is one object); npos when it is not whole.
// Nesting is kept on a stack of its own, never by recursion.
size_t ObjectEnd(const std::string& s, size_t p) {
  std::string open;
  do {
    p = SkipWhite(s, p);
    const size_t e = TokenEnd(s, p);
    if (e == std::string::npos) return e;
    const std::string_view t(s.data() + p, e - p);
    if (t == "<<" || t == "[") {
      open.push_back(t[0]);
    } else if (t == ">>" || t == "]") {
      if (open.empty() || open.back() != (t == ">>" ? '<' : '[')) return std::string::npos;
      open.pop_back();
    } else if (open.empty() && IsInteger(t)) {
      // "n g R" when two tokens follow that make it one.
      const size_t g = SkipWhite(s, e), ge = TokenEnd(s, g);
      if (ge != std::string::npos && IsInteger(std::string_view(s.data() + g, ge - g))) {
        const size_t r = SkipWhite(s, ge), re = TokenEnd(s, r);
        if (re != std::string::npos && std::string_view(s.data() + r, re - r) == "R") return re;
      }
    }
    p = e;
  } while (!open.empty());
  return p;
}

// A dictionary's entries in their order: the name without its slash, the value as written.
struct DictEntry {
  std::string key, value;
};
using Dictionary = std::vector<DictEntry>;

// The dictionary that starts at `p` (after white space); nothing when it is not whole. `end`
// is set one past its ">>".
std::optional<Dictionary> ReadDictionary(const std::string& s, size_t p, size_t* end = nullptr) {
  p = SkipWhite(s, p);
  if (s.compare(p, 2, "<<") != 0) return std::nullopt;
  p += 2;
  Dictionary d;
  for (;;) {
    p = SkipWhite(s, p);
    if (s.compare(p, 2, ">>") == 0) break;
    const size_t k = TokenEnd(s, p);
    if (k == std::string::npos || s[p] != '/') return std::nullopt;
    const size_t v = SkipWhite(s, k), ve = ObjectEnd(s, v);
    if (ve == std::string::npos || s.compare(v, 2, ">>") == 0) return std::nullopt;
    d.push_back({s.substr(p + 1, k - p - 1), s.substr(v, ve - v)});
    p = ve;
  }
  if (end) *end = p + 2;
  return d;
}

const DictEntry* Entry(const Dictionary& d, std::string_view key) {
  for (const DictEntry& e : d)
    if (e.key == key) return &e;
  return nullptr;
}

// The entry's value as an integer, or -1.
long long IntEntry(const Dictionary& d, std::string_view key) {
  const DictEntry* e = Entry(d, key);
  return e && IsInteger(e->value) ? std::strtoll(e->value.c_str(), nullptr, 10) : -1;
}

// The object number of the entry's reference, or -1 when it is none in 1 to `limit`.
int RefEntry(const Dictionary& d, std::string_view key, long long limit) {
  const DictEntry* e = Entry(d, key);
  if (!e || e->value.empty() || e->value.back() != 'R') return -1;
  const size_t sp = e->value.find(' ');
  if (sp == std::string::npos || !IsInteger(std::string_view(e->value).substr(0, sp))) return -1;
  const long long v = std::strtoll(e->value.c_str(), nullptr, 10);
  return v >= 1 && v <= limit ? static_cast<int>(v) : -1;
}

bool ReadXrefSection(const std::string& b, uint64_t at, PdfLayout& out, Dictionary& trailer) {
  if (at >= b.size() || b.compare(static_cast<size_t>(at), 4, "xref") != 0) return false;
  size_t p = static_cast<size_t>(at) + 4;
  const size_t eol = EolAt(b, p);
  if (eol == 0) return false;
  p += eol;
  for (;;) {
    if (p >= b.size()) return false;
    if (b.compare(p, 7, "trailer") == 0) break;
    char* end = nullptr;
    const long long first = std::strtoll(b.c_str() + p, &end, 10);
    const long long count = std::strtoll(end, &end, 10);
    p = static_cast<size_t>(end - b.c_str());
    const size_t headerEnd = EolAt(b, p);
    if (first < 0 || count <= 0 || first > kMaxObjects || count > kMaxObjects - first ||
        headerEnd == 0)
      return false;
    p += headerEnd;
    // Divided, not multiplied: a count from the file cannot wrap.
    if (static_cast<uint64_t>(count) > (b.size() - p) / 20) return false;
    for (long long i = 0; i < count; ++i, p += 20) {
      if (b[p + 17] == 'n')
        out.offsets.emplace(static_cast<int>(first + i), std::strtoull(b.c_str() + p, nullptr, 10));
    }
  }
  std::optional<Dictionary> d = ReadDictionary(b, p + 7);
  if (!d) return false;
  trailer = std::move(*d);
  return true;
}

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

// The file cut to `size` bytes through its handle, never reopened by name.
bool CutFile(std::FILE* f, uint64_t size) {
#ifdef _WIN32
  return _chsize_s(_fileno(f), static_cast<long long>(size)) == 0;
#else
  return ftruncate(fileno(f), static_cast<off_t>(size)) == 0;
#endif
}

// `f` without a buffer of its own, so that what a write call reports is what reached the
// file; nothing, and `f` closed, when that cannot be set. The writes are few and large.
std::FILE* Unbuffered(std::FILE* f) {
  if (f && std::setvbuf(f, nullptr, _IONBF, 0) != 0) {
    std::fclose(f);
    return nullptr;
  }
  return f;
}

// A file created for writing that did not exist: never one another program has put there
// meanwhile, nor the target of a link.
std::FILE* CreateNewFile(const std::string& path) {
#ifdef _WIN32
  const int fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  std::FILE* f = _fdopen(fd, "wb");
  if (!f) _close(fd);
#else
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* f = fdopen(fd, "wb");
  if (!f) close(fd);
#endif
  return Unbuffered(f);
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

bool PdfDocumentWriter::Write(const std::string& s) {
  return WriteBytes(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

bool PdfDocumentWriter::WriteBytes(const unsigned char* p, size_t n) {
  if (!file_ || n == 0) return ok_;
  if (std::fwrite(p, 1, n, file_) != n) ok_ = false;
  offset_ += n;
  return ok_;
}

bool PdfDocumentWriter::Create(const std::string& path) {
  // Unbuffered: a failed page is known at once and cut back exactly.
  return Start(Unbuffered(std::fopen(path.c_str(), "wb")));
}

bool PdfDocumentWriter::Start(std::FILE* file, bool wholeOrNothing) {
  if (file_) std::fclose(file_);
  file_ = file;
  ok_ = file_ != nullptr;
  wholeOrNothing_ = wholeOrNothing;
  ended_ = lost_ = false;
  offset_ = 0;
  offsets_.clear();
  pages_.clear();
  pageEnds_.clear();
  next_ = 3;
  if (!Write("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n") && file_ && wholeOrNothing_) CutFile(file_, 0);
  headerEnd_ = offset_;
  return ok_;
}

bool PdfDocumentWriter::AddPage(const PdfImage& im) {
  if (!file_ || ended_ || !ok_ || im.width == 0 || im.height == 0) return false;
  const int n = next_;
  PageObjects p = MakePage(im, n, 2);
  offsets_[n] = offset_;
  if (Write(std::to_string(n) + " 0 obj\n" + p.image + "\nstream\n") &&
      WriteBytes(im.data.data(), im.data.size())) {
    std::string rest = "\nendstream\nendobj\n";
    offsets_[n + 1] = offset_ + rest.size();
    rest += std::to_string(n + 1) + " 0 obj\n" + p.content + "\nendobj\n";
    offsets_[n + 2] = offset_ + rest.size();
    rest += std::to_string(n + 2) + " 0 obj\n" + p.page + "\nendobj\n";
    Write(rest);
  }
  if (!ok_) {
    lost_ = true;
    EndWithWholePages(pages_.size());
    return false;
  }
  next_ += 3;
  pages_.push_back(n + 2);
  pageEnds_.push_back(offset_);
  return true;
}

bool PdfDocumentWriter::WriteEnd() {
  offsets_[1] = offset_;
  std::string end = "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
  offsets_[2] = offset_ + end.size();
  end += "2 0 obj\n" + PagesObject(pages_) + "\nendobj\n";
  const uint64_t xref = offset_ + end.size();
  end += "xref\n0 " + std::to_string(next_) + "\n0000000000 65535 f \n";
  for (int i = 1; i < next_; ++i) end += XrefEntry(offsets_[i]);
  end += "trailer\n<< /Size " + std::to_string(next_) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  ended_ = true;
  return Write(end);
}

bool PdfDocumentWriter::EndWithWholePages(size_t pages) {
  ended_ = true;
  if (wholeOrNothing_) {
    lost_ = true;
    CutFile(file_, 0);
    return false;
  }
  for (size_t k = std::min(pages, pages_.size());; --k) {
    const uint64_t at = k ? pageEnds_[k - 1] : headerEnd_;
    std::clearerr(file_);
    if (k < pages_.size()) lost_ = true;
    pages_.resize(k);
    pageEnds_.resize(k);
    next_ = 3 + 3 * static_cast<int>(k);
    offset_ = at;
    ok_ = CutFile(file_, at) && SeekTo(file_, at);
    if (ok_ && WriteEnd()) return true;
    if (k == 0) return false;
  }
}

bool PdfDocumentWriter::Finish() {
  if (!file_) return false;
  bool ended = ended_ ? ok_ : ok_ && WriteEnd();
  // The whole end did not fit: the last page makes room for the end of those before it.
  if (!ended && !pages_.empty()) ended = EndWithWholePages(pages_.size() - 1);
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  return ended && closed && !lost_;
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
    Dictionary trailer;
    if (!ReadXrefSection(b, static_cast<uint64_t>(at), out, trailer)) return std::nullopt;
    out.xrefChain.push_back(static_cast<uint64_t>(at));
    if (first) {
      const long long size = IntEntry(trailer, "Size");
      out.size = size >= 1 && size <= kMaxObjects - 3 ? static_cast<int>(size) : -1;
      out.root = RefEntry(trailer, "Root", out.size - 1);
      first = false;
    }
    at = IntEntry(trailer, "Prev");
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

// The newest end marker of a file, "startxref", the offset and "%%EOF" on lines of their own:
// the offset it names, where it starts, and where the revision it ends ends (after "%%EOF" and
// its line end).
struct EndMarker {
  uint64_t xref = 0, at = 0, end = 0;
};

// The marker ending just before `q` in `s` ("%%EOF" at q), its lines ended by any end of line
// PDF allows, or nothing.
std::optional<uint64_t> MarkerXref(const std::string& s, size_t q, size_t* markerAt) {
  const size_t digitsEnd = q - EolBefore(s, q);
  if (digitsEnd == q) return std::nullopt;
  size_t d = digitsEnd;
  while (d > 0 && s[d - 1] >= '0' && s[d - 1] <= '9' && digitsEnd - d < 20) --d;
  const size_t keywordEnd = d - EolBefore(s, d);
  if (d == digitsEnd || keywordEnd == d || keywordEnd < 9 ||
      s.compare(keywordEnd - 9, 9, "startxref") != 0)
    return std::nullopt;
  *markerAt = keywordEnd - 9;
  return std::strtoull(s.c_str() + d, nullptr, 10);
}

// Searched from the end backwards, so a long partial update behind the marker is passed over.
// The last "%%EOF" of the file must end a marker read whole: one a reader may take for the
// end of a later revision is never cut off. `end` holds the file's last bytes, read from
// `endAt`.
std::optional<EndMarker> LastEndMarker(std::FILE* f, uint64_t size, const std::string& end,
                                       uint64_t endAt) {
  constexpr size_t kChunk = 1u << 16, kReach = 40;  // a marker's most bytes before "%%EOF"
  uint64_t hi = size;
  for (;;) {
    const uint64_t lo = hi > kChunk ? hi - kChunk : 0;
    const std::string chunk = lo >= endAt ? end.substr(static_cast<size_t>(lo - endAt),
                                                       static_cast<size_t>(hi - lo))
                                          : ReadAt(f, lo, static_cast<size_t>(hi - lo));
    if (chunk.size() != hi - lo) return std::nullopt;
    const size_t q = chunk.rfind("%%EOF");
    if (q != std::string::npos && (lo == 0 || q >= kReach)) {
      size_t at = 0;
      std::optional<uint64_t> xref = MarkerXref(chunk, q, &at);
      if (!xref) return std::nullopt;
      EndMarker m{*xref, lo + at, lo + q + 5};
      const std::string eol = ReadAt(f, m.end, 2);
      if (eol.compare(0, 2, "\r\n") == 0) m.end += 2;
      else if (!eol.empty() && (eol[0] == '\n' || eol[0] == '\r')) m.end += 1;
      return m;
    }
    if (lo == 0) return std::nullopt;
    hi = lo + kReach + 4;  // a marker cut by the chunk's start is read whole with the next
  }
}

// True when the file holds nothing but white space from `at` on.
bool OnlyWhiteFrom(std::FILE* f, uint64_t at, uint64_t size) {
  while (at < size) {
    const std::string s = ReadAt(f, at, static_cast<size_t>(std::min<uint64_t>(size - at, 1u << 16)));
    if (s.empty() || !std::all_of(s.begin(), s.end(), IsWhite)) return false;
    at += s.size();
  }
  return true;
}

// What an append needs of a document of this writer, read from its end only: the newest
// complete revision's cross-reference section and trailer, and the page tree, which every
// section of ours lists (the first document's section lists every object).
struct DocumentTail {
  uint64_t size = 0;  // the file's length
  uint64_t base = 0;  // where the update goes: the end of the newest complete revision
  Dictionary trailer;
  Dictionary pageTree;  // the root of the page tree
  long long count = 0;  // its /Count: the pages of every level below it
  std::vector<std::pair<int, int>> kids;  // its /Kids, each object number with its generation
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
  // Only the newest marker is taken: behind it there is at most a partial update, which no
  // reader follows and which is cut off. A revision that has its marker but does not read is
  // no document this writer appends to.
  const std::optional<EndMarker> marker = LastEndMarker(f, t.size, end, endAt);
  if (!marker) return std::nullopt;
  t.base = OnlyWhiteFrom(f, marker->end, t.size) ? t.size : marker->end;
  const uint64_t limit = marker->at;  // the revision's objects and section lie before it
  auto textAt = [&](uint64_t at, int number) -> std::optional<std::string> {
    if (at >= limit) return std::nullopt;
    if (at >= endAt) {
      const std::string head = std::to_string(number) + " 0 obj\n";
      const size_t p = static_cast<size_t>(at - endAt);
      if (end.compare(p, head.size(), head) != 0) return std::nullopt;
      size_t stop =
          std::min(end.find("stream\n", p + head.size()), end.find("endobj", p + head.size()));
      if (stop != std::string::npos) return end.substr(p + head.size(), stop - p - head.size());
    }
    return ObjectTextAt(f, at, limit, number);
  };
  PdfLayout& l = t.layout;
  l.lastXref = marker->xref;
  // A section read in growing pieces: no section of ours is longer than one entry per
  // possible object and its trailer.
  auto readSection = [&](uint64_t at, PdfLayout& into, Dictionary& trailer) {
    constexpr uint64_t kMaxSection = 20 * kMaxObjects + 4096;
    if (at >= limit) return false;
    const uint64_t most = std::min(limit - at, kMaxSection);
    for (uint64_t piece = 65536;; piece *= 4) {
      const uint64_t n = std::min(piece, most);
      const std::string section =
          at >= endAt ? end.substr(static_cast<size_t>(at - endAt), static_cast<size_t>(n))
                      : ReadAt(f, at, static_cast<size_t>(n));
      if (ReadXrefSection(section, 0, into, trailer)) return true;
      if (n == most) return false;
    }
  };
  if (!readSection(l.lastXref, l, t.trailer)) return std::nullopt;
  // An encrypted document's new objects would have to be encrypted too: not one of ours.
  if (Entry(t.trailer, "Encrypt")) return std::nullopt;
  const long long docSize = IntEntry(t.trailer, "Size");
  if (docSize < 1 || docSize > kMaxObjects - 3) return std::nullopt;
  l.size = static_cast<int>(docSize);
  l.root = RefEntry(t.trailer, "Root", l.size - 1);
  if (l.root <= 0) return std::nullopt;
  // Objects the newest section does not list are found in the sections before it, read only
  // when needed: another program's update (a new title, say) lists only what it changed.
  PdfLayout older;
  long long prev = IntEntry(t.trailer, "Prev");
  size_t sectionsRead = 1;
  auto offsetOf = [&](int number) -> std::optional<uint64_t> {
    for (;;) {
      if (auto it = l.offsets.find(number); it != l.offsets.end()) return it->second;
      if (auto it = older.offsets.find(number); it != older.offsets.end()) return it->second;
      // A loop of /Prev, or more revisions than any reader follows.
      if (prev < 0 || static_cast<uint64_t>(prev) >= limit || ++sectionsRead > 1000)
        return std::nullopt;
      Dictionary trailer;
      if (!readSection(static_cast<uint64_t>(prev), older, trailer)) return std::nullopt;
      prev = IntEntry(trailer, "Prev");
    }
  };
  // The entries of the root of the page tree, a node without a parent; nothing when `text`
  // is none.
  auto treeRoot = [](const std::optional<std::string>& text) -> std::optional<Dictionary> {
    if (!text || text->compare(0, 15, "<< /Type /Pages") != 0) return std::nullopt;
    std::optional<Dictionary> d = ReadDictionary(*text, 0);
    if (d && Entry(*d, "Parent")) return std::nullopt;
    return d;
  };
  std::optional<Dictionary> tree;
  if (l.offsets.find(l.root) == l.offsets.end()) {
    // Each update of ours lists the page tree but not the catalogue.
    for (auto [number, at] : l.offsets) {
      if (number >= l.size) continue;
      tree = treeRoot(textAt(at, number));
      if (tree) {
        l.pagesObject = number;
        break;
      }
    }
  }
  if (!tree) {
    std::optional<uint64_t> rootAt = offsetOf(l.root);
    std::optional<std::string> catalog = rootAt ? textAt(*rootAt, l.root) : std::nullopt;
    if (!catalog) return std::nullopt;
    l.pagesObject = ObjectAfter(*catalog, "/Pages", l.size - 1);
    std::optional<std::string> pages;
    if (std::optional<uint64_t> at = offsetOf(l.pagesObject)) pages = textAt(*at, l.pagesObject);
    tree = treeRoot(pages);
    if (!tree) return std::nullopt;
  }
  t.pageTree = std::move(*tree);
  // Kids that are page tree nodes themselves stay as they are; the count says how many pages
  // lie below the root, on every level.
  t.count = IntEntry(t.pageTree, "Count");
  const DictEntry* kidsEntry = Entry(t.pageTree, "Kids");
  if (t.count < 0 || t.count > kMaxObjects || !kidsEntry || kidsEntry->value.front() != '[')
    return std::nullopt;
  // "n g R" per kid up to the array's end, comments read as white space; a tree with anything
  // else in its kids is not understood whole and not added to. Read without a stream: a long
  // batch's page tree is read every page.
  const std::string& kids = kidsEntry->value;
  for (size_t p = SkipWhite(kids, 1); kids[p] != ']'; p = SkipWhite(kids, p)) {
    long long ref[2];
    for (long long& v : ref) {
      const size_t e = TokenEnd(kids, p);
      if (e == std::string::npos || !IsInteger(std::string_view(kids).substr(p, e - p)))
        return std::nullopt;
      v = std::strtoll(kids.c_str() + p, nullptr, 10);
      p = SkipWhite(kids, e);
    }
    if (kids.compare(p, 1, "R") != 0 || TokenEnd(kids, p) != p + 1) return std::nullopt;
    if (ref[0] < 1 || ref[0] >= l.size || ref[1] > 65535) return std::nullopt;
    t.kids.emplace_back(static_cast<int>(ref[0]), static_cast<int>(ref[1]));
    ++p;
  }
  return t;
}

// The root of the page tree with the new page as its last kid: every other kid and entry as
// it was.
std::string GrownPageTree(const DocumentTail& t, int page) {
  std::string s = "<< /Type /Pages /Kids [";
  s.reserve(s.size() + t.kids.size() * 12 + 64);
  char ref[32];
  for (auto [k, g] : t.kids)
    s.append(ref, static_cast<size_t>(std::snprintf(ref, sizeof ref, "%d %d R ", k, g)));
  s.append(ref, static_cast<size_t>(std::snprintf(ref, sizeof ref, "%d 0 R ", page)));
  s += "] /Count " + std::to_string(t.count + 1);
  for (const DictEntry& e : t.pageTree)
    if (e.key != "Type" && e.key != "Kids" && e.key != "Count") s += " /" + e.key + " " + e.value;
  return s + " >>";
}

// The update's trailer: every entry of the one before it, /Size grown and /Prev naming the
// section before. /XRefStm names a stream of that section only and is not carried on.
std::string UpdateTrailer(const DocumentTail& t, int size) {
  std::string s =
      "<< /Size " + std::to_string(size) + " /Prev " + std::to_string(t.layout.lastXref);
  for (const DictEntry& e : t.trailer)
    if (e.key != "Size" && e.key != "Prev" && e.key != "XRefStm") s += " /" + e.key + " " + e.value;
  return s + " >>";
}

// A new one-page document in `f`, an empty file of this call's; nothing of it stays when it
// cannot be written whole.
bool WriteNewDocument(std::FILE* f, const PdfImage& im) {
  PdfDocumentWriter w;
  return w.Start(f, true) && w.AddPage(im) && w.Finish();
}

}  // namespace

bool AppendPdfPage(const std::string& path, const PdfImage& im) {
  if (im.width == 0 || im.height == 0) return false;
  // One opening reads the end and writes the update behind it.
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  if (!f) {
    // No file: a new document, in a file created here and now.
    if (errno != ENOENT) return false;
    std::FILE* created = CreateNewFile(path);
    return created && WriteNewDocument(created, im);
  }
  // Unbuffered: the few reads and writes are large or exact, and each is one system call.
  f = Unbuffered(f);
  if (!f) return false;
  std::optional<DocumentTail> tail;
  std::optional<uint64_t> size = FileSize(f);
  // An empty file: as good as none.
  if (size == 0u && SeekTo(f, 0)) return WriteNewDocument(f, im);
  if (size) tail = ReadDocumentTail(f);
  // Anything else that is there is another program's, or one of ours we cannot read: left
  // as it is.
  if (!tail || !SeekTo(f, tail->base)) {
    std::fclose(f);
    return false;
  }
  const PdfLayout& layout = tail->layout;
  const uint64_t base = tail->base;
  std::string add;
  if (base > 0) {
    const std::string before = ReadAt(f, base - 1, 1);
    if (before != "\n" && before != "\r") add = "\n";
    if (!SeekTo(f, base)) {
      std::fclose(f);
      return false;
    }
  }
  const int n = layout.size;
  PageObjects p = MakePage(im, n, layout.pagesObject, true);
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
  rest += std::to_string(layout.pagesObject) + " 0 obj\n" + GrownPageTree(*tail, n + 2) +
          "\nendobj\n";
  const uint64_t xref = dataAt + im.data.size() + rest.size();
  rest += "xref\n" + std::to_string(layout.pagesObject) + " 1\n" + XrefEntry(offs[3]) +
          std::to_string(n) + " 3\n" + XrefEntry(offs[0]) + XrefEntry(offs[1]) + XrefEntry(offs[2]);
  rest += "trailer\n" + UpdateTrailer(*tail, n + 3) + "\nstartxref\n" + std::to_string(xref) +
          "\n%%EOF\n";
  // The image data is written from the page itself, not copied into the update first.
  bool ok = std::fwrite(add.data(), 1, add.size(), f) == add.size();
  if (ok && !im.data.empty())
    ok = std::fwrite(im.data.data(), 1, im.data.size(), f) == im.data.size();
  if (ok) ok = std::fwrite(rest.data(), 1, rest.size(), f) == rest.size();
  const uint64_t written = dataAt + im.data.size() + rest.size();
  // A partial update cut off behind the revision may have been longer than this one.
  if (ok && written < tail->size) ok = CutFile(f, written);
  ok = ok && std::fflush(f) == 0;
  // Half an update is no page: the document goes back to its revision before this call.
  if (!ok) CutFile(f, base);
  return std::fclose(f) == 0 && ok;
}

}  // namespace outlibs
