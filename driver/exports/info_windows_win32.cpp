// The information windows: a message box with the attached-process count and the build time,
// and a window listing the supported models that runs its own message loop until closed.
#include <windows.h>

#include "core/wrappers.h"
#include "exports/info_windows.h"
#include "rm305xt/rm305xt.h"

namespace {

constexpr char kClassName[] = "KqDrv2006Dlg";
constexpr int kListId = 7001;
// Child, visible, both scroll bars, string items, in insertion order.
constexpr DWORD kListStyle = 0x50300040;

HINSTANCE g_listInstance = nullptr;

void FillList(HWND window) {
  RECT client;
  GetClientRect(window, &client);
  HWND list = CreateWindowExA(0, "LISTBOX", nullptr, kListStyle, 0, 0, client.right,
                              client.bottom, window,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(kListId)),
                              g_listInstance, nullptr);
  if (!list) return;
  for (const std::string& item : SupportedDeviceItems())
    SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
}

LRESULT CALLBACK SupportDevicesWndProc(HWND window, UINT message, WPARAM wParam,
                                       LPARAM lParam) {
  switch (message) {
    case WM_SHOWWINDOW:
      // A later show with the list present changes nothing.
      if (wParam && !GetDlgItem(window, kListId)) FillList(window);
      break;
    case WM_SIZE:
      if (HWND list = GetDlgItem(window, kListId))
        MoveWindow(list, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
      return 0;
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

extern "C" {

int32_t ShowInfo(void* owner) {
  const std::string text = InfoText(AttachedProcessCount(), __DATE__, __TIME__);
  return MessageBoxA(static_cast<HWND>(owner), text.c_str(), "Info", MB_OK);
}

int32_t ShowSupportDevices(void*, void* instance) {
  g_listInstance = static_cast<HINSTANCE>(instance);
  WNDCLASSA wc = {};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = &SupportDevicesWndProc;
  wc.hInstance = g_listInstance;
  wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(5));
  wc.lpszClassName = kClassName;
  // Registered while a list is shown: that list is the only one.
  if (!RegisterClassA(&wc)) return 0;
  HWND window = CreateWindowExA(0, kClassName, "Supported Device List", WS_OVERLAPPEDWINDOW,
                                CW_USEDEFAULT, CW_USEDEFAULT, 300, 200, nullptr, nullptr,
                                g_listInstance, nullptr);
  if (window) {
    ShowWindow(window, SW_SHOW);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
  // Unregistered again, so the list can be shown again in this process.
  UnregisterClassA(kClassName, g_listInstance);
  return 0;
}

}  // extern "C"
