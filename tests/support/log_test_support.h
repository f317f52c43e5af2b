// Shared helpers of the trace log tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "core/log_buffer.h"
#include "platform/settings.h"

namespace logtest {

// A fresh, empty folder for the running test, ending in the path separator.
std::string MakeTestFolder();
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);
// CR LF lines; text after the last CR LF comes back as a final element starting "<partial>".
std::vector<std::string> SplitLines(const std::string& text);
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
int Put(CLogBuffer& log, uint32_t threadId, uint32_t level, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// With these, every "%.3f" stamp reads 123456789 / 1000 / 1000 = "123.457".
constexpr double kFakeClock = 1000.0;
constexpr uint64_t kFakeTimeStamp = 123456789;
extern int g_clockMeasurements;

// Injected clock, time-stamp counter and settings; afterwards the log is stopped and every hook
// restored.
class LogFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  void UseSettings(const plat::MemorySettingsKey& key);  // copied at each open
  void UseMissingKey();
  // SAVEPATH = this test's folder, DEBUGLEVEL = level, BUFFERED_LOG = buffered.
  plat::MemorySettingsKey Key(uint32_t level, uint32_t buffered = 1) const;
  std::string LogPath() const { return folder_ + "KQDrv.txt"; }
  std::string LogText() const { return ReadFile(LogPath()); }
  // What precedes the text of every line this process's thread writes through the logger.
  static std::string Prefix(uint32_t threadId);

  std::string folder_;
};

}  // namespace logtest
