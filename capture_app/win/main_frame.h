// The main frame and its panes: the splitter, the centred toolbar label, the thumbnail list
// and the right pane.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <memory>
#include <string>

#include "preview_view.h"
#include "services.h"
#include "window.h"

namespace capture::win {

// A one-row, two-column splitter whose divider can be locked.
class FixedSplitter : public Window {
 public:
  bool CreateIn(HWND parent, int id);
  void SetPanes(HWND left, HWND right);
  void EnableTracking(bool allowed) { tracking_ = allowed; }
  int LeftWidth() const { return left_; }
  void SetLeftWidth(int w);
  void Layout();

 protected:
  LRESULT OnMessage(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  bool OnDivider(int x) const { return x >= left_ && x < left_ + kBar; }
  static constexpr int kBar = 6;
  HWND leftPane_ = nullptr, rightPane_ = nullptr;
  int left_ = 140;
  bool tracking_ = true;
  bool dragging_ = false;
};

// A static label that draws its text centred in the parent's font.
class CenteredLabel : public Window {
 public:
  bool CreateIn(HWND parent, const std::string& text, RECT r, int id);

 protected:
  LRESULT OnMessage(UINT msg, WPARAM wp, LPARAM lp) override;
};

// The left pane: the thumbnail list, which also owns the scanning TWAIN session.
class ThumbnailView : public Window {
 public:
  bool CreateIn(HWND parent, int id);
  void OnInitialUpdate();
  void OnScan();
  void OnSetup();
  // Empties the list, its images and the file list.
  void Clear();
  // After the transfer appended the entry to the file list: the page's thumbnail and its item.
  void AddThumbnail(const PageRecord& page, const FileListEntry& entry, bool direct);
  // The item of the file list's entry `index`: its picture stays in the image list, where the
  // other items keep their places.
  void RemoveThumbnail(size_t index);
  // Shows file-list entry `index` in the right pane.
  void ShowListItem(int index);
  bool PreTranslate(MSG& msg) override;
  bool OnReflectedNotify(NMHDR* hdr, LRESULT& result) override;

 protected:
  LRESULT OnMessage(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  void OnItemChanged(const NMLISTVIEW& change);
  ModuleTwainManager manager_;
  AppSessionHost host_;
  std::unique_ptr<TwainSession> session_;
  HIMAGELIST images_ = nullptr;
};

// The thumbnail of a page: the page itself (or the program's icon for a page written straight
// to disk) scaled into an 80 x 80 grey cell; null when no bitmap could be made.
HBITMAP MakeThumbnail(const PageRecord& page, bool direct);

class MainFrame : public Window {
 public:
  bool CreateFrame();
  bool PreTranslate(MSG& msg) override;
  void SetStatusText(const std::string& text);
  void UpdateIndicators();
  bool ReadToolbarSettings();
  void CheckSaveFolderWritable();
  void ToggleSaveMode();
  // 1 the image preview, 2 the document view, in the splitter's right pane.
  void ShowRightPane(int kind);
  void OnFitPage() { SetZoomMode(0); }
  void OnActualSize() { SetZoomMode(1); }

 protected:
  LRESULT OnMessage(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  bool OnCreate();
  bool CreateToolbars();
  void ApplyMenuTexts();
  void LoadSettings();
  void ShowSaveOptions();
  void SaveSettings();
  void OnCommand(unsigned id);
  void SetZoomMode(uint8_t mode);
  void OnViewToolbar();
  void OnBrowseFolder();
  void ShowEngineInfo();
  LRESULT OnToolTip(NMHDR* hdr);
  void Layout();
  std::string PathText() const;

  HWND rebar_ = nullptr, commandBar_ = nullptr, formatBar_ = nullptr, status_ = nullptr;
  HWND formatBox_ = nullptr, pathBox_ = nullptr;
  HFONT font_ = nullptr;
  HIMAGELIST toolbarImages_ = nullptr;
  CenteredLabel label_;
  FixedSplitter splitter_;
  ThumbnailView list_;
  std::unique_ptr<ImagePreview> preview_;
  std::unique_ptr<DocumentView> document_;
  int toolbarsHidden_ = 1;
  int savingOff_ = 0;
  int leftWidth_ = 140;
};

extern MainFrame* g_mainFrame;
extern ThumbnailView* g_listView;

}  // namespace capture::win
