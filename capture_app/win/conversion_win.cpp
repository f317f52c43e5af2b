/*
 * Provides the Windows side of page conversion. A ConversionHost handles images through GDI+ and
 * files through the program's own-file helpers. An OutputLibraries loads the JPEG and PDF
 * libraries and calls their exports by name. One Converter, built on both and on g_state, runs the
 * queue either on the calling thread or on a thread that StartConversion starts. TakeSettings
 * copies the current folders, scanner, engine and system class into the Converter before each run.
 * GDI+ images and held file handles sit in maps keyed by counters under one mutex, so the
 * Converter deals only in plain numbers.
 */
#include "conversion_win.h"

#include <objidl.h>
#include <gdiplus.h>
#include <process.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "conversion.h"
#include "document_pages.h"
#include "services.h"

namespace capture::win {
namespace {

using namespace Gdiplus::DllExports;
using Gdiplus::GpBitmap;
using Gdiplus::GpImage;

// A file name for GDI+ and the libraries: converted per call, so threads share no buffer.
std::wstring Wide(const std::string& text) {
  // MultiByteToWideChar fails on a zero length, so empty text returns at once. Lengths are
  // explicit, so no terminator is counted: "abc" gives n = 3.
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), w.data(), n);
  return w;
}

// An open file read by parts, for reading a document back.
class HandleReader : public FileReader {
 public:
  explicit HandleReader(HANDLE f) : f_(f) {}
  uint64_t Length() override {
    LARGE_INTEGER size{};
    // A failed size query reads as an empty file.
    return GetFileSizeEx(f_, &size) ? static_cast<uint64_t>(size.QuadPart) : 0;
  }
  bool ReadAt(uint64_t offset, size_t n, std::string& out) override {
    // Reads at most 1 GiB per call. The OVERLAPPED supplies the offset, so the handle's file
    // pointer plays no part; an offset of 0x100000010 splits into Offset 0x10 and OffsetHigh 1.
    // Reading at or past the end gives a shorter or empty string and still returns true.
    out.assign(std::min<size_t>(n, 1u << 30), '\0');
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(f_, out.data(), static_cast<DWORD>(out.size()), &got, &at) &&
        GetLastError() != ERROR_HANDLE_EOF)
      return false;
    out.resize(got);
    return true;
  }

 private:
  HANDLE f_;
};

