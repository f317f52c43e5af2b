// The language and settings file KqTamrisk_lng.ini: what the program reads and writes in it.
#pragma once

#include <string>

namespace capture {

// Reads give at most 255 characters; a missing file, section or key gives `fallback` (""
// unless named), while a key present with an empty value gives "".
class IniStore {
 public:
  virtual ~IniStore() = default;
  virtual bool Exists() = 0;
  virtual std::string Read(const std::string& section, const std::string& key,
                           const std::string& fallback) = 0;
  std::string Read(const std::string& section, const std::string& key) {
    return Read(section, key, std::string());
  }
  virtual bool Write(const std::string& section, const std::string& key,
                     const std::string& value) = 0;
};

constexpr size_t kIniValueMax = 255;

// A portable reader and writer with the profile rules: section and key names compared without
// ASCII case, the first match wins, values trimmed of blanks and cut at 255 characters.
class IniFile : public IniStore {
 public:
  explicit IniFile(std::string path) : path_(std::move(path)) {}
  using IniStore::Read;
  bool Exists() override;
  std::string Read(const std::string& section, const std::string& key,
                   const std::string& fallback) override;
  bool Write(const std::string& section, const std::string& key, const std::string& value) override;

 private:
  std::string path_;
};

}  // namespace capture
