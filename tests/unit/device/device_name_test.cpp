/*
 * Checks conversion between device records and colon-separated names. BuildDeviceName writes a
 * record's name, ToDeviceInfo copies a record and rebuilds the name, and ParseDeviceName turns a
 * name into a ModelEntry pattern. MatchDevice then compares that pattern with a record, and
 * GetDeviceDisplayName formats the pattern for display. The helpers build zero-filled records of
 * each kind, and a round trip checks that a built name parses back to a pattern that matches its
 * own record.
 */
#include "device/device_name.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// strcpy, so the serial must fit szSerial with its terminator.
DeviceRecord UsbRecord(uint16_t vid, uint16_t pid, const char* serial = "") {
  DeviceRecord r{};
  r.kind = DEVICE_USB;
  r.id.usb.wVendorId = vid;
  r.id.usb.wProductId = pid;
  std::strcpy(r.szSerial, serial);
  return r;
}

// The first text is copied without a terminator, at most 8 bytes, so an 8-character text fills the
// field completely.
DeviceRecord TextRecord(int32_t kind, const char* first, const char* second, const char* serial = "") {
  DeviceRecord r{};
  r.kind = kind;
  std::memcpy(r.id.text.szFirst, first, std::min<size_t>(std::strlen(first), 8));
  std::strcpy(r.id.text.szSecond, second);
  std::strcpy(r.szSerial, serial);
  return r;
}

DeviceRecord TcpRecord(const uint8_t (&octets)[4], uint16_t port, const char* vendor,
                       const char* product) {
  DeviceRecord r{};
  r.kind = DEVICE_TCPIP;
  std::memcpy(r.id.tcp.abyAddress, octets, 4);
  r.id.tcp.wPort = port;
  std::strcpy(r.szVendor, vendor);
  std::strcpy(r.szProduct, product);
  return r;
}

// Takes the record by value and fills szName with 'x' first, so the result proves the build
// overwrote the field and terminated it inside the field.
std::string Built(DeviceRecord r) {
  std::memset(r.szName, 'x', sizeof r.szName);  // the build must overwrite stale text
  BuildDeviceName(r);
  EXPECT_NE(std::memchr(r.szName, 0, sizeof r.szName), nullptr);
  return r.szName;
}

ModelEntry Parsed(const char* text) {
  ModelEntry e;
  ParseDeviceName(e, text);
  return e;
}

// Reads at most 8 bytes, since a full first text has no terminator.
std::string First(const ModelEntry& e) { return std::string(e.id.text.szFirst, strnlen(e.id.text.szFirst, 8)); }

TEST(BuildDeviceName, FormOfEachKind) {
  DeviceRecord dual{};
  dual.kind = DEVICE_DUALUSB;
  dual.id.usb = {0x1, 0x2, 0xABCD, 0xEF};
  const struct {
    DeviceRecord record;
    const char* name;
  } cases[] = {
      {UsbRecord(0x12, 0xAB, "S1"), "usb:0x0012:0x00AB:S1"},
      {UsbRecord(0x3A53, 0x0305), "usb:0x3A53:0x0305"},
      {TextRecord(DEVICE_SCSI, "VEND", "PROD", "7"), "scsi:VEND:PROD:7"},
      {TextRecord(DEVICE_FIREWIRE, "VEND", "PROD"), "scsi:VEND:PROD"},
      {dual, "dualusb:0x0001:0x0002:0xABCD:0x00EF"},
      {TcpRecord({192, 168, 1, 20}, 5000, "KQ", "RM305"), "tcpip:192.168.1.20:5000:KQ:RM305"},
      {TextRecord(DEVICE_VIRTUAL, "NAME", "X", "S9"), "virtual::NAME:X:S9"},
      // An 8-character first text fills its field without a terminator.
      {TextRecord(DEVICE_VIRTUAL, "ABCDEFGH", "SECOND"), "virtual::ABCDEFGH:SECOND"},
      {TextRecord(DEVICE_NONE, "A", "B", "SER"), "???"},
      {TextRecord(0x77, "A", "B", "SER"), "???"},
  };
  for (const auto& c : cases) EXPECT_EQ(Built(c.record), c.name) << c.name;
}

