/*
 * Implements the right pane's picture preview and its PDF document view as window classes.
 * ImagePreview holds one of two picture sources: a GDI+ Image loaded from a file (Show, LoadFile),
 * or a DIB section selected into a memory DC built from a transferred page buffer
 * (ShowTransferBuffer). shown_ names which source is current, and OnDraw picks the source by that
 * name. ApplyZoomMode turns the global actual-size flag into scroll sizes, UpdateBars lays out the
 * bars and clamps pos_, and scroll, drag and wheel messages all end in ScrollToPosition, which
 * repaints at the new offset. DocumentView paints grey and hands its client area to a browser host
 * that navigates to a file address.
 */
#include "preview_view.h"

#include <windowsx.h>
#include <shellapi.h>

#include <new>
#include <vector>

#include "../res/resource.h"
#include "main_frame.h"

namespace capture::win {

// Each destructor clears its pointer only when the pointer still refers to the instance being
// destroyed.
ImagePreview* g_previewView = nullptr;
DocumentView* g_htmlView = nullptr;

namespace {
// The fill for every part of either pane that no picture covers.
constexpr COLORREF kGrey = RGB(148, 148, 148);
// The page dimension of a multi-frame image.
constexpr GUID kFrameDimensionPage = {0x7462dc86, 0x6180, 0x4c7e, {0x8e, 0x3f, 0xee, 0x73, 0x33, 0xa7, 0xa4, 0x83}};
}  // namespace

// The first call, with a zero output size, returns the needed length including the terminating
// NUL, because a source length of -1 means the source is NUL-terminated. The second call fills the
// buffer, and the resize drops the NUL. For example, "abc" gives n = 4 and a result of length 3.
// The conversion uses the ANSI code page, and a failed length query returns an empty string.
std::wstring ToWide(const std::string& text) {
  int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, out.data(), n);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

// The memory DC is torn down before the window goes, and the global is cleared only if it still
// points here.
ImagePreview::~ImagePreview() {
  DeleteMemoryDc();
  ReleaseImage();
  if (hwnd_) DestroyWindow(hwnd_);
  if (g_previewView == this) g_previewView = nullptr;
}

// Creates the child window with both scroll styles and accepts dropped files. When creation fails
// it returns false and skips the initial 100×100 scroll size.
bool ImagePreview::CreateIn(HWND parent, int id, const RECT& r) {
  if (!Create("KqImagePreview", "", WS_CHILD | WS_VISIBLE | WS_BORDER | WS_HSCROLL | WS_VSCROLL,
              WS_EX_ACCEPTFILES, r.left, r.top, r.right - r.left, r.bottom - r.top, parent,
              reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), CS_DBLCLKS))
    return false;
  OnInitialUpdate();
  return true;
}

void ImagePreview::OnInitialUpdate() { SetScrollSizes(100, 100); }

RECT ImagePreview::Client() const {
  RECT c{};
  GetClientRect(hwnd_, &c);
  return c;
}

void ImagePreview::ReleaseImage() { image_.reset(); }

// The original bitmap is selected back first, because GDI will not delete a bitmap that is still
// selected into a DC. All three handles are then nulled, so a second call does nothing.
void ImagePreview::DeleteMemoryDc() {
  if (memDc_) {
    SelectObject(memDc_, memOld_);
    DeleteDC(memDc_);
  }
  if (memBitmap_) DeleteObject(memBitmap_);
  memDc_ = nullptr;
  memBitmap_ = nullptr;
  memOld_ = nullptr;
}

void ImagePreview::RedrawNow() {
  if (hwnd_) RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
}

// --- scrolling ----------------------------------------------------------------------------

void ImagePreview::SetScrollSizes(int cx, int cy) {
  // Negative sizes become 0, and a zero size never needs a bar in UpdateBars.
  total_ = {cx < 0 ? 0 : cx, cy < 0 ? 0 : cy};
  UpdateBars();
}

