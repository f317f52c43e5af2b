// What only the Windows implementation shows: the registry key and file creation times.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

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

std::vector<uint8_t> CopySid(PSID sid) {
  auto* p = static_cast<const uint8_t*>(sid);
  return std::vector<uint8_t>(p, p + GetLengthSid(sid));
}

// The process's user, and the default owner of what it creates when that is Administrators.
std::vector<std::vector<uint8_t>> OwnSids() {
  std::vector<std::vector<uint8_t>> sids;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return sids;
  uint8_t buf[512];
  DWORD size = 0;
  if (GetTokenInformation(token, TokenUser, buf, sizeof buf, &size))
    sids.push_back(CopySid(reinterpret_cast<TOKEN_USER*>(buf)->User.Sid));
  PSID admins = nullptr;
  if (GetTokenInformation(token, TokenOwner, buf, sizeof buf, &size) &&
      ConvertStringSidToSidA("S-1-5-32-544", &admins) &&
      EqualSid(reinterpret_cast<TOKEN_OWNER*>(buf)->Owner, admins))
    sids.push_back(CopySid(admins));
  if (admins) LocalFree(admins);
  CloseHandle(token);
  return sids;
}

std::string SidText(PSID sid) {
  char* text = nullptr;
  if (!ConvertSidToStringSidA(sid, &text)) return "?";
  std::string t = text;
  LocalFree(text);
  return t;
}

bool IsOneOf(PSID sid, std::vector<std::vector<uint8_t>>& sids) {
  for (auto& s : sids)
    if (EqualSid(sid, s.data())) return true;
  return false;
}

// A file made in a shared folder lets only its owner in, whatever the folder would pass on; a
// file whose owner is another is not appended to.
TEST(FileSecurityTest, NewFileIsItsOwnersOnlyAndAnotherOwnersFileIsRefused) {
  std::vector<std::vector<uint8_t>> own = OwnSids();
  ASSERT_FALSE(own.empty());
  const std::string path = kqtest::UniquePath("owned.txt");
  plat::RemoveFile(path);
  ASSERT_TRUE(plat::AppendToFile(path, "x", 1));

  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT,
                                  OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                  nullptr, &dacl, nullptr, &sd),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_TRUE(IsOneOf(owner, own)) << SidText(owner);
  ASSERT_NE(dacl, nullptr) << "a null access list lets everyone in";
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(sd, &control, &revision));
  // Wine keeps no access list on a file system without extended attributes: it shows one of its
  // own making for every file.
  const bool wine = GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
  if (wine && !(control & SE_DACL_PROTECTED))
    std::printf("Wine kept no access list here: the new file's is not checked\n");
  else
    EXPECT_TRUE(control & SE_DACL_PROTECTED) << "nothing inherited from the folder";
  EXPECT_GT(dacl->AceCount, 0);
  for (DWORD i = 0; i < dacl->AceCount && !(wine && !(control & SE_DACL_PROTECTED)); ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &ace));
    auto* header = static_cast<ACE_HEADER*>(ace);
    EXPECT_EQ(header->AceType, ACCESS_ALLOWED_ACE_TYPE) << "entry " << i;
    if (header->AceType == ACCESS_ALLOWED_ACE_TYPE)
      EXPECT_TRUE(IsOneOf(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, own))
          << "entry " << i << " lets " << SidText(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart)
          << " in";
  }
  LocalFree(sd);

  // Another owner: the system may refuse to give the file away, Wine's may not keep it.
  PSID users = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidA("S-1-5-32-545", &users));
  const DWORD given = SetNamedSecurityInfoA(const_cast<char*>(path.c_str()), SE_FILE_OBJECT,
                                            OWNER_SECURITY_INFORMATION, users, nullptr, nullptr,
                                            nullptr);
  bool givenAway = false;
  if (given == ERROR_SUCCESS &&
      GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                            nullptr, nullptr, nullptr, &sd) == ERROR_SUCCESS) {
    givenAway = EqualSid(owner, users) != 0;
    LocalFree(sd);
  }
  LocalFree(users);
  if (!givenAway) {
    plat::RemoveFile(path);
    GTEST_SKIP() << "this system cannot give a file to another owner here";
  }
  EXPECT_FALSE(plat::AppendToFile(path, "y", 1));
  EXPECT_EQ(kqtest::ReadWholeFile(path), "x");
  plat::RemoveFile(path);
}

}  // namespace