TEST(BuildDeviceName, LongTextsStayInsideTheNameField) {
  DeviceRecord r{};
  r.kind = DEVICE_TCPIP;
  std::memset(r.szVendor, 'V', sizeof r.szVendor);    // no terminator anywhere
  std::memset(r.szProduct, 'P', sizeof r.szProduct);
  std::memset(r.szSerial, 'S', sizeof r.szSerial);
  const std::string name = Built(r);
  EXPECT_EQ(name.size(), sizeof r.szName - 1);
  EXPECT_EQ(name.substr(0, 18), "tcpip:0.0.0.0:0:VV");
  EXPECT_EQ(name.find('P'), 16u + 64 + 1);
  EXPECT_EQ(name.back(), 'S');
}

// info starts as 0xEE bytes, so any byte the copy skipped would show. Bytes 256 to 1023 must equal
// the record's, the name is rebuilt in info, and the record keeps "stale".
TEST(ToDeviceInfo, CopiesTheFirstKilobyteAndRebuildsTheName) {
  DeviceRecord r = UsbRecord(0x3A53, 0x0305, "SN42");
  std::strcpy(r.szName, "stale");
  std::strcpy(r.szVendor, "KQ");
  r.byScanMethods = 0x91;
  std::strcpy(r.szLockName, "lock");
  DeviceInfo info;
  std::memset(&info, 0xEE, sizeof info);
  ToDeviceInfo(r, &info);
  EXPECT_STREQ(info.szName, "usb:0x3A53:0x0305:SN42");
  EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t*>(&info) + 256,
                        reinterpret_cast<const uint8_t*>(&r) + 256, 1024 - 256),
            0);
  EXPECT_STREQ(r.szName, "stale");
}

