// The log folder may be shared and writable by others: whatever is planted there under the name
// of the trace file or of a debug data file (a FIFO, a link to another file or folder, a folder,
// a device node), every export returns, nothing outside the folder changes and the scan is
// whole. Through the built library against the simulated scanner, buffered and not.
#include <string>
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
#include "settings_writer.h"

namespace {

using namespace hostscan;

const Request kPage{"300 dpi gray simplex", 2, 8, 1, 300, 0, 0, 1200, 200};
constexpr char kFeeder[] = "sheets 2\nsheet-lines 300 300\n";
constexpr char kOutsideText[] = "a file of someone else's\n";

enum class Planted { Fifo, LinkToFile, LinkToFolder, HardLink, Folder, DeviceNode };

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
  }
  return "";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

#ifdef _WIN32
const std::vector<Planted> kPlanted = {Planted::LinkToFile, Planted::LinkToFolder,
                                       Planted::HardLink, Planted::Folder};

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
    default:
      return false;
  }
}
#else
const std::vector<Planted> kPlanted = {Planted::Fifo,         Planted::LinkToFile,
                                       Planted::LinkToFolder, Planted::HardLink,
                                       Planted::Folder,       Planted::DeviceNode};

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
          // Wine makes no symbolic links: what it cannot plant is not there to refuse.
          std::printf("not planted on this system: %s\n", what.c_str());
          continue;
        }
        ClearTestSettings();
        WriteTestSetting("SAVEPATH", logFolder + sep);
        WriteTestSetting("DEBUGLEVEL", target.level);
        WriteTestSetting("BUFFERED_LOG", buffered);

        Deadline deadline(what.c_str(), 300);
        ASSERT_NO_FATAL_FAILURE(Start(kFeeder));
        Request one = kPage;
        one.pagesThisJob = 1;
        const Job job = RunJob(one, 1);
        ASSERT_EQ(job.pages.size(), 1u);
        CheckSide(kPage, 0, 0, job.pages[0]);
        EXPECT_EQ(terminateDriver(), 1);
        started_ = false;

        const std::string after = ReadFile(outsideFile);
        EXPECT_TRUE(after == kOutsideText)
            << "the file outside now holds " << after.size() << " bytes";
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

}  // namespace
