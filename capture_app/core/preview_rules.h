// The thumbnail list's and the right pane's decisions that need no window: thumbnail
// placement, what a selected entry shows, the preview's fit-page and actual-size geometry,
// panning, the document view's address, and the rows of a bottom-up bitmap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "page_store.h"

namespace capture {

// --- thumbnails -------------------------------------------------------------------------

constexpr int kThumbnailSize = 80;
constexpr uint32_t kThumbnailGrey = 0xFF949494;  // ARGB of the empty thumbnail background

struct ThumbnailLayout {
  int left = 0, top = 0, width = 0, height = 0;  // where the picture goes in the 80 x 80 cell
  uint32_t thumbWidth = 0, thumbHeight = 0;      // the size the picture is first reduced to
};
// Aspect kept, centred on the long side's axis; a page longer than 18000 lines is first
// reduced to a seventh of its size instead.
ThumbnailLayout PlaceThumbnail(uint32_t width, uint32_t length);

// The thumbnail list's image list and items as the page transfer fills them.
class ThumbnailList {
 public:
  virtual ~ThumbnailList() = default;
  // Each adds one image at the end of the image list; false when it could not be added.
  virtual bool AddPageImage() = 0;
  virtual bool AddGreyImage() = 0;
  virtual int ImageCount() = 0;
  virtual int ItemCount() = 0;
  // `image` -1: an item without a picture. The new item's index.
  virtual int InsertItem(int index, int image) = 0;
};
// Adds the newest page at the end of the items, whose picture is the page's thumbnail or, when
// that cannot be made, the grey cell, so that item i always names page i. The item's index.
int AddPageThumbnail(ThumbnailList& list);

// The list control's item-changed notification acts only on a user's selection (selected and
// focused), and only on an entry that exists; an entry above 1200 dpi is not read.
enum class ItemChange { kIgnore, kTooLarge, kShow };
ItemChange DecideItemChange(unsigned newState, int index, const std::vector<FileListEntry>& files);

// What a selected entry shows in the right pane.
enum class EntryView {
  kImageFile,      // the preview shows the entry's file
  kMultiPageTiff,  // the preview shows one page of the entry's document
  kPdfFile,        // the document view shows the page file
  kPdfDocument,    // the document view shows the multi-page document
  kNothing,        // the preview is emptied (a PDF without a viewer)
};
EntryView DecideEntryView(const FileListEntry& entry, bool pdfViewerPresent);

// "file:///<path>" with the two characters that would change the address percent-encoded.
std::string DocumentViewUrl(const std::string& path);

// --- the image preview ------------------------------------------------------------------

// What the preview draws: the page held in memory (saving off) under this name, else a file.
constexpr char kTransferredPageName[] = "null";
constexpr char kDroppedFileName[] = "NULL";
inline bool ShowsTransferredPage(const std::string& shownName) {
  return shownName == kTransferredPageName;
}

struct FitLayout {
  int width = 0, height = 0;  // of the picture at the top-left corner
  bool bandBelow = false;     // the grey band is below the picture, else to its right
};
// The whole picture in the client area, aspect kept.
FitLayout FitPicture(int clientWidth, int clientHeight, uint32_t imageWidth, uint32_t imageHeight);

// The extent the scroll bars cover in actual-size mode: an image side at least as long as the
// view's side, else 0 (no bar, no panning that way).
struct Extent {
  int width = 0, height = 0;
};
Extent PanExtent(uint32_t imageWidth, uint32_t imageHeight, int viewWidth, int viewHeight);
Extent ScrollExtent(const Extent& pan, bool actualSize);

// Cursor states of the preview.
enum : uint8_t { kCursorNormal = 0, kCursorOpenHand = 1, kCursorClosedHand = 2 };
// The open hand only inside the client area less the scroll bars' room on the right and at the
// bottom.
uint8_t HoverCursor(int x, int y, int clientWidth, int clientHeight, int barWidth, int barHeight);

// A drag from `last` to `now`: the new scroll position, moved only along axes that pan.
struct Position {
  int x = 0, y = 0;
};
Position DragScroll(Position current, Position last, Position now, const Extent& pan);

// The preview's own extra wheel step: exactly one notch down scrolls 35 pixels down, one notch
// up 35 pixels up; any other delta adds nothing.
int WheelExtraPixels(int delta);

// --- the bottom-up bitmap of a page held in memory ----------------------------------------

// Bytes per row of a device-independent bitmap (rows padded to 4 bytes).
uint32_t DibStride(uint32_t width, int bitsPerPixel);
// Packed top-down rows (1, 8 or 24 bits per pixel) into bottom-up padded rows of `stride`
// bytes. 24-bit pixels are turned from red-green-blue to blue-green-red in the source itself,
// as the bitmap wants them. `target` holds stride x height bytes.
void CopyRowsToDib(uint32_t width, uint32_t height, unsigned char* source, unsigned char* target,
                   uint32_t stride, int bitsPerPixel);

}  // namespace capture
