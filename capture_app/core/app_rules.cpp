/*
 * Pure decisions of the capture application that need no window, turning settings text, OS version
 * numbers, key presses and path text into values. Two tables tie the seven format-box rows to
 * language text numbers and file types, and FileTypeFromBoxText searches the same pairs in type
 * order. The path helpers split and build backslash paths, filling defaults such as "Image" and
 * "null".
 */
#include "app_rules.h"

#include "text_rules.h"

namespace capture {

bool IsCloseOthersCommand(std::string_view commandLine) {
  // Lowercased before the search, so "-CLOSE" matches too; any substring counts, so "-closeall"
  // does as well.
  return AsciiLower(commandLine).find("-close") != std::string::npos;
}

bool IsClosePair(uintptr_t wParam, intptr_t lParam) {
  return wParam == kCloseWParam && lParam == kCloseLParam;
}

uint8_t OsClass(uint32_t platformId, uint32_t major, uint32_t minor) {
  if (platformId == 1) {
    if (major == 4 && (minor == 0 || minor == 10 || minor == 90)) return 1;
    return 0;
  }
  if (platformId == 2) {
    if (major <= 4) return 2;
    if (major == 5 && minor <= 2) return 2;
    if (major == 6 && minor <= 1) return 3;
  }
  return 0;
}

std::string EditionTitle(uint16_t langId) {
  return langId == kLangJapanese ? "Solvenna" : "FernliteCapture";
}

std::string FrameworkAppName(uint16_t langId) {
  return langId == kLangJapanese ? "Solvenna" : "KqValidation";
}

std::string WindowTitle(const std::string& title, const std::string& scannerName) {
  return title + " (TWAIN) - " + scannerName;
}

bool ShowPdfPromptAtStart(const std::string& showagain) { return TextToInt(showagain) == 0; }
bool ShowJpegWarning(const std::string& jpgmsg) { return TextToInt(jpgmsg) != 1; }

namespace {
struct FormatRow {
  int textNumber;
  uint8_t fileType;
};
// Index is the box row; the type is not the row, e.g. row 1 is JPEG (type 2) and row 4 is
// multi-page PDF (type 6). kCompareOrder holds the same pairs sorted by file type.
constexpr FormatRow kRows[kFormatRows] = {
    {41, kTypeBmp}, {42, kTypeJpeg}, {43, kTypeGif},       {44, kTypePdf},
    {45, kTypeMultiPdf}, {46, kTypeTiff}, {47, kTypeMultiTiff},
};
// The order in which a Scan compares the box text.
constexpr FormatRow kCompareOrder[kFormatRows] = {
    {41, 0}, {46, 1}, {42, 2}, {43, 3}, {44, 4}, {47, 5}, {45, 6},
};
}  // namespace

// The row must lie in 0 to kFormatRows - 1.
int FormatRowTextNumber(int row) { return kRows[row].textNumber; }
uint8_t FormatRowFileType(int row) { return kRows[row].fileType; }

std::optional<uint8_t> FileTypeFromBoxText(const LanguageStrings& texts, const std::string& text) {
  for (const FormatRow& r : kCompareOrder) {
    // The first equal text wins, so if a language gives two rows the same text, the lower file
    // type is returned.
    if (texts.Text(r.textNumber) == text) return r.fileType;
  }
  return std::nullopt;
}

int FormatRowFromSetting(const std::string& value) {
  // Empty and out-of-range values both give row 1: "9" gives 1, "3" gives 3 (PDF).
  if (value.empty()) return 1;
  int row = TextToInt(value);
  return row >= 0 && row < kFormatRows ? row : 1;
}

bool SavingOnFromSetting(const std::string& value) {
  return value.empty() || TextToInt(value) != 0;
}

FolderAndPrefix SplitDialogPath(const std::string& path) {
  // Example: "C:\Scans\Img" gives folder "C:\Scans\" and prefix "Img"; text without a backslash
  // gives an empty folder and the whole text as prefix.
  size_t pos = path.rfind('\\');
  if (pos == std::string::npos) return {std::string(), path};
  return {path.substr(0, pos + 1), path.substr(pos + 1)};
}

ToolbarPath ReadToolbarPath(const std::string& boxText, const std::string& defaultFolder) {
  PathSplit split = SplitAtLastBackslash(boxText);
  ToolbarPath out{split.head, split.tail, boxText, false};
  // An empty head replaces both parts, so a prefix typed without a folder is discarded for
  // "Image".
  if (out.folder.empty()) {
    out.folder = defaultFolder;
    out.prefix = "Image";
    out.boxText = DefaultSavePath(defaultFolder);
    out.fellBack = true;
  }
  // After a fallback the prefix is already "Image", so "null" is used only for a box text ending
  // in a backslash.
  if (out.prefix.empty()) out.prefix = "null";
  return out;
}

std::string DefaultSavePath(const std::string& defaultFolder) { return defaultFolder + "\\Image"; }

std::string BrowsedSavePath(const std::string& chosen) {
  // Example: "D:\" gives "D:\Image", "D:\Scans" gives "D:\Scans\Image".
  if (!chosen.empty() && chosen.back() == '\\') return chosen + "Image";
  return chosen + "\\Image";
}

std::vector<std::string> FolderChain(const std::string& folder) {
  std::vector<std::string> chain;
  if (folder.find('\\') == std::string::npos) return chain;
  for (size_t pos = folder.find('\\'); pos != std::string::npos; pos = folder.find('\\', pos + 1)) {
    // Backslashes right after a drive colon or another backslash, or at the start, end no entry.
    // Example: "C:\A\B" gives "C:\A", then "C:\A\B" from the line below.
    if (pos > 0 && folder[pos - 1] != ':' && folder[pos - 1] != '\\')
      chain.push_back(folder.substr(0, pos));
  }
  if (folder.back() != '\\') chain.push_back(folder);
  return chain;
}

int DriverModeSelection(const std::string& mode, int rows, int current) {
  if (mode.empty()) return current;
  int n = TextToInt(mode);
  // -1 clears the selection; an out-of-range number keeps the current one, e.g. with 3 rows "5"
  // keeps current.
  if (n == -1) return -1;
  if (n >= 0 && n < rows) return n;
  return current;
}

int ScannerRow(const std::vector<std::string>& rows, const std::string& name) {
  // Empty name and no match both choose row 0.
  if (name.empty()) return 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (EqualsIgnoreCase(rows[i], name)) return static_cast<int>(i);
  }
  return 0;
}

