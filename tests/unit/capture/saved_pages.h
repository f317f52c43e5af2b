// What the Wine tests of saving share: Tamrisk.exe run once through a scan in a folder of its
// own, and the saved files decoded again (images by GDI+, PDF pages through the structural
// check) into pixels to compare.
#pragma once

#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "capture_wine_support.h"
#include "pdf_check.h"

namespace saved_pages {

using namespace Gdiplus::DllExports;

using capture_wine::ExeFolder;
using capture_wine::TopWindow;
using capture_wine::WaitFor;

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void Spill(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Pixels as red, green, blue bytes, top-down.
struct Rgb {
  int width = 0, height = 0;
  std::vector<unsigned char> px;
};

class Gdiplus_ {
 public:
  Gdiplus_() {
    Gdiplus::GdiplusStartupInput in;
    Gdiplus::GdiplusStartup(&token_, &in, nullptr);
  }
  ~Gdiplus_() { Gdiplus::GdiplusShutdown(token_); }

 private:
  ULONG_PTR token_ = 0;
};

// Every frame of an image file, decoded by GDI+.
inline std::vector<Rgb> Decode(const std::string& path) {
  std::vector<Rgb> frames;
  Gdiplus::GpBitmap* bmp = nullptr;
  if (GdipCreateBitmapFromFile(Wide(path).c_str(), &bmp) != Gdiplus::Ok) return frames;
  UINT count = 1;
  GUID page = Gdiplus::FrameDimensionPage;
  // A GIF has no page frames.
  if (GdipImageGetFrameCount(bmp, &page, &count) != Gdiplus::Ok || count == 0) count = 1;
  for (UINT f = 0; f < count; ++f) {
    if (count > 1) GdipImageSelectActiveFrame(bmp, &page, f);
    UINT w = 0, h = 0;
    GdipGetImageWidth(bmp, &w);
    GdipGetImageHeight(bmp, &h);
    Gdiplus::GpRect r(0, 0, static_cast<INT>(w), static_cast<INT>(h));
    Gdiplus::BitmapData d{};
    if (GdipBitmapLockBits(bmp, &r, Gdiplus::ImageLockModeRead, PixelFormat24bppRGB, &d) != Gdiplus::Ok) break;
    Rgb out{static_cast<int>(w), static_cast<int>(h), std::vector<unsigned char>(w * h * 3)};
    for (UINT y = 0; y < h; ++y) {
      const auto* row = static_cast<const unsigned char*>(d.Scan0) + static_cast<size_t>(y) * d.Stride;
      for (UINT x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) out.px[(y * w + x) * 3 + c] = row[x * 3 + 2 - c];
    }
    GdipBitmapUnlockBits(bmp, &d);
    frames.push_back(out);
  }
  GdipDisposeImage(bmp);
  return frames;
}

// A page image of a PDF as colour pixels; nothing for fax data, which GDI+ cannot read.
inline bool PdfPixels(const CheckedImage& im, const std::string& scratch, Rgb& out) {
  if (im.filter == "DCTDecode") {
    Spill(scratch, im.data);
    std::vector<Rgb> f = Decode(scratch);
    if (f.size() != 1) return false;
    out = f[0];
    return true;
  }
  if (!im.filter.empty() && im.filter != "FlateDecode") return false;
  const std::string data = ImageSamples(im);
  out = Rgb{im.width, im.height, std::vector<unsigned char>(static_cast<size_t>(im.width) * im.height * 3)};
  const int bpc = im.bitsPerComponent;
  const bool invert = im.dictionary.find("/Decode [1 0]") != std::string::npos;
  std::vector<unsigned char> palette;
  size_t hex = im.dictionary.find('<', im.dictionary.find("/Indexed"));
  if (im.colorSpace == "Indexed" && hex != std::string::npos)
    for (size_t i = hex + 1; im.dictionary[i] != '>'; i += 2)
      palette.push_back(static_cast<unsigned char>(std::stoi(im.dictionary.substr(i, 2), nullptr, 16)));
  const size_t comps = im.colorSpace == "DeviceRGB" ? 3 : 1;
  const size_t row = (static_cast<size_t>(im.width) * comps * bpc + 7) / 8;
  if (data.size() != row * im.height) return false;
  for (int y = 0; y < im.height; ++y)
    for (int x = 0; x < im.width; ++x)
      for (size_t c = 0; c < 3; ++c) {
        auto sample = [&](size_t i) {  // sample i of the line
          size_t bit = i * bpc;
          unsigned byte = static_cast<unsigned char>(data[y * row + bit / 8]);
          return (byte >> (8 - bpc - bit % 8)) & ((1u << bpc) - 1);
        };
        unsigned v;
        if (comps == 3) v = sample(x * 3 + c);
        else if (!palette.empty()) v = palette[sample(x) * 3 + c];
        else v = bpc == 1 ? (sample(x) ? 255 : 0) : sample(x);
        if (invert) v = 255 - v;
        out.px[(static_cast<size_t>(y) * im.width + x) * 3 + c] = static_cast<unsigned char>(v);
      }
  return true;
}

inline std::string TestFolder(const std::string& name) {
  const char* tmp = std::getenv("KQ_TEST_TMP");
  std::string f = std::string(tmp ? tmp : ".") + "\\" + name + "\\";
  CreateDirectoryA(f.c_str(), nullptr);
  return f;
}

// Tamrisk.exe in a folder of its own with the fake source and the chosen libraries (any files
// of the program's folder) beside it.
class Program {
 public:
  Program(const std::string& name, int formatRow, const std::vector<std::string>& libraries,
          const std::string& scenario)
      : folder_(TestFolder(name)) {
    for (const std::string& f : std::vector<std::string>{"Tamrisk.exe", "TWAIN_32.DLL", "Ve2VIR.dll",
                                                         "fpcreator_img.dll", "Lucidra.dll"})
      DeleteFileA((folder_ + f).c_str());
    std::vector<std::string> copy = {"Tamrisk.exe", "TWAIN_32.DLL"};
    copy.insert(copy.end(), libraries.begin(), libraries.end());
    // Linked where it can be: a run whose files stop at a size limit cannot copy the program.
    for (const std::string& f : copy)
      if (!CreateHardLinkA((folder_ + f).c_str(), (ExeFolder() + f).c_str(), nullptr))
        CopyFileA((ExeFolder() + f).c_str(), (folder_ + f).c_str(), FALSE);
    char user[256] = {};
    GetEnvironmentVariableA("USERNAME", user, sizeof user);
    Spill(folder_ + "KqTamrisk_lng.ini", "[UI]\r\nshowagain=1\r\nIDC_SaveFile=1\r\nIDC_FileFormat=" +
                                             std::to_string(formatRow) + "\r\n" + user + "_Path=" + Scans() +
                                             "Page\r\n[Default]\r\nScannerName=RM-305XT\r\n");
    Spill(folder_ + "scenario.txt", scenario);
    DeleteFileA((folder_ + "calls.log").c_str());
    // An earlier run's files would be taken as this run's and move the numbering on.
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((Scans() + "*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
      do DeleteFileA((Scans() + fd.cFileName).c_str());
      while (FindNextFileA(h, &fd));
      FindClose(h);
    }
  }
  ~Program() {
    if (pi_.hProcess) {
      if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi_.hProcess, 9);
      CloseHandle(pi_.hProcess);
      CloseHandle(pi_.hThread);
    }
  }
  std::string Scans() const { return folder_ + "scans\\"; }
  DWORD Pid() const { return pi_.dwProcessId; }
  std::string Calls() const { return Slurp(folder_ + "calls.log"); }

  // Starts the program, scans once and closes it again; false with the reason in `why`. The
  // scan and its saving get `seconds`; a box coming up fails the scan.
  bool ScanOnce(std::string& why, int seconds = 120) {
    return Open(why) && Scan(why, nullptr, seconds) && Close(why);
  }

  // Starts the program up to its main window, the scanner chosen.
  bool Open(std::string& why) {
    SetEnvironmentVariableA("FAKE_TWAIN_SCENARIO", (folder_ + "scenario.txt").c_str());
    SetEnvironmentVariableA("FAKE_TWAIN_LOG", (folder_ + "calls.log").c_str());
    std::string cmd = "\"" + folder_ + "Tamrisk.exe\"";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, folder_.c_str(), &si, &pi_))
      return why = "not started", false;
    HWND dialog = nullptr;
    if (!WaitFor([&] { return (dialog = TopWindow(pi_.dwProcessId, L"#32770", L"Select Scanner Model")) != nullptr; }))
      return why = "no selection dialog", false;
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
    if (!WaitFor([&] {
          return (frame_ = TopWindow(pi_.dwProcessId, L"KqTamriskFrame", nullptr)) != nullptr;
        }))
      return why = "no main window", false;
    return true;
  }

