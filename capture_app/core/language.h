// The 47 interface texts of the [Language] section, IDC_001 to IDC_047, with their English
// defaults.
#pragma once

#include <array>
#include <string>

#include "ini_store.h"

namespace capture {

constexpr int kLanguageKeyCount = 47;

// "IDC_001" ... "IDC_047".
std::string LanguageKey(int number);
const char* LanguageDefault(int number);

class LanguageStrings {
 public:
  LanguageStrings();  // the English texts
  void Load(IniStore& ini);
  // number is 1 to 47
  const std::string& Text(int number) const { return texts_[static_cast<size_t>(number - 1)]; }

 private:
  std::array<std::string, kLanguageKeyCount> texts_;
};

}  // namespace capture
