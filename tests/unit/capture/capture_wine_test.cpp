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

// The text of a toolbar button of the frame, by its command.
std::string ButtonText(HWND frame, int command) {
  for (int i = 0; HWND bar = FindChild(frame, L"ToolbarWindow32", i); ++i) {
    Remote mem(bar, 256);
    char zero[256] = {};
    mem.Put(zero, sizeof zero);
    if (SendWait(bar, TB_GETBUTTONTEXTA, static_cast<WPARAM>(command),
                 reinterpret_cast<LPARAM>(mem.At())) > 0) {
      char text[256] = {};
      mem.Get(text, 255);
      return text;
    }
  }
  return "";
}

std::vector<std::string> Lines(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(prefix.size()));
  return out;
}

// A translator's language file: what the windows show and the boxes say comes from it.
constexpr char kTranslation[] =
    "[Language]\r\nIDC_003=Datei\r\nIDC_004=Ansicht\r\nIDC_006=Einrichten\r\nIDC_007=Scannen\r\n"
    "IDC_008=Beenden\r\nIDC_009=Symbolleiste\r\nIDC_010=Statusleiste\r\nIDC_012=Einstellen\r\n"
    "IDC_013=Scannen!\r\nIDC_014=Dateiformat:\r\nIDC_016=Weiter\r\nIDC_019=Ganze Seite\r\n"
    "IDC_020=Originalgroesse\r\nIDC_027=Scanner waehlen\r\nIDC_030=Zu wenig Speicher.\r\n"
    "IDC_031=Zu wenig Platz auf dem Laufwerk\r\nIDC_032=Lesefehler.\r\nIDC_041=Bitmap\r\n";

