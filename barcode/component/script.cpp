/*
 * Parses the script text line by line into a local Script and moves it into the caller's only
 * after every line parsed, so a failed parse leaves the caller's script as it was.
 */
#include "component/script.h"

#include <sstream>

namespace kqbc {

bool ParseScript(std::string_view text, Script* script, std::string* error) {
  Script s;
  std::istringstream in{std::string(text)};
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    // Drops a trailing carriage return so files with CRLF line ends parse the same.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string word;
    // Blank lines and lines whose first word begins with # are skipped.
    if (!(words >> word) || word[0] == '#') continue;
    bool ok = true;
    if (word == "no-component") {
      s.no_component = true;
    } else if (word == "no-dual") {
      s.no_dual = true;
    } else if (word == "fail" || word == "throw") {
      ScriptFailure f{};
      // The call must be 1 or more because calls are counted from 1; words after the two numbers
      // are ignored.
      ok = static_cast<bool>(words >> f.entry >> f.call) && f.call >= 1;
      f.out_of_memory = word == "throw";
      s.failures.push_back(f);
    } else if (word == "read") {
      s.reads.emplace_back();
    } else if (s.reads.empty()) {
      ok = false;  // count, status and result belong to a read
    } else if (word == "count") {
      ok = static_cast<bool>(words >> s.reads.back().count) && s.reads.back().count >= 0;
    } else if (word == "status") {
      ok = static_cast<bool>(words >> s.reads.back().status);
    } else if (word == "result") {
      Decoded d{};
      ok = static_cast<bool>(words >> d.type >> d.left >> d.top >> d.width >> d.height);
      // Exactly one space is dropped, so "result 9 1 2 3 4  AB" keeps the text " AB", and a line
      // with no text gives an empty one.
      if (ok && words.peek() == ' ') words.get();
      std::getline(words, d.text);
      s.reads.back().results.push_back(d);
    } else {
      ok = false;
    }
    if (!ok) {
      *error = "script line " + std::to_string(number) + ": " + line;
      return false;
    }
  }
  *script = std::move(s);
  return true;
}

}  // namespace kqbc
