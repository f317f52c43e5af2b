// Page images as the PDF writer stores them: a JPEG file embedded as it is, a single-strip
// Group 4 TIFF embedded as its fax data, and device-independent bitmap rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pdf_writer.h"

namespace outlibs {

// Width, height, components and the JFIF density of a baseline or progressive JPEG; the
// resolution is 72 when the file gives none in dots per inch (or per centimetre).
std::optional<PdfImage> JpegPageImage(const std::string& bytes);

struct TiffInfo {
  uint32_t width = 0, length = 0;
  int bitsPerSample = 0, samples = 1, compression = 1, photometric = 1;
  std::vector<uint32_t> stripOffsets, stripCounts;
  uint32_t xDpi = 72, yDpi = 72;
};
// The first image directory of a TIFF file, or nothing when it is not one.
std::optional<TiffInfo> ReadTiffInfo(const std::string& bytes);
// A one-strip Group 4 TIFF as a fax image; nothing for any other TIFF.
std::optional<PdfImage> G4TiffPageImage(const std::string& bytes);

// Bitmap rows in memory: bottom-up when height is positive, top-down when negative; 24-bit
// rows are blue, green, red; 32-bit rows blue, green, red, unused.
struct DibView {
  const unsigned char* bits = nullptr;
  int32_t width = 0, height = 0;
  int bitsPerPixel = 0;  // 1, 4, 8, 24 or 32
  size_t stride = 0;
  std::vector<uint32_t> palette;  // 0x00RRGGBB per entry
  uint32_t xDpi = 72, yDpi = 72;
};
std::optional<PdfImage> DibPageImage(const DibView& dib);

}  // namespace outlibs
