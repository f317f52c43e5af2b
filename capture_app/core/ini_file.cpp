/*
 * Reads and rewrites a profile-style settings file as plain lines, keeping no cached state: each
 * Read and Write loads the whole file again through ReadLines. The anonymous helpers sort each
 * line into a section header, a key=value pair, or neither. Both public calls scan from the top in
 * the same way, so they agree on which section is the first match.
 */
#include <fstream>
#include <sstream>
#include <vector>

#include "ini_store.h"
#include "text_rules.h"

namespace capture {
namespace {

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::vector<std::string> ReadLines(const std::string& path, bool& found) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  found = static_cast<bool>(in);
  std::string line;
  while (std::getline(in, line)) {
    // Drops the CR of a CRLF line, so values and section names come out without it.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// "[name]" gives name; anything else gives false.
bool SectionName(const std::string& line, std::string& name) {
  std::string t = Trim(line);
  if (t.size() < 2 || t.front() != '[') return false;
  size_t close = t.find(']');
  if (close == std::string::npos) return false;
  name = Trim(t.substr(1, close - 1));
  return true;
}

bool KeyValue(const std::string& line, std::string& key, std::string& value) {
  size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  key = Trim(line.substr(0, eq));
  value = Trim(line.substr(eq + 1));
  return true;
}

}  // namespace

bool IniFile::Exists() {
  std::ifstream in(path_, std::ios::binary);
  return static_cast<bool>(in);
}

std::string IniFile::Read(const std::string& section, const std::string& key,
                          const std::string& fallback) {
  bool found = false;
  std::vector<std::string> lines = ReadLines(path_, found);
  bool inSection = false;
  for (const std::string& line : lines) {
    std::string name, k, v;
    if (SectionName(line, name)) {
      // The next header ends the matching section, so a key is sought only between its header and
      // the following one.
      if (inSection) return fallback;  // only the first matching section counts
      inSection = EqualsIgnoreCase(name, section);
    } else if (inSection && KeyValue(line, k, v) && EqualsIgnoreCase(k, key)) {
      // Cut to kIniValueMax characters, so a longer value reads back shorter than it was written.
      return v.substr(0, kIniValueMax);
    }
  }
  return fallback;
}

bool IniFile::Write(const std::string& section, const std::string& key, const std::string& value) {
  bool found = false;
  std::vector<std::string> lines = ReadLines(path_, found);
  bool inSection = false;
  bool sectionSeen = false;
  size_t insertAt = lines.size();
  bool done = false;
  for (size_t i = 0; i < lines.size() && !done; ++i) {
    std::string name, k, v;
    if (SectionName(lines[i], name)) {
      if (inSection) {
        // A header after the matching section: a new key goes just before it, after any blank
        // lines.
        insertAt = i;
        break;
      }
      inSection = EqualsIgnoreCase(name, section);
      if (inSection) {
        sectionSeen = true;
        insertAt = i + 1;
      }
    } else if (inSection) {
      if (KeyValue(lines[i], k, v) && EqualsIgnoreCase(k, key)) {
        // The key keeps the spelling it has in the file; only the value changes.
        lines[i] = k + "=" + value;
        done = true;
      } else if (!Trim(lines[i]).empty()) {
        // Tracks the last non-blank line, which decides the insertion point only when the section
        // runs to the end of the file.
        insertAt = i + 1;
      }
    }
  }
  if (!done) {
    if (!sectionSeen) {
      // A missing section is appended at the end, with the new key as its only line.
      lines.push_back("[" + section + "]");
      insertAt = lines.size();
    }
    lines.insert(lines.begin() + static_cast<long>(insertAt), key + "=" + value);
  }
  // Rewrites the whole file with CRLF endings; false when the stream has failed.
  std::ofstream out(path_, std::ios::binary | std::ios::trunc);
  for (const std::string& line : lines) out << line << "\r\n";
  return static_cast<bool>(out);
}

}  // namespace capture
