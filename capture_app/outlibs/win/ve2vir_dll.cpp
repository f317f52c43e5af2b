// Ve2VIR.dll: one image file becomes a page of a PDF file. A JPEG is embedded as it is, a
// one-strip Group 4 TIFF as its fax data, anything else is decoded by GDI+ and stored raw. A
// PDF this library wrote gets the page appended, a missing or empty file becomes a new one;
// any other file is left as it is and the call fails.
#include <windows.h>
// These need the types of windows.h, GDI+ also those of objidl.h.
#include <objidl.h>
// After objidl.h.
#include <gdiplus.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "page_images.h"
#include "pdf_entries.h"

namespace {

using namespace Gdiplus::DllExports;

std::wstring Wide(const char* s) {
  int n = MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
  if (n <= 1) return {};
  std::wstring w(static_cast<size_t>(n - 1), L'\0');
  MultiByteToWideChar(CP_ACP, 0, s, -1, w.data(), n);
  return w;
}

// Held GDI+ resources, given back on every way out (a page too big for memory raises).
struct GdiplusSession {
  ULONG_PTR token = 0;
  bool started = false;
  ~GdiplusSession() {
    if (started) Gdiplus::GdiplusShutdown(token);
  }
};
struct HeldBitmap {
  Gdiplus::GpBitmap* bmp = nullptr;
  Gdiplus::BitmapData data{};
  bool locked = false;
  ~HeldBitmap() {
    if (locked) GdipBitmapUnlockBits(bmp, &data);
    if (bmp) GdipDisposeImage(bmp);
  }
};

// The picture's pixels as GDI+ decodes them: 1- and 8-bit indexed pictures keep their
// palette, anything else becomes 24-bit colour.
std::optional<outlibs::PdfImage> DecodeWithGdiplus(const char* path) {
  const std::wstring w = Wide(path);
  Gdiplus::GdiplusStartupInput input;
  GdiplusSession session;
  if (Gdiplus::GdiplusStartup(&session.token, &input, nullptr) != Gdiplus::Ok) return std::nullopt;
  session.started = true;
  HeldBitmap held;
  if (GdipCreateBitmapFromFile(w.c_str(), &held.bmp) != Gdiplus::Ok || !held.bmp)
    return std::nullopt;
  Gdiplus::GpBitmap* bmp = held.bmp;
  UINT width = 0, height = 0;
  Gdiplus::PixelFormat format = 0;
  Gdiplus::REAL xr = 0, yr = 0;
  GdipGetImageWidth(bmp, &width);
  GdipGetImageHeight(bmp, &height);
  GdipGetImagePixelFormat(bmp, &format);
  GdipGetImageHorizontalResolution(bmp, &xr);
  GdipGetImageVerticalResolution(bmp, &yr);
  Gdiplus::PixelFormat lockAs = format == PixelFormat1bppIndexed   ? PixelFormat1bppIndexed
                                : format == PixelFormat8bppIndexed ? PixelFormat8bppIndexed
                                                                   : PixelFormat24bppRGB;
  outlibs::DibView view;
  if (lockAs != PixelFormat24bppRGB) {
    INT size = 0;
    GdipGetImagePaletteSize(bmp, &size);
    std::vector<unsigned char> buf(static_cast<size_t>(std::max(size, 0)) +
                                   sizeof(Gdiplus::ColorPalette));
    auto* pal = reinterpret_cast<Gdiplus::ColorPalette*>(buf.data());
    // No more entries than the block GDI+ was given can hold, whatever its count says.
    const size_t room =
        (buf.size() - offsetof(Gdiplus::ColorPalette, Entries)) / sizeof(Gdiplus::ARGB);
    if (size > 0 && GdipGetImagePalette(bmp, pal, size) == Gdiplus::Ok)
      for (UINT i = 0; i < pal->Count && i < room; ++i)
        view.palette.push_back(pal->Entries[i] & 0xFFFFFF);
  }
  if (!width || !height || width > INT32_MAX || height > INT32_MAX) return std::nullopt;
  Gdiplus::GpRect rect(0, 0, static_cast<INT>(width), static_cast<INT>(height));
  if (GdipBitmapLockBits(bmp, &rect, Gdiplus::ImageLockModeRead, lockAs, &held.data) != Gdiplus::Ok)
    return std::nullopt;
  held.locked = true;
  view.bits = static_cast<const unsigned char*>(held.data.Scan0);
  view.width = static_cast<int32_t>(width);
  view.height = -static_cast<int32_t>(height);  // top-down
  view.bitsPerPixel = lockAs == PixelFormat24bppRGB ? 24 : lockAs == PixelFormat8bppIndexed ? 8 : 1;
  view.stride = static_cast<size_t>(held.data.Stride > 0 ? held.data.Stride : 0);
  view.xDpi = xr >= 1 ? static_cast<uint32_t>(xr + 0.5f) : 72;
  view.yDpi = yr >= 1 ? static_cast<uint32_t>(yr + 0.5f) : 72;
  return outlibs::DibPageImage(view);
}

}  // namespace

extern "C" {

// 0 when the page was written.
int __cdecl Image2PDFProc(char* image, char* pdf) {
  return outlibs::ImageFileToPdf(image, pdf, DecodeWithGdiplus);
}

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

}  // extern "C"
