// The memory-mapped file with its writers' mutex, under Wine.
#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "capture_test_support.h"
#include "mem_map_file.h"

namespace {
using capture::win::CMemMapFile;

std::string TestPath(const char* name) {
  std::string path = CaptureTestFile(name);
  for (char& c : path) c = c == '/' ? '\\' : c;
  return path;
}

// Whether another thread gets the mutex of that name at once.
bool MutexFree(const std::string& name) {
  bool got = false;
  std::thread([&] {
    HANDLE m = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
    if (!m) return;
    DWORD r = WaitForSingleObject(m, 0);
    got = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
    if (got) ReleaseMutex(m);
    CloseHandle(m);
  }).join();
  return got;
}

TEST(MemMapFile, MapsTheFileNamedAfterItsPathWithItsMutex) {
  const std::string path = TestPath("mapped.dat");
  WriteWholeFile(path, "page data");
  const std::string name = capture::win::MappingNameOf(path);
  EXPECT_EQ(capture::win::MappingNameOf("c:\\Scans\\a.tif"), "C:_SCANS_A.TIF");

  CMemMapFile map;
  ASSERT_TRUE(map.MapFile(path, false, FILE_SHARE_READ | FILE_SHARE_WRITE, true, true));
  EXPECT_EQ(map.MappingName(), name);
  EXPECT_EQ(map.Size(), 9u);
  HANDLE other = OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str());
  EXPECT_TRUE(other);
  if (other) CloseHandle(other);
  EXPECT_TRUE(MutexFree(name + "MUTEX"));

  // A writer holds the mutex from Open to Close; the data ends in two zero bytes.
  char* view = static_cast<char*>(map.Open(1000));
  ASSERT_TRUE(view);
  EXPECT_EQ(std::string(view, 11), std::string("page data\0\0", 11));
  EXPECT_FALSE(MutexFree(name + "MUTEX"));
  std::memcpy(view, "PAGE", 4);
  map.Close();
  EXPECT_TRUE(MutexFree(name + "MUTEX"));

  // The share mode is the file's: an exclusive mapping keeps a second one out.
  CMemMapFile exclusive;
  EXPECT_FALSE(exclusive.MapFile(path, false, 0, false, false));
  // A second writer of the same name waits for the first one's mutex.
  CMemMapFile second;
  ASSERT_TRUE(second.MapFile(path, false, FILE_SHARE_READ | FILE_SHARE_WRITE, false, true));
  ASSERT_TRUE(map.Open(1000));
  bool gotIt = true;
  std::thread([&] { gotIt = second.Open(0) != nullptr; }).join();
  EXPECT_FALSE(gotIt);
  map.Close();
  std::thread([&] {
    gotIt = second.Open(1000) != nullptr;
    second.Close();
  }).join();
  EXPECT_TRUE(gotIt);
  second.UnMap();

  map.UnMap();
  EXPECT_EQ(map.MappingName(), "");
  EXPECT_EQ(map.Open(0), nullptr);
  EXPECT_EQ(ReadWholeFile(path), std::string("PAGE data\0\0", 11));  // written back, two longer
  other = OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str());
  EXPECT_FALSE(other);
  if (other) CloseHandle(other);
}

TEST(MemMapFile, ReadOnlyNeedsNoMutexAndUnnamedHasNoName) {
  const std::string path = TestPath("readonly.dat");
  WriteWholeFile(path, "abc");
  CMemMapFile map;
  ASSERT_TRUE(map.MapFile(path, true, FILE_SHARE_READ, false, false));
  EXPECT_EQ(map.MappingName(), "");
  const char* view = static_cast<const char*>(map.Open(0));
  ASSERT_TRUE(view);
  EXPECT_EQ(std::string(view, 3), "abc");
  CMemMapFile again;  // no mutex taken: a second reader opens at once
  ASSERT_TRUE(again.MapFile(path, true, FILE_SHARE_READ, false, false));
  EXPECT_TRUE(again.Open(0));
}

TEST(MemMapFile, RefusesMissingAndFourGigabyteFiles) {
  CMemMapFile map;
  EXPECT_FALSE(map.MapFile(TestPath("missing.dat"), true, 0, false, true));
  EXPECT_EQ(map.MappingName(), "");

  // A sparse file of exactly 4 GB.
  const std::string big = TestPath("big.dat");
  HANDLE f = CreateFileA(big.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  DWORD ignored = 0;
  DeviceIoControl(f, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
  LARGE_INTEGER at;
  at.QuadPart = 0x100000000LL;
  ASSERT_TRUE(SetFilePointerEx(f, at, nullptr, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(f));
  CloseHandle(f);
  EXPECT_FALSE(map.MapFile(big, true, 0, false, false));
  DeleteFileA(big.c_str());
}

}  // namespace
