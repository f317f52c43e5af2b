// Bounded text helpers for the fixed-size text fields of device records and model rows, whose
// texts need not be terminated when they fill their field.
#pragma once
#include <cstddef>

// Characters before the first zero, at most max.
size_t BoundedLength(const char* text, size_t max);
// Equal over at most max bytes, ignoring the case of ASCII letters; the texts end at their
// first zero or at max.
bool EqualsIgnoringCase(const char* a, const char* b, size_t max);
// Equal over at most max bytes, case matters.
bool EqualsExactly(const char* a, const char* b, size_t max);
// Copies at most fieldSize - 1 characters and terminates; a too long text is cut.
void CopyTerminated(char* field, size_t fieldSize, const char* text);
// Copies at most fieldSize characters; terminates only when the text is shorter.
void CopyToField(char* field, size_t fieldSize, const char* text);
