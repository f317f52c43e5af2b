// Tamrisk.exe under Wine with the fake TWAIN_32.DLL beside it: start-up order, the scanner
// selection dialog, the main frame, a scan's TWAIN calls, the close message.
#include "capture_wine_support.h"

namespace {
using namespace capture_wine;

TEST(CaptureWine, StartsWithThePromptThenListsOnlyKeptSources) {
  Instance app("start", "");
  ASSERT_TRUE(app.Start());
  // No PDF viewer in the prefix: the prompt comes first, before TWAIN is loaded.
  HWND prompt = app.WaitDialog(L"");
  ASSERT_TRUE(prompt);
  EXPECT_EQ(Text(GetDlgItem(prompt, 1016)), L"Please install Adode Reader...");
  EXPECT_EQ(Text(GetDlgItem(prompt, 1015)), L"Do not show again.");
  EXPECT_EQ(app.Calls(), "");
  SendMessageW(GetDlgItem(prompt, 1015), BM_SETCHECK, BST_CHECKED, 0);
  Click(prompt, IDOK);

  HWND dialog = app.WaitDialog(L"Select Scanner Model");
  ASSERT_TRUE(dialog);
  EXPECT_EQ(app.IniValue("UI", "showagain"), "1");
  EXPECT_EQ(ListRows(GetDlgItem(dialog, 1000), false), std::vector<std::wstring>{L"TWAIN"});
  EXPECT_EQ(ListRows(GetDlgItem(dialog, 1001), false), std::vector<std::wstring>{L"RM-305XT"});
  EXPECT_EQ(Text(GetDlgItem(dialog, 1002)), L"Driver Type:");
  EXPECT_EQ(Text(GetDlgItem(dialog, 1003)), L"Scanner Model:");
  EXPECT_EQ(Text(GetDlgItem(dialog, IDCANCEL)), L"Cancel");
  std::string calls = app.Calls();
  EXPECT_EQ(calls.rfind("DG=1 DAT=0x0004 MSG=0x0301", 0), 0u) << calls;  // OPENDSM first
  EXPECT_EQ(CountOf(calls, "MSG=0x0005"), 3);                     // walked to the end
  Screenshot(dialog, app.Folder() + "select_scanner.bmp");

  // Another pair than 12345/54321 does nothing.
  UINT close = RegisterWindowMessageA("ZQM_MSG_CLOSE_UI");
  SendMessageTimeoutW(dialog, close, 1, 2, SMTO_ABORTIFHUNG, 5000, nullptr);
  EXPECT_EQ(app.WaitExit(0), STILL_ACTIVE);
  // "-close" anywhere in the command line, in any case, ends the instance at its dialog.
  Instance closer("start-closer", kQuietIni);
  ASSERT_TRUE(closer.Start("/x-CLOSEx"));
  EXPECT_EQ(closer.WaitExit(), 0u);
  EXPECT_EQ(app.WaitExit(), 0u);
  EXPECT_EQ(closer.Calls(), "");  // the closer never loads TWAIN
}

TEST(CaptureWine, MainFrameScansAndSavesItsSettings) {
  std::string ini = std::string(kQuietIni) + "[Default]\r\nScannerName=rm-305xt\r\nMode=0\r\n";
  Instance app("frame", ini);
  ASSERT_TRUE(app.Start());
  HWND dialog = app.WaitDialog(L"Select Scanner Model");
  ASSERT_TRUE(dialog);
  EXPECT_EQ(SendMessageW(GetDlgItem(dialog, 1001), LB_GETCURSEL, 0, 0), 0);
  Click(dialog, IDOK);

  HWND frame = app.WaitFrame();
  ASSERT_TRUE(frame) << "exit code " << app.WaitExit(0);
  ASSERT_TRUE(WaitFor([&] { return Text(frame) == L"FernliteCapture (TWAIN) - RM-305XT"; }))
      << std::string(Text(frame).begin(), Text(frame).end());
  EXPECT_TRUE(IsZoomed(frame));
  EXPECT_EQ(app.IniValue("Default", "ScannerName"), "RM-305XT");
  EXPECT_EQ(app.IniValue("Default", "Mode"), "0");

  EXPECT_TRUE(GetMenu(frame));
  HWND rebar = FindChild(frame, L"ReBarWindow32");
  ASSERT_TRUE(rebar);
  EXPECT_EQ(SendMessageW(rebar, RB_GETBANDCOUNT, 0, 0), 2);
  EXPECT_TRUE(FindChild(frame, L"ToolbarWindow32", 1));
  HWND combo = FindChild(frame, L"ComboBox");
  ASSERT_TRUE(combo);
  EXPECT_EQ(ListRows(combo, true),
            (std::vector<std::wstring>{L"BMP", L"JPEG", L"GIF", L"PDF", L"Multi-page PDF", L"TIFF",
                                       L"Multi-page TIFF"}));
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 1);
  HWND path = FindChild(frame, L"Edit");
  ASSERT_TRUE(path);
  std::wstring shown = Text(path);
  EXPECT_EQ(shown.substr(shown.size() - std::min<size_t>(shown.size(), 14)), L"\\My Scan\\Image");
  EXPECT_TRUE(IsWindowEnabled(path));
  EXPECT_TRUE(FindChild(frame, L"msctls_statusbar32"));
  HWND list = FindChild(frame, L"SysListView32");
  ASSERT_TRUE(list);
  RECT lr;
  GetClientRect(list, &lr);
  EXPECT_GT(lr.right, 100);
  EXPECT_TRUE(FindChild(frame, L"KqImagePreview"));
  Screenshot(frame, app.Folder() + "main_window.bmp");

