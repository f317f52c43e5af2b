/*
 * Checks and builds PDF text for tests of the output libraries by searching the text for keys
 * rather than parsing its syntax. CheckPdf follows the cross-reference chain from the last
 * startxref, maps each object to the newest offset, splits objects into dictionary and stream,
 * then walks the page tree from the catalogue and collects one CheckedImage per page leaf.
 * ImageSamples turns a page's image stream into its samples. DamagedDocuments derives damaged and
 * foreign files from a document the writer made, each with the document it should append after,
 * and DamagedOutcome judges the writer's result against one such case.
 */
#include "pdf_check.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

namespace {

// The integer right after the first `key`, or -1 when the key is absent; strtoll skips white space
// first and gives 0 when no digits follow, so "/Size 7" read with "/Size" gives 7.
long long After(const std::string& text, const std::string& key) {
  size_t p = text.find(key);
  if (p == std::string::npos) return -1;
  return std::strtoll(text.c_str() + p + key.size(), nullptr, 10);
}

// The name after the first `key` without its slash, past spaces and an opening bracket: "/Filter
// [/FlateDecode]" gives "FlateDecode"; "" when the key is absent or no name follows. A name
// running to the end of `text` is taken whole, since substr clamps the length.
std::string NameAfter(const std::string& text, const std::string& key) {
  size_t p = text.find(key);
  if (p == std::string::npos) return "";
  p += key.size();
  while (p < text.size() && (text[p] == ' ' || text[p] == '[')) ++p;
  if (p >= text.size() || text[p] != '/') return "";
  size_t e = text.find_first_of(" /[]<>\n", p + 1);
  return text.substr(p + 1, e - p - 1);
}

}  // namespace

