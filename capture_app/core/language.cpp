/*
 * Holds the English defaults of the language texts and replaces them with the values read from an
 * IniStore's Language section. LanguageKey turns a number starting at 1 into the key looked up.
 * The same number indexes kDefaults and texts_ at number - 1, so 1 to kLanguageKeyCount is the
 * only valid range.
 */
#include "language.h"

#include <cstdio>

namespace capture {
namespace {

// IDC_021 to IDC_024 have no text of their own.
const char* const kDefaults[kLanguageKeyCount] = {
    "Driver Type:",
    "Scanner Model:",
    "File",
    "View",
    "About",
    "Setup",
    "Scan",
    "Quit",
    "Toolbar",
    "Status Bar",
    "About",
    "Setup",
    "Scan",
    "File Format:",
    "Save",
    "OK",
    "Cancel",
    "Tessaro Homepage",
    "Fit Page",
    "Actual Size(100%)",
    "",
    "",
    "",
    "",
    "version:",
    "About",
    "Select Scanner Model",
    "Duplex",
    "Thumbnail",
    "Insufficient memory.",
    "Not enough disk space",
    "Reading error.",
    "If you have chosen JPEG or G4 as your compression type, make sure the Save button has been "
    "selected.  Otherwise, the scan job can not be performed.",
    "The PDF creation technology is licensed from the maker of the PDF library and is legally "
    "protected.",
    "Please install Adode Reader...",
    "Do not show again.",
    "Some software applications may not open the JPEG file which is scanned in black and white "
    "mode.",
    "Debug",
    "TWAIN Debug Setting",
    "Set Value:",
    "BMP",
    "JPEG",
    "GIF",
    "PDF",
    "Multi-page PDF",
    "TIFF",
    "Multi-page TIFF",
};

}  // namespace

std::string LanguageKey(int number) {
  char key[16];
  // Zero-padded to three digits: 7 gives IDC_007.
  std::snprintf(key, sizeof key, "IDC_%03d", number);
  return key;
}

// Valid only for 1 to kLanguageKeyCount; 1 gives the first entry.
const char* LanguageDefault(int number) { return kDefaults[number - 1]; }

LanguageStrings::LanguageStrings() {
  // Filled here so Text gives the English wording even when Load is never called.
  for (int i = 1; i <= kLanguageKeyCount; ++i) texts_[static_cast<size_t>(i - 1)] = kDefaults[i - 1];
}

void LanguageStrings::Load(IniStore& ini) {
  for (int i = 1; i <= kLanguageKeyCount; ++i) {
    // A translator may blank a text; only a missing one is English.
    texts_[static_cast<size_t>(i - 1)] = ini.Read("Language", LanguageKey(i), kDefaults[i - 1]);
  }
}

}  // namespace capture
