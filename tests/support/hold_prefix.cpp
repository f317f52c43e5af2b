// Keeps the Wine prefix and its desktop up: for a whole test run (started by the Wine fixture)
// and within the broker test. As soon as no ordinary program runs, Wine ends its services
// (they count as system processes), and once no ordinary program has a window, it closes the
// desktop with every window on it, the service's too; the SCM-started service would lose its
// window between two steps of the test.
//   hold_prefix KEEP [NAME...]
// owns a hidden window, and one whose class and title are each NAME, while the file KEEP
// exists (at most three hours, should nobody remove it), and writes KEEP + ".held" once its
// windows are up.
#include <windows.h>

#include <string>
#include <vector>

namespace {

HWND MakeWindow(const char* name) {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = &::DefWindowProcA;
  wc.hInstance = ::GetModuleHandleA(nullptr);
  wc.lpszClassName = name;
  ::RegisterClassA(&wc);
  return ::CreateWindowExA(0, name, name, WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr,
                           wc.hInstance, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string keep = argv[1];
  const std::string held = keep + ".held";
  std::vector<HWND> windows;
  windows.push_back(MakeWindow("KqHoldPrefix"));
  for (int i = 2; i < argc; ++i) windows.push_back(MakeWindow(argv[i]));
  for (HWND w : windows)
    if (!w) return 1;
  HANDLE h = ::CreateFileA(held.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 1;
  ::CloseHandle(h);
  for (int i = 0; i < 3 * 60 * 60 * 10; ++i) {
    if (::GetFileAttributesA(keep.c_str()) == INVALID_FILE_ATTRIBUTES) break;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    MSG msg;
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&msg);
  }
  for (HWND w : windows) ::DestroyWindow(w);
  ::DeleteFileA(held.c_str());
  return 0;
}
