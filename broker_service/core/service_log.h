// The broker service's log file ServiceLog.txt: time-stamped lines, each written by its own
// append, only while the log switch is on.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace service {

struct TimeOfDay {
  int hour, minute, second, millisecond;
};

// Where the bytes go and what time it is; the file and the system clock unless replaced.
struct LogOutput {
  std::function<void(const std::string& path, const void* data, size_t size)> append;
  std::function<TimeOfDay()> now;
};
LogOutput FileLogOutput();

class ServiceLog {
 public:
  static constexpr size_t kLineBuffer = 256;

  explicit ServiceLog(LogOutput output) : output_(std::move(output)) {}

  void Configure(bool enabled, std::string path) {
    enabled_ = enabled;
    path_ = std::move(path);
  }
  bool Enabled() const { return enabled_; }
  const std::string& Path() const { return path_; }

  enum Blank : unsigned { kNone = 0, kBefore = 1, kAfter = 2 };
  // One line: the time prefix, the text (cut so the line fits its 256-byte buffer) and "\r\n";
  // kBefore starts it with a line break, kAfter ends it with an empty line.
  void Line(const std::string& text, unsigned blank = kNone);
  void Linef(unsigned blank, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // Text written as it is, with no prefix.
  void Raw(const std::string& text);
  // Dump of n bytes, 16 to a row, each piece its own write.
  void HexDump(const uint8_t* data, size_t n, bool upperCase);

  std::string Prefix() const;

 private:
  void Write(const std::string& bytes);

  LogOutput output_;
  bool enabled_ = false;
  std::string path_;
};

}  // namespace service
