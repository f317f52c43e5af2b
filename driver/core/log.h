// The driver's trace log, KQDrv.txt in the log folder of the shared settings key.
#pragma once
#include <cstddef>
#include <cstdint>

// Starts the log once (settings, old-log deletion, clock, logger, banner); later calls do
// nothing until LogStop.
void LogStart();
// Flushes and destroys the logger and clears the started flag.
void LogStop();
bool LogIsStarted();

// The process ends, or the library is unloaded, without LogStop: the buffered lines are written
// now, by the calling thread. kOthersRunning: other threads may be logging (waited for, a bounded
// time); kNoWaiting: the loader's lock is held, nothing is waited for; kOthersGone: the system has
// ended every other thread, so no lock is taken and no line is written after it.
enum class LogExit { kOthersRunning, kNoWaiting, kOthersGone };
void LogFlushAtExit(LogExit how);

// One line at the given level (written when level <= the effective level). Returns the number
// of characters handed on.
int LogPrintf(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// "System return error code = %d" with the last system error of this thread.
void LogSystemError();
// The bytes, 16 per line: "%04x : " then "%02x " per byte.
void LogHexDump(uint32_t level, const void* data, size_t count);

// Lines of registered threads are indented by four blanks per slot.
void LogAddThread(uint32_t threadId);
void LogRemoveThread(uint32_t threadId);

// The effective level; callers decide by it whether to write debug files.
uint32_t LogLevel();

// Raw files in the log folder: append bytes (creating the file) and delete.
void AppendSaveFile(const char* name, const void* data, size_t length);
void DeleteSaveFile(const char* name);
