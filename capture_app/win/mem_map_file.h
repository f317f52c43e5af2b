// A file mapped into memory with a mutex beside it that writers take, so that processes
// sharing the mapping by name take turns.
#pragma once

#include <windows.h>

#include <string>

namespace capture::win {

class CMemMapFile {
 public:
  CMemMapFile() = default;
  ~CMemMapFile() { UnMap(); }
  CMemMapFile(const CMemMapFile&) = delete;
  CMemMapFile& operator=(const CMemMapFile&) = delete;

  // Maps all of an existing file below 4 GB: `terminator` makes the mapping two bytes longer,
  // zero behind the data; `named` names it (and its mutex) after the path. False when the file
  // cannot be opened or mapped.
  bool MapFile(const std::string& path, bool readOnly, DWORD shareMode, bool terminator,
               bool named);
  // The view; a writable mapping first waits up to `timeout` ms for its mutex (null when the
  // wait fails).
  void* Open(DWORD timeout);
  // Releases the mutex when held.
  void Close();
  void UnMap();

  const std::string& MappingName() const { return name_; }
  size_t Size() const { return size_; }

 private:
  HANDLE file_ = INVALID_HANDLE_VALUE;
  HANDLE mapping_ = nullptr;
  HANDLE mutex_ = nullptr;
  void* view_ = nullptr;
  std::string name_;
  size_t size_ = 0;
  bool readOnly_ = true;
  bool held_ = false;
};

// "C:\Scans\a.tif" gives "C:_SCANS_A.TIF".
std::string MappingNameOf(const std::string& path);

extern CMemMapFile g_tempMapping;

}  // namespace capture::win
