/*
 * Launches child programs, waits for them or ends them, and reads the program path and environment
 * variables. SpawnProcess builds a quoted command line with AppendQuoted and stores the process
 * handle in child->impl. WaitProcess is the call that closes and clears that handle, so each
 * spawned child is meant to be waited on once. KillProcess leaves the handle in place for that
 * wait.
 */
#include <windows.h>

#include <vector>

#include "platform/process.h"

namespace plat {
namespace {

// Quotes one argument so that the C runtime's command-line parser gives it back unchanged:
// backslashes are literal except before a quote, where they are doubled.
void AppendQuoted(std::string& cmd, const std::string& arg) {
  // An argument with no space, tab, newline, vertical tab or quote goes in bare. An empty argument
  // is quoted, so it is written as "" and is not lost.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
    cmd += arg;
    return;
  }
  cmd += '"';
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // N backslashes before a quote become 2N+1 backslashes, so the parser gives back N backslashes
    // and a literal quote: the argument a\"b is written as "a\\\"b".
    if (c == '"')
      cmd.append(backslashes * 2 + 1, '\\');
    else
      cmd.append(backslashes, '\\');
    backslashes = 0;
    cmd += c;
  }
  cmd.append(backslashes * 2, '\\');
  cmd += '"';
}

HANDLE ProcessOf(const ChildProcess* child) { return static_cast<HANDLE>(child->impl); }

}  // namespace

bool SpawnProcess(const std::string& program, const std::vector<std::string>& args,
                  ChildProcess* child) {
  std::string cmd;
  AppendQuoted(cmd, program);
  for (const auto& a : args) {
    cmd += ' ';
    AppendQuoted(cmd, a);
  }
  std::vector<char> line(cmd.begin(), cmd.end());
  line.push_back('\0');  // CreateProcessA may write into the command line
  STARTUPINFOA si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  // The program path is also the first token of the command line. No handles are inherited, and
  // the thread handle is closed at once because only the process handle is kept.
  if (!::CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &si, &pi))
    return false;
  ::CloseHandle(pi.hThread);
  child->impl = pi.hProcess;
  return true;
}

int WaitProcess(ChildProcess* child) {
  HANDLE h = ProcessOf(child);
  if (!h) return -1;
  DWORD code = 0;
  // The handle is closed and cleared even when the wait or the exit-code query fails, so a second
  // call returns -1.
  bool ok = ::WaitForSingleObject(h, INFINITE) == WAIT_OBJECT_0 && ::GetExitCodeProcess(h, &code);
  ::CloseHandle(h);
  child->impl = nullptr;
  return ok ? static_cast<int>(code) : -1;
}

void KillProcess(ChildProcess* child) {
  HANDLE h = ProcessOf(child);
  if (h) ::TerminateProcess(h, 255);
}

std::string CurrentProgramPath() {
  std::vector<char> buf(MAX_PATH);
  for (;;) {
    // A return equal to the buffer size means the path was cut off, so the buffer doubles (260,
    // then 520, and so on) until the path fits.
    DWORD n = ::GetModuleFileNameA(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) return std::string(buf.data(), n);
    buf.resize(buf.size() * 2);  // truncated
  }
}

std::string GetEnv(const std::string& name) {
  std::vector<char> buf(256);
  for (;;) {
    // When the buffer is too small, the call returns the size needed including the terminator;
    // otherwise it returns the length without it. A 300-character value first returns 301, then
    // 300 after the resize.
    DWORD n = ::GetEnvironmentVariableA(name.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) return std::string(buf.data(), n);
    buf.resize(n);  // n is the size needed, terminator included
  }
}

uint32_t LastSystemError() { return ::GetLastError(); }

}  // namespace plat
