// The shared settings key (log folder, levels, application values), read only.
// Windows: HKEY_LOCAL_MACHINE\Software\Perivane\TWAIN.
// POSIX: a key=value file named by $PERIVANE_TWAIN_SETTINGS (default /etc/perivane/twain.conf);
// a missing file is a missing key, and so is anything but a regular file of at most 64 KiB
// (with one line on the standard error stream). Lines are NAME=VALUE; a DWORD value is a
// decimal or 0x hex number; '#' starts a comment line.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plat {

class SettingsKey {
 public:
  virtual ~SettingsKey() = default;
  virtual std::optional<std::string> GetString(const std::string& name) const = 0;
  virtual std::optional<uint32_t> GetDword(const std::string& name) const = 0;
};

// Opens the shared key; nullptr when it cannot be opened.
std::unique_ptr<SettingsKey> OpenSettingsKey();

// Tests replace the source; an empty function restores the real one.
void SetSettingsSourceForTest(std::function<std::unique_ptr<SettingsKey>()> source);

// A key held in memory (for tests and for parsing the POSIX file).
class MemorySettingsKey : public SettingsKey {
 public:
  void SetString(const std::string& name, std::string value);
  void SetDword(const std::string& name, uint32_t value);
  std::optional<std::string> GetString(const std::string& name) const override;
  std::optional<uint32_t> GetDword(const std::string& name) const override;

 private:
  struct Value {
    bool isDword;
    std::string text;
    uint32_t dword;
  };
  std::vector<std::pair<std::string, Value>> values_;
};

// Parses the key=value text of the POSIX settings file.
std::unique_ptr<MemorySettingsKey> ParseSettingsText(const std::string& text);

}  // namespace plat
