// What the Wine tests of Tamrisk.exe share: one copy of the program with its language file and
// scenario, window searches, text of other processes' windows, screen grabs.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture_test_support.h"

namespace capture_wine {

// The folder of the running test executable, kept with its trailing separator; Instance copies the
// program and the fake TWAIN_32.DLL from here.
inline std::string ExeFolder() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string s = path;
  // With no separator in the path, npos + 1 wraps to 0 and the result is empty.
  return s.substr(0, s.find_last_of("\\/") + 1);
}

// Counts matches including overlapping ones, since each search restarts one character after the
// last match; "aa" in "aaa" gives 2.
inline int CountOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

// Polls until the condition holds; generous, so a slow machine only waits longer.
inline bool WaitFor(const std::function<bool()>& done, int seconds = 60) {
  // Checks every 50 ms, so the default 60 seconds allows 1200 tries.
  for (int i = 0; i < seconds * 20; ++i) {
    if (done()) return true;
    Sleep(50);
  }
  // One last check after time runs out, so a condition that turns true during the final sleep
  // still counts.
  return done();
}

// The send is timed, so a hung target gives up after 5 seconds and leaves the buffer empty; text
// is cut at 511 characters plus the terminator.
inline std::wstring Text(HWND h) {
  wchar_t buf[512] = {};
  SendMessageTimeoutW(h, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(buf), SMTO_ABORTIFHUNG, 5000, nullptr);
  return buf;
}

// Class names longer than 127 characters are cut.
inline std::wstring ClassOf(HWND h) {
  wchar_t buf[128] = {};
  GetClassNameW(h, buf, 128);
  return buf;
}

// Rows come back in index order; a count of zero or an error code (negative) leaves the result
// empty.
inline std::vector<std::wstring> ListRows(HWND list, bool combo) {
  std::vector<std::wstring> rows;
  LRESULT n = SendMessageW(list, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < n; ++i) {
    wchar_t buf[256] = {};
    SendMessageW(list, combo ? CB_GETLBTEXT : LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf));
    rows.push_back(buf);
  }
  return rows;
}