// Returns `error` set to the first problem found, or empty with `count` and one CheckedImage per
// page leaf in page order; checking stops at the first problem, so `pages` may then be partial.
PdfCheck CheckPdf(const std::string& b) {
  PdfCheck r;
  if (b.rfind("%PDF-1.", 0) != 0) return r.error = "no PDF header", r;
  // The last startxref names the newest section; 9 is the keyword's length.
  size_t sx = b.rfind("startxref");
  if (sx == std::string::npos || b.find("%%EOF", sx) == std::string::npos) return r.error = "no startxref/%%EOF", r;
  long long at = std::strtoll(b.c_str() + sx + 9, nullptr, 10);
  std::map<int, size_t> offsets;
  std::map<int, int> generations;
  // Every section offset visited is kept, so a /Prev chain that returns to an earlier section ends
  // with an error.
  std::set<long long> seen;
  int root = -1, size = -1;
  while (at >= 0) {
    if (!seen.insert(at).second) return r.error = "xref /Prev loop", r;
    if (static_cast<size_t>(at) >= b.size() || b.compare(static_cast<size_t>(at), 4, "xref") != 0)
      return r.error = "startxref or /Prev does not point at xref: " + std::to_string(at), r;
    // Only this section: a long chain of updates is read in linear time.
    size_t trailerAt = b.find("trailer", static_cast<size_t>(at));
    if (trailerAt == std::string::npos) return r.error = "xref without trailer", r;
    // The slice runs from after "xref" to one byte past "trailer"; when that byte is white space,
    // reading the word stops before the stream's end, so tellg below still gives a position.
    std::istringstream in(
        b.substr(static_cast<size_t>(at) + 4, trailerAt + 8 - static_cast<size_t>(at) - 4));
    std::string word;
    size_t pos = static_cast<size_t>(at) + 4;
    for (;;) {
      in >> word;
      // The loop reads subsection headers until the keyword "trailer".
      if (word == "trailer") break;
      // Entry i of this subsection stands for object first + i.
      int first = std::atoi(word.c_str()), count = 0;
      in >> count;
      if (count <= 0) return r.error = "bad xref subsection", r;
      for (int i = 0; i < count; ++i) {
        std::string off, gen, kind;
        in >> off >> gen >> kind;
        // Each entry is a 10-digit offset, a 5-digit generation and n or f, as in "0000000009
        // 00000 n"; only the widths are checked.
        if (off.size() != 10 || gen.size() != 5 || (kind != "n" && kind != "f"))
          return r.error = "bad xref entry", r;
        // Sections are read newest first, so emplace keeps the newest offset, and the generation
        // is recorded only with that offset; free entries add nothing.
        if (kind == "n" &&
            offsets.emplace(first + i, std::strtoull(off.c_str(), nullptr, 10)).second)
          generations.emplace(first + i, std::atoi(gen.c_str()));
      }
    }
    // tellg is the slice position just past "trailer", so pos becomes the absolute offset of the
    // trailer dictionary, which runs to its first ">>".
    pos += static_cast<size_t>(in.tellg());
    size_t end = b.find(">>", pos);
    std::string trailer = b.substr(pos, end - pos);
    // /Root and /Size come from the newest trailer only; older trailers give just their /Prev.
    if (root < 0) root = static_cast<int>(After(trailer, "/Root")), size = static_cast<int>(After(trailer, "/Size"));
    // With no /Prev, After gives -1 and the loop ends; /Prev 0 points at the header and fails the
    // xref check.
    at = After(trailer, "/Prev");
  }
  std::map<int, std::string> dicts, streams;
  // Objects are checked in number order: each must lie below /Size, and its offset must hold "n g
  // obj" with the generation from the cross-reference.
  for (auto [n, off] : offsets) {
    if (n >= size) return r.error = "object " + std::to_string(n) + " not below /Size", r;
    std::string head = std::to_string(n) + " " + std::to_string(generations[n]) + " obj";
    if (b.compare(off, head.size(), head) != 0) return r.error = "xref offset of object " + std::to_string(n) + " is wrong", r;
    size_t endobj = b.find("endobj", off);
    // The first "stream" after the header decides: before "endobj" it is this object's stream,
    // otherwise the object has none.
    size_t st = b.find("stream", off);
    if (endobj == std::string::npos) return r.error = "object without endobj", r;
    if (st != std::string::npos && st < endobj) {
      std::string dict = b.substr(off + head.size(), st - off - head.size());
      // The space keeps a longer key such as /Length1 from matching.
      long long len = After(dict, "/Length ");
      size_t data = st + 6;
      // Data starts after CR LF or LF; a lone CR is refused.
      if (b.compare(data, 2, "\r\n") == 0) data += 2;
      else if (b[data] == '\n') data += 1;
      else return r.error = "stream keyword without end of line", r;
      if (len < 0 || data + static_cast<size_t>(len) > b.size()) return r.error = "bad /Length", r;
      size_t after = data + static_cast<size_t>(len);
      while (after < b.size() && (b[after] == '\r' || b[after] == '\n')) ++after;
      if (b.compare(after, 9, "endstream") != 0)
        return r.error = "/Length of object " + std::to_string(n) + " does not end at endstream", r;
      dicts[n] = dict;
      streams[n] = b.substr(data, static_cast<size_t>(len));
    } else {
      // Without a stream, the whole body is the dictionary.
      dicts[n] = b.substr(off + head.size(), endobj - off - head.size());
    }
  }
  if (!dicts.count(root)) return r.error = "no catalogue", r;
  // The catalogue's /Pages names the tree's root node, which must be typed /Pages.
  int pages = static_cast<int>(After(dicts[root], "/Pages "));
  if (!dicts.count(pages) || dicts[pages].find("/Type /Pages") == std::string::npos) return r.error = "no page tree", r;
  // The root's /Count is the expected total, compared with the leaves found once the walk ends.
  r.count = static_cast<int>(After(dicts[pages], "/Count "));
  // The tree walked depth first, its leaves in page order; each node's /Count matches the
  // leaves below it.
  struct Kid {
    // A reference from a /Kids array: object number and generation.
    int number, generation;
  };
  // One node on the walk's path; `leavesBefore` is how many pages were collected before it was
  // entered, so pages.size() minus it counts the node's leaves once all kids are done.
  struct Node {
    int number;
    std::vector<Kid> kids;
    size_t next = 0;
    size_t leavesBefore = 0;
  };
  // A node's kids read as triples such as "7 0 R"; a node without "/Kids [" has none.
  auto kidsOf = [&](int node) {
    std::vector<Kid> out;
    const std::string& d = dicts[node];
    size_t k = d.find("/Kids [");
    if (k == std::string::npos) return out;
    // The array up to its "]", a comment read as the end of its line.
    std::string list;
    for (size_t p = k + 7; p < d.size() && d[p] != ']'; ++p) {
      // On '%' the read jumps to the next CR or LF and keeps that byte as a separator, so a ']'
      // inside a comment does not end the array: "[5 0 R % 7 0 R is no page\r8 0 R 11 0 R]" yields
      // 5, 8 and 11.
      if (d[p] == '%') p = d.find_first_of("\r\n", p);
      // A comment with no line end after it ends the array.
      if (p == std::string::npos) break;
      list += d[p];
    }
    std::istringstream kids(list);
    int n, g;
    std::string ref;
    while (kids >> n >> g >> ref) out.push_back({n, g});
    return out;
  };
  // The /Rotate of a page, or of the nearest node above it that has one.
  auto rotationOf = [&](int page, const std::vector<int>& above) {
    long long r = After(dicts[page], "/Rotate ");
    // `above` lists the path root first, so it is searched backwards to reach the nearest node
    // first; a missing or negative value counts as absent, and the default is 0.
    for (auto n = above.rbegin(); r < 0 && n != above.rend(); ++n) r = After(dicts[*n], "/Rotate ");
    return r < 0 ? 0 : static_cast<int>(r);
  };
  // onPath holds the nodes on the current path, so a node that is its own ancestor is caught.
  std::vector<Node> path{{pages, kidsOf(pages)}};
  std::set<int> onPath{pages};
  while (!path.empty()) {
    Node& top = path.back();
    // All kids visited: the node's /Count must equal the pages collected since it was entered; a
    // node entered at 3 pages and left at 6 needs /Count 3.
    if (top.next == top.kids.size()) {
      if (After(dicts[top.number], "/Count ") != static_cast<long long>(r.pages.size() - top.leavesBefore))
        return r.error = "/Count of node " + std::to_string(top.number) + " differs from its pages", r;
      onPath.erase(top.number);
      path.pop_back();
      continue;
    }
    // The kid is copied out before any push_back, which may move the path's elements and leave
    // `top` invalid.
    const Kid kid = top.kids[top.next++];
    const int n = kid.number;
    const int parent = top.number;
    if (!dicts.count(n)) return r.error = "kid is no page", r;
    // A reference must use the cross-reference's generation: "11 1 R" passes only when object 11's
    // entry has generation 00001.
    if (kid.generation != generations[n])
      return r.error = "kid " + std::to_string(n) + " referred to by another generation", r;
    // /Parent is read as a bare number, so "3 0 R" compares as 3.
    if (After(dicts[n], "/Parent ") != parent) return r.error = "page with another parent", r;
    if (dicts[n].find("/Type /Pages") != std::string::npos) {
      // Besides the ancestor check, the path is capped at 64 nodes.
      if (!onPath.insert(n).second || path.size() > 64) return r.error = "page tree loop", r;
      // The new node records the pages collected so far; `top` is not used after this push.
      path.push_back({n, kidsOf(n), 0, r.pages.size()});
      continue;
    }
    // The space after /Page tells a leaf from "/Type /Pages"; any other object is refused.
    if (dicts[n].find("/Type /Page ") == std::string::npos) return r.error = "kid is no page", r;
    // A page must name its image /Im0 and a content stream drawing it with "/Im0 Do"; both
    // references are read as plain numbers.
    int im = static_cast<int>(After(dicts[n], "/Im0 "));
    int content = static_cast<int>(After(dicts[n], "/Contents "));
    if (!streams.count(im) || !streams.count(content)) return r.error = "page without image or content", r;
    if (streams[content].find("/Im0 Do") == std::string::npos) return r.error = "content does not draw the image", r;
    CheckedImage c;
    c.dictionary = dicts[im];
    c.width = static_cast<int>(After(c.dictionary, "/Width "));
    c.height = static_cast<int>(After(c.dictionary, "/Height "));
    c.bitsPerComponent = static_cast<int>(After(c.dictionary, "/BitsPerComponent "));
    c.filter = NameAfter(c.dictionary, "/Filter");
    c.colorSpace = NameAfter(c.dictionary, "/ColorSpace");
    c.data = streams[im];
    // The path's numbers, root first, are the page's ancestors for the /Rotate lookup.
    std::vector<int> above;
    for (const Node& node : path) above.push_back(node.number);
    c.rotate = rotationOf(n, above);
    r.pages.push_back(c);
  }
  if (r.count != static_cast<int>(r.pages.size())) return r.error = "/Count differs from the pages", r;
  return r;
}

