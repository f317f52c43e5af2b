// Pocketra_Service: the USB broker service. Started by the control manager it serves driver
// processes through its hidden window; "-install" / "-uninstall" register or remove it.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "broker_service/core/dispatcher.h"
#include "broker_service/core/install.h"
#include "broker_service/win/service_windows.h"
#include "platform/files.h"
#include "platform/settings.h"
#include "usb/service/nt96226.h"

namespace {

// One name serves as the key and display name in CreateServiceW, the name every control call
// opens, and the Run value name.
constexpr wchar_t kServiceName[] = L"Pocketra";
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// Own process with the interactive flag; the same value is passed to CreateServiceW and reported
// in g_serviceStatus.
constexpr DWORD kServiceType = SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS;

// Shared by main, ServiceMain and the control handler; Report writes dwCurrentState here before
// passing the whole record on.
SERVICE_STATUS g_serviceStatus = {};
SERVICE_STATUS_HANDLE g_statusHandle = nullptr;
DWORD g_mainThreadId = 0;
// The ServiceMain thread whose window loop the stop control ends.
DWORD g_serviceThreadId = 0;
// Kept across reads: ReadServiceSettings starts from it, so without a settings key the previous
// folder and switch remain.
service::ServiceSettings g_settings;
service::ServiceLog g_log(service::FileLogOutput());

// Runs in main, at ServiceMain's start and through the dispatcher before every WM_COPYDATA, so a
// changed log switch or folder takes effect without a restart.
void ReadSettings() {
  std::unique_ptr<plat::SettingsKey> key = plat::OpenSettingsKey();
  g_settings = service::ReadServiceSettings(key.get(), g_settings, '\\');
  g_log.Configure(g_settings.logging, g_settings.logPath);
}

// Log sink for CNT96226: its text is appended without a time prefix, and only while the log is
// enabled.
void SetDataLog(const char* text) { g_log.Raw(text); }

// The access library by the wide call.
class WideLibrary : public plat::DynamicLibrary {
 public:
  explicit WideLibrary(HMODULE h) : h_(h) {}
  // Unload on destruction frees the module unless it was already unloaded.
  ~WideLibrary() override { Unload(); }
  // Null once unloaded or for a name the module does not export.
  void* Symbol(const char* name) const override {
    return h_ ? reinterpret_cast<void*>(::GetProcAddress(h_, name)) : nullptr;
  }
  // h_ is cleared even when FreeLibrary fails, so a second Unload or the destructor never frees
  // the module twice; a library already unloaded reports true.
  bool Unload() override {
    if (!h_) return true;
    const bool ok = ::FreeLibrary(h_) != 0;
    h_ = nullptr;
    return ok;
  }

 private:
  HMODULE h_;
};

// Loader handed to CNT96226; null when the DLL cannot be loaded, otherwise the wrapper owns the
// module.
std::unique_ptr<plat::DynamicLibrary> LoadWide() {
  HMODULE h = ::LoadLibraryW(L"NvUSBScan.dll");
  if (!h) return nullptr;
  return std::make_unique<WideLibrary>(h);
}

// The program's quoted path; empty when GetModuleFileNameW may have cut it.
std::wstring QuotedModulePath() {
  wchar_t path[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  // GetModuleFileNameW returns the buffer size when it truncates, so n equal to MAX_PATH is
  // rejected as well as 0.
  if (n == 0 || n >= MAX_PATH) return {};
  return L"\"" + std::wstring(path, n) + L"\"";
}

// Closes its handle when the scope ends, so each early return below releases what it opened.
struct ScHandle {
  SC_HANDLE h;
  explicit ScHandle(SC_HANDLE handle) : h(handle) {}
  ~ScHandle() {
    if (h) ::CloseServiceHandle(h);
  }
  explicit operator bool() const { return h != nullptr; }
};

// Opens and at once closes the service; *error is written only on failure and only when a pointer
// is given.
bool ServiceOpens(SC_HANDLE manager, DWORD access, DWORD* error) {
  ScHandle svc(::OpenServiceW(manager, kServiceName, access));
  if (!svc && error) *error = ::GetLastError();
  return static_cast<bool>(svc);
}

// Both keep the system's error code of a refused step in *error.
int InstallService(DWORD* error) {
  // A service that already opens counts as installed and returns 1 without creating anything.
  ScHandle probe(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (probe && ServiceOpens(probe.h, SERVICE_QUERY_CONFIG, nullptr)) return 1;
  ScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) return *error = ::GetLastError(), 0;
  const std::wstring path = QuotedModulePath();
  // A path that may be cut returns 0 with *error untouched, so the caller sees error 0.
  if (path.empty()) return 0;
  // L"\0" supplies the two terminating nulls of an empty dependency list; the start type is
  // automatic.
  ScHandle svc(::CreateServiceW(manager.h, kServiceName, kServiceName, SERVICE_ALL_ACCESS,
                                kServiceType, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                path.c_str(), nullptr, nullptr, L"\0", nullptr, nullptr));
  if (!svc) *error = ::GetLastError();
  return svc ? 1 : 0;
}

// Returns 1 when there is nothing to remove. When even the manager cannot be opened it also
// returns 1 but keeps the error, so Reinstall, seeing code 5, stops at once instead of polling.
int RemoveService(DWORD* error) {
  ScHandle probe(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!probe) return *error = ::GetLastError(), 1;
  if (!ServiceOpens(probe.h, SERVICE_QUERY_CONFIG, nullptr)) return 1;
  ScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) return *error = ::GetLastError(), 0;
  ScHandle svc(::OpenServiceW(manager.h, kServiceName, DELETE | SERVICE_STOP));
  if (!svc) return *error = ::GetLastError(), 0;
  SERVICE_STATUS status;
  ::ControlService(svc.h, SERVICE_CONTROL_STOP, &status);
  if (::DeleteService(svc.h)) return 1;
  *error = ::GetLastError();
  return 0;
}

// Only connect and start rights are asked for; true when StartServiceW succeeds.
bool StartBrokerService() {
  ScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return false;
  ScHandle svc(::OpenServiceW(manager.h, kServiceName, SERVICE_START));
  return svc && ::StartServiceW(svc.h, 0, nullptr);
}

// A stop control is sent only when the service reports running; every failure ends silently.
void StopBrokerService() {
  ScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) return;
  ScHandle svc(::OpenServiceW(manager.h, kServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS));
  if (!svc) return;
  SERVICE_STATUS status;
  if (::QueryServiceStatus(svc.h, &status) && status.dwCurrentState == SERVICE_RUNNING)
    ::ControlService(svc.h, SERVICE_CONTROL_STOP, &status);
}

