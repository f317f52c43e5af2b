// Accessory, scan profile and network value exports, the flash write and the firmware
// download, against the simulated scanner.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <tuple>

#include "driver_on_sim.h"
#include "platform/named_lock.h"
#include "platform/time.h"
#include "rm305xt/rm305xt.h"

namespace {

using K = std::initializer_list<uint8_t>;

class MoreDeviceExports : public DriverOnSim {};

TEST_F(MoreDeviceExports, CommandBlocksAndData) {
  Start();
  ASSERT_EQ(SetLEDNumber(5), 1);
  ASSERT_EQ(EraseIRBaseValue(), 1);
  ASSERT_EQ(InitializeScanProfileList(), 1);
  const Bytes profile = {1, 2, 3, 4, 5};
  ASSERT_EQ(WriteScanProfileList(profile.data(), 5), 1);
  Bytes back(5);
  ASSERT_EQ(ReadScanProfileList(back.data(), 5), 1);
  EXPECT_EQ(back, profile);
  // The expected sent data below is {0x0A, 0, 0, 5}, so the driver turns type 6 values into
  // most-significant-byte-first order before sending them.
  const uint32_t ip = 0x0A000005;  // host order
  ASSERT_EQ(WriteNetworkValue(6, 4, reinterpret_cast<const uint8_t*>(&ip)), 1);
  const uint16_t port = 0x1234;
  ASSERT_EQ(WriteNetworkValue(6, 2, reinterpret_cast<const uint8_t*>(&port)), 1);
  const Bytes name = {'a', 'b', 'c'};
  ASSERT_EQ(WriteNetworkValue(3, 3, name.data()), 1);
  // Type 6 asked for more than its value holds sends the value only.
  ASSERT_EQ(WriteNetworkValue(6, 9, reinterpret_cast<const uint8_t*>(&ip)), 1);

  // Byte 0 is 0x2A for the write exports and 0x28 for the read, byte 2 picks the export's
  // function, and byte 5 carries a sub-value or network type. The last bytes carry the length. The
  // final row shows the type 6 request for 9 bytes sent with length 4.
  EXPECT_EQ(Commands(), (std::vector<Bytes>{
                            Cdb({0x2A, 0, 0xA4, 0, 0, 0, 0, 0, 8}),
                            Cdb({0x2A, 0, 0xA3, 0, 0, 0, 0, 0, 8}),
                            Cdb({0x2A, 0, 0xA6, 0, 0, 2, 0, 0, 8}),
                            Cdb({0x2A, 0, 0xA6, 0, 0, 1, 0, 0, 5}),
                            Cdb({0x28, 0, 0xA6, 0, 0, 1, 0, 0, 5}),
                            Cdb({0x2A, 0, 0xA7, 0, 0, 6, 0, 0, 4}),
                            Cdb({0x2A, 0, 0xA7, 0, 0, 6, 0, 0, 2}),
                            Cdb({0x2A, 0, 0xA7, 0, 0, 3, 0, 0, 3}),
                            Cdb({0x2A, 0, 0xA7, 0, 0, 6, 0, 0, 4}),
                        }));
  // SetLEDNumber sends its number as the first byte of an 8-byte block. The erase and the profile
  // list initialisation each send 8 zero bytes.
  EXPECT_EQ(SentData(), (std::vector<Bytes>{{5, 0, 0, 0, 0, 0, 0, 0},
                                           Bytes(8, 0),
                                           Bytes(8, 0),
                                           profile,
                                           {0x0A, 0, 0, 5},
                                           {0x12, 0x34},  // 34 12 on the host
                                           name,
                                           {0x0A, 0, 0, 5}}));
  const auto log = StopAndReadLog();
  EXPECT_TRUE(HasLine(log, "<= SetLEDNumber ret=1"));
  // Log lines are matched exactly as the driver writes them, spelling included.
  EXPECT_TRUE(HasLine(log, "Type 6, Legnth 4"));
  EXPECT_TRUE(HasLine(log, "<= WriteNetworkValue ret = 1"));
}

TEST_F(MoreDeviceExports, ReadsConvertTheirValues) {
  sim::Scenario s = sim::Scenario::Default();
  // The twelve bytes are read as three four-byte values, most significant byte first: {0,0,0,2}
  // gives 2, {0,0,1,0} gives 256, and {0,0,0,0x10} gives 16.
  s.devices[0].readData[0xA6] = {0, 0, 0, 2, 0, 0, 1, 0, 0, 0, 0, 0x10};
  s.devices[0].readData[0x9C] = {9, 8, 7};
  s.devices[0].button[6] = 4;  // FuncNum
  Start(s);
  uint32_t info[3] = {};
  ASSERT_EQ(ReadScanProfileListInfo(info), 1);
  EXPECT_EQ(info[0], 2u);
  EXPECT_EQ(info[1], 256u);
  EXPECT_EQ(info[2], 16u);
  uint8_t led = 0;
  ASSERT_EQ(ReadLEDNumber(&led), 1);
  EXPECT_EQ(led, 4);
  // The buffer is filled with 0xEE, so the trailing zeros expected below prove the export clears
  // the whole buffer before copying the three bytes the device holds.
  Bytes sonic(5, 0xEE);
  ASSERT_EQ(ReadUltraSonicRawData(sonic.data(), 5), 1);
  EXPECT_EQ(sonic, (Bytes{9, 8, 7, 0, 0}));  // zeroed first

  const uint8_t wire[4] = {0x12, 0x34, 0x56, 0x78};
  ASSERT_EQ(WriteNetworkValue(5, 4, wire), 1);  // stored as sent
  uint32_t value = 0;
  // Type 5 is converted in neither direction, so the raw bytes read back equal the wire bytes.
  // Type 6 below comes back as the same host value because both the write and the read convert it.
  ASSERT_EQ(ReadNetworkValue(5, 4, reinterpret_cast<uint8_t*>(&value)), 1);
  uint8_t raw[4];
  std::memcpy(raw, &value, 4);
  EXPECT_EQ(Bytes(raw, raw + 4), Bytes(wire, wire + 4));  // other types unconverted
  const uint32_t host = 0x0A000005;
  ASSERT_EQ(WriteNetworkValue(6, 4, reinterpret_cast<const uint8_t*>(&host)), 1);
  value = 0;
  ASSERT_EQ(ReadNetworkValue(6, 4, reinterpret_cast<uint8_t*>(&value)), 1);
  EXPECT_EQ(value, host);
  // Commands()[0] is the profile info read. The LED read asks the device for 16 bytes although it
  // returns one, while the ultrasonic read asks for exactly the caller's 5.
  EXPECT_EQ(Commands()[1], Cdb({0x28, 0, 0xA1, 0, 0x0A, 0x0D, 0, 0, 16}));
  EXPECT_EQ(Commands()[2], Cdb({0x28, 0, 0x9C, 0, 0x0A, 0x0D, 0, 0, 5}));
}

TEST_F(MoreDeviceExports, FailuresStoreTheTransportPair) {
  Start();
  FailCommand(0x2A, 0xA4, 1);
  EXPECT_EQ(SetLEDNumber(1), 0);
  int32_t code = 0;
  GetLastStatusCode(0, &code);
  // Only a nonzero long code is checked; its value comes from the simulated transport's failure.
  EXPECT_NE(code, 0);
  // A length the command block cannot carry is refused before anything is sent.
  bus_->ClearLog();
  Bytes big(1);
  // The flash test shows the length sits in the block's last three bytes. 0x1000000 is one more
  // than they can hold, so the call is refused before the one-byte buffer is ever touched.
  EXPECT_EQ(ReadScanProfileList(big.data(), 0x1000000), 0);
  EXPECT_TRUE(Commands().empty());
  uint8_t status = 0;
  GetScannerStatus(0, 0, 0, &status);
  GetLastStatusCode(0, &code);
  // The refusal is read back as short status 151 and long code 2005.
  EXPECT_EQ(status, 151);
  EXPECT_EQ(code, 2005);
}

TEST_F(MoreDeviceExports, BusyLockIs2000) {
  Start();
  // The test takes the device's named lock itself, so the export's own attempt to acquire it
  // cannot succeed while the test's nonzero hold is kept.
  auto lock = plat::NamedLock::Open(std::string("Global\\KQDrv2006ACCESS") + "A");
  ASSERT_TRUE(lock);
  const uintptr_t hold = lock->Acquire(0);
  ASSERT_NE(hold, 0u);
  // With the lock held elsewhere, the export returns 0 without sending any command and leaves long
  // code 2000.
  EXPECT_EQ(EraseIRBaseValue(), 0);
  lock->Release(hold);
  int32_t code = 0;
  GetLastStatusCode(0, &code);
  EXPECT_EQ(code, 2000);
  EXPECT_TRUE(Commands().empty());
}

// Answered without a command, traced like every export, and no command goes out.
TEST_F(MoreDeviceExports, FixedAnswerExports) {
  Start();
  using Fn = int32_t (*)();
  // Each entry carries the name used both in failure messages and in the trace lines checked after
  // the driver stops.
  const struct {
    Fn fn;
    const char* name;
    int32_t result;
  } stubs[] = {{&GetRawDataInfo, "GetRawDataInfo", 0},
               {&ReadCaliFormat, "ReadCaliFormat", 0},
               {&ReadPRNURaw, "ReadPRNURaw", 0},
               {&DetectFirmwareStatus, "DetectFirmwareStatus", 0},
               {&ReadAsicRegister, "ReadAsicRegister", 0},
               {&WriteAsicRegister, "WriteAsicRegister", 0},
               {&DoPaperFeed, "DoPaperFeed", 0},
               {&LeadingSideEdge, "LeadingSideEdge", 0},
               {&SetConvolution, "SetConvolution", 0},
               {&SetLCD_String, "SetLCD_String", 0},
               {&SaveFirmDebug, "SaveFirmDebug", 0},
               {&SendOpticalUnitControl, "SendOpticalUnitControl", 0},
               {&SendAsicRegister, "SendAsicRegister", 1}};
  for (const auto& s : stubs) EXPECT_EQ(s.fn(), s.result) << s.name;
  Bytes buffer(32, 0xFF);
  // With 0x10010 as the second argument, exactly 16 bytes come back zero and byte 16 keeps its
  // 0xFF.
  EXPECT_EQ(DetectOtherAccessories(buffer.data(), 0x10010), 1);
  EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0), 16);
  EXPECT_EQ(buffer[16], 0xFF);
  // GetLCD_String empties both strings it is given by zeroing their first bytes.
  char a[4] = "xy", b[4] = "zw";
  EXPECT_EQ(GetLCD_String(a, b), 1);
  EXPECT_EQ(a[0], 0);
  EXPECT_EQ(b[0], 0);
  EXPECT_TRUE(Commands().empty());

  const auto log = StopAndReadLog();
  for (const auto& s : stubs) {
    EXPECT_TRUE(HasLine(log, std::string("=> ") + s.name)) << s.name;
    EXPECT_TRUE(HasLine(log, std::string("<= ") + s.name + " ret=" + std::to_string(s.result)))
        << s.name;
  }
  for (const char* name : {"DetectOtherAccessories", "GetLCD_String"}) {
    EXPECT_TRUE(HasLine(log, std::string("=> ") + name)) << name;
    EXPECT_TRUE(HasLine(log, std::string("<= ") + name + " ret=1")) << name;
  }
}