class WinConversionHost : public ConversionHost {
 public:
  ImageId LoadImage(const std::string& path) override {
    GpBitmap* bmp = nullptr;
    std::wstring w = Wide(path);
    // Ids start at 1 and only grow, so 0 always means the load failed. The map is written under
    // mu_ because other members read it under the same lock.
    if (GdipCreateBitmapFromFile(w.c_str(), &bmp) != Gdiplus::Ok || !bmp) return 0;
    std::lock_guard<std::mutex> lock(mu_);
    images_[++next_] = bmp;
    return next_;
  }
  void SetResolution(ImageId id, uint32_t x, uint32_t y) override {
    // An unknown id is ignored.
    GpImage* img = Find(id);
    if (!img) return;
    // A failing property is only the image's last status.
    SHORT unit = 2;
    LONG xr[2] = {static_cast<LONG>(x), 1}, yr[2] = {static_cast<LONG>(y), 1};
    // Each item points at locals that outlive the loop. The two resolution items carry two LONGs
    // each (length 8), the value over 1: 300 dpi is stored as {300, 1}.
    Gdiplus::PropertyItem items[3] = {{296, 2, 3, &unit}, {282, 8, 5, xr}, {283, 8, 5, yr}};
    for (Gdiplus::PropertyItem& item : items) GdipSetPropertyItem(img, &item);
  }
  bool SaveImage(ImageId id, const std::string& path, Encoder enc, EncoderParam param) override {
    GpImage* img = Find(id);
    CLSID clsid;
    // Fails for an unknown id, or when GDI+ lists no encoder with the MIME type that Mime gives.
    if (!img || !GetEncoderClsid(Mime(enc), clsid)) return false;
    Gdiplus::EncoderParameters params;
    ULONG value = param.value;
    // value is a local because Fill points the parameter at it, and it must stay alive until the
    // save returns.
    Fill(params, param, value);
    std::wstring w = Wide(path);
    // kNone sends no encoder parameters at all; the filled params are then unused.
    return GdipSaveImageToFile(img, w.c_str(), &clsid, param.kind == EncoderParam::kNone ? nullptr : &params) ==
           Gdiplus::Ok;
  }
  bool SaveAddFrame(ImageId doc, ImageId frame, EncoderParam param) override {
    GpImage* d = Find(doc);
    GpImage* f = Find(frame);
    if (!d || !f) return false;
    Gdiplus::EncoderParameters params;
    ULONG value = param.value;
    Fill(params, param, value);
    // Unlike SaveImage, params are always passed here. For kNone, Fill picks the save-flag GUID
    // with param.value.
    return GdipSaveAddImage(d, f, &params) == Gdiplus::Ok;
  }
  void ReleaseImage(ImageId id) override {
    GpImage* img = nullptr;
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = images_.find(id);
      if (it == images_.end()) return;
      img = it->second;
      images_.erase(it);
    }
    // The entry is erased under the lock before disposing, so Find can no longer return this
    // image. The dispose itself runs outside the lock.
    GdipDisposeImage(img);
  }
  Creation CreateNewFile(const std::string& path, const unsigned char* data, size_t n,
                         FileIdentity& id) override {
    return CreateOwnFile(path, data, n, id);
  }
  void DeleteFile(const std::string& path) override { ::DeleteFileA(path.c_str()); }
  bool WriteOwnFile(const std::string& path, const FileIdentity& id, const unsigned char* data,
                    size_t n) override {
    return win::WriteOwnFile(path, id, data, n, false);
  }
  bool CopyIntoOwnFile(const std::string& from, const std::string& to,
                       const FileIdentity& id) override {
    HANDLE in = CreateFileA(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in == INVALID_HANDLE_VALUE) return false;
    HANDLE out = OpenOwnFile(to, id, GENERIC_WRITE, FILE_SHARE_READ);
    // The handle starts at offset 0, so SetEndOfFile empties the target first. A shorter source
    // therefore leaves no old tail behind.
    bool ok = out != INVALID_HANDLE_VALUE && SetEndOfFile(out);
    std::vector<unsigned char> buf(1 << 20);
    // Copies in 1 MiB blocks until ReadFile reports 0 bytes. A failed read or a short write ends
    // the loop with false and leaves the target partly written.
    while (ok) {
      DWORD got = 0, put = 0;
      if (!ReadFile(in, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr))
        ok = false;
      else if (got == 0)
        break;
      else if (!WriteFile(out, buf.data(), got, &put, nullptr) || put != got)
        ok = false;
    }
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    CloseHandle(in);
    return ok;
  }
  int HoldOwnFile(const std::string& path, const FileIdentity& id) override {
    // Read access without delete sharing: the library opens the name for writing beside it,
    // and nobody can rename, delete or replace the file meanwhile.
    HANDLE f = OpenOwnFile(path, id, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    // 0 means nothing is held; hold numbers start at 1. The handle stays open until
    // ReleaseHeldFile closes it.
    if (f == INVALID_HANDLE_VALUE) return 0;
    std::lock_guard<std::mutex> lock(mu_);
    held_[++nextHold_] = f;
    return nextHold_;
  }
  void ReleaseHeldFile(int hold) override {
    HANDLE f = nullptr;
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = held_.find(hold);
      if (it == held_.end()) return;
      f = it->second;
      held_.erase(it);
    }
    CloseHandle(f);
  }
  void RemoveOwnFile(const std::string& path, const FileIdentity& id) override {
    win::RemoveOwnFile(path, id);
  }
  int SavedPages(const std::string& path, const FileIdentity& id, bool pdf) override {
    HANDLE f = OpenOwnFile(path, id, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    // Returns -1 when the path exists but cannot be opened as this identity, and 0 when it does
    // not exist. Otherwise the count comes from reading the file back as a PDF or a TIFF.
    if (f == INVALID_HANDLE_VALUE) return FileExists(path) ? -1 : 0;
    HandleReader reader(f);
    const int pages = pdf ? PdfPageCount(reader) : TiffFrameCount(reader);
    CloseHandle(f);
    return pages;
  }
  uint64_t FileLength(const std::string& path) override {
    WIN32_FILE_ATTRIBUTE_DATA a;
    // Missing or unreadable attributes read as length 0, the same as an empty file.
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &a)) return 0;
    return (static_cast<uint64_t>(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
  }
  bool FileExists(const std::string& path) override { return win::FileExists(path); }
  uint32_t ProcessId() override { return GetCurrentProcessId(); }
  void Sleep(unsigned ms) override { ::Sleep(ms); }
  std::string ReadSetting(const std::string& name) override {
    RegistryReader reader(HKEY_LOCAL_MACHINE);
    std::string value;
    // Gives an empty string when the key or the value is missing.
    if (reader.Open("SOFTWARE\\Perivane\\TWAIN")) reader.ReadString(name.c_str(), value);
    return value;
  }
  void ConversionLog(const std::string& line) override { WriteLog(kConversionLogName, line); }
  void ScanLog(const std::string& line) override { WriteLog(kScanLogName, line); }

 private:
  static const wchar_t* Mime(Encoder e) {
    switch (e) {
      case Encoder::kBmp: return L"image/bmp";
      case Encoder::kTiff: return L"image/tiff";
      case Encoder::kJpeg: return L"image/jpeg";
      case Encoder::kGif: return L"image/gif";
    }
    return L"";
  }
  // Always one parameter of one LONG. The kind chooses the GUID: compression, quality, or the save
  // flag for anything else. Value points at the caller's ULONG, which must outlive the GDI+ call.
  static void Fill(Gdiplus::EncoderParameters& params, EncoderParam p, ULONG& value) {
    params.Count = 1;
    params.Parameter[0].Guid = p.kind == EncoderParam::kCompression ? Gdiplus::EncoderCompression
                               : p.kind == EncoderParam::kQuality   ? Gdiplus::EncoderQuality
                                                                    : Gdiplus::EncoderSaveFlag;
    params.Parameter[0].NumberOfValues = 1;
    params.Parameter[0].Type = Gdiplus::EncoderParameterValueTypeLong;
    params.Parameter[0].Value = &value;
  }
  GpImage* Find(ImageId id) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = images_.find(id);
    return it == images_.end() ? nullptr : it->second;
  }

  std::mutex mu_;
  std::map<ImageId, GpBitmap*> images_;
  ImageId next_ = 0;
  std::map<int, HANDLE> held_;
  int nextHold_ = 0;
};

