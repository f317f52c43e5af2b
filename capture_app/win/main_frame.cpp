/*
 * Builds and runs the main window: a rebar holding a command toolbar (Setup, Scan) and a format
 * toolbar (label, format combo box, save-path edit, browse and zoom buttons), a four-part status
 * bar, and a splitter whose left pane is the thumbnail list and whose right pane is either the
 * image preview or the document view. OnMessage routes creation, sizing, commands, tooltips and
 * closing, while PreTranslate sees every key first and maps it through DecideKey. The save options
 * in g_state are loaded from g_ini at creation, read back from the toolbar before each scan, and
 * written to g_ini on close. Layout must run after any change to bar visibility or to the
 * splitter, so that the splitter fills the space between the rebar and the status bar.
 */
#include "main_frame.h"

#include <shlobj.h>

#include "../res/resource.h"
#include "text_rules.h"

namespace capture::win {

// Set by CreateFrame before the window exists, so code run from WM_CREATE can already reach the
// frame.
MainFrame* g_mainFrame = nullptr;

namespace {
// Child-window ids: the splitter and the thumbnail list both use kPaneFirst, and the right pane
// always uses kPaneFirst + 1.
constexpr int kRebarId = 0xE804, kToolbarId = 0xE800, kStatusId = 0xE801, kPaneFirst = 0xE900;
// The leading separator of the format toolbar takes this minus 5, that is 695 pixels, which is
// where the path edit ends (x 255 plus width 440), so the browse button follows right after the
// edit.
constexpr int kFormatBarWidth = 700;

// A text of -1 means the button has no string; for a separator, the image field holds its width in
// pixels.
TBBUTTON Button(int image, int id, BYTE style, BYTE state = TBSTATE_ENABLED, INT_PTR text = -1) {
  TBBUTTON b{};
  b.iBitmap = image;
  b.idCommand = id;
  b.fsState = state;
  b.fsStyle = style;
  b.iString = text;
  return b;
}
}  // namespace

// OnCreate runs inside Create when WM_CREATE arrives; the -1 it returns on failure makes window
// creation fail.
bool MainFrame::CreateFrame() {
  g_mainFrame = this;
  HINSTANCE inst = GetModuleHandleA(nullptr);
  HMENU menu = LoadMenuA(inst, MAKEINTRESOURCEA(IDR_MAINFRAME));
  return Create("KqTamriskFrame", g_state.title.c_str(), WS_OVERLAPPEDWINDOW, 0, CW_USEDEFAULT,
                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, menu, CS_DBLCLKS,
                reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1),
                LoadIconA(inst, MAKEINTRESOURCEA(IDR_MAINFRAME)));
}

bool MainFrame::OnCreate() {
  HINSTANCE inst = GetModuleHandleA(nullptr);
  rebar_ = CreateWindowExA(WS_EX_TOOLWINDOW, REBARCLASSNAMEA, "",
                           WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | RBS_BANDBORDERS |
                               CCS_TOP | CCS_NODIVIDER,
                           0, 0, 0, 0, hwnd_, reinterpret_cast<HMENU>(kRebarId), inst, nullptr);
  // Both toolbars become bands of the rebar, so the rebar must exist before they are created.
  if (!rebar_ || !CreateToolbars()) return false;
  status_ = CreateWindowExA(0, STATUSCLASSNAMEA, "", WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP, 0, 0, 0,
                            0, hwnd_, reinterpret_cast<HMENU>(kStatusId), inst, nullptr);
  if (!status_) return false;
  // These are placeholder edges; Layout later sets the real ones from the client width.
  int parts[4] = {-1, -1, -1, -1};
  SendMessageA(status_, SB_SETPARTS, 4, reinterpret_cast<LPARAM>(parts));
  UpdateIndicators();
  ApplyMenuTexts();

  // The client: the splitter with the thumbnail list and the right pane.
  preview_ = std::make_unique<ImagePreview>();
  // The list and the first right pane are both children of the splitter; g_previewView must point
  // at the live preview, because SetZoomMode and ReadToolbarSettings reach it through that global.
  if (!splitter_.CreateIn(hwnd_, kPaneFirst) || !list_.CreateIn(splitter_.Handle(), kPaneFirst) ||
      !preview_->CreateIn(splitter_.Handle(), kPaneFirst + 1, RECT{0, 0, 0, 0}))
    return false;
  g_previewView = preview_.get();
  splitter_.SetPanes(list_.Handle(), preview_->Handle());
  leftWidth_ = 140;

  // The saved mode is read first so that the frame starts in it.
  LoadSettings();
  // ToggleSaveMode inverts savingOff_, so seeding it with savingOn leaves the inverse. For
  // example, savingOn 1 gives 1, which the toggle turns to 0, so the path and format boxes end up
  // enabled and the list pane opens at leftWidth_.
  savingOff_ = g_state.saveOptions.savingOn;
  ToggleSaveMode();
  // toolbarsHidden_ starts at 1, so this first call shows both rebar bands and checks the menu
  // item.
  OnViewToolbar();
  return true;
}

