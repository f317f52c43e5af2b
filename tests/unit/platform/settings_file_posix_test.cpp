// The POSIX settings source: the file named by PERIVANE_TWAIN_SETTINGS.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/settings.h"
#include "platform_test_support.h"

namespace {

// Points PERIVANE_TWAIN_SETTINGS at a unique file that does not exist yet, for each test. It
// afterwards restores the variable's earlier value, or unsets it if it had none, so later tests
// see the environment unchanged.
class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("PERIVANE_TWAIN_SETTINGS");
    // Whether the variable was set at all is kept apart from its value, because an empty value and
    // a missing variable are restored differently.
    hadOld_ = old != nullptr;
    if (old) old_ = old;
    path_ = kqtest::UniquePath("twain.conf");
    plat::RemoveFile(path_);
    setenv("PERIVANE_TWAIN_SETTINGS", path_.c_str(), 1);
  }
  void TearDown() override {
    plat::RemoveFile(path_);
    if (hadOld_)
      setenv("PERIVANE_TWAIN_SETTINGS", old_.c_str(), 1);
    else
      unsetenv("PERIVANE_TWAIN_SETTINGS");
  }
  std::string path_, old_;
  bool hadOld_ = false;
};

TEST_F(SettingsFileTest, FileValuesAreReadAndAMissingFileIsAMissingKey) {
  // Nothing has been written yet: a missing file gives no key at all, not an empty one.
  EXPECT_EQ(plat::OpenSettingsKey(), nullptr);
  const std::string text = "# log settings\nSAVEPATH=/var/log/kq/\nLOGLEVEL=3\n";
  ASSERT_TRUE(plat::AppendToFile(path_, text.data(), text.size()));
  auto key = plat::OpenSettingsKey();
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->GetString("SAVEPATH"), std::optional<std::string>("/var/log/kq/"));
  EXPECT_EQ(key->GetDword("LOGLEVEL"), std::optional<uint32_t>(3));
  // A value that parses as a number is not also readable as text.
  EXPECT_FALSE(key->GetString("LOGLEVEL").has_value());
}

// Only a regular file of at most 64 KiB is read; a FIFO (which would block a plain open),
// a device that never ends, a folder or a larger file is a missing key and one line on stderr.
TEST_F(SettingsFileTest, OnlyARegularFileOfAtMost64KiBIsRead) {
  // The pad is "# " (2 bytes), 65522 x's and "\n" (1 byte), 65525 bytes in all. Adding
  // "LOGLEVEL=3\n" (11 bytes) gives exactly 65536. The 12 subtracted is those 11 bytes plus the
  // pad's own newline.
  const std::string pad = "# " + std::string(64 * 1024 - 2 - 12, 'x') + "\n";  // + "LOGLEVEL=3\n"
  ASSERT_EQ(pad.size() + 11, 64u * 1024);
  struct Case {
    const char* what;
    std::string text;  // for a regular file
    const char* path;  // otherwise
    bool read;
  };
  const std::vector<Case> cases = {
      {"exactly 64 KiB", pad + "LOGLEVEL=3\n", nullptr, true},
      {"one byte more", pad + "LOGLEVEL=3\n\n", nullptr, false},
      {"fifo", "", "fifo", false},
      {"device", "", "/dev/zero", false},
      {"folder", "", "folder", false},
  };
  // Each case points the variable at its own path and opens the key once.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = path_;
    if (c.path == nullptr) {
      // AppendToFile adds to an existing file, so without this removal the second case would be
      // written after the first and grow to about 128 KiB.
      plat::RemoveFile(path_);
      ASSERT_TRUE(plat::AppendToFile(path_, c.text.data(), c.text.size()));
    } else if (std::string(c.path) == "fifo") {
      path = path_ + ".fifo";
      // A FIFO left over from an interrupted run would make mkfifo fail, so it is removed first.
      unlink(path.c_str());
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    } else if (std::string(c.path) == "folder") {
      path = path_ + ".d";
      // The result is not checked: a folder left over from an earlier run serves just as well.
      mkdir(path.c_str(), 0700);
    } else {
      path = c.path;
    }
    setenv("PERIVANE_TWAIN_SETTINGS", path.c_str(), 1);
    ::testing::internal::CaptureStderr();
    auto key = plat::OpenSettingsKey();
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (c.read) {
      ASSERT_NE(key, nullptr);
      EXPECT_EQ(key->GetDword("LOGLEVEL"), std::optional<uint32_t>(3));
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(key, nullptr);
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
      EXPECT_NE(err.find(path), std::string::npos) << err;
    }
    // One of unlink and rmdir removes the FIFO or the folder, and the other fails without effect.
    // /dev/zero is left alone. The regular file has path equal to path_, so TearDown removes it.
    if (path != path_ && c.path != std::string("/dev/zero")) {
      unlink(path.c_str());
      rmdir(path.c_str());
    }
  }
}

}  // namespace
