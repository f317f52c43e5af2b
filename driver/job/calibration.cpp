/*
 * Runs the scanner's own correction before pages: white calibration, the colour matrix and the
 * gamma tables. DoCalibration reads an information block and decides from its state byte whether
 * to calibrate. If so, it reads a white raster, reduces each sample column to a trimmed mean and
 * sends one gain per sample, then calls io.ProcessEndoserData for scan methods below 11.
 * PrepareGammaTables fills io.m_Gamma (tables, channel count, and a selector and qualifier map)
 * and mirrors the tables into JobGammaTables(); SendGamma reads that map, so it must run
 * afterwards. The job's settings come from the global IO.ScanParameter.
 */
#include "job/calibration.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "core/driver_state.h"
#include "core/log.h"
#include "core/status.h"
#include "io/io_object.h"
#include "job/job.h"
#include "job/reader.h"
#include "job/scan_settings.h"
#include "model/scanner.h"
#include "platform/bytes.h"

namespace {

// Data-type codes for the transport calls. 0x60 reads the information block, 0x61 and 0x62 read
// the one- and three-channel rasters, and 0x81 to 0x83 send gamma, gains and the matrix.
constexpr uint8_t kTypeCalibrationInfo = 0x60;
constexpr uint8_t kTypeRasterOne = 0x61;
constexpr uint8_t kTypeRasterThree = 0x62;
constexpr uint8_t kTypeGamma = 0x81;
constexpr uint8_t kTypeGains = 0x82;
constexpr uint8_t kTypeColorMatrix = 0x83;
// With this ExtScanParam bit, calibration runs only when the device state is 1. Without it,
// calibration runs for every state except 3.
constexpr uint16_t kExtCalibrateOnlyWhenNeeded = 0x4000;
constexpr uint32_t kCapGrayColorFilter = 26;
constexpr uint32_t kCapFilteredCalibration = 27;
constexpr uint32_t kCapThreeChannelFilter = 28;
constexpr uint32_t kCapNoInvert = 34;
constexpr uint32_t kCapYccGamma = 6;
// Index into g_InquiryData of the byte that selects the gamma wire format.
constexpr size_t kInqGammaFormat = 91;
constexpr size_t kDebugHeaderSize = 44;

// Replaces the save file's content rather than adding to it.
void WriteFile(const char* name, const void* data, size_t size) {
  DeleteSaveFile(name);
  AppendSaveFile(name, data, size);
}

// Builds a 44-byte dump header. It starts with the tag "CALI", followed by 16-bit little-endian
// fields, with 32-bit values split into a low half and a high half. The high half of
// channelsTimesW goes to offset 33, and every byte not written stays zero.
void DebugHeader(uint8_t* h, uint16_t channels, uint16_t bits, uint16_t lines, uint16_t width,
                 uint32_t channelsTimesW, uint16_t bytesPerLine, uint32_t dataSize, uint32_t flags) {
  std::memset(h, 0, kDebugHeaderSize);
  std::memcpy(h, "CALI", 4);
  auto le16 = [&](size_t at, uint32_t v) {
    h[at] = static_cast<uint8_t>(v);
    h[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  le16(4, channels);
  le16(6, bits);
  le16(8, lines);
  le16(10, width);
  le16(12, channelsTimesW & 0xFFFF);
  le16(14, bytesPerLine);
  le16(16, dataSize & 0xFFFF);
  le16(18, dataSize >> 16);
  le16(20, flags & 0xFFFF);
  le16(22, flags >> 16);
  le16(33, channelsTimesW >> 16);
}

void WriteWithHeader(const char* name, const uint8_t* header, const void* data, size_t size) {
  DeleteSaveFile(name);
  AppendSaveFile(name, header, kDebugHeaderSize);
  AppendSaveFile(name, data, size);
}

}  // namespace

// Example: 1.5 gives integer 1 << 10 = 0x400 plus 500 = 0x1F4 thousandths, so 0x05F4; -1.5 adds
// the sign bit and gives 0x15F4. Thousandths are truncated, and 999 fits the 10-bit field.
uint16_t DeviceFixedPointValue(double x) {
  uint16_t v = 0;
  if (x < 0) {
    v = 0x1000;
    x = -x;
  }
  const double whole = std::floor(x);
  // Only the integer part modulo 4 is kept, so 5.0 encodes like 1.0, as 0x0400.
  v |= static_cast<uint16_t>((static_cast<uint32_t>(whole) & 3) << 10);
  v |= static_cast<uint16_t>(static_cast<uint32_t>((x - whole) * 1000) & 0x3FF);
  return v;
}

// The word is stored big-endian, then read back in host order. On a little-endian host, 0x05F4
// comes out as 0xF405.
uint16_t ToDeviceFixedPoint(double value) {
  uint8_t be[2];
  plat::put_be16(be, DeviceFixedPointValue(value));
  uint16_t out;
  std::memcpy(&out, be, 2);
  return out;
}

// Sorts part of v in place. With a = (n - 1) / 3 and h = a / 2, it drops the h smallest and the a
// - h largest of the first n - 1 values and averages the remaining n - a values. The last value is
// never moved. Example: count 10 gives a = 3 and h = 1, so one low and two high values go and 7
// are averaged; count 1 returns v[0].
uint16_t TrimmedMean(uint16_t* v, uint8_t count) {
  const int n = count;
  const int a = (n - 1) / 3;
  const int h = a / 2;
  // This is reached only for count 0, where a is also 0, and it avoids dividing by zero.
  if (a >= n) return 0;
  // The h smallest of the first n - 1 to the front, then the a - h largest of the rest.
  for (int i = 0; i < h; ++i)
    for (int j = i + 1; j < n - 1; ++j)
      if (v[j] < v[i]) std::swap(v[i], v[j]);
  for (int i = h; i < a; ++i)
    for (int j = i + 1; j < n - 1; ++j)
      if (v[j] > v[i]) std::swap(v[i], v[j]);
  uint32_t sum = 0;
  for (int i = a; i < n; ++i) sum += v[i];
  return static_cast<uint16_t>(sum / static_cast<uint32_t>(n - a));
}

uint16_t CalibrationGain(uint16_t target, uint16_t average) {
  // 64 bits: a target near 0xFFFF times 256 times 0x4000 overflows 32.
  uint64_t gain = 0x4000ull * (static_cast<uint64_t>(target) * 256) / (average ? average : 1);
  // A gain is never below 1.0, so calibration only raises samples. Example: target 200 against
  // average 40000 gives 0x4000 * 51200 / 40000 = 20971 (0x51EB); against average 51200 it gives
  // exactly 0x4000.
  if (gain < 0x4000) gain = 0x4000;
  if (gain > 0xFFFF) gain = 0xFFFF;
  return static_cast<uint16_t>(gain);
}

// params supplies only ScanMethod, for the final step; the rest of the job record comes from
// IO.ScanParameter. A failed information read returns 0 without touching the device further.
int32_t DoCalibration(IoObject& io, const CScanner& model, const ScanParameter& params) {
  LogPrintf(1, "=> DoCalibration");
  const ScanParameter& p = IO.ScanParameter;
  int32_t ret = 0;
  uint8_t info[32] = {};
  if (!io.Read(info, sizeof info, kTypeCalibrationInfo, 0)) {
    LogPrintf(1, "<= DoCalibration ret=%d", 0);
    return 0;
  }
  // Information block layout: width as big-endian 16 bits at byte 0, 2 at byte 2 for 16-bit
  // samples (any other value for 8-bit), line count at byte 3, state at byte 4, flags at byte 5,
  // and three big-endian targets at bytes 9, 11 and 13.
  const uint32_t w = plat::get_be16(info);
  const uint32_t bytesPerSample = info[2] == 2 ? 2 : 1;
  const uint32_t l = info[3];
  const uint8_t state = info[4];
  const uint8_t flags = info[5];
  const uint16_t targets[3] = {plat::get_be16(info + 9), plat::get_be16(info + 11), plat::get_be16(info + 13)};
  const bool calibrate = (p.ExtScanParam & kExtCalibrateOnlyWhenNeeded) ? state == 1 : state != 3;
  if (!calibrate) {
    LogPrintf(1, "=> Calibration is not need");
    ret = 1;
  } else {
    // Colour modes always calibrate three channels. Modes up to 2 do so only with no colour
    // filter, and then only on a model with capability 27, or on one with capability 26 when flag
    // bit 0x08 is set.
    bool three = p.ScanMode > 2;
    if (!three) {
      if (model.HasCapability(kCapFilteredCalibration))
        three = p.ColorFilter == 0;
      else if (model.HasCapability(kCapGrayColorFilter))
        three = p.ColorFilter == 0 && (flags & 0x08);
    }
    // A three-channel raster is treated as l / 3 lines of 3 * w interleaved samples, which is the
    // same byte count as l lines of w.
    const uint32_t count = three ? 3 * w : w;
    const uint32_t lines = three ? l / 3 : l;
    const size_t rasterSize = static_cast<size_t>(w) * bytesPerSample * l;
    std::vector<uint16_t> averages, column, gains;
    std::vector<uint8_t> raster;
    try {
      averages.assign(count + 100, 0);
      raster.assign(rasterSize, 0);
      column.assign(lines + 100, 0);
      gains.assign(count + 100, 0);
    } catch (const std::bad_alloc&) {
      // An allocation failure records status 127 with kLongNoMemory and returns 0.
      StoreLastStatus(127, kLongNoMemory);
      LogPrintf(1, "<= DoCalibration ret=%d", 0);
      return 0;
    }
    LogPrintf(1, "Calibration data");
    // If this read fails, ret stays 0 and the function returns 0, since the endorser step below
    // needs ret == 1.
    if (io.ReadWithQualifier(raster.data(), static_cast<uint32_t>(rasterSize),
                             three ? kTypeRasterThree : kTypeRasterOne, 0, 0)) {
      // At log level 2 and above, the raw raster is saved with a text description and a headed
      // copy. A one-channel raster is tripled so the headed file always holds three channels. If
      // the tripled buffer cannot be allocated, only that headed file is skipped.
      if (LogLevel() >= 2) {
        char text[128];
        int n = std::snprintf(text, sizeof text,
                              "CaliRaw\nbyte per pixel = %u\nWidth = %u\nLength = %u\n",
                              bytesPerSample, w, l);
        WriteFile("CaliRaw.txt", text, static_cast<size_t>(n));
        WriteFile("Cali.Raw", raster.data(), rasterSize);
        uint8_t header[kDebugHeaderSize];
        if (three) {
          DebugHeader(header, 3, static_cast<uint16_t>(bytesPerSample * 8),
                      static_cast<uint16_t>(lines), static_cast<uint16_t>(w), 3 * w,
                      static_cast<uint16_t>(w * bytesPerSample), static_cast<uint32_t>(rasterSize),
                      flags);
          WriteWithHeader("CaliH.Raw", header, raster.data(), rasterSize);
        } else {
          std::vector<uint8_t> tripled;
          try {
            tripled.resize(rasterSize * 3);
          } catch (const std::bad_alloc&) {
            tripled.clear();
          }
          if (!tripled.empty()) {
            for (size_t i = 0; i < rasterSize; ++i)
              tripled[3 * i] = tripled[3 * i + 1] = tripled[3 * i + 2] = raster[i];
            DebugHeader(header, 3, static_cast<uint16_t>(bytesPerSample * 8),
                        static_cast<uint16_t>(lines), static_cast<uint16_t>(w), 3 * w,
                        static_cast<uint16_t>(w * bytesPerSample),
                        static_cast<uint32_t>(rasterSize * 3), 1);
            WriteWithHeader("CaliH.Raw", header, tripled.data(), tripled.size());
          }
        }
      }
      // Each column i is gathered across all lines. 16-bit samples are read little-endian, and
      // 8-bit samples move to the high byte (0xC8 becomes 0xC800), so gains see one 16-bit scale
      // for both sample sizes. TrimmedMean reorders column, which is refilled for the next column
      // anyway.
      for (uint32_t i = 0; i < count; ++i) {
        for (uint32_t j = 0; j < lines; ++j) {
          const size_t at = (static_cast<size_t>(j) * count + i) * bytesPerSample;
          column[j] = bytesPerSample == 2
                          ? static_cast<uint16_t>(raster[at] | raster[at + 1] << 8)
                          : static_cast<uint16_t>(raster[at] << 8);
        }
        const uint16_t mean = TrimmedMean(column.data(), static_cast<uint8_t>(lines));
        // A zero mean is stored as 1, so every average is nonzero.
        averages[i] = mean ? mean : 1;
      }
      // Interleaved sample i belongs to channel i % 3 and pixel i / 3, and its gain goes into that
      // channel's plane. Example with w = 4: i = 5 is channel 2, pixel 1, and lands at gains[9].
      if (three) {
        for (uint32_t i = 0; i < count; ++i)
          gains[(i % 3) * w + i / 3] = CalibrationGain(targets[i % 3], averages[i]);
      } else {
        // A one-channel gain uses the host's filter: filter 1 takes the first target, filter 3 the
        // third, and any other value the second.
        const ScanParameter host = HostScanParameter();
        const uint16_t target =
            host.ColorFilter == 1 ? targets[0] : host.ColorFilter == 3 ? targets[2] : targets[1];
        for (uint32_t i = 0; i < count; ++i) gains[i] = CalibrationGain(target, averages[i]);
      }
      // The device takes the gains little-endian, as they lie in memory.
      std::vector<uint8_t> wire(static_cast<size_t>(count) * 2);
      for (uint32_t i = 0; i < count; ++i) {
        wire[2 * i] = static_cast<uint8_t>(gains[i]);
        wire[2 * i + 1] = static_cast<uint8_t>(gains[i] >> 8);
      }
      LogPrintf(1, "Calibration send");
      // One row is 2 * w bytes, one channel's gains. With flag bit 0x01 on a three-channel raster,
      // the three rows go with qualifiers 0 to 2, stopping at the first failed send; otherwise one
      // row goes with qualifier 2.
      const uint32_t row = 2 * w;
      const bool perChannel = three && (flags & 0x01);
      if (perChannel) {
        ret = 1;
        for (uint16_t c = 0; c < 3 && ret; ++c)
          ret = io.Send(wire.data() + c * row, row, kTypeGains, c) ? 1 : 0;
      } else {
        ret = io.Send(wire.data(), row, kTypeGains, 2) ? 1 : 0;
      }
      // At log level 1 and above, the sent gains are saved. A single row is repeated three times
      // so the headed file has the same three-row shape as the per-channel case.
      if (LogLevel() >= 1) {
        uint8_t header[kDebugHeaderSize];
        if (perChannel) {
          WriteFile("CaliR.Raw", wire.data(), row);
          WriteFile("CaliG.Raw", wire.data() + row, row);
          WriteFile("CaliB.Raw", wire.data() + 2 * row, row);
          DebugHeader(header, 3, 16, 1, static_cast<uint16_t>(w), 3 * w,
                      static_cast<uint16_t>(row), 3 * row, 0);
          WriteWithHeader("CaliF.Raw", header, wire.data(), 3 * row);
        } else {
          WriteFile("CaliR.Raw", wire.data(), row);
          std::vector<uint8_t> three_rows(3 * row);
          for (int c = 0; c < 3; ++c) std::memcpy(three_rows.data() + c * row, wire.data(), row);
          DebugHeader(header, 3, 16, 1, static_cast<uint16_t>(w), 3 * w,
                      static_cast<uint16_t>(row), 3 * row, 0);
          WriteWithHeader("CaliF.Raw", header, three_rows.data(), three_rows.size());
        }
      }
    }
  }
  // This runs both after a successful calibration and when none was needed. A failure of the
  // endorser step turns the result into 0.
  if (ret == 1 && params.ScanMethod < 11) ret = io.ProcessEndoserData() ? 1 : 0;
  LogPrintf(1, "<= DoCalibration ret=%d", ret);
  return ret;
}

// Nine coefficients, row by row, each a big-endian fixed-point word, 18 bytes in all; the
// identity's 1.0 entries encode as 0x0400. Mode 6 sends a luma row, then (R - Y) / 1.402 and (B -
// Y) / 1.772, with negative entries carrying the sign bit. Modes up to 2 with no filter repeat the
// luma row three times, so all three outputs carry the same gray.
bool SendColorMatrix(IoObject& io) {
  const double kr = 0.299, kg = 0.587, kb = 0.114;
  const ScanParameter& p = IO.ScanParameter;
  double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  if (p.ScanMode == 6) {
    const double y[9] = {kr, kg, kb, (1 - kr) / 1.402, -kg / 1.402, -kb / 1.402,
                         -kr / 1.772, -kg / 1.772, (1 - kb) / 1.772};
    std::memcpy(m, y, sizeof m);
  } else if (p.ScanMode <= 2 && p.ColorFilter == 0) {
    for (int r = 0; r < 3; ++r) m[3 * r] = kr, m[3 * r + 1] = kg, m[3 * r + 2] = kb;
  }
  uint8_t data[18];
  for (int i = 0; i < 9; ++i) plat::put_be16(data + 2 * i, DeviceFixedPointValue(m[i]));
  return io.Send(data, sizeof data, kTypeColorMatrix, 0);
}

// Starts from a copy of the job tables. sel picks a job table (1 to 3, or the filter number) or
// the identity ramp (4). qual becomes the Send qualifier in channelMap[3..5]. With
// kCapBinaryAsGray, a filtered one-channel mode sends one identity channel with qualifier f - 1. A
// plain model uses tables 1 to 3, uses the filter's table three times with capability 28, and
// otherwise sends one channel with that table.
void PrepareGammaTables(IoObject& io, CScanner& model, const ScanParameter& p) {
  GammaArea& g = io.m_Gamma;
  std::memcpy(g.tables, JobGammaTables(), sizeof g.tables);
  const bool oneChannelMode = p.ScanMode <= 2 || p.ScanMode == 5;
  const uint8_t f = p.ColorFilter;
  uint8_t sel[3] = {4, 4, 4};
  uint8_t qual[3] = {0, 1, 2};
  uint8_t channels = 3;
  if (p.ScanMode == 6 && model.HasCapability(kCapYccGamma)) {
    // three channels of the identity ramp
  } else if (model.HasCapability(kCapBinaryAsGray)) {
    if (oneChannelMode && f != 0) {
      channels = 1;
      qual[0] = static_cast<uint8_t>(f - 1);
    }
  } else if (!oneChannelMode || f == 0) {
    sel[0] = 1, sel[1] = 2, sel[2] = 3;
  } else if (model.HasCapability(kCapThreeChannelFilter)) {
    sel[0] = sel[1] = sel[2] = f;
  } else {
    channels = 1;
    sel[0] = f;
    qual[0] = static_cast<uint8_t>(f - 1);
  }
  g.channelCount = channels;
  // Models that send the gamma themselves keep one table per channel.
  const bool perSelector =
      !model.HasCapability(kCapBinaryAsGray) && !model.HasCapability(kCapGrayAsColor);
  for (int c = 0; c < 3; ++c) {
    g.channelMap[c] = sel[c];
    g.channelMap[3 + c] = qual[c];
  }
  for (uint8_t c = 0; c < channels; ++c) {
    uint8_t table[256];
    if (sel[c] >= 4) {
      for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
    } else {
      std::memcpy(table, JobGammaTables()[sel[c]], 256);
    }
    model.AdjustGammaTable(table, sel[c], p);
    // Without per-selector slots, every channel lands in slot ColorFilter & 7 and the last channel
    // wins. After each channel, all tables are copied back to JobGammaTables(), so the job keeps
    // the adjusted values.
    const uint8_t dest = perSelector && sel[c] >= 1 && sel[c] <= 3 ? sel[c] : (p.ColorFilter & 7);
    std::memcpy(g.tables[dest], table, 256);
    std::memcpy(JobGammaTables(), g.tables, sizeof g.tables);
  }
}

// Inversion applies when both the host and the job mode are 1 or below and the model lacks
// capability 34. With kCapGrayAsColor, the loop only inverts and nothing is sent, and it returns
// true. Formats 0x80 and 0x81 take 256 bytes; other formats take 512 bytes, two per entry, so 0xAB
// goes as 0xAB 0xAB, or as 0x00 0xAB for format 8. Sending stops at the first failure, after at
// most three channels.
bool SendGamma(IoObject& io, const CScanner& model) {
  const ScanParameter host = HostScanParameter();
  const ScanParameter& p = IO.ScanParameter;
  const bool invert = host.ScanMode <= 1 && p.ScanMode <= 1 && !model.HasCapability(kCapNoInvert);
  const uint8_t format = g_InquiryData[kInqGammaFormat];
  const bool sw = model.HasCapability(kCapGrayAsColor);
  const bool bytes = format == 0x80 || format == 0x81 || sw;
  const uint32_t length = bytes ? 256 : 512;
  GammaArea& g = io.m_Gamma;
  bool ok = true;
  for (uint8_t c = 0; c < g.channelCount && c < 3 && ok; ++c) {
    // Without capabilities 44 and 63 each channel sends its own selector's table.
    const uint8_t sel = g.channelMap[c];
    const bool perSelector = !model.HasCapability(kCapBinaryAsGray) && !sw;
    uint8_t* table = g.tables[perSelector && sel >= 1 && sel <= 3 ? sel : (p.ColorFilter & 7)];
    uint8_t values[256];
    std::memcpy(values, table, 256);
    if (invert) {
      for (auto& v : values) v = static_cast<uint8_t>(~v);
      // Only kCapBinaryAsGray models keep the inverted table. For the others, g.tables is
      // unchanged and only the sent copy is inverted.
      if (model.HasCapability(kCapBinaryAsGray)) std::memcpy(table, values, 256);
      std::memcpy(JobGammaTables(), g.tables, sizeof g.tables);
    }
    if (sw) continue;
    uint8_t data[512];
    for (int i = 0; i < 256; ++i) {
      if (bytes) {
        data[i] = values[i];
      } else {
        data[2 * i] = format == 8 ? 0 : values[i];
        data[2 * i + 1] = values[i];
      }
    }
    ok = io.Send(data, length, kTypeGamma, g.channelMap[3 + c]);
  }
  return ok;
}
