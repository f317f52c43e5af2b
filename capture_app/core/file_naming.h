// Output file names, the numbering of pages, the labels of thumbnails, and the small text
// rules around them. Paths are Windows paths kept as backslash text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace capture {

const char* FileTypeExtension(uint8_t fileType);  // "bmp", "tif", "jpg", "gif", "pdf", ...

// "%s\%s_%05d.%s" with a 64-bit number of at least five digits.
std::string NumberedName(const std::string& folder, const std::string& prefix, uint64_t number,
                         const std::string& extension);
// "%s\%s%d_%05d.%s": a page of a multi-page document.
std::string DocumentPageName(const std::string& folder, const std::string& prefix,
                             uint64_t document, uint64_t number, const std::string& extension);

// Creating a file that must not exist yet.
enum class Creation { kCreated, kTaken, kFailed };

// The first number from `from` up whose name `create` makes anew: a name found taken (another
// program's file) moves on to the next number. kFailed when a creation fails otherwise,
// kTaken when every number up to the last is taken.
struct NumberReservation {
  Creation result = Creation::kTaken;
  uint64_t number = 0;
};
NumberReservation ReserveFreeNumber(uint64_t from, const std::function<Creation(uint64_t)>& create);

// The highest number among the names of "<prefix>_*.*" (names only, any extension): the text
// between the last underscore and the last dot, read by its leading digits (0 when none). A
// number too large for 64 bits does not count: no page is ever given that name.
uint64_t NextFileNumber(const std::vector<std::string>& names);
// The search pattern of the folder listing.
std::string NextFileNumberPattern(const std::string& folder, const std::string& prefix);

// "ZPMX_TIFF_FILTER_SCANNER": is the product name listed?
bool IsListedScanner(const std::string& list, const std::string& name);

// _splitpath's parts, on whole strings.
struct SplitPath {
  std::string drive, dir, name, ext;
};
SplitPath SplitWindowsPath(const std::string& path);

// The thumbnail label: "name(page)ext" of a document page, else the file name.
std::string ThumbnailLabel(const std::string& fileName, const std::string& documentName,
                           int pageIndex);
// The status text of a selected thumbnail.
std::string ThumbnailStatus(const std::string& fileName, int bitsPerPixel, uint32_t width,
                            uint32_t length, uint32_t xResolution, uint64_t fileBytes);

// The registry reader's text of a value: up to its first NUL within the bytes returned.
std::string RegistryValueText(const char* bytes, size_t count);

}  // namespace capture
