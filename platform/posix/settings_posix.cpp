#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/settings.h"

namespace plat {

std::unique_ptr<SettingsKey> OpenPlatformSettingsKey() {
  const char* env = std::getenv("PERIVANE_TWAIN_SETTINGS");
  std::ifstream in((env && *env) ? env : "/etc/perivane/twain.conf", std::ios::binary);
  if (!in) return nullptr;  // a missing file is a missing key
  std::ostringstream text;
  text << in.rdbuf();
  return ParseSettingsText(text.str());
}

}  // namespace plat