  // T pressed in the frame toggles hidden mode while saving is on. The key goes to the frame,
  // not into the path box: Wine's edit control faults when a letter is typed into a box whose
  // text is wider than the box (Windows refuses the letter), which depends on the folder's
  // length and on whether the frame has laid the box out yet.
  HWND status = FindChild(frame, L"msctls_statusbar32");
  PostMessageW(frame, WM_KEYDOWN, 'T', 0);
  ASSERT_TRUE(WaitFor([&] {
    return LOWORD(SendMessageW(status, SB_GETTEXTLENGTHW, 0, 0)) == strlen("TWAIN Hidden Mode - Enable");
  }));
  PostMessageW(frame, WM_KEYDOWN, 'T', 0);
  ASSERT_TRUE(WaitFor([&] {
    return LOWORD(SendMessageW(status, SB_GETTEXTLENGTHW, 0, 0)) == strlen("TWAIN Hidden Mode - Disable");
  }));

  // A scan into a folder of the test: the whole TWAIN road, then the source is closed again.
  std::string scans = app.Folder() + "scans\\Page";
  SetWindowTextA(path, scans.c_str());
  size_t before = app.Calls().size();
  PostMessageW(frame, WM_COMMAND, 25002, 0);
  ASSERT_TRUE(WaitFor([&] { return app.Calls().find("MSG=0x0402", before) != std::string::npos; }))
      << app.Calls();
  std::string scan = app.Calls().substr(before);
  EXPECT_EQ(CountOf(scan, "DAT=0x0003 MSG=0x0401 dest=0 rc=0"), 1);  // opened
  EXPECT_EQ(CountOf(scan, "MSG=0x0006 dest=1 rc=0 cap=0x0100"), 0);  // hidden mode: no compression set
  EXPECT_EQ(CountOf(scan, "DAT=0x0009 MSG=0x0502 dest=1 rc=0"), 1);  // enabled
  EXPECT_EQ(CountOf(scan, "DAT=0x0103 MSG=0x0001 dest=1 rc=6"), 2);  // two pages to their end
  EXPECT_EQ(CountOf(scan, "DAT=0x0005 MSG=0x0701 dest=1 rc=0"), 2);
  EXPECT_EQ(CountOf(scan, "DAT=0x0009 MSG=0x0501 dest=1 rc=0"), 1);  // disabled
  DWORD attr = GetFileAttributesA((app.Folder() + "scans").c_str());
  EXPECT_TRUE(attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY));

  // The close button works again once the scan has ended; the settings are written.
  PostMessageW(frame, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.WaitExit(), 0u);
  EXPECT_EQ(app.IniValue("UI", "IDC_SaveFile"), "1");
  EXPECT_EQ(app.IniValue("UI", "IDC_FileFormat"), "1");
  EXPECT_EQ(app.IniValue("UI", UserPathKey().c_str()), scans);
  std::string tail = app.Calls();
  EXPECT_NE(tail.rfind("DAT=0x0004 MSG=0x0302 dest=0 rc=0"), std::string::npos);  // CLOSEDSM
}