#ifndef _WIN32
// A lock folder or lock file that others could tamper with is refused when the scanner is
// brought up: the host hears 2023 with the reason in the trace, not "no scanner".
TEST_F(MoreDeviceExports, AnUntrustedLockIsRefusedWith2023) {
  Start();
  namespace fs = std::filesystem;
  // This is the lock folder the fixture set up. Every case builds a sibling folder under root, and
  // the good folder is restored before the final bring-up.
  const std::string good = getenv("KQDRV_LOCK_DIR");
  const std::string root = good + "-untrusted";
  const struct {
    const char* name;
    std::function<std::string()> arrange;  // the lock folder to use
    const char* reason;
  } cases[] = {
      {"folder open to all, not sticky",
       [&] {
         const std::string d = root + "/open";
         fs::create_directories(d);
         // Permissions are set after creation because create_directories applies the umask. 0777
         // leaves the folder writable by all with no sticky bit.
         chmod(d.c_str(), 0777);
         return d;
       },
       "is writable by others without the sticky bit"},
      {"lock file is a FIFO",
       [&] {
         const std::string d = root + "/fifo";
         fs::create_directories(d);
         // The expected reasons show the lock Global\KQDrv2006ACCESSA stored as the file
         // Global_KQDrv2006ACCESSA inside the folder.
         mkfifo((d + "/Global_KQDrv2006ACCESSA").c_str(), 0600);
         return d;
       },
       "lock file Global_KQDrv2006ACCESSA is not a plain file"},
      {"lock file is a folder",
       [&] {
         const std::string d = root + "/dir";
         fs::create_directories(d + "/Global_KQDrv2006ACCESSA");
         return d;
       },
       "lock file Global_KQDrv2006ACCESSA is not a plain file"},
      {"folder of another user",
       [&] {
         const std::string d = root + "/stranger";
         fs::create_directories(d);
         // Giving the folder to another uid needs root. An empty path tells the loop to skip this
         // case.
         if (geteuid() != 0 || chown(d.c_str(), 54321, static_cast<gid_t>(-1)) != 0)
           return std::string();
         return d;
       },
       "belongs to another user"},
  };
  // ran is indexed by case position (&c - cases), so the trace check below skips the cases that
  // never ran.
  std::vector<bool> ran;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = c.arrange();
    ran.push_back(!dir.empty());
    if (dir.empty()) continue;  // not root: a folder cannot be given away
    // Each InitializeScanner call here is expected to use the folder just placed in
    // KQDRV_LOCK_DIR.
    setenv("KQDRV_LOCK_DIR", dir.c_str(), 1);
    EXPECT_EQ(InitializeScanner(), 0);
    int32_t code = 0;
    uint8_t status = 0;
    GetLastStatusCode(0, &code);
    GetScannerStatus(0, 0, 0, &status);
    EXPECT_EQ(code, 2023);
    EXPECT_EQ(status, 250);
  }
  setenv("KQDRV_LOCK_DIR", good.c_str(), 1);
  // Bring-up succeeds again with the good folder, so none of the refusals left anything that
  // blocks a later start.
  EXPECT_EQ(InitializeScanner(), 1);
  const auto log = StopAndReadLog();
  fs::remove_all(root);
  for (const auto& c : cases) {
    if (!ran[&c - cases]) continue;
    bool traced = false;
    // A case counts as traced only if a single log line holds both the fixed refusal prefix and
    // that case's own reason.
    for (const std::string& l : log)
      traced |= l.find("Device lock Global\\KQDrv2006ACCESSA refused: ") != std::string::npos &&
                l.find(c.reason) != std::string::npos;
    EXPECT_TRUE(traced) << c.name;
  }
}
#endif