void ImagePreview::UpdateBars() {
  if (!hwnd_ || inBars_) return;
  inBars_ = true;  // showing a bar resizes the client, which lays the bars out again
  RECT c = Client();
  LONG style = GetWindowLongA(hwnd_, GWL_STYLE);
  // The client size as if no bars were shown: the width of each bar the style says is visible is
  // added back.
  int fullW = c.right + ((style & WS_VSCROLL) ? GetSystemMetrics(SM_CXVSCROLL) : 0);
  int fullH = c.bottom + ((style & WS_HSCROLL) ? GetSystemMetrics(SM_CYHSCROLL) : 0);
  // A bar is needed when the content exceeds the full area. When only one bar is needed, it takes
  // room from the other direction, so the other direction is checked again against the smaller
  // area. For example, with a full area of 500×400, content of 490×600 and a bar width of 17,
  // needV is true, and 490 > 483 then makes needH true as well.
  bool needH = total_.width > fullW, needV = total_.height > fullH;
  if (needV && !needH) needH = total_.width > fullW - GetSystemMetrics(SM_CXVSCROLL);
  if (needH && !needV) needV = total_.height > fullH - GetSystemMetrics(SM_CYHSCROLL);
  int viewW = fullW - (needV ? GetSystemMetrics(SM_CXVSCROLL) : 0);
  int viewH = fullH - (needH ? GetSystemMetrics(SM_CYHSCROLL) : 0);
  auto clamp = [](int v, int most) { return v < 0 ? 0 : (v > most ? most : v); };
  // The position stays within 0..total−view on an axis with a bar and is reset to 0 on an axis
  // without one.
  pos_.x = needH ? clamp(pos_.x, total_.width - viewW) : 0;
  pos_.y = needV ? clamp(pos_.y, total_.height - viewH) : 0;
  SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
  // A range of 0..total−1 with a page equal to the visible size makes the thumb's largest position
  // total−view, matching the clamp above.
  si.nMax = needH ? total_.width - 1 : 0;
  si.nPage = needH ? static_cast<UINT>(viewW) : 0;
  si.nPos = pos_.x;
  SetScrollInfo(hwnd_, SB_HORZ, &si, FALSE);
  si.nMax = needV ? total_.height - 1 : 0;
  si.nPage = needV ? static_cast<UINT>(viewH) : 0;
  si.nPos = pos_.y;
  SetScrollInfo(hwnd_, SB_VERT, &si, FALSE);
  ShowScrollBar(hwnd_, SB_HORZ, needH);
  ShowScrollBar(hwnd_, SB_VERT, needV);
  inBars_ = false;
  // No erase is asked for: WM_ERASEBKGND is swallowed and OnDraw paints the whole client.
  InvalidateRect(hwnd_, nullptr, FALSE);
}

// Clamps against the current client size, which already excludes visible bars. An axis whose bar
// style is off stays at 0. An unchanged position returns without repainting. Otherwise the thumbs
// move and UpdateWindow repaints at once, so a drag follows the mouse.
void ImagePreview::ScrollToPosition(Position p) {
  RECT c = Client();
  auto clamp = [](int v, int most) { return v < 0 ? 0 : (v > most ? most : v); };
  LONG style = GetWindowLongA(hwnd_, GWL_STYLE);
  p.x = (style & WS_HSCROLL) ? clamp(p.x, total_.width - c.right) : 0;
  p.y = (style & WS_VSCROLL) ? clamp(p.y, total_.height - c.bottom) : 0;
  if (p.x == pos_.x && p.y == pos_.y) return;
  pos_ = p;
  SetScrollPos(hwnd_, SB_HORZ, pos_.x, TRUE);
  SetScrollPos(hwnd_, SB_VERT, pos_.y, TRUE);
  InvalidateRect(hwnd_, nullptr, FALSE);
  UpdateWindow(hwnd_);
}

