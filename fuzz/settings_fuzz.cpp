// The settings file's text, and the look-ups of the names the driver and the applications
// ask for.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto key = plat::ParseSettingsText(text);
  if (!key) return 0;
  for (const char* name : {"SAVEPATH", "DEBUGLEVEL", "DRIVERLEVEL", "BUFFERED_LOG", "DELETELOG", ""}) {
    (void)key->GetString(name);
    (void)key->GetDword(name);
  }
  // Names taken from the text itself reach the matching paths.
  const size_t eq = text.find('=');
  if (eq != std::string::npos) {
    const size_t start = text.rfind('\n', eq);
    const std::string name = text.substr(start == std::string::npos ? 0 : start + 1,
                                         eq - (start == std::string::npos ? 0 : start + 1));
    (void)key->GetString(name);
    (void)key->GetDword(name);
  }
  return 0;
}
