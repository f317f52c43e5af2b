// The driver's side of the broker connection under Windows: the service window found by name,
// the process's receive thread with its hidden client window, and WM_COPYDATA.
#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>

#include "core/log.h"
#include "usb/broker_client.h"

namespace broker {
namespace {

// One instance serves the whole process. service_ is set by FindServiceWindow and read by Send and
// Run; window_ and ready_ are written by the receive thread and read by ReceiverReady; the two
// mutexes guard the thread handle and the chosen name.
class Win32Channel : public ClientChannel {
 public:
  bool FindServiceWindow() override {
    // The window is looked up with the service name as both class and title. A miss stores null,
    // so Send fails until a later lookup finds it.
    HWND h = ::FindWindowA(kServiceWindowName, kServiceWindowName);
    service_.store(h);
    return h != nullptr;
  }

  bool StartReceiver() override {
    std::lock_guard<std::mutex> lock(threadMutex_);
    // The thread's handle says whether it still runs: one that ended at once, even before
    // CreateThread returned, is started again.
    if (thread_ && ::WaitForSingleObject(thread_, 0) == WAIT_TIMEOUT) {
      LogPrintf(1, "hServiceMessageProcessThread != NULL");
      return true;
    }
    LogPrintf(1, "NULL==hServiceMessageProcessThread");
    // The handle of an ended thread is closed before a new one is made, so handles do not pile up.
    if (thread_) {
      ::CloseHandle(thread_);
      thread_ = nullptr;
    }
    DWORD id = 0;
    // The thread receives this channel, a function-local static that lives until the process
    // exits.
    thread_ = ::CreateThread(nullptr, 0, &Win32Channel::ThreadProc, this, 0, &id);
    if (!thread_) {
      ::MessageBoxA(nullptr, "CreateKqThread Failed", "", MB_OK);
      return false;
    }
    return true;
  }

  bool ReceiverReady() override {
    HWND window = window_.load();
    // Ready only while the thread is in its message loop and its window still exists; ready_ is
    // set only after the announcement step.
    return ready_.load() && window && ::IsWindow(window);
  }

  std::string ReceiverName() override {
    std::lock_guard<std::mutex> lock(nameMutex_);
    return name_;
  }

  bool Send(uint32_t code, const void* data, size_t size) override {
    HWND service = service_.load();
    // SendMessageA returns only after the service's window procedure has handled the message, so
    // data need only stay valid for this call. A true result does not mean the service accepted
    // it.
    if (!service || !::IsWindow(service)) return false;
    COPYDATASTRUCT cds;
    cds.dwData = code;
    cds.cbData = static_cast<DWORD>(size);
    cds.lpData = const_cast<void*>(data);
    ::SendMessageA(service, WM_COPYDATA, reinterpret_cast<WPARAM>(::GetCurrentProcess()),
                   reinterpret_cast<LPARAM>(&cds));
    return true;
  }

  void WaitReceiverEnd(uint32_t ms) override {
    std::lock_guard<std::mutex> lock(threadMutex_);
    // A wait that times out leaves the handle open. It is closed only when the thread ends within
    // ms.
    if (thread_ && ::WaitForSingleObject(thread_, ms) == WAIT_OBJECT_0) {
      ::CloseHandle(thread_);
      thread_ = nullptr;
    }
  }

  void Sleep(uint32_t ms) override { ::Sleep(ms); }

 private:
  static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    LogPrintf(1, "message = %04X", msg);
    switch (msg) {
      case WM_CREATE:
        return 0;
      case WM_DESTROY:
        ::PostQuitMessage(0);
        return 0;
      case WM_COPYDATA: {
        const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        // Each WM_COPYDATA is offered to the process reply slot. Only an accepted command record
        // is decoded again, for the log line.
        if (cds && ProcessReplySlot().Offer(static_cast<uint32_t>(cds->dwData), cds->lpData,
                                            cds->cbData) &&
            cds->dwData == kCodeCommand) {
          ServiceMessage m;
          DecodeServiceMessage(cds->lpData, cds->cbData, &m);
          LogPrintf(1, "nDeviceCount = %d,icmd = %d,nBytes = %d", m.nDeviceCount, m.iCmd,
                    static_cast<int>(m.nBytes));
        }
        return 0;
      }
      default:
        return ::DefWindowProcA(hwnd, msg, wParam, lParam);
    }
  }

