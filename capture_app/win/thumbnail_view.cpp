// The thumbnail list's items: the page thumbnails made with GDI+, the labels, and what a
// selected item shows.
#include <shlwapi.h>
#include <windows.h>

#include <algorithm>
#include <memory>

#include "../res/resource.h"
#include "file_naming.h"
#include "main_frame.h"
#include "preview_rules.h"

namespace capture::win {
namespace {

// The picture a thumbnail is made from.
std::unique_ptr<Gdiplus::Image> SourcePicture(const PageRecord& page, bool direct) {
  // A page written straight to disk has no pixels here, so its picture is the program's page icon.
  if (direct) {
    HICON icon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_PAGE));
    return std::unique_ptr<Gdiplus::Image>(Gdiplus::Bitmap::FromHICON(icon));
  }
  // When osClass is 1 the picture is read from the ~tmp.tif file in the save folder instead of
  // from the page buffer.
  if (g_state.osClass == 1) {
    std::wstring name = ToWide(g_state.saveOptions.folder + "\\~tmp.tif");
    return std::unique_ptr<Gdiplus::Image>(Gdiplus::Bitmap::FromFile(name.c_str()));
  }
  // The page buffer is a whole image file (TIFF with its header, or JPEG data).
  IStream* stream = SHCreateMemStream(page.buffer.data(), static_cast<UINT>(page.buffer.size()));
  // Without a stream there is no picture, and MakeThumbnail then leaves the cell plain grey.
  if (!stream) return nullptr;
  std::unique_ptr<Gdiplus::Image> picture(Gdiplus::Bitmap::FromStream(stream));
  stream->Release();  // GDI+ holds its own reference while the picture lives
  return picture;
}

// Joins the high and low halves of the size; for example, high 1 and low 16 give 4294967312. A
// file whose attributes cannot be read counts as 0 bytes.
uint64_t StatFileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

}  // namespace

// Draws the page into a kThumbnailSize square cleared to kThumbnailGrey, at the place
// PlaceThumbnail gives for the page's width and length. A source that fails to load or scale
// leaves the grey cell. It returns nullptr only when the cell itself or its conversion fails, and
// the caller owns the returned HBITMAP.
HBITMAP MakeThumbnail(const PageRecord& page, bool direct) {
  Gdiplus::Bitmap cell(kThumbnailSize, kThumbnailSize, PixelFormat32bppARGB);
  if (cell.GetLastStatus() != Gdiplus::Ok) return nullptr;
  {
    // The Graphics object is scoped so it is released before the cell is turned into an HBITMAP.
    Gdiplus::Graphics g(&cell);
    g.Clear(Gdiplus::Color(kThumbnailGrey));
    std::unique_ptr<Gdiplus::Image> source = SourcePicture(page, direct);
    if (source && source->GetLastStatus() == Gdiplus::Ok) {
      // A page written straight to disk is shown by the icon, placed by the page's own shape.
      ThumbnailLayout t = PlaceThumbnail(page.width, page.length);
      if (t.thumbWidth > 0 && t.thumbHeight > 0) {
        std::unique_ptr<Gdiplus::Image> thumb(
            source->GetThumbnailImage(t.thumbWidth, t.thumbHeight, nullptr, nullptr));
        // The full-size picture is released as soon as the scaled copy exists, before drawing.
        source.reset();
        if (thumb && thumb->GetLastStatus() == Gdiplus::Ok)
          g.DrawImage(thumb.get(), Gdiplus::Rect(t.left, t.top, t.width, t.height));
      }
    }
  }
  HBITMAP bitmap = nullptr;
  // Any transparent pixels are blended onto white in the returned bitmap.
  if (cell.GetHBITMAP(Gdiplus::Color(0xFF, 0xFF, 0xFF), &bitmap) != Gdiplus::Ok) return nullptr;
  return bitmap;
}

namespace {

// The list control and its image list behind the transfer's rules.
class ListControl : public ThumbnailList {
 public:
  // Holds the page by reference, so it must not outlive the AddThumbnail call that builds it.
  ListControl(HWND list, HIMAGELIST images, const PageRecord& page, bool direct, std::string label)
      : list_(list), images_(images), page_(page), direct_(direct), label_(std::move(label)) {}
  bool AddPageImage() override { return Add(MakeThumbnail(page_, direct_)); }
  // A top-down-free 32-bit DIB of the cell size, filled with the low 24 bits of kThumbnailGrey,
  // which leaves the alpha byte zero.
  bool AddGreyImage() override {
    BITMAPINFO bi{};
    bi.bmiHeader = {
        sizeof(BITMAPINFOHEADER), kThumbnailSize, kThumbnailSize, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP cell = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!cell) return false;
    std::fill_n(static_cast<uint32_t*>(bits), kThumbnailSize * kThumbnailSize,
                kThumbnailGrey & 0xFFFFFF);
    return Add(cell);
  }
  int ImageCount() override { return ImageList_GetImageCount(images_); }
  int ItemCount() override { return ListView_GetItemCount(list_); }
  int InsertItem(int index, int image) override {
    LVITEMA item{};
    item.mask = LVIF_TEXT | LVIF_IMAGE;
    item.iItem = index;
    // A negative image index inserts the item with no image.
    item.iImage = image < 0 ? I_IMAGENONE : image;
    // LVITEMA wants a non-const pointer, and label_ lives as long as this object.
    item.pszText = label_.data();
    return static_cast<int>(
        SendMessageA(list_, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)));
  }

