/*
 * Computes per-line byte sizes and file extensions for the three pixel kinds, and writes a PNM
 * file: a header chosen by kind, then exactly lines times LineBytes bytes of data, removing the
 * file if writing or closing fails.
 */
#include "pnm.h"

#include <cstdio>

namespace kqscan {

uint32_t LineBytes(PixelKind kind, uint32_t width) {
  switch (kind) {
    case PixelKind::Colour:
      return 3 * width;
    case PixelKind::Gray:
      return width;
    case PixelKind::Binary:
      // Rounds up to whole bytes: width 10 gives 2.
      return (width + 7) / 8;
  }
  return 0;
}

const char* Extension(PixelKind kind) {
  switch (kind) {
    case PixelKind::Colour:
      return ".ppm";
    case PixelKind::Gray:
      return ".pgm";
    case PixelKind::Binary:
      return ".pbm";
  }
  return "";
}

bool WritePnm(const std::string& path, PixelKind kind, uint32_t width, uint32_t lines,
              const std::vector<uint8_t>& data) {
  const size_t bytes = size_t{LineBytes(kind, width)} * lines;
  if (bytes > data.size()) return false;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const char* magic = kind == PixelKind::Colour ? "P6" : kind == PixelKind::Gray ? "P5" : "P4";
  // P4 has no maxval line; P5 and P6 declare 255.
  bool ok = kind == PixelKind::Binary ? std::fprintf(f, "%s\n%u %u\n", magic, width, lines) > 0
                                      : std::fprintf(f, "%s\n%u %u\n255\n", magic, width, lines) > 0;
  ok = ok && std::fwrite(data.data(), 1, bytes, f) == bytes;
  // Close runs even after a failed write, so the handle is not leaked.
  ok = std::fclose(f) == 0 && ok;
  if (!ok) std::remove(path.c_str());
  return ok;
}

}  // namespace kqscan