// The data as stored unless the filter is FlateDecode, so a DCTDecode page comes back as its JPEG
// bytes; inflated data is returned only when the stream ends cleanly, otherwise "".
std::string ImageSamples(const CheckedImage& image) {
  if (image.filter != "FlateDecode") return image.data;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return "";
  std::string out;
  char buf[1 << 15];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(image.data.data()));
  z.avail_in = static_cast<uInt>(image.data.size());
  int rc = Z_OK;
  // inflate returns Z_OK while it makes progress; Z_STREAM_END ends the loop with all data, and
  // any other code, such as Z_BUF_ERROR on input that runs out early, ends it as a failure.
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    // Only the bytes written this round are appended.
    out.append(buf, sizeof buf - z.avail_out);
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END ? out : "";
}

namespace {

// An entry of a cross-reference section, ended by `eol` (two bytes).
std::string XrefLine(size_t offset, int generation = 0, const char* eol = " \n") {
  // With a two-byte `eol` each line is 20 bytes: offset 9 gives "0000000009 00000 n \n".
  char buf[32];
  std::snprintf(buf, sizeof buf, "%010zu %05d n%s", offset, generation, eol);
  return buf;
}

// A whole document in the writer's layout from its objects' dictionaries (a stream's data
// after "stream\n" in its text), numbered 1 on; an object named in `generations` has that
// generation, every other 0.
std::string BuildDocument(const std::vector<std::string>& objects,
                          const std::map<int, int>& generations = {}) {
  // The nine-byte header puts object 1 at offset 9; each offset is taken before the object's text
  // is appended.
  std::string b = "%PDF-1.4\n";
  // One subsection from 0 with the free head entry; the trailer then gives /Size N + 1 and always
  // /Root 1.
  std::string xref = "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t i = 0; i < objects.size(); ++i) {
    const int number = static_cast<int>(i + 1);
    const auto g = generations.find(number);
    const int generation = g == generations.end() ? 0 : g->second;
    xref += XrefLine(b.size(), generation);
    b += std::to_string(number) + " " + std::to_string(generation) + " obj\n" + objects[i] +
         "\nendobj\n";
  }
  // Where the section starts, the value written after startxref.
  const size_t at = b.size();
  return b + xref + "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
}

