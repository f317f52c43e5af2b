// Parts of the file functions that are the same on every platform.
#include <atomic>

#include "platform/files.h"

namespace plat {
namespace {
std::atomic<AppendOpenedHook> g_appendOpened{nullptr};
}  // namespace

void SetAppendOpenedHookForTest(AppendOpenedHook hook) { g_appendOpened.store(hook); }

// Called by each platform's AppendToFile once the name is open, before it is checked.
void AfterAppendOpen(const std::string& path) {
  if (AppendOpenedHook hook = g_appendOpened.load()) hook(path);
}

}  // namespace plat
