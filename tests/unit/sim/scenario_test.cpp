// The scenario line format and its defaults.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "sim/scenario.h"
#include "sim_host.h"

namespace {

using simtest::ParseOrDie;

TEST(SimScenario, DefaultIsOneRm305xtWithAFewSheets) {
  // The default scenario used when nothing else is given.
  const sim::Scenario s = sim::Scenario::Default();
  ASSERT_EQ(s.devices.size(), 1u);
  const sim::DeviceConfig& d = s.devices[0];
  EXPECT_EQ(d.vendorId, 0x3A53);
  EXPECT_EQ(d.productId, 0x0305);
  EXPECT_EQ(d.Serial(), "RM305XT-0001");
  EXPECT_GT(d.sheets, 0u);
  // The default INQUIRY additional length 160 gives a 165-byte answer.
  EXPECT_EQ(d.inquiry[4], 160);
}

TEST(SimScenario, EveryStatementSetsItsField) {
  // Indented lines belong to the device line above them. A second device line starts a new device,
  // and '#' begins a comment, also after a statement.
  const sim::Scenario s = ParseOrDie(R"(
# two devices
device vid=0x3A53 pid=0x0305 serial=ONE
  sheets 5
  page width=100 lines=20 bpp=1 sides=2 interleave=4
  feeder-bits 0x06
  lamp warming
  lamp-warmup 3
  calibration-polls 7
  not-ready-polls 2
  timeout 25
  nvm-file /tmp/x.nvm
  inquiry 8 "ABC" 4445     # mixed text and hex
  nvm 120 09
  read 0x64 0102
  button press=1 func=4 index=2,3
  fault fail fn=NvUSB_MemoryRead n=3 times=2
  fault delay fn=SetData op=0x28 n=2 times=3 ms=1500
  fault unplug fn=SetData code=0 n=9 replug=new
  fault status op=0x2A type=0x85 n=1 word=1 key=5 asc=0x26 ascq=0x00
  fault not-ready n=2 polls=forever
  fault record n=4 times=2 status=3 a=1 b=100 addr=0
  fault block n=3 times=2 bytes=7
device
  vid 0x1234
  pid 1
  handle 9
  serial "TWO WORDS"
)");
  ASSERT_EQ(s.devices.size(), 2u);
  const sim::DeviceConfig& a = s.devices[0];
  EXPECT_EQ(a.Serial(), "ONE");
  EXPECT_EQ(a.sheets, 5u);
  EXPECT_EQ(a.page.width, 100u);
  EXPECT_EQ(a.page.lines, 20u);
  EXPECT_EQ(a.page.bytesPerPixel, 1u);
  EXPECT_EQ(a.page.sides, 2u);
  EXPECT_EQ(a.page.interleaveLines, 4u);
  EXPECT_EQ(a.feederBits, 0x06);
  // "lamp warming" stores the lamp state 2.
  EXPECT_EQ(a.lamp, 2);
  EXPECT_EQ(a.lampWarmupPolls, 3u);
  EXPECT_EQ(a.calibrationPolls, 7u);
  EXPECT_EQ(a.notReadyPolls, 2u);
  EXPECT_EQ(a.timeOut, 25u);
  EXPECT_EQ(a.nvmFile, "/tmp/x.nvm");
  // Quoted text is copied as characters, and the hex 4445 follows it as the bytes 'D' and 'E',
  // starting at offset 8.
  EXPECT_EQ(std::string(a.inquiry.begin() + 8, a.inquiry.begin() + 13), "ABCDE");
  EXPECT_EQ(a.nvm[120], 9);
  EXPECT_EQ(a.readData.at(0x64), (simtest::Bytes{1, 2}));
  // press fills byte 0, the index list starts at byte 1, and func goes to byte 6.
  EXPECT_EQ(a.button[0], 1);
  EXPECT_EQ(a.button[1], 2);
  EXPECT_EQ(a.button[2], 3);
  EXPECT_EQ(a.button[6], 4);
  ASSERT_EQ(a.callFaults.size(), 1u);
  // Both the NvUSB_-prefixed name and a short name such as SetData map to a Fn value, here
  // MemoryRead and VenderCmdSetData.
  EXPECT_EQ(a.callFaults[0].fn, sim::Fn::MemoryRead);
  EXPECT_EQ(a.callFaults[0].first, 3u);
  EXPECT_EQ(a.callFaults[0].times, 2u);
  ASSERT_EQ(a.delayFaults.size(), 1u);
  EXPECT_EQ(a.delayFaults[0].fn, sim::Fn::VenderCmdSetData);
  EXPECT_EQ(a.delayFaults[0].op, 0x28);
  EXPECT_EQ(a.delayFaults[0].first, 2u);
  EXPECT_EQ(a.delayFaults[0].times, 3u);
  EXPECT_EQ(a.delayFaults[0].ms, 1500u);
  ASSERT_EQ(a.unplugFaults.size(), 1u);
  EXPECT_EQ(a.unplugFaults[0].fn, sim::Fn::VenderCmdSetData);
  EXPECT_EQ(a.unplugFaults[0].code, 0);
  EXPECT_EQ(a.unplugFaults[0].n, 9u);
  EXPECT_EQ(a.unplugFaults[0].replug, sim::Replug::NewHandle);
  ASSERT_EQ(a.statusFaults.size(), 1u);
  EXPECT_EQ(a.statusFaults[0].opcode, 0x2A);
  EXPECT_EQ(a.statusFaults[0].dataType, 0x85);
  EXPECT_EQ(a.statusFaults[0].word, 1u);
  // The sense fields build the same sense as MakeSense with key 5 and the ASC in the high byte,
  // ASCQ in the low byte of 0x2600.
  EXPECT_EQ(a.statusFaults[0].sense, sim::MakeSense(5, 0x2600));
  ASSERT_EQ(a.notReadyFaults.size(), 1u);
  EXPECT_TRUE(a.notReadyFaults[0].forever);
  ASSERT_EQ(a.recordFaults.size(), 1u);
  EXPECT_EQ(a.recordFaults[0].first, 4u);
  EXPECT_EQ(a.recordFaults[0].times, 2u);
  EXPECT_EQ(a.recordFaults[0].status, 3u);
  EXPECT_EQ(a.recordFaults[0].b, 100u);
  EXPECT_EQ(a.recordFaults[0].addr, 0u);
  // Only the fields given on the line are set; oversize stays false when not named.
  EXPECT_FALSE(a.recordFaults[0].oversize);
  ASSERT_EQ(a.blockFaults.size(), 1u);
  EXPECT_EQ(a.blockFaults[0].first, 3u);
  EXPECT_EQ(a.blockFaults[0].times, 2u);
  EXPECT_EQ(a.blockFaults[0].bytes, 7u);

  const sim::DeviceConfig& b = s.devices[1];
  EXPECT_EQ(b.vendorId, 0x1234);
  EXPECT_EQ(b.productId, 1);
  EXPECT_EQ(b.handle, 9);
  EXPECT_EQ(b.Serial(), "TWO WORDS");
  // A bare device line takes every other field from the default device.
  EXPECT_EQ(b.inquiry[4], 160);  // defaults of an RM-305XT otherwise
}

TEST(SimScenario, ErrorsNameTheLine) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"sheets 3\n", "line 1: 'sheets' before the first 'device' line"},
      {"device\nsheets x\n", "line 2: bad number 'x'"},
      {"device\nfrobnicate\n", "line 2: unknown statement 'frobnicate'"},
      {"device\npage width=0\n", "line 2: page width, lines, bpp and sides must not be 0"},
      {"device\npage interleave=2\n", "line 2: interleave needs sides=2"},
      {"device\ninquiry 164 0102\n", "line 2: bytes run past the end of the area"},
      {"device\nnvm 0 ABC\n", "line 2: bad hexadecimal bytes 'ABC'"},
      {"device\nfault fail fn=Nope n=1\n", "line 2: unknown function 'Nope'"},
      {"device\nfault fail fn=SetData\n", "line 2: missing 'n='"},
      {"device\nfault fail fn=SetData n=0\n", "line 2: n counts from 1"},
      {"device\nfault explode n=1\n", "line 2: unknown fault kind 'explode'"},
      {"device\nfault status op=0 n=1 sense=70 key=1\n",
       "line 2: give either sense= or the sense fields"},
      {"device\nfault unplug fn=SetData n=1 replug=later\n", "line 2: replug is never, same or new"},
      {"device\nfault delay fn=SetData n=1\n", "line 2: missing 'ms='"},
      {"device\nfault delay fn=Call n=1 ms=600001\n", "line 2: bad number for 'ms'"},
      {"device\nfault delay fn=GetData op=0x28 n=1 ms=5\n",
       "line 2: op names the command phase of SetData"},
      {"device handle=27\n", "line 1: bad number for 'handle'"},
      {"device handle=3\ndevice handle=3\n", "handle 3 given to two devices"},
      {"device\nserial \"open\n", "line 2: unterminated quoted text"},
      {"device\nread 0 01\n", "line 2: data type 0 is the page"},
  };
  for (const auto& c : cases) {
    sim::Scenario s;
    std::string error;
    // Every case must fail and report exactly its message.
    EXPECT_FALSE(sim::Scenario::Parse(c.text, &s, &error)) << c.text;
    EXPECT_EQ(error, c.message) << c.text;
  }
}

