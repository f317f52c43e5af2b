// The capture application's decisions that need no window: start-up switches, titles, the
// file-format box, the save path rules, the keyboard table and the toolbar texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture_state.h"
#include "language.h"

namespace capture {

// --- start-up ---------------------------------------------------------------------------

constexpr char kCloseMessageName[] = "ZQM_MSG_CLOSE_UI";
constexpr uintptr_t kCloseWParam = 12345;
constexpr intptr_t kCloseLParam = 54321;
constexpr uint16_t kLangJapanese = 1041;
constexpr uint16_t kLangChineseTraditional = 1028;

// The whole command line, program path included, in any letter case.
bool IsCloseOthersCommand(std::string_view commandLine);
bool IsClosePair(uintptr_t wParam, intptr_t lParam);

// 1 Windows 9x, 2 NT up to 5.2, 3 6.0 and 6.1, 0 anything else.
uint8_t OsClass(uint32_t platformId, uint32_t major, uint32_t minor);

std::string EditionTitle(uint16_t systemLangId);         // "FernliteCapture" or "Solvenna"
std::string FrameworkAppName(uint16_t systemLangId);     // "KqValidation" or "Solvenna"
std::string WindowTitle(const std::string& title, const std::string& scannerName);

// [UI] showagain and jpgmsg.
bool ShowPdfPromptAtStart(const std::string& showagain);  // only when it reads as 0
bool ShowJpegWarning(const std::string& jpgmsg);          // unless it reads as exactly 1

// --- the file-format box ----------------------------------------------------------------

constexpr int kFormatRows = 7;
// The language text number shown in each row, and the file type each row stands for.
int FormatRowTextNumber(int row);
uint8_t FormatRowFileType(int row);
// The type of the box's current text, compared in the fixed order; nothing when no text
// matches.
std::optional<uint8_t> FileTypeFromBoxText(const LanguageStrings& texts, const std::string& text);
// A stored [UI] IDC_FileFormat; a value that is no row becomes row 1 (JPEG).
int FormatRowFromSetting(const std::string& value);
bool SavingOnFromSetting(const std::string& value);  // empty: on

// --- save paths (backslash text) ----------------------------------------------------------

// The selection dialog's split of the per-user path: the folder keeps its last backslash.
struct FolderAndPrefix {
  std::string folder;
  std::string prefix;
};
FolderAndPrefix SplitDialogPath(const std::string& path);

// The Scan command's reading of the path box: folder without its last backslash, the prefix
// after it; no usable folder falls back to the default folder and "Image"; an empty prefix is
// "null". boxText is what the path box must show afterwards (unchanged unless it fell back).
struct ToolbarPath {
  std::string folder;
  std::string prefix;
  std::string boxText;
  bool fellBack = false;
};
ToolbarPath ReadToolbarPath(const std::string& boxText, const std::string& defaultFolder);

std::string DefaultSavePath(const std::string& defaultFolder);  // "<folder>\Image"
// The folder browser's choice: a root already ends in a backslash.
std::string BrowsedSavePath(const std::string& chosenFolder);
// Every missing parent of a folder, outermost first; a path without a backslash has none.
std::vector<std::string> FolderChain(const std::string& folder);

// --- the scanner selection dialog ---------------------------------------------------------

// [Default] Mode: the new selection of the driver-type list, given the current one (-1 none).
int DriverModeSelection(const std::string& mode, int rows, int current);
// The row of [Default] ScannerName (ASCII case ignored, first match), else 0.
int ScannerRow(const std::vector<std::string>& rows, const std::string& name);

// --- the main frame ---------------------------------------------------------------------

enum class KeyAction { kNone, kFocusPathEnd, kSelectFormatRow, kActualSize, kSetup, kEngineInfo,
                       kFitPage, kScan, kToggleHiddenMode };
struct KeyDecision {
  KeyAction action = KeyAction::kNone;
  int row = 0;  // for kSelectFormatRow
};
KeyDecision DecideKey(unsigned virtualKey, bool ctrlHeld, bool savingOn);
const char* HiddenModeStatus(uint8_t hiddenMode);

// Tooltip text of a tool id, cut to 79 characters; nothing for id 0.
std::optional<std::string> ToolTipText(const LanguageStrings& texts, unsigned id);
std::string EngineInfoText(uint8_t pdfEngine);
// Where the centred label draws its text.
struct Point {
  int x, y;
};
Point CenteredTextOrigin(int clientWidth, int clientHeight, int textWidth, int textHeight);

// Command ids of the frame.
enum : unsigned {
  kCmdSetupButton = 25001,
  kCmdScanButton = 25002,
  kCmdFitPageButton = 25003,
  kCmdActualSizeButton = 25004,
  kCmdBrowse = 25012,
  kCmdMenuSetup = 32795,
  kCmdMenuScan = 32796,
  kCmdMenuHomepage = 32798,
  kCmdMenuFitPage = 32799,
  kCmdMenuActualSize = 32800,
  kCmdAppExit = 57665,
  kCmdAppAbout = 57664,
  kCmdViewToolbar = 59392,
  kCmdViewStatusBar = 59393,
  kIdFormatLabel = 103,
  kIdFormatBox = 101,
  kIdPathBox = 105,
};

}  // namespace capture
