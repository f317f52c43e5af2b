// Appending, deleting and dating files; temporary spill files; dynamic libraries.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstring>
#include <fstream>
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

// A program racing a shared folder: what it does to the name between AppendToFile's open and
// its checks. The file of someone else outside never receives a byte.
struct Racer {
  std::string name;     // the name appended to
  std::string outside;  // the other file, in another folder
};
Racer g_racer;

bool MakeSecondName(const std::string& file, const std::string& name) {
#ifdef _WIN32
  return CreateHardLinkA(name.c_str(), file.c_str(), nullptr) != 0;
#else
  return link(file.c_str(), name.c_str()) == 0;
#endif
}

// Each racer acts once: what it writes itself is not raced.
void RaceRemoveName(const std::string&) {
  plat::SetAppendOpenedHookForTest(nullptr);
  plat::RemoveFile(g_racer.name);
}

void RaceReplaceByOwnFile(const std::string&) {
  plat::SetAppendOpenedHookForTest(nullptr);
  plat::RemoveFile(g_racer.name);
  kqtest::TouchFile(g_racer.name + ".new");
  std::rename((g_racer.name + ".new").c_str(), g_racer.name.c_str());
}

void RaceReplaceBySecondName(const std::string&) {
  plat::SetAppendOpenedHookForTest(nullptr);
  MakeSecondName(g_racer.outside, g_racer.name + ".link");
  std::rename((g_racer.name + ".link").c_str(), g_racer.name.c_str());
}

void RaceNothing(const std::string&) {}

struct HookReset {
  ~HookReset() { plat::SetAppendOpenedHookForTest(nullptr); }
};

TEST(FilesTest, AppendWritesOnlyTheFileItsNameStillNamesAfterTheOpen) {
  const struct {
    const char* what;
    bool secondNameFirst;  // the name starts as a second name of the outside file
    plat::AppendOpenedHook race;
  } cases[] = {
      {"a second name of another file, removed after the open", true, RaceRemoveName},
      {"a second name of another file, replaced by a file of our own", true, RaceReplaceByOwnFile},
      {"our own file, replaced by a second name of another file", false, RaceReplaceBySecondName},
      {"our own file, left alone", false, RaceNothing},
  };
  const std::string outsideText = "a file of someone else's\n";
  HookReset reset;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_racer.name = kqtest::UniquePath("raced.txt");
    g_racer.outside = kqtest::UniquePath("outside.txt");
    plat::RemoveFile(g_racer.name);
    plat::RemoveFile(g_racer.outside);
    ASSERT_TRUE(plat::AppendToFile(g_racer.outside, outsideText.data(), outsideText.size()));
    if (c.secondNameFirst)
      ASSERT_TRUE(MakeSecondName(g_racer.outside, g_racer.name));
    else
      ASSERT_TRUE(plat::AppendToFile(g_racer.name, "own\n", 4));
    const std::string before = c.secondNameFirst ? outsideText : "own\n";

    plat::SetAppendOpenedHookForTest(c.race);
    const bool appended = plat::AppendToFile(g_racer.name, "trace line\n", 11);
    plat::SetAppendOpenedHookForTest(nullptr);

    EXPECT_EQ(kqtest::ReadWholeFile(g_racer.outside), outsideText);
    // Where Windows keeps a name that is open from being removed or replaced, the first open
    // already sees the second name, or the racer fails and our own file is written.
    if (c.race == RaceNothing) EXPECT_TRUE(appended);
    if (appended) EXPECT_EQ(kqtest::ReadWholeFile(g_racer.name), before + "trace line\n");
#ifndef _WIN32
    EXPECT_EQ(appended, c.race == RaceNothing);
#endif
    plat::RemoveFile(g_racer.name);
    plat::RemoveFile(g_racer.outside);
  }
}

#ifndef _WIN32
// Once a name's file was made here, no other file under that name is written, even one that
// passes every check of a file found there (a raced second name can pass them between the
// look-up and the link count); a file of ours that is gone is made again.
TEST(FilesTest, ANameWhoseFileWasMadeHereTakesNoOtherFile) {
  const std::string path = kqtest::UniquePath("made.txt");
  const std::string other = kqtest::UniquePath("other.txt");
  plat::RemoveFile(path);
  ASSERT_TRUE(plat::AppendToFile(path, "a", 1));
  { std::ofstream(other, std::ios::binary) << "o"; }
  ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
  EXPECT_FALSE(plat::AppendToFile(path, "b", 1));
  EXPECT_EQ(kqtest::ReadWholeFile(path), "o");
  ASSERT_TRUE(plat::RemoveFile(path));
  EXPECT_TRUE(plat::AppendToFile(path, "c", 1));
  EXPECT_TRUE(plat::AppendToFile(path, "d", 1));
  EXPECT_EQ(kqtest::ReadWholeFile(path), "cd");
  plat::RemoveFile(path);
}

TEST(FilesTest, AppendCreatesForItsOwnerOnlyAndRefusesAnotherOwnersFile) {
  const std::string path = kqtest::UniquePath("owned.txt");
  plat::RemoveFile(path);
  const mode_t oldMask = umask(0);  // the mode is the one asked for, not the creator's mask
  const bool created = plat::AppendToFile(path, "x", 1);
  umask(oldMask);
  ASSERT_TRUE(created);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());

  if (geteuid() != 0) {
    plat::RemoveFile(path);
    GTEST_SKIP() << "not root: cannot plant a file of another user";
  }
  // Planted by another local user in a shared folder: that user would read what is appended.
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  EXPECT_FALSE(plat::AppendToFile(path, "y", 1));
  EXPECT_EQ(kqtest::ReadWholeFile(path), "x");
  plat::RemoveFile(path);
}
#endif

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

// A library loaded by its path counts as loaded by its bare file name; one never loaded does
// not, and asking loads nothing.
TEST(DynamicLibraryTest, IsLoadedByFileNameOnceLoadedByPath) {
  EXPECT_FALSE(plat::DynamicLibrary::IsLoaded("kq-no-such-library-4711"));
  ASSERT_FALSE(plat::DynamicLibrary::IsLoaded(KQ_TEST_LOADABLE_NAME));
  EXPECT_FALSE(plat::DynamicLibrary::IsLoaded(KQ_TEST_LOADABLE_NAME));
  auto lib = plat::DynamicLibrary::Load(KQ_TEST_LOADABLE_PATH);
  ASSERT_NE(lib, nullptr) << KQ_TEST_LOADABLE_PATH;
  EXPECT_TRUE(plat::DynamicLibrary::IsLoaded(KQ_TEST_LOADABLE_NAME));
}

}  // namespace
