#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/settings.h"

namespace plat {
namespace {

// A settings file is a few lines; anything larger is not one.
constexpr size_t kMaxSettingsBytes = 64 * 1024;

// Read before the trace log exists (its folder and level are settings), so the one line
// saying why the file was passed over goes to the standard error stream.
void TraceIgnored(const std::string& path, const char* why) {
  std::fprintf(stderr, "settings file %s ignored: %s\n", path.c_str(), why);
}

}  // namespace

std::unique_ptr<SettingsKey> OpenPlatformSettingsKey() {
  const char* env = std::getenv("PERIVANE_TWAIN_SETTINGS");
  const std::string path = (env && *env) ? env : "/etc/perivane/twain.conf";
  // Non-blocking, so that a FIFO or a device named here cannot hold the caller.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) TraceIgnored(path, std::strerror(errno));
    return nullptr;  // a missing file is a missing key
  }
  struct stat st;
  const char* why = nullptr;
  std::string text;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "not a regular file";
  } else if (static_cast<uint64_t>(st.st_size) > kMaxSettingsBytes) {
    why = "larger than 64 KiB";
  } else {
    // One byte more than allowed shows a file that grew since fstat.
    text.resize(kMaxSettingsBytes + 1);
    size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = read(fd, &text[got], text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        why = std::strerror(errno);
        break;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    if (!why && got > kMaxSettingsBytes) why = "larger than 64 KiB";
    text.resize(got);
  }
  close(fd);
  if (why) {
    TraceIgnored(path, why);
    return nullptr;
  }
  return ParseSettingsText(text);
}

}  // namespace plat