// The i-th (0 on) one-line grey page, i + 1 pixels wide, under `parent`: its image, content
// and page objects added to `o`.
void AddGreyPage(std::vector<std::string>& o, int i, int parent) {
  // The image takes the next number, the content image + 1 and the page image + 2: with four
  // objects before, page 0 uses 5, 6 and 7.
  const int image = static_cast<int>(o.size()) + 1, width = i + 1;
  const std::string draw = "q " + std::to_string(width) + " 0 0 1 0 0 cm /Im0 Do Q\n";
  // The data is `width` bytes of value 40 * i; the newline before endstream lies outside /Length.
  o.push_back("<< /Type /XObject /Subtype /Image /Width " + std::to_string(width) +
              " /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray /Length " +
              std::to_string(width) + " >>\nstream\n" + std::string(width, char(40 * i)) +
              "\nendstream");
  o.push_back("<< /Length " + std::to_string(draw.size()) + " >>\nstream\n" + draw + "endstream");
  o.push_back("<< /Type /Page /Parent " + std::to_string(parent) + " 0 R /MediaBox [0 0 " +
              std::to_string(width) + " 1] /Resources << /XObject << /Im0 " +
              std::to_string(image) + " 0 R >> >> /Contents " + std::to_string(image + 1) +
              " 0 R >>");
}