// EnumChildWindows walks grandchildren too, so this is the nth matching descendant counted from 0,
// or nullptr when fewer exist.
inline HWND FindChild(HWND parent, const wchar_t* cls, int nth = 0) {
  struct Search {
    const wchar_t* cls;
    int nth;
    HWND found;
  } s{cls, nth, nullptr};
  EnumChildWindows(parent, [](HWND h, LPARAM lp) -> BOOL {
    auto* s = reinterpret_cast<Search*>(lp);
    // nth is only counted down on a class match, thanks to the short-circuit, so nth = 1 skips the
    // first match and returns the second; returning FALSE stops the walk.
    if (ClassOf(h) == s->cls && s->nth-- == 0) {
      s->found = h;
      return FALSE;
    }
    return TRUE;
  }, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

// The message text of a box: its one static control with text (the other holds the icon).
inline std::wstring BoxText(HWND box) {
  // The loop ends when FindChild finds no ith Static, which gives an empty string for a box with
  // no text.
  for (int i = 0; HWND s = FindChild(box, L"Static", i); ++i)
    if (!Text(s).empty()) return Text(s);
  return L"";
}

// The window of a process whose class and (when given) title match.
inline HWND TopWindow(DWORD pid, const wchar_t* cls, const wchar_t* title = nullptr) {
  // Only top-level windows are walked; hidden ones are skipped, so a window not yet shown is not
  // found, and a given title must equal the window text exactly.
  struct Search {
    DWORD pid;
    const wchar_t* cls;
    const wchar_t* title;
    HWND found;
  } s{pid, cls, title, nullptr};
  EnumWindows([](HWND h, LPARAM lp) -> BOOL {
    auto* s = reinterpret_cast<Search*>(lp);
    DWORD owner = 0;
    GetWindowThreadProcessId(h, &owner);
    if (owner == s->pid && IsWindowVisible(h) && ClassOf(h) == s->cls &&
        (!s->title || Text(h) == s->title)) {
      s->found = h;
      return FALSE;
    }
    return TRUE;
  }, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

// The window's screen area as bottom-up BMP rows; false while nothing is drawn yet.
inline bool Grab(HWND h, int& w, int& hgt, std::vector<char>& bits) {
  // The copy is clipped to the primary screen's size.
  RECT win, screenRect{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}, r;
  GetWindowRect(h, &win);
  IntersectRect(&r, &win, &screenRect);  // a maximised frame reaches past the screen's edges
  w = r.right - r.left;
  hgt = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi{};
  // A positive height makes the DIB bottom-up, the row order a BMP file stores, and 24 bits per
  // pixel stores blue, green, red.
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), w, hgt, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  void* dib = nullptr;
  HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &dib, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(mem, 0, 0, w, hgt, screen, r.left, r.top, SRCCOPY);
  // Ensures the BitBlt has finished before the DIB memory is read.
  GdiFlush();
  // Rows are padded to a multiple of 4 bytes: a 101-pixel row takes 303 bytes, rounded up to 304.
  size_t size = ((static_cast<size_t>(w) * 3 + 3) & ~size_t{3}) * static_cast<size_t>(hgt);
  bits.assign(static_cast<char*>(dib), static_cast<char*>(dib) + size);
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  // Any non-zero byte counts as drawn; a grab that is all zero, as from a screen still black,
  // reports false.
  return std::any_of(bits.begin(), bits.end(), [](char c) { return c != 0; });
}

// Writes the window as a 24-bit BMP, kept in the build folder as a test artefact.
inline void Screenshot(HWND h, const std::string& path) {
  int w = 0, hgt = 0;
  std::vector<char> bits;
  // Forces a full repaint of the window, its frame and children before each grab, for up to 10
  // seconds; if nothing is ever drawn, the last grab is still written.
  WaitFor([&] {
    RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
    return Grab(h, w, hgt, bits);
  }, 10);
  // 0x4D42 is the BMP "BM" signature, and the pixel data starts right after both headers.
  BITMAPINFOHEADER ih{sizeof ih, w, hgt, 1, 24, BI_RGB, static_cast<DWORD>(bits.size()), 0, 0, 0, 0};
  BITMAPFILEHEADER fh{0x4D42, static_cast<DWORD>(sizeof fh + sizeof ih + bits.size()), 0, 0,
                      static_cast<DWORD>(sizeof fh + sizeof ih)};
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&fh), sizeof fh);
  out.write(reinterpret_cast<const char*>(&ih), sizeof ih);
  out.write(bits.data(), static_cast<std::streamsize>(bits.size()));
}

// One copy of the program in a folder of its own, with its language file and scenario.
class Instance {
 public:
  // The folder is named after the test under KQ_TEST_TMP, or the current folder, and receives
  // fresh copies of the program and the fake source.
  Instance(const std::string& name, const std::string& ini, const std::string& scenario = "") {
    const char* tmp = std::getenv("KQ_TEST_TMP");
    folder_ = std::string(tmp ? tmp : ".") + "\\" + name + "\\";
    CreateDirectoryA(folder_.c_str(), nullptr);
    for (const char* f : {"Tamrisk.exe", "TWAIN_32.DLL"})
      CopyFileA((ExeFolder() + f).c_str(), (folder_ + f).c_str(), FALSE);
    // Both are deleted first: an empty ini writes no file, and a leftover ini or call log from an
    // earlier run would otherwise be read.
    DeleteFileA(Ini().c_str());
    DeleteFileA(CallLog().c_str());
    if (!ini.empty()) std::ofstream(Ini(), std::ios::binary) << ini;
    // The scenario file is always written, empty when none is given.
    std::ofstream(folder_ + "scenario.txt", std::ios::binary) << scenario;
  }
  // A program still running when the test ends is killed with exit code 9, so it does not outlive
  // the test.
  ~Instance() {
    if (process_.hProcess) {
      if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(process_.hProcess, 9);
      CloseHandle(process_.hProcess);
      CloseHandle(process_.hThread);
    }
  }
  bool Start(const std::string& args = "") {
    // The fake source finds its scenario and log through these variables; a null environment in
    // CreateProcessA passes the test's own, so they must be set before the process starts.
    SetEnvironmentVariableA("FAKE_TWAIN_SCENARIO", (folder_ + "scenario.txt").c_str());
    SetEnvironmentVariableA("FAKE_TWAIN_LOG", CallLog().c_str());
    std::string cmd = "\"" + folder_ + "Tamrisk.exe\" " + args;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    // The instance folder is the working folder, so relative paths the program opens resolve
    // there.
    return CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, folder_.c_str(), &si,
                          &process_) != 0;
  }
  // 0 until Start has succeeded.
  DWORD Pid() const { return process_.dwProcessId; }
  // The exit code once the program has ended, or STILL_ACTIVE.
  DWORD WaitExit(int seconds = 30) {
    // Waits up to the given seconds, 30 by default, before reading the code.
    WaitForSingleObject(process_.hProcess, static_cast<DWORD>(seconds) * 1000);
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process_.hProcess, &code);
    return code;
  }
  std::string Ini() const { return folder_ + "KqTamrisk_lng.ini"; }
  std::string CallLog() const { return folder_ + "calls.log"; }
  // Read fresh from disk on each call; tests note its size before an action and search only what
  // follows.
  std::string Calls() const { return ReadWholeFile(CallLog()); }
  std::string Folder() const { return folder_; }
  std::string IniValue(const char* section, const char* key) const {
    char buf[260] = {};
    GetPrivateProfileStringA(section, key, "<none>", buf, sizeof buf, Ini().c_str());
    return buf;
  }
  // A visible dialog-class window of this process with exactly this title, or nullptr after 60
  // seconds without one.
  HWND WaitDialog(const wchar_t* title) {
    HWND h = nullptr;
    WaitFor([&] { return (h = TopWindow(Pid(), L"#32770", title)) != nullptr; });
    return h;
  }
  // nullptr if no visible frame window of this process appears within 60 seconds.
  HWND WaitFrame() {
    HWND h = nullptr;
    WaitFor([&] { return (h = TopWindow(Pid(), L"KqTamriskFrame")) != nullptr; });
    return h;
  }

 private:
  std::string folder_;
  PROCESS_INFORMATION process_{};
};

