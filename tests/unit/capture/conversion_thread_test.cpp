// The conversion thread beside the transfer: pages appended behind a slow encoder, with the
// transfer's back-pressure, are each saved once, in order, by one conversion at a time.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "conversion.h"
#include "conversion_fakes.h"

namespace capture {
namespace {

// Notes when two conversions are inside the system at once; the encoder is slow.
class SlowHost : public RecordingHost {
 public:
  std::atomic<bool> overlap{false};
  ImageId LoadImage(const std::string& p) override {
    Enter();
    ImageId id = RecordingHost::LoadImage(p);
    Leave();
    return id;
  }
  bool SaveImage(ImageId img, const std::string& p, Encoder e, EncoderParam param) override {
    Enter();
    for (int i = 0; i < 200; ++i) std::this_thread::yield();
    bool ok = RecordingHost::SaveImage(img, p, e, param);
    Leave();
    return ok;
  }
  void ConversionLog(const std::string& line) override {
    Enter();
    RecordingHost::ConversionLog(line);
    Leave();
  }

 private:
  void Enter() {
    if (++inside_ > 1) overlap = true;
  }
  void Leave() { --inside_; }
  std::atomic<int> inside_{0};
};

TEST(ConversionThread, EveryPageSavedOnceInOrderByOneConversionAtATime) {
  CaptureState state;
  state.logOn = 1;
  SlowHost host;
  Converter converter(host, host, state);
  converter.settings.tempFolder = "T:\\";
  std::vector<std::thread> conversions;
  const int pages = 60;
  for (int i = 1; i <= pages; ++i) {
    state.pageRecords.WaitForRoom(5);  // as the transfer does before each page
    PageRecord p;
    p.width = 2, p.length = 1, p.bitsPerPixel = 8, p.imageBytes = 2;
    p.fileType = kTypeBmp;
    p.pageFile = "C:\\s\\p" + std::to_string(i) + ".bmp";
    p.buffer.assign(188, 0);
    state.pageRecords.Append(std::move(p));
    if (state.pageRecords.ClaimConversion()) conversions.emplace_back([&] { converter.RunQueue(); });
  }
  for (std::thread& t : conversions) t.join();
  EXPECT_EQ(state.conversionBusy.load(), 0);
  EXPECT_EQ(state.pageRecords.Count(), 0u);
  EXPECT_FALSE(host.overlap.load());
  std::vector<std::string> copies = host.With("copy ");
  ASSERT_EQ(copies.size(), static_cast<size_t>(pages));
  for (int i = 1; i <= pages; ++i)
    EXPECT_EQ(copies[i - 1], "copy T:\\zqm_000004d2_" + std::to_string(2 * i) + ".bmp C:\\s\\p" +
                                 std::to_string(i) + ".bmp");
  EXPECT_FALSE(conversions.empty());
}

}  // namespace
}  // namespace capture
