// Installing over an existing service, and the settings that name the log file: the decisions
// of the service program that do not need Windows to be tested.
#pragma once
#include <cstdint>
#include <string>

#include "broker_service/core/service_log.h"
#include "platform/settings.h"

namespace service {

// The control manager as -install uses it.
class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  virtual int RemoveService() = 0;
  virtual int InstallService() = 0;
  // True while a service of our name is still registered (also while only marked for
  // deletion).
  virtual bool ServiceExists() = 0;
  virtual void Sleep(uint32_t ms) = 0;
  // The system's error code of the last RemoveService or InstallService step that was
  // refused (0 when none was), and the system's text for a code.
  virtual uint32_t LastError() = 0;
  virtual std::string ErrorText(uint32_t code) = 0;
};

inline constexpr uint32_t kAccessDenied = 5;  // ERROR_ACCESS_DENIED

inline constexpr uint32_t kGonePollMs = 250;
inline constexpr uint32_t kGoneWaitMs = 30000;

// Removes the service, waits until it is really gone (a running one is only marked for
// deletion until it stops) and installs it anew. 0 when it does not go within the bound, or
// at once when the removal was refused for want of rights.
int Reinstall(ServiceManager& scm);

// "-install": Reinstall, and its result as the program's exit code: 0 when installed, else
// the system's error code (1 when there is none), with a log line naming it.
int InstallCommand(ServiceManager& scm, ServiceLog& log);

// The program path as the control manager and the Run value take it: quoted, so a path with
// blanks cannot name another program. Empty when the path filled the whole buffer (it may
// have been cut).
std::string QuotedProgramPath(const std::string& path, size_t bufferChars);

struct ServiceSettings {
  bool logging = false;     // DEBUGLEVEL not 0
  std::string folder;       // SAVEPATH as read
  std::string logPath;      // folder + "ServiceLog.txt"
};

// Reads SAVEPATH and DEBUGLEVEL; with no key the previous values stay.
ServiceSettings ReadServiceSettings(const plat::SettingsKey* key, ServiceSettings previous,
                                    char separator);

}  // namespace service