bool MainFrame::CreateToolbars() {
  HINSTANCE inst = GetModuleHandleA(nullptr);
  DWORD style = WS_CHILD | WS_VISIBLE | TBSTYLE_FLAT | TBSTYLE_TRANSPARENT | TBSTYLE_TOOLTIPS |
                CCS_NORESIZE | CCS_NODIVIDER | CCS_NOPARENTALIGN;
  commandBar_ = CreateWindowExA(0, TOOLBARCLASSNAMEA, "", style | TBSTYLE_LIST, 0, 0, 0, 0, rebar_,
                                reinterpret_cast<HMENU>(kToolbarId), inst, nullptr);
  formatBar_ = CreateWindowExA(0, TOOLBARCLASSNAMEA, "", style, 0, 0, 0, 0, rebar_,
                               reinterpret_cast<HMENU>(kToolbarId), inst, nullptr);
  if (!commandBar_ || !formatBar_) return false;
  font_ = CreateFontA(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "MS Sans Serif");
  // The order of the icons fixes the image indices the buttons use: 0 Setup, 1 Scan, 2 fit page, 3
  // actual size and 5 browse.
  toolbarImages_ = ImageList_Create(32, 32, ILC_COLOR24 | ILC_MASK, 2, 0);
  for (int id : {IDI_SETUP, IDI_SCAN, IDI_FITPAGE, IDI_ACTUALSIZE, IDI_BLANK, IDI_BROWSE, IDI_SPARE})
    ImageList_AddIcon(toolbarImages_, LoadIconA(inst, MAKEINTRESOURCEA(id)));
  for (HWND bar : {commandBar_, formatBar_}) {
    SendMessageA(bar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    SendMessageA(bar, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(toolbarImages_));
    SendMessageA(bar, TB_SETHOTIMAGELIST, 0, reinterpret_cast<LPARAM>(toolbarImages_));
    SendMessageA(bar, WM_SETFONT, reinterpret_cast<WPARAM>(font_), 0);
  }

  // Format toolbar: a placeholder keeps the room of the label and the boxes.
  TBBUTTON fmt[] = {Button(kFormatBarWidth - 5, 0, BTNS_SEP),
                    Button(5, kCmdBrowse, BTNS_BUTTON),
                    Button(0, 0, BTNS_SEP),
                    Button(2, kCmdFitPageButton, BTNS_CHECK, TBSTATE_ENABLED | TBSTATE_CHECKED),
                    Button(3, kCmdActualSizeButton, BTNS_CHECK)};
  SendMessageA(formatBar_, TB_ADDBUTTONS, 5, reinterpret_cast<LPARAM>(fmt));
  SendMessageA(formatBar_, TB_AUTOSIZE, 0, 0);
  RECT first{};
  // The toolbar is auto-sized first, so the rect of item 1 (the browse button) gives the row's
  // top; the combo box and the edit are placed below it by that offset.
  SendMessageA(formatBar_, TB_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&first));
  int top = first.top;
  if (!label_.CreateIn(formatBar_, g_texts.Text(14), RECT{5, 6, 110, 31}, kIdFormatLabel)) return false;
  formatBox_ = CreateWindowExA(0, WC_COMBOBOXA, "", WS_CHILD | WS_VISIBLE | WS_VSCROLL | CBS_DROPDOWNLIST,
                               125, top + 8, 125, 200, formatBar_,
                               reinterpret_cast<HMENU>(kIdFormatBox), inst, nullptr);
  pathBox_ = CreateWindowExA(WS_EX_CLIENTEDGE, WC_EDITA, "", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 255,
                             top + 9, 440, 22, formatBar_, reinterpret_cast<HMENU>(kIdPathBox), inst,
                             nullptr);
  if (!formatBox_ || !pathBox_) return false;
  SendMessageA(formatBox_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), 0);
  SendMessageA(pathBox_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), 0);
  for (int row = 0; row < kFormatRows; ++row)
    SendMessageA(formatBox_, CB_ADDSTRING, 0,
                 reinterpret_cast<LPARAM>(g_texts.Text(FormatRowTextNumber(row)).c_str()));
  // The label is registered with the format bar's tooltip control by window handle, with callback
  // text. The tip therefore asks hwnd_ through TTN_GETDISPINFO, and OnToolTip turns the handle
  // back into the label's control id.
  if (HWND tips = reinterpret_cast<HWND>(SendMessageA(formatBar_, TB_GETTOOLTIPS, 0, 0))) {
    TOOLINFOA ti{};
    ti.cbSize = sizeof ti;
    ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    ti.hwnd = hwnd_;
    ti.uId = reinterpret_cast<UINT_PTR>(label_.Handle());
    ti.lpszText = LPSTR_TEXTCALLBACKA;
    SendMessageA(tips, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti));
  }

  // Command toolbar: Setup and Scan with their texts to the right of the images.
  std::string setupText = g_texts.Text(12), scanText = g_texts.Text(13);
  // TB_ADDSTRING takes a list ended by two zero characters; the pushed '\0' supplies the second
  // one after the terminator from c_str(). The indices returned, s0 and s1, become the buttons'
  // texts.
  setupText.push_back('\0');
  scanText.push_back('\0');
  INT_PTR s0 = SendMessageA(commandBar_, TB_ADDSTRINGA, 0, reinterpret_cast<LPARAM>(setupText.c_str()));
  INT_PTR s1 = SendMessageA(commandBar_, TB_ADDSTRINGA, 0, reinterpret_cast<LPARAM>(scanText.c_str()));
  // Buttons are not auto-sized when the system language is Traditional Chinese; otherwise each
  // button is sized to fit its text.
  BYTE autoSize = GetSystemDefaultLangID() == kLangChineseTraditional ? 0 : BTNS_AUTOSIZE;
  TBBUTTON cmd[] = {Button(0, kCmdSetupButton, BTNS_BUTTON | BTNS_SHOWTEXT | autoSize, TBSTATE_ENABLED, s0),
                    Button(1, kCmdScanButton, BTNS_BUTTON | BTNS_SHOWTEXT | autoSize, TBSTATE_ENABLED, s1)};
  SendMessageA(commandBar_, TB_SETEXTENDEDSTYLE, 0, TBSTYLE_EX_MIXEDBUTTONS);
  SendMessageA(commandBar_, TB_ADDBUTTONS, 2, reinterpret_cast<LPARAM>(cmd));
  SendMessageA(commandBar_, TB_AUTOSIZE, 0, 0);
  RECT setup{}, scan{};
  SendMessageA(commandBar_, TB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&setup));
  SendMessageA(commandBar_, TB_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&scan));
  int setupWidth = setup.right - setup.left;

  REBARBANDINFOA band{};
  band.cbSize = sizeof band;
  band.fMask = RBBIM_STYLE | RBBIM_CHILD | RBBIM_CHILDSIZE | RBBIM_SIZE | RBBIM_IDEALSIZE;
  band.fStyle = RBBS_GRIPPERALWAYS | RBBS_FIXEDBMP;
  band.hwndChild = commandBar_;
  band.cxMinChild = 150;
  band.cyMinChild = 40;
  // The command band gets both button widths plus 15; for example, Setup 70 and Scan 60 give 145.
  // The format band below reuses the same struct and takes four Setup widths, with a minimum of
  // 280.
  band.cx = band.cxIdeal = static_cast<UINT>(setupWidth + (scan.right - scan.left) + 15);
  SendMessageA(rebar_, RB_INSERTBANDA, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&band));
  band.hwndChild = formatBar_;
  band.cxMinChild = 280;
  band.cx = band.cxIdeal = static_cast<UINT>(4 * setupWidth);
  SendMessageA(rebar_, RB_INSERTBANDA, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&band));
  return true;
}