void ImagePreview::OnScroll(int bar, WORD code) {
  RECT c = Client();
  int total = bar == SB_HORZ ? total_.width : total_.height;
  // For a 2000-pixel total, a page is 200 and a line is 20. For a 50-pixel total, a page is 5 and
  // a line is raised to 1.
  int page = total / 10, line = page / 10;  // the default page and line sizes
  if (line < 1) line = 1;
  int view = bar == SB_HORZ ? c.right : c.bottom;
  int cur = bar == SB_HORZ ? pos_.x : pos_.y;
  switch (code) {
    case SB_LINEUP: cur -= line; break;
    case SB_LINEDOWN: cur += line; break;
    case SB_PAGEUP: cur -= page; break;
    case SB_PAGEDOWN: cur += page; break;
    case SB_TOP: cur = 0; break;
    // This can go negative or past the range; ScrollToPosition clamps it.
    case SB_BOTTOM: cur = total - view; break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: {
      // The thumb position is read from SCROLLINFO rather than from the message, whose position
      // word holds only 16 bits.
      SCROLLINFO si{sizeof si, SIF_TRACKPOS, 0, 0, 0, 0, 0};
      GetScrollInfo(hwnd_, bar, &si);
      cur = si.nTrackPos;
      break;
    }
    // Other codes, such as SB_ENDSCROLL, leave the position as it is.
    default: return;
  }
  ScrollToPosition(bar == SB_HORZ ? Position{cur, pos_.y} : Position{pos_.x, cur});
}

// --- what is shown ------------------------------------------------------------------------

void ImagePreview::Show(const std::string& path, int index, int pageNumber) {
  // Releases the old image first. For a file that exists, it loads the Image from the path, picks
  // a page frame, takes the size from the file list entry and lets ApplyZoomMode set scroll sizes
  // and repaint.
  ReleaseImage();
  shown_ = path;
  index_ = static_cast<int16_t>(index);
  // The pane is blanked and repainted before the modal message, so the stale picture does not show
  // behind it.
  if (!FileExists(path)) {
    imageWidth_ = imageHeight_ = 0;
    SetScrollSizes(0, 0);
    shown_.clear();
    RedrawNow();
    MessageBoxA(hwnd_, g_texts.Text(32).c_str(), "", MB_OK);
    return;
  }
  image_ = std::make_unique<Gdiplus::Image>(ToWide(path).c_str());
  // Page 1 selects frame 0. A pageNumber of 0 leaves the Image on its default frame.
  if (pageNumber > 0) image_->SelectActiveFrame(&kFrameDimensionPage, static_cast<UINT>(pageNumber - 1));
  const auto& files = g_state.fileList;
  imageWidth_ = imageHeight_ = 0;
  // A negative or out-of-range index leaves both sizes at 0, and OnDraw then paints nothing for
  // the picture.
  if (index >= 0 && static_cast<size_t>(index) < files.size()) {
    imageWidth_ = files[static_cast<size_t>(index)].width;
    imageHeight_ = files[static_cast<size_t>(index)].length;
  }
  ApplyZoomMode();
}

void ImagePreview::ShowListItem(const std::string& path, int index) { Show(path, index, 0); }

void ImagePreview::ShowMultiPageItem(int index, const std::string& path, int pageNumber) {
  // Page numbers below 1 are raised to 1, so a frame is always selected explicitly here.
  Show(path, index, pageNumber < 1 ? 1 : pageNumber);
}