 private:
  // Takes ownership of the bitmap: the image list keeps its own copy, so the bitmap is deleted
  // whether or not adding worked, and null counts as failure. Black is passed as the mask colour.
  bool Add(HBITMAP bitmap) {
    if (!bitmap) return false;
    const bool added = ImageList_AddMasked(images_, bitmap, 0) >= 0;
    DeleteObject(bitmap);
    return added;
  }
  HWND list_;
  HIMAGELIST images_;
  const PageRecord& page_;
  bool direct_;
  std::string label_;
};

}  // namespace

void ThumbnailView::AddThumbnail(const PageRecord& page, const FileListEntry& entry, bool direct) {
  // Redraw stays off while the item is inserted, so the list paints once when it is turned back
  // on.
  SendMessageA(hwnd_, WM_SETREDRAW, FALSE, 0);
  ListControl control(hwnd_, images_, page, direct,
                      ThumbnailLabel(entry.fileName, entry.documentName, entry.pageIndex));
  const int at = AddPageThumbnail(control);
  ListView_Update(hwnd_, at);
  InvalidateRect(hwnd_, nullptr, TRUE);
  SendMessageA(hwnd_, WM_SETREDRAW, TRUE, 0);
  // The newest item: selected (not focused, so the preview is left alone), in view, and a
  // page further down.
  ListView_SetItemState(hwnd_, at, LVIS_SELECTED, LVIS_SELECTED);
  ListView_EnsureVisible(hwnd_, at, FALSE);
  RECT c;
  GetClientRect(hwnd_, &c);
  // The client rectangle's top is 0, so c.bottom is one page of the list's height.
  ListView_Scroll(hwnd_, 0, c.bottom);
  UpdateWindow(hwnd_);
}

void ThumbnailView::RemoveThumbnail(size_t index) {
  ListView_DeleteItem(hwnd_, static_cast<int>(index));
  UpdateWindow(hwnd_);
}

void ThumbnailView::OnItemChanged(const NMLISTVIEW& change) {
  // Acts only when an item becomes both selected and focused. AddThumbnail selects without
  // focusing, so adding a page does not open the preview.
  if (change.uNewState != (LVIS_SELECTED | LVIS_FOCUSED)) return;
  WaitCursor wait;
  // The file may still be being written.
  while (g_state.conversionBusy.load()) Sleep(1000);
  switch (DecideItemChange(change.uNewState, change.iItem, g_state.fileList)) {
    case ItemChange::kIgnore: return;
    case ItemChange::kTooLarge:
      MessageBoxA(hwnd_, g_texts.Text(32).c_str(), "", MB_OK);
      return;
    case ItemChange::kShow: break;
  }
  ShowListItem(change.iItem);
  // After the view is shown, the entry's details and its size read from disk now go to the status
  // bar.
  const FileListEntry& e = g_state.fileList[static_cast<size_t>(change.iItem)];
  g_mainFrame->SetStatusText(ThumbnailStatus(e.fileName, e.bitsPerPixel, e.width, e.length,
                                             e.xResolution, StatFileSize(e.fileName)));
  SetFocus(hwnd_);
}

void ThumbnailView::ShowListItem(int index) {
  if (index < 0 || static_cast<size_t>(index) >= g_state.fileList.size()) return;
  // The entry is copied, so the calls below never depend on a reference into fileList.
  const FileListEntry e = g_state.fileList[static_cast<size_t>(index)];
  const EntryView view = DecideEntryView(e, g_pdfViewerPresent != 0);
  // Pane 2 holds the HTML view used for PDFs and pane 1 the picture preview; each case checks that
  // its view exists before using it.
  switch (view) {
    case EntryView::kImageFile:
      g_mainFrame->ShowRightPane(1);
      if (g_previewView) g_previewView->ShowListItem(e.fileName, index);
      break;
    case EntryView::kMultiPageTiff:
      g_mainFrame->ShowRightPane(1);
      if (g_previewView) g_previewView->ShowMultiPageItem(index, e.documentName, e.pageIndex);
      break;
    case EntryView::kPdfFile:
    case EntryView::kPdfDocument:
      g_mainFrame->ShowRightPane(2);
      if (g_htmlView)
        g_htmlView->ShowFile(view == EntryView::kPdfFile ? e.fileName : e.documentName);
      break;
    case EntryView::kNothing:
      g_mainFrame->ShowRightPane(1);
      if (g_previewView) g_previewView->Reset();
      break;
  }
}

bool ThumbnailView::OnReflectedNotify(NMHDR* hdr, LRESULT& result) {
  switch (hdr->code) {
    case LVN_ITEMCHANGED:
      OnItemChanged(*reinterpret_cast<NMLISTVIEW*>(hdr));
      result = 0;
      return true;
    // Clicks are marked handled with result 0 and do nothing more; other codes return false to the
    // caller.
    case NM_CLICK:
    case NM_RCLICK:
      result = 0;
      return true;
    default:
      return false;
  }
}

}  // namespace capture::win
