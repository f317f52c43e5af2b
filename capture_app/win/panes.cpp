/*
 * Implements the panes of the main frame. FixedSplitter places two child windows side by side with
 * a 6-pixel divider that the user drags unless tracking is off, and it passes the panes' WM_NOTIFY
 * messages back to them. CenteredLabel paints its text centred in its parent's font. ThumbnailView
 * subclasses a list-view control and owns the TwainSession created in OnInitialUpdate, which must
 * run before Scan or Setup; it drives both through the shared g_state and g_mainFrame.
 */
#include <windows.h>
#include <windowsx.h>

#include "main_frame.h"

namespace capture::win {

ThumbnailView* g_listView = nullptr;

bool FixedSplitter::CreateIn(HWND parent, int id) {
  return Create("KqFixedSplitter", "", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 0, 0, 0, parent,
                reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), CS_DBLCLKS,
                reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
}

void FixedSplitter::SetPanes(HWND left, HWND right) {
  leftPane_ = left;
  rightPane_ = right;
  Layout();
}

void FixedSplitter::SetLeftWidth(int w) {
  // A drag past the splitter's left edge gives a negative x, which is clamped to 0.
  left_ = w < 0 ? 0 : w;
  Layout();
}

void FixedSplitter::Layout() {
  RECT r;
  GetClientRect(hwnd_, &r);
  // The right pane starts after the divider: a left_ of 140 puts it at x 146, and its width is
  // clamped to 0 when the client is narrower.
  int right = left_ + kBar;
  if (leftPane_) MoveWindow(leftPane_, 0, 0, left_, r.bottom, TRUE);
  if (rightPane_) MoveWindow(rightPane_, right, 0, r.right - right > 0 ? r.right - right : 0, r.bottom, TRUE);
}

LRESULT FixedSplitter::OnMessage(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_SIZE:
      Layout();
      return 0;
    case WM_NOTIFY: {
      // The panes' own notifications go back to them, as a framework reflects them.
      auto* hdr = reinterpret_cast<NMHDR*>(lp);
      LRESULT result = 0;
      // A sender that maps to a Window and claims the notification gets its result returned; other
      // senders get the default handling.
      if (Window* pane = FromHandle(hdr->hwndFrom))
        if (pane->OnReflectedNotify(hdr, result)) return result;
      return Default(msg, wp, lp);
    }
    case WM_LBUTTONDOWN:
      if (!tracking_) return 0;  // locked: no drag
      if (OnDivider(GET_X_LPARAM(lp))) {
        dragging_ = true;
        // Capture keeps the mouse moves and the button release coming while the pointer is outside
        // the splitter.
        SetCapture(hwnd_);
      }
      return 0;
    case WM_MOUSEMOVE:
      if (!tracking_) return 0;  // locked: no resize cursor either
      if (dragging_ || OnDivider(GET_X_LPARAM(lp))) SetCursor(LoadCursor(nullptr, IDC_SIZEWE));
      if (dragging_) SetLeftWidth(GET_X_LPARAM(lp));
      return 0;
    case WM_LBUTTONUP:
      if (dragging_) {
        dragging_ = false;
        ReleaseCapture();
      }
      return 0;
    case WM_SETCURSOR:
      // The resize cursor comes only from mouse-move handling; elsewhere the arrow.
      if (LOWORD(lp) == HTCLIENT && reinterpret_cast<HWND>(wp) == hwnd_) {
        SetCursor(LoadCursor(nullptr, IDC_ARROW));
        return TRUE;
      }
      return Default(msg, wp, lp);
    default:
      return Default(msg, wp, lp);
  }
}

bool CenteredLabel::CreateIn(HWND parent, const std::string& text, RECT r, int id) {
  return Create("KqCenteredLabel", text.c_str(), WS_CHILD | WS_VISIBLE | SS_NOTIFY, 0, r.left, r.top,
                r.right - r.left, r.bottom - r.top, parent,
                reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)));
}