template <typename T>
T Proc(HMODULE m, const char* name) {
  // A null module gives a null function pointer, so the loaders call Proc without checking the
  // module first.
  return m ? reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(m, name))) : nullptr;
}

// The JPEG and PDF libraries, looked up by name as the program finds them beside itself.
class WinOutputLibraries : public OutputLibraries {
 public:
  bool LoadJpegLibrary() override {
    // Loaded by bare name, so the system's DLL search order applies, while the two PDF libraries
    // are loaded by full path. The result reports only the module; each export may still be null,
    // and the wrappers below check each pointer before use.
    jpeg_ = LoadLibraryA("Lucidra.dll");
    encoder_ = Proc<EncoderProc>(jpeg_, "JpegEncoder");
    free_ = Proc<FreeProc>(jpeg_, "FreeMemory");
    terminate_ = Proc<TerminateProc>(jpeg_, "TerminateLib");
    return jpeg_ != nullptr;
  }
  int JpegEncode(const unsigned char* pixels, const JpegEncoderParams& params, const unsigned char*& data,
                 uint32_t& length) override {
    if (!encoder_) return -1;
    unsigned char* out = nullptr;
    uint32_t n = 0, unused = 0;
    // The encoder takes its parameters through a non-const pointer, so it gets a copy and the
    // caller's params stay as they were.
    JpegEncoderParams copy = params;
    int rc = encoder_(pixels, &out, copy.data(), &n, &unused);
    // data and length are set whatever rc is. The buffer must go back through JpegFree, the
    // library's own FreeMemory.
    data = out;
    length = n;
    return rc;
  }
  void JpegFree(const unsigned char* data) override {
    if (free_) free_(const_cast<unsigned char*>(data));
  }
  void JpegTerminate() override {
    if (terminate_) terminate_();
  }
  void UnloadJpegLibrary() override {
    if (jpeg_) FreeLibrary(jpeg_);
    jpeg_ = nullptr;
    encoder_ = nullptr;
    free_ = nullptr;
    terminate_ = nullptr;
  }
  bool ImageToPdf(const std::string& image, const std::string& pdf) override {
    // The library is loaded for this one call and freed after it, whether or not the page was
    // written.
    HMODULE m = LoadLibraryA((GetExeFolder() + "Ve2VIR.dll").c_str());
    if (!m) return false;
    bool written = false;
    if (auto proc = Proc<Image2PdfProc>(m, "Image2PDFProc")) {
      // Writable copies of at least 260 bytes, as the library expects.
      std::vector<char> a(std::max<size_t>(260, image.size() + 1)), b(std::max<size_t>(260, pdf.size() + 1));
      image.copy(a.data(), image.size());
      pdf.copy(b.data(), pdf.size());
      written = proc(a.data(), b.data()) == 0;
    }
    FreeLibrary(m);
    return written;
  }
  bool LoadPdfCreator() override {
    // The module stays loaded until EndPdfDocument, which frees it and clears all three export
    // pointers.
    HMODULE m = LoadLibraryA((GetExeFolder() + "fpcreator_img.dll").c_str());
    if (!m) return false;
    creator_ = m;
    create_ = Proc<CreateProc>(m, "FPC_CreateDocument");
    end_ = Proc<EndProc>(m, "FPC_EndDocument");
    add_ = Proc<AddProc>(m, "FPC_AddImage1");
    return true;
  }
  bool PdfCreatorLoaded() override { return creator_ != nullptr; }
  bool CreatePdfDocument(const std::string& pdf) override {
    document_ = nullptr;
    std::wstring w = Wide(pdf);
    // document_ is cleared first, so a failed create leaves no handle from an earlier document.
    // Success needs both a 0 return and a non-null handle.
    return create_ && create_(w.c_str(), 2, &document_) == 0 && document_;
  }
  bool AddPdfBitmap(const std::string& file, uint32_t x, uint32_t y) override {
    // LR_CREATEDIBSECTION makes a DIB section, which FPC_AddImage1 needs for GetObjectA to fill a
    // DIBSECTION.
    HANDLE bmp = LoadImageA(nullptr, file.c_str(), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION | LR_LOADFROMFILE);
    if (!bmp) return false;  // adds no page
    const bool added = add_ && add_(document_, static_cast<HBITMAP>(bmp), static_cast<int>(x),
                                    static_cast<int>(y)) == 0;
    // The bitmap is deleted right after the call, whatever its result.
    DeleteObject(bmp);
    return added;
  }
  bool EndPdfDocument() override {
    // The library is unloaded and every pointer cleared whether or not ending succeeded, so the
    // next document has to start with LoadPdfCreator again.
    const bool ended = end_ && document_ && end_(document_) == 0;
    document_ = nullptr;
    if (creator_) FreeLibrary(creator_);
    creator_ = nullptr;
    create_ = nullptr;
    end_ = nullptr;
    add_ = nullptr;
    return ended;
  }