TEST(CaptureWine, WhatAPersonReadsInTheWindowsAndTheBoxes) {
  struct Box {
    std::wstring caption, text;
  };
  const std::wstring title = L"FernliteCapture";
  struct Row {
    const char* name;
    std::string scenario;
    bool relative;                   // the save folder named without its drive
    std::vector<std::string> files;  // in the save folder before the scan: left as they were
    std::vector<std::string> saved;  // written by the scan
    int select;                      // the thumbnail selected after the scan, or -1
    const char* remove;              // a saved file deleted before the selection
    std::vector<Box> boxes;          // in the order shown
    int format = 0;                  // the row of the file-format box
  } rows[] = {
      {"texts", "menus=log\n", false, {}, {"Page_00001.bmp", "Page_00002.bmp"}, -1, nullptr, {}},
      {"disk-space",
       "",
       true,
       {},
       {},
       -1,
       nullptr,
       {{title, L"Zu wenig Platz auf dem Laufwerk"}, {title, L"Zu wenig Platz auf dem Laufwerk"}}},
      {"too-wide",
       "page=65536x2x8\npage=64x48x24\n",
       false,
       {},
       {"Page_00002.bmp"},
       -1,
       nullptr,
       {{title, L"Zu wenig Speicher."}}},
      {"source-failure",
       "page=64x48x24,strip=0:failure\npage=64x48x24\n",
       false,
       {},
       {"Page_00001.bmp"},
       -1,
       nullptr,
       {{title, L"Failed: TWRC_FAILURE!"}}},
      {"empty-strip",
       "page=64x48x24,strip=1:zero\npage=64x48x24\n",
       false,
       {},
       {"Page_00002.bmp"},
       -1,
       nullptr,
       {{title, L"Failed: BytesWritten=0"}}},
      {"image-info",
       "page=64x48x24\npage=64x48x24,info=fail\n",
       false,
       {},
       {"Page_00001.bmp"},
       -1,
       nullptr,
       {{title, L"GetImageInfo Failed!"}}},
      {"no-number",
       "",
       false,
       {"Page_18446744073709551615.bmp"},
       {},
       -1,
       nullptr,
       {{title, L"No free file number left."}}},
      {"time-stamp",
       "",
       false,
       {"Page_20261217153000123456.jpg", "Page_00001.bmp"},
       {"Page_00002.bmp", "Page_00003.bmp"},
       -1,
       nullptr,
       {}},
      {"above-1200-dpi",
       "page=64x48x8,res=1201\n",
       false,
       {},
       {"Page_00001.tif"},
       0,
       nullptr,
       {{L"", L"Lesefehler."}}},
      {"file-gone", "page=64x48x24\n", false, {}, {}, 0, "Page_00001.bmp", {{L"", L"Lesefehler."}}},
      {"time-stamp-multi-page",
       "",
       false,
       {"Page_20261217153000123456.tif", "Page_00000.tif", "Page_00001.tif"},
       {"Page_00002.tif"},
       -1,
       nullptr,
       {},
       6},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string ini =
        "[UI]\r\nshowagain=1\r\nIDC_FileFormat=" + std::to_string(r.format) + "\r\n" + kTranslation;
    Instance app(std::string("shown-") + r.name, ini, r.scenario);
    const bool texts = std::string(r.name) == "texts";
    const std::string folder = app.Folder() + "scans";
    CreateDirectoryA(folder.c_str(), nullptr);
    EmptyFolder(folder);
    for (const std::string& f : r.files)
      std::ofstream(folder + "\\" + f, std::ios::binary) << "user's " << f;
    ASSERT_TRUE(app.Start());
    HWND dialog = app.WaitDialog(L"Scanner waehlen");
    ASSERT_TRUE(dialog);
    if (texts) {
      EXPECT_EQ(Text(GetDlgItem(dialog, IDOK)), L"Weiter");
      EXPECT_EQ(Text(GetDlgItem(dialog, IDCANCEL)), L"Cancel");  // not translated
    }
    Click(dialog, IDOK);
    HWND frame = app.WaitFrame();
    ASSERT_TRUE(frame);
    HWND list = FindChild(frame, L"SysListView32");
    ASSERT_TRUE(list);
    // Without its drive the folder is the program's own "scans" all the same.
    SetWindowTextA(FindChild(frame, L"Edit"),
                   ((r.relative ? std::string("scans") : folder) + "\\Page").c_str());

    std::vector<Box> shown;
    // Reads the box that comes up, and answers it with OK.
    auto answer = [&](const std::function<bool()>& done) {
      for (;;) {
        HWND box = nullptr;
        if (!WaitFor([&] { return (box = TopWindow(app.Pid(), L"#32770")) != nullptr || done(); }))
          return false;
        if (!box) return true;
        shown.push_back({Text(box), BoxText(box)});
        Click(box, IDOK);
        if (!WaitFor([&] { return !IsWindow(box); })) return false;
      }
    };
    const size_t before = app.Calls().size();
    PostMessageW(frame, WM_COMMAND, 25002, 0);
    ASSERT_TRUE(answer([&] { return app.Calls().find("MSG=0x0402", before) != std::string::npos; }))
        << app.Calls();
    if (r.select >= 0) {
      ASSERT_TRUE(WaitFor([&] { return SendWait(list, LVM_GETITEMCOUNT, 0, 0) > r.select; }));
      if (r.remove) ASSERT_TRUE(DeleteFileA((folder + "\\" + r.remove).c_str()));
      // Posted: the box comes up inside the list's notification.
      Remote mem(list, sizeof(LVITEMA));
      LVITEMA item{};
      item.state = item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
      mem.Put(&item, sizeof item);
      PostMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(r.select),
                   reinterpret_cast<LPARAM>(mem.At()));
      const size_t seen = shown.size();
      ASSERT_TRUE(answer([&] { return shown.size() > seen; }));
    }
    EXPECT_EQ(shown.size(), r.boxes.size());
    for (size_t i = 0; i < std::min(shown.size(), r.boxes.size()); ++i) {
      EXPECT_EQ(shown[i].caption, r.boxes[i].caption) << i;
      EXPECT_EQ(shown[i].text, r.boxes[i].text) << i;
    }

    if (texts) {
      EXPECT_EQ(
          Lines(app.Calls(), "menu: "),
          (std::vector<std::string>{"Datei", "Datei/Einrichten", "Datei/Scannen", "Datei/Beenden",
                                    "Ansicht", "Ansicht/Symbolleiste", "Ansicht/Statusleiste",
                                    "Ansicht/Ganze Seite", "Ansicht/Originalgroesse"}));
      EXPECT_EQ(ButtonText(frame, 25001), "Einstellen");
      EXPECT_EQ(ButtonText(frame, 25002), "Scannen!");
      EXPECT_EQ(Text(FindChild(frame, L"KqCenteredLabel")), L"Dateiformat:");
      EXPECT_EQ(ListRows(FindChild(frame, L"ComboBox"), true).front(), L"Bitmap");
    }
    PostMessageW(frame, WM_CLOSE, 0, 0);
    EXPECT_EQ(app.WaitExit(), 0u);
    for (const std::string& f : r.files)
      EXPECT_TRUE(ReadWholeFile(folder + "\\" + f) == "user's " + f) << f << " changed";
    for (const std::string& f : r.saved)
      EXPECT_NE(GetFileAttributesA((folder + "\\" + f).c_str()), INVALID_FILE_ATTRIBUTES) << f;
  }
}

}  // namespace
