// The log folder may be shared and writable by others: whatever is planted there under the name
// of the trace file or of a debug data file (a FIFO, a link to another file or folder, a folder,
// a device node, a file of another user, a second name made and removed again all the time),
// every export returns, nothing outside the folder changes and the scan is whole; the files the
// driver makes there are its user's only. Through the built library against the simulated
// scanner, buffered and not.
#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

#include "host_scan_support.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "settings_writer.h"

namespace {

using namespace hostscan;

const Request kPage{"300 dpi gray simplex", 2, 8, 1, 300, 0, 0, 1200, 200};
constexpr char kFeeder[] = "sheets 2\nsheet-lines 300 300\n";
constexpr char kOutsideText[] = "a file of someone else's\n";

enum class Planted {
  Fifo,
  LinkToFile,
  LinkToFolder,
  HardLink,
  Folder,
  DeviceNode,
  OtherOwner,  // a plain file of another user
  RacedLink,   // a second name of another file, made and removed in a loop during the job
};

const char* PlantedName(Planted p) {
  switch (p) {
    case Planted::Fifo:
      return "a FIFO";
    case Planted::LinkToFile:
      return "a link to another file";
    case Planted::LinkToFolder:
      return "a link to another folder";
    case Planted::HardLink:
      return "a second name of another file";
    case Planted::Folder:
      return "a folder";
    case Planted::DeviceNode:
      return "a device node";
    case Planted::OtherOwner:
      return "a file of another user";
    case Planted::RacedLink:
      return "a second name of another file, made and removed in a loop";
  }
  return "";
}

bool MakeSecondName(const std::string& file, const std::string& name);
bool RemoveName(const std::string& name);

// Flips the name between a second name of the outside file and nothing, as fast as it can,
// until stopped: some of the driver's opens find the second name and the name is gone again
// before the driver looks at it.
class LinkRacer {
 public:
  LinkRacer(const std::string& file, const std::string& name)
      : thread_([this, file, name] {
          while (!stop_.load()) {
            if (MakeSecondName(file, name)) flips_.fetch_add(1);
            RemoveName(name);
          }
        }) {}
  ~LinkRacer() { Stop(); }
  void Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  long Flips() const { return flips_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> flips_{0};
  std::thread thread_;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

#ifdef _WIN32
const std::vector<Planted> kPlanted = {Planted::LinkToFile, Planted::LinkToFolder,
                                       Planted::HardLink, Planted::Folder, Planted::RacedLink};

bool MakeSecondName(const std::string& file, const std::string& name) {
  return CreateHardLinkA(name.c_str(), file.c_str(), nullptr) != 0;
}
bool RemoveName(const std::string& name) { return DeleteFileA(name.c_str()) != 0; }

void RemoveTree(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((path + "\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        const std::string name = found.cFileName;
        if (name != "." && name != "..") RemoveTree(path + "\\" + name);
      } while (FindNextFileA(h, &found));
      FindClose(h);
    }
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY)
    RemoveDirectoryA(path.c_str());
  else
    DeleteFileA(path.c_str());
}

void MakeFolder(const std::string& path) { CreateDirectoryA(path.c_str(), nullptr); }

bool FolderIsEmpty(const std::string& path) {
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA((path + "\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return true;
  bool empty = true;
  do {
    const std::string name = found.cFileName;
    if (name != "." && name != "..") empty = false;
  } while (FindNextFileA(h, &found));
  FindClose(h);
  return empty;
}

// False when this system cannot make it.
bool Plant(Planted p, const std::string& path, const std::string& file, const std::string& folder) {
  switch (p) {
    case Planted::LinkToFile:
      return CreateSymbolicLinkA(path.c_str(), file.c_str(), 0) != 0;
    case Planted::LinkToFolder:
      return CreateSymbolicLinkA(path.c_str(), folder.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) != 0;
    case Planted::HardLink:
      return CreateHardLinkA(path.c_str(), file.c_str(), nullptr) != 0;
    case Planted::Folder:
      return CreateDirectoryA(path.c_str(), nullptr) != 0;
    case Planted::RacedLink:
      return true;  // the racer makes it
    default:
      return false;
  }
}
#else
const std::vector<Planted> kPlanted = {
    Planted::Fifo,   Planted::LinkToFile, Planted::LinkToFolder, Planted::HardLink,
    Planted::Folder, Planted::DeviceNode, Planted::OtherOwner,   Planted::RacedLink};

bool MakeSecondName(const std::string& file, const std::string& name) {
  return link(file.c_str(), name.c_str()) == 0;
}
bool RemoveName(const std::string& name) { return unlink(name.c_str()) == 0; }

void RemoveTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (DIR* d = opendir(path.c_str())) {
      while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") RemoveTree(path + "/" + name);
      }
      closedir(d);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

void MakeFolder(const std::string& path) { mkdir(path.c_str(), 0755); }

bool FolderIsEmpty(const std::string& path) {
  DIR* d = opendir(path.c_str());
  if (!d) return true;
  bool empty = true;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") empty = false;
  }
  closedir(d);
  return empty;
}

bool Plant(Planted p, const std::string& path, const std::string& file, const std::string& folder) {
  switch (p) {
    case Planted::Fifo:
      return mkfifo(path.c_str(), 0666) == 0;
    case Planted::LinkToFile:
      return symlink(file.c_str(), path.c_str()) == 0;
    case Planted::LinkToFolder:
      return symlink(folder.c_str(), path.c_str()) == 0;
    case Planted::HardLink:
      return link(file.c_str(), path.c_str()) == 0;
    case Planted::Folder:
      return mkdir(path.c_str(), 0755) == 0;
    case Planted::DeviceNode:
      // The null device's numbers: what is written there goes nowhere.
      return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    case Planted::OtherOwner: {
      // Only root can give a file away; the user "nobody" stands for the other user.
      if (geteuid() != 0) return false;
      { std::ofstream(path, std::ios::binary) << kOutsideText; }
      return chown(path.c_str(), 65534, 65534) == 0 && chmod(path.c_str(), 0666) == 0;
    }
    case Planted::RacedLink:
      return true;  // the racer makes it
  }
  return false;
}
#endif

class HostLogFolder : public HostScan {
 protected:
  void TearDown() override {
    HostScan::TearDown();
    ClearTestSettings();
  }
};

TEST_F(HostLogFolder, WhatIsPlantedUnderTheDriversFileNamesIsNeverWrittenThrough) {
  const char sep = plat::PathSeparator();
  const std::string logFolder = TestFolder() + "log";
  const std::string outside = TestFolder() + "outside";
  const std::string outsideFile = outside + sep + "target.txt";
  const std::string outsideFolder = outside + sep + "folder";
  // The trace file, and at level 3 a dump of the background raster, appended at every job.
  const struct {
    const char* name;
    uint32_t level;
  } names[] = {{"KQDrv.txt", 1}, {"ReadBackgroundOut_Front.raw", 3}};
  for (Planted planted : kPlanted) {
    for (const auto& target : names) {
      for (uint32_t buffered : {0u, 1u}) {
        const std::string what = std::string(PlantedName(planted)) + " as " + target.name +
                                 (buffered ? ", buffered" : ", unbuffered");
        SCOPED_TRACE(what);
        RemoveTree(logFolder);
        RemoveTree(outside);
        MakeFolder(logFolder);
        MakeFolder(outside);
        MakeFolder(outsideFolder);
        { std::ofstream(outsideFile, std::ios::binary) << kOutsideText; }
        const std::string path = logFolder + sep + target.name;
        if (!Plant(planted, path, outsideFile, outsideFolder)) {
          // Wine makes no symbolic links, and only root gives a file to another user: what
          // cannot be planted is not there to refuse.
          std::printf("not planted on this system or as this user: %s\n", what.c_str());
          continue;
        }
        // The other user's file is the one that must not change when it is planted itself.
        const std::string watched = planted == Planted::OtherOwner ? path : outsideFile;
        ClearTestSettings();
        WriteTestSetting("SAVEPATH", logFolder + sep);
        WriteTestSetting("DEBUGLEVEL", target.level);
        WriteTestSetting("BUFFERED_LOG", buffered);

        Deadline deadline(what.c_str(), 300);
        std::unique_ptr<LinkRacer> racer;
        if (planted == Planted::RacedLink) racer = std::make_unique<LinkRacer>(outsideFile, path);
        ASSERT_NO_FATAL_FAILURE(Start(kFeeder));
        Request one = kPage;
        one.pagesThisJob = 1;
        const Job job = RunJob(one, 1);
        ASSERT_EQ(job.pages.size(), 1u);
        CheckSide(kPage, 0, 0, job.pages[0]);
        EXPECT_EQ(terminateDriver(), 1);
        started_ = false;
        if (racer) {
          racer->Stop();
          EXPECT_GT(racer->Flips(), 0) << "the racer never made the second name";
        }

        const std::string after = ReadFile(watched);
        EXPECT_TRUE(after == kOutsideText)
            << "the other user's file now holds " << after.size() << " bytes";
        EXPECT_TRUE(FolderIsEmpty(outsideFolder));
        // The driver goes on: the lines and files under the other names are written.
        if (target.level == 3)
          EXPECT_NE(ReadFile(logFolder + sep + "KQDrv.txt").find("<= TerminateDriver"),
                    std::string::npos);
      }
    }
  }
  RemoveTree(logFolder);
  RemoveTree(outside);
}

#ifndef _WIN32
// At the highest level the folder holds the trace and the page dumps: no other user reads them.
TEST_F(HostLogFolder, FilesTheDriverMakesAreReadableByItsUserOnly) {
  const std::string logFolder = TestFolder() + "log";
  RemoveTree(logFolder);
  MakeFolder(logFolder);
  ClearTestSettings();
  WriteTestSetting("SAVEPATH", logFolder + "/");
  WriteTestSetting("DEBUGLEVEL", 3u);
  WriteTestSetting("BUFFERED_LOG", 0u);
  const mode_t oldMask = umask(0);  // what the driver asks for, not what a mask takes away
  Deadline deadline("files the driver makes", 300);
  ASSERT_NO_FATAL_FAILURE(Start(kFeeder));
  Request one = kPage;
  one.pagesThisJob = 1;
  const Job job = RunJob(one, 1);
  EXPECT_EQ(terminateDriver(), 1);
  started_ = false;
  umask(oldMask);
  ASSERT_EQ(job.pages.size(), 1u);

  std::vector<std::string> names;
  if (DIR* d = opendir(logFolder.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  for (const char* expected : {"KQDrv.txt", "APRawFront001.raw"})
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
  for (const std::string& name : names) {
    struct stat st;
    ASSERT_EQ(lstat((logFolder + "/" + name).c_str(), &st), 0) << name;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    EXPECT_EQ(st.st_uid, geteuid()) << name;
  }
  RemoveTree(logFolder);
}
#endif

std::string LogName() { return TestFolder() + "log" + plat::PathSeparator() + "KQDrv.txt"; }

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A line of this process's own that holds the text.
bool HasOwnLine(const std::string& text, const std::string& what) {
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "%x-", plat::CurrentProcessId());
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    if (line.rfind(prefix, 0) == 0 && line.find(what) != std::string::npos) return true;
    at = end + 2;
  }
  return false;
}

int RunChild(const std::vector<std::string>& args) {
  plat::ChildProcess child;
  if (!plat::SpawnProcess(plat::CurrentProgramPath(), args, &child)) return -1;
  return plat::WaitProcess(&child);
}

// The log rotated away, rotated and made anew by the rotating program, or removed and made
// again by a second host: the driver's trace goes on into the name's new file of its own user,
// whoever made it, for a log found in the folder and for one the driver made alike; a rotated
// file keeps what it had. Each step's lines are checked once TerminateDriver has written them.
TEST_F(HostLogFolder, TheTraceGoesOnIntoTheNamesNewFileAfterARotationOrASecondHost) {
  enum class Step { RotatedAway, RotatedAndMadeAnew, RemovedAndRemadeBySecondHost };
  const struct {
    const char* what;
    bool found;  // a log of an earlier run is in the folder
    uint32_t buffered;
    std::vector<Step> steps;
  } rows[] = {
      {"found, rotated away, then removed and made again by a second host",
       true,
       1,
       {Step::RotatedAway, Step::RemovedAndRemadeBySecondHost}},
      {"made, rotated and made anew, then rotated away",
       false,
       1,
       {Step::RotatedAndMadeAnew, Step::RotatedAway}},
      {"made, removed and made again by a second host, unbuffered",
       false,
       0,
       {Step::RemovedAndRemadeBySecondHost}},
  };
  const std::string logFolder = TestFolder() + "log";
  const std::string log = LogName();
  Deadline deadline("rotations", 300);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    RemoveTree(logFolder);
    MakeFolder(logFolder);
    ClearTestSettings();
    WriteTestSetting("SAVEPATH", logFolder + plat::PathSeparator());
    WriteTestSetting("DEBUGLEVEL", 1u);
    WriteTestSetting("BUFFERED_LOG", row.buffered);
    if (row.found) std::ofstream(log, std::ios::binary) << "an earlier run\r\n";
    ASSERT_EQ(initializeDriver(), 1);
    selectDevice("mark-0");
    ASSERT_EQ(terminateDriver(), 1);  // the file is there, with its first lines
    ASSERT_EQ(initializeDriver(), 1);
    started_ = true;
    for (size_t k = 0; k < row.steps.size(); ++k) {
      const std::string before = "mark-" + std::to_string(k);
      const std::string mark = "mark-" + std::to_string(k + 1);
      const std::string rotated = log + "." + std::to_string(k + 1);
      std::string made;      // a line the step's own file starts with
      std::ifstream reader;  // a reader of the removed file keeps its inode from being reused
      // The step comes when all the driver wrote since its start is in the file.
      const std::string ready = "ready-" + std::to_string(k + 1);
      selectDevice(ready.c_str());
      for (int i = 0; i < 60000 && !HasOwnLine(ReadFile(log), "Name = " + ready); ++i)
        plat::SleepMs(1);
      ASSERT_TRUE(HasOwnLine(ReadFile(log), "Name = " + ready));
      switch (row.steps[k]) {
        case Step::RotatedAway:
          ASSERT_EQ(std::rename(log.c_str(), rotated.c_str()), 0);
          break;
        case Step::RotatedAndMadeAnew:
          ASSERT_EQ(std::rename(log.c_str(), rotated.c_str()), 0);
          made = "made by the rotation";
          std::ofstream(log, std::ios::binary) << made << "\r\n";
          break;
        case Step::RemovedAndRemadeBySecondHost:
#ifndef _WIN32
          reader.open(log);  // on Windows it would keep the name from being removed
#endif
          ASSERT_TRUE(plat::RemoveFile(log));
          ASSERT_EQ(RunChild({"--second-log-host"}), 0);
          made = "=> SelectDevice Name = second-host";
          break;
      }
      // The step came between two lines of a running driver; TerminateDriver writes the rest.
      selectDevice(mark.c_str());
      EXPECT_EQ(terminateDriver(), 1);
      started_ = false;
      const std::string text = ReadFile(log);
      EXPECT_TRUE(HasOwnLine(text, "=> SelectDevice Name = " + mark)) << mark << " is lost";
      EXPECT_TRUE(HasOwnLine(text, "<= TerminateDriver")) << text.substr(0, 2000);
      if (!made.empty()) EXPECT_NE(text.find(made), std::string::npos) << "the new file's start";
      if (row.steps[k] != Step::RemovedAndRemadeBySecondHost) {
        const std::string old = ReadFile(rotated);
        EXPECT_TRUE(HasOwnLine(old, "=> SelectDevice Name = " + before));
        EXPECT_FALSE(HasOwnLine(old, "=> SelectDevice Name = " + mark));
      }
      ASSERT_EQ(initializeDriver(), 1);
      started_ = true;
    }
    EXPECT_EQ(terminateDriver(), 1);
    started_ = false;
  }
  RemoveTree(logFolder);
}

// A host that meets a failing InitializeScanner right after InitializeDriver and ends without
// TerminateDriver, as a host's error path does, with the default buffered log: the whole trace
// is in the log, each line once, whether it returns from main, frees the library first, or
// ends while a second thread is logging.
TEST_F(HostLogFolder, AHostThatEndsWithoutTerminateDriverLeavesItsWholeTrace) {
  const std::string logFolder = TestFolder() + "log";
  const std::string log = LogName();
  const std::string scenario = TestFolder() + "no-scanner.scn";
  std::ofstream(scenario) << "# no scanner attached\n";
  Deadline deadline("hosts that end without TerminateDriver", 300);
  for (const char* mode : {"return", "unload", "busy"}) {
    SCOPED_TRACE(mode);
    RemoveTree(logFolder);
    MakeFolder(logFolder);
    ClearTestSettings();
    WriteTestSetting("SAVEPATH", logFolder + plat::PathSeparator());
    WriteTestSetting("DEBUGLEVEL", 1u);
    EXPECT_EQ(RunChild({"--exit-host", scenario, mode}), 0);
    const std::string text = ReadFile(log);
    EXPECT_EQ(Count(text, "============Debug Start=========="), 1u) << text.size() << " bytes";
    EXPECT_EQ(Count(text, "=> InitializeDriver"), 1u);
    EXPECT_EQ(Count(text, "<= InitializeDriver"), 1u);
    EXPECT_EQ(Count(text, "=> TerminateDriver"), 0u);
    // The failure is the last the host did: its line is whole, at the end.
    const std::string last = "<= InitializeScanner ret = 0\r\n";
    if (std::string(mode) == "busy")
      EXPECT_NE(text.find(last), std::string::npos);
    else
      EXPECT_TRUE(text.size() >= last.size() && text.substr(text.size() - last.size()) == last)
          << text.substr(text.size() > 300 ? text.size() - 300 : 0);
  }
  RemoveTree(logFolder);
  std::remove(scenario.c_str());
}
}  // namespace

namespace {

template <class Fn>
Fn Export(plat::DynamicLibrary& lib, const char* name) {
  return reinterpret_cast<Fn>(lib.Symbol(name));
}

// A second host: the driver started and terminated, a line of its own between. 0 when both
// returned 1.
int SecondLogHost() {
  auto lib = plat::DynamicLibrary::Load(KQ_DRIVER_FILE_NAME);
  if (!lib) return 2;
  auto init = Export<decltype(&InitializeDriver)>(*lib, "InitializeDriver");
  auto select = Export<decltype(&SelectDevice)>(*lib, "SelectDevice");
  auto terminate = Export<decltype(&TerminateDriver)>(*lib, "TerminateDriver");
  if (!init || !select || !terminate) return 3;
  if (init() != 1) return 4;
  select("second-host");
  return terminate() == 1 ? 0 : 5;
}

// A host whose scanner is not there: InitializeDriver, a failing InitializeScanner, and the
// process ends without TerminateDriver. mode "return": from main, the library still loaded;
// "unload": the library freed first; "busy": a second thread logging all the while. 0 when the
// driver started and the scanner failed.
int ExitHost(const std::string& scenario, const std::string& mode) {
  auto access = plat::DynamicLibrary::Load(KQ_ACCESS_FILE_NAME);
  if (!access) return 2;
  auto load = reinterpret_cast<hostscan::LoadScenarioFn>(access->Symbol("NvUSBSim_LoadScenario"));
  if (!load || load(scenario.c_str()) != 1) return 3;
  auto lib = plat::DynamicLibrary::Load(KQ_DRIVER_FILE_NAME);
  if (!lib) return 4;
  auto init = Export<decltype(&InitializeDriver)>(*lib, "InitializeDriver");
  auto scanner = Export<decltype(&InitializeScanner)>(*lib, "InitializeScanner");
  auto detail = Export<decltype(&GetLastStatusCode)>(*lib, "GetLastStatusCode");
  if (!init || !scanner || !detail) return 5;
  if (init() != 1) return 6;
  if (mode == "busy") {
    // Never joined: the process ends under it.
    std::thread([detail] {
      for (;;) {
        int32_t code = 0;
        detail(0, &code);
      }
    }).detach();
  }
  if (scanner() != 0) return 7;
  if (mode == "unload") lib->Unload();
  // A host that ends unloads nothing more.
  static plat::DynamicLibrary* kept[2];
  kept[0] = lib.release();
  kept[1] = access.release();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--second-log-host") == 0) return SecondLogHost();
  if (argc == 4 && std::strcmp(argv[1], "--exit-host") == 0) return ExitHost(argv[2], argv[3]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
