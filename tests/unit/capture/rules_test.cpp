// Start-up switches, titles, the file-format box, path rules and the keyboard table.
#include <gtest/gtest.h>

#include "app_rules.h"
#include "text_rules.h"

namespace capture {
namespace {

// IsCloseOthersCommand looks for "-close" anywhere in the line and ignores case, so "-closeall"
// and a folder named "x-Close" in the program's own path both count. A bare "close" or the shorter
// "-clos" does not.
TEST(CaptureRules, CloseCommandIsAnySubstringInAnyCase) {
  struct Case {
    const char* line;
    bool close;
  } cases[] = {
      {"\"C:\\Apps\\Tamrisk.exe\" -close", true},
      {"tamrisk.exe -CLOSE", true},
      {"tamrisk.exe -closeall", true},
      {"C:\\x-Close\\Tamrisk.exe", true},  // inside the program's own path
      {"tamrisk.exe close", false},
      {"tamrisk.exe -clos", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsCloseOthersCommand(c.line), c.close) << c.line;
}

// Only 12345 followed by 54321 is accepted. The swapped order, or a zero in either place, is
// refused.
TEST(CaptureRules, OnlyTheClosePairActs) {
  EXPECT_TRUE(IsClosePair(12345, 54321));
  EXPECT_FALSE(IsClosePair(54321, 12345));
  EXPECT_FALSE(IsClosePair(12345, 0));
  EXPECT_FALSE(IsClosePair(0, 54321));
}

// A class comes only from listed platform and version pairs. Nearby minors such as 4.11, 5.3 and
// 6.2 fall through to 0, as do platforms 0 and 3.
TEST(CaptureRules, OsClassTable) {
  struct Case {
    uint32_t platform, major, minor;
    uint8_t cls;
  } cases[] = {
      {1, 4, 0, 1}, {1, 4, 10, 1}, {1, 4, 90, 1}, {1, 4, 11, 0}, {1, 5, 0, 0},
      {2, 3, 51, 2}, {2, 4, 0, 2}, {2, 5, 0, 2}, {2, 5, 2, 2}, {2, 5, 3, 0},
      {2, 6, 0, 3}, {2, 6, 1, 3}, {2, 6, 2, 0}, {2, 10, 0, 0}, {0, 6, 1, 0}, {3, 5, 1, 0},
  };
  // The streamed platform and version name the failing row, since the table alone gives no
  // position.
  for (const Case& c : cases)
    EXPECT_EQ(OsClass(c.platform, c.major, c.minor), c.cls)
        << c.platform << " " << c.major << "." << c.minor;
}

TEST(CaptureRules, TitlesFollowTheSystemLanguage) {
  // Language 1041 uses one name for both titles. Language 1033 gives the edition and the framework
  // different names.
  EXPECT_EQ(EditionTitle(1041), "Solvenna");
  EXPECT_EQ(FrameworkAppName(1041), "Solvenna");
  EXPECT_EQ(EditionTitle(1033), "FernliteCapture");
  EXPECT_EQ(FrameworkAppName(1033), "KqValidation");
  // The window title is the edition title, then " (TWAIN) - ", then the scanner name.
  EXPECT_EQ(WindowTitle("FernliteCapture", "RM-305XT"), "FernliteCapture (TWAIN) - RM-305XT");
}

// As with atoi, leading blanks and a sign are accepted and reading stops at the first non-digit.
// Text that starts with no number reads as 0. Overflow clamps to the int limits, so "99999999999"
// gives 2147483647.
TEST(CaptureRules, NumbersReadLikeAtoi) {
  struct Case {
    const char* text;
    int value;
  } cases[] = {{"", 0}, {"0", 0}, {"1", 1}, {" 2", 2}, {"yes", 0}, {"12abc", 12}, {"-1", -1},
               {"+7", 7}, {"99999999999", 2147483647}, {"-99999999999", -2147483647 - 1}};
  for (const Case& c : cases) EXPECT_EQ(TextToInt(c.text), c.value) << c.text;
}

// The PDF prompt is hidden by any nonzero number. The JPEG warning is hidden only when the value
// reads as exactly 1.
TEST(CaptureRules, PromptSwitchesAndSavedOptions) {
  EXPECT_TRUE(ShowPdfPromptAtStart(""));
  EXPECT_TRUE(ShowPdfPromptAtStart("no"));
  EXPECT_FALSE(ShowPdfPromptAtStart("1"));
  EXPECT_FALSE(ShowPdfPromptAtStart("2"));  // any nonzero number silences
  EXPECT_TRUE(ShowJpegWarning(""));
  EXPECT_TRUE(ShowJpegWarning("2"));  // only exactly 1 silences
  EXPECT_FALSE(ShowJpegWarning("1"));

  // An empty setting means saving is on. After that only the number matters, so "yes" reads as 0
  // and turns saving off.
  EXPECT_TRUE(SavingOnFromSetting(""));
  EXPECT_TRUE(SavingOnFromSetting("1"));
  EXPECT_TRUE(SavingOnFromSetting("5"));
  EXPECT_FALSE(SavingOnFromSetting("0"));
  EXPECT_FALSE(SavingOnFromSetting("yes"));  // reads as 0

  // A number from 0 to 6 is kept as the row. Empty, 7 and -1 fall back to row 1. "abc" reads as 0,
  // which is a valid row, so it stays 0.
  struct Row {
    const char* stored;
    int row;
  } rows[] = {{"", 1}, {"0", 0}, {"4", 4}, {"6", 6}, {"7", 1}, {"-1", 1}, {"abc", 0}};
  for (const Row& r : rows) EXPECT_EQ(FormatRowFromSetting(r.stored), r.row) << r.stored;
}

TEST(CaptureRules, FormatRowsAndTypeFromText) {
  LanguageStrings texts;
  // Row order is not file-type order: row 4 ("Multi-page PDF") is type 6 and row 5 is type 1.
  const uint8_t types[kFormatRows] = {0, 2, 3, 4, 6, 1, 5};
  for (int row = 0; row < kFormatRows; ++row) {
    EXPECT_EQ(FormatRowFileType(row), types[row]);
    // Each row's own box text must map back to that row's type, so every default text is distinct.
    EXPECT_EQ(FileTypeFromBoxText(texts, texts.Text(FormatRowTextNumber(row))), types[row]);
  }
  EXPECT_EQ(texts.Text(FormatRowTextNumber(4)), "Multi-page PDF");
  // Text that matches no format row gives no type rather than a default.
  EXPECT_EQ(FileTypeFromBoxText(texts, "PNG"), std::nullopt);

  // A translation giving two entries one text: the comparison order decides (TIFF before JPEG).
  struct Same : IniStore {
    bool Exists() override { return true; }
    std::string Read(const std::string&, const std::string& key,
                     const std::string& fallback) override {
      // Only entries 42 and 46 read as "Bild". Every other key keeps its fallback, so the other
      // default texts are unchanged.
      return key == "IDC_042" || key == "IDC_046" ? "Bild" : fallback;
    }
    bool Write(const std::string&, const std::string&, const std::string&) override { return true; }
  } ini;
  texts.Load(ini);
  EXPECT_EQ(FileTypeFromBoxText(texts, "Bild"), kTypeTiff);
}

// The path is split after its last backslash, and the folder keeps that backslash. A path with no
// backslash has an empty folder and is all prefix.
TEST(CaptureRules, DialogSplitsThePerUserPath) {
  struct Case {
    const char* path;
    const char* folder;
    const char* prefix;
  } cases[] = {
      {"C:\\Scans\\Image", "C:\\Scans\\", "Image"},
      {"C:\\Scans\\", "C:\\Scans\\", ""},
      {"Image", "", "Image"},
  };
  for (const Case& c : cases) {
    FolderAndPrefix s = SplitDialogPath(c.path);
    EXPECT_EQ(s.folder, c.folder) << c.path;
    EXPECT_EQ(s.prefix, c.prefix) << c.path;
  }
}

// The folder loses its final backslash; for "D:\Page" that leaves just "D:". An empty prefix
// becomes the literal "null". A missing folder, or a backslash only at the start, takes the
// default folder, and the box is rewritten as that folder plus "\" plus the prefix.
TEST(CaptureRules, ScanReadsThePathBox) {
  const std::string def = "C:\\Users\\u\\My Documents\\My Scan";
  struct Case {
    const char* box;
    std::string folder, prefix, shown;
  } cases[] = {
      {"C:\\Scans\\Doc", "C:\\Scans", "Doc", "C:\\Scans\\Doc"},
      {"D:\\Page", "D:", "Page", "D:\\Page"},             // only the drive's backslash
      {"C:\\Scans\\", "C:\\Scans", "null", "C:\\Scans\\"},  // empty prefix
      {"Image", def, "Image", def + "\\Image"},           // no folder at all
      {"\\Image", def, "Image", def + "\\Image"},         // a backslash only at the start
      {"", def, "Image", def + "\\Image"},
  };
  for (const Case& c : cases) {
    ToolbarPath p = ReadToolbarPath(c.box, def);
    EXPECT_EQ(p.folder, c.folder) << c.box;
    EXPECT_EQ(p.prefix, c.prefix) << c.box;
    EXPECT_EQ(p.boxText, c.shown) << c.box;
  }
}

TEST(CaptureRules, BrowsedFolderAndFolderChain) {
  // A backslash is added before "Image" only when the browsed folder does not already end in one.
  EXPECT_EQ(BrowsedSavePath("D:\\"), "D:\\Image");
  EXPECT_EQ(BrowsedSavePath("D:\\Scans"), "D:\\Scans\\Image");
  // FolderChain lists every level below the drive, shortest first. A trailing backslash adds no
  // empty level. A name with no backslash yields nothing.
  EXPECT_EQ(FolderChain("C:\\a\\b\\c"), (std::vector<std::string>{"C:\\a", "C:\\a\\b", "C:\\a\\b\\c"}));
  EXPECT_EQ(FolderChain("C:\\a\\"), (std::vector<std::string>{"C:\\a"}));
  EXPECT_TRUE(FolderChain("Scans").empty());
}

// With 1 as the second argument, "-1" gives -1 even when the current choice is 0. The other listed
// strings return the current choice unchanged.
TEST(CaptureRules, DriverModeAndScannerRow) {
  struct Case {
    const char* mode;
    int current, result;
  } cases[] = {{"", 0, 0}, {"0", 0, 0}, {"-1", 0, -1}, {"1", 0, 0}, {"5", -1, -1}, {"abc", 0, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(DriverModeSelection(c.mode, 1, c.current), c.result) << c.mode;

  // Rows are compared whole and without case, and the first match wins. A partial or empty name
  // matches nothing and falls back to row 0.
  std::vector<std::string> rows = {"RM-305XT", "rm-305xt", "Other"};
  EXPECT_EQ(ScannerRow(rows, "RM-305XT"), 0);
  EXPECT_EQ(ScannerRow(rows, "rm-305XT"), 0);  // first match, case ignored
  EXPECT_EQ(ScannerRow(rows, "OTHER"), 2);
  EXPECT_EQ(ScannerRow(rows, "Oth"), 0);  // whole string only
  EXPECT_EQ(ScannerRow(rows, ""), 0);
}

// Space acts whatever the Ctrl and saving state. Ctrl with '1' to '7' selects row key minus '1',
// so '5' gives 4. 'T' needs only saving on. Actions that select no row leave row 0.
TEST(CaptureRules, KeyboardTable) {
  struct Case {
    unsigned key;
    bool ctrl, saving;
    KeyAction action;
    int row;
  } cases[] = {
      {' ', false, true, KeyAction::kFocusPathEnd, 0},
      {' ', true, false, KeyAction::kFocusPathEnd, 0},
      {'1', true, true, KeyAction::kSelectFormatRow, 0},
      {'5', true, true, KeyAction::kSelectFormatRow, 4},
      {'7', true, true, KeyAction::kSelectFormatRow, 6},
      {'8', true, true, KeyAction::kNone, 0},
      {'5', false, true, KeyAction::kNone, 0},
      {'A', true, true, KeyAction::kActualSize, 0},
      {'E', true, true, KeyAction::kSetup, 0},
      {'I', true, true, KeyAction::kEngineInfo, 0},
      {'P', true, true, KeyAction::kFitPage, 0},
      {'S', true, true, KeyAction::kScan, 0},
      {'S', false, true, KeyAction::kNone, 0},
      {'T', false, true, KeyAction::kToggleHiddenMode, 0},
      {'T', true, true, KeyAction::kToggleHiddenMode, 0},  // Ctrl is not tested for T
      {'T', false, false, KeyAction::kNone, 0},
  };
  for (const Case& c : cases) {
    KeyDecision d = DecideKey(c.key, c.ctrl, c.saving);
    EXPECT_EQ(d.action, c.action) << char(c.key) << c.ctrl << c.saving;
    EXPECT_EQ(d.row, c.row) << char(c.key);
  }
  // Status 1 reads Enable and 0 reads Disable.
  EXPECT_STREQ(HiddenModeStatus(1), "TWAIN Hidden Mode - Enable");
  EXPECT_STREQ(HiddenModeStatus(0), "TWAIN Hidden Mode - Disable");
}

TEST(CaptureRules, ToolTipsEngineInfoAndLabel) {
  LanguageStrings texts;
  // Id 0 gives no tip at all. Id 25012 gives a tip whose text is empty.
  EXPECT_EQ(ToolTipText(texts, 0), std::nullopt);
  // Tip 25001 follows text 6 ("Setup"), which is why the 200-character IDC_006 below changes it.
  EXPECT_EQ(ToolTipText(texts, 25001), "Setup");
  EXPECT_EQ(ToolTipText(texts, 25002), "Scan");
  EXPECT_EQ(ToolTipText(texts, 25003), "Fit Page");
  EXPECT_EQ(ToolTipText(texts, 25004), "Actual Size(100%)");
  EXPECT_EQ(ToolTipText(texts, 103), "File Format:");
  EXPECT_EQ(ToolTipText(texts, 25012), "");

  struct Long : IniStore {
    bool Exists() override { return true; }
    std::string Read(const std::string&, const std::string& key,
                     const std::string& fallback) override {
      return key == "IDC_006" ? std::string(200, 'x') : fallback;
    }
    bool Write(const std::string&, const std::string&, const std::string&) override { return true; }
  } ini;
  texts.Load(ini);
  // The loaded 200-character text is cut to 79 characters for the tip.
  EXPECT_EQ(ToolTipText(texts, 25001)->size(), 79u);

  // Each format line is the name, a tab, the engine, two tabs and CRLF. The argument changes only
  // the engine named on the PDF and MPDF lines.
  EXPECT_EQ(EngineInfoText(2),
            "BMP:\tGDI+\t\t\r\nJPEG:\tGDI+\t\t\r\nGIF:\tGDI+\t\t\r\nPDF:\tFoxit DLL\t\t\r\n"
            "MPDF :\tFoxit DLL\t\t\r\nTIFF:\tGDI+\t\t\r\nMTIFF:\tGDI+\t\t\r\n");
  EXPECT_NE(EngineInfoText(1).find("PDF:\tTessaro DLL\t\t\r\nMPDF :\tTessaro DLL"), std::string::npos);
  // At 0 those two lines carry no engine or line ending, so their labels run straight into the
  // next line.
  EXPECT_NE(EngineInfoText(0).find("PDF:\tMPDF :\tTIFF:"), std::string::npos);

  struct Case {
    int cw, ch, tw, th, x, y;
  } cases[] = {{105, 25, 61, 13, 22, 7}, {50, 25, 61, 14, -5, 6}, {50, 10, 20, 13, 15, 0}};
  for (const Case& c : cases) {
    Point p = CenteredTextOrigin(c.cw, c.ch, c.tw, c.th);
    EXPECT_EQ(p.x, c.x);
    EXPECT_EQ(p.y, c.y);
  }
}

}  // namespace
}  // namespace capture
