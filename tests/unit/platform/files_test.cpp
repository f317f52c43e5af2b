// Appending, deleting and dating files; temporary spill files; dynamic libraries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/time.h"
#include "platform_test_support.h"

namespace {

constexpr uint64_t kFileTimeSecond = 10000000;  // 100 ns units

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of(plat::PathSeparator());
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

TEST(FilesTest, AppendCreatesThenAppendsAndDeleteRemoves) {
  const std::string path = kqtest::UniquePath("append.txt");
  plat::RemoveFile(path);
  ASSERT_FALSE(plat::FileExists(path));
  ASSERT_TRUE(plat::AppendToFile(path, "abc", 3));
  ASSERT_TRUE(plat::AppendToFile(path, "def\r\n", 5));
  ASSERT_TRUE(plat::AppendToFile(path, "", 0));
  EXPECT_TRUE(plat::FileExists(path));
  EXPECT_EQ(kqtest::ReadWholeFile(path), "abcdef\r\n");
  EXPECT_TRUE(plat::RemoveFile(path));
  EXPECT_FALSE(plat::FileExists(path));
  EXPECT_FALSE(plat::RemoveFile(path));
  uint64_t created = 0;
  EXPECT_FALSE(plat::FileCreationTime(path, &created));
}

TEST(FilesTest, AppendIntoAMissingFolderFails) {
  const std::string path = kqtest::UniquePath("no-such-folder") + plat::PathSeparator() + "x.txt";
  EXPECT_FALSE(plat::AppendToFile(path, "x", 1));
  EXPECT_FALSE(plat::FileExists(path));
}

TEST(FilesTest, NewFileIsCreatedNow) {
  const std::string path = kqtest::UniquePath("created.txt");
  plat::RemoveFile(path);
  const uint64_t before = plat::GetUtcFileTime();
  ASSERT_TRUE(plat::AppendToFile(path, "x", 1));
  const uint64_t after = plat::GetUtcFileTime();
  uint64_t created = 0;
  ASSERT_TRUE(plat::FileCreationTime(path, &created));
  // Slack for file systems that store coarse times.
  EXPECT_GE(created, before - 2 * kFileTimeSecond);
  EXPECT_LE(created, after + 2 * kFileTimeSecond);
  plat::RemoveFile(path);
}

TEST(FilesTest, FoldersEndInTheSeparator) {
  const char sep = plat::PathSeparator();
  EXPECT_TRUE(sep == '/' || sep == '\\');
  const std::string temp = plat::TempFolder();
  ASSERT_FALSE(temp.empty());
  EXPECT_EQ(temp.back(), sep);
  const std::string log = plat::DefaultLogFolder();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), sep);
}

TEST(TempFileTest, WritesReadsReservesAndIsGoneAfterClose) {
  auto file = plat::TempFile::Create("EPMX");
  ASSERT_NE(file, nullptr);
  const std::string path = file->Path();
  EXPECT_EQ(BaseName(path).substr(0, 3), "EPM") << path;
  EXPECT_EQ(path.substr(0, plat::TempFolder().size()), plat::TempFolder());

  constexpr uint64_t kSize = 1 << 20;
  ASSERT_TRUE(file->Reserve(kSize));
  ASSERT_TRUE(file->WriteAt(0, "head", 4));
  ASSERT_TRUE(file->WriteAt(kSize - 4, "tail", 4));
  ASSERT_TRUE(file->WriteAt(2, "AD", 2));  // overwrites in place
  char buf[5] = {};
  ASSERT_TRUE(file->ReadAt(0, buf, 4));
  EXPECT_STREQ(buf, "heAD");
  ASSERT_TRUE(file->ReadAt(kSize - 4, buf, 4));
  EXPECT_STREQ(buf, "tail");
  std::vector<char> middle(64, 'x');
  ASSERT_TRUE(file->ReadAt(kSize / 2, middle.data(), middle.size()));
  EXPECT_EQ(middle, std::vector<char>(64, '\0')) << "reserved space reads as zeros";
  EXPECT_FALSE(file->ReadAt(kSize - 2, buf, 4)) << "read past the end";

  // Writing past the reserved end grows the file.
  std::vector<uint8_t> block(100000);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(file->WriteAt(3 * kSize, block.data(), block.size()));
  std::vector<uint8_t> back(block.size());
  ASSERT_TRUE(file->ReadAt(3 * kSize, back.data(), back.size()));
  EXPECT_EQ(back, block);
  EXPECT_TRUE(file->Reserve(0));

  file.reset();
  EXPECT_FALSE(plat::FileExists(path));
}

TEST(TempFileTest, IsGoneWhenTheProcessDies) {
  const std::string mark = kqtest::UniquePath("temp");
  kqtest::Child child({"--temp-child", mark});
  ASSERT_TRUE(child.Started());
  ASSERT_TRUE(kqtest::WaitForFile(mark + ".held"));
  const std::string path = kqtest::ReadWholeFile(mark + ".path");
  ASSERT_FALSE(path.empty());
  child.Kill();
  child.Wait();
  EXPECT_FALSE(plat::FileExists(path)) << path;
  plat::RemoveFile(mark + ".held");
  plat::RemoveFile(mark + ".path");
}

TEST(DynamicLibraryTest, MissingLibraryGivesNullptr) {
  EXPECT_EQ(plat::DynamicLibrary::Load("kq-no-such-library-4711"), nullptr);
  EXPECT_EQ(plat::DynamicLibrary::Load(kqtest::UniquePath("missing") + plat::PathSeparator() +
                                       "lib.dll"),
            nullptr);
}

TEST(DynamicLibraryTest, SystemLibraryResolvesItsSymbols) {
  auto lib = plat::DynamicLibrary::Load(KQ_TEST_SYSTEM_LIBRARY);
  ASSERT_NE(lib, nullptr);
  EXPECT_NE(lib->Symbol(KQ_TEST_SYSTEM_SYMBOL), nullptr);
  EXPECT_EQ(lib->Symbol("kq_no_such_symbol_4711"), nullptr);
  EXPECT_TRUE(lib->Unload());
  EXPECT_EQ(lib->Symbol(KQ_TEST_SYSTEM_SYMBOL), nullptr);  // nothing is reached once unloaded
  EXPECT_TRUE(lib->Unload());
}

}  // namespace