TEST(CaptureWine, BlackAndWhiteJpegWarningIsModalToTheFrame) {
  // A black-and-white source (colour-mode capability 1) scanning into JPEG with saving on.
  std::string ini = std::string(kQuietIni) + "IDC_FileFormat=1\r\n";
  Instance app("jpegwarning", ini, "cap=0x9245:1\n");
  ASSERT_TRUE(app.Start());
  HWND dialog = app.WaitDialog(L"Select Scanner Model");
  ASSERT_TRUE(dialog);
  Click(dialog, IDOK);
  HWND frame = app.WaitFrame();
  ASSERT_TRUE(frame);
  SetWindowTextA(FindChild(frame, L"Edit"), (app.Folder() + "scans\\Page").c_str());
  const size_t before = app.Calls().size();
  PostMessageW(frame, WM_COMMAND, 25002, 0);
  HWND warning = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    warning = TopWindow(app.Pid(), L"#32770", L"");
    return warning && Text(GetDlgItem(warning, 1016)).rfind(L"Some software applications", 0) == 0;
  })) << app.Calls();
  EXPECT_EQ(GetWindow(warning, GW_OWNER), frame);
  EXPECT_FALSE(IsWindowEnabled(frame));

  // Close requests wait behind the warning; the tick posted after them marks when they were
  // handled.
  PostMessageW(frame, WM_SYSCOMMAND, SC_CLOSE, 0);
  PostMessageW(frame, WM_CLOSE, 0, 0);
  HWND box = GetDlgItem(warning, 1015);
  PostMessageW(box, BM_SETCHECK, BST_CHECKED, 0);
  ASSERT_TRUE(WaitFor([&] { return SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED; }));
  EXPECT_TRUE(IsWindow(frame));
  EXPECT_TRUE(IsWindowVisible(warning));
  EXPECT_EQ(app.WaitExit(0), STILL_ACTIVE);
  EXPECT_EQ(app.Calls().find("MSG=0x0402", before), std::string::npos);  // the source is still open

  // OK: the scan goes on to its end and the frame takes input and closes again.
  Click(warning, IDOK);
  ASSERT_TRUE(WaitFor([&] { return app.Calls().find("MSG=0x0402", before) != std::string::npos; }))
      << app.Calls();
  EXPECT_EQ(CountOf(app.Calls().substr(before), "DAT=0x0005 MSG=0x0701 dest=1 rc=0"),
            2);  // both pages ended
  EXPECT_TRUE(WaitFor([&] { return IsWindowEnabled(frame) != FALSE; }));
  EXPECT_EQ(app.IniValue("UI", "jpgmsg"), "1");
  PostMessageW(frame, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.WaitExit(), 0u);
}

