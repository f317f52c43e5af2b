/*
 * Creates a hidden window of class "Pocketra_Service", runs the thread's message loop, and hands
 * WM_COPYDATA and WM_DEVICECHANGE to the dispatcher held in g_dispatcher, which is set only while
 * RunServiceWindow runs. Win32Side is the dispatcher's way back out: it looks windows up by a name
 * used as both class and title, sends WM_COPYDATA and WM_CLOSE with a timeout, and keeps the last
 * Win32 error. StopServiceWindow ends the loop from another thread, either by closing the window,
 * whose WM_DESTROY posts the quit message, or by posting WM_QUIT to the thread.
 */
#include "broker_service/win/service_windows.h"

#include <windows.h>

namespace service {
namespace {

// A receiver that does not take an answer within this time is treated as gone, so one hung
// client cannot stall every other process.
constexpr UINT kSendTimeoutMs = 5000;

// Set by RunServiceWindow for the life of its loop and cleared after it, so messages arriving
// outside that span reach no dispatcher.
Dispatcher* g_dispatcher = nullptr;

class Win32Side : public WindowSide {
 public:
  bool RefreshServiceWindow() override {
    // On failure the Win32 error is kept for LastError, and HasServiceWindow turns false until a
    // later refresh finds the window.
    service_ = ::FindWindowA(broker::kServiceWindowName, broker::kServiceWindowName);
    if (!service_) error_ = ::GetLastError();
    return service_ != nullptr;
  }
  bool HasServiceWindow() const override { return service_ != nullptr; }
  uint32_t LastError() const override { return error_; }

  Window FindReceiver(const std::string& name) override {
    HWND h = ::FindWindowA(name.c_str(), name.c_str());
    if (!h) error_ = ::GetLastError();
    return reinterpret_cast<Window>(h);
  }

  bool SendCopyData(Window to, uint32_t code, const void* data, size_t size) override {
    COPYDATASTRUCT cds;
    cds.dwData = code;
    cds.cbData = static_cast<DWORD>(size);
    cds.lpData = const_cast<void*>(data);
    DWORD_PTR result = 0;
    // The service window goes as wParam so the receiver can tell the sender; it is null until
    // RefreshServiceWindow has found it. A hung receiver makes the call return at once, and a
    // timeout or failure gives false.
    return ::SendMessageTimeoutA(reinterpret_cast<HWND>(to), WM_COPYDATA,
                                 reinterpret_cast<WPARAM>(service_),
                                 reinterpret_cast<LPARAM>(&cds), SMTO_BLOCK | SMTO_ABORTIFHUNG,
                                 kSendTimeoutMs, &result) != 0;
  }

  bool SendClose(Window to) override {
    DWORD_PTR result = 0;
    return ::SendMessageTimeoutA(reinterpret_cast<HWND>(to), WM_CLOSE, 0, 0,
                                 SMTO_BLOCK | SMTO_ABORTIFHUNG, kSendTimeoutMs, &result) != 0;
  }

  void Sleep(uint32_t ms) override { ::Sleep(ms); }

 private:
  HWND service_ = nullptr;
  uint32_t error_ = 0;
};

LRESULT CALLBACK ServiceWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    // Posting quit makes GetMessageW return 0, which ends RunServiceWindow's loop.
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    case WM_CREATE:
      return 0;
    case WM_COPYDATA: {
      const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
      // The copied data is only valid during this call, so the dispatcher must take what it needs
      // before returning.
      if (g_dispatcher && cds)
        g_dispatcher->OnCopyData(static_cast<uint32_t>(cds->dwData), cds->lpData, cds->cbData);
      return 0;
    }
    case WM_DEVICECHANGE:
      // Sent, so the loop never sees it: the object is rebuilt here, once per message.
      if (g_dispatcher) g_dispatcher->OnDeviceChange();
      // TRUE also grants any query that a device-change broadcast makes.
      return TRUE;
    default:
      return ::DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

}  // namespace

WindowSide& Win32WindowSide() {
  static Win32Side side;
  return side;
}

void RunServiceWindow(Dispatcher& dispatcher, ServiceLog& log) {
  g_dispatcher = &dispatcher;
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSW wc = {};
  wc.lpfnWndProc = &ServiceWndProc;
  wc.hInstance = instance;
  wc.lpszClassName = L"Pocketra_Service";
  // A class left registered in this process makes registering fail; it is unregistered and
  // registered once more, and a second failure is only logged.
  if (!::RegisterClassW(&wc)) {
    ::UnregisterClassW(wc.lpszClassName, instance);
    if (!::RegisterClassW(&wc)) log.Line("Failed to register window class");
  }
  HWND window = ::CreateWindowExW(0, L"Pocketra_Service", L"Pocketra_Service",
                                  WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                  CW_USEDEFAULT, nullptr, nullptr, instance, nullptr);
  // Creation failure is only logged: the loop still runs, so a WM_QUIT posted to the thread still
  // ends it.
  if (!window) log.Line("Failed to create message-only window");
  else ::ShowWindow(window, SW_HIDE);

  MSG msg;
  // GetMessageW gives 0 on WM_QUIT and -1 on error; both end the loop.
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    log.Linef(ServiceLog::kNone, "msg.message=0x%04X", msg.message);
    // A posted device change reaches the window procedure through dispatch.
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  g_dispatcher = nullptr;
}

void StopServiceWindow(unsigned long serviceThreadId) {
  HWND window = ::FindWindowW(L"Pocketra_Service", L"Pocketra_Service");
  // The window is closed only when it belongs to the given thread; with no window, or one owned by
  // another thread, WM_QUIT goes straight to that thread.
  if (window && ::GetWindowThreadProcessId(window, nullptr) == serviceThreadId)
    ::PostMessageW(window, WM_CLOSE, 0, 0);
  else
    ::PostThreadMessageW(serviceThreadId, WM_QUIT, 0, 0);
}

}  // namespace service
