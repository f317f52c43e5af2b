// Pages between the transfer and the conversion: the page record, the file-list entry, the
// fixed TIFF headers in front of every uncompressed or Group 4 page, and the page queue.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace capture {

// The file a name held when this scan created it (volume serial and file index): later writes
// go to that file only, never to whatever the name holds by then.
struct FileIdentity {
  uint64_t volume = 0, index = 0;
  bool known = false;
  bool operator==(const FileIdentity&) const = default;
};

// A page whose file could not be written: its file-list entry is dropped after the scan.
struct UnsavedPage {
  std::string file, document;
  int32_t pageIndex = 0;
  bool wholeDocument = false;  // every page of `document`
};

struct PageRecord {
  // A complete TIFF image (header and packed top-down rows), the Group 4 header and its data,
  // or the JPEG data alone. Empty when the page has no buffer.
  std::vector<unsigned char> buffer;
  uint32_t width = 0, length = 0;
  uint32_t xResolution = 0, yResolution = 0;
  uint8_t bitsPerPixel = 0;
  uint32_t imageBytes = 0;  // pixel bytes, or the compressed bytes received
  std::string pageFile;
  uint8_t fileType = 0;
  uint8_t compression = 0;
  std::string documentFile;  // empty for the single-page file types
  int32_t pageIndex = 0;
  uint32_t bitDepthReduction = 0;
  FileIdentity pageId, documentId;  // the files this scan created for the page
};

struct FileListEntry {
  uint32_t width = 0, length = 0, xResolution = 0, yResolution = 0;
  uint8_t bitsPerPixel = 0;
  uint32_t imageBytes = 0;
  std::string fileName;
  uint8_t fileType = 0;  // 2 for JPEG data saved as is, 1 for Group 4 data
  uint8_t compression = 0;
  std::string documentName;
  int32_t pageIndex = 0;
};

constexpr size_t kTiffHeaderBytes = 186;
constexpr size_t kRgbTiffHeaderBytes = 192;
constexpr size_t kStripByteCountsValue = 126;  // where the header keeps the strip length

// 192 for 24 bits per pixel, else 186.
size_t TiffHeaderLength(int bitsPerPixel);
// The uncompressed header for the page's depth (24, 8, anything else 1-bit); `out` holds
// TiffHeaderLength bytes.
void BuildTiffHeader(const PageRecord& page, unsigned char* out);
// The 1-bit Group 4 header, 186 bytes; its strip length is the page's image bytes.
void BuildG4TiffHeader(const PageRecord& page, unsigned char* out);
std::vector<unsigned char> TiffHeader(const PageRecord& page);

// The page queue: the transfer appends, the conversion works on the first record and removes
// it. The conversion-busy flag is decided under the queue's lock, so that a page appended
// while the conversion finds the queue empty either is taken or starts a new conversion.
class PageQueue {
 public:
  explicit PageQueue(std::atomic<int>& busy) : busy_(busy) {}
  void Append(PageRecord page);
  size_t Count();
  // The first record; stays valid while the transfer appends (only the conversion removes).
  PageRecord* Front();
  // The first record; when there is none, the conversion ends here: the busy flag is cleared
  // and a waiting transfer woken.
  PageRecord* FrontOrEnd();
  // Removes the first record; the conversion goes on.
  void PopFront();
  // Removes the first record; when none is left, clears the busy flag and wakes a waiting
  // transfer. True while records remain.
  bool RemoveFront();
  // Marks a conversion as running unless one already does; true when the caller starts it.
  bool ClaimConversion();
  // Clears the busy flag after a conversion ended early (an escaped exception).
  void AbandonConversion();
  // Back-pressure: with more than `limit` records queued behind a running conversion, waits
  // until the conversion has ended.
  void WaitForRoom(size_t limit);
  // For tests: how many transfers wait in WaitForRoom.
  int Waiters();
  // Pages the conversion could not save, kept for the transfer to take once it has ended.
  void MarkUnsaved(UnsavedPage page);
  std::vector<UnsavedPage> TakeUnsaved();

 private:
  std::atomic<int>& busy_;
  std::mutex mu_;
  std::condition_variable ended_;
  std::deque<PageRecord> records_;
  std::vector<UnsavedPage> unsaved_;
  int waiters_ = 0;
};

}  // namespace capture