TEST(CaptureWine, SavingOffLocksTheBoxesAndThePane) {
  Instance app("saving-off", std::string(kQuietIni) + "IDC_SaveFile=0\r\nIDC_FileFormat=7\r\n");
  ASSERT_TRUE(app.Start());
  HWND dialog = app.WaitDialog(L"Select Scanner Model");
  ASSERT_TRUE(dialog);
  Click(dialog, IDOK);
  HWND frame = app.WaitFrame();
  ASSERT_TRUE(frame);
  HWND combo = FindChild(frame, L"ComboBox");
  HWND path = FindChild(frame, L"Edit");
  HWND list = FindChild(frame, L"SysListView32");
  ASSERT_TRUE(combo && path && list);
  EXPECT_FALSE(IsWindowEnabled(combo));
  EXPECT_FALSE(IsWindowEnabled(path));
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 1);  // 7 is no row: JPEG
  RECT lr;
  GetWindowRect(list, &lr);
  EXPECT_EQ(lr.right - lr.left, 0);
  // The locked divider cannot be dragged open.
  HWND splitter = FindChild(frame, L"KqFixedSplitter");
  ASSERT_TRUE(splitter);
  PostMessageW(splitter, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 50));
  PostMessageW(splitter, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(200, 50));
  PostMessageW(splitter, WM_LBUTTONUP, 0, MAKELPARAM(200, 50));
  SendMessageTimeoutW(splitter, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, nullptr);
  GetWindowRect(list, &lr);
  EXPECT_EQ(lr.right - lr.left, 0);
  // T toggles hidden mode only while saving is on (the key to the frame, as above).
  PostMessageW(frame, WM_KEYDOWN, 'T', 0);
  PostMessageW(frame, WM_NULL, 0, 0);
  Sleep(200);
  EXPECT_EQ(LOWORD(SendMessageW(FindChild(frame, L"msctls_statusbar32"), SB_GETTEXTLENGTHW, 0, 0)), 0);
  PostMessageW(frame, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.WaitExit(), 0u);
  EXPECT_EQ(app.IniValue("UI", "IDC_SaveFile"), "0");
}

TEST(CaptureWine, SelectionDialogRules) {
  // A source that fails to open keeps the dialog open; Cancel writes the choice and ends.
  Instance app("select", std::string(kQuietIni) + "[Default]\r\nMode=-1\r\n",
               "source=1|Tessaro|F|Broken|fail\nsource=2|maravel|F|Second\n");
  ASSERT_TRUE(app.Start());
  HWND dialog = app.WaitDialog(L"Select Scanner Model");
  ASSERT_TRUE(dialog);
  EXPECT_EQ(ListRows(GetDlgItem(dialog, 1001), false), (std::vector<std::wstring>{L"Broken", L"Second"}));
  EXPECT_EQ(SendMessageW(GetDlgItem(dialog, 1000), LB_GETCURSEL, 0, 0), LB_ERR);  // Mode -1
  SendMessageW(GetDlgItem(dialog, 1000), LB_SETCURSEL, 0, 0);
  Click(dialog, IDOK);
  ASSERT_TRUE(WaitFor([&] { return CountOf(app.Calls(), "MSG=0x0401 dest=0 rc=1") == 1; }));
  EXPECT_TRUE(IsWindow(dialog));
  EXPECT_EQ(app.WaitExit(0), STILL_ACTIVE);
  EXPECT_EQ(CountOf(app.Calls(), "MSG=0x0401 dest=0 rc=1"), 1);
  SendMessageW(GetDlgItem(dialog, 1001), LB_SETCURSEL, 1, 0);
  Click(dialog, IDCANCEL);
  EXPECT_EQ(app.WaitExit(), 0u);
  EXPECT_EQ(app.IniValue("Default", "Mode"), "0");
  EXPECT_EQ(app.IniValue("Default", "ScannerName"), "Second");
  EXPECT_NE(app.Calls().rfind("DAT=0x0004 MSG=0x0302 dest=0 rc=0"), std::string::npos);
}

TEST(CaptureWine, CloseMessageEndsEveryInstance) {
  Instance atDialog("close-dialog", kQuietIni);
  Instance atFrame("close-frame", kQuietIni);
  ASSERT_TRUE(atDialog.Start());
  ASSERT_TRUE(atFrame.Start());
  ASSERT_TRUE(atDialog.WaitDialog(L"Select Scanner Model"));
  HWND dialog = atFrame.WaitDialog(L"Select Scanner Model");
  ASSERT_TRUE(dialog);
  Click(dialog, IDOK);
  ASSERT_TRUE(atFrame.WaitFrame());
  UINT close = RegisterWindowMessageA("ZQM_MSG_CLOSE_UI");
  DWORD_PTR result = 0;
  SendMessageTimeoutW(HWND_BROADCAST, close, 12345, 54321, SMTO_ABORTIFHUNG, 5000, &result);
  EXPECT_EQ(atDialog.WaitExit(), 0u);
  EXPECT_EQ(atFrame.WaitExit(), 0u);
  EXPECT_EQ(atFrame.IniValue("UI", "IDC_SaveFile"), "<none>");  // a forced end writes nothing
}

}  // namespace
