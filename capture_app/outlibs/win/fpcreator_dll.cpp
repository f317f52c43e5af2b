// fpcreator_img.dll: bitmaps become the pages of a PDF document, written as they are added,
// their samples Flate-compressed.
#include <windows.h>

#include <cstdint>
#include <string>

#include "boundary.h"
#include "pdf_entries.h"

namespace {

// Converts the wide path to the system ANSI code page. An empty path, or a size query that fails
// and gives n = 0, yields an empty string. n counts the terminator, so a three-character path
// gives n = 4 and a string of 3 characters.
std::string Narrow(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_ACP, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string s(static_cast<size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_ACP, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

}  // namespace

extern "C" {

// The second argument (2) selects nothing here. *handle stays as it was when the file cannot
// be created.
int __cdecl FPC_CreateDocument(const wchar_t* path, int /*mode*/, void** handle) {
  // A null path or handle returns 1 without touching *handle. Otherwise the document's result is
  // passed through outlibs::AtBoundary with 1 as its first argument.
  if (!path || !handle) return 1;
  return outlibs::AtBoundary(1,
                             [&] { return outlibs::CreatorCreateDocument(Narrow(path), handle); });
}

int __cdecl FPC_AddImage1(void* handle, HBITMAP bitmap, int xDpi, int yDpi) {
  DIBSECTION ds{};
  // GetObjectA fills a whole DIBSECTION only for a DIB section. A bitmap that is not one, or has
  // no mapped bits, is refused with 1 before anything reaches the document.
  if (!handle || !bitmap || GetObjectA(bitmap, sizeof ds, &ds) != sizeof ds || !ds.dsBm.bmBits)
    return 1;
  return outlibs::AtBoundary(1, [&] {
    outlibs::DibView view;
    view.bits = static_cast<const unsigned char*>(ds.dsBm.bmBits);
    view.width = ds.dsBm.bmWidth;
    view.height = ds.dsBmih.biHeight;  // negative: top-down
    view.bitsPerPixel = ds.dsBm.bmBitsPixel;
    view.stride = static_cast<size_t>(ds.dsBm.bmWidthBytes);
    // A non-positive resolution falls back to 72. For example, xDpi 0 gives 72 and xDpi 300 stays
    // 300.
    view.xDpi = xDpi > 0 ? static_cast<uint32_t>(xDpi) : 72;
    view.yDpi = yDpi > 0 ? static_cast<uint32_t>(yDpi) : 72;
    // For bitmaps of 8 bits or fewer, the colour table is read by selecting the bitmap into a
    // scratch memory DC. The old object is selected back before the DC is deleted, which releases
    // the bitmap from that DC.
    if (view.bitsPerPixel <= 8) {
      RGBQUAD colours[256];
      HDC dc = CreateCompatibleDC(nullptr);
      HGDIOBJ old = SelectObject(dc, bitmap);
      UINT n = GetDIBColorTable(dc, 0, 256, colours);
      SelectObject(dc, old);
      DeleteDC(dc);
      // Each entry is packed as 0xRRGGBB, so red 0x12, green 0x34 and blue 0x56 give 0x123456. The
      // i < 256 bound keeps the loop inside the local array.
      for (UINT i = 0; i < n && i < 256; ++i)
        view.palette.push_back(static_cast<uint32_t>(colours[i].rgbRed) << 16 |
                               static_cast<uint32_t>(colours[i].rgbGreen) << 8 |
                               colours[i].rgbBlue);
    }
    return outlibs::CreatorAddPage(handle, view);
  });
}

// Finishes a document opened by FPC_CreateDocument and returns CreatorEndDocument's result as it
// is.
int __cdecl FPC_EndDocument(void* handle) { return outlibs::CreatorEndDocument(handle); }

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

}  // extern "C"
