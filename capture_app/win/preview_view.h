// The right pane's two views: the image preview (a saved page, the page just transferred, or
// a dropped file; fitted or at actual size with scroll bars and drag-to-pan) and the document
// view for saved PDF files.
#pragma once

#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <memory>
#include <string>

#include "browser_host.h"
#include "page_store.h"
#include "preview_rules.h"
#include "window.h"

namespace capture::win {

class ImagePreview : public Window {
 public:
  ~ImagePreview() override;
  bool CreateIn(HWND parent, int id, const RECT& r);
  void OnInitialUpdate();
  // A saved file; its size comes from the file list entry, not from the file.
  void ShowListItem(const std::string& path, int index);
  // Page `pageNumber` (from 1) of a multi-page TIFF document.
  void ShowMultiPageItem(int index, const std::string& path, int pageNumber);
  // The page just transferred, from its buffer (uncompressed pages held in memory only).
  void ShowTransferBuffer(const PageRecord& page, uint32_t compressedBytes);
  void LoadFile(const std::string& path);
  void ApplyZoomMode();
  void Clear();
  void Refresh();
  void Reset();
  void ReleaseTransferBuffer();

 protected:
  LRESULT OnMessage(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  void Show(const std::string& path, int index, int pageNumber);
  void OnDraw(HDC dc);
  void FillGrey(HDC dc, int left, int top, int right, int bottom);
  void SetScrollSizes(int cx, int cy);
  void UpdateBars();
  void ScrollToPosition(Position p);
  void OnScroll(int bar, WORD code);
  void RedrawNow();
  void ReleaseImage();
  void DeleteMemoryDc();
  RECT Client() const;

  HDC memDc_ = nullptr;
  HBITMAP memBitmap_ = nullptr;
  HGDIOBJ memOld_ = nullptr;
  std::unique_ptr<Gdiplus::Image> image_;
  uint32_t imageWidth_ = 0, imageHeight_ = 0;
  Extent pan_;
  uint8_t cursor_ = kCursorNormal;
  bool dragging_ = false;
  Position last_;
  std::string shown_;
  int16_t index_ = 0;
  Extent total_;  // the scroll sizes
  Position pos_;  // the scroll position
  bool inBars_ = false;
};

// Shows a saved PDF file by its "file:///" address in the system's web browser control. Where
// the control cannot be made, the pane stays grey; the address is kept as the window text.
class DocumentView : public Window {
 public:
  ~DocumentView() override;
  bool CreateIn(HWND parent, int id, const RECT& r);
  void ShowFile(const std::string& path);
  const std::string& Url() const { return url_; }

 protected:
  LRESULT OnMessage(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  std::string url_;
  BrowserHost browser_;
};

extern ImagePreview* g_previewView;
extern DocumentView* g_htmlView;

// The text as the wide characters GDI+ takes.
std::wstring ToWide(const std::string& text);

}  // namespace capture::win
