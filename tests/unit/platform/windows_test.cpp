// What only the Windows implementation shows: the registry key and file creation times.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/settings.h"
#include "platform/time.h"
#include "platform_test_support.h"

namespace {

constexpr char kKeyPath[] = "Software\\Perivane\\TWAIN";

// Writes test values into the real key and removes them afterwards (other values stay: other
// tests use the same key).
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKeyPath, 0, nullptr, 0,
                              KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &key_, nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    for (const auto& n : written_) RegDeleteValueA(key_, n.c_str());
    RegCloseKey(key_);
  }
  void Set(const char* name, DWORD type, const void* data, DWORD size) {
    ASSERT_EQ(RegSetValueExA(key_, name, 0, type, static_cast<const BYTE*>(data), size),
              ERROR_SUCCESS);
    written_.push_back(name);
  }
  void SetText(const char* name, const std::string& s) {
    Set(name, REG_SZ, s.c_str(), static_cast<DWORD>(s.size() + 1));
  }

  HKEY key_ = nullptr;
  std::vector<std::string> written_;
};

TEST_F(RegistryTest, ReadsTextAndDwordValuesAndTreatsOtherTypesAsMissing) {
  const DWORD level = 3;
  const std::string longText(3000, 'L');
  SetText("KqPlatTestPath", "C:\\Logs\\");
  SetText("KqPlatTestEmpty", "");
  SetText("KqPlatTestLong", longText);
  Set("KqPlatTestNoTerminator", REG_SZ, "abc", 3);
  Set("KqPlatTestLevel", REG_DWORD, &level, sizeof(level));
  Set("KqPlatTestBinary", REG_BINARY, "\x01\x02\x03\x04", 4);
  Set("KqPlatTestExpand", REG_EXPAND_SZ, "%TEMP%", 7);
  SetText("KqPlatTestNumberText", "5");

  auto key = plat::OpenSettingsKey();
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->GetString("KqPlatTestPath"), std::optional<std::string>("C:\\Logs\\"));
  EXPECT_EQ(key->GetString("KqPlatTestEmpty"), std::optional<std::string>(""));
  EXPECT_EQ(key->GetString("KqPlatTestLong"), std::optional<std::string>(longText));
  EXPECT_EQ(key->GetString("KqPlatTestNoTerminator"), std::optional<std::string>("abc"));
  EXPECT_EQ(key->GetDword("KqPlatTestLevel"), std::optional<uint32_t>(3));

  EXPECT_FALSE(key->GetString("KqPlatTestLevel").has_value());
  EXPECT_FALSE(key->GetDword("KqPlatTestPath").has_value());
  EXPECT_FALSE(key->GetDword("KqPlatTestNumberText").has_value());
  EXPECT_FALSE(key->GetDword("KqPlatTestBinary").has_value());
  EXPECT_FALSE(key->GetString("KqPlatTestBinary").has_value());
  EXPECT_FALSE(key->GetString("KqPlatTestExpand").has_value());
  EXPECT_FALSE(key->GetString("KqPlatTestMissing").has_value());
  EXPECT_FALSE(key->GetDword("KqPlatTestMissing").has_value());
}

// Windows hands a file re-created soon after its deletion the old creation time (name
// tunnelling); the log's age check relies on AppendToFile giving a new file the real one.
TEST(FileTimeTest, RecreatedFileGetsANewCreationTime) {
  const std::string path = kqtest::UniquePath("tunnel.txt");
  plat::RemoveFile(path);
  ASSERT_TRUE(plat::AppendToFile(path, "old", 3));
  HANDLE h = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const uint64_t old = 126227808000000000ull;  // 2001-01-01
  FILETIME ft{static_cast<DWORD>(old), static_cast<DWORD>(old >> 32)};
  ASSERT_TRUE(SetFileTime(h, &ft, nullptr, nullptr));
  CloseHandle(h);
  uint64_t created = 0;
  ASSERT_TRUE(plat::FileCreationTime(path, &created));
  if (created != old) {
    plat::RemoveFile(path);  // Wine on a Linux file system cannot keep it
    GTEST_SKIP() << "the file system keeps no creation time that can be set";
  }

  ASSERT_TRUE(plat::RemoveFile(path));
  const uint64_t before = plat::GetUtcFileTime();
  ASSERT_TRUE(plat::AppendToFile(path, "new", 3));
  ASSERT_TRUE(plat::FileCreationTime(path, &created));
  EXPECT_GE(created, before - 20000000ull);
  plat::RemoveFile(path);
}

}  // namespace
