/*
 * Writes each setting as a value under HKEY_LOCAL_MACHINE\Software\Perivane\TWAIN, opening and
 * closing the key around every write; text is REG_SZ and numbers REG_DWORD, and clearing deletes
 * the whole key.
 */
#include <windows.h>

#include "settings_writer.h"

namespace {
const char kKey[] = "Software\\Perivane\\TWAIN";

HKEY OpenForWrite() {
  HKEY key = nullptr;
  // Creates the key when absent, otherwise opens it.
  RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
  return key;
}
}  // namespace

std::string TestFolder() {
  // The test's own folder when CTest gives one.
  char buf[MAX_PATH];
  DWORD n = GetEnvironmentVariableA("KQ_TEST_TMP", buf, sizeof buf);
  std::string dir;
  // A value too long for the buffer makes n its needed size, so n >= sizeof buf falls back to the
  // temp path.
  if (n > 0 && n < sizeof buf) {
    dir.assign(buf, n);
    dir += "\\";
  } else {
    n = GetTempPathA(sizeof buf, buf);
    dir.assign(buf, n);
    dir += "kq-host-test\\";
  }
  CreateDirectoryA(dir.c_str(), nullptr);
  return dir;
}

void WriteTestSetting(const std::string& name, const std::string& text) {
  HKEY key = OpenForWrite();
  RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>(text.size() + 1));
  RegCloseKey(key);
}

void WriteTestSetting(const std::string& name, uint32_t value) {
  HKEY key = OpenForWrite();
  DWORD v = value;
  RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
  RegCloseKey(key);
}

void ClearTestSettings() { RegDeleteKeyA(HKEY_LOCAL_MACHINE, kKey); }