TEST_F(MoreDeviceExports, FlashWriteChunks) {
  Start();
  // 0x10001 bytes are split into chunks of 0x8000: two full ones and a last chunk of 1 byte. The
  // lengths appear as 0x00 0x80 0x00 and 0x00 0x00 0x01, and the 7 passed in appears in byte 5.
  Bytes data(0x10001);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13);
  ASSERT_EQ(WriteFlashRAMData(data.data(), static_cast<uint32_t>(data.size()), 7), 1);
  EXPECT_EQ(Commands(), (std::vector<Bytes>{Cdb({0x2A, 0, 0x86, 0, 0, 7, 0, 0x80, 0}),
                                           Cdb({0x2A, 0, 0x86, 0, 0, 7, 0, 0x80, 0}),
                                           Cdb({0x2A, 0, 0x86, 0, 0, 7, 0, 0, 1})}));
  // The call log keeps the first bytes of each transfer: each chunk starts where it should.
  const auto sent = SentData();
  ASSERT_EQ(sent.size(), 3u);
  // These are the data offsets each logged transfer must start at. Only the bytes the log kept are
  // compared.
  const size_t starts[] = {0, 0x8000, 0x10000};
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_FALSE(sent[i].empty());
    EXPECT_TRUE(std::equal(sent[i].begin(), sent[i].end(), data.begin() + starts[i])) << i;
  }
  FailCommand(0x2A, 0x86, 2);
  // With a fault injected on the 0x86 write, the whole call returns 0 and is traced with ret=0.
  EXPECT_EQ(WriteFlashRAMData(data.data(), static_cast<uint32_t>(data.size()), 7), 0);
  EXPECT_TRUE(HasLine(StopAndReadLog(), "<= WriteFlashRAMData ret=0"));
}

