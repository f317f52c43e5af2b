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
#include "platform/sync.h"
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

// What an exit flush asks to know whether a block reached the file before its writer ended.
TEST(FilesTest, FileEndsWithTellsTheFilesLastBytes) {
  const std::string path = kqtest::UniquePath("ends.txt");
  plat::RemoveFile(path);
  EXPECT_FALSE(plat::FileEndsWith(path, "", 0)) << "no file";
  ASSERT_TRUE(plat::AppendToFile(path, "abc\r\ndef\r\n", 10));
  EXPECT_TRUE(plat::FileEndsWith(path, "def\r\n", 5));
  EXPECT_TRUE(plat::FileEndsWith(path, "abc\r\ndef\r\n", 10));
  EXPECT_TRUE(plat::FileEndsWith(path, "", 0));
  EXPECT_FALSE(plat::FileEndsWith(path, "abc\r\n", 5));
  EXPECT_FALSE(plat::FileEndsWith(path, "xabc\r\ndef\r\n", 11)) << "longer than the file";
  plat::RemoveFile(path);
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

// Whoever made the file under the name, it is written while it is a plain file of our own user
// with no other name: a log rotated away and made anew, or removed and made again by a second
// process, for a file found there first and for one made here alike. The rotated file keeps
// what it had; a second name or a link put there after the rotation is still refused.
TEST(FilesTest, TheNamesFileOfOurOwnIsWrittenWhoeverMadeIt) {
  enum class Then {
    RotatedAndMadeAnew,
    RotatedAndLeftFree,
    RemovedAndMadeBySecondProcess,
    RotatedAndSecondNamePut,
    RotatedAndLinkPut
  };
  const struct {
    const char* what;
    bool foundFirst;  // the first file was there before the first append
    Then then;
  } cases[] = {
      {"found, rotated, made anew", true, Then::RotatedAndMadeAnew},
      {"made here, rotated, made anew", false, Then::RotatedAndMadeAnew},
      {"made here, rotated, the name left free", false, Then::RotatedAndLeftFree},
      {"found, removed, made again by a second process", true, Then::RemovedAndMadeBySecondProcess},
      {"made here, removed, made again by a second process", false,
       Then::RemovedAndMadeBySecondProcess},
      {"made here, rotated, a second name of the rotated file put there", false,
       Then::RotatedAndSecondNamePut},
      {"found, rotated, a link to the rotated file put there", true, Then::RotatedAndLinkPut},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = kqtest::UniquePath("rotated-" + std::to_string(row++) + ".txt");
    const std::string rotated = path + ".1";
    plat::RemoveFile(path);
    plat::RemoveFile(rotated);
    if (c.foundFirst) {
      std::ofstream(path, std::ios::binary) << "found\n";
    }
    ASSERT_TRUE(plat::AppendToFile(path, "a\n", 2));
    const std::string first = c.foundFirst ? "found\na\n" : "a\n";

    std::string now;  // what the name's new file holds before our next append
    bool refused = false;
    std::ifstream reader;  // a reader of the old file keeps its inode from being reused
    if (c.then == Then::RemovedAndMadeBySecondProcess) {
#ifndef _WIN32
      reader.open(path);  // on Windows it would keep the name from being removed
#endif
      ASSERT_TRUE(plat::RemoveFile(path));
      kqtest::Child second({"--args-child", path, "second"});
      ASSERT_TRUE(second.Started());
      ASSERT_EQ(second.Wait(), 0);
      now = "6:second\n";
    } else {
      ASSERT_EQ(std::rename(path.c_str(), rotated.c_str()), 0);
      if (c.then == Then::RotatedAndMadeAnew) {
        std::ofstream(path, std::ios::binary) << "new\n";
        now = "new\n";
      } else if (c.then == Then::RotatedAndSecondNamePut) {
        ASSERT_TRUE(MakeSecondName(rotated, path));
        refused = true;
      } else if (c.then == Then::RotatedAndLinkPut) {
#ifdef _WIN32
        // Wine makes a Unix link, which it shows as the file it names: not a Windows link.
        const bool made = CreateSymbolicLinkA(path.c_str(), rotated.c_str(), 0) != 0;
        const DWORD attributes = GetFileAttributesA(path.c_str());
        if (!made || attributes == INVALID_FILE_ATTRIBUTES ||
            !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
          plat::RemoveFile(path);
          plat::RemoveFile(rotated);
          continue;  // no Windows link on this system
        }
#else
        ASSERT_EQ(symlink(rotated.c_str(), path.c_str()), 0);
#endif
        refused = true;
      }
    }

    const bool appended = plat::AppendToFile(path, "b\n", 2);
    EXPECT_EQ(appended, !refused);
    if (c.then != Then::RemovedAndMadeBySecondProcess)
      EXPECT_EQ(kqtest::ReadWholeFile(rotated), first) << "the rotated file changed";
    if (!refused) {
      EXPECT_EQ(kqtest::ReadWholeFile(path), now + "b\n");
      EXPECT_TRUE(plat::AppendToFile(path, "c\n", 2));
      EXPECT_EQ(kqtest::ReadWholeFile(path), now + "b\nc\n");
    }
    plat::RemoveFile(path);
    plat::RemoveFile(rotated);
  }
}

#ifndef _WIN32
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

#ifndef _WIN32
// A plain file of our own user with one name that takes the name after our last write there,
// but was made before it: a file prepared first and renamed in (an editor's or a rewriting
// tool's new copy, made while the trace went on), or the rotated file moved back after a
// second host made the name's file anew. Each is our user's sole-named plain file: written.
TEST(FilesTest, AnOlderFileOfOursThatTakesTheNameIsWritten) {
  const std::string path = kqtest::UniquePath("older.txt");
  const std::string other = path + ".new", rotated = path + ".1";
  for (int row = 0; row < 2; ++row) {
    SCOPED_TRACE(row == 0 ? "a copy made before our last write, renamed in"
                          : "the rotated file moved back over a second host's new file");
    plat::RemoveFile(path);
    plat::RemoveFile(other);
    plat::RemoveFile(rotated);
    std::ofstream(path, std::ios::binary) << "found\n";
    ASSERT_TRUE(plat::AppendToFile(path, "a\n", 2));
    if (row == 0) {
      std::ofstream(other, std::ios::binary) << "copy\n";
      plat::SleepMs(20);  // our next write is after the copy's birth, on any clock tick
      ASSERT_TRUE(plat::AppendToFile(path, "b\n", 2));
      ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
    } else {
      ASSERT_EQ(std::rename(path.c_str(), rotated.c_str()), 0);
      plat::SleepMs(20);
      std::ofstream(path, std::ios::binary) << "second\n";
      ASSERT_TRUE(plat::AppendToFile(path, "b\n", 2));
      ASSERT_EQ(std::rename(rotated.c_str(), path.c_str()), 0);
    }
    EXPECT_TRUE(plat::AppendToFile(path, "c\n", 2)) << "the trace is lost from here on";
    EXPECT_TRUE(plat::AppendToFile(path, "d\n", 2));
  }
  plat::RemoveFile(path);
}
#endif
