// A thin window layer over Win32: one object per window, messages handled in plain switch
// statements, a pre-translate chain in the message loops, modal dialogs with their own loop.
#pragma once

#include <windows.h>

namespace capture::win {

class Window {
 public:
  virtual ~Window();
  HWND Handle() const { return hwnd_; }
  static Window* FromHandle(HWND hwnd);
  // Seen by the loops before dispatch for every message whose window is this one or a
  // descendant; true consumes the message.
  virtual bool PreTranslate(MSG&) { return false; }
  // A notification the parent hands back to the control that sent it; true when handled.
  virtual bool OnReflectedNotify(NMHDR*, LRESULT&) { return false; }

 protected:
  // Creates a window of a class registered once per name, bound to this object.
  bool Create(const char* className, const char* title, DWORD style, DWORD exStyle, int x, int y,
              int w, int h, HWND parent, HMENU menuOrId, UINT classStyle = CS_DBLCLKS,
              HBRUSH background = nullptr, HICON icon = nullptr);
  // Takes over an existing control's window procedure.
  void Subclass(HWND hwnd);
  virtual LRESULT OnMessage(UINT msg, WPARAM wp, LPARAM lp);
  LRESULT Default(UINT msg, WPARAM wp, LPARAM lp);

  HWND hwnd_ = nullptr;

 private:
  static LRESULT CALLBACK Proc(HWND, UINT, WPARAM, LPARAM);
  static LRESULT CALLBACK SubclassProc(HWND, UINT, WPARAM, LPARAM);
  WNDPROC previous_ = nullptr;
};

class Dialog : public Window {
 public:
  // Runs the dialog of this resource in its own loop with the owner disabled; the result of
  // EndDialog, or -1 when it could not be created.
  INT_PTR DoModal(HWND owner, int resourceId);
  void EndDialog(INT_PTR result);

 protected:
  virtual BOOL OnInitDialog() { return TRUE; }
  virtual void OnOK() { EndDialog(IDOK); }
  virtual void OnCancel() { EndDialog(IDCANCEL); }
  // Unhandled messages return FALSE, as a dialog procedure does.
  virtual INT_PTR OnDialogMessage(UINT msg, WPARAM wp, LPARAM lp);
  HWND Item(int id) const { return GetDlgItem(hwnd_, id); }

 private:
  static INT_PTR CALLBACK DialogProc(HWND, UINT, WPARAM, LPARAM);
  LRESULT OnMessage(UINT, WPARAM, LPARAM) override { return 0; }
  bool ended_ = false;
  INT_PTR result_ = 0;
};

// Offers the message to msg.hwnd's objects and then its parents'; true when one consumed it.
bool PreTranslateChain(MSG& msg);
// The main loop: until WM_QUIT; returns its code.
int RunMessageLoop();

// The wait cursor for a scope.
class WaitCursor {
 public:
  WaitCursor() : old_(SetCursor(LoadCursor(nullptr, IDC_WAIT))) {}
  ~WaitCursor() { SetCursor(old_); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

 private:
  HCURSOR old_;
};

}  // namespace capture::win
