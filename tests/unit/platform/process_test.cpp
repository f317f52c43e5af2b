// Child processes: arguments arrive as they were given, exit codes come back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "platform_test_support.h"

namespace {

// The expected text assumes the args child writes each argument as its length, a colon, the
// argument and a newline. The empty string, embedded quotes, runs of backslashes before a quote or
// at the end, and a tab are the arguments that command-line quoting is most likely to change or
// drop.
TEST(ProcessTest, ArgumentsArriveUnchanged) {
  const std::string out = kqtest::UniquePath("args.txt");
  // Clearing the marker first makes the comparison see only what this run's child wrote.
  plat::RemoveFile(out);
  const std::vector<std::string> args = {
      "plain", "with space", "", "quote\"inside", "trailing\\", "two\\\\\"quoted",
      "tab\there", "C:\\Program Files\\", "\"", "a\\b c\\\\"};
  std::vector<std::string> argv = {"--args-child", out};
  argv.insert(argv.end(), args.begin(), args.end());
  kqtest::Child child(argv);
  ASSERT_TRUE(child.Started());
  ASSERT_EQ(child.Wait(), 0);
  std::string expected;
  // For example, "" gives "0:\n" and "with space" gives "10:with space\n". The length prefix makes
  // an empty or shortened argument show up.
  for (const auto& a : args) expected += std::to_string(a.size()) + ":" + a + "\n";
  EXPECT_EQ(kqtest::ReadWholeFile(out), expected);
  plat::RemoveFile(out);
}

TEST(ProcessTest, ExitCodeComesBack) {
  // Codes 3 and 42 show that the exact value comes back, not just success or failure.
  for (int code : {0, 3, 42}) {
    kqtest::Child child({"--exit-child", std::to_string(code)});
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.Wait(), code);
  }
}

TEST(ProcessTest, MissingProgramDoesNotStart) {
  plat::ChildProcess child;
  // The path is unique to this test and never created. Spawning fails, and waiting on the child
  // that never started gives -1.
  EXPECT_FALSE(plat::SpawnProcess(kqtest::UniquePath("no-such-program"), {}, &child));
  EXPECT_EQ(plat::WaitProcess(&child), -1);
}

TEST(ProcessTest, ProgramPathAndEnvironment) {
  EXPECT_TRUE(plat::FileExists(plat::CurrentProgramPath())) << plat::CurrentProgramPath();
  // The test run must set this variable to exactly this text. An unset variable reads as the empty
  // string, as the next line checks.
  EXPECT_EQ(plat::GetEnv("KQ_PLATFORM_TEST_VALUE"), "set by the test run");
  EXPECT_EQ(plat::GetEnv("KQ_NO_SUCH_VARIABLE_4711"), "");
}

}  // namespace