// ---- Firmware download ----

std::string WriteFile(const std::string& folder, size_t size) {
  // folder must already end in a path separator, since the name is simply appended.
  const std::string path = folder + "fw.bin";
  std::ofstream f(path, std::ios::binary);
  // Byte i is i*7+1 truncated to a byte, giving the device chunks known content to be compared
  // against.
  for (size_t i = 0; i < size; ++i) f.put(static_cast<char>(i * 7 + 1));
  return path;
}

// Each reading of the clock moves it on a second, so a give-up after 10 s is reached at once.
uint64_t g_fakeMs = 0;
uint64_t FakeMonotonic() { return g_fakeMs += 1000; }

class FirmwareDownload : public DriverOnSim {
 protected:
  void TearDown() override {
    // The real clock is restored before the base teardown, so a fake clock installed by a test
    // does not outlive it.
    plat::SetTimeSourcesForTest({});
    DriverOnSim::TearDown();
  }
  // The vendor calls of the download (codes 3-6), as (call, code, count).
  std::vector<std::tuple<sim::Fn, int, uint32_t>> Calls() const {
    std::vector<std::tuple<sim::Fn, int, uint32_t>> out;
    // Only vendor get and set calls with code 3 or above are kept, as (call, code, count).
    for (const sim::CallRecord& r : bus_->Log())
      if ((r.fn == sim::Fn::VenderCmdSetData || r.fn == sim::Fn::VenderCmdGetData) &&
          r.code >= 3)
        out.emplace_back(r.fn, r.code, r.count);
    return out;
  }
  // Returns the short status and the long code, read through the two status exports.
  std::pair<int32_t, int32_t> Pair() const {
    uint8_t s = 0;
    int32_t l = 0;
    GetScannerStatus(0, 0, 0, &s);
    GetLastStatusCode(0, &l);
    return {s, l};
  }
};

