// Thumbnail placement, what a selected entry shows, the preview's geometry and panning, the
// document view's address and the bottom-up bitmap rows.
#include "preview_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "capture_state.h"

namespace capture {
namespace {

// An image list and a list of items, as the list control keeps them (an insert past the end
// lands at the end).
struct FakeThumbnails : ThumbnailList {
  std::vector<bool> pictureFails, greyFails;  // per page, from the first
  std::vector<std::string> images;            // "page N" or "grey"
  std::vector<int> itemImages;
  size_t page = 0;
  bool AddPageImage() override {
    if (page < pictureFails.size() && pictureFails[page]) return false;
    images.push_back("page " + std::to_string(page));
    return true;
  }
  bool AddGreyImage() override {
    if (page < greyFails.size() && greyFails[page]) return false;
    images.push_back("grey");
    return true;
  }
  int ImageCount() override { return static_cast<int>(images.size()); }
  int ItemCount() override { return static_cast<int>(itemImages.size()); }
  int InsertItem(int index, int image) override {
    index = std::min(index, ItemCount());
    itemImages.insert(itemImages.begin() + index, image);
    return index;
  }
};

TEST(CapturePreview, EveryPageGetsTheItemOfItsIndex) {
  FakeThumbnails list;
  // The second and third page's pictures cannot be made; for the fifth not even the grey cell.
  list.pictureFails = {false, true, true, false, true, false};
  list.greyFails = {false, false, false, false, true, false};
  std::vector<int> at;
  for (list.page = 0; list.page < 6; ++list.page) at.push_back(AddPageThumbnail(list));
  EXPECT_EQ(at, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(list.images, (std::vector<std::string>{"page 0", "grey", "grey", "page 3", "page 5"}));
  ASSERT_EQ(list.itemImages.size(), 6u);
  EXPECT_EQ(list.itemImages, (std::vector<int>{0, 1, 2, 3, -1, 4}));
}

TEST(CapturePreview, ThumbnailPlacementKeepsTheAspect) {
  struct Case {
    uint32_t w, l;
    int left, top, width, height;
    uint32_t tw, tl;
  } cases[] = {
      {2480, 3508, 12, 0, 56, 80, 56, 80},       // portrait: centred across
      {3508, 2480, 0, 12, 80, 56, 80, 56},       // landscape: centred down
      {100, 100, 0, 0, 80, 80, 80, 80},          // square counts as wide
      {64, 48, 0, 10, 80, 60, 80, 60},           // small pages are scaled up
      {1000, 18001, 38, 0, 4, 80, 142, 2571},    // very long: reduced to a seventh first
      {1000, 18000, 38, 0, 4, 80, 4, 80},        // 18000 lines is not yet "long"
      {1, 65535, 40, 0, 0, 80, 0, 9362},
      {0, 100, 0, 0, 0, 0, 0, 0},                // no division by a zero side
  };
  for (const Case& c : cases) {
    ThumbnailLayout t = PlaceThumbnail(c.w, c.l);
    EXPECT_EQ(t.left, c.left) << c.w << "x" << c.l;
    EXPECT_EQ(t.top, c.top) << c.w << "x" << c.l;
    EXPECT_EQ(t.width, c.width) << c.w << "x" << c.l;
    EXPECT_EQ(t.height, c.height) << c.w << "x" << c.l;
    EXPECT_EQ(t.thumbWidth, c.tw) << c.w << "x" << c.l;
    EXPECT_EQ(t.thumbHeight, c.tl) << c.w << "x" << c.l;
  }
}

TEST(CapturePreview, OnlyAUsersSelectionOfAReadableEntryIsShown) {
  std::vector<FileListEntry> files(2);
  files[0].xResolution = 200;
  files[1].xResolution = 1201;
  EXPECT_EQ(DecideItemChange(3, 0, files), ItemChange::kShow);
  EXPECT_EQ(DecideItemChange(2, 0, files), ItemChange::kIgnore);   // selected only: the newest page
  EXPECT_EQ(DecideItemChange(7, 0, files), ItemChange::kIgnore);   // exactly both bits
  EXPECT_EQ(DecideItemChange(3, -1, files), ItemChange::kIgnore);
  EXPECT_EQ(DecideItemChange(3, 2, files), ItemChange::kIgnore);
  EXPECT_EQ(DecideItemChange(3, 1, files), ItemChange::kTooLarge);
  files[1].xResolution = 1200;
  EXPECT_EQ(DecideItemChange(3, 1, files), ItemChange::kShow);
}

TEST(CapturePreview, EntryViewFollowsTheTableInOrder) {
  auto entry = [](uint8_t type, uint8_t compression, const char* document) {
    FileListEntry e;
    e.fileType = type;
    e.compression = compression;
    e.documentName = document;
    return e;
  };
  struct Case {
    FileListEntry e;
    bool viewer;
    EntryView view;
  } cases[] = {
      {entry(kTypeJpeg, 6, ""), true, EntryView::kImageFile},
      {entry(kTypeTiff, 5, ""), false, EntryView::kImageFile},
      {entry(kTypeMultiTiff, 0, "C:\\d.tif"), true, EntryView::kMultiPageTiff},
      {entry(kTypeMultiTiff, 5, ""), true, EntryView::kImageFile},  // compressed, no document
      {entry(kTypePdf, 0, ""), true, EntryView::kPdfFile},
      {entry(kTypeMultiPdf, 0, "C:\\d.pdf"), true, EntryView::kPdfDocument},
      {entry(kTypePdf, 0, ""), false, EntryView::kNothing},
      {entry(kTypeMultiPdf, 0, "C:\\d.pdf"), false, EntryView::kNothing},
      {entry(kTypeBmp, 0, ""), false, EntryView::kImageFile},
      {entry(kTypeGif, 0, ""), true, EntryView::kImageFile},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DecideEntryView(c.e, c.viewer), c.view) << int(c.e.fileType) << " " << int(c.e.compression);
}

TEST(CapturePreview, DocumentViewAddressEncodesOnlyPercentAndHash) {
  EXPECT_EQ(DocumentViewUrl("C:\\Scans\\Image_00001.pdf"), "file:///C:\\Scans\\Image_00001.pdf");
  EXPECT_EQ(DocumentViewUrl("C:\\a#1\\100%.pdf"), "file:///C:\\a%231\\100%25.pdf");
  EXPECT_EQ(DocumentViewUrl("C:\\x y&z.pdf"), "file:///C:\\x y&z.pdf");
}

TEST(CapturePreview, FitPageGeometry) {
  struct Case {
    int W, H;
    uint32_t w, l;
    int width, height;
    bool below;
  } cases[] = {
      {800, 600, 2480, 3508, 424, 600, false},  // tall page: grey band on the right
      {800, 600, 3508, 1000, 800, 228, true},   // wide page: grey band below
      {800, 600, 800, 600, 800, 600, false},    // exact fit
      {800, 600, 0, 600, 0, 0, false},          // no image size: nothing drawn
      {1, 60000, 65535, 1, 1, 0, true},
  };
  for (const Case& c : cases) {
    FitLayout f = FitPicture(c.W, c.H, c.w, c.l);
    EXPECT_EQ(f.width, c.width) << c.w << "x" << c.l;
    EXPECT_EQ(f.height, c.height) << c.w << "x" << c.l;
    EXPECT_EQ(f.bandBelow, c.below) << c.w << "x" << c.l;
  }
}

TEST(CapturePreview, ActualSizeScrollsOnlyWhereTheImageDoesNotFit) {
  Extent big = PanExtent(2480, 3508, 800, 600);
  EXPECT_EQ(big.width, 2480);
  EXPECT_EQ(big.height, 3508);
  Extent small = PanExtent(640, 480, 800, 600);
  EXPECT_EQ(small.width, 0);
  EXPECT_EQ(small.height, 0);
  Extent edge = PanExtent(800, 300, 800, 600);  // as wide as the view: still scrolls that way
  EXPECT_EQ(edge.width, 800);
  EXPECT_EQ(edge.height, 0);
  Extent fit = ScrollExtent(big, false);
  EXPECT_EQ(fit.width, 0);
  EXPECT_EQ(fit.height, 0);
  EXPECT_EQ(ScrollExtent(big, true).height, 3508);

  // Dragging moves against the pointer, and not along an axis that fits.
  Position p = DragScroll({100, 50}, {30, 40}, {20, 60}, Extent{2480, 0});
  EXPECT_EQ(p.x, 110);
  EXPECT_EQ(p.y, 50);
  p = DragScroll({100, 50}, {30, 40}, {20, 60}, Extent{0, 3508});
  EXPECT_EQ(p.x, 100);
  EXPECT_EQ(p.y, 30);
}

TEST(CapturePreview, HoverAndWheel) {
  // Client 800 x 600 with 17-pixel bars: the hand only off the bars' room.
  EXPECT_EQ(HoverCursor(0, 0, 800, 600, 17, 17), kCursorOpenHand);
  EXPECT_EQ(HoverCursor(782, 582, 800, 600, 17, 17), kCursorOpenHand);
  EXPECT_EQ(HoverCursor(783, 10, 800, 600, 17, 17), kCursorNormal);
  EXPECT_EQ(HoverCursor(10, 583, 800, 600, 17, 17), kCursorNormal);
  EXPECT_EQ(HoverCursor(-1, 10, 800, 600, 17, 17), kCursorNormal);
  EXPECT_EQ(WheelExtraPixels(-120), 35);
  EXPECT_EQ(WheelExtraPixels(120), -35);
  EXPECT_EQ(WheelExtraPixels(240), 0);
  EXPECT_EQ(WheelExtraPixels(-60), 0);
}

TEST(CapturePreview, BottomUpRowsForEachDepth) {
  EXPECT_EQ(DibStride(1, 1), 4u);
  EXPECT_EQ(DibStride(33, 1), 8u);
  EXPECT_EQ(DibStride(5, 8), 8u);
  EXPECT_EQ(DibStride(3, 24), 12u);
  EXPECT_EQ(DibStride(4, 24), 12u);
  EXPECT_EQ(DibStride(2480, 24), 7440u);

  // 1 bit, 9 pixels wide: two packed bytes a row, four in the bitmap.
  std::vector<unsigned char> one = {0xA1, 0x80, 0xB2, 0x00, 0xC3, 0x80};
  std::vector<unsigned char> dib(DibStride(9, 1) * 3, 0xEE);
  CopyRowsToDib(9, 3, one.data(), dib.data(), DibStride(9, 1), 1);
  EXPECT_EQ(dib, (std::vector<unsigned char>{0xC3, 0x80, 0xEE, 0xEE, 0xB2, 0x00, 0xEE, 0xEE,
                                             0xA1, 0x80, 0xEE, 0xEE}));

  std::vector<unsigned char> gray = {1, 2, 3, 4, 5, 6};  // 3 x 2
  dib.assign(DibStride(3, 8) * 2, 0);
  CopyRowsToDib(3, 2, gray.data(), dib.data(), DibStride(3, 8), 8);
  EXPECT_EQ(dib, (std::vector<unsigned char>{4, 5, 6, 0, 1, 2, 3, 0}));

  // 24 bit: blue-green-red in the bitmap, and the source itself is left swapped.
  std::vector<unsigned char> rgb = {10, 20, 30, 40, 50, 60, 70, 80, 90, 11, 12, 13};  // 2 x 2
  dib.assign(DibStride(2, 24) * 2, 0);
  CopyRowsToDib(2, 2, rgb.data(), dib.data(), DibStride(2, 24), 24);
  EXPECT_EQ(dib, (std::vector<unsigned char>{90, 80, 70, 13, 12, 11, 0, 0,
                                             30, 20, 10, 60, 50, 40, 0, 0}));
  EXPECT_EQ(rgb, (std::vector<unsigned char>{30, 20, 10, 60, 50, 40, 90, 80, 70, 13, 12, 11}));
}

}  // namespace
}  // namespace capture