void MainFrame::ApplyMenuTexts() {
  HMENU bar = GetMenu(hwnd_);
  // Each entry pairs a command id with the g_texts number of its new caption.
  struct Item {
    unsigned id;
    int text;
  } items[] = {{kCmdMenuSetup, 6}, {kCmdMenuScan, 7}, {kCmdAppExit, 8}, {kCmdViewToolbar, 9},
               {kCmdViewStatusBar, 10}, {kCmdMenuFitPage, 19}, {kCmdMenuActualSize, 20}};
  for (const Item& i : items)
    ModifyMenuA(bar, i.id, MF_BYCOMMAND | MF_STRING, i.id, g_texts.Text(i.text).c_str());
  HMENU file = GetSubMenu(bar, 0), view = GetSubMenu(bar, 1);
  // Top-level popups are renamed by position, and their own submenu handles are passed back so the
  // submenus stay attached.
  ModifyMenuA(bar, 0, MF_BYPOSITION | MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(file), g_texts.Text(3).c_str());
  ModifyMenuA(bar, 1, MF_BYPOSITION | MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(view), g_texts.Text(4).c_str());
  CheckMenuRadioItem(view, kCmdMenuFitPage, kCmdMenuActualSize, kCmdMenuFitPage, MF_BYCOMMAND);
  CheckMenuItem(view, kCmdViewStatusBar, MF_BYCOMMAND | MF_CHECKED);
  // This matches the fit-page radio mark that was just set.
  g_state.actualSizeMode = 0;
  // Removes the third top-level menu only after positions 0 and 1 were renamed; DrawMenuBar then
  // repaints the changed bar.
  DeleteMenu(bar, 2, MF_BYPOSITION);
  DrawMenuBar(hwnd_);
}

