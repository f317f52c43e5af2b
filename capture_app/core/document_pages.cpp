#include "document_pages.h"

#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace capture {
namespace {

constexpr int kMostFrames = 1 << 16;  // a chain longer than this is taken for a loop
constexpr int kMostSections = 4096;

class TiffReader {
 public:
  TiffReader(FileReader& f, bool big) : f_(f), big_(big) {}
  std::optional<uint64_t> Get(uint64_t at, size_t n) {
    std::string b;
    if (!f_.ReadAt(at, n, b) || b.size() != n) return std::nullopt;
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
      const auto byte = static_cast<unsigned char>(b[big_ ? i : n - 1 - i]);
      v = v << 8 | byte;
    }
    return v;
  }

 private:
  FileReader& f_;
  bool big_;
};

// How far a frame is read: whole in the file, cut off by its end, or in a form not read here.
enum class Frame { kWhole, kCut, kUnread };

// Every value of one directory entry (type SHORT or LONG).
Frame EntryValues(TiffReader& r, uint64_t entry, uint64_t length, std::vector<uint64_t>& values) {
  const auto type = r.Get(entry + 2, 2), count = r.Get(entry + 4, 4);
  if (!type || !count) return Frame::kCut;
  if ((*type != 3 && *type != 4) || *count == 0) return Frame::kUnread;
  if (*count > length) return Frame::kCut;
  const size_t size = *type == 3 ? 2 : 4;
  uint64_t at = entry + 8;
  if (*count * size > 4) {
    const auto offset = r.Get(entry + 8, 4);
    if (!offset || *offset + *count * size > length) return Frame::kCut;
    at = *offset;
  }
  values.clear();
  for (uint64_t i = 0; i < *count; ++i) {
    const auto v = r.Get(at + i * size, size);
    if (!v) return Frame::kCut;
    values.push_back(*v);
  }
  return Frame::kWhole;
}

Frame FrameIsWhole(TiffReader& r, uint64_t ifd, uint16_t entries, uint64_t length) {
  std::vector<uint64_t> offsets, counts;
  bool haveOffsets = false, haveCounts = false;
  for (uint16_t i = 0; i < entries; ++i) {
    const uint64_t entry = ifd + 2 + uint64_t{i} * 12;
    const auto tag = r.Get(entry, 2);
    if (!tag) return Frame::kCut;
    const bool offsetTag = *tag == 273 || *tag == 324, countTag = *tag == 279 || *tag == 325;
    if (!offsetTag && !countTag) continue;
    const Frame read = EntryValues(r, entry, length, offsetTag ? offsets : counts);
    if (read != Frame::kWhole) return read;
    (offsetTag ? haveOffsets : haveCounts) = true;
  }
  if (!haveOffsets || !haveCounts || offsets.size() != counts.size()) return Frame::kUnread;
  for (size_t i = 0; i < offsets.size(); ++i) {
    if (counts[i] == 0) return Frame::kUnread;
    if (offsets[i] > length || counts[i] > length - offsets[i]) return Frame::kCut;
  }
  return Frame::kWhole;
}

// PDF text: its whitespace and delimiters.
bool IsSpace(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}
bool IsDelimiter(char c) { return IsSpace(c) || std::strchr("()<>[]{}/%", c) != nullptr; }

size_t SkipComment(const std::string& s, size_t i) {
  while (i < s.size() && s[i] != '\n' && s[i] != '\r') ++i;
  return i;
}

// White space and comments, which PDF takes for white space wherever it allows either; the
// end marker is where this stops.
size_t SkipSpace(const std::string& s, size_t i) {
  for (;;) {
    while (i < s.size() && IsSpace(s[i])) ++i;
    if (i >= s.size() || s[i] != '%' || s.compare(i, 5, "%%EOF") == 0) return i;
    i = SkipComment(s, i);
  }
}

std::optional<uint64_t> Digits(const std::string& s, size_t& i) {
  if (i >= s.size() || s[i] < '0' || s[i] > '9') return std::nullopt;
  uint64_t v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    if (v > (UINT64_MAX - 9) / 10) return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(s[i++] - '0');
  }
  return v;
}