void ImagePreview::ShowTransferBuffer(const PageRecord& page, uint32_t compressedBytes) {
  // Only uncompressed 1-, 8- or 24-bit pages whose buffer holds the header plus every row are
  // shown. Any other input returns early and leaves the previous preview in place.
  if (compressedBytes != 0 || page.buffer.empty()) return;  // not previewed
  const int bpp = page.bitsPerPixel;
  if (bpp != 1 && bpp != 8 && bpp != 24) return;
  // 1-bit rows pack 8 pixels into each byte, rounding up: width 1700 gives 213 bytes. 24-bit at
  // width 1700 gives 5100 bytes. The products are 64-bit, so a huge page cannot wrap the size
  // check.
  const uint64_t rowBytes = bpp == 1 ? (uint64_t{page.width} + 7) / 8 : uint64_t{page.width} * (bpp / 8);
  const uint64_t header = TiffHeaderLength(bpp), need = header + rowBytes * page.length;
  if (page.width == 0 || page.length == 0 || page.buffer.size() < need) return;
  struct {
    BITMAPINFOHEADER h;
    RGBQUAD colors[256];
  } bi{};
  // The DIB's row stride, used for biSizeImage and when CopyRowsToDib copies the packed rows into
  // the bitmap.
  const uint32_t stride = DibStride(page.width, bpp);
  bi.h.biSize = sizeof(BITMAPINFOHEADER);
  bi.h.biWidth = static_cast<LONG>(page.width);
  bi.h.biHeight = static_cast<LONG>(page.length);  // bottom-up
  bi.h.biPlanes = 1;
  bi.h.biBitCount = static_cast<WORD>(bpp);
  bi.h.biCompression = BI_RGB;
  bi.h.biSizeImage = stride * page.length;
  // For 1-bit pages, index 0 stays black from the zero initialisation and index 1 is white. For
  // 8-bit pages, the palette is a 256-step grey ramp.
  if (bpp == 1) bi.colors[1] = RGBQUAD{255, 255, 255, 0};
  if (bpp == 8)
    for (int i = 0; i < 256; ++i) bi.colors[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
  HBITMAP bitmap = nullptr;
  // The row copy can throw bad_alloc. Every failure path frees the new bitmap and returns before
  // the old memory DC is touched.
  try {
    std::vector<unsigned char> rows(page.buffer.begin() + static_cast<ptrdiff_t>(header),
                                    page.buffer.begin() + static_cast<ptrdiff_t>(need));
    void* bits = nullptr;
    bitmap = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap || !bits) {
      if (bitmap) DeleteObject(bitmap);
      return;  // the previous preview stays
    }
    CopyRowsToDib(page.width, page.length, rows.data(), static_cast<unsigned char*>(bits), stride, bpp);
  } catch (const std::bad_alloc&) {
    if (bitmap) DeleteObject(bitmap);
    return;
  }
  // The old DC is torn down only once the new bitmap is complete. The original selection is kept
  // in memOld_ for DeleteMemoryDc.
  DeleteMemoryDc();
  memDc_ = CreateCompatibleDC(nullptr);
  memBitmap_ = bitmap;
  memOld_ = SelectObject(memDc_, bitmap);
  imageWidth_ = page.width;
  imageHeight_ = page.length;
  // OnDraw recognises this name and draws from memDc_. image_ is left as it was.
  shown_ = kTransferredPageName;
  // At actual size, the scroll area is the page's pixel size. When fitted, the scroll area is
  // zero, so no bars show.
  if (g_state.actualSizeMode)
    SetScrollSizes(static_cast<int>(page.width), static_cast<int>(page.length));
  else
    SetScrollSizes(0, 0);
  RedrawNow();
}

// Loads a dropped file and takes its size from the Image itself, not from the file list. When GDI+
// reports a failure or a zero dimension, shown_ and the scroll sizes stay as they were.
void ImagePreview::LoadFile(const std::string& path) {
  ReleaseImage();
  image_ = std::make_unique<Gdiplus::Image>(ToWide(path).c_str());
  imageWidth_ = image_->GetLastStatus() == Gdiplus::Ok ? image_->GetWidth() : 0;
  imageHeight_ = image_->GetLastStatus() == Gdiplus::Ok ? image_->GetHeight() : 0;
  if (imageWidth_ && imageHeight_) {
    shown_ = kDroppedFileName;
    ApplyZoomMode();
  }
}

// The cursor is the open hand only at actual size with something shown. pan_ comes from PanExtent
// for the image and client sizes, and ScrollExtent turns it into scroll sizes. The method runs
// again on every WM_SIZE.
void ImagePreview::ApplyZoomMode() {
  if (!hwnd_) return;
  const bool actual = g_state.actualSizeMode == 1;
  cursor_ = actual && !shown_.empty() ? kCursorOpenHand : kCursorNormal;
  if (shown_.empty()) return;
  RECT c = Client();
  pan_ = PanExtent(imageWidth_, imageHeight_, c.right, c.bottom);
  Extent s = ScrollExtent(pan_, actual);
  SetScrollSizes(s.width, s.height);
  RedrawNow();
}