TEST_F(FirmwareDownload, WritesChunkByChunk) {
  sim::Scenario s = sim::Scenario::Default();
  s.devices[0].firmwareBusyPolls = 2;
  Start(s);
  const std::string path = WriteFile(folder_, 65536 + 100);
  ASSERT_EQ(DownLoadFirmware(path.c_str()), 1);
  using F = sim::Fn;
  const F G = F::VenderCmdGetData, S = F::VenderCmdSetData;
  // Each chunk runs as code-3 polls, a code-5 get, a code-4 address set, a code-5 data set and a
  // code-6 get. With firmwareBusyPolls = 2 the second chunk waits through three code-3 polls, and
  // one code-6 set ends the download. The last chunk is sent as 4096 bytes though only 100 remain.
  EXPECT_EQ(Calls(), (std::vector<std::tuple<F, int, uint32_t>>{
                         {G, 3, 16}, {G, 5, 16}, {S, 4, 4}, {S, 5, 65536}, {G, 6, 16},
                         {G, 3, 16}, {G, 3, 16}, {G, 3, 16}, {G, 5, 16}, {S, 4, 4},
                         {S, 5, 4096}, {G, 6, 16}, {S, 6, 4}}));
  std::ifstream f(path, std::ios::binary);
  const Bytes file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  OnDevice([&](sim::Device& d) {
    const auto& chunks = d.FirmwareChunks();
    ASSERT_EQ(chunks.size(), 2u);
    // The two chunk addresses are 0x10000 apart, matching the 65536-byte first chunk.
    EXPECT_EQ(chunks.at(0x4000), Bytes(file.begin(), file.begin() + 65536));
    Bytes last(file.begin() + 65536, file.end());
    last.resize(4096, 0);  // the spare bytes are zeros
    EXPECT_EQ(chunks.at(0x14000), last);
    EXPECT_TRUE(d.FirmwareEnded());
  });
  const auto log = StopAndReadLog();
  EXPECT_TRUE(HasLine(log, "Update FW 0 1 40 0 81920"));
  EXPECT_TRUE(HasLine(log, "pDownLoadFirmwareStage->VenderCmd_GetData 2"));
  EXPECT_TRUE(HasLine(log, "<= DownLoadFirmware ret=1"));
}

