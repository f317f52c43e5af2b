// Test main of the platform program, with the child modes it re-runs itself in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/files.h"
#include "platform/named_lock.h"
#include "platform/sync.h"
#include "platform/time.h"
#include "platform_test_support.h"

namespace kqtest {
namespace {

constexpr uint64_t kChildPatienceMs = 60000;  // a child left behind ends on its own

bool WaitForFileFor(const std::string& path, uint64_t ms) {
  const uint64_t deadline = plat::GetMonotonicMs() + ms;
  while (!plat::FileExists(path)) {
    if (plat::GetMonotonicMs() >= deadline) return false;
    plat::SleepMs(5);
  }
  return true;
}

// --lock-child hold NAME MARK: takes the lock, creates MARK.held, gives it back when
//   MARK.release appears.
// --lock-child hold-forever NAME MARK: takes the lock, creates MARK.held, never gives it back.
// --lock-child try NAME TIMEOUT MARK: creates MARK.waiting, then waits up to TIMEOUT ms;
//   exit code kChildGotLock or kChildTimedOut.
int LockChild(const std::string& mode, const std::string& name, const std::string& timeout,
              const std::string& mark) {
  auto lock = plat::NamedLock::Open(name);
  if (!lock) return kChildOpenFailed;
  if (mode == "try") {
    TouchFile(mark + ".waiting");
    uintptr_t hold = lock->Acquire(static_cast<uint32_t>(std::strtoul(timeout.c_str(), nullptr, 10)));
    if (!hold) return kChildTimedOut;
    lock->Release(hold);
    return kChildGotLock;
  }
  uintptr_t hold = lock->Acquire(10000);
  if (!hold) return kChildTimedOut;
  TouchFile(mark + ".held");
  if (mode == "hold-forever") {
    plat::SleepMs(static_cast<uint32_t>(kChildPatienceMs));
    return kChildNoReleaseSignal;
  }
  bool told = WaitForFileFor(mark + ".release", kChildPatienceMs);
  lock->Release(hold);
  return told ? kChildGotLock : kChildNoReleaseSignal;
}

// --temp-child MARK: creates a temporary file, writes its path to MARK.path, then waits to be
// killed.
int TempChild(const std::string& mark) {
  auto file = plat::TempFile::Create("KQT");
  if (!file) return kChildOpenFailed;
  const std::string& path = file->Path();
  if (!plat::AppendToFile(mark + ".path", path.data(), path.size())) return kChildOpenFailed;
  TouchFile(mark + ".held");
  plat::SleepMs(static_cast<uint32_t>(kChildPatienceMs));
  return kChildNoReleaseSignal;
}

// --args-child OUT ARGS...: writes each argument as "<length>:<bytes>\n" to OUT.
int ArgsChild(int argc, char** argv) {
  std::string out;
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    out += std::to_string(a.size()) + ":" + a + "\n";
  }
  return plat::AppendToFile(argv[2], out.data(), out.size()) ? 0 : kChildOpenFailed;
}

}  // namespace

int ChildMain(int argc, char** argv) {
  if (argc < 2) return -1;
  const std::string mode = argv[1];
  if (mode == "--lock-child") {
    if (argc == 5) return LockChild(argv[2], argv[3], "", argv[4]);
    if (argc == 6) return LockChild(argv[2], argv[3], argv[4], argv[5]);
    return kChildBadArguments;
  }
  if (mode == "--temp-child") return argc == 3 ? TempChild(argv[2]) : kChildBadArguments;
  if (mode == "--args-child") return argc >= 3 ? ArgsChild(argc, argv) : kChildBadArguments;
  if (mode == "--exit-child") return argc == 3 ? std::atoi(argv[2]) : kChildBadArguments;
  return -1;
}

Child::Child(const std::vector<std::string>& args) {
  started_ = plat::SpawnProcess(plat::CurrentProgramPath(), args, &process_);
}

Child::~Child() {
  if (started_ && !reaped_) {
    Kill();
    Wait();
  }
}

int Child::Wait() {
  if (!started_ || reaped_) return -1;
  reaped_ = true;
  return plat::WaitProcess(&process_);
}

void Child::Kill() {
  if (started_ && !reaped_) plat::KillProcess(&process_);
}

std::string UniquePath(const std::string& tag) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string test = info ? info->name() : "none";
  for (char& c : test)
    if (c == '/') c = '_';
  return plat::TempFolder() + "kqplat-" + std::to_string(plat::CurrentProcessId()) + "-" + test +
         "-" + tag;
}

bool WaitForFile(const std::string& path) { return WaitForFileFor(path, 30000); }

bool TouchFile(const std::string& path) { return plat::AppendToFile(path, "1", 1); }

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace kqtest

int main(int argc, char** argv) {
  int child = kqtest::ChildMain(argc, argv);
  if (child >= 0) return child;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