// Clear keeps image_ and the memory DC and only blanks the pane. Reset also releases image_.
void ImagePreview::Clear() {
  if (!hwnd_) return;
  shown_.clear();
  SetScrollSizes(0, 0);
  RedrawNow();
}

void ImagePreview::Refresh() {
  if (!hwnd_) return;
  RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  InvalidateRect(hwnd_, nullptr, TRUE);
  InvalidateRect(hwnd_, nullptr, FALSE);
}

void ImagePreview::Reset() {
  ReleaseImage();
  shown_.clear();
  SetScrollSizes(0, 0);
  RedrawNow();
}

// Frees both picture sources but keeps shown_. A transferred-page name then finds no memDc_ in
// OnDraw and paints grey.
void ImagePreview::ReleaseTransferBuffer() {
  if (!hwnd_) return;
  DeleteMemoryDc();
  ReleaseImage();
}

// --- drawing ------------------------------------------------------------------------------

void ImagePreview::FillGrey(HDC dc, int left, int top, int right, int bottom) {
  // Empty or inverted rectangles are skipped. This happens when the picture covers the full width
  // or height.
  if (right <= left || bottom <= top) return;
  RECT r{left, top, right, bottom};
  HBRUSH b = CreateSolidBrush(kGrey);
  FillRect(dc, &r, b);
  DeleteObject(b);
}

// Paints every client pixel itself, because erasing is suppressed. In fitted mode, FitPicture
// gives a size at the origin, and the band beside it or below it is painted grey. At actual size,
// the picture sits at the negative scroll offset, a full-height strip to its right is painted
// grey, and a bottom strip up to its right edge is painted grey.
void ImagePreview::OnDraw(HDC dc) {
  RECT c = Client();
  const int W = c.right, H = c.bottom;
  // COLORONCOLOR drops rows and columns when shrinking instead of blending them.
  SetStretchBltMode(dc, COLORONCOLOR);
  if (shown_.empty()) {
    FillGrey(dc, 0, 0, W, H);
    return;
  }
  if (imageWidth_ == 0 || imageHeight_ == 0) return;
  const bool actual = g_state.actualSizeMode == 1;
  const int w = static_cast<int>(imageWidth_), l = static_cast<int>(imageHeight_);
  const int ox = -pos_.x, oy = -pos_.y;  // the scroll position shifts the picture
  // The picture is chosen by what is shown, not by the saving mode: a dropped or listed file
  // with saving off is still drawn from its file.
  if (ShowsTransferredPage(shown_)) {
    if (!memDc_) {
      FillGrey(dc, 0, 0, W, H);
      return;
    }
    if (!actual) {
      FitLayout f = FitPicture(W, H, imageWidth_, imageHeight_);
      StretchBlt(dc, 0, 0, f.width, f.height, memDc_, 0, 0, w, l, SRCCOPY);
      if (f.bandBelow) FillGrey(dc, 0, f.height, W, H);
      else FillGrey(dc, f.width, 0, W, H);
    } else {
      // With an 800×600 client, a 1000×500 page and pos_ (100,0): ox = −100 and ox+w = 900, so the
      // right fill is empty and the bottom band runs from y = 500 to 600 across x = 0..800.
      BitBlt(dc, ox, oy, w, l, memDc_, 0, 0, SRCCOPY);
      FillGrey(dc, ox + w, 0, W, H);
      FillGrey(dc, 0, oy + l, ox + w < W ? ox + w : W, H);
    }
    return;
  }
  if (!image_) {
    FillGrey(dc, 0, 0, W, H);
    return;
  }
  bool failed = false;
  {
    Gdiplus::Graphics g(dc);
    // Nearest-neighbour keeps scanned pixels sharp when scaled, like COLORONCOLOR on the memory
    // path.
    g.SetInterpolationMode(Gdiplus::InterpolationModeNearestNeighbor);
    // Pixel centres on half coordinates: otherwise a scaled-up image leaves half a source
    // pixel unpainted along its right and bottom edges.
    g.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
    if (!actual) {
      FitLayout f = FitPicture(W, H, imageWidth_, imageHeight_);
      bool drawn = g.DrawImage(image_.get(), Gdiplus::Rect(0, 0, f.width, f.height)) == Gdiplus::Ok;
      // Flushing sends the GDI+ drawing before the GDI fills on the same DC.
      g.Flush();
      if (!drawn) FillGrey(dc, 0, 0, W, H);  // a file GDI+ cannot read leaves an empty pane
      else if (f.bandBelow) FillGrey(dc, 0, f.height, W, H);
      else FillGrey(dc, f.width, 0, W, H);
    } else {
      // When the draw fails at actual size, no band is filled. The main frame is asked to switch
      // to fit-page after the Graphics object is gone.
      failed = g.DrawImage(image_.get(), Gdiplus::Rect(ox, oy, w, l)) != Gdiplus::Ok;
      g.Flush();
      if (!failed) {
        FillGrey(dc, ox + w, 0, W, H);
        FillGrey(dc, 0, oy + l, ox + w < W ? ox + w : W, H);
      }
    }
  }
  if (failed && g_mainFrame) g_mainFrame->OnFitPage();  // cannot be drawn at actual size
}