TEST_F(FirmwareDownload, TerminateDriverWaitsForARunningDownload) {
  sim::Scenario s = sim::Scenario::Default();
  s.devices[0].firmwareBusyPolls = 10;  // after the first chunk the chip is busy a while
  Start(s);
  const std::string path = WriteFile(folder_, 65536 + 100);
  // The download runs on its own thread so TerminateDriver can be called while it is in progress.
  auto download = std::async(std::launch::async, [&] { return DownLoadFirmware(path.c_str()); });
  // Once the first chunk is written, end the driver beside the download.
  auto chunkWritten = [&] {
    for (const sim::CallRecord& r : bus_->Log())
      if (r.fn == sim::Fn::VenderCmdSetData && r.code == 5) return true;
    return false;
  };
  while (!chunkWritten()) plat::SleepMs(1);
  EXPECT_EQ(TerminateDriver(), 1);
  // This tells the fixture the driver has already been ended.
  started_ = false;
  // The driver was not taken away under the download: by the time TerminateDriver returns the
  // device has the whole download (the download's own thread may still be on its way out).
  OnDevice([&](sim::Device& d) {
    EXPECT_EQ(d.FirmwareChunks().size(), 2u);
    EXPECT_TRUE(d.FirmwareEnded());
  });
  // get() also waits for the async thread; the download still reports success.
  EXPECT_EQ(download.get(), 1);
}

TEST_F(FirmwareDownload, FaultsFailCleanly) {
  struct Case {
    const char* name;
    bool noFile;
    sim::CallFault fault;  // first = 0: none
    bool neverDone;
    int32_t result;
    size_t chunks;  // written chunks
  } cases[] = {
      {"missing file", true, {sim::Fn::VenderCmdSetData, 4, 0, 0}, false, 0, 0},
      {"address refused", false, {sim::Fn::VenderCmdSetData, 4, 2, 1}, false, 0, 1},
      {"chunk lost, chip reports it written", false, {sim::Fn::VenderCmdSetData, 5, 1, 1},
       false, 1, 1},
      {"chunk lost, never completed", false, {sim::Fn::VenderCmdSetData, 5, 1, 1}, true, 0, 0},
      {"end lost, never completed", false, {sim::Fn::VenderCmdSetData, 6, 1, 1}, true, 0, 2},
      {"last busy poll fails", false, {sim::Fn::VenderCmdGetData, 3, 2, 1}, false, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Scenario s = sim::Scenario::Default();
    s.devices[0].firmwareNeverDone = c.neverDone;
    Start(s);
    plat::TimeSources t;
    // Every clock reading moves on a second, so a case whose chip never finishes reaches its
    // give-up at once.
    t.monotonicMs = &FakeMonotonic;
    plat::SetTimeSourcesForTest(t);
    if (c.fault.first) {
      OnDevice([&](sim::Device& d) {
        sim::CallFault f = c.fault;
        // The fault index is shifted past calls made before the download. For example, first 2 on
        // code 4 fails the second address set, after one chunk was written.
        f.first += d.CallCount(f.fn, f.code);
        d.Config().callFaults.push_back(f);
      });
    }
    // none.bin is never created. 65536 + 1 bytes give two chunks.
    const std::string path = c.noFile ? folder_ + "none.bin" : WriteFile(folder_, 65536 + 1);
    EXPECT_EQ(DownLoadFirmware(path.c_str()), c.result);
    // Every failing case must leave short status 152 with long code 2006.
    if (c.result == 0) EXPECT_EQ(Pair(), std::make_pair(152, 2006));
    OnDevice([&](sim::Device& d) { EXPECT_EQ(d.FirmwareChunks().size(), c.chunks); });
    // The real clock is restored and the driver stopped, so each case starts from a fresh Start.
    plat::SetTimeSourcesForTest({});
    Stop();
  }
}

}  // namespace
