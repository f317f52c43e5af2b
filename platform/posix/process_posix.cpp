/*
 * Starts, waits for and kills child processes through posix_spawn, keeping the child's pid in
 * ChildProcess::impl as a pointer-sized integer. It also reads the program's own path, environment
 * values and errno. SpawnProcess must fill impl before WaitProcess or KillProcess can act on it,
 * and WaitProcess clears impl once the child has been reaped.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/process.h"

extern char** environ;

namespace plat {

bool SpawnProcess(const std::string& program, const std::vector<std::string>& args,
                  ChildProcess* child) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  // The spawned program sees the caller's environment. argv[0] is the program path itself,
  // followed by the given arguments and a null end marker.
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
    return false;
  child->impl = reinterpret_cast<void*>(static_cast<intptr_t>(pid));
  return true;
}

int WaitProcess(ChildProcess* child) {
  auto pid = static_cast<pid_t>(reinterpret_cast<intptr_t>(child->impl));
  if (pid <= 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  child->impl = nullptr;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by a signal yields 128 plus the signal number, so SIGKILL (9) gives 137. Any
  // other non-exit status gives plain 128.
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

void KillProcess(ChildProcess* child) {
  auto pid = static_cast<pid_t>(reinterpret_cast<intptr_t>(child->impl));
  if (pid > 0) kill(pid, SIGKILL);
}

std::string CurrentProgramPath() {
  char buf[PATH_MAX];
  // One byte is kept back because readlink does not add a terminator. The returned length n marks
  // the string's end.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

std::string GetEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? v : "";
}

uint32_t LastSystemError() { return static_cast<uint32_t>(errno); }

}  // namespace plat
