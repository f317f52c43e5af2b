#include "broker_service/core/service_log.h"

#include <cstdarg>
#include <cstdio>

#include "platform/files.h"
#include "platform/time.h"

namespace service {
namespace {

// Two wide spaces of a Traditional Chinese code page.
constexpr char kWideSpaces[] = "\xA1\x40\xA1\x40";

}  // namespace

LogOutput FileLogOutput() {
  LogOutput out;
  // The log folder is the driver's, which others may write: the same checks as its own files.
  out.append = [](const std::string& path, const void* data, size_t size) {
    plat::AppendToFile(path, data, size);
  };
  out.now = [] {
    // The epoch starts at midnight, so the time of day is the remainder of a day.
    const uint64_t ms = plat::GetUtcFileTime() / 10000 % 86400000;
    return TimeOfDay{static_cast<int>(ms / 3600000), static_cast<int>(ms / 60000 % 60),
                     static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000)};
  };
  return out;
}

std::string ServiceLog::Prefix() const {
  const TimeOfDay t = output_.now();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02d(h):%02d(m):%02d(s):%03d(ms)", t.hour, t.minute, t.second,
                t.millisecond);
  return std::string(buf) + kWideSpaces;
}

void ServiceLog::Write(const std::string& bytes) {
  if (enabled_ && output_.append) output_.append(path_, bytes.data(), bytes.size());
}

void ServiceLog::Line(const std::string& text, unsigned blank) {
  if (!enabled_) return;
  const std::string head = (blank & kBefore ? "\r\n" : "") + Prefix();
  const std::string tail = blank & kAfter ? "\r\n\r\n" : "\r\n";
  const size_t room = kLineBuffer - head.size() - tail.size();
  Write(head + text.substr(0, room) + tail);
}

void ServiceLog::Linef(unsigned blank, const char* format, ...) {
  if (!enabled_) return;
  char text[kLineBuffer];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Line(text, blank);
}

void ServiceLog::Raw(const std::string& text) { Write(text); }

void ServiceLog::HexDump(const uint8_t* data, size_t n, bool upperCase) {
  if (!enabled_) return;
  for (size_t i = 0; i < n; ++i) {
    if (i == 0) {
      Write(Prefix());
    } else if (i % 16 == 0) {
      Write(std::string(21, ' ') + kWideSpaces + kWideSpaces);
    }
    char piece[8];
    const bool rowEnd = i % 16 == 15;
    std::snprintf(piece, sizeof piece, upperCase ? (rowEnd ? "%02X\r\n" : "%02X ")
                                                 : (rowEnd ? "%02x\r\n" : "%02x "),
                  data[i]);
    Write(piece);
  }
}

}  // namespace service