// --- messages -----------------------------------------------------------------------------

LRESULT ImagePreview::OnMessage(UINT msg, WPARAM wp, LPARAM lp) {
  // Read once for each message and used by the drag, hover and wheel cases.
  const bool actual = g_state.actualSizeMode == 1;
  switch (msg) {
    case WM_ERASEBKGND:
      return TRUE;  // OnDraw paints every pixel
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd_, &ps);
      OnDraw(dc);
      EndPaint(hwnd_, &ps);
      return 0;
    }
    case WM_HSCROLL:
      // Only the scroll code is passed on; OnScroll reads the thumb position itself.
      OnScroll(SB_HORZ, LOWORD(wp));
      return 0;
    case WM_VSCROLL:
      OnScroll(SB_VERT, LOWORD(wp));
      return 0;
    case WM_SETCURSOR:
      // The hand cursors apply only over the client area. Over the border and the bars, default
      // handling picks the cursor.
      if (LOWORD(lp) == HTCLIENT && (cursor_ == kCursorOpenHand || cursor_ == kCursorClosedHand)) {
        int id = cursor_ == kCursorOpenHand ? IDR_OPEN_HAND : IDR_CLOSED_HAND;
        SetCursor(LoadCursorA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(id)));
        return TRUE;
      }
      return Default(msg, wp, lp);
    case WM_LBUTTONDOWN:
      // Drags start only at actual size. The cursor is confined to the pane until the button is
      // released or the window is destroyed.
      if (actual) {
        dragging_ = true;
        SetCursor(LoadCursorA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDR_CLOSED_HAND)));
        last_ = {GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
        cursor_ = kCursorClosedHand;
        RECT r = Client();
        // The RECT is treated as two POINTs and converted to screen coordinates, which ClipCursor
        // needs.
        MapWindowPoints(hwnd_, nullptr, reinterpret_cast<POINT*>(&r), 2);
        ClipCursor(&r);
      }
      return Default(msg, wp, lp);
    case WM_LBUTTONUP:
      if (dragging_) {
        dragging_ = false;
        cursor_ = kCursorOpenHand;
        SetCursor(LoadCursorA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDR_OPEN_HAND)));
        ClipCursor(nullptr);
      }
      return Default(msg, wp, lp);
    case WM_MOUSEMOVE: {
      Position now{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      if (dragging_) {
        cursor_ = kCursorClosedHand;
        // DragScroll turns the move since last_ into a new position within pan_. last_ is updated
        // on every move, so each step uses only the latest delta.
        ScrollToPosition(DragScroll(pos_, last_, now, pan_));
        last_ = now;
      } else if (actual) {
        RECT c = Client();
        // HoverCursor picks the cursor from the mouse point, the client size and the scroll bar
        // sizes.
        cursor_ = HoverCursor(now.x, now.y, c.right, c.bottom, GetSystemMetrics(SM_CXVSCROLL),
                              GetSystemMetrics(SM_CYVSCROLL));
      }
      return Default(msg, wp, lp);
    }
    case WM_MOUSEWHEEL: {
      int delta = GET_WHEEL_DELTA_WPARAM(wp);
      if (actual) {
        // At actual size, WheelExtraPixels may add its own vertical shift before the usual step
        // below.
        int extra = WheelExtraPixels(delta);
        if (extra) ScrollToPosition({pos_.x, pos_.y + extra});
      }
      // The scroll view's own wheel step: three lines a notch.
      if (GetWindowLongA(hwnd_, GWL_STYLE) & WS_VSCROLL) {
        // With a 3000-pixel height, the line is 30, so one notch up (delta 120) moves the view by
        // −90 pixels.
        int line = total_.height / 100 > 0 ? total_.height / 100 : 1;
        ScrollToPosition({pos_.x, pos_.y - delta * 3 * line / WHEEL_DELTA});
      }
      return 0;
    }
    case WM_SIZE:
      // The bars are laid out for the new client size first, and then the zoom layout is
      // recomputed for it.
      UpdateBars();
      ApplyZoomMode();
      return 0;
    case WM_DROPFILES: {
      HDROP drop = reinterpret_cast<HDROP>(wp);
      // A null buffer makes the call return the name's length without the NUL. Only the first
      // dropped file is used.
      UINT n = DragQueryFileA(drop, 0, nullptr, 0);
      std::string name(n + 1, '\0');
      DragQueryFileA(drop, 0, name.data(), n + 1);
      name.resize(n);
      DWORD attr = GetFileAttributesA(name.c_str());  // all ones for a missing name
      // All ones includes the directory bit, so a missing name is skipped like a folder.
      if (!(attr & FILE_ATTRIBUTE_DIRECTORY)) LoadFile(name);
      // Reached on every path, so the drop handle is always freed.
      DragFinish(drop);
      return 0;
    }
    case WM_NCDESTROY:
      // Removes any drag clip if the window goes away while a drag is under way.
      ClipCursor(nullptr);
      return Default(msg, wp, lp);
    default:
      return Default(msg, wp, lp);
  }
}

