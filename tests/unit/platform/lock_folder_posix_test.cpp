// The POSIX lock folder and lock files: nobody else may plant or swap what the driver opens.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/named_lock.h"
#include "platform_test_support.h"

namespace {

namespace fs = std::filesystem;

class LockFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("KQDRV_LOCK_DIR");
    if (old) old_ = old;
    root_ = kqtest::UniquePath("lockfolder");
    fs::remove_all(root_);
    fs::create_directories(root_);
    chmod(root_.c_str(), 0755);
  }
  void TearDown() override {
    setenv("KQDRV_LOCK_DIR", old_.c_str(), 1);
    fs::remove_all(root_);
  }
  // A lock folder of this mode (and owner, when given) under the test's own folder.
  std::string Folder(const std::string& leaf, mode_t mode, int owner = -1) {
    const std::string dir = root_ + "/" + leaf;
    mkdir(dir.c_str(), 0700);
    chmod(dir.c_str(), mode);
    if (owner >= 0 && chown(dir.c_str(), static_cast<uid_t>(owner), static_cast<gid_t>(-1)) != 0)
      return "";
    setenv("KQDRV_LOCK_DIR", dir.c_str(), 1);
    return dir;
  }

  std::string root_, old_;
};

TEST_F(LockFolderTest, OnlyAFolderThatOthersCannotTamperWithIsUsed) {
  // Another user: someone who is neither root nor us (only root may hand a folder over).
  const int stranger = geteuid() == 0 ? 54321 : -2;
  struct Case {
    const char* what;
    mode_t mode;
    int owner;
    bool used;
  };
  const std::vector<Case> cases = {
      {"ours, private", 0700, -1, true},
      {"ours, shared and sticky", 01777, -1, true},
      {"ours, writable by others", 0777, -1, false},
      {"ours, writable by others, sticky", 01777, -1, true},
      {"a stranger's", 0755, stranger, false},
      {"a stranger's, sticky", 01777, stranger, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.owner == -2) continue;  // not root: cannot give a folder away
    const std::string dir = Folder(std::to_string(&c - cases.data()), c.mode, c.owner);
    ASSERT_FALSE(dir.empty());
    auto lock = plat::NamedLock::Open("Global\\KQDrv2006ACCESSA");
    EXPECT_EQ(lock != nullptr, c.used);
    // The file is made by Open, named with the separators mapped.
    EXPECT_EQ(fs::exists(dir + "/Global_KQDrv2006ACCESSA"), c.used);
    if (lock) {
      const uintptr_t hold = lock->Acquire(0);
      EXPECT_NE(hold, 0u);
      lock->Release(hold);
    }
  }
}

TEST_F(LockFolderTest, AFolderThatIsALinkIsRefused) {
  const std::string real = Folder("real", 0700);
  const std::string link = root_ + "/link";
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  setenv("KQDRV_LOCK_DIR", link.c_str(), 1);
  EXPECT_EQ(plat::NamedLock::Open("lock"), nullptr);
  EXPECT_FALSE(fs::exists(real + "/lock"));
}

// A planted link must not make the driver create (or lock) the file it points to; a lock
// path that is a folder or a FIFO is no lock either. Slashes never leave the folder.
TEST_F(LockFolderTest, OnlyAPlainFileServesAsTheLockFile) {
  const std::string dir = Folder("locks", 01777);
  const std::string target = root_ + "/planted-target";
  ASSERT_EQ(symlink(target.c_str(), (dir + "/Global_link").c_str()), 0);
  EXPECT_EQ(plat::NamedLock::Open("Global\\link"), nullptr);
  EXPECT_FALSE(fs::exists(target));
  ASSERT_EQ(mkdir((dir + "/Global_folder").c_str(), 0700), 0);
  EXPECT_EQ(plat::NamedLock::Open("Global\\folder"), nullptr);
  ASSERT_EQ(mkfifo((dir + "/Global_fifo").c_str(), 0600), 0);
  EXPECT_EQ(plat::NamedLock::Open("Global\\fifo"), nullptr);

  auto lock = plat::NamedLock::Open("../a/b");
  ASSERT_NE(lock, nullptr);
  EXPECT_TRUE(fs::is_regular_file(dir + "/.._a_b"));
}

// A hard link planted in the folder names another file: it is refused and that file keeps its
// mode. Only a lock file that Open itself made gets the shared mode; one that exists keeps its
// maker's.
TEST_F(LockFolderTest, APlantedHardLinkIsRefusedAndOnlyANewFileChangesMode) {
  const std::string dir = Folder("locks", 01777);
  const std::string target = root_ + "/precious";
  ASSERT_TRUE(kqtest::TouchFile(target));
  ASSERT_EQ(chmod(target.c_str(), 0600), 0);
  ASSERT_EQ(link(target.c_str(), (dir + "/Global_hard").c_str()), 0);
  std::string why;
  EXPECT_EQ(plat::NamedLock::Open("Global\\hard", &why), nullptr);
  EXPECT_EQ(why, "lock file Global_hard has 2 links");
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  const mode_t oldMask = umask(077);
  auto made = plat::NamedLock::Open("fresh");
  umask(oldMask);
  ASSERT_NE(made, nullptr);
  ASSERT_EQ(stat((dir + "/fresh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666u);  // past the umask: other users may open it

  ASSERT_TRUE(kqtest::TouchFile(dir + "/kept"));
  ASSERT_EQ(chmod((dir + "/kept").c_str(), 0640), 0);
  auto existing = plat::NamedLock::Open("kept");
  ASSERT_NE(existing, nullptr);
  ASSERT_EQ(stat((dir + "/kept").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  const uintptr_t hold = existing->Acquire(0);
  EXPECT_NE(hold, 0u);
  existing->Release(hold);
}

// What was refused is named, so the driver's trace can say it.
TEST_F(LockFolderTest, ARefusalNamesItsReason) {
  std::string why;
  const std::string open = Folder("open", 0777);
  EXPECT_EQ(plat::NamedLock::Open("x", &why), nullptr);
  EXPECT_EQ(why, "lock folder " + open + " is writable by others without the sticky bit");
  const std::string dir = Folder("locks", 0700);
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  EXPECT_EQ(plat::NamedLock::Open("fifo", &why), nullptr);
  EXPECT_EQ(why, "lock file fifo is not a plain file");
}

// A lock file swapped after Open (another file under the same name) is not taken: it would
// not exclude the processes that hold the old one.
TEST_F(LockFolderTest, ASwappedLockFileIsNotTaken) {
  const std::string dir = Folder("locks", 0700);
  auto lock = plat::NamedLock::Open("swap");
  ASSERT_NE(lock, nullptr);
  ASSERT_EQ(rename((dir + "/swap").c_str(), (dir + "/swap.old").c_str()), 0);
  ASSERT_TRUE(kqtest::TouchFile(dir + "/swap"));
  EXPECT_EQ(lock->Acquire(0), 0u);
}

}  // namespace