  static DWORD WINAPI ThreadProc(void* arg) {
    static_cast<Win32Channel*>(arg)->Run();
    return 0;
  }

  HWND CreateClientWindow(const std::string& name) {
    WNDCLASSA wc = {};
    // The class is registered under the window's own name, so each numbered client has its own
    // class and FindWindowA can match both class and title.
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = &Win32Channel::WndProc;
    wc.hInstance = ::GetModuleHandleA(nullptr);
    wc.hCursor = ::LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    wc.lpszClassName = name.c_str();
    ::RegisterClassA(&wc);
    return ::CreateWindowExA(0, name.c_str(), name.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                             CW_USEDEFAULT, 300, 200, nullptr, nullptr, wc.hInstance, nullptr);
  }

  void Run() {
    LogPrintf(1, "=>In ServiceMessageProcessThreadProc");
    // Tries numbers 0 through 98 and takes the first one no window uses. If all are taken, the
    // loop ends with the name for 98.
    std::string name = ClientWindowName(0);
    for (int n = 0; n <= kMaxClientWindowNumber; ++n) {
      name = ClientWindowName(n);
      if (!::FindWindowA(name.c_str(), name.c_str())) {
        LogPrintf(1, "!FindWindow, %d", static_cast<int>(::GetLastError()));
        LogPrintf(1, "change name done %s", name.c_str());
        break;
      }
      LogPrintf(1, "FindWindow find it, change name to %s", ClientWindowName(n + 1).c_str());
    }
    {
      std::lock_guard<std::mutex> lock(nameMutex_);
      name_ = name;
    }
    HWND window = CreateClientWindow(name);
    if (!window) {
      // Unregisters the class and tries once more, so a class already registered under this name
      // does not block the second attempt.
      LogPrintf(1, "Failed to create message-only window,%d", static_cast<int>(::GetLastError()));
      ::UnregisterClassA(name.c_str(), ::GetModuleHandleA(nullptr));
      window = CreateClientWindow(name);
      if (!window)
        LogPrintf(1, "Failed to create message-only window,%d",
                  static_cast<int>(::GetLastError()));
    }
    if (window) {
      LogPrintf(1, "CreateWindow done");
      ::ShowWindow(window, SW_HIDE);
      window_.store(window);
      COPYDATASTRUCT cds;
      cds.dwData = kCodeWindow;
      cds.cbData = static_cast<DWORD>(kAnnounceLength);
      cds.lpData = const_cast<char*>(kAnnounceText);
      // The announcement goes only to the service window known at this moment. If none was found
      // it is not sent, yet the thread still becomes ready.
      if (HWND service = service_.load())
        ::SendMessageA(service, WM_COPYDATA, reinterpret_cast<WPARAM>(::GetCurrentProcess()),
                       reinterpret_cast<LPARAM>(&cds));
      LogPrintf(1, "ready in while");
      ready_.store(true);
      MSG msg;
      // GetMessageA gives 0 on WM_QUIT, which WM_DESTROY posts, and -1 on error; either ends the
      // loop, after which ready_ and window_ are cleared.
      while (::GetMessageA(&msg, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
      }
      ready_.store(false);
      window_.store(nullptr);
    }
    ::UnregisterClassA(name.c_str(), ::GetModuleHandleA(nullptr));
    LogPrintf(1, "out while");
  }

  std::atomic<HWND> service_{nullptr};
  std::atomic<HWND> window_{nullptr};
  std::atomic<bool> ready_{false};
  std::mutex threadMutex_;  // guards thread_
  HANDLE thread_ = nullptr;
  std::mutex nameMutex_;
  std::string name_;
};

}  // namespace

ClientChannel& PlatformClientChannel() {
  static Win32Channel channel;
  return channel;
}

}  // namespace broker