// A text longer than 1023 characters comes back cut to that length.
std::string MainFrame::PathText() const {
  char text[1024] = {};
  GetWindowTextA(pathBox_, text, sizeof text);
  return text;
}

void MainFrame::LoadSettings() {
  SaveOptions& o = g_state.saveOptions;
  std::string path;
  // With a settings file, each value is read from section UI. Without one, defaults are set:
  // saving on, format row 1, prefix Image, and a path under the default save folder.
  if (g_ini.Exists()) {
    o.savingOn = SavingOnFromSetting(g_ini.Read("UI", "IDC_SaveFile")) ? 1 : 0;
    o.fileType = static_cast<uint8_t>(FormatRowFromSetting(g_ini.Read("UI", "IDC_FileFormat")));
    path = g_ini.Read("UI", GetUserPathKey());
    if (path.empty()) path = o.folder + o.prefix;
  } else {
    o.savingOn = 1;
    o.fileType = 1;
    g_state.actualSizeMode = 0;
    o.prefix = "Image";
    path = DefaultSavePath(GetDefaultSaveFolder());
  }
  // The path box is filled before ShowSaveOptions selects the format row.
  SetWindowTextA(pathBox_, path.c_str());
  ShowSaveOptions();
}

void MainFrame::ShowSaveOptions() {
  // fileType is used directly as the row index of the combo box.
  SendMessageA(formatBox_, CB_SETCURSEL, g_state.saveOptions.fileType, 0);
}