// Six one-line grey pages, 1 to 6 pixels wide, under two page tree nodes of three below the
// root, which has an entry of its own besides.
std::string TwoLevelDocument() {
  // Objects 3 and 4 are the middle nodes; the pages land at 7, 10, 13 and 16, 19, 22, matching
  // their /Kids, and /Rotate 0 is the root's own extra entry.
  std::vector<std::string> o = {"<< /Type /Catalog /Pages 2 0 R >>",
                                "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 6 /Rotate 0 >>",
                                "<< /Type /Pages /Parent 2 0 R /Kids [7 0 R 10 0 R 13 0 R] /Count 3 >>",
                                "<< /Type /Pages /Parent 2 0 R /Kids [16 0 R 19 0 R 22 0 R] /Count 3 >>"};
  for (int i = 0; i < 6; ++i) AddGreyPage(o, i, i < 3 ? 3 : 4);
  return BuildDocument(o);
}

// Three one-line grey pages (objects 5, 8 and 11) that are the kids of the root alone: `kids`
// its /Kids array as written, `entries` entries of its own besides.
std::string FlatDocument(const std::string& kids, const std::string& entries,
                         const std::map<int, int>& generations = {}) {
  std::vector<std::string> o = {"<< /Type /Catalog /Pages 2 0 R >>",
                                "<< /Type /Pages /Kids " + kids + " /Count 3" + entries + " >>"};
  // With two objects before, the pages are 5, 8 and 11, each under object 2.
  for (int i = 0; i < 3; ++i) AddGreyPage(o, i, 2);
  return BuildDocument(o, generations);
}

}  // namespace