LRESULT CenteredLabel::OnMessage(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_ERASEBKGND:
      SetBkMode(reinterpret_cast<HDC>(wp), TRANSPARENT);
      return Default(msg, wp, lp);
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd_, &ps);
      char text[256] = {};
      GetWindowTextA(hwnd_, text, sizeof text);
      // The parent's font, here the format toolbar's, is selected both for measuring and for
      // drawing, and the old font is restored afterwards.
      HFONT font = reinterpret_cast<HFONT>(SendMessageA(GetParent(hwnd_), WM_GETFONT, 0, 0));
      HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
      SetBkMode(dc, TRANSPARENT);
      SIZE size{};
      int len = lstrlenA(text);
      GetTextExtentPoint32A(dc, text, len, &size);
      RECT r;
      GetClientRect(hwnd_, &r);
      Point p = CenteredTextOrigin(r.right, r.bottom, size.cx, size.cy);
      TextOutA(dc, p.x, p.y, text, len);
      if (old) SelectObject(dc, old);
      EndPaint(hwnd_, &ps);
      return 0;
    }
    default:
      return Default(msg, wp, lp);
  }
}

bool ThumbnailView::CreateIn(HWND parent, int id) {
  HWND h = CreateWindowExA(0, WC_LISTVIEWA, "",
                           WS_CHILD | WS_VISIBLE | WS_BORDER | LVS_ICON | LVS_SINGLESEL |
                               LVS_SHOWSELALWAYS | LVS_AUTOARRANGE,
                           0, 0, 140, 100, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                           GetModuleHandleA(nullptr), nullptr);
  if (!h) return false;
  // Subclass hooks the list-view so its messages reach OnMessage; g_listView points at this view
  // from then on.
  Subclass(h);
  g_listView = this;
  return true;
}

void ThumbnailView::OnInitialUpdate() {
  WaitCursor wait;
  g_state.acquireRunning = 0;
  // The session needs the view's window, so this call must follow CreateIn and come before OnScan
  // or OnSetup, which both use session_.
  session_ = std::make_unique<TwainSession>(manager_, host_, g_state, hwnd_);
  images_ = ImageList_Create(80, 80, ILC_COLOR24, 0, 1);
  ListView_SetImageList(hwnd_, images_, LVSIL_NORMAL);
  ListView_SetBkColor(hwnd_, RGB(148, 148, 148));
  ListView_SetTextBkColor(hwnd_, RGB(148, 148, 148));
  ListView_SetTextColor(hwnd_, RGB(0, 255, 0));
  SetWindowTextA(GetAncestor(hwnd_, GA_ROOT),
                 WindowTitle(g_state.title, g_scannerChoice.scannerName).c_str());
}

void ThumbnailView::Clear() {
  ListView_DeleteAllItems(hwnd_);
  if (images_) ImageList_RemoveAll(images_);
  g_state.fileList.clear();
}

void ThumbnailView::OnScan() {
  const std::string& name = g_scannerChoice.scannerName;
  if (name.empty()) return;
  WaitCursor wait;
  g_mainFrame->ShowRightPane(1);
  if (g_previewView) g_previewView->ReleaseTransferBuffer();
  // The toolbar is read before the saving check below, because it sets the savingOn that the check
  // depends on. With saving off, the list starts empty.
  g_mainFrame->ReadToolbarSettings();
  g_state.twainHiddenMode = 1;
  if (!g_state.saveOptions.savingOn) {
    Clear();
    g_mainFrame->ShowRightPane(1);
  }
  CreateFolderPath(g_state.saveOptions.folder);
  // The writable check may replace the folder and prefix, so the next file number is looked up
  // only afterwards, in the folder actually used.
  g_mainFrame->CheckSaveFolderWritable();
  uint64_t next = FindNextFileNumber(g_state.saveOptions.folder, g_state.saveOptions.prefix);
  g_state.documentNumber = next;
  g_state.fileCounter = next;
  // acquireRunning keeps a second Scan from starting another acquisition while one is running.
  if (!g_state.acquireRunning) {
    g_state.acquireRunning = 1;
    session_->Acquire(name);
  }
}

void ThumbnailView::OnSetup() {
  const std::string& name = g_scannerChoice.scannerName;
  if (name.empty()) return;
  WaitCursor wait;
  g_state.twainHiddenMode = 1;
  session_->ShowSourceSetup(name);
}

LRESULT ThumbnailView::OnMessage(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_DESTROY) session_.reset();  // the session lives as long as the view
  return Default(msg, wp, lp);
}

bool ThumbnailView::PreTranslate(MSG& msg) {
  // Every message for the list's window is passed to the TWAIN session first; none is consumed
  // here.
  if (session_ && msg.hwnd == hwnd_) session_->ProcessMessage(&msg);
  return false;
}

}  // namespace capture::win
