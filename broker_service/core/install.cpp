#include "broker_service/core/install.h"

namespace service {

int Reinstall(ServiceManager& scm) {
  scm.RemoveService();
  for (uint32_t waited = 0; scm.ServiceExists(); waited += kGonePollMs) {
    if (waited >= kGoneWaitMs) return 0;
    scm.Sleep(kGonePollMs);
  }
  return scm.InstallService();
}

std::string QuotedProgramPath(const std::string& path, size_t bufferChars) {
  if (path.empty() || path.size() >= bufferChars) return {};
  return "\"" + path + "\"";
}

ServiceSettings ReadServiceSettings(const plat::SettingsKey* key, ServiceSettings previous,
                                    char separator) {
  ServiceSettings s = previous;
  if (key) {
    // The value is read into 256 bytes: one that does not fit with its terminator fails.
    const auto folder = key->GetString("SAVEPATH");
    s.folder = folder && folder->size() < 256 ? *folder : std::string("C:") + separator;
    const auto level = key->GetDword("DEBUGLEVEL");
    s.logging = level && *level != 0;
  }
  s.logPath = s.folder;
  if (s.logPath.empty() || s.logPath.back() != separator) s.logPath += separator;
  s.logPath += "ServiceLog.txt";
  return s;
}

}  // namespace service
