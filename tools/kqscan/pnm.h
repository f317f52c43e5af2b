// Writing one scanned side as a portable any-map: P6 for colour, P5 for gray, P4 for binary.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kqscan {

enum class PixelKind { Colour, Gray, Binary };

// Bytes of one line of width pixels (binary: 8 pixels a byte, MSB first).
uint32_t LineBytes(PixelKind kind, uint32_t width);
// The file name extension of the kind, with its dot.
const char* Extension(PixelKind kind);

// Writes the header and the first lines * LineBytes bytes of data. Binary data must already
// be 1 = black. False (errno set) when the file cannot be written.
bool WritePnm(const std::string& path, PixelKind kind, uint32_t width, uint32_t lines,
              const std::vector<uint8_t>& data);

}  // namespace kqscan
