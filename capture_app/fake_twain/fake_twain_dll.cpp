// TWAIN_32.DLL for the tests: the fake manager and source behind DSM_Entry (ordinal 1). The
// scenario file and the call log are named by FAKE_TWAIN_SCENARIO and FAKE_TWAIN_LOG; a
// scenario's driver line makes the source scan through the scanner driver.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "driver_scan.h"
#include "fake_source.h"

namespace {

class WindowsEnvironment : public faketwain::Environment {
 public:
  // The wake message is registered by name, so every process in the session gets the same id.
  // FAKE_TWAIN_LOG names the log; an unset or over-long value leaves logging off.
  WindowsEnvironment() : wake_(RegisterWindowMessageA("KqFakeTwainWake")) {
    char path[MAX_PATH];
    DWORD n = GetEnvironmentVariableA("FAKE_TWAIN_LOG", path, sizeof path);
    if (n > 0 && n < sizeof path) logPath_ = path;
  }
  void PostWake(void* parent) override { PostMessageA(static_cast<HWND>(parent), wake_, 0, 0); }
  bool IsWake(void* event, void* parent) override {
    const MSG* m = static_cast<const MSG*>(event);
    return m && m->message == wake_ && m->hwnd == static_cast<HWND>(parent);
  }
  // Moveable, zero-filled global memory, so a container must be locked before it can be read.
  tw::TW_HANDLE Alloc(size_t bytes) override { return GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes); }
  void* Lock(tw::TW_HANDLE h) override { return GlobalLock(h); }
  void Unlock(tw::TW_HANDLE h) override { GlobalUnlock(h); }
  // Each line opens, appends to and closes the file, so nothing sits in a buffer between calls and
  // lines from several loads collect in one file.
  void Log(const std::string& line) override {
    if (logPath_.empty()) return;
    if (std::FILE* f = std::fopen(logPath_.c_str(), "ab")) {
      std::fprintf(f, "%s\n", line.c_str());
      std::fclose(f);
    }
  }
  bool ScanWithDriver(const faketwain::DriverScan& scan, std::vector<faketwain::PageDef>& pages,
                      std::string& error) override {
    return faketwain::ScanThroughDriver(scan, pages, error);
  }
  // "<name>.reached" is set, then "<name>.go" awaited (both manual-reset, either side may make
  // them first); a test that never answers costs two minutes, not a hang.
  void Pause(const std::string& name) override {
    HANDLE reached = CreateEventA(nullptr, TRUE, FALSE, (name + ".reached").c_str());
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, (name + ".go").c_str());
    if (reached) SetEvent(reached);
    const bool answered = go && WaitForSingleObject(go, 120000) == WAIT_OBJECT_0;
    Log("pause " + name + (answered ? ": go" : ": no answer"));
    if (go) CloseHandle(go);
    if (reached) CloseHandle(reached);
  }
  // Read here, in the application's process: another process cannot read its menus.
  void LogMenus(void* parent) override {
    LogMenu(GetMenu(GetAncestor(static_cast<HWND>(parent), GA_ROOT)), "");
  }

 private:
  // Walks the menu depth-first, joining nested item texts with '/'. An item without text is
  // skipped together with any submenu it has.
  void LogMenu(HMENU menu, const std::string& path) {
    const int n = menu ? GetMenuItemCount(menu) : 0;
    for (int i = 0; i < n; ++i) {
      char text[256] = {};
      GetMenuStringA(menu, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
      if (!text[0]) continue;  // a separator
      const std::string item = path.empty() ? text : path + "/" + text;
      Log("menu: " + item);
      if (HMENU sub = GetSubMenu(menu, i)) LogMenu(sub, item);
    }
  }

  UINT wake_;
  std::string logPath_;
};

// Created lazily by Start on the first DSM_Entry and freed in DllMain.
WindowsEnvironment* g_env = nullptr;
faketwain::FakeTwain* g_fake = nullptr;
bool g_broken = false;

// Builds the fake at most once. After a scenario error, g_broken stops any retry, and every
// DSM_Entry then fails without a condition code. Without FAKE_TWAIN_SCENARIO the default scenario
// is used.
void Start() {
  if (g_fake || g_broken) return;
  g_env = new WindowsEnvironment;
  faketwain::Scenario scenario = faketwain::DefaultScenario();
  char path[MAX_PATH];
  DWORD n = GetEnvironmentVariableA("FAKE_TWAIN_SCENARIO", path, sizeof path);
  if (n > 0 && n < sizeof path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string error;
    if (!in || !faketwain::ParseScenario(text.str(), scenario, error)) {
      // The log gets the parse error, or the path when the file couldn't be read.
      g_env->Log("scenario error: " + (in ? error : std::string("cannot read ") + path));
      g_broken = true;
      return;
    }
  }
  g_fake = new faketwain::FakeTwain(scenario, *g_env);
}

}  // namespace

extern "C" tw::TW_UINT16 WINAPI DSM_Entry(tw::TW_IDENTITY* origin,
                                                                 tw::TW_IDENTITY* dest,
                                                                 tw::TW_UINT32 dg, tw::TW_UINT16 dat,
                                                                 tw::TW_UINT16 msg,
                                                                 tw::TW_MEMREF data) {
  Start();
  // The fake is missing only after a scenario error.
  if (!g_fake) return tw::TWRC_FAILURE;
  return g_fake->Entry(origin, dest, dg, dat, msg, data);
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  // reserved is null when the DLL is unloaded through FreeLibrary rather than at process exit.
  // Only then are the objects freed and the flags reset, so a later load reads the scenario again.
  if (reason == DLL_PROCESS_DETACH && !reserved) {
    delete g_fake;
    delete g_env;
    g_fake = nullptr;
    g_env = nullptr;
    g_broken = false;
  }
  return TRUE;
}
