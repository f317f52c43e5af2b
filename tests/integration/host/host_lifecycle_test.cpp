/*
 * Loads the built driver library by KQ_DRIVER_FILE_NAME and checks two things. First, every name
 * listed in export_names.inc resolves, while the logging internal stays hidden in both plain and
 * mangled form. Second, after writing test settings for a log folder, level 1 and a buffered log,
 * it runs InitializeDriver, GetScannerStatus and TerminateDriver. It then finds each call's entry
 * and return lines in the trace file KQDrv.txt.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/files.h"
#include "rm305xt/rm305xt.h"
#include "settings_writer.h"

namespace {

// The included file must hold comma-separated string literals, since it is pasted inside this
// initializer.
const char* const kExportNames[] = {
#include "export_names.inc"
};

// A file that cannot be opened gives an empty string, so the later find calls fail and print the
// log.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lib_ = plat::DynamicLibrary::Load(KQ_DRIVER_FILE_NAME);
    ASSERT_NE(lib_, nullptr) << "cannot load " << KQ_DRIVER_FILE_NAME;
  }
  template <class Fn>
  Fn Get(const char* name) {
    return reinterpret_cast<Fn>(lib_->Symbol(name));
  }
  std::unique_ptr<plat::DynamicLibrary> lib_;
};

TEST_F(HostTest, EveryExportIsFoundByItsPlainName) {
  for (const char* name : kExportNames) EXPECT_NE(lib_->Symbol(name), nullptr) << name;
  // Internals stay hidden.
  EXPECT_EQ(lib_->Symbol("LogPrintf"), nullptr);
  // The C++-mangled form of the same function, so the check holds whichever linkage it was built
  // with.
  EXPECT_EQ(lib_->Symbol("_Z9LogPrintfjPKcz"), nullptr);
}

TEST_F(HostTest, LifecycleWritesTheTraceFileInTheLogFolder) {
  const std::string folder = TestFolder();
  // Removes an earlier run's trace, so lines left over from before cannot satisfy the finds below.
  plat::RemoveFile(folder + "KQDrv.txt");
  ClearTestSettings();
  WriteTestSetting("SAVEPATH", folder);
  WriteTestSetting("DEBUGLEVEL", 1u);
  WriteTestSetting("BUFFERED_LOG", 1u);

  auto initializeDriver = Get<decltype(&InitializeDriver)>("InitializeDriver");
  auto getScannerStatus = Get<decltype(&GetScannerStatus)>("GetScannerStatus");
  auto terminateDriver = Get<decltype(&TerminateDriver)>("TerminateDriver");
  ASSERT_TRUE(initializeDriver && getScannerStatus && terminateDriver);

  EXPECT_EQ(initializeDriver(), 1);
  // A value other than 0, so the check below proves the call wrote the status.
  uint8_t status = 0xEE;
  EXPECT_EQ(getScannerStatus(0, 0, 0, &status), 1);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(terminateDriver(), 1);

  // Read only after TerminateDriver. With BUFFERED_LOG set, this requires every line to be in the
  // file once that call has returned.
  const std::string log = ReadFile(folder + "KQDrv.txt");
  ClearTestSettings();
  EXPECT_NE(log.find("============Debug Start=========="), std::string::npos);
  // Each line is matched with its CRLF ending on every platform.
  for (const char* line : {"=> InitializeDriver\r\n", "<= InitializeDriver ret = 1\r\n",
                           "=> GetScannerStatus\r\n", "ErrorCode = 0\r\n",
                           "<= GetScannerStatus ret = 1\r\n", "=> TerminateDriver\r\n",
                           "<= TerminateDriver ret = 1\r\n"})
    EXPECT_NE(log.find(line), std::string::npos) << "missing line: " << line << "\nlog:\n" << log;
}

}  // namespace