  struct Box {
    std::wstring caption, text;
  };
  // Scans once: every box that comes up meanwhile is kept in `boxes` and answered (without
  // `boxes` a box fails the scan).
  bool Scan(std::string& why, std::vector<Box>* boxes = nullptr, int seconds = 120) {
    size_t before = Calls().size();
    PostMessageW(frame_, WM_COMMAND, 25002, 0);
    // The source is closed once the conversion has finished and the documents are complete; a
    // refused enable ends the scan at once.
    const std::string refused = "DAT=0x0009 MSG=0x0502 dest=1 rc=1";
    for (;;) {
      HWND box = nullptr;
      if (!WaitFor(
              [&] {
                const std::string calls = Calls();
                return calls.find("MSG=0x0402", before) != std::string::npos ||
                       calls.find(refused, before) != std::string::npos ||
                       (box = TopWindow(pi_.dwProcessId, L"#32770")) != nullptr;
              },
              seconds))
        return why = "scan did not end: " + Calls(), false;
      if (!box) break;
      const std::wstring text = capture_wine::BoxText(box);
      if (!boxes) return why = "a box came up: " + std::string(text.begin(), text.end()), false;
      boxes->push_back({capture_wine::Text(box), text});
      PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
      if (!WaitFor([&] { return !IsWindow(box); })) return why = "box not answered", false;
    }
    if (Calls().find(refused, before) != std::string::npos)
      return why = "the source did not scan: " + Calls(), false;
    return true;
  }

