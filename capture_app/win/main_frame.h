// The main frame and its panes: the splitter, the centred toolbar label, the thumbnail list
// and the right pane.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <memory>
#include <string>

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
  void Clear();
  bool PreTranslate(MSG& msg) override;

 protected:
  LRESULT OnMessage(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  ModuleTwainManager manager_;
  AppSessionHost host_;
  std::unique_ptr<TwainSession> session_;
  HIMAGELIST images_ = nullptr;
};

// The right pane, where pages are previewed.
class PreviewPane : public Window {
 public:
  bool CreateIn(HWND parent, int id);

 protected:
  LRESULT OnMessage(UINT msg, WPARAM wp, LPARAM lp) override;
};

class MainFrame : public Window {
 public:
  bool CreateFrame();
  bool PreTranslate(MSG& msg) override;
  void SetStatusText(const std::string& text);
  bool ReadToolbarSettings();
  void CheckSaveFolderWritable();
  void ToggleSaveMode();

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
  PreviewPane preview_;
  int toolbarsHidden_ = 1;
  int savingOff_ = 0;
  int leftWidth_ = 140;
};

extern MainFrame* g_mainFrame;
extern ThumbnailView* g_listView;

}  // namespace capture::win
