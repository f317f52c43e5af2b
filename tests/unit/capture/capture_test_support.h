/*
 * Small file helpers for the capture tests: a scratch path per file name, and reading or writing a
 * whole file as raw bytes.
 */
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

// The test's private folder, emptied of the named file.
inline std::string CaptureTestFile(const std::string& name) {
  const char* tmp = std::getenv("KQ_TEST_TMP");
  // Without KQ_TEST_TMP set, the path falls under /tmp.
  std::string path = std::string(tmp ? tmp : "/tmp") + "/" + name;
  std::remove(path.c_str());
  return path;
}

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteWholeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}
