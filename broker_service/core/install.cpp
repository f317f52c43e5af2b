#include "broker_service/core/install.h"

namespace service {

int Reinstall(ServiceManager& scm) {
  scm.RemoveService();
  // Without the rights to remove it, the old service never goes: no point in waiting.
  if (scm.LastError() == kAccessDenied) return 0;
  for (uint32_t waited = 0; scm.ServiceExists(); waited += kGonePollMs) {
    if (waited >= kGoneWaitMs) return 0;
    scm.Sleep(kGonePollMs);
  }
  return scm.InstallService();
}

int InstallCommand(ServiceManager& scm, ServiceLog& log) {
  if (Reinstall(scm)) return 0;
  const uint32_t error = scm.LastError();
  if (error != 0)
    log.Linef(ServiceLog::kNone, "-install failed, error %u: %s", static_cast<unsigned>(error),
              scm.ErrorText(error).c_str());
  else
    log.Line("-install failed: the old service is still registered");
  return error != 0 ? static_cast<int>(error) : 1;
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
