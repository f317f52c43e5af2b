/*
 * Provides the trace log tests' helpers: a per-test scratch folder, whole-file reads, CR LF line
 * splitting, printf-style formatting, and LogFixture. LogFixture's SetUp makes the folder and
 * installs a counting fake clock, a fixed time stamp and a missing settings key. Its TearDown
 * stops the log and puts back every hook that SetUp or a test may have set. Key() reads folder_,
 * so it gives this test's folder only after SetUp has run.
 */
#include "log_test_support.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/log.h"
#include "core/log_test_hooks.h"
#include "core/wrappers.h"
#include "platform/cpu.h"
#include "platform/files.h"
#include "platform/time.h"

namespace fs = std::filesystem;

namespace logtest {

// Counts FakeMeasure calls; SetUp sets it back to 0 so each test sees only its own measurements.
int g_clockMeasurements = 0;

namespace {
double FakeMeasure() {
  ++g_clockMeasurements;
  return kFakeClock;
}
uint64_t FakeTimeStamp() { return kFakeTimeStamp; }
}  // namespace

std::string MakeTestFolder() {
  // Static, so two folders made in the same test get different suffixes, .0 then .1.
  static std::atomic<int> counter{0};
  const char* env = std::getenv("KQ_TEST_TMP");
  // Without KQ_TEST_TMP the base folder is named after the process id, so test processes running
  // side by side do not share it.
  fs::path base = (env && *env) ? fs::path(env)
                                : fs::temp_directory_path() /
                                      ("kq-log-test-" + std::to_string(GetKqProcessId()));
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "test";
  // Parameterized tests have '/' in their names, which would otherwise create nested folders.
  for (char& c : name)
    if (c == '/') c = '_';
  fs::path dir = base / (name + "." + std::to_string(counter++));
  // Clears leftovers of an earlier run with the same name, so the folder starts empty.
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string s = dir.string();
  // The trailing separator lets callers append a file name directly, as LogPath does.
  s += plat::PathSeparator();
  return s;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  // A file that cannot be opened yields an empty string rather than an error.
  out << in.rdbuf();
  return out.str();
}

bool FileExists(const std::string& path) { return fs::exists(path); }

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) {
      // For example "a", CR LF, "b" gives "a" and "<partial>b"; text that ends in CR LF gives no
      // partial element; empty text gives no lines.
      lines.push_back("<partial>" + text.substr(pos));
      break;
    }
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char buf[1024];
  // Output longer than 1023 characters is cut off; vsnprintf still terminates the buffer.
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  return buf;
}

int Put(CLogBuffer& log, uint32_t threadId, uint32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = log.Write(threadId, level, format, args);
  va_end(args);
  return n;
}

void LogFixture::SetUp() {
  folder_ = MakeTestFolder();
  g_clockMeasurements = 0;
  LogSetClockMeasureForTest(&FakeMeasure);
  plat::TimeSources t;
  t.timeStamp = &FakeTimeStamp;
  plat::SetTimeSourcesForTest(t);
  UseMissingKey();
}

void LogFixture::TearDown() {
  // The log is stopped first, while the fake hooks are still installed; each hook is then put back
  // to its default.
  LogStop();
  LogSetClockMeasureForTest(nullptr);
  LogSetOsVersionForTest(nullptr);
  LogFailLoggerCreationForTest(false);
  plat::SetCpuIdForTest(nullptr);
  plat::SetTimeSourcesForTest(plat::TimeSources{});
  plat::SetSettingsSourceForTest({});
}

void LogFixture::UseSettings(const plat::MemorySettingsKey& key) {
  // The key is captured by value, so changes the test makes to its own copy afterwards do not
  // reach the logger.
  plat::SetSettingsSourceForTest(
      [key] { return std::make_unique<plat::MemorySettingsKey>(key); });
}

void LogFixture::UseMissingKey() {
  // An empty pointer stands for a settings key that does not exist.
  plat::SetSettingsSourceForTest([] { return std::unique_ptr<plat::SettingsKey>(); });
}

plat::MemorySettingsKey LogFixture::Key(uint32_t level, uint32_t buffered) const {
  plat::MemorySettingsKey key;
  key.SetString("SAVEPATH", folder_);
  key.SetDword("DEBUGLEVEL", level);
  key.SetDword("BUFFERED_LOG", buffered);
  return key;
}

std::string LogFixture::Prefix(uint32_t threadId) {
  // For example, process 0x1a2b and thread 5 give "1a2b-5:123.457 : "; the fixed stamp holds only
  // while SetUp's fake time sources are installed.
  return Format("%x-%x:123.457 : ", GetKqProcessId(), threadId);
}

}  // namespace logtest