// Each case's `bytes` go to disk, `before` is the document the writer must append after (empty
// when it must leave the file alone), and `updateKeeps` are texts its update must carry on; no
// cases when `own` lacks a final section, trailer or end marker.
std::vector<DamagedDocument> DamagedDocuments(const std::string& own) {
  // An npos from rfind plus 1 wraps to 0, which the check below catches.
  const size_t lastXref = own.rfind("\nxref\n") + 1;
  const size_t lastTrailer = own.rfind("trailer\n");
  const size_t firstEnd = own.find("%%EOF\n");
  if (lastXref == 0 || lastTrailer == std::string::npos || firstEnd == std::string::npos)
    return {};
  // Up to and including the first "%%EOF\n", 6 bytes.
  const std::string firstRevision = own.substr(0, firstEnd + 6);
  // The newest section with its subsections replaced by `xref`.
  auto withSection = [&](const std::string& xref) {
    return own.substr(0, lastXref) + xref + own.substr(lastTrailer);
  };
  // The newest trailer's dictionary replaced by `dict`.
  auto withTrailer = [&](const std::string& dict) {
    // The trailer's dictionary is taken to end at its first ">>".
    size_t close = own.find(">>", lastTrailer);
    return own.substr(0, lastTrailer) + "trailer\n" + dict + own.substr(close + 2);
  };
  // The newest trailer with `entries` added at its end.
  auto withEntries = [&](const std::string& entries) {
    size_t close = own.find(">>", lastTrailer);
    return own.substr(0, close) + entries + " " + own.substr(close);
  };
  // The newest section's first subsection header, such as "0 3"; the 5 skips "xref\n". `entries`
  // is the rest up to "trailer".
  const std::string firstSub =
      own.substr(lastXref + 5, own.find('\n', lastXref + 5) - lastXref - 5);
  const std::string entries =
      own.substr(own.find('\n', lastXref + 5) + 1, lastTrailer - own.find('\n', lastXref + 5) - 1);
  // An update of its own that gives the document an information dictionary and an /ID.
  const long long size = After(own.substr(lastTrailer), "/Size ");
  // The newest section's offset, read after "startxref\n", becomes the update's /Prev.
  const long long prev = std::strtoll(own.c_str() + own.rfind("startxref\n") + 10, nullptr, 10);
  const std::string id = "/ID [<00112233445566778899AABBCCDDEEFF> <FFEEDDCCBBAA99887766554433221100>]";
  const std::string infoObject = std::to_string(size) + " 0 obj\n<< /Title (Kept title) >>\nendobj\n";
  // The single entry places the object at own.size(), and startxref points just after it, where
  // the new section starts.
  const std::string withInfo =
      own + infoObject + "xref\n" + std::to_string(size) + " 1\n" + XrefLine(own.size()) +
      "trailer\n<< /Size " + std::to_string(size + 1) + " /Root 1 0 R /Info " +
      std::to_string(size) + " 0 R " + id + " /Prev " + std::to_string(prev) +
      " >>\nstartxref\n" + std::to_string(own.size() + infoObject.size()) + "\n%%EOF\n";
  // The title holds an escaped parenthesis followed by ">>" inside the string, a ">>" that ends no
  // dictionary.
  const std::string directInfo = "/Info << /Title (Kept \\) >> title) /Keywords [(a) (b)] >>";
  // Another program's update that gives the document a title, its lines ended by `eol` and
  // its cross-reference entries by `entryEnd`; `marker` its end marker with the offset of its
  // section.
  auto otherUpdate = [&](const std::string& eol, const char* entryEnd, const std::string& marker) {
    const std::string object = std::to_string(size) + " 0 obj" + eol +
                               "<< /Title (Kept title) /Author (Another program) >>" + eol +
                               "endobj" + eol;
    const std::string section =
        "xref" + eol + std::to_string(size) + " 1" + eol + XrefLine(own.size(), 0, entryEnd) +
        "trailer" + eol + "<< /Size " + std::to_string(size + 1) + " /Root 1 0 R /Info " +
        std::to_string(size) + " 0 R /Prev " + std::to_string(prev) + " >>" + eol;
    // The offset of the new "xref", after `own` and the object.
    const size_t at = own.size() + object.size();
    // `marker` is split at '#', where the offset goes: "\r\n#\r\n" gives
    // "startxref\r\n<at>\r\n%%EOF\r\n".
    return own + object + section + "startxref" + marker.substr(0, marker.find('#')) +
           std::to_string(at) + marker.substr(marker.find('#') + 1) + "%%EOF" + eol;
  };
  const std::string crLf = otherUpdate("\r\n", "\r\n", "\r\n#\r\n");
  // Entries end in space and CR, keeping each at 20 bytes.
  const std::string cr = otherUpdate("\r", " \r", "\r#\r");
  const std::string infoRef = "/Info " + std::to_string(size) + " 0 R";
  const std::string twoLevel = TwoLevelDocument();
  // As byte counts of 20-byte entries, 922337203685477581 gives 2^64 + 4 and 214748365 gives 2^32
  // + 4, so each wraps to 4 in its width; 2147483646 with four entries numbers objects past 2^31 -
  // 1.
  return {
      {"entries past the end",
       withSection("xref\n" + firstSub + "\n" + std::string(entries).replace(0, 10, "0009999999")),
       "",
       {}},
      {"startxref past the end",
       own.substr(0, own.rfind("startxref\n")) + "startxref\n99999999999\n%%EOF\n",
       "",
       {}},
      {"count that wraps in 64 bits",
       withSection("xref\n0 922337203685477581\n" + entries),
       "",
       {}},
      {"count at the maximum", withSection("xref\n0 9223372036854775807\n" + entries), "", {}},
      {"count that wraps in 32 bits", withSection("xref\n0 214748365\n" + entries), "", {}},
      {"first number at the top", withSection("xref\n2147483646 4\n" + entries), "", {}},
      {"size at the top", withTrailer("<< /Size 2147483647 /Root 1 0 R /Prev 0 >>"), "", {}},
      {"root past the size", withTrailer("<< /Size 9 /Root 4000000 0 R >>"), "", {}},
      {"foreign document",
       "%PDF-1.7\n1 0 obj\r\n<< /Type /Catalog /Pages 2 0 R >>\r\nendobj\r\nxref\r\n0 2\r\n"
       "0000000000 65535 f\r\n0000000009 00000 n\r\ntrailer\r\n<< /Size 2 /Root 1 0 R >>\r\n"
       "startxref\r\n58\r\n%%EOF\r\n",
       "",
       {}},
      {"own document cut short", own.substr(0, firstEnd / 2), "", {}},
      // An update cut off by a full disk: the revision before it is the document.
      {"own document cut in its last offset", own.substr(0, own.size() - 8), firstRevision, {}},
      {"own document cut inside its last update",
       own.substr(0, firstRevision.size() + (own.size() - firstRevision.size()) / 2),
       firstRevision,
       {}},
      {"partial update behind the last end",
       own + std::to_string(size) +
           " 0 obj\n<< /Type /XObject /Subtype /Image /Length 900 >>\nstream\n" +
           std::string(40, 'z'),
       own,
       {}},
      {"trailer with an information dictionary and an identifier",
       withInfo,
       withInfo,
       {"/Root 1 0 R", "/Info " + std::to_string(size) + " 0 R", id}},
      {"trailer with a direct information dictionary",
       withEntries(directInfo),
       withEntries(directInfo),
       {directInfo}},
      {"encrypted", withEntries("/Encrypt 1 0 R " + id), "", {}},
      {"page tree of two levels", twoLevel, twoLevel, {"/Kids [3 0 R 4 0 R ", "/Rotate 0"}},
      {"later revision of another program with CR LF line ends", crLf, crLf, {infoRef}},
      {"later revision of another program with CR line ends", cr, cr, {infoRef}},
      // A blank line inside the marker: no form PDF allows, but a reader may still find it.
      {"later revision with an end marker not read", otherUpdate("\n", " \n", "\n\n#\n"), "", {}},
      {"comment in the page tree's kids",
       FlatDocument("[5 0 R % 7 0 R is no page\r8 0 R 11 0 R]", ""),
       FlatDocument("[5 0 R % 7 0 R is no page\r8 0 R 11 0 R]", ""),
       {}},
      {"kid of generation 1",
       FlatDocument("[5 0 R 8 0 R 11 1 R]", "", {{11, 1}}),
       FlatDocument("[5 0 R 8 0 R 11 1 R]", "", {{11, 1}}),
       {"11 1 R"}},
      {"page tree that turns its pages",
       FlatDocument("[5 0 R 8 0 R 11 0 R]", " /Rotate 90"),
       FlatDocument("[5 0 R 8 0 R 11 0 R]", " /Rotate 90"),
       {"/Rotate 90"}},
  };
}