// Writes the quoted path as a REG_SZ under the current user's Run key; the size counts the
// terminator, e.g. 40 characters give (40 + 1) × 2 = 82 bytes.
void SetAutoRunValue() {
  const std::wstring path = QuotedModulePath();
  if (path.empty()) return;
  HKEY key;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  ::RegSetValueExW(key, kServiceName, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                   static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(key);
}

// A missing key or value leaves nothing to do; the delete result is not checked.
void DeleteAutoRunValue() {
  HKEY key;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  ::RegDeleteValueW(key, kServiceName);
  ::RegCloseKey(key);
}

// error_ is cleared before each step, so LastError describes only the latest RemoveService or
// InstallService.
class Win32ServiceManager : public service::ServiceManager {
 public:
  int RemoveService() override {
    error_ = 0;
    return ::RemoveService(&error_);
  }
  int InstallService() override {
    error_ = 0;
    return ::InstallService(&error_);
  }
  // True when the service opens or when opening fails for any reason other than
  // ERROR_SERVICE_DOES_NOT_EXIST; false when the manager itself cannot be opened.
  bool ServiceExists() override {
    ScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return false;
    DWORD error = 0;
    return ServiceOpens(manager.h, SERVICE_QUERY_CONFIG, &error) ||
           error != ERROR_SERVICE_DOES_NOT_EXIST;
  }
  void Sleep(uint32_t ms) override { ::Sleep(ms); }
  uint32_t LastError() override { return error_; }
  std::string ErrorText(uint32_t code) override {
    char text[256] = {};
    DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                               code, 0, text, sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ')) --n;
    return std::string(text, n);
  }

 private:
  DWORD error_ = 0;
};

// True only for major version 5 with minor 1 or 2; false when the version query fails.
bool IsWindows5122() {
  OSVERSIONINFOW info = {};
  info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (!::GetVersionExW(&info)) return false;
#pragma GCC diagnostic pop
  return info.dwMajorVersion == 5 && (info.dwMinorVersion == 1 || info.dwMinorVersion == 2);
}

// The state is stored even before the handler is registered; it is sent only once a status handle
// exists.
void Report(DWORD state) {
  g_serviceStatus.dwCurrentState = state;
  if (g_statusHandle) ::SetServiceStatus(g_statusHandle, &g_serviceStatus);
}

// Only STOP acts: it reports stop-pending and ends the window loop on the service thread, after
// which ServiceMain reports SERVICE_STOPPED. The other listed controls are accepted and ignored.
void WINAPI ServiceCtrlHandler(DWORD control) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
      Report(SERVICE_STOP_PENDING);
      service::StopServiceWindow(g_serviceThreadId);
      break;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
    case SERVICE_CONTROL_INTERROGATE:
    case SERVICE_CONTROL_SHUTDOWN:
      break;
    default:
      ::OutputDebugStringW(L"Bad service request");
  }
}

