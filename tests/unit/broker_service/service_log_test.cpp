/*
 * Covers the service's log, settings and install steps without a real service manager. MemoryLog
 * captures line formats, hex dumps and the disabled state. A real file under the temporary folder
 * shows how file output treats a name already taken by another file. Settings are read from an
 * in-memory key. FakeScm scripts how long the old service stays registered and what error each
 * step returns, so Reinstall's polling bound and InstallCommand's exit codes and log lines can be
 * traced.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "broker_fakes.h"
#include "broker_service/core/install.h"
#include "platform/files.h"
#include "platform/sync.h"

namespace {

using brokertest::MemoryLog;

TEST(ServiceLog, LineFormsAndTheirBound) {
  MemoryLog m;
  const std::string prefix = "09(h):05(m):07(s):042(ms)\xA1\x40\xA1\x40";
  m.log.Line("In WindowCreate");
  EXPECT_EQ(prefix + "In WindowCreate\r\n", m.bytes);
  m.bytes.clear();
  // kBefore adds a line break before the prefix, and kAfter adds an extra one after the text.
  m.log.Line("OUT", service::ServiceLog::kBefore | service::ServiceLog::kAfter);
  EXPECT_EQ("\r\n" + prefix + "OUT\r\n\r\n", m.bytes);

  // Peer text longer than the line buffer is cut; the line still ends with its break.
  m.bytes.clear();
  // 400 characters overflow the line buffer: the output is exactly kLineBuffer bytes and still
  // ends with both breaks.
  m.log.Linef(service::ServiceLog::kAfter, "Command=>%s", std::string(400, 'x').c_str());
  EXPECT_EQ(service::ServiceLog::kLineBuffer, m.bytes.size());
  EXPECT_EQ("x\r\n\r\n", m.bytes.substr(m.bytes.size() - 5));

  m.bytes.clear();
  // Once logging is turned off, Line, Raw and HexDump all write nothing.
  m.log.Configure(false, "ServiceLog.txt");
  m.log.Line("nothing");
  m.log.Raw("nothing");
  const uint8_t b[] = {1};
  m.log.HexDump(b, 1, true);
  EXPECT_TRUE(m.bytes.empty());
}

TEST(ServiceLog, HexDumpRows) {
  MemoryLog m;
  uint8_t bytes[18];
  for (int i = 0; i < 18; ++i) bytes[i] = static_cast<uint8_t>(0xA0 + i);
  // 18 bytes fill a first row of 16 and start a second. Each byte is followed by a space except
  // the last of a full row, which ends with the line break.
  m.log.HexDump(bytes, sizeof bytes, true);
  const std::string prefix = "09(h):05(m):07(s):042(ms)\xA1\x40\xA1\x40";
  std::string row1;
  // Builds the first 15 entries, A0 to AE, in upper case; the 16th, AF, is added below without its
  // space.
  for (int i = 0; i < 15; ++i) row1 += std::string(1, "0123456789ABCDEF"[(0xA0 + i) >> 4]) +
                                       "0123456789ABCDEF"[(0xA0 + i) & 15] + " ";
  const std::string expected = prefix + row1 + "AF\r\n" + std::string(21, ' ') +
                               "\xA1\x40\xA1\x40\xA1\x40\xA1\x40" + "B0 B1 ";
  EXPECT_EQ(expected, m.bytes);
  m.bytes.clear();
  const uint8_t one[] = {0xAB};
  // With the flag false the hex digits are lower case.
  m.log.HexDump(one, 1, false);
  EXPECT_EQ(prefix + "ab ", m.bytes);
}

// A missing file reads as an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The service writes its log into the driver's log folder, which other users may write: what is
// planted there under its name is never written through, and the file it makes is its own.
TEST(ServiceLog, FileOutputWritesOnlyAFileOfItsOwn) {
  // The three cases are an empty folder, a hard link from the log's name to another file, and a
  // world-writable file owned by uid 65534.
  enum class Planted { Nothing, SecondName, OtherOwner };
  const struct {
    const char* what;
    Planted planted;
  } cases[] = {
      {"nothing planted", Planted::Nothing},
      {"a second name of another file", Planted::SecondName},
      {"a file of another user", Planted::OtherOwner},
  };
  // The process id in the name keeps concurrent runs from sharing files.
  const std::string base =
      plat::TempFolder() + "kqsvclog-" + std::to_string(plat::CurrentProcessId()) + "-";
  const std::string path = base + "ServiceLog.txt";
  const std::string outside = base + "outside.txt";
  const std::string outsideText = "a file of someone else's\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    plat::RemoveFile(path);
    plat::RemoveFile(outside);
    { std::ofstream(outside, std::ios::binary) << outsideText; }
    // link gives the outside file a second name, the log's path, so writing through that name
    // would change outsideText.
    if (c.planted == Planted::SecondName) ASSERT_EQ(link(outside.c_str(), path.c_str()), 0);
    if (c.planted == Planted::OtherOwner) {
      // chown to another user needs root, so without root this case is skipped.
      if (geteuid() != 0) {
        std::printf("not root: cannot plant a file of another user; row skipped\n");
        continue;
      }
      { std::ofstream(path, std::ios::binary) << "planted\n"; }
      ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
      ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    }
    // Mask 0 means the 0600 checked below comes from the mode the log itself asks for, not from
    // the process mask.
    const mode_t oldMask = umask(0);
    service::ServiceLog log(service::FileLogOutput());
    log.Configure(true, path);
    log.Line("In WindowCreate");
    umask(oldMask);

    // In every case the outside file keeps its text.
    EXPECT_EQ(ReadAll(outside), outsideText);
    const std::string written = ReadAll(path);
    switch (c.planted) {
      case Planted::Nothing: {
        EXPECT_NE(written.find("In WindowCreate\r\n"), std::string::npos) << written;
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        break;
      }
      case Planted::SecondName:
        EXPECT_EQ(written, outsideText);
        break;
      case Planted::OtherOwner:
        EXPECT_EQ(written, "planted\n");
        break;
    }
  }
  plat::RemoveFile(path);
  plat::RemoveFile(outside);
}

// The log path is the SAVEPATH folder plus "ServiceLog.txt", with no doubled separator, and a
// nonzero DEBUGLEVEL turns logging on. A missing value, or one filling 256 bytes, falls back to
// "C:\ServiceLog.txt"; with no key and no earlier settings, the path is only the separator and the
// name.
TEST(ServiceSettings, LogPathFromTheKey) {
  struct Case {
    const char* what;
    bool key;
    const char* savePath;  // nullptr: value missing
    uint32_t level;
    const char* path;
    bool logging;
  };
  const std::string longPath(256, 'p');
  const Case cases[] = {
      {"folder without separator", true, "D:\\logs", 1, "D:\\logs\\ServiceLog.txt", true},
      {"folder with separator", true, "D:\\logs\\", 2, "D:\\logs\\ServiceLog.txt", true},
      {"empty folder", true, "", 1, "\\ServiceLog.txt", true},
      {"missing value", true, nullptr, 0, "C:\\ServiceLog.txt", false},
      {"value filling 256 bytes", true, longPath.c_str(), 1, "C:\\ServiceLog.txt", true},
      {"no key at start", false, nullptr, 0, "\\ServiceLog.txt", false},
  };
  for (const Case& c : cases) {
    plat::MemorySettingsKey key;
    if (c.savePath) key.SetString("SAVEPATH", c.savePath);
    if (c.level) key.SetDword("DEBUGLEVEL", c.level);
    const service::ServiceSettings s =
        service::ReadServiceSettings(c.key ? &key : nullptr, {}, '\\');
    EXPECT_EQ(c.path, s.logPath) << c.what;
    EXPECT_EQ(c.logging, s.logging) << c.what;
  }
  // A key that cannot be opened keeps what was read before.
  plat::MemorySettingsKey key;
  key.SetString("SAVEPATH", "E:\\x");
  key.SetDword("DEBUGLEVEL", 1);
  // Passing null for the key returns the earlier settings unchanged.
  const service::ServiceSettings before = service::ReadServiceSettings(&key, {}, '\\');
  const service::ServiceSettings after = service::ReadServiceSettings(nullptr, before, '\\');
  EXPECT_EQ("E:\\x\\ServiceLog.txt", after.logPath);
  EXPECT_TRUE(after.logging);
}

// ServiceExists stays true until polls reaches goneAfterPolls, and Sleep counts polls and checks
// the interval. RemoveService always reports success, leaving its error for LastError.
class FakeScm : public service::ServiceManager {
 public:
  int goneAfterPolls = 0;  // -1: never goes
  int polls = 0;
  std::vector<std::string> calls;
  uint32_t removeError = 0, installError = 0;  // what the system answers each step
  uint32_t error = 0;
  int RemoveService() override {
    calls.push_back("remove");
    error = removeError;
    return 1;  // a manager that cannot be opened counts as nothing to remove
  }
  int InstallService() override {
    calls.push_back("install");
    error = installError;
    return installError == 0 ? 1 : 0;
  }
  uint32_t LastError() override { return error; }
  std::string ErrorText(uint32_t code) override {
    return code == service::kAccessDenied ? "Access is denied."
                                          : "Error " + std::to_string(code) + ".";
  }
  bool ServiceExists() override {
    return goneAfterPolls < 0 || polls < goneAfterPolls;
  }
  void Sleep(uint32_t ms) override {
    EXPECT_EQ(service::kGonePollMs, ms);
    ++polls;
  }
};

TEST(Reinstall, WaitsUntilTheOldServiceIsGoneAndGivesUpAtTheBound) {
  FakeScm gone;
  // Already gone: no polling, then the install step.
  EXPECT_EQ(1, service::Reinstall(gone));
  EXPECT_EQ(0, gone.polls);
  EXPECT_EQ(std::vector<std::string>({"remove", "install"}), gone.calls);

  FakeScm stopping;
  stopping.goneAfterPolls = 7;
  EXPECT_EQ(1, service::Reinstall(stopping));
  EXPECT_EQ(7, stopping.polls);
  EXPECT_EQ(std::vector<std::string>({"remove", "install"}), stopping.calls);

  FakeScm stuck;
  stuck.goneAfterPolls = -1;
  EXPECT_EQ(0, service::Reinstall(stuck));
  // Never gone: polling stops after kGoneWaitMs / kGonePollMs sleeps, and install is never tried.
  EXPECT_EQ(static_cast<int>(service::kGoneWaitMs / service::kGonePollMs), stuck.polls);
  EXPECT_EQ(std::vector<std::string>({"remove"}), stuck.calls);
}

TEST(Reinstall, InstallFailuresAreLoggedWithTheSystemsTextAndEndTheProgramNonZero) {
  const std::string prefix = "09(h):05(m):07(s):042(ms)\xA1\x40\xA1\x40";
  // No administrator rights over an existing service: the answer comes at once.
  FakeScm denied;
  denied.goneAfterPolls = -1;
  denied.removeError = service::kAccessDenied;
  brokertest::MemoryLog m;
  // Access denied on remove ends the command at once with exit code 5, the error itself, and no
  // polling.
  EXPECT_EQ(5, service::InstallCommand(denied, m.log));
  EXPECT_EQ(0, denied.polls);
  EXPECT_EQ(std::vector<std::string>({"remove"}), denied.calls);
  EXPECT_EQ(prefix + "-install failed, error 5: Access is denied.\r\n", m.bytes);

  struct Case {
    uint32_t installError;
    int goneAfterPolls;
    int exitCode;
    const char* logged;  // after the prefix; "" for no line
  } cases[] = {
      {0, 3, 0, ""},
      {service::kAccessDenied, 0, 5, "-install failed, error 5: Access is denied.\r\n"},
      {1073, 0, 1073, "-install failed, error 1073: Error 1073.\r\n"},
      {0, -1, 1, "-install failed: the old service is still registered\r\n"},
  };
  for (const Case& c : cases) {
    FakeScm scm;
    scm.installError = c.installError;
    scm.goneAfterPolls = c.goneAfterPolls;
    brokertest::MemoryLog log;
    EXPECT_EQ(c.exitCode, service::InstallCommand(scm, log.log)) << c.logged;
    EXPECT_EQ(*c.logged ? prefix + c.logged : "", log.bytes);
  }
}

TEST(Reinstall, ProgramPathIsQuotedAndACutOneIsRefused) {
  // The program path is wrapped in quotes; with a bound of 260, a 259-character path is kept and a
  // 260-character one is refused as cut, giving an empty string.
  EXPECT_EQ("\"C:\\Program Files\\Pocketra_Service.exe\"",
            service::QuotedProgramPath("C:\\Program Files\\Pocketra_Service.exe", 260));
  EXPECT_EQ("", service::QuotedProgramPath(std::string(260, 'a'), 260));
  EXPECT_EQ("\"" + std::string(259, 'a') + "\"",
            service::QuotedProgramPath(std::string(259, 'a'), 260));
}

}  // namespace
