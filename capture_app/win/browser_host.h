// The system's web browser control, in place in a window of ours: the smallest OLE container
// it accepts (client site, in-place site and frame in one object).
#pragma once

#include <windows.h>

#include <string>

struct IOleObject;
struct IWebBrowser2;

namespace capture::win {

class BrowserHost {
 public:
  BrowserHost() = default;
  ~BrowserHost() { Close(); }
  BrowserHost(const BrowserHost&) = delete;
  BrowserHost& operator=(const BrowserHost&) = delete;
  // Creates the control in the window; false when the system has none (nothing is kept).
  bool Open(HWND window);
  bool IsOpen() const { return browser_ != nullptr; }
  bool Navigate(const std::string& url);
  void Resize(const RECT& r);
  void Close();

 private:
  class Site;
  Site* site_ = nullptr;
  IOleObject* object_ = nullptr;
  IWebBrowser2* browser_ = nullptr;
};

}  // namespace capture::win
