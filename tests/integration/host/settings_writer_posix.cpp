/*
 * Stores each setting as a name=value line appended to twain.conf in the test folder, quoting text
 * and writing numbers bare, and points PERIVANE_TWAIN_SETTINGS at that file for the driver to
 * read; clearing deletes the file but keeps the variable set.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "platform/process.h"
#include "settings_writer.h"

namespace {
std::string SettingsPath() { return TestFolder() + "twain.conf"; }
}  // namespace

std::string TestFolder() {
  std::string dir = plat::GetEnv("KQ_TEST_TMP");
  if (dir.empty()) dir = "/tmp/kq-host-test";
  std::string cmd = "mkdir -p '" + dir + "'";
  // When the folder cannot be made, files go straight into /tmp/.
  if (std::system(cmd.c_str()) != 0) return "/tmp/";
  return dir + "/";
}

void WriteTestSetting(const std::string& name, const std::string& text) {
  setenv("PERIVANE_TWAIN_SETTINGS", SettingsPath().c_str(), 1);
  // Appending means a name written twice leaves two lines.
  std::ofstream(SettingsPath(), std::ios::app) << name << "=\"" << text << "\"\n";
}

void WriteTestSetting(const std::string& name, uint32_t value) {
  setenv("PERIVANE_TWAIN_SETTINGS", SettingsPath().c_str(), 1);
  std::ofstream(SettingsPath(), std::ios::app) << name << "=" << value << "\n";
}

void ClearTestSettings() {
  std::remove(SettingsPath().c_str());
  setenv("PERIVANE_TWAIN_SETTINGS", SettingsPath().c_str(), 1);
}