 private:
  using EncoderProc = int(__cdecl*)(const unsigned char*, unsigned char**, unsigned char*, uint32_t*, uint32_t*);
  using FreeProc = void(__cdecl*)(void*);
  using TerminateProc = void(__cdecl*)();
  using Image2PdfProc = int(__cdecl*)(char*, char*);
  using CreateProc = int(__cdecl*)(const wchar_t*, int, void**);
  using AddProc = int(__cdecl*)(void*, HBITMAP, int, int);
  using EndProc = int(__cdecl*)(void*);
  HMODULE jpeg_ = nullptr;
  EncoderProc encoder_ = nullptr;
  FreeProc free_ = nullptr;
  TerminateProc terminate_ = nullptr;
  HMODULE creator_ = nullptr;
  CreateProc create_ = nullptr;
  AddProc add_ = nullptr;
  EndProc end_ = nullptr;
  void* document_ = nullptr;
};

WinConversionHost g_host;
WinOutputLibraries g_libraries;
// Objects in one file are built in declaration order, so g_host and g_libraries exist before
// g_converter takes them.
Converter g_converter(g_host, g_libraries, g_state);

// Copied before each run, so settings changed between runs take effect.
void TakeSettings() {
  g_converter.settings.tempFolder = g_tempFolder;
  g_converter.settings.exeFolder = GetExeFolder();
  g_converter.settings.scannerName = g_scannerChoice.scannerName;
  g_converter.settings.pdfEngine = g_pdfEngine;
  g_converter.settings.systemClass = g_osClass;
}

