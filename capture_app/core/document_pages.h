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

// The frames whose directory and image data lie whole within the file, counted from the first
// up to the first that does not; 0 for anything that is no TIFF.
int TiffFrameCount(FileReader& file);

// The page count of the page tree that the last end marker's cross-reference table leads to
// (through the trailer's root and every earlier section); 0 when any part of that road is
// missing or unreadable.
int PdfPageCount(FileReader& file);

}  // namespace capture