// Settings are read before the handler is registered; if registration fails, nothing is reported
// and the service returns.
void WINAPI ServiceMain(DWORD, LPWSTR*) {
  g_serviceThreadId = ::GetCurrentThreadId();
  g_serviceStatus.dwCurrentState = SERVICE_START_PENDING;
  g_serviceStatus.dwControlsAccepted = SERVICE_ACCEPT_STOP;
  ReadSettings();
  g_statusHandle = ::RegisterServiceCtrlHandlerW(kServiceName, &ServiceCtrlHandler);
  if (!g_statusHandle) {
    ::OutputDebugStringW(L"Handler not installed");
    return;
  }
  Report(SERVICE_START_PENDING);
  g_serviceStatus.dwServiceType = kServiceType;
  g_serviceStatus.dwControlsAccepted = SERVICE_ACCEPT_STOP;
  g_serviceStatus.dwWin32ExitCode = 0;
  g_serviceStatus.dwCheckPoint = 0;
  g_serviceStatus.dwWaitHint = 0;
  Report(SERVICE_RUNNING);
  if (g_log.Enabled()) g_log.Raw("===========In Service Main()===========\r\nready to loop\r\n");

  service::Dispatcher dispatcher(service::Win32WindowSide(), g_log, &service::MakeCntObject,
                                 &ReadSettings);
  // Blocks until the service window's loop ends; only then is SERVICE_STOPPED reported.
  service::RunServiceWindow(dispatcher, g_log);
  Report(SERVICE_STOPPED);
  ::OutputDebugStringW(L"Service stopped");
}

}  // namespace

// The loader and log sink are installed before any CNT96226 use, whichever mode follows.
int main(int argc, char** argv) {
  g_serviceStatus.dwServiceType = kServiceType;
  g_serviceStatus.dwCurrentState = SERVICE_RUNNING;
  g_serviceStatus.dwControlsAccepted = SERVICE_ACCEPT_STOP;
  ReadSettings();
  g_mainThreadId = ::GetCurrentThreadId();
  CNT96226::SetLibraryLoader(&LoadWide);
  CNT96226::SetLogSink(&SetDataLog);

  // Without arguments the process runs as the service: StartServiceCtrlDispatcherW blocks until
  // the service stops and fails at once when the control manager did not launch it.
  if (argc < 2) {
    wchar_t name[] = L"Pocketra";
    SERVICE_TABLE_ENTRYW table[] = {{name, &ServiceMain}, {nullptr, nullptr}};
    if (::StartServiceCtrlDispatcherW(table)) return 0;
    const DWORD error = ::GetLastError();
    if (error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
      // Run from a command prompt: only the service manager starts the service.
      std::fprintf(stderr,
                   "Pocketra_Service: not started by the service manager (install it with "
                   "-install, start it with: sc start Pocketra)\n");
    } else {
      std::fprintf(stderr, "Pocketra_Service: the service did not start (%u)\n",
                   static_cast<unsigned>(error));
    }
    return 1;
  }
  // Options are compared without regard to case.
  if (::lstrcmpiA(argv[1], "-install") == 0) {
    Win32ServiceManager scm;
    // A nonzero result is already the exit code: the system error, or 1 when there was none.
    const int result = service::InstallCommand(scm, g_log);
    if (result != 0) {
      const uint32_t error = scm.LastError();
      std::fprintf(stderr, "Pocketra_Service: -install failed (%u): %s\n",
                   static_cast<unsigned>(error),
                   error ? scm.ErrorText(error).c_str() : "the old service is still registered");
      return result;
    }
    // Only on those versions is a Run value written and the service started at once; elsewhere the
    // user starts it.
    if (IsWindows5122()) {
      SetAutoRunValue();
      if (StartBrokerService())
        std::printf("Pocketra_Service: service Pocketra installed and started\n");
      else
        std::printf("Pocketra_Service: service Pocketra installed, but it did not start\n");
    } else {
      std::printf(
          "Pocketra_Service: service Pocketra installed (start it with: sc start "
          "Pocketra)\n");
    }
  } else if (::lstrcmpiA(argv[1], "-uninstall") == 0) {
    StopBrokerService();
    DeleteAutoRunValue();
    Win32ServiceManager scm;
    // Existence is recorded before removal because RemoveService also returns 1 when nothing was
    // installed; existed picks the closing message.
    const bool existed = scm.ServiceExists();
    if (!scm.RemoveService()) {
      const uint32_t error = scm.LastError();
      std::fprintf(stderr, "Pocketra_Service: -uninstall failed (%u): %s\n",
                   static_cast<unsigned>(error), scm.ErrorText(error).c_str());
      return error != 0 ? static_cast<int>(error) : 1;
    }
    // A service window found by class and title gets WM_DESTROY directly.
    if (HWND window = ::FindWindowA(broker::kServiceWindowName, broker::kServiceWindowName))
      ::SendMessageA(window, WM_DESTROY, 0, 0);
    std::printf(existed ? "Pocketra_Service: service Pocketra stopped and removed\n"
                        : "Pocketra_Service: service Pocketra was not installed\n");
  } else {
    // A mistyped option must not look like a done installation.
    std::fprintf(stderr,
                 "usage: Pocketra_Service.exe [-install | -uninstall]\n"
                 "  -install    register the service Pocketra (automatic start)\n"
                 "  -uninstall  stop and remove it\n"
                 "  without an argument the program runs as the service (started by the "
                 "service control manager)\n");
    // Exit code 2 separates a usage error from the 0 of success and the error codes of a failed
    // -install or -uninstall.
    return 2;
  }
  return 0;
}