// --- the document view --------------------------------------------------------------------

DocumentView::~DocumentView() {
  // The browser is closed before the window that hosts it is destroyed.
  browser_.Close();
  if (hwnd_) DestroyWindow(hwnd_);
  if (g_htmlView == this) g_htmlView = nullptr;
}

bool DocumentView::CreateIn(HWND parent, int id, const RECT& r) {
  // WS_CLIPCHILDREN keeps the grey WM_PAINT fill from drawing over the browser child.
  if (!Create("KqDocumentView", "", WS_CHILD | WS_VISIBLE | WS_BORDER | WS_CLIPCHILDREN, 0, r.left,
              r.top, r.right - r.left, r.bottom - r.top, parent,
              reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), CS_DBLCLKS))
    return false;
  browser_.Open(hwnd_);  // without it the view only paints its grey
  return true;
}

void DocumentView::ShowFile(const std::string& path) {
  // The address is kept in url_ and as the window text before navigation.
  url_ = DocumentViewUrl(path);
  SetWindowTextA(hwnd_, url_.c_str());
  browser_.Navigate(url_);
  InvalidateRect(hwnd_, nullptr, FALSE);
}

LRESULT DocumentView::OnMessage(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_ERASEBKGND:
      return TRUE;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd_, &ps);
      RECT c;
      GetClientRect(hwnd_, &c);
      HBRUSH b = CreateSolidBrush(kGrey);
      FillRect(dc, &c, b);
      DeleteObject(b);
      EndPaint(hwnd_, &ps);
      return 0;
    }
    case WM_SIZE: {
      RECT c;
      GetClientRect(hwnd_, &c);
      // The browser always covers the full client area; the grey shows only where it does not.
      browser_.Resize(c);
      return 0;
    }
    default:
      return Default(msg, wp, lp);
  }
}

}  // namespace capture::win
