// The SET WINDOW data: an 8-byte header and one 71-byte window descriptor (SCSI-2 scanner
// layout with vendor bytes after byte 40). Every field has its own setter and getter over the
// bytes; multi-byte fields are big-endian. Offsets below are descriptor offsets.
#pragma once
#include <cstdint>

class WindowDescriptor {
 public:
  static constexpr uint32_t kHeaderSize = 8;
  static constexpr uint32_t kDescriptorSize = 71;
  static constexpr uint32_t kDataSize = kHeaderSize + kDescriptorSize;

  // All zero except the header's descriptor length.
  WindowDescriptor();

  // The 79 bytes the SET WINDOW command sends.
  const uint8_t* Data() const { return m_data; }
  const uint8_t* Descriptor() const { return m_data + kHeaderSize; }
  uint8_t Byte(uint32_t offset) const { return Descriptor()[offset]; }

  void SetXResolution(uint16_t dpi) { Put16(2, dpi); }
  void SetYResolution(uint16_t dpi) { Put16(4, dpi); }
  // Position and size in the window's units (1/1200 inch, or 1/600 when the host halves).
  void SetUpperLeftX(uint32_t v) { Put32(6, v); }
  void SetUpperLeftY(uint32_t v) { Put32(10, v); }
  void SetWidth(uint32_t v) { Put32(14, v); }
  void SetLength(uint32_t v) { Put32(18, v); }
  void SetBrightness(uint8_t v) { Put8(22, v); }
  void SetThreshold(uint8_t v) { Put8(23, v); }
  void SetContrast(uint8_t v) { Put8(24, v); }
  void SetImageComposition(uint8_t v) { Put8(25, v); }
  void SetBitsPerPixel(uint8_t v) { Put8(26, v); }
  void SetHalftonePattern(uint16_t v) { Put16(27, v); }
  void SetPadding(uint8_t v) { Put8(29, v); }
  void SetCompressionType(uint8_t v) { Put8(32, v); }
  void SetCompressionArgument(uint8_t v) { Put8(33, v); }
  void SetPaperLength(uint16_t v) { Put16(34, v); }
  void SetExtendedOptions(uint8_t v) { Put8(39, v); }
  // Fixed vendor bytes 40, 41 and 43.
  void SetVendorMarks(uint8_t b40, uint8_t b41, uint8_t b43);
  void SetSideAndColour(uint8_t v) { Put8(42, v); }
  // 24 bits: the low 16 at 45-46, bits 16-23 at 59.
  void SetBytesPerLine(uint32_t v);
  // 24 bits: the low 16 at 47-48, bits 16-23 at 60.
  void SetLineCount(uint32_t v);
  void SetMethodFlags(uint8_t v) { Put8(49, v); }
  // The three words at 51, 53 and 55.
  void SetMethodValues(uint16_t a, uint16_t b, uint16_t c);
  void SetFeedFlags(uint8_t v) { Put8(57, v); }
  void SetBackgroundLines(uint8_t v) { Put8(61, v); }
  void SetPagesThisJob(uint8_t v) { Put8(62, v); }
  void SetOptionFlags(uint8_t v) { Put8(63, v); }
  void SetUltrasonicIntensity(uint8_t v) { Put8(64, v); }
  void SetJpegArgument(uint8_t v) { Put8(65, v); }
  void SetMultifeedFlags(uint8_t v) { Put8(70, v); }

  uint16_t Get16(uint32_t offset) const;
  uint32_t Get32(uint32_t offset) const;

 private:
  void Put8(uint32_t offset, uint8_t v) { m_data[kHeaderSize + offset] = v; }
  void Put16(uint32_t offset, uint16_t v);
  void Put32(uint32_t offset, uint32_t v);

  uint8_t m_data[kDataSize];
};