// The value text of `key` in the outermost dictionary starting at `at` ("<<").
std::optional<std::string> DictValue(const std::string& s, size_t at, const std::string& key) {
  if (s.compare(at, 2, "<<") != 0) return std::nullopt;
  int depth = 0;
  for (size_t i = at; i + 1 < s.size(); ++i) {
    if (s[i] == '%') {  // a comment: its brackets and names are no structure
      i = SkipComment(s, i);
      continue;
    }
    if (s[i] == '(') {  // a string: its brackets and escapes are no structure
      int open = 0;
      for (; i < s.size(); ++i) {
        if (s[i] == '\\')
          ++i;
        else if (s[i] == '(')
          ++open;
        else if (s[i] == ')' && --open == 0)
          break;
      }
      continue;
    }
    if (s.compare(i, 2, "<<") == 0) {
      ++depth, ++i;
      continue;
    }
    if (s.compare(i, 2, ">>") == 0) {
      if (--depth == 0) return std::nullopt;
      ++i;
      continue;
    }
    if (depth == 1 && s[i] == '/' && s.compare(i + 1, key.size(), key) == 0 &&
        (i + 1 + key.size() >= s.size() || IsDelimiter(s[i + 1 + key.size()]))) {
      const size_t v = SkipSpace(s, i + 1 + key.size());
      size_t end = v;
      while (end < s.size() && !(s[end] == '/' || s.compare(end, 2, ">>") == 0))
        end = s[end] == '%' ? SkipComment(s, end) : end + 1;
      return s.substr(v, end - v);
    }
  }
  return std::nullopt;
}

std::optional<uint64_t> RefNumber(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  size_t i = 0;
  const auto n = Digits(*value, i);
  i = SkipSpace(*value, i);
  if (!n || !Digits(*value, i)) return std::nullopt;
  i = SkipSpace(*value, i);
  if (i >= value->size() || (*value)[i] != 'R') return std::nullopt;
  return n;
}

std::optional<uint64_t> Integer(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  size_t i = 0;
  const auto n = Digits(*value, i);
  if (!n || SkipSpace(*value, i) != value->size()) return std::nullopt;
  return n;
}

class PdfReader {
 public:
  explicit PdfReader(FileReader& f) : f_(f), length_(f.Length()) {}

  enum class Marker { kFound, kNone, kUnread };
  // The last whole end marker, sought back through the whole file (blank lines and comments
  // may follow it): an update cut off behind an earlier one is no revision.
  Marker LastXref(uint64_t& xref) {
    constexpr uint64_t kPart = 1 << 16;
    for (uint64_t end = length_; end > 0;) {
      const uint64_t from = end > kPart ? end - kPart : 0;
      std::string part;
      // A keyword across the part's end is found in this part.
      if (!f_.ReadAt(from, static_cast<size_t>(end - from) + 8, part)) return Marker::kUnread;
      for (size_t at = part.rfind("startxref"); at != std::string::npos;
           at = at == 0 ? std::string::npos : part.rfind("startxref", at - 1)) {
        if (from + at >= end) continue;  // the later part's
        std::string m;
        if (!f_.ReadAt(from + at, 4096, m)) return Marker::kUnread;
        size_t i = SkipSpace(m, 9);
        const auto offset = Digits(m, i);
        if (offset && m.compare(SkipSpace(m, i), 5, "%%EOF") == 0) {
          xref = *offset;
          return Marker::kFound;
        }
      }
      end = from;
    }
    return Marker::kNone;
  }

  // One classic cross-reference section and its trailer: entries not yet known are taken.
  std::optional<std::string> Section(uint64_t at, std::map<uint64_t, uint64_t>& offsets) {
    std::string s;
    if (!Read(at, 20, s) || s.compare(0, 4, "xref") != 0) return std::nullopt;
    size_t i = SkipSpace(s, 4);
    uint64_t base = at;
    for (;;) {
      // Sections beyond the part read: read on from this line.
      if (i + 64 > s.size() && base + s.size() < length_) {
        base += i;
        if (!Read(base, 1 << 16, s)) return std::nullopt;
        i = 0;
      }
      if (s.compare(i, 7, "trailer") == 0) break;
      const auto first = Digits(s, i);
      i = SkipSpace(s, i);
      const auto count = Digits(s, i);
      if (!first || !count || *count > length_ / 20) return std::nullopt;
      i = SkipSpace(s, i);
      for (uint64_t k = 0; k < *count; ++k) {
        if (i + 20 > s.size()) {
          base += i;
          if (!Read(base, 1 << 16, s) || s.size() < 20) return std::nullopt;
          i = 0;
        }
        size_t j = i;
        const auto offset = Digits(s, j);
        if (!offset || j != i + 10 || (s[i + 17] != 'n' && s[i + 17] != 'f')) return std::nullopt;
        if (s[i + 17] == 'n') offsets.emplace(*first + k, *offset);
        i += 20;
      }
      i = SkipSpace(s, i);
    }
    std::string trailer;
    if (!Read(base + i, 4096, trailer)) return std::nullopt;
    const size_t dict = SkipSpace(trailer, 7);
    if (trailer.compare(dict, 2, "<<") != 0) return std::nullopt;
    return trailer.substr(dict);
  }