// A button press as the dialog sees it, whichever window is active.
inline void Click(HWND dialog, int id) {
  // Posted rather than sent, so it returns at once even when the press opens a modal loop; callers
  // wait for the effect separately.
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

// Tests append further keys after this text, so its last line ends in CRLF.
inline constexpr char kQuietIni[] = "[UI]\r\nshowagain=1\r\n";

// The key is the USERNAME environment value plus "_Path"; if that variable is unset, the buffer
// stays zeroed and the key is just "_Path".
inline std::string UserPathKey() {
  char name[256] = {};
  GetEnvironmentVariableA("USERNAME", name, sizeof name);
  return std::string(name) + "_Path";
}

// Removes the files directly in a folder (a scan folder left by an earlier run).
inline void EmptyFolder(const std::string& folder) {
  WIN32_FIND_DATAA fd;
  // A missing folder returns at once; subfolders and their contents are left untouched.
  HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileA((folder + "\\" + fd.cFileName).c_str());
  } while (FindNextFileA(h, &fd));
  FindClose(h);
}

// Memory in another process, for the control messages whose data a pointer carries.
class Remote {
 public:
  // Opens the process that owns the window and commits read-write memory there; if either step
  // fails, at_ stays nullptr.
  Remote(HWND window, size_t bytes) : size_(bytes) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (process_)
      at_ = static_cast<char*>(VirtualAllocEx(process_, nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  }
  ~Remote() {
    if (at_) VirtualFreeEx(process_, at_, 0, MEM_RELEASE);
    if (process_) CloseHandle(process_);
  }
  Remote(const Remote&) = delete;
  Remote& operator=(const Remote&) = delete;
  // The address is valid only in the other process, to be passed in messages and never
  // dereferenced here.
  char* At(size_t offset = 0) const { return at_ + offset; }
  void Put(const void* data, size_t n, size_t offset = 0) {
    // Copies are clamped to the block: writing 600 bytes at offset 100 of a 512-byte block copies
    // 412.
    WriteProcessMemory(process_, at_ + offset, data, std::min(n, size_ - offset), nullptr);
  }
  void Get(void* data, size_t n, size_t offset = 0) const {
    ReadProcessMemory(process_, at_ + offset, data, std::min(n, size_ - offset), nullptr);
  }

 private:
  HANDLE process_ = nullptr;
  char* at_ = nullptr;
  size_t size_;
};

// Gives up after 10 seconds, or at once on a hung target, and returns 0 then; the ANSI variant is
// used, so string replies are narrow.
inline LRESULT SendWait(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  DWORD_PTR r = 0;
  SendMessageTimeoutA(h, msg, wp, lp, SMTO_ABORTIFHUNG, 10000, &r);
  return static_cast<LRESULT>(r);
}

inline std::string ListItemText(HWND list, int index) {
  // The LVITEMA and its text share one remote block, the struct at offset 0 and pszText pointing
  // just past it, so the list writes the text where Get reads it.
  Remote mem(list, sizeof(LVITEMA) + 512);
  LVITEMA item{};
  item.iSubItem = 0;
  item.pszText = mem.At(sizeof item);
  item.cchTextMax = 511;
  mem.Put(&item, sizeof item);
  char zero = 0;
  // The first text byte is zeroed, so a list that writes nothing gives an empty string.
  mem.Put(&zero, 1, sizeof item);
  SendWait(list, LVM_GETITEMTEXTA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(mem.At()));
  char text[512] = {};
  mem.Get(text, 511, sizeof item);
  return text;
}

inline RECT ListItemRect(HWND list, int index, int part) {
  Remote mem(list, sizeof(RECT));
  // LVM_GETITEMRECT takes the wanted part, such as LVIR_ICON, from the left field; the reply is in
  // the list's client coordinates.
  RECT r{part, 0, 0, 0};
  mem.Put(&r, sizeof r);
  SendWait(list, LVM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(mem.At()));
  mem.Get(&r, sizeof r);
  return r;
}

inline void SetListItemState(HWND list, int index, UINT state, UINT mask) {
  Remote mem(list, sizeof(LVITEMA));
  LVITEMA item{};
  // Only the bits in mask change: the same value for both sets them, and a state of 0 clears them.
  item.state = state;
  item.stateMask = mask;
  mem.Put(&item, sizeof item);
  SendWait(list, LVM_SETITEMSTATE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(mem.At()));
}

inline std::string StatusText(HWND status) {
  Remote mem(status, 1024);
  char zero[1] = {0};
  // Part 0 is read into a remote buffer pre-set to an empty string, so a bar that writes nothing
  // yields "".
  mem.Put(zero, 1);
  SendWait(status, SB_GETTEXTA, 0, reinterpret_cast<LPARAM>(mem.At()));
  char text[1024] = {};
  mem.Get(text, 1023);
  return text;
}

// The screen pixels of a window's client area as 0xRRGGBB, top-down rows.
inline std::vector<uint32_t> GrabClient(HWND h, int& w, int& hgt) {
  RECT c{};
  GetClientRect(h, &c);
  POINT origin{0, 0};
  ClientToScreen(h, &origin);
  w = c.right;
  hgt = c.bottom;
  std::vector<uint32_t> out(static_cast<size_t>(w) * static_cast<size_t>(hgt));
  // A zero-sized client area returns an empty vector without touching the screen; GrabWhen treats
  // that as not ready.
  if (out.empty()) return out;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi{};
  // A negative height makes the 32-bit DIB top-down, so index y * w + x is row y from the top.
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -hgt, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* dib = nullptr;
  HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &dib, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(mem, 0, 0, w, hgt, screen, origin.x, origin.y, SRCCOPY);
  GdiFlush();
  const uint32_t* px = static_cast<const uint32_t*>(dib);
  for (size_t i = 0; i < out.size(); ++i) out[i] = px[i] & 0xFFFFFF;
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return out;
}

// A grab once the program's drawing has reached the screen: Wine shows a window's pixels a
// moment after they are drawn, so the grab is repeated until `ready` holds or time runs out.
template <class Ready>
std::vector<uint32_t> GrabWhen(HWND h, int& w, int& hgt, Ready ready) {
  std::vector<uint32_t> px;
  // Retries for up to 10 seconds; after that, the last grab is returned even if ready never held,
  // so callers check the result again.
  WaitFor([&] {
    px = GrabClient(h, w, hgt);
    return !px.empty() && ready(px);
  }, 10);
  return px;
}

}  // namespace capture_wine
