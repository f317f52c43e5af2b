/*
 * Pure layout and decision rules for the thumbnail list and the page viewer, with no window code.
 * Thumbnail placement and the item choices work on page sizes and FileListEntry fields.
 * FitPicture, PanExtent, ScrollExtent, HoverCursor, DragScroll and WheelExtraPixels size and move
 * the viewed picture. DibStride and CopyRowsToDib turn packed top-down rows into bottom-up rows
 * padded to four bytes.
 */
#include "preview_rules.h"

#include <cstring>
#include <utility>

#include "capture_state.h"

namespace capture {

int AddPageThumbnail(ThumbnailList& list) {
  const bool added = list.AddPageImage() || list.AddGreyImage();
  // When neither image is added, the item gets -1 as its image; otherwise it uses the image just
  // added, the last in the list.
  return list.InsertItem(list.ItemCount(), added ? list.ImageCount() - 1 : -1);
}

ThumbnailLayout PlaceThumbnail(uint32_t width, uint32_t length) {
  ThumbnailLayout t;
  if (width == 0 || length == 0) return t;  // nothing to scale; the cell stays grey
  // Widened to 64 bits so that l * side and w * side cannot overflow.
  const uint64_t w = width, l = length, side = kThumbnailSize;
  if (w >= l) {
    t.width = kThumbnailSize;
    // The longer side fills the cell and the shorter one is centred: width 2000 and length 1000
    // give half the cell height, with a quarter-cell margin on top.
    t.height = static_cast<int>(l * side / w);
    t.top = (kThumbnailSize - t.height) / 2;
  } else {
    t.height = kThumbnailSize;
    t.width = static_cast<int>(w * side / l);
    t.left = (kThumbnailSize - t.width) / 2;
  }
  // Very long pages get a thumbnail source size of one seventh: 2000 by 21000 gives 285 by 3000.
  if (length > 18000) {
    t.thumbWidth = width / 7;
    t.thumbHeight = length / 7;
  } else {
    t.thumbWidth = static_cast<uint32_t>(t.width);
    t.thumbHeight = static_cast<uint32_t>(t.height);
  }
  return t;
}

ItemChange DecideItemChange(unsigned newState, int index, const std::vector<FileListEntry>& files) {
  if (newState != 3) return ItemChange::kIgnore;  // selected and focused, nothing else
  if (index < 0 || static_cast<size_t>(index) >= files.size()) return ItemChange::kIgnore;
  // Above 1200 dpi, the entry is reported as too large instead of shown.
  if (files[static_cast<size_t>(index)].xResolution > 1200) return ItemChange::kTooLarge;
  return ItemChange::kShow;
}

EntryView DecideEntryView(const FileListEntry& e, bool pdfViewerPresent) {
  // A compressed page saved on its own is shown as an image file whatever its type.
  if (e.compression != 0 && e.documentName.empty()) return EntryView::kImageFile;
  if (e.fileType == kTypeMultiTiff) return EntryView::kMultiPageTiff;
  if (e.fileType == kTypePdf || e.fileType == kTypeMultiPdf) {
    if (!pdfViewerPresent) return EntryView::kNothing;
    return e.fileType == kTypePdf ? EntryView::kPdfFile : EntryView::kPdfDocument;
  }
  return EntryView::kImageFile;
}

std::string DocumentViewUrl(const std::string& path) {
  std::string url = "file:///";
  for (char c : path) {
    if (c == '%') url += "%25";
    else if (c == '#') url += "%23";
    else url += c;
  }
  return url;
}

FitLayout FitPicture(int clientWidth, int clientHeight, uint32_t imageWidth, uint32_t imageHeight) {
  FitLayout f;
  if (imageWidth == 0 || imageHeight == 0 || clientWidth <= 0 || clientHeight <= 0) return f;
  const int64_t W = clientWidth, H = clientHeight, w = imageWidth, l = imageHeight;
  // Client 800 by 600 with image 2000 by 1000: 600*2000/1000 = 1200 > 800, so the result is 800 by
  // 400 with a band below. Image 1000 by 2000 instead gives 300 by 600.
  if (W < H * w / l) {
    f.width = clientWidth;
    f.height = static_cast<int>(W * l / w);
    f.bandBelow = true;
  } else {
    f.width = static_cast<int>(H * w / l);
    f.height = clientHeight;
  }
  return f;
}

Extent PanExtent(uint32_t imageWidth, uint32_t imageHeight, int viewWidth, int viewHeight) {
  Extent e;
  // An axis pans only when the image is at least as large as the view on that axis; otherwise its
  // extent stays 0.
  if (static_cast<int64_t>(imageWidth) >= viewWidth) e.width = static_cast<int>(imageWidth);
  if (static_cast<int64_t>(imageHeight) >= viewHeight) e.height = static_cast<int>(imageHeight);
  return e;
}

Extent ScrollExtent(const Extent& pan, bool actualSize) { return actualSize ? pan : Extent{}; }

uint8_t HoverCursor(int x, int y, int clientWidth, int clientHeight, int barWidth, int barHeight) {
  // The area excludes the scroll bars' width at the right and height at the bottom.
  bool inside = x >= 0 && y >= 0 && x < clientWidth - barWidth && y < clientHeight - barHeight;
  return inside ? kCursorOpenHand : kCursorNormal;
}

Position DragScroll(Position current, Position last, Position now, const Extent& pan) {
  Position p = current;
  // Scrolls opposite to the mouse: last x 100 and now 90 add 10.
  if (pan.width != 0) p.x += last.x - now.x;
  if (pan.height != 0) p.y += last.y - now.y;
  return p;
}

int WheelExtraPixels(int delta) {
  // One wheel notch is 120 either way; any other delta adds nothing.
  if (delta == -120) return 35;
  if (delta == 120) return -35;
  return 0;
}

uint32_t DibStride(uint32_t width, int bitsPerPixel) {
  // Rows pad to 32 bits: width 10 at 24 bits is 240 bits, and (240+31)/32*4 = 32 bytes.
  return static_cast<uint32_t>((static_cast<uint64_t>(width) * static_cast<uint32_t>(bitsPerPixel) + 31) / 32 * 4);
}

void CopyRowsToDib(uint32_t width, uint32_t height, unsigned char* source, unsigned char* target,
                   uint32_t stride, int bitsPerPixel) {
  size_t rowBytes = 0;
  if (bitsPerPixel == 1) {
    rowBytes = (width + 7) / 8;
  } else if (bitsPerPixel == 8) {
    rowBytes = width;
  } else if (bitsPerPixel == 24) {
    rowBytes = static_cast<size_t>(width) * 3;
    const size_t pixels = static_cast<size_t>(width) * height;
    // Swaps the first and third byte of each pixel inside the source itself, so the caller's
    // buffer is left in the swapped order.
    for (size_t i = 0; i < pixels; ++i) std::swap(source[i * 3], source[i * 3 + 2]);
  } else {
    // Any other depth copies nothing.
    return;
  }
  // Source row height-1-i goes to target row i, turning top-down rows into bottom-up order.
  for (uint32_t i = 0; i < height; ++i)
    std::memcpy(target + static_cast<size_t>(i) * stride,
                source + static_cast<size_t>(height - 1 - i) * rowBytes, rowBytes);
}

}  // namespace capture