std::string DamagedOutcome(const DamagedDocument& c, bool written, const std::string& after,
                           int width) {
  // Without `before`, the writer must have refused, and the file must hold the case's bytes
  // unchanged.
  if (c.before.empty()) {
    if (written) return "appended to a file that is none of the writer's";
    return after == c.bytes ? "" : "a file that is none of the writer's was changed";
  }
  if (!written) return "not appended";
  const PdfCheck was = CheckPdf(c.before), now = CheckPdf(after);
  if (!was.error.empty()) return "the document before: " + was.error;
  if (!now.error.empty()) return now.error;
  // Otherwise exactly one page more than `before` had.
  if (now.count != was.count + 1)
    return std::to_string(now.count) + " pages after, " + std::to_string(was.count) + " before";
  // Earlier pages must keep their data, width and rotation.
  for (int i = 0; i < was.count; ++i)
    if (now.pages[i].data != was.pages[i].data || now.pages[i].width != was.pages[i].width ||
        now.pages[i].rotate != was.pages[i].rotate)
      return "page " + std::to_string(i + 1) + " changed";
  // `width` is the appended image's pixel width, 36 in the boundary test, which tells the new page
  // from the grey ones.
  if (now.pages.back().width != width) return "not the appended page last";
  if (now.pages.back().rotate != 0) return "the appended page turned";
  // The update may only add bytes after `before`, and that tail must contain each kept text.
  if (after.compare(0, c.before.size(), c.before) != 0) return "the document before was changed";
  const std::string update = after.substr(c.before.size());
  for (const std::string& keep : c.updateKeeps)
    if (update.find(keep) == std::string::npos) return "the update lost " + keep;
  return "";
}
