// Helpers of the platform tests that need a second process: the test program runs itself
// again in a child mode (see ChildMain).
#pragma once
#include <string>
#include <vector>

#include "platform/process.h"

namespace kqtest {

// Exit codes of the lock child.
constexpr int kChildGotLock = 0;
constexpr int kChildTimedOut = 1;
constexpr int kChildOpenFailed = 2;
constexpr int kChildNoReleaseSignal = 4;
constexpr int kChildBadArguments = 9;

// Handles the child modes; returns -1 when argv asks for none (run the tests then).
int ChildMain(int argc, char** argv);

// A child process that is killed and reaped when the test leaves early.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args);
  ~Child();
  bool Started() const { return started_; }
  int Wait();  // exit code; -1 when it could not be waited for
  void Kill();

 private:
  plat::ChildProcess process_;
  bool started_ = false;
  bool reaped_ = false;
};

// A path prefix unique to this process and test, in the temporary folder, for marker files.
std::string UniquePath(const std::string& tag);
// Waits (polling) until the file exists; false after a generous deadline.
bool WaitForFile(const std::string& path);
bool TouchFile(const std::string& path);
std::string ReadWholeFile(const std::string& path);

}  // namespace kqtest