// An exception escaping a thread function would end the process. Every exception is caught here,
// and the queued records are handed back instead.
unsigned __stdcall ConversionThreadProc(void*) {
  try {
    g_converter.RunQueue();
  } catch (...) {
    // Records still queued wait for the next conversion.
    g_state.pageRecords.AbandonConversion();
  }
  // No caller reads this value, because StartConversion closes the thread handle at once.
  return 1;
}

}  // namespace

// Asks GDI+ for the needed size first, then fills a buffer of exactly that size; a failed
// allocation gives false. The first encoder whose MIME type matches exactly wins.
bool GetEncoderClsid(const wchar_t* mimeType, CLSID& clsid) {
  UINT count = 0, size = 0;
  if (GdipGetImageEncodersSize(&count, &size) != Gdiplus::Ok || size == 0) return false;
  std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[size]);
  if (!buf) return false;
  auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buf.get());
  if (GdipGetImageEncoders(count, size, codecs) != Gdiplus::Ok) return false;
  for (UINT i = 0; i < count; ++i) {
    if (codecs[i].MimeType && wcscmp(codecs[i].MimeType, mimeType) == 0) {
      clsid = codecs[i].Clsid;
      return true;
    }
  }
  return false;
}

void StartConversion() {
  TakeSettings();  // no conversion runs: the flag was just claimed
  // When osClass is 1, the queue runs on the caller's thread, and StartConversion returns only
  // once conversion is done.
  if (g_state.osClass == 1) {
    g_converter.RunQueue();
    return;
  }
  uintptr_t h = _beginthreadex(nullptr, 0, ConversionThreadProc, nullptr, 0, nullptr);
  if (h == 0) {
    g_converter.RunQueue();  // no thread to be had: convert here rather than lose pages
    return;
  }
  // The handle is closed straight away and nothing waits on the thread; it ends by itself when
  // RunQueue returns.
  CloseHandle(reinterpret_cast<HANDLE>(h));
}

void EndConversionTransfer(uint8_t fileType) {
  // Settings are taken fresh here too, before EndTransfer uses the converter.
  TakeSettings();
  g_converter.EndTransfer(fileType);
}

}  // namespace capture::win