void MainFrame::SaveSettings() {
  // Writes 1 when saving is on and 0 when it is off. The format is stored as the selected row,
  // which is -1 when no row is selected.
  g_ini.Write("UI", "IDC_SaveFile", std::to_string(1 - savingOff_));
  g_ini.Write("UI", "IDC_FileFormat", std::to_string(SendMessageA(formatBox_, CB_GETCURSEL, 0, 0)));
  g_ini.Write("UI", GetUserPathKey(), PathText());
}

void MainFrame::ToggleSaveMode() {
  // Turning saving off remembers the list width, collapses the left pane to 0 and locks the
  // divider. Turning it on restores the remembered width and unlocks the divider.
  savingOff_ = !savingOff_;
  bool on = !savingOff_;
  EnableWindow(pathBox_, on);
  EnableWindow(formatBox_, on);
  if (on) {
    splitter_.SetLeftWidth(leftWidth_);
  } else {
    leftWidth_ = splitter_.LeftWidth();
    splitter_.SetLeftWidth(0);
  }
  splitter_.EnableTracking(on);
  Layout();
}

bool MainFrame::ReadToolbarSettings() {
  SaveOptions& o = g_state.saveOptions;
  // Copies the toolbar into g_state.saveOptions before a scan. A format text that is not
  // recognised keeps the previous fileType, and the method always returns true.
  o.savingOn = 1 - savingOff_;
  char text[256] = {};
  GetWindowTextA(formatBox_, text, sizeof text);
  if (auto type = FileTypeFromBoxText(g_texts, text)) o.fileType = *type;
  // With saving off, the hidden mode is cleared.
  if (savingOff_) g_state.twainHiddenMode = 0;
  ToolbarPath p = ReadToolbarPath(PathText(), GetDefaultSaveFolder());
  o.folder = p.folder;
  o.prefix = p.prefix;
  // When ReadToolbarPath fell back to another path, the box is rewritten and repainted at once, so
  // it shows the path actually used.
  if (p.fellBack) {
    SetWindowTextA(pathBox_, p.boxText.c_str());
    UpdateWindow(pathBox_);
  }
  // The preview is emptied for the pages that are about to come.
  if (g_previewView) g_previewView->Clear();
  return true;
}

