/*
 * Formats a timestamped log line and appends it to a file; the tab after the time separates it
 * from the text, and the CR CR LF ending is built into the line itself.
 */
#include "scan_log.h"

#include <cstdio>

namespace capture {

std::string FormatLogLine(const LogTime& t, const std::string& text) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02d.%02d.%02d.%03d\t", t.hour, t.minute, t.second,
                t.millisecond);
  return stamp + text + "\r\r\n";
}

// The file is opened in binary append mode, so the bytes from FormatLogLine reach the disk
// unchanged and earlier lines are kept. Example: folder "C:\logs\" plus kScanLogName gives the
// path "C:\logs\zpmx_scan.log".
void AppendLogLine(const std::string& folder, const std::string& name, const LogTime& time,
                   const std::string& text) {
  std::string path = folder + name;
  std::FILE* f = std::fopen(path.c_str(), "ab");
  if (!f) return;
  std::string line = FormatLogLine(time, text);
  std::fwrite(line.data(), 1, line.size(), f);
  std::fclose(f);
}

}  // namespace capture
