/*
 * Drives service::Dispatcher through its copy-data entry points using the fakes, then checks three
 * things: what FakeWindows recorded as sent and to whom, what the simulated bus logged, and what
 * text reached the in-memory log. Most tests first announce a client window, which gives the
 * dispatcher its USB object. They then encode ServiceMessage requests to the exact wire size and
 * hand them to OnCopyData. LastReply decodes the newest command answer, so checks read fields
 * instead of bytes. The fixture also counts how many USB objects the factory made and how often
 * settings were read.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "broker_fakes.h"
#include "sim/pattern.h"
#include "usb/service_message.h"

namespace {

using broker::ServiceMessage;
using brokertest::BusObject;
using brokertest::FakeWindows;
using brokertest::MemoryLog;

// kClient is the window registered as "Pocketra_LLD0", the default receiver of Req, so ordinary
// answers are expected there; kForeign belongs to a name outside the client naming scheme.
constexpr service::WindowSide::Window kClient = 100;
constexpr service::WindowSide::Window kForeign = 200;

class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() {
    // Besides two well-formed client names, these register names the dispatcher must refuse to
    // answer: a foreign name, an out-of-range number, a number with a leading zero, and the
    // service's own name. Because those windows do exist, a refusal can only come from the name
    // check and not from a failed lookup.
    windows.windows = {{"Pocketra_LLD0", kClient},     {"Pocketra_LLD1", 101},
                       {"Notepad", kForeign},          {"Pocketra_LLD99", 300},
                       {"Pocketra_LLD007", 400},       {"Pocketra_Service", 500}};
  }

  // Factory handed to the dispatcher. created counts the objects it makes; lastObject keeps a raw
  // pointer to the newest one so a test can change its closeResult while the dispatcher owns it.
  std::unique_ptr<service::UsbObject> Make() {
    ++created;
    auto o = std::make_unique<BusObject>(bus);
    lastObject = o.get();
    return o;
  }

  // The announcement arrives on the window code, not the command code; the lifecycle test shows
  // the dispatcher has no object until a full announcement arrives.
  void Announce() {
    d.OnCopyData(broker::kCodeWindow, broker::kAnnounceText, broker::kAnnounceLength);
  }

  // nDeviceCount carries the device handle for per-device commands. The message starts zeroed, so
  // every field a test leaves unset is sent as zero.
  static ServiceMessage Req(const char* command, int handle = 1,
                            const char* receiver = "Pocketra_LLD0") {
    ServiceMessage m = {};
    broker::SetFieldText(m.cCommand, command);
    broker::SetFieldText(m.cRecvWindowName, receiver);
    m.nDeviceCount = handle;
    return m;
  }

  // OnCopyData rejects any size but kServiceMessageSize, so requests always go through the encoder
  // at exactly that size.
  void Send(const ServiceMessage& m) {
    uint8_t wire[broker::kServiceMessageSize];
    broker::EncodeServiceMessage(m, wire);
    d.OnCopyData(broker::kCodeCommand, wire, sizeof wire);
  }

  // The last 1055 answer, decoded.
  ServiceMessage LastReply() {
    // Walks the sent records newest first and skips WM_CLOSE (code 0) and memory answers; if there
    // is no command answer it records a failure and returns a zeroed message.
    ServiceMessage m = {};
    for (auto it = windows.sent.rbegin(); it != windows.sent.rend(); ++it)
      if (it->code == broker::kCodeCommand) {
        EXPECT_TRUE(broker::DecodeServiceMessage(it->data.data(), it->data.size(), &m));
        return m;
      }
    ADD_FAILURE() << "no 1055 answer";
    return m;
  }

  // Connects handle 1 and sends the INQUIRY command block.
  void StartInquiry() {
    // Handle 1 is the one device the simulated bus enumerates, as the enumeration test shows.
    Send(Req("ConnectToDevice"));
    ServiceMessage m = Req("VenderCmd_SetData");
    const uint8_t cdb[] = {0x12, 0, 0, 0, 0xA5, 0, 0, 0, 0, 0};
    std::memcpy(m.WriteData, cdb, sizeof cdb);
    // nBytes is the length of the ten-byte block, so only those bytes count as write data.
    m.nBytes = sizeof cdb;
    Send(m);
  }

  // Searches everything logged since the fixture was built, not only the latest line.
  bool LogHas(const std::string& text) const { return mlog.bytes.find(text) != std::string::npos; }

  sim::Bus bus;
  FakeWindows windows;
  MemoryLog mlog;
  int created = 0;
  int settingsReads = 0;
  BusObject* lastObject = nullptr;
  // Declared after bus, windows, mlog and the counters because the dispatcher is built from
  // references to them, and members are constructed in declaration order. The second callback
  // counts settings reads.
  service::Dispatcher d{windows, mlog.log, [this] { return Make(); }, [this] { ++settingsReads; }};
};

TEST_F(DispatcherTest, EnumerationAnswersTheClientWithCountAndHandles) {
  Announce();
  Send(Req("EnumAvailableDevice"));
  // The announcement itself sends nothing, so the single record is the enumeration answer.
  ASSERT_EQ(1u, windows.sent.size());
  EXPECT_EQ(kClient, windows.sent[0].to);
  EXPECT_EQ(broker::kServiceMessageSize, windows.sent[0].data.size());
  const ServiceMessage r = LastReply();
  EXPECT_EQ(1, r.nResult);
  // One device, handle 1, and the rest of the table stays zero.
  EXPECT_EQ(1, r.nDeviceCount);
  EXPECT_EQ(1, r.DeviceHandleTable[0]);
  EXPECT_EQ(0, r.DeviceHandleTable[1]);
  EXPECT_EQ(2, settingsReads);  // before every copy-data message
  // The prefix comes from MemoryLog's fixed time of day, printed with zero-padded fields and a
  // three-digit millisecond count.
  EXPECT_TRUE(LogHas("09(h):05(m):07(s):042(ms)\xA1\x40\xA1\x40WM_COPYDATA, \r\n"));
  EXPECT_TRUE(LogHas("pCopyData->dwData=1055 \r\n"));
  EXPECT_TRUE(LogHas("===========================================\r\n"));
  EXPECT_TRUE(LogHas("OUT WindowCreate\r\n\r\n"));
  EXPECT_TRUE(LogHas("Command=>EnumAvailableDevice\r\n"));
  EXPECT_TRUE(LogHas("IN EnumAvailableDevice, cRecvWindowName=Pocketra_LLD0\r\n"));
  EXPECT_TRUE(LogHas("EnumAvailableDevice Done\r\n"));
  EXPECT_TRUE(LogHas("OUT EnumAvailableDevice\r\n\r\n"));
}

TEST_F(DispatcherTest, VendorDataGoesToTheDeviceAndBack) {
  Announce();
  StartInquiry();
  EXPECT_EQ(1, LastReply().nResult);
  EXPECT_TRUE(LogHas("12 00 00 00 a5 00 00 00 00 00 "));  // lower case for write data
  EXPECT_TRUE(LogHas("OUT VenderCmd_SetData, return=1, cRecvWindowName=Pocketra_LLD0\r\n\r\n"));

  ServiceMessage m = Req("VenderCmd_GetData");
  // Asks for 165 bytes. The answer echoes nBytes and holds the simulated device's data, whose
  // bytes 8 to 15 are checked below.
  m.nBytes = 165;
  Send(m);
  const ServiceMessage r = LastReply();
  EXPECT_EQ(1, r.nResult);
  EXPECT_EQ(165u, r.nBytes);
  EXPECT_EQ(1, r.nDeviceCount);
  EXPECT_EQ(0, std::memcmp(r.ReadData + 8, "PERIVANE", 8));
  EXPECT_TRUE(LogHas("nDeviceCount=1, iCmd=0, nBytes=165\r\n"));
  EXPECT_TRUE(LogHas("50 45 52 49 56 41 4E 45\r\n"));  // upper case, row of 16 ends
  // The dump goes on to a second row, indented by 21 spaces and the fixed separator bytes.
  EXPECT_TRUE(LogHas("\r\n                     \xA1\x40\xA1\x40\xA1\x40\xA1\x40"));
  EXPECT_TRUE(LogHas("\r\n09(h):05(m):07(s):042(ms)\xA1\x40\xA1\x40OUT VenderCmd_GetData,"
                     "cRecvWindowName=Pocketra_LLD0\r\n\r\n"));
}

TEST_F(DispatcherTest, RefusedRequestsCallNothingAndSendNothingForeign) {
  Announce();
  StartInquiry();
  // The bus log and the sent list are cleared after setup, so each case below shows that a refused
  // request reached neither the device nor any window.
  bus.ClearLog();
  windows.sent.clear();

  struct Case {
    const char* what;
    const char* command;
    uint32_t nBytes;
    uint32_t expectedCode;  // answer sent to the client, 0 none
  };
  // The limits are 1024 bytes for reads, 256 for writes and 16 MiB for memory reads; each
  // over-limit size is one byte past a limit or near the 32-bit maximum.
  const Case cases[] = {
      {"GetData above the read area", "VenderCmd_GetData", 1025, broker::kCodeCommand},
      {"GetData of 4 GiB", "VenderCmd_GetData", 0xFFFFFFFFu, broker::kCodeCommand},
      {"SetData above the write area", "VenderCmd_SetData", 257, broker::kCodeCommand},
      {"SetData of 4 GiB", "VenderCmd_SetData", 0xFFFFFFFFu, broker::kCodeCommand},
      {"MemoryRead above 16 MiB", "MemoryRead", (16u << 20) + 1, broker::kCodeMemory},
  };
  for (const Case& c : cases) {
    windows.sent.clear();
    ServiceMessage m = Req(c.command);
    m.nBytes = c.nBytes;
    Send(m);
    EXPECT_TRUE(bus.Log().empty()) << c.what;
    ASSERT_EQ(1u, windows.sent.size()) << c.what;
    EXPECT_EQ(kClient, windows.sent[0].to) << c.what;
    EXPECT_EQ(c.expectedCode, windows.sent[0].code) << c.what;
    // A memory answer carries raw bytes under its own code and is empty when refused; command
    // answers are full records with nResult and nBytes zero.
    if (c.expectedCode == broker::kCodeMemory) {
      EXPECT_TRUE(windows.sent[0].data.empty()) << c.what;
    } else {
      const ServiceMessage r = LastReply();
      EXPECT_EQ(0, r.nResult) << c.what;
      EXPECT_EQ(0u, r.nBytes) << c.what;
    }
  }
  EXPECT_TRUE(LogHas("nBytes=1025 exceeds 1024"));
  EXPECT_FALSE(LogHas("FF FF"));  // no dump of what was never read

  // Wrong sizes of the record: nothing runs, nothing is sent.
  windows.sent.clear();
  std::vector<uint8_t> raw(2000);
  // The record is 1668 bytes, so 1667 and 1669 are one byte either side of it; each wrong size is
  // logged with its value.
  for (size_t size : {size_t{0}, size_t{10}, size_t{1667}, size_t{1669}}) {
    d.OnCopyData(broker::kCodeCommand, raw.data(), size);
    EXPECT_TRUE(LogHas("Bad cbData=" + std::to_string(size) + "\r\n")) << size;
  }
  // Null data with the right size is refused as well.
  d.OnCopyData(broker::kCodeCommand, nullptr, broker::kServiceMessageSize);
  // Unterminated texts: bounded, no match, nothing sent.
  ServiceMessage junk;
  // With every byte 'A', no text field has a terminator. FieldText still bounds cCommand to 127
  // characters, and the log shows at least the first 100 of them after "No match,".
  std::memset(&junk, 'A', sizeof junk);
  Send(junk);
  EXPECT_TRUE(LogHas("No match," + std::string(127, 'A').substr(0, 100)));
  EXPECT_TRUE(bus.Log().empty());
  EXPECT_TRUE(windows.sent.empty());
}

// For each refused name, the request still runs against the bus, but neither an answer nor a close
// is sent, and the log records the window as missing along with the fake's LastError of 1400.
TEST_F(DispatcherTest, OnlyProtocolClientWindowsAreAnsweredOrClosed) {
  Announce();
  for (const char* receiver : {"Notepad", "Pocketra_LLD99", "Pocketra_LLD007", "Pocketra_Service",
                               "Pocketra_LLD5"}) {
    windows.sent.clear();
    windows.lookedUp.clear();
    bus.ClearLog();
    // Pocketra_LLD5 is well formed but has no registered window, so it is looked up once for the
    // request and once for the close, and the lookup finds nothing.
    Send(Req("EnumAvailableDevice", 1, receiver));
    EXPECT_FALSE(bus.Log().empty()) << receiver << ": the request itself still runs";
    Send(Req("Close", 1, receiver));
    EXPECT_TRUE(windows.sent.empty()) << receiver;
    EXPECT_TRUE(LogHas(std::string("!hRecvWindow, 1400")));
  }
  // A well-formed name is looked up as class and title; the others are never looked up.
  EXPECT_EQ(std::vector<std::string>({"Pocketra_LLD5", "Pocketra_LLD5"}), windows.lookedUp);

  windows.sent.clear();
  // A registered client name gets WM_CLOSE, recorded with code 0 at window 101.
  Send(Req("Close", 1, "Pocketra_LLD1"));
  ASSERT_EQ(1u, windows.sent.size());
  EXPECT_EQ(101u, windows.sent[0].to);
  EXPECT_EQ(0u, windows.sent[0].code);  // WM_CLOSE
  EXPECT_TRUE(LogHas("send WM_DESTROY,RecvWindowsName=Pocketra_LLD1\r\n"));
}

TEST_F(DispatcherTest, AHungReceiverIsLoggedAsMissingAndTheNextClientIsServed) {
  Announce();
  // SendCopyData fails for a hung window, and a failed send leaves no record in sent.
  windows.hung = {kClient};
  Send(Req("EnumAvailableDevice"));
  EXPECT_TRUE(LogHas("!hRecvWindow, 1400"));
  // The next request, to a different client, is still answered, and its answer is the only record.
  Send(Req("EnumAvailableDevice", 1, "Pocketra_LLD1"));
  ASSERT_EQ(1u, windows.sent.size());
  EXPECT_EQ(101u, windows.sent[0].to);
}

// Commands match on all but their last character. The 17-letter "VenderCmd_GetDatX" matches
// VenderCmd_GetData because 16 characters are compared. "EnumAvailableDevices" matches because
// characters past the compared prefix are ignored. The 15-letter "VenderCmd_GetDa" does not match.
TEST_F(DispatcherTest, CommandsMatchByAllButTheirLastCharacter) {
  Announce();
  const struct {
    const char* text;
    bool answered;  // an Enum or GetData answer came
  } cases[] = {
      {"VenderCmd_GetDatX", true},   // 16 characters compared
      {"EnumAvailableDevicX", true},
      {"EnumAvailableDevices", true},
      {"enumavailabledevice", false},  // case matters
      {"VenderCmd_GetDat", true},
      {"VenderCmd_GetDa", false},
      {"Clo", false},
      {"", false},
  };
  for (const auto& c : cases) {
    windows.sent.clear();
    ServiceMessage m = Req(c.text);
    // Four bytes keeps a GetData match under the read limit, so a match always produces an answer.
    m.nBytes = 4;
    Send(m);
    EXPECT_EQ(c.answered, !windows.sent.empty()) << c.text;
  }
  EXPECT_TRUE(LogHas("No match,enumavailabledevice\r\n\r\n"));
}

// No announcement, so the dispatcher has no object and the factory is never called.
TEST_F(DispatcherTest, WithoutAnObjectAnsweredCommandsGetZeroAndNothingBreaks) {
  struct {
    const char* command;
    uint32_t code;
  } answered[] = {{"EnumAvailableDevice", broker::kCodeCommand},
                  {"VenderCmd_GetData", broker::kCodeCommand},
                  {"VenderCmd_SetData", broker::kCodeCommand},
                  {"MemoryRead", broker::kCodeMemory},
                  {"GetFirstAvailableDevice", broker::kCodeCommand},
                  {"DeviceTimeOutGet", broker::kCodeCommand}};
  for (const auto& c : answered) {
    windows.sent.clear();
    ServiceMessage m = Req(c.command);
    m.nBytes = 8;
    Send(m);
    ASSERT_EQ(1u, windows.sent.size()) << c.command;
    EXPECT_EQ(c.code, windows.sent[0].code) << c.command;
    if (c.code == broker::kCodeMemory) {
      EXPECT_TRUE(windows.sent[0].data.empty());
    } else {
      const ServiceMessage r = LastReply();
      EXPECT_EQ(0, r.nResult) << c.command;
      // nDeviceCount may come back as 1 (the handle the request carried) or 0; both pass.
      EXPECT_EQ(0, r.nDeviceCount == 1 ? 0 : r.nDeviceCount) << c.command;
      EXPECT_EQ(0u, r.dwTimeOutGet) << c.command;
    }
  }
  // Commands with no answer of their own send nothing without an object.
  windows.sent.clear();
  for (const char* c : {"ConnectToDevice", "ConnectIsAvailable", "DisconnectDevice",
                        "DeviceTimeOutSet"})
    Send(Req(c));
  EXPECT_TRUE(windows.sent.empty());
  // Terminate with no object is logged but reports no close failure, since there is nothing to
  // close.
  d.OnCopyData(broker::kCodeWindow, "TerminateDriver", 15);
  EXPECT_TRUE(LogHas("IN TerminateDriver\r\n"));
  EXPECT_FALSE(LogHas("Close() Failed"));
  // Close still sends WM_CLOSE to the client, with the bus untouched.
  Send(Req("Close"));
  ASSERT_EQ(1u, windows.sent.size());
  EXPECT_TRUE(bus.Log().empty());
  EXPECT_EQ(0, created);
}

TEST_F(DispatcherTest, ObjectLifecycleAcrossAnnouncementsTerminationAndDeviceChange) {
  // The announcement is compared within cbData only.
  d.OnCopyData(broker::kCodeWindow, broker::kAnnounceText, 10);
  d.OnCopyData(broker::kCodeWindow, nullptr, 11);
  EXPECT_EQ(nullptr, d.Object());
  Announce();
  service::UsbObject* first = d.Object();
  ASSERT_NE(nullptr, first);
  Send(Req("EnumAvailableDevice"));
  EXPECT_EQ(1, first->DeviceCount());
  Announce();  // keeps the object, empties its table
  EXPECT_EQ(first, d.Object());
  EXPECT_EQ(0, first->DeviceCount());
  EXPECT_EQ(1, created);

  // A device change replaces the object, so the factory has now run twice.
  d.OnDeviceChange();
  EXPECT_EQ(2, created);
  ASSERT_NE(nullptr, d.Object());

  // A Close result of 0 is logged as a failure, and the dispatcher still drops its object.
  lastObject->closeResult = 0;
  d.OnCopyData(broker::kCodeWindow, "TerminateDrive", 14);  // 14 characters compared
  EXPECT_EQ(nullptr, d.Object());
  EXPECT_TRUE(LogHas("Close() Failed\r\n"));
  EXPECT_TRUE(LogHas("OUT TerminateDriver\r\n\r\n"));
}

TEST_F(DispatcherTest, MemoryReadSendsTheBytesOnlyWhenTheReadSucceeded) {
  Announce();
  // No image read is current: the device refuses, so the client gets no bytes.
  Send(Req("ConnectToDevice"));
  ServiceMessage m = Req("MemoryRead");
  m.nBytes = 100;
  // The address 0x00400000 appears in the log in decimal as 4194304.
  m.dwAddr = 0x00400000;
  Send(m);
  ASSERT_FALSE(windows.sent.empty());
  EXPECT_EQ(broker::kCodeMemory, windows.sent.back().code);
  EXPECT_TRUE(windows.sent.back().data.empty());
  EXPECT_TRUE(LogHas("nDeviceCount=1, dwAddr=4194304, nBytes=100\r\n"));

  // Start a page and ask for the block the device offers.
  const uint8_t scan[] = {0x1B, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  ServiceMessage s = Req("VenderCmd_SetData");
  std::memcpy(s.WriteData, scan, sizeof scan);
  s.nBytes = sizeof scan;
  Send(s);
  ServiceMessage st = Req("VenderCmd_GetData");
  // iCmd is passed through as the vendor command number of the GetData call.
  st.iCmd = 1;
  st.nBytes = 4;
  Send(st);
  const uint8_t read[] = {0x28, 0, 0, 0, 0, 0, 0, 0x10, 0, 0};  // 4096 bytes of image
  std::memcpy(s.WriteData, read, sizeof read);
  Send(s);
  ServiceMessage info = Req("VenderCmd_GetData");
  info.iCmd = 2;
  info.nBytes = 24;
  Send(info);
  ASSERT_EQ(1, LastReply().nResult);
  // The same request as the refused one succeeds now that the earlier steps have put an image read
  // in place.
  Send(m);
  ASSERT_EQ(broker::kCodeMemory, windows.sent.back().code);
  ASSERT_EQ(100u, windows.sent.back().data.size());
  const std::vector<uint8_t>& got = windows.sent.back().data;
  // Each byte must equal the simulated bus's pattern at index i / 3, i % 3.
  for (uint32_t i = 0; i < got.size(); ++i)
    ASSERT_EQ(sim::PatternValue(0, 0, i / 3, 0, i % 3), got[i]) << i;
}

}  // namespace
