// What a saved document holds, read back from the file: the frames of a TIFF, the pages of a
// PDF. A page counts only when a reader finds it whole in the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace capture {

// A file read by parts.
class FileReader {
 public:
  virtual ~FileReader() = default;
  virtual uint64_t Length() = 0;
  // Up to `n` bytes at `offset` (fewer at the end of the file); false when it cannot be read.
  virtual bool ReadAt(uint64_t offset, size_t n, std::string& out) = 0;
};

// What the counts below answer for a document in a form they do not read: what it holds is
// not known, so nothing may be concluded from it (least of all that it holds no page).
constexpr int kPagesUnread = -1;

// The frames whose directory and image data lie whole within the file, counted from the first
// up to the first cut off by the file's end; 0 for anything that is no TIFF, kPagesUnread when
// a frame on the way is in a form not read here (a BigTIFF, strips of another type).
int TiffFrameCount(FileReader& file);

// The page count of the page tree that the last whole end marker's cross-reference table leads
// to (through the trailer's root and every earlier section); 0 when the file has no whole end
// marker (no revision of it was ever complete), kPagesUnread when the road from the marker
// cannot be followed (a cross-reference stream, a damaged revision).
int PdfPageCount(FileReader& file);

}  // namespace capture
