/*
 * Builds output file names, reads their numbers back, and makes the labels and status text shown
 * for them, from plain strings and numbers. NumberedName and DocumentPageName write names of the
 * form folder\prefix_NNNNN.ext. NextFileNumber reads those numbers back from a listing made with
 * NextFileNumberPattern. ReserveFreeNumber walks upward from a number until the creation callback
 * stops reporting the name taken. SplitWindowsPath feeds ThumbnailLabel, and the remaining
 * functions are independent text helpers.
 */
#include "file_naming.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "text_rules.h"

namespace capture {

const char* FileTypeExtension(uint8_t fileType) {
  static const char* const kExt[] = {"bmp", "tif", "jpg", "gif", "pdf", "tif", "pdf"};
  // Only indexes 0 to 6 have an extension; any other type gives an empty string instead of reading
  // past the table.
  return fileType < 7 ? kExt[fileType] : "";
}

std::string NumberedName(const std::string& folder, const std::string& prefix, uint64_t number,
                         const std::string& extension) {
  char digits[32];
  // Zero-padded to five digits but never cut: 42 gives 00042, while 1234567 stays 1234567.
  std::snprintf(digits, sizeof digits, "%05" PRIu64, number);
  return folder + "\\" + prefix + "_" + digits + "." + extension;
}

std::string DocumentPageName(const std::string& folder, const std::string& prefix,
                             uint64_t document, uint64_t number, const std::string& extension) {
  // The document number joins the prefix with no separator: prefix scan, document 3, page 7 and
  // tif give folder\scan3_00007.tif.
  return NumberedName(folder, prefix + std::to_string(document), number, extension);
}

NumberReservation ReserveFreeNumber(uint64_t from,
                                    const std::function<Creation(uint64_t)>& create) {
  for (uint64_t n = from;; ++n) {
    const Creation c = create(n);
    if (c != Creation::kTaken) return {c, n};
    // Stops at the last number instead of letting ++n wrap to 0 and try again numbers already
    // found taken.
    if (n == UINT64_MAX) return {Creation::kTaken, n};
  }
}

uint64_t NextFileNumber(const std::vector<std::string>& names) {
  uint64_t best = 0;
  for (const std::string& name : names) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) continue;
    std::string stem = name.substr(0, dot);
    size_t underscore = stem.rfind('_');
    if (underscore == std::string::npos) continue;
    uint64_t value = 0;
    bool fits = true;
    // Reads the digits right after the last underscore up to the first non-digit: scan_00042.tif
    // gives 42, scan_12a.tif gives 12, and scan_.tif gives 0.
    for (size_t i = underscore + 1; i < stem.size() && stem[i] >= '0' && stem[i] <= '9'; ++i) {
      unsigned digit = static_cast<unsigned>(stem[i] - '0');
      // The check comes before the multiply, so a run of 21 digits is dropped instead of wrapping.
      if (value > (UINT64_MAX - digit) / 10) {
        fits = false;
        break;
      }
      value = value * 10 + digit;
    }
    // A number beyond the counter's range is a name the counter never reaches: another
    // program's time stamp, say. Letting it drive the counter would wrap it.
    if (fits && value > best) best = value;
  }
  return best;
}

std::string NextFileNumberPattern(const std::string& folder, const std::string& prefix) {
  return folder + "\\" + prefix + "_*.*";
}

bool IsListedScanner(const std::string& listText, const std::string& nameText) {
  std::string list = AsciiLower(listText);
  std::string name = AsciiLower(nameText);
  if (list.empty() || name.empty()) return false;
  // An occurrence counts only when the text after it ends the list or is a comma or a space; each
  // search resumes past the previous hit.
  for (size_t pos = list.find(name); pos != std::string::npos; pos = list.find(name, pos + name.size())) {
    size_t after = pos + name.size();
    if (after == list.size() || list[after] == ',' || list[after] == ' ') return true;
  }
  return false;
}

SplitPath SplitWindowsPath(const std::string& path) {
  SplitPath out;
  std::string rest = path;
  // A drive is taken only when the second character is a colon: C:\a\b.c.tif splits into C:, \a\,
  // b.c and .tif.
  if (rest.size() >= 2 && rest[1] == ':') {
    out.drive = rest.substr(0, 2);
    rest = rest.substr(2);
  }
  size_t slash = rest.find_last_of("\\/");
  if (slash != std::string::npos) {
    out.dir = rest.substr(0, slash + 1);
    rest = rest.substr(slash + 1);
  }
  size_t dot = rest.rfind('.');
  if (dot != std::string::npos) {
    out.ext = rest.substr(dot);
    rest = rest.substr(0, dot);
  }
  out.name = rest;
  return out;
}

std::string ThumbnailLabel(const std::string& fileName, const std::string& documentName,
                           int pageIndex) {
  if (!documentName.empty()) {
    SplitPath p = SplitWindowsPath(documentName);
    // Document D:\out\scan1.pdf with page 3 gives scan1(3).pdf.
    return p.name + "(" + std::to_string(pageIndex) + ")" + p.ext;
  }
  return SplitAtLastBackslash(fileName).tail;
}

std::string ThumbnailStatus(const std::string& fileName, int bpp, uint32_t width,
                            uint32_t length, uint32_t xResolution, uint64_t fileBytes) {
  // Any depth other than 1, 8 or 24 leaves the image type blank.
  const char* kind = bpp == 1 ? "B&W" : bpp == 8 ? "Gray" : bpp == 24 ? "Color" : "";
  std::string name = SplitAtLastBackslash(fileName).tail;
  char tail[160];
  std::snprintf(tail, sizeof tail,
                ", Width:%" PRIu32 ", Length:%" PRIu32 ", Resolution:%" PRIu32
                " dpi, Image Size:%2.2f Kbytes",
                width, length, xResolution, static_cast<double>(fileBytes) * 0.001);
  return "File Name:" + name + ", Image Type:" + kind + tail;
}

std::string RegistryValueText(const char* bytes, size_t count) {
  const void* nul = std::memchr(bytes, 0, count);
  // Without a NUL, all count bytes are kept.
  size_t n = nul ? static_cast<size_t>(static_cast<const char*>(nul) - bytes) : count;
  return std::string(bytes, n);
}

}  // namespace capture
