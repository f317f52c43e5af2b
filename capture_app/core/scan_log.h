// The two logs, "zpmx_scan.log" and "zpmx_ip.log": one line per call, appended.
#pragma once

#include <string>

namespace capture {

constexpr char kScanLogName[] = "zpmx_scan.log";
constexpr char kConversionLogName[] = "zpmx_ip.log";

struct LogTime {
  int hour, minute, second, millisecond;
};

// The bytes of one line as the file receives them: the text-mode write turns the line's
// "\r\n" into CR CR LF.
std::string FormatLogLine(const LogTime& time, const std::string& text);
// Appends one line to folder + name (the folder exactly as configured, no separator added). A
// file that cannot be opened loses the line.
void AppendLogLine(const std::string& folder, const std::string& name, const LogTime& time,
                   const std::string& text);

}  // namespace capture