TEST(SimScenario, TooManyDevicesIsAnError) {
  std::string text;
  // 27 device lines: the 27th is the one that goes past the limit of 26.
  for (int i = 0; i < 27; ++i) text += "device\n";
  sim::Scenario s;
  std::string error;
  EXPECT_FALSE(sim::Scenario::Parse(text, &s, &error));
  EXPECT_EQ(error, "line 27: at most 26 devices");
}

TEST(SimScenario, EnvironmentNamesTheFile) {
  // Uses the same folder choice as the tests above: KQ_TEST_TMP if set, else a "sim-test" folder
  // in the temp directory.
  const char* dir = std::getenv("KQ_TEST_TMP");
  std::filesystem::path base = dir ? dir : std::filesystem::temp_directory_path() / "sim-test";
  std::filesystem::create_directories(base);
  const std::string path = (base / "env.scenario").string();
  std::ofstream(path) << "device serial=ENV\ndevice serial=ENV2\n";

  sim::Scenario s;
  std::string error;
  // NVUSB_SIM_SCENARIO names the file to parse. The final argument 1 replaces any earlier value.
  ASSERT_EQ(setenv("NVUSB_SIM_SCENARIO", path.c_str(), 1), 0);
  ASSERT_TRUE(sim::Scenario::FromEnvironment(&s, &error)) << error;
  ASSERT_EQ(s.devices.size(), 2u);
  EXPECT_EQ(s.devices[1].Serial(), "ENV2");

  ASSERT_EQ(setenv("NVUSB_SIM_SCENARIO", (path + ".missing").c_str(), 1), 0);
  EXPECT_FALSE(sim::Scenario::FromEnvironment(&s, &error));
  // A named file that cannot be read makes FromEnvironment fail with this message instead of
  // falling back to the default.
  EXPECT_NE(error.find("cannot read scenario file"), std::string::npos);

  // With the variable unset, FromEnvironment succeeds with the single default device. Unsetting it
  // also leaves the environment clean for later tests.
  ASSERT_EQ(unsetenv("NVUSB_SIM_SCENARIO"), 0);
  ASSERT_TRUE(sim::Scenario::FromEnvironment(&s, &error));
  ASSERT_EQ(s.devices.size(), 1u);
  EXPECT_EQ(s.devices[0].Serial(), "RM305XT-0001");
}

}  // namespace
