// The POSIX settings source: the file named by PERIVANE_TWAIN_SETTINGS.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/files.h"
#include "platform/settings.h"
#include "platform_test_support.h"

namespace {

class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("PERIVANE_TWAIN_SETTINGS");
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
  EXPECT_EQ(plat::OpenSettingsKey(), nullptr);
  const std::string text = "# log settings\nSAVEPATH=/var/log/kq/\nLOGLEVEL=3\n";
  ASSERT_TRUE(plat::AppendToFile(path_, text.data(), text.size()));
  auto key = plat::OpenSettingsKey();
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->GetString("SAVEPATH"), std::optional<std::string>("/var/log/kq/"));
  EXPECT_EQ(key->GetDword("LOGLEVEL"), std::optional<uint32_t>(3));
  EXPECT_FALSE(key->GetString("LOGLEVEL").has_value());
}

}  // namespace
