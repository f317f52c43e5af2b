/*
 * Binds each Win32 window to a Window object stored in a window property. The binding is made at
 * creation, when Proc picks the object up at WM_NCCREATE from the create parameter, or by
 * subclassing an existing control, when SubclassProc keeps the old procedure for Default. Messages
 * then reach the object's OnMessage, and the binding is dropped at WM_NCDESTROY or in the
 * destructor. Dialogs bind at WM_INITDIALOG and are run by DoModal in their own loop until
 * EndDialog sets a flag. Both loops first offer each message to PreTranslateChain, which walks
 * from the target window up through its child-window parents.
 */
#include "window.h"

#include <set>
#include <string>

namespace capture::win {
namespace {
// DialogProc stores under the same literal, so FromHandle finds dialogs too.
constexpr char kObjectProp[] = "KqWindowObject";
}

Window::~Window() {
  // A window that outlives its object is unbound and given back its old procedure, so later
  // messages do not reach a deleted object.
  if (hwnd_) {
    RemovePropA(hwnd_, kObjectProp);
    if (previous_) SetWindowLongPtrA(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous_));
  }
}

Window* Window::FromHandle(HWND hwnd) {
  return static_cast<Window*>(GetPropA(hwnd, kObjectProp));
}

bool Window::Create(const char* className, const char* title, DWORD style, DWORD exStyle, int x,
                    int y, int w, int h, HWND parent, HMENU menuOrId, UINT classStyle,
                    HBRUSH background, HICON icon) {
  // Registration is remembered per class name for the whole process, so later calls with the same
  // name reuse the first call's style, background and icon.
  static std::set<std::string> registered;
  HINSTANCE inst = GetModuleHandleA(nullptr);
  if (!registered.count(className)) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.style = classStyle;
    wc.lpfnWndProc = Proc;
    wc.hInstance = inst;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = background;
    wc.hIcon = icon;
    wc.lpszClassName = className;
    if (!RegisterClassExA(&wc)) return false;
    registered.insert(className);
  }
  // This object is the create parameter, and Proc binds it at WM_NCCREATE.
  return CreateWindowExA(exStyle, className, title, style, x, y, w, h, parent, menuOrId, inst,
                         this) != nullptr;
}

void Window::Subclass(HWND hwnd) {
  hwnd_ = hwnd;
  SetPropA(hwnd, kObjectProp, this);
  previous_ = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SubclassProc)));
}

LRESULT Window::OnMessage(UINT msg, WPARAM wp, LPARAM lp) { return Default(msg, wp, lp); }

LRESULT Window::Default(UINT msg, WPARAM wp, LPARAM lp) {
  if (previous_) return CallWindowProcA(previous_, hwnd_, msg, wp, lp);
  return DefWindowProcA(hwnd_, msg, wp, lp);
}

LRESULT CALLBACK Window::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  Window* self = FromHandle(hwnd);
  // Messages that come before WM_NCCREATE find no object and go to DefWindowProcA.
  if (!self && msg == WM_NCCREATE) {
    self = static_cast<Window*>(reinterpret_cast<CREATESTRUCTA*>(lp)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetPropA(hwnd, kObjectProp, self);
  }
  if (!self) return DefWindowProcA(hwnd, msg, wp, lp);
  LRESULT r = self->OnMessage(msg, wp, lp);
  if (msg == WM_NCDESTROY) {
    RemovePropA(hwnd, kObjectProp);
    self->hwnd_ = nullptr;
  }
  return r;
}

LRESULT CALLBACK Window::SubclassProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  Window* self = FromHandle(hwnd);
  if (!self) return DefWindowProcA(hwnd, msg, wp, lp);
  // The old procedure is restored and the object unbound before the last message is passed on, so
  // the control finishes its own teardown.
  if (msg == WM_NCDESTROY) {
    WNDPROC prev = self->previous_;
    SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(prev));
    RemovePropA(hwnd, kObjectProp);
    self->hwnd_ = nullptr;
    self->previous_ = nullptr;
    return CallWindowProcA(prev, hwnd, msg, wp, lp);
  }
  return self->OnMessage(msg, wp, lp);
}

INT_PTR Dialog::DoModal(HWND owner, int resourceId) {
  ended_ = false;
  result_ = -1;
  // The dialog is created modeless; its modality comes from disabling the owner and running this
  // loop.
  HWND dlg = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(resourceId), owner,
                                DialogProc, reinterpret_cast<LPARAM>(this));
  if (!dlg) return -1;
  if (owner) EnableWindow(owner, FALSE);
  ShowWindow(dlg, SW_SHOW);
  MSG msg;
  bool quit = false;
  int quitCode = 0;
  while (!ended_) {
    BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    // On WM_QUIT (0) or an error (-1) the loop leaves, and a WM_QUIT is posted again after cleanup
    // so the outer loop also ends, with the same code.
    if (got <= 0) {
      quit = got == 0;
      quitCode = static_cast<int>(msg.wParam);
      break;
    }
    if (PreTranslateChain(msg)) continue;
    if (hwnd_ && IsDialogMessageA(hwnd_, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  // The owner is enabled again before the dialog is destroyed, so activation can return to it.
  if (owner) {
    EnableWindow(owner, TRUE);
    SetActiveWindow(owner);
  }
  if (hwnd_) DestroyWindow(hwnd_);
  if (quit) PostQuitMessage(quitCode);
  return result_;
}

void Dialog::EndDialog(INT_PTR result) {
  result_ = result;
  ended_ = true;
}

INT_PTR Dialog::OnDialogMessage(UINT msg, WPARAM wp, LPARAM) {
  // The base class handles IDOK, IDCANCEL and WM_CLOSE through the overridable handlers, with
  // close counting as cancel.
  switch (msg) {
    case WM_INITDIALOG:
      return OnInitDialog();
    case WM_COMMAND:
      if (LOWORD(wp) == IDOK) {
        OnOK();
        return TRUE;
      }
      if (LOWORD(wp) == IDCANCEL) {
        OnCancel();
        return TRUE;
      }
      return FALSE;
    case WM_CLOSE:
      OnCancel();
      return TRUE;
    default:
      return FALSE;
  }
}

INT_PTR CALLBACK Dialog::DialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  Dialog* self = static_cast<Dialog*>(FromHandle(hwnd));
  if (!self && msg == WM_INITDIALOG) {
    self = reinterpret_cast<Dialog*>(lp);
    self->hwnd_ = hwnd;
    SetPropA(hwnd, "KqWindowObject", self);
  }
  if (!self) return FALSE;
  INT_PTR r = self->OnDialogMessage(msg, wp, lp);
  if (msg == WM_NCDESTROY) {
    RemovePropA(hwnd, "KqWindowObject");
    self->hwnd_ = nullptr;
  }
  return r;
}

bool PreTranslateChain(MSG& msg) {
  for (HWND h = msg.hwnd; h; h = GetParent(h)) {
    if (Window* w = Window::FromHandle(h)) {
      if (w->PreTranslate(msg)) return true;
    }
    // The walk stops at the first window without WS_CHILD, whose GetParent would be its owner.
    if (!(GetWindowLongPtrA(h, GWL_STYLE) & WS_CHILD)) break;  // not on to an owner
  }
  return false;
}

int RunMessageLoop() {
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    if (PreTranslateChain(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  // When GetMessageA returns 0, wParam holds the WM_QUIT exit code.
  return static_cast<int>(msg.wParam);
}

}  // namespace capture::win
