// Files: appending, deleting, creation time, temporary spill files, dynamic libraries.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace plat {

// Folder separator of this platform's paths ('\\' on Windows, '/' on POSIX).
char PathSeparator();

// Default log folder when the settings key exists but names none ("C:\" on Windows).
const char* DefaultLogFolder();

// Appends bytes at the end of the file, creating it when missing. The folder may be shared
// with others, so only a file of this process's own user is written: a new file is created
// exclusively, readable and writable by its owner only, and gets its creation, access and write
// times set to now. False when it cannot be opened, and without a write when the name is a link,
// anything but a plain file, a file with a second name, a file of another owner, or no longer
// names the file that was opened. Whoever made the file (this process, a second one, a log
// rotation), it is written when it passes these checks; on POSIX, where a second name being
// removed can pass the link count for an instant, a file other than the one last written under
// the name must also have been born after that write.
bool AppendToFile(const std::string& path, const void* data, size_t length);
// Tests stand in for a program racing the folder here: AppendToFile calls the hook with the name
// once it is open and before it is checked. Null removes it.
using AppendOpenedHook = void (*)(const std::string& path);
void SetAppendOpenedHookForTest(AppendOpenedHook hook);
bool RemoveFile(const std::string& path);
// True when the file's last bytes are these (a file that cannot be read: false).
bool FileEndsWith(const std::string& path, const void* data, size_t length);
bool FileExists(const std::string& path);
// Creation time in 100 ns units since 1601-01-01 (POSIX: birth time when the file system keeps
// one, else the last change). False when the file does not exist.
bool FileCreationTime(const std::string& path, uint64_t* fileTime);

// The step of making or reserving a temporary file that failed.
enum class TempFileStep { kNone, kTempPath, kFileName, kCreate, kPosition, kEndOfFile };

// A temporary file in the system's temporary folder that is deleted when closed or when the
// process dies.
class TempFile {
 public:
  // prefix: up to three characters of the file name. On failure (null) failed, when given,
  // names the step.
  static std::unique_ptr<TempFile> Create(const char* prefix, TempFileStep* failed = nullptr);
  virtual ~TempFile() = default;
  // Reserves length bytes of disk so that a full disk shows now, not on a later write.
  virtual bool Reserve(uint64_t length) = 0;
  // The step the last failed Reserve stopped at.
  virtual TempFileStep ReserveFailure() const { return TempFileStep::kEndOfFile; }
  virtual bool WriteAt(uint64_t offset, const void* data, size_t length) = 0;
  virtual bool ReadAt(uint64_t offset, void* data, size_t length) = 0;
  virtual const std::string& Path() const = 0;
};

class DynamicLibrary {
 public:
  // Loads by file name (the OS search rules) or path; nullptr when it cannot be loaded.
  static std::unique_ptr<DynamicLibrary> Load(const std::string& name);
  // Why this thread's last failed Load failed, in the loader's words (POSIX: dlerror); empty
  // where the system's error code says it (Windows).
  static std::string LastLoadError();
  // Whether a library of this file name (no folder) is loaded into the process, by whatever
  // path and by whoever loaded it; it stays as loaded as it was.
  static bool IsLoaded(const std::string& fileName);
  // Unloads when not unloaded before.
  virtual ~DynamicLibrary() = default;
  // Nullptr once unloaded.
  virtual void* Symbol(const char* name) const = 0;
  // Unloads now; false when the system refuses (LastSystemError says why). Once only: later
  // calls do nothing and return true.
  virtual bool Unload() = 0;
};

// The system's temporary folder, ending in the separator.
std::string TempFolder();

}  // namespace plat