void MainFrame::CheckSaveFolderWritable() {
  SaveOptions& o = g_state.saveOptions;
  // For example, folder C:\Scans and prefix Image give C:\Scans\Image.log.
  std::string test = o.folder + "\\" + o.prefix + ".log";
  bool writable = false;
  // Gone with its handle: nothing is deleted by name, which may hold another program's file by
  // then.
  HANDLE h = CreateFileA(test.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    writable = true;
  } else if (GetLastError() == ERROR_FILE_EXISTS) {
    // A file of the user's own: tried for writing, never truncated or deleted.
    h = CreateFileA(test.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    writable = h != INVALID_HANDLE_VALUE;
    if (writable) CloseHandle(h);
  }
  // Any failure to write resets the save path to the default folder with prefix Image and shows
  // that path in the box.
  if (!writable) {
    o.folder = GetDefaultSaveFolder();
    o.prefix = "Image";
    SetWindowTextA(pathBox_, (o.folder + "\\" + o.prefix).c_str());
    UpdateWindow(pathBox_);
  }
}

// The lock-key panes name their key only while it is on.
void MainFrame::UpdateIndicators() {
  const struct {
    int key;
    const char* name;
  } panes[3] = {{VK_CAPITAL, "CAP"}, {VK_NUMLOCK, "NUM"}, {VK_SCROLL, "SCRL"}};
  // These are panes 1 to 3; pane 0 carries SetStatusText. Bit 0 of GetKeyState is the toggle state
  // of the lock key.
  for (int i = 0; i < 3; ++i)
    SendMessageA(status_, SB_SETTEXTA, static_cast<WPARAM>(i + 1),
                 reinterpret_cast<LPARAM>((GetKeyState(panes[i].key) & 1) ? panes[i].name : ""));
}

void MainFrame::SetStatusText(const std::string& text) {
  SendMessageA(status_, SB_SETTEXTA, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

void MainFrame::Layout() {
  if (!rebar_) return;
  RECT client;
  GetClientRect(hwnd_, &client);
  // The rebar and the status bar reposition themselves on WM_SIZE before their heights are
  // measured below.
  SendMessageA(rebar_, WM_SIZE, 0, 0);
  SendMessageA(status_, WM_SIZE, 0, 0);
  // Right edges of the parts: with a client 800 pixels wide, they are 620, 680, 740 and -1 for the
  // rest, so each lock pane is 60 pixels wide.
  int parts[4] = {client.right - 180, client.right - 120, client.right - 60, -1};
  SendMessageA(status_, SB_SETPARTS, 4, reinterpret_cast<LPARAM>(parts));
  RECT rb{}, sb{};
  GetWindowRect(rebar_, &rb);
  if (IsWindowVisible(status_)) GetWindowRect(status_, &sb);
  // The splitter fills the gap between the rebar and the status bar, and the status bar counts
  // only while it is visible. A window too short for the gap gives the splitter height 0 instead
  // of a negative height.
  int top = rb.bottom - rb.top, bottom = client.bottom - (sb.bottom - sb.top);
  MoveWindow(splitter_.Handle(), 0, top, client.right, bottom > top ? bottom - top : 0, TRUE);
}

// 0 fit page, 1 actual size: buttons, menu mark and the preview follow.
void MainFrame::SetZoomMode(uint8_t mode) {
  // Each button is checked when its mode matches and unchecked otherwise.
  SendMessageA(formatBar_, TB_CHECKBUTTON, kCmdFitPageButton, mode == 0);
  SendMessageA(formatBar_, TB_CHECKBUTTON, kCmdActualSizeButton, mode == 1);
  g_state.actualSizeMode = mode;
  CheckMenuRadioItem(GetSubMenu(GetMenu(hwnd_), 1), kCmdMenuFitPage, kCmdMenuActualSize,
                     mode ? kCmdMenuActualSize : kCmdMenuFitPage, MF_BYCOMMAND);
  if (g_previewView) g_previewView->ApplyZoomMode();
}

void MainFrame::ShowRightPane(int kind) {
  Layout();
  // The current right pane gets the focus even when no view is swapped.
  Window* current = preview_ ? static_cast<Window*>(preview_.get()) : document_.get();
  if (current) SetFocus(current->Handle());
  // Returns when the requested kind is already shown: kind 2 wants the document view, and any
  // other value wants the preview.
  if (kind == 2 ? document_ != nullptr : preview_ != nullptr) return;
  RECT r{};
  // The new view takes over the client rectangle of the old one.
  if (current) GetClientRect(current->Handle(), &r);
  // The old view goes with its window; what it showed is lost.
  preview_.reset();
  document_.reset();
  g_previewView = nullptr;
  g_htmlView = nullptr;
  // If creating the new view fails, its global stays null and the splitter gets a null right pane.
  HWND created = nullptr;
  if (kind == 2) {
    document_ = std::make_unique<DocumentView>();
    if (document_->CreateIn(splitter_.Handle(), kPaneFirst + 1, r)) {
      g_htmlView = document_.get();
      created = document_->Handle();
    }
  } else {
    preview_ = std::make_unique<ImagePreview>();
    if (preview_->CreateIn(splitter_.Handle(), kPaneFirst + 1, r)) {
      g_previewView = preview_.get();
      created = preview_->Handle();
    }
  }
  splitter_.SetPanes(list_.Handle(), created);
  Layout();
}

void MainFrame::OnViewToolbar() {
  // toolbarsHidden_ holds the current state, so show is true when the bands were hidden. Both
  // bands and the menu check follow it.
  bool show = toolbarsHidden_ != 0;
  toolbarsHidden_ = show ? 0 : 1;
  SendMessageA(rebar_, RB_SHOWBAND, 0, show);
  SendMessageA(rebar_, RB_SHOWBAND, 1, show);
  CheckMenuItem(GetMenu(hwnd_), kCmdViewToolbar, MF_BYCOMMAND | (show ? MF_CHECKED : MF_UNCHECKED));
  Layout();
}

void MainFrame::OnBrowseFolder() {
  BROWSEINFOA bi{};
  bi.hwndOwner = hwnd_;
  bi.ulFlags = BIF_RETURNONLYFSDIRS;
  // Only file-system folders can be picked. The chosen folder goes through BrowsedSavePath before
  // it lands in the path box, and the item list is freed whether or not a path came out of it.
  LPITEMIDLIST item = SHBrowseForFolderA(&bi);
  if (!item) return;
  char path[MAX_PATH + 1] = {};
  if (SHGetPathFromIDListA(item, path)) SetWindowTextA(pathBox_, BrowsedSavePath(path).c_str());
  CoTaskMemFree(item);
}

void MainFrame::ShowEngineInfo() {
  MessageBoxA(hwnd_, EngineInfoText(g_pdfEngine).c_str(), g_state.title.c_str(), MB_ICONINFORMATION);
}

LRESULT MainFrame::OnToolTip(NMHDR* hdr) {
  // The tooltip may ask in either character set, so the flags are read through the struct that
  // matches the notification code.
  bool wide = hdr->code == TTN_GETDISPINFOW;
  UINT_PTR id = hdr->idFrom;
  UINT flags = wide ? reinterpret_cast<NMTTDISPINFOW*>(hdr)->uFlags : reinterpret_cast<NMTTDISPINFOA*>(hdr)->uFlags;
  // For tools registered by handle, such as the format label, idFrom is a window handle and is
  // turned into its control id.
  if (flags & TTF_IDISHWND) id = static_cast<UINT_PTR>(GetDlgCtrlID(reinterpret_cast<HWND>(id)));
  auto text = ToolTipText(g_texts, static_cast<unsigned>(id));
  // Ids without a text of their own get the default handling.
  if (!text) return Default(WM_NOTIFY, 0, reinterpret_cast<LPARAM>(hdr));
  if (wide) {
    auto* info = reinterpret_cast<NMTTDISPINFOW*>(hdr);
    // szText holds 80 characters, and the last one is forced to zero so the text ends inside the
    // buffer; lstrcpynA below likewise copies at most 79 characters plus the terminator.
    MultiByteToWideChar(CP_ACP, 0, text->c_str(), -1, info->szText, 80);
    info->szText[79] = 0;
  } else {
    auto* info = reinterpret_cast<NMTTDISPINFOA*>(hdr);
    lstrcpynA(info->szText, text->c_str(), 80);
  }
  // Raises the tip window above the other windows.
  SetWindowPos(hdr->hwndFrom, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  return 0;
}

bool MainFrame::PreTranslate(MSG& msg) {
  // The lock indicators are refreshed on key up as well as key down, so releasing a lock key also
  // updates its pane.
  if (msg.message == WM_KEYUP) UpdateIndicators();
  if (msg.message != WM_KEYDOWN) return false;
  UpdateIndicators();
  // DecideKey gets the key, whether Ctrl is held, and whether saving is on.
  KeyDecision d = DecideKey(static_cast<unsigned>(msg.wParam), GetKeyState(VK_CONTROL) < 0, !savingOff_);
  switch (d.action) {
    case KeyAction::kFocusPathEnd: {
      SetFocus(pathBox_);
      int end = GetWindowTextLengthA(pathBox_);
      SendMessageA(pathBox_, EM_SETSEL, end, end);
      break;
    }
    case KeyAction::kSelectFormatRow: SendMessageA(formatBox_, CB_SETCURSEL, d.row, 0); break;
    case KeyAction::kActualSize: SetZoomMode(1); break;
    case KeyAction::kSetup: list_.OnSetup(); break;
    case KeyAction::kEngineInfo: ShowEngineInfo(); break;
    case KeyAction::kFitPage: SetZoomMode(0); break;
    case KeyAction::kScan: list_.OnScan(); break;
    // Flips the TWAIN hidden mode and reports the new state in status pane 0.
    case KeyAction::kToggleHiddenMode:
      g_state.twainHiddenMode = g_state.twainHiddenMode ? 0 : 1;
      SetStatusText(HiddenModeStatus(g_state.twainHiddenMode));
      break;
    case KeyAction::kNone: break;
  }
  return false;  // the key goes on as usual
}

void MainFrame::OnCommand(unsigned id) {
  switch (id) {
    case kCmdSetupButton:
      // Only the toolbar button marks a scan as busy, and only when a scanner is chosen; the menu
      // item just calls OnSetup.
      if (!g_scannerChoice.scannerName.empty()) g_state.scanBusy = 1;
      list_.OnSetup();
      break;
    case kCmdMenuSetup: list_.OnSetup(); break;
    case kCmdScanButton:
    case kCmdMenuScan: list_.OnScan(); break;
    case kCmdFitPageButton:
    case kCmdMenuFitPage: SetZoomMode(0); break;
    case kCmdActualSizeButton:
    case kCmdMenuActualSize: SetZoomMode(1); break;
    case kCmdBrowse: OnBrowseFolder(); break;
    case kCmdViewToolbar: OnViewToolbar(); break;
    case kCmdViewStatusBar: {
      bool show = !IsWindowVisible(status_);
      ShowWindow(status_, show ? SW_SHOW : SW_HIDE);
      CheckMenuItem(GetMenu(hwnd_), kCmdViewStatusBar, MF_BYCOMMAND | (show ? MF_CHECKED : MF_UNCHECKED));
      Layout();
      break;
    }
    case kCmdAppExit: PostMessageA(hwnd_, WM_CLOSE, 0, 0); break;
    default: break;
  }
}

LRESULT MainFrame::OnMessage(UINT msg, WPARAM wp, LPARAM lp) {
  // The check against 0 keeps WM_NULL from matching when g_closeUiMessage is 0. The close message
  // ends the process only when IsClosePair accepts its wParam and lParam; otherwise it is
  // swallowed.
  if (msg == g_closeUiMessage && msg != 0) {
    if (IsClosePair(wp, lp)) EndProcessNow();
    return 0;
  }
  switch (msg) {
    case WM_CREATE:
      // A return of -1 from WM_CREATE makes window creation fail.
      return OnCreate() ? 0 : -1;
    case WM_SIZE:
      Layout();
      return 0;
    case WM_COMMAND:
      OnCommand(LOWORD(wp));
      return 0;
    case WM_NOTIFY: {
      auto* hdr = reinterpret_cast<NMHDR*>(lp);
      if (hdr->code == TTN_GETDISPINFOA || hdr->code == TTN_GETDISPINFOW) return OnToolTip(hdr);
      return Default(msg, wp, lp);
    }
    case WM_NCHITTEST:
      // While a scan is busy, the frame reports no hit anywhere, so clicks on the caption, the
      // borders and the close button do nothing.
      if (g_state.scanBusy) return HTNOWHERE;
      return Default(msg, wp, lp);
    case WM_CLOSE:
      // Disabled, the frame owns a modal window whose caller is still running.
      if (g_state.scanBusy || !IsWindowEnabled(hwnd_)) return 0;
      while (g_state.conversionBusy.load()) Sleep(1000);
      // This is reached only after the conversion flag clears, which is polled once a second. The
      // views are released before the settings are saved and the window is destroyed.
      preview_.reset();
      document_.reset();
      SaveSettings();
      DestroyWindow(hwnd_);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return Default(msg, wp, lp);
  }
}

}  // namespace capture::win
