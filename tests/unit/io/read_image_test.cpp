// End-of-page and multifeed reconciliation of the front and rear reads of one image block.
#include <algorithm>

#include "io_test_support.h"
#include "sim/scenario.h"

namespace {

using Step = ScriptedTransport::Step;

// A step that completes without sense. received is the byte count the scripted transport reports,
// which ReadImageEx takes as the side's size. With ReadImage, Good() still yields the full
// 200-byte block.
Step Good(uint32_t received = 0) { return {false, {}, received}; }
// A step that fails with sense key 0 and the given ASC/ASCQ packed high byte first. info is the
// end-of-page size the sense carries, so Sensed(kEop, 100) lets the read report 100.
Step Sensed(uint16_t asc, uint32_t info = 0) { return {true, sim::MakeSense(0, asc, info), 0}; }

// ASC/ASCQ values that the sense table in sense_test.cpp maps to 2022, 3101, 2015, 2027, 64002 and
// 64003. kAbort carries no ASC at all and gets its 2010 only from sense key 11.
constexpr uint16_t kEop = 0x8004, kMultifeed = 0x8005, kAbort = 0x0000, kNoPaper = 0x8003,
                   kMultifeedEop = 0x8015, kEopList = 0x800B, kEopList2 = 0x800C;

// Writes a 79-byte window whose byte 65 is 0x40 (detection on) or 0 (off), so calling it with
// false also clears an earlier on. The ASSERT only returns from this helper; the caller goes on
// after a failed SetWindow.
void ArmDetection(IoObject& io, bool on) {
  uint8_t window[79] = {};
  window[65] = on ? 0x40 : 0;
  ASSERT_TRUE(io.SetWindow(window, sizeof window));
}

// Counts the command blocks the transport saw whose first byte is 0x28, the READ(10) operation
// code. That is the number of image reads issued; the SetWindow block and other commands are not
// counted.
size_t Reads(const ScriptedTransport& io) {
  return static_cast<size_t>(std::count_if(io.blocks.begin(), io.blocks.end(),
                                           [](const Bytes& b) { return b[0] == 0x28; }));
}

// front and rear choose which buffers are passed; an unselected side gets nullptr. detection arms
// multifeed detection. steps script each read's outcome in the order the reads are issued. ok,
// code, got and reads are the expected return, long status, reported size and READ count.
struct Case {
  const char* what;
  bool front, rear, detection;
  std::vector<Step> steps;
  bool ok;
  uint32_t code, got;
  size_t reads;
};

// Runs each case through one of the two image reads.
template <size_t N>
void RunCases(const Case (&cases)[N],
              bool (IoObject::*read)(uint8_t*, uint8_t*, uint32_t, uint8_t, uint32_t*)) {
  for (const auto& c : cases) {
    // A fresh transport per case, so no long status or stored multifeed carries over from the
    // previous case.
    ScriptedTransport io;
    ArmDetection(io, c.detection);
    io.steps.assign(c.steps.begin(), c.steps.end());
    uint8_t front[200], rear[200];
    // Starts at 12345 so that a case expecting 0 proves the read actually wrote the count.
    uint32_t got = 12345;
    // Both buffers hold 200 bytes, which is also the block length passed. The pointer to member
    // lets one loop drive either ReadImage or ReadImageEx.
    const bool ok = (io.*read)(c.front ? front : nullptr, c.rear ? rear : nullptr, 200, 0, &got);
    EXPECT_EQ(ok, c.ok) << c.what;
    EXPECT_EQ(io.GetLongStatus(), c.code) << c.what;
    EXPECT_EQ(got, c.got) << c.what;
    EXPECT_EQ(Reads(io), c.reads) << c.what;
  }
}

TEST(ReadImage, FrontAndRearOutcomes) {
  // Sense key 11 with ASC 0: the key alone decides the code, 2010.
  Step abort = {true, sim::MakeSense(11, kAbort), 0};  // key 11 = 2010
  // Worked cases. An end-of-page size of 300 is cut to the 200-byte block. When the sizes differ
  // (100 and 90), the front's 100 is kept. With detection off, a front multifeed stops before the
  // rear with 0 bytes; with detection on, the rear is still read and its 200 reported. An abort,
  // or an error other than these, ends the read with no size.
  const Case cases[] = {
      {"both good", true, true, false, {Good(), Good()}, true, 0, 200, 2},
      {"both end of page", true, true, false, {Sensed(kEop, 100), Sensed(kEop, 100)}, false, 2022, 100, 2},
      {"end of page sizes differ", true, true, false, {Sensed(kEop, 100), Sensed(kEop, 90)}, false, 2022, 100, 2},
      {"front end of page, rear multifeed", true, true, true, {Sensed(kEop, 100), Sensed(kMultifeed)}, false, 2027, 100, 2},
      {"front end of page only", true, true, false, {Sensed(kEop, 100), Good()}, false, 2022, 100, 2},
      {"end of page beyond the block", true, false, false, {Sensed(kEop, 300)}, false, 2022, 200, 1},
      {"front end of page 64001", true, false, false, {Sensed(0x800A, 60)}, false, 2022, 60, 1},
      {"multifeed, detection off", true, true, false, {Sensed(kMultifeed)}, false, 3101, 0, 1},
      {"multifeed, detection on", true, true, true, {Sensed(kMultifeed), Good()}, false, 3101, 200, 2},
      {"multifeed end of page, detection off", true, true, false, {Sensed(kMultifeedEop, 50)}, false, 2027, 0, 1},
      {"multifeed end of page, detection on", true, true, true, {Sensed(kMultifeedEop, 50), Sensed(kMultifeedEop, 50)}, false, 2027, 50, 2},
      {"scanner abort stops", true, true, false, {abort}, false, 2010, 0, 1},
      {"rear abort stops", true, true, false, {Good(), abort}, false, 2010, 0, 2},
      {"other error stops before the rear", true, true, false, {Sensed(kNoPaper)}, false, 2015, 0, 1},
      {"front end-of-page list", true, true, false, {Sensed(kEopList2), Good()}, false, 64003, 200, 2},
      {"rear end-of-page list alone", true, true, false, {Good(), Sensed(kEopList)}, false, 64002, 200, 2},
      {"rear only", false, true, false, {Sensed(kEop, 70)}, false, 2022, 70, 1},
  };
  RunCases(cases, &IoObject::ReadImage);
}

// ReadImageEx takes each side's received count. A front end of page ends the call after one READ,
// with code 2022.
TEST(ReadImageEx, CountsEachSideAndSkipsTheRearAfterAFrontEndOfPage) {
  // clang-format off
  const Case cases[] = {
      {"both good", true, true, false, {Good(150), Good(150)}, true, 0, 150, 2},
      {"both empty", true, true, false, {Good(0), Good(0)}, true, 0, 0, 2},
      {"front only", true, false, false, {Good(120)}, true, 0, 120, 1},
      {"rear only", false, true, false, {Good(90)}, true, 0, 90, 1},
      // One size is written for both blocks: sides that differ make no sound pair.
      {"rear shorter", true, true, false, {Good(200), Good(150)}, false, 2023, 0, 2},
      {"front empty", true, true, false, {Good(0), Good(200)}, false, 2023, 0, 2},
      {"rear empty", true, true, false, {Good(200), Good(0)}, false, 2023, 0, 2},
      {"rear ends the page under front data", true, true, false, {Good(200), Sensed(kEop, 0)}, false, 2023, 0, 2},
      {"front end of page", true, true, false, {Sensed(kEop, 0)}, false, 2022, 0, 1},
      {"both multifeed, detection on", true, true, true, {{true, sim::MakeSense(0, kMultifeed), 80}, {true, sim::MakeSense(0, kMultifeed), 80}}, false, 3101, 80, 2},
      {"rear abort stops", true, true, false, {Good(200), {true, sim::MakeSense(11, 0), 0}}, false, 2010, 0, 2},
  };
  // clang-format on
  RunCases(cases, &IoObject::ReadImageEx);
}

// The long status is preset to 2022 before the call. The rear must still be read, so the skip has
// to come from this call's front result, not from the stored status.
TEST(ReadImageEx, AStaleEndOfPageCodeDoesNotSkipTheRear) {
  ScriptedTransport io;
  io.SetLongStatus(2022);  // left by the previous page
  io.steps = {Good(200), Good(200)};
  uint8_t front[200], rear[200];
  uint32_t got = 0;
  EXPECT_TRUE(io.ReadImageEx(front, rear, 200, 0, &got));
  EXPECT_EQ(Reads(io), 2u);
}

// With detection on and no image read yet this page, FilterAfterIo takes a 3101 status: it sets
// result and clears the status, keeping the multifeed back. The next Read then fails with 3101
// although both of its steps succeed, and the multifeed is not reported again afterwards.
TEST(StoredMultifeed, AMultifeedBeforeTheFirstReadIsReportedByThatRead) {
  ScriptedTransport io;
  ArmDetection(io, true);
  // A command before the page's first image read reports a multifeed.
  io.SetLongStatus(3101);
  bool result = false;
  io.FilterAfterIo(nullptr, nullptr, 0, 0, &result);
  EXPECT_TRUE(result);
  EXPECT_EQ(io.GetLongStatus(), 0u);
  uint8_t buf[16];
  io.steps = {Good(), Good()};
  // The scripted data arrives, yet the call returns false because the stored multifeed is now
  // reported.
  EXPECT_FALSE(io.Read(buf, 16, 0, 0));  // the data came, the multifeed is reported
  EXPECT_EQ(io.GetLongStatus(), 3101u);
  EXPECT_TRUE(io.Read(buf, 16, 0, 0));   // reported once
  // After the first image read a multifeed is not stored any more.
  io.SetLongStatus(3101);
  result = false;
  // This is after an image read, so 3101 is left as the status and result stays false.
  io.FilterAfterIo(nullptr, nullptr, 0, 0, &result);
  EXPECT_FALSE(result);
  EXPECT_EQ(io.GetLongStatus(), 3101u);
}

// A 3101 is only stored with detection on, and only 3101 is stored. result is not reset before the
// second call, so its staying false shows that FilterAfterIo did not set it.
TEST(StoredMultifeed, NeedsDetectionAndOnlyTakesMultifeed) {
  ScriptedTransport io;
  ArmDetection(io, false);
  io.SetLongStatus(3101);
  bool result = false;
  io.FilterAfterIo(nullptr, nullptr, 0, 0, &result);
  EXPECT_FALSE(result);
  ArmDetection(io, true);
  io.SetLongStatus(2015);
  io.FilterAfterIo(nullptr, nullptr, 0, 0, &result);
  EXPECT_FALSE(result);
  EXPECT_EQ(io.GetLongStatus(), 2015u);
}

// The same buffer holds 0x40 at index 65. Only a length that includes that byte turns detection
// on, and a later shorter window turns it off again.
TEST(SetWindow, FlagsComeOnlyFromBytesTheWindowHolds) {
  ScriptedTransport io;
  uint8_t window[66] = {};
  window[65] = 0x40;
  ASSERT_TRUE(io.SetWindow(window, 66));
  EXPECT_TRUE(io.MultifeedDetection());
  ASSERT_TRUE(io.SetWindow(window, 65));  // byte 65 is not part of a 65-byte window
  EXPECT_FALSE(io.MultifeedDetection());
}

}  // namespace
