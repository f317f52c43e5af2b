/*
 * Builds the texts of the two information windows: one message giving the attached-process count
 * and the build date and time, and one list item per supported model read from a model table,
 * followed by a total. The windows only display these strings.
 */
#include "exports/info_windows.h"

#include <cstdio>

#include "device/device_name.h"
#include "session/model_table.h"

std::string InfoText(int attachedProcesses, const char* buildDate, const char* buildTime) {
  char text[128];
  std::snprintf(text, sizeof text, "Attached process:%d\nCompileDate:%s %s", attachedProcesses,
                buildDate, buildTime);
  return text;
}

std::vector<std::string> SupportedDeviceItems(const ModelEntry* table, size_t rows) {
  std::vector<std::string> items;
  size_t n = 0;
  // The loop stops at the first row of kind 0 or after rows rows. n then counts the listed rows,
  // so a table whose first row has kind 0 yields only " Total Item = 0".
  for (; n < rows && table[n].kind != 0; ++n) {
    char display[128];
    GetDeviceDisplayName(table[n], display, sizeof display);
    items.push_back(std::to_string(n + 1) + ": " + display + "(" + table[n].szName + ")");
  }
  items.push_back(" Total Item = " + std::to_string(n));
  return items;
}

std::vector<std::string> SupportedDeviceItems() {
  return SupportedDeviceItems(g_ModelTable, kModelTableRows);
}
