// Shared set-up of the model tests: the RM-305XT's INQUIRY bytes, host requests, the trace.
#pragma once
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/driver_state.h"
#include "core/log.h"
#include "core/wrappers.h"
#include "log_test_support.h"
#include "model/rm305xt.h"
#include "platform/bytes.h"

namespace modeltest {

constexpr uint16_t kMaxLength = 4200;  // 14 inches
constexpr uint16_t kMaxWidth = 2592;   // 1/300 inch

inline ScanParameter Request(uint8_t mode, uint8_t bits, uint8_t method, uint16_t dpi, uint16_t width,
                             uint16_t length) {
  ScanParameter p{};
  p.ScanMode = mode;
  p.BitPerPixel = bits;
  p.ScanMethod = method;
  p.XRes = p.YRes = dpi;
  p.Width = width;
  p.Length = length;
  p.PixelNum = static_cast<uint16_t>(uint32_t{width} * dpi / 300 / 8 * 8);
  p.LineNum = static_cast<uint16_t>(uint32_t{length} * dpi / 300);
  return p;
}

// INQUIRY bytes of the RM-305XT and identity gamma; the trace log goes to this test's folder.
class ModelFixture : public logtest::LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    UseSettings(Key(1, 0));
    LogStart();
    std::memset(g_InquiryData, 0, sizeof g_InquiryData);
    plat::put_be16(&g_InquiryData[85], kMaxWidth);
    plat::put_be16(&g_InquiryData[87], kMaxLength);
    for (auto& table : g_GammaTables)
      for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
  }
  void TearDown() override {
    std::memset(g_InquiryData, 0, sizeof g_InquiryData);
    LogFixture::TearDown();
  }
  // Trace lines written since the last call, without their prefix.
  std::vector<std::string> Traced() {
    std::vector<std::string> lines;
    for (const std::string& line : logtest::SplitLines(LogText())) {
      const size_t at = line.find(" : ");
      lines.push_back(at == std::string::npos ? line : line.substr(at + 3));
    }
    std::vector<std::string> fresh(lines.begin() + static_cast<long>(std::min(seen_, lines.size())), lines.end());
    seen_ = lines.size();
    return fresh;
  }
  // Lines that are neither the banner nor an engine or gamma stage line.
  std::vector<std::string> ModelTrace() {
    std::vector<std::string> out;
    for (const std::string& l : Traced())
      if (l.find("Reset") != std::string::npos || l.find("Simulate") != std::string::npos ||
          l.find("Device does") != std::string::npos || l.find("PX416") != std::string::npos ||
          l.find("ParamCutImageFront") != std::string::npos || l.find("UpdateSWGamma") != std::string::npos)
        out.push_back(l);
    return out;
  }

 private:
  size_t seen_ = 0;
};

}  // namespace modeltest
