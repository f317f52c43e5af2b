/*
 * Runs the scanner selection dialog: it opens a TWAIN session on the dialog window, lists one
 * fixed driver row and the session's sources, and restores the last choices and save settings from
 * the ini file. PreTranslate feeds every message to the session while the session exists. OK on
 * the TWAIN row opens the chosen source and, on success, records it, releases the session and
 * closes. Cancel releases the session, saves the choice and ends the process.
 */
#include "scanner_dialog.h"

#include <cstdlib>

#include "../res/resource.h"
#include "text_rules.h"

namespace capture::win {
namespace {

int Count(HWND list) { return static_cast<int>(SendMessageA(list, LB_GETCOUNT, 0, 0)); }
int Selected(HWND list) { return static_cast<int>(SendMessageA(list, LB_GETCURSEL, 0, 0)); }

// Returns an empty string for LB_ERR, which includes the no-selection value that Selected returns.
// The buffer has room for the terminating NUL, which is then cut off.
std::string RowText(HWND list, int row) {
  LRESULT n = SendMessageA(list, LB_GETTEXTLEN, static_cast<WPARAM>(row), 0);
  if (n == LB_ERR) return std::string();
  std::string text(static_cast<size_t>(n) + 1, '\0');
  SendMessageA(list, LB_GETTEXT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(n));
  return text;
}

}  // namespace

bool ScannerSelectDialog::PreTranslate(MSG& msg) {
  // Returns false, so the message is still dispatched normally after the session has seen it.
  if (session_) session_->ProcessMessage(&msg);
  return false;
}

BOOL ScannerSelectDialog::OnInitDialog() {
  SetDlgItemTextA(hwnd_, IDC_DRIVER_LABEL, g_texts.Text(1).c_str());
  SetDlgItemTextA(hwnd_, IDC_SCANNER_LABEL, g_texts.Text(2).c_str());
  SetDlgItemTextA(hwnd_, IDOK, g_texts.Text(16).c_str());
  SetDlgItemTextA(hwnd_, IDCANCEL, g_texts.Text(17).c_str());
  // The session is bound to the dialog window before the source list is built from it.
  session_ = std::make_unique<TwainSession>(manager_, host_, g_state, nullptr);
  session_->InitTwain(hwnd_);
  SetWindowTextA(hwnd_, g_texts.Text(27).c_str());
  HWND drivers = Item(IDC_DRIVER_LIST);
  HWND scanners = Item(IDC_SCANNER_LIST);
  SendMessageA(drivers, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("TWAIN"));
  SendMessageA(drivers, LB_SETCURSEL, 0, 0);
  SendMessageA(scanners, LB_SETCURSEL, 0, 0);
  LoadDriverMode();
  OnDriverTypeSelChange();
  SendMessageA(scanners, LB_RESETCONTENT, 0, 0);
  session_->BuildSourceList();
  for (const SourceListEntry& e : session_->Sources())
    SendMessageA(scanners, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(e.productName.c_str()));
  SendMessageA(scanners, LB_SETCURSEL, 0, 0);
  LoadSettings();
  // These values are set after LoadSettings, so the saving flag and file type read there are
  // replaced.
  g_state.saveOptions.savingOn = 1;
  g_state.saveOptions.fileType = 1;
  return TRUE;
}

void ScannerSelectDialog::LoadDriverMode() {
  if (!g_ini.Exists()) return;
  HWND drivers = Item(IDC_DRIVER_LIST);
  // DriverModeSelection picks the row from the stored text, the row count and the current
  // selection.
  int row = DriverModeSelection(g_ini.Read("Default", "Mode"), Count(drivers), Selected(drivers));
  SendMessageA(drivers, LB_SETCURSEL, static_cast<WPARAM>(row), 0);
}

void ScannerSelectDialog::SaveDriverMode() {
  HWND drivers = Item(IDC_DRIVER_LIST);
  HWND scanners = Item(IDC_SCANNER_LIST);
  if (Count(drivers) > 0) g_ini.Write("Default", "Mode", std::to_string(Selected(drivers)));
  if (Count(scanners) > 0) g_ini.Write("Default", "ScannerName", RowText(scanners, Selected(scanners)));
}

void ScannerSelectDialog::SaveScannerName() {
  HWND scanners = Item(IDC_SCANNER_LIST);
  g_ini.Write("Default", "ScannerName", RowText(scanners, Selected(scanners)));
}

void ScannerSelectDialog::LoadSettings() {
  HWND scanners = Item(IDC_SCANNER_LIST);
  SaveOptions& opts = g_state.saveOptions;
  // Without an ini file, the defaults are: first scanner, saving on, file type 0, the default
  // folder with a trailing backslash, the prefix "Image" and the fitted view.
  if (!g_ini.Exists()) {
    SendMessageA(scanners, LB_SETCURSEL, 0, 0);
    opts.savingOn = 1;
    opts.fileType = 0;
    opts.folder = GetDefaultSaveFolder() + "\\";
    opts.prefix = "Image";
    g_state.actualSizeMode = 0;
    return;
  }
  std::vector<std::string> rows;
  for (int i = 0; i < Count(scanners); ++i) rows.push_back(RowText(scanners, i));
  // ScannerRow matches the stored name against the listed source names.
  int row = ScannerRow(rows, g_ini.Read("Default", "ScannerName"));
  SendMessageA(scanners, LB_SETCURSEL, static_cast<WPARAM>(row), 0);
  std::string saveFile = g_ini.Read("UI", "IDC_SaveFile");
  std::string format = g_ini.Read("UI", "IDC_FileFormat");
  // An empty value means saving is on and the file type is 0.
  opts.savingOn = saveFile.empty() ? 1 : TextToInt(saveFile);
  opts.fileType = static_cast<uint8_t>(format.empty() ? 0 : TextToInt(format));
  // The key carries the user name, so each user keeps a separate save path; SplitDialogPath splits
  // it into folder and prefix.
  std::string path = g_ini.Read("UI", GetUserPathKey());
  if (path.empty()) path = DefaultSavePath(GetDefaultSaveFolder());
  FolderAndPrefix split = SplitDialogPath(path);
  opts.folder = split.folder;
  opts.prefix = split.prefix;
}

void ScannerSelectDialog::OnDriverTypeSelChange() {
  if (Selected(Item(IDC_DRIVER_LIST)) == 0) WaitCursor wait;
}

void ScannerSelectDialog::OnOK() {
  HWND scanners = Item(IDC_SCANNER_LIST);
  // With no sources listed, OK does nothing and the dialog stays open.
  if (Count(scanners) == 0) return;
  SaveDriverMode();
  // A non-TWAIN row closes at once, without opening a source.
  if (Selected(Item(IDC_DRIVER_LIST)) != 0) {
    EndDialog(IDOK);
    return;
  }
  WaitCursor wait;
  std::string name = RowText(scanners, Selected(scanners));
  if (!session_->OpenSourceByName(name)) return;  // stays open, no message
  g_scannerChoice.driverType = 0;
  g_scannerChoice.scannerName = name;
  // The session is released before the name is saved and the dialog ends.
  session_->ReleaseTwain();
  SaveScannerName();
  EndDialog(IDOK);
}

void ScannerSelectDialog::OnCancel() {
  // One release of the session, then the choice is written and the program ends.
  {
    WaitCursor wait;
    session_.reset();
  }
  SaveDriverMode();
  // The process ends here; the dialog never returns.
  std::exit(0);
}

INT_PTR ScannerSelectDialog::OnDialogMessage(UINT msg, WPARAM wp, LPARAM lp) {
  // A zero value means the message was never registered, and this check keeps WM_NULL from
  // matching it. The message is reported as handled either way.
  if (msg == g_closeUiMessage && msg != 0) {
    if (IsClosePair(wp, lp)) EndProcessNow();
    return TRUE;
  }
  if (msg == WM_COMMAND && LOWORD(wp) == IDC_DRIVER_LIST && HIWORD(wp) == LBN_SELCHANGE) {
    OnDriverTypeSelChange();
    return TRUE;
  }
  return Dialog::OnDialogMessage(msg, wp, lp);
}

}  // namespace capture::win
