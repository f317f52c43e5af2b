/*
 * Reads string and 32-bit values from one fixed key under HKEY_LOCAL_MACHINE, opened read-only.
 * OpenPlatformSettingsKey returns null when the key cannot be opened. The RegistryKey it returns
 * owns the handle and closes it when destroyed. Both getters return nothing for a value that is
 * missing or has another type.
 */
#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/settings.h"

namespace plat {
namespace {

class RegistryKey : public SettingsKey {
 public:
  explicit RegistryKey(HKEY key) : key_(key) {}
  ~RegistryKey() override { ::RegCloseKey(key_); }

  std::optional<std::string> GetString(const std::string& name) const override {
    DWORD type = 0, size = 0;
    // The first query passes no buffer and asks only for the type and the size.
    if (::RegQueryValueExA(key_, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != REG_SZ)
      return std::nullopt;
    // The value may change between the two calls; retry with the size it reports.
    std::vector<char> buf;
    LONG rc;
    do {
      // One spare byte beyond the reported size leaves room for a terminator the stored value may
      // lack. On ERROR_MORE_DATA, size holds the new need and the loop grows the buffer again.
      buf.resize(size + 1);
      size = static_cast<DWORD>(buf.size());
      rc = ::RegQueryValueExA(key_, name.c_str(), nullptr, &type,
                              reinterpret_cast<BYTE*>(buf.data()), &size);
    } while (rc == ERROR_MORE_DATA);
    if (rc != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
    // Stored strings need not end in a terminator, and may hold several.
    std::string value(buf.data(), std::min<size_t>(size, buf.size()));
    // Only the text up to the first NUL is kept, so a stored "a", NUL, "b" yields "a".
    size_t nul = value.find('\0');
    if (nul != std::string::npos) value.resize(nul);
    return value;
  }

  std::optional<uint32_t> GetDword(const std::string& name) const override {
    DWORD type = 0, value = 0, size = sizeof(value);
    // A value is accepted only when it is REG_DWORD and exactly four bytes long.
    if (::RegQueryValueExA(key_, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value),
                           &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof(value))
      return std::nullopt;
    return value;
  }

 private:
  HKEY key_;
};

}  // namespace

std::unique_ptr<SettingsKey> OpenPlatformSettingsKey() {
  HKEY key = nullptr;
  if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Perivane\\TWAIN", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return nullptr;
  return std::make_unique<RegistryKey>(key);
}

}  // namespace plat
