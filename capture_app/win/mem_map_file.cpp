/*
 * Maps a whole file into memory and guards writers with a mutex. MapFile opens the file, maps it
 * (optionally two bytes longer, and optionally named after the path) and creates the mutex; Open
 * hands out the view, taking the mutex first for a writable mapping; Close releases the mutex;
 * UnMap releases it and closes every handle. A failure at any step of MapFile unmaps whatever was
 * already set up.
 */
#include "mem_map_file.h"

#include <cctype>

namespace capture::win {

CMemMapFile g_tempMapping;

std::string MappingNameOf(const std::string& path) {
  std::string name = path;
  // Backslashes separate namespaces in kernel object names, so they are replaced. Upper-casing
  // gives spellings of a path that differ only in case the same name.
  for (char& c : name)
    c = c == '\\' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

bool CMemMapFile::MapFile(const std::string& path, bool readOnly, DWORD shareMode, bool terminator,
                          bool named) {
  UnMap();
  readOnly_ = readOnly;
  file_ = CreateFileA(path.c_str(), readOnly ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE,
                      shareMode, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file_ == INVALID_HANDLE_VALUE) return false;
  DWORD high = 0;
  const DWORD low = GetFileSize(file_, &high);
  // Files of 4 GB or more are rejected. So is any size that would wrap when the two terminator
  // bytes are added: 0xFFFFFFFE + 2 would give 0.
  if ((low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) || high != 0 ||
      (terminator && low > 0xFFFFFFFFu - 2)) {
    UnMap();
    return false;
  }
  size_ = low;
  if (named) name_ = MappingNameOf(path);
  const DWORD mapped = terminator ? low + 2 : low;
  mapping_ = CreateFileMappingA(file_, nullptr, readOnly ? PAGE_READONLY : PAGE_READWRITE, 0,
                                mapped, named ? name_.c_str() : nullptr);
  if (mapping_) view_ = MapViewOfFile(mapping_, readOnly ? FILE_MAP_READ : FILE_MAP_WRITE, 0, 0, 0);
  if (!view_) {
    UnMap();
    return false;
  }
  if (terminator && !readOnly) {
    static_cast<char*>(view_)[low] = 0;
    static_cast<char*>(view_)[low + 1] = 0;
  }
  // A named mapping gets a mutex with MUTEX appended to its name, shared by every process that
  // maps the same path.
  mutex_ = CreateMutexA(nullptr, FALSE, named ? (name_ + "MUTEX").c_str() : nullptr);
  if (!mutex_) {
    UnMap();
    return false;
  }
  return true;
}

void* CMemMapFile::Open(DWORD timeout) {
  if (!view_) return nullptr;
  // Read-only views are returned without locking, and held_ keeps a second Open from waiting
  // again. An abandoned mutex still counts as acquired.
  if (!readOnly_ && !held_) {
    const DWORD r = WaitForSingleObject(mutex_, timeout);
    if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED) return nullptr;
    held_ = true;
  }
  return view_;
}

void CMemMapFile::Close() {
  if (held_ && mutex_) ReleaseMutex(mutex_);
  held_ = false;
}

void CMemMapFile::UnMap() {
  Close();
  if (view_) {
    FlushViewOfFile(view_, 0);
    UnmapViewOfFile(view_);
  }
  view_ = nullptr;
  if (mapping_) CloseHandle(mapping_);
  mapping_ = nullptr;
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  file_ = INVALID_HANDLE_VALUE;
  if (mutex_) CloseHandle(mutex_);
  mutex_ = nullptr;
  name_.clear();
  size_ = 0;
}

}  // namespace capture::win
