// Ve2VIR.dll: one image file becomes a page of a PDF file. A JPEG is embedded as it is, a
// one-strip Group 4 TIFF as its fax data, anything else is decoded by GDI+ and stored raw. A
// PDF this library wrote gets the page appended; any other file is replaced.
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "page_images.h"
#include "pdf_writer.h"

namespace {

using namespace Gdiplus::DllExports;

std::wstring Wide(const char* s) {
  int n = MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
  if (n <= 1) return {};
  std::wstring w(static_cast<size_t>(n - 1), L'\0');
  MultiByteToWideChar(CP_ACP, 0, s, -1, w.data(), n);
  return w;
}

// The picture's pixels as GDI+ decodes them: 1- and 8-bit indexed pictures keep their
// palette, anything else becomes 24-bit colour.
std::optional<outlibs::PdfImage> DecodeWithGdiplus(const char* path) {
  Gdiplus::GdiplusStartupInput input;
  ULONG_PTR token = 0;
  if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok) return std::nullopt;
  std::optional<outlibs::PdfImage> result;
  Gdiplus::GpBitmap* bmp = nullptr;
  std::wstring w = Wide(path);
  if (GdipCreateBitmapFromFile(w.c_str(), &bmp) == Gdiplus::Ok && bmp) {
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
      std::vector<unsigned char> buf(static_cast<size_t>(std::max(size, 0)) + sizeof(Gdiplus::ColorPalette));
      auto* pal = reinterpret_cast<Gdiplus::ColorPalette*>(buf.data());
      if (size > 0 && GdipGetImagePalette(bmp, pal, size) == Gdiplus::Ok)
        for (UINT i = 0; i < pal->Count; ++i) view.palette.push_back(pal->Entries[i] & 0xFFFFFF);
    }
    Gdiplus::GpRect rect(0, 0, static_cast<INT>(width), static_cast<INT>(height));
    Gdiplus::BitmapData data{};
    if (width && height && GdipBitmapLockBits(bmp, &rect, Gdiplus::ImageLockModeRead, lockAs, &data) == Gdiplus::Ok) {
      view.bits = static_cast<const unsigned char*>(data.Scan0);
      view.width = static_cast<int32_t>(width);
      view.height = -static_cast<int32_t>(height);  // top-down
      view.bitsPerPixel = lockAs == PixelFormat24bppRGB ? 24 : lockAs == PixelFormat8bppIndexed ? 8 : 1;
      view.stride = static_cast<size_t>(data.Stride > 0 ? data.Stride : 0);
      view.xDpi = xr >= 1 ? static_cast<uint32_t>(xr + 0.5f) : 72;
      view.yDpi = yr >= 1 ? static_cast<uint32_t>(yr + 0.5f) : 72;
      result = outlibs::DibPageImage(view);
      GdipBitmapUnlockBits(bmp, &data);
    }
    GdipDisposeImage(bmp);
  }
  Gdiplus::GdiplusShutdown(token);
  return result;
}

}  // namespace

extern "C" {

// 0 when the page was written.
int __cdecl Image2PDFProc(char* image, char* pdf) {
  if (!image || !pdf) return 1;
  std::ifstream in(image, std::ios::binary);
  if (!in) return 1;
  std::ostringstream s;
  s << in.rdbuf();
  const std::string bytes = s.str();
  std::optional<outlibs::PdfImage> page = outlibs::JpegPageImage(bytes);
  if (!page) page = outlibs::G4TiffPageImage(bytes);
  if (!page) page = DecodeWithGdiplus(image);
  return page && outlibs::AppendPdfPage(pdf, *page) ? 0 : 1;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

}  // extern "C"
