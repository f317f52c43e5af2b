/*
 * Each helper reads at most the given number of bytes, so a field filled to its width without a
 * terminator is never read past its end.
 */
#include "device/text_util.h"

#include <cstring>

namespace {
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

size_t BoundedLength(const char* text, size_t max) {
  size_t n = 0;
  while (n < max && text[n] != '\0') ++n;
  return n;
}

bool EqualsIgnoringCase(const char* a, const char* b, size_t max) {
  for (size_t i = 0; i < max; ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    // Both bytes already matched, so one zero means both texts ended together.
    if (a[i] == '\0') return true;
  }
  return true;
}

bool EqualsExactly(const char* a, const char* b, size_t max) { return std::strncmp(a, b, max) == 0; }

void CopyTerminated(char* field, size_t fieldSize, const char* text) {
  if (fieldSize == 0) return;
  // One byte is kept for the terminator: with fieldSize 8 and a 10-character text, 7 are copied
  // and byte 7 is zero.
  const size_t n = BoundedLength(text, fieldSize - 1);
  std::memcpy(field, text, n);
  std::memset(field + n, 0, fieldSize - n);
}

void CopyToField(char* field, size_t fieldSize, const char* text) {
  const size_t n = BoundedLength(text, fieldSize);
  std::memcpy(field, text, n);
  std::memset(field + n, 0, fieldSize - n);
}