KeyDecision DecideKey(unsigned vk, bool ctrl, bool savingOn) {
  // Checked before Ctrl, so Ctrl+Space also focuses the path end.
  if (vk == ' ') return {KeyAction::kFocusPathEnd, 0};
  if (ctrl) {
    // Ctrl+1 to Ctrl+7 pick rows 0 to 6.
    if (vk >= '1' && vk <= '7') return {KeyAction::kSelectFormatRow, static_cast<int>(vk - '1')};
    switch (vk) {
      case 'A': return {KeyAction::kActualSize, 0};
      case 'E': return {KeyAction::kSetup, 0};
      case 'I': return {KeyAction::kEngineInfo, 0};
      case 'P': return {KeyAction::kFitPage, 0};
      case 'S': return {KeyAction::kScan, 0};
      default: break;
    }
  }
  // T toggles with or without Ctrl, but only while saving is on.
  if (vk == 'T' && savingOn) return {KeyAction::kToggleHiddenMode, 0};
  return {};
}

const char* HiddenModeStatus(uint8_t hiddenMode) {
  return hiddenMode ? "TWAIN Hidden Mode - Enable" : "TWAIN Hidden Mode - Disable";
}

std::optional<std::string> ToolTipText(const LanguageStrings& texts, unsigned id) {
  if (id == 0) return std::nullopt;
  int number = 0;
  switch (id) {
    case kCmdSetupButton: number = 6; break;
    case kCmdScanButton: number = 7; break;
    case kCmdFitPageButton: number = 19; break;
    case kCmdActualSizeButton: number = 20; break;
    case kIdFormatLabel: number = 14; break;
    // An unknown id gives an empty text rather than nothing.
    default: return std::string();
  }
  return texts.Text(number).substr(0, 79);
}

std::string EngineInfoText(uint8_t pdfEngine) {
  // Engines 2 and 1 each name their library; any other value leaves the PDF and MPDF labels with
  // no text after them.
  const char* pdf = pdfEngine == 2 ? "Foxit DLL\t\t\r\n" : pdfEngine == 1 ? "Tessaro DLL\t\t\r\n" : "";
  std::string t;
  t += "BMP:\tGDI+\t\t\r\n";
  t += "JPEG:\tGDI+\t\t\r\n";
  t += "GIF:\tGDI+\t\t\r\n";
  t += std::string("PDF:\t") + pdf;
  t += std::string("MPDF :\t") + pdf;
  t += "TIFF:\tGDI+\t\t\r\n";
  t += "MTIFF:\tGDI+\t\t\r\n";
  return t;
}

Point CenteredTextOrigin(int cw, int ch, int tw, int th) {
  // Integer halves with one pixel down: client 101 wide and text 40 wide give x 30.
  return {(cw - tw) / 2, (ch - th) / 2 + 1};
}

}  // namespace capture
