// Child processes, for tests that need two processes (device lock, broker).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

struct ChildProcess {
  void* impl = nullptr;
};

// Starts the program with arguments. False when it cannot be started.
bool SpawnProcess(const std::string& program, const std::vector<std::string>& args,
                  ChildProcess* child);
// Waits for the child to end and returns its exit code (-1 when it cannot be waited for).
int WaitProcess(ChildProcess* child);
// Ends the child at once, as a crash would.
void KillProcess(ChildProcess* child);
// Path of the running program.
std::string CurrentProgramPath();
std::string GetEnv(const std::string& name);
// The error code of this thread's last failed system call (GetLastError / errno).
uint32_t LastSystemError();

}  // namespace plat