// The kind is matched without regard to case. Numbers may be hex, decimal, or octal with a leading
// 0, and a value wider than 16 bits keeps its low 16 bits. tcpip stores neither address nor port,
// and virtual ignores its second part. An unknown kind or a text without a colon gives kind none,
// with the first part as the serial. Every parse sets szName to "?" and pfnCreate to null.
TEST(ParseDeviceName, KindsIdsTextsAndSerials) {
  const struct {
    const char* text;
    int32_t kind;
    uint16_t ids[4];
    const char* first;
    const char* second;
    const char* serial;
  } cases[] = {
      {"usb:0x12:0xAB", DEVICE_USB, {0x12, 0xAB}, "", "", ""},
      {"USB:0x12:0xAB", DEVICE_USB, {0x12, 0xAB}, "", "", ""},
      {"usb:18:171", DEVICE_USB, {0x12, 0xAB}, "", "", ""},
      {"usb:022:0253:SN", DEVICE_USB, {0x12, 0xAB}, "", "", "SN"},  // octal
      {"usb:0x13A53:0x0305", DEVICE_USB, {0x3A53, 0x0305}, "", "", ""},  // kept as 16 bits
      {"usb", DEVICE_USB, {0, 0}, "", "", ""},
      {"ScSi:VEND:PROD:S", DEVICE_SCSI, {}, "VEND", "PROD", "S"},
      {"dualusb:1:2:0x3:4:SS", DEVICE_DUALUSB, {1, 2, 3, 4}, "", "", "SS"},
      {"tcpip:10.0.0.5:80:KQ:RM:SER", DEVICE_TCPIP, {}, "KQ", "RM", "SER"},
      {"tcpip:10.0.0.5:80::", DEVICE_TCPIP, {}, "", "", ""},
      {"virtual::NAME:X", DEVICE_VIRTUAL, {}, "NAME", "X", ""},
      {"virtual:ignored:NAME:X:S2", DEVICE_VIRTUAL, {}, "NAME", "X", "S2"},
      {"usb::::", DEVICE_USB, {}, "", "", ""},  // empty parts count: part 3 is the empty serial
      {"firewire:A:B:C", DEVICE_NONE, {}, "", "", "firewire"},
      {"SN-ONLY", DEVICE_NONE, {}, "", "", "SN-ONLY"},
      {"", DEVICE_NONE, {}, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const ModelEntry e = Parsed(c.text);
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_STREQ(e.szName, "?");
    EXPECT_EQ(e.pfnCreate, nullptr);
    EXPECT_STREQ(e.szSerial, c.serial);
    // Only USB kinds store ids; the other kinds store the two texts.
    if (c.kind == DEVICE_USB || c.kind == DEVICE_DUALUSB) {
      EXPECT_EQ(e.id.usb.wVendorId, c.ids[0]);
      EXPECT_EQ(e.id.usb.wProductId, c.ids[1]);
      EXPECT_EQ(e.id.usb.wVendorId2, c.ids[2]);
      EXPECT_EQ(e.id.usb.wProductId2, c.ids[3]);
    } else {
      EXPECT_EQ(First(e), c.first);
      EXPECT_STREQ(e.id.text.szSecond, c.second);
    }
  }
}

// After the scsi parse, every byte of the id area beyond the two 16-bit ids must be zero again,
// and the serial empty.
TEST(ParseDeviceName, ClearsWhatAnEarlierParseLeft) {
  ModelEntry e;
  ParseDeviceName(e, "scsi:FIRSTTXT:SECOND:SERIAL");
  ParseDeviceName(e, "usb:1:2");
  EXPECT_EQ(e.kind, DEVICE_USB);
  EXPECT_STREQ(e.szSerial, "");
  for (size_t i = 4; i < sizeof e.id.raw; ++i) ASSERT_EQ(e.id.raw[i], 0) << i;
}

// The first text is cut to 8 characters without spilling into the second text. The serial is cut
// to 127 characters and the second text to 119.
TEST(ParseDeviceName, EveryPartIsCutToItsField) {
  const std::string longFirst = "ABCDEFGHIJKL";
  const std::string longSecond(300, 'q');
  const std::string longSerial(200, 's');
  ModelEntry e = Parsed(("scsi:" + longFirst + ":SECOND:" + longSerial).c_str());
  EXPECT_EQ(First(e), "ABCDEFGH");
  EXPECT_STREQ(e.id.text.szSecond, "SECOND");  // the first text does not run into it
  EXPECT_EQ(std::string(e.szSerial), std::string(127, 's'));

  e = Parsed(("virtual::N:" + longSecond).c_str());
  EXPECT_EQ(std::string(e.id.text.szSecond), std::string(119, 'q'));
}

// "tcpip:" plus 225 characters plus ":80:KQ:RM:" reaches position 241, so 255 - 241 = 14 serial
// characters fit.
TEST(ParseDeviceName, LooksAtNoMoreThan255CharactersAnd16Parts) {
  // The serial starts at character 241: only 14 of its characters are inside the limit.
  const std::string text = "tcpip:" + std::string(225, 'a') + ":80:KQ:RM:" + "SERIALSERIALSERIAL";
  const ModelEntry cut = Parsed(text.c_str());
  EXPECT_EQ(cut.kind, DEVICE_TCPIP);
  EXPECT_EQ(First(cut), "KQ");
  EXPECT_STREQ(cut.szSerial, "SERIALSERIALSE");

  // Twenty colons: the serial is still part 3, and the tail stays in the last part.
  std::string many = "virtual:a:B:c:S";
  for (int i = 0; i < 20; ++i) many += ":p";
  const ModelEntry e = Parsed(many.c_str());
  EXPECT_EQ(e.kind, DEVICE_VIRTUAL);
  EXPECT_EQ(First(e), "B");
  EXPECT_STREQ(e.szSerial, "S");
}

// Kinds must agree, except that a scsi pattern also matches a firewire record and a virtual
// pattern matches a tcpip record by its vendor. An empty record serial matches any pattern serial,
// but otherwise the serials must be equal, case included. tcpip ignores address and port and
// compares vendor and product without regard to case, where an empty text matches. scsi needs only
// one of its texts to match. An unknown record kind, or a pattern of kind none, matches nothing.
TEST(MatchDevice, PatternsAgainstRecords) {
  const DeviceRecord usbAbc = UsbRecord(0x12, 0xAB, "ABC");
  const DeviceRecord usbAbd = UsbRecord(0x12, 0xAB, "ABD");
  const DeviceRecord usbNoSerial = UsbRecord(0x12, 0xAB);
  const DeviceRecord usbOther = UsbRecord(0x12, 0xAC, "ABC");
  const DeviceRecord tcp = TcpRecord({10, 0, 0, 5}, 80, "KQ", "RM");
  const DeviceRecord virt = TextRecord(DEVICE_VIRTUAL, "name", "whatever");
  const DeviceRecord scsi = TextRecord(DEVICE_SCSI, "VEND", "PROD");
  const DeviceRecord fire = TextRecord(DEVICE_FIREWIRE, "VEND", "PROD");
  DeviceRecord dual{};
  dual.kind = DEVICE_DUALUSB;
  dual.id.usb = {1, 2, 3, 4};
  DeviceRecord unknown = UsbRecord(0x12, 0xAB);
  unknown.kind = 0x55;

  const struct {
    const char* pattern;
    const DeviceRecord* record;
    bool match;
  } cases[] = {
      {"usb:0x12:0xAB:ABC", &usbAbc, true},
      {"usb:0x12:0xAB:ABC", &usbAbd, false},
      {"usb:0x12:0xAB:ABC", &usbNoSerial, true},
      {"usb:0x12:0xAB:abc", &usbAbc, false},  // serials compare case-sensitively
      {"usb:0x12:0xAB", &usbAbd, true},
      {"usb:0x12:0xAB", &usbOther, false},
      {"usb:0x12:0xAB", &tcp, false},
      {"dualusb:1:2:3:4", &dual, true},
      {"dualusb:1:2:3:5", &dual, false},
      {"usb:1:2", &dual, false},
      {"tcpip:10.0.0.5:80::", &tcp, true},
      {"tcpip:1.2.3.4:9::", &tcp, true},  // address and port do not take part
      {"tcpip:10.0.0.5:80:kq:", &tcp, true},
      {"tcpip:10.0.0.5:80:KQX:", &tcp, false},
      {"virtual::KQ:x", &tcp, true},
      {"virtual::NAME:X", &virt, true},
      {"virtual::NAMEX:X", &virt, false},
      {"tcpip:1.2.3.4:9:name:", &virt, false},
      {"scsi:vend:zzz", &scsi, true},  // either text is enough
      {"scsi:zzz:prod", &scsi, true},
      {"scsi:zzz:zzz", &scsi, false},
      {"scsi:VEND:PROD", &fire, true},
      {"usb:0x12:0xAB", &unknown, false},
      {"garbage", &usbNoSerial, false},
      {"garbage", &tcp, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(MatchDevice(Parsed(c.pattern), *c.record), c.match);
  }
}

// Firewire names build with the scsi prefix, so they parse back as scsi, which still matches the
// firewire record.
TEST(MatchDevice, BuiltNamesParseBackToPatternsThatMatch) {
  DeviceRecord dual{};
  dual.kind = DEVICE_DUALUSB;
  dual.id.usb = {0x10, 0x20, 0x30, 0x40};
  std::strcpy(dual.szSerial, "D1");
  const DeviceRecord records[] = {
      UsbRecord(0x3A53, 0x0305, "SN1"),
      TextRecord(DEVICE_SCSI, "VEND", "PROD", "S"),
      TextRecord(DEVICE_FIREWIRE, "FW", "CAM"),
      dual,
      TcpRecord({172, 16, 0, 9}, 8080, "KQ", "RM305"),
      TextRecord(DEVICE_VIRTUAL, "ABCDEFGH", "SECOND", "V"),
  };
  for (DeviceRecord r : records) {
    BuildDeviceName(r);
    SCOPED_TRACE(r.szName);
    const ModelEntry e = Parsed(r.szName);
    EXPECT_EQ(e.kind, r.kind == DEVICE_FIREWIRE ? DEVICE_SCSI : r.kind);
    EXPECT_STREQ(e.szSerial, r.szSerial);
    EXPECT_TRUE(MatchDevice(e, r));
  }
}

// USB ids display as four uppercase hex digits. A virtual name shows its first text cut to 8
// characters, and "other" parses to kind none, shown as "None".
TEST(GetDeviceDisplayName, TextOfEachKind) {
  const struct {
    const char* pattern;
    const char* display;
  } cases[] = {
      {"usb:0x3a53:0x305", "USB 3A53:0305"},
      {"scsi:V:P", "SCSI V P"},
      {"dualusb:1:2:0xab:4", "Dual USB 0001:0002+00AB:0004"},
      {"tcpip:1.2.3.4:5:KQ:RM", "TCPIP KQ RM"},
      {"virtual::ABCDEFGHIJ:X", "Virtual ABCDEFGH"},
      {"other", "None"},
  };
  for (const auto& c : cases) {
    char text[64];
    GetDeviceDisplayName(Parsed(c.pattern), text, sizeof text);
    EXPECT_STREQ(text, c.display) << c.pattern;
  }
  ModelEntry e = Parsed("scsi:V:P");
  char text[64];
  // No name parses to firewire, so the kind is set directly to check its display text.
  e.kind = DEVICE_FIREWIRE;
  GetDeviceDisplayName(e, text, sizeof text);
  EXPECT_STREQ(text, "Firewire V P");
  e.kind = 0x42;
  GetDeviceDisplayName(e, text, sizeof text);
  EXPECT_STREQ(text, "???");
  // A buffer of 6 holds five characters and the terminator, which cuts the text to "USB 0".
  GetDeviceDisplayName(Parsed("usb:1:2"), text, 6);
  EXPECT_STREQ(text, "USB 0");
}

}  // namespace
