// Parts of the settings source that are the same on every platform.
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/settings.h"

namespace plat {
namespace {
std::mutex g_sourceMutex;
std::function<std::unique_ptr<SettingsKey>()> g_source;
}  // namespace

std::unique_ptr<SettingsKey> OpenPlatformSettingsKey();  // per platform

std::unique_ptr<SettingsKey> OpenSettingsKey() {
  std::function<std::unique_ptr<SettingsKey>()> source;
  {
    std::lock_guard<std::mutex> g(g_sourceMutex);
    source = g_source;
  }
  return source ? source() : OpenPlatformSettingsKey();
}

void SetSettingsSourceForTest(std::function<std::unique_ptr<SettingsKey>()> source) {
  std::lock_guard<std::mutex> g(g_sourceMutex);
  g_source = std::move(source);
}

void MemorySettingsKey::SetString(const std::string& name, std::string value) {
  for (auto& [n, v] : values_)
    if (n == name) {
      v = Value{false, std::move(value), 0};
      return;
    }
  values_.push_back({name, Value{false, std::move(value), 0}});
}

void MemorySettingsKey::SetDword(const std::string& name, uint32_t value) {
  for (auto& [n, v] : values_)
    if (n == name) {
      v = Value{true, {}, value};
      return;
    }
  values_.push_back({name, Value{true, {}, value}});
}

// As with the registry, a value read with the wrong type counts as missing.
std::optional<std::string> MemorySettingsKey::GetString(const std::string& name) const {
  for (const auto& [n, v] : values_)
    if (n == name && !v.isDword) return v.text;
  return std::nullopt;
}

std::optional<uint32_t> MemorySettingsKey::GetDword(const std::string& name) const {
  for (const auto& [n, v] : values_)
    if (n == name && v.isDword) return v.dword;
  return std::nullopt;
}

std::unique_ptr<MemorySettingsKey> ParseSettingsText(const std::string& text) {
  auto key = std::make_unique<MemorySettingsKey>();
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string name = line.substr(first, eq - first);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    std::string value = line.substr(eq + 1);
    // A value written as a number is a DWORD, like the registry's REG_DWORD; quotes make text.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      key->SetString(name, value.substr(1, value.size() - 2));
      continue;
    }
    char* stop = nullptr;
    errno = 0;
    // Decimal or 0x hex only: base 0 would read a leading zero as octal ("010" is ten).
    const bool hex = value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X');
    unsigned long long n = std::strtoull(value.c_str(), &stop, hex ? 16 : 10);
    // strtoull would also take leading blanks and a sign.
    if (!value.empty() && value[0] >= '0' && value[0] <= '9' && stop && *stop == '\0' &&
        errno == 0 && n <= 0xFFFFFFFFull)
      key->SetDword(name, static_cast<uint32_t>(n));
    else
      key->SetString(name, value);
  }
  return key;
}

}  // namespace plat