  // The texts of the thumbnails the program shows, in order.
  std::vector<std::string> Thumbnails() const {
    std::vector<std::string> out;
    HWND list = capture_wine::FindChild(frame_, L"SysListView32");
    if (!list) return out;
    const LRESULT n = capture_wine::SendWait(list, LVM_GETITEMCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i)
      out.push_back(capture_wine::ListItemText(list, static_cast<int>(i)));
    return out;
  }

  bool Close(std::string& why) {
    PostMessageW(frame_, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(pi_.hProcess, 60000) != WAIT_OBJECT_0) return why = "did not exit", false;
    return true;
  }

 private:
  std::string folder_;
  PROCESS_INFORMATION pi_{};
  HWND frame_ = nullptr;
};

// The Linux path Wine maps a file to.
inline std::string UnixPath(const std::string& path) {
  using Proc = char*(__cdecl*)(const wchar_t*);
  static Proc proc = reinterpret_cast<Proc>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  std::string out;
  if (char* u = proc ? proc(Wide(path).c_str()) : nullptr) {
    out = u;
    HeapFree(GetProcessHeap(), 0, u);
  }
  return out;
}

// A Linux program run on the files, as an outside reader: Wine starts it through the shell,
// its exit status and output come back in files (Wine gives no handle to wait on). -1 when it
// has not ended within a minute.
inline int RunOutside(const std::string& command, std::string& output) {
  const std::string scratch = TestFolder("outside") + "run";
  DeleteFileA((scratch + ".status").c_str());
  DeleteFileA((scratch + ".out").c_str());
  const std::string script = command + " > '" + UnixPath(scratch + ".out") + "' 2>&1; echo $? > '" +
                             UnixPath(scratch + ".part") + "'; mv '" + UnixPath(scratch + ".part") +
                             "' '" + UnixPath(scratch + ".status") + "'";
  Spill(scratch + ".sh", script);
  std::string cmd = "Z:\\bin\\sh \"" + UnixPath(scratch + ".sh") + "\"";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &si, &pi))
    return -1;
  if (pi.hProcess) CloseHandle(pi.hProcess);
  if (pi.hThread) CloseHandle(pi.hThread);
  if (!WaitFor([&] {
        return GetFileAttributesA((scratch + ".status").c_str()) != INVALID_FILE_ATTRIBUTES;
      }))
    return -1;
  output = Slurp(scratch + ".out");
  return std::atoi(Slurp(scratch + ".status").c_str());
}

// A file's path quoted for the shell.
inline std::string Quoted(const std::string& path) { return "'" + UnixPath(path) + "'"; }

// Pages of a PDF as poppler reads them (pdfinfo, and pdftoppm renders each), or of a TIFF as
// libtiff reads it (tiffinfo's directories); -1 when the reader refuses the file.
inline int OutsidePages(const std::string& path) {
  std::string out;
  const bool pdf = path.size() > 4 && path.compare(path.size() - 4, 4, ".pdf") == 0;
  if (pdf) {
    if (RunOutside("pdfinfo " + Quoted(path), out) != 0) return -1;
    const size_t at = out.find("Pages:");
    if (at == std::string::npos) return -1;
    const int pages = std::atoi(out.c_str() + at + 6);
    std::string rendered;
    // Every page drawn, with not a word about the file.
    if (RunOutside(
            "pdftoppm -r 10 -gray " + Quoted(path) + " " + Quoted(TestFolder("outside") + "page"),
            rendered) != 0 ||
        !rendered.empty())
      return -1;
    return pages;
  }
  if (RunOutside("tiffinfo " + Quoted(path), out) != 0 || out.find("Error") != std::string::npos)
    return -1;
  int pages = 0;
  for (size_t at = out.find("TIFF Directory at offset"); at != std::string::npos;
       at = out.find("TIFF Directory at offset", at + 1))
    ++pages;
  return pages;
}

inline std::string Number(int n) {
  char b[16];
  std::snprintf(b, sizeof b, "%05d", n);
  return b;
}

}  // namespace saved_pages