  // The text of an object after its "obj": a dictionary from its "<<", or what else it is.
  std::optional<std::string> Object(uint64_t number, const std::map<uint64_t, uint64_t>& offsets,
                                    bool dictionary = true) {
    auto it = offsets.find(number);
    if (it == offsets.end()) return std::nullopt;
    std::string s;
    // A long list of kids: read on until the dictionary ends.
    for (size_t n = 4096;; n *= 4) {
      if (!Read(it->second, n, s)) return std::nullopt;
      if ((!dictionary || s.find(">>") != std::string::npos) &&
          s.find("endobj") != std::string::npos)
        break;
      if (s.size() < n || n >= (size_t{1} << 26)) break;
    }
    size_t i = 0;
    const auto n = Digits(s, i);
    i = SkipSpace(s, i);
    if (!n || *n != number || !Digits(s, i)) return std::nullopt;
    i = SkipSpace(s, i);
    if (s.compare(i, 3, "obj") != 0) return std::nullopt;
    i = SkipSpace(s, i + 3);
    if (dictionary && s.compare(i, 2, "<<") != 0) return std::nullopt;
    return s.substr(i);
  }

  // A number written directly, or as an object of its own.
  std::optional<uint64_t> Number(const std::optional<std::string>& value,
                                 const std::map<uint64_t, uint64_t>& offsets) {
    if (const auto direct = Integer(value)) return direct;
    const auto ref = RefNumber(value);
    const auto text = ref ? Object(*ref, offsets, false) : std::nullopt;
    if (!text) return std::nullopt;
    size_t i = 0;
    const auto n = Digits(*text, i);
    i = SkipSpace(*text, i);
    return n && text->compare(i, 6, "endobj") == 0 ? n : std::nullopt;
  }

 private:
  bool Read(uint64_t at, size_t n, std::string& out) {
    return at < length_ && f_.ReadAt(at, n, out) && !out.empty();
  }
  FileReader& f_;
  uint64_t length_;
};

}  // namespace

int TiffFrameCount(FileReader& file) {
  const uint64_t length = file.Length();
  std::string head;
  if (!file.ReadAt(0, 8, head) || head.size() != 8) return 0;
  const bool big = head.compare(0, 2, "MM") == 0;
  if (!big && head.compare(0, 2, "II") != 0) return 0;
  TiffReader r(file, big);
  const auto version = r.Get(2, 2);
  if (version == 43u) return kPagesUnread;  // a BigTIFF
  if (version != 42u) return 0;
  auto ifd = r.Get(4, 4);
  std::set<uint64_t> seen;
  int frames = 0;
  while (ifd && *ifd != 0 && frames < kMostFrames && seen.insert(*ifd).second) {
    const auto entries = r.Get(*ifd, 2);
    if (!entries || *ifd + 2 + *entries * 12 + 4 > length) break;
    if (*entries == 0) return kPagesUnread;
    const Frame frame = FrameIsWhole(r, *ifd, static_cast<uint16_t>(*entries), length);
    if (frame == Frame::kUnread) return kPagesUnread;
    if (frame == Frame::kCut) break;
    ++frames;
    ifd = r.Get(*ifd + 2 + *entries * 12, 4);
  }
  return frames;
}

int PdfPageCount(FileReader& file) {
  PdfReader r(file);
  uint64_t last = 0;
  switch (r.LastXref(last)) {
    case PdfReader::Marker::kNone:
      return 0;  // not one revision whole
    case PdfReader::Marker::kUnread:
      return kPagesUnread;
    case PdfReader::Marker::kFound:
      break;
  }
  // From here on a break in the road is a form not read here, never a document of no page.
  std::optional<uint64_t> xref = last;
  std::map<uint64_t, uint64_t> offsets;
  std::optional<uint64_t> root;
  std::set<uint64_t> seen;
  for (int sections = 0; xref && sections < kMostSections; ++sections) {
    if (!seen.insert(*xref).second) return kPagesUnread;
    const std::optional<std::string> trailer = r.Section(*xref, offsets);
    if (!trailer) return kPagesUnread;
    if (!root) {
      root = RefNumber(DictValue(*trailer, 0, "Root"));
      if (!root) return kPagesUnread;
    }
    const std::optional<std::string> prev = DictValue(*trailer, 0, "Prev");
    if (!prev) break;
    xref = Integer(prev);
    if (!xref) return kPagesUnread;
  }
  if (!root) return kPagesUnread;
  const std::optional<std::string> catalog = r.Object(*root, offsets);
  const std::optional<uint64_t> pages =
      catalog ? RefNumber(DictValue(*catalog, 0, "Pages")) : std::nullopt;
  const std::optional<std::string> tree = pages ? r.Object(*pages, offsets) : std::nullopt;
  const std::optional<uint64_t> count =
      tree ? r.Number(DictValue(*tree, 0, "Count"), offsets) : std::nullopt;
  return count && *count <= static_cast<uint64_t>(kMostFrames) * 64 ? static_cast<int>(*count)
                                                                    : kPagesUnread;
}

}  // namespace capture
