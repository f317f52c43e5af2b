/*
 * Reads a line-oriented scenario text into a Scenario holding DeviceConfig entries, including the
 * fault lists that Device consults. Tokenize splits each line, a LineParser holds its tokens and
 * key=value pairs, and ParseStatement dispatches on the first word. A 'device' line starts a new
 * device from the Rm305xt defaults, and every later statement changes the newest device. Parse
 * stops at the first bad line and reports its number, and copies the result out only when all
 * lines and the handle check pass. The rest maps function names, builds sense data and finds the
 * scenario text.
 */
#include "sim/scenario.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "sim/bytes.h"

namespace sim {

namespace {

struct FnNameEntry {
  Fn fn;
  const char* name;
};
// Entries must follow the Fn order, since FnName indexes this table by the enum value.
constexpr FnNameEntry kFnNames[kFnCount] = {
    {Fn::EnumAvailableDevice, "NvUSB_EnumAvailableDevice"},
    {Fn::GetFirstAvailableDevice, "NvUSB_GetFirstAvailableDevice"},
    {Fn::ConnectToDevice, "NvUSB_ConnectToDevice"},
    {Fn::DisconnectDevice, "NvUSB_DisconnectDevice"},
    {Fn::ConnectIsAvailable, "NvUSB_ConnectIsAvailable"},
    {Fn::VenderCmdGetData, "NvUSB_VenderCmd_GetData"},
    {Fn::VenderCmdSetData, "NvUSB_VenderCmd_SetData"},
    {Fn::MemoryWrite, "NvUSB_MemoryWrite"},
    {Fn::MemoryRead, "NvUSB_MemoryRead"},
    {Fn::GetProcAddress, "NvUSB_GetProcAddress"},
    {Fn::Call, "NvUSB_Call"},
    {Fn::DeviceTimeOutGet, "NvUSB_Cfg_DeviceTimeOutGet"},
    {Fn::DeviceTimeOutSet, "NvUSB_Cfg_DeviceTimeOutSet"},
};

// Writes text into a fixed field, padded with spaces and cut to width; no terminating zero is
// written.
void PutText(uint8_t* p, const char* text, size_t width) {
  std::fill_n(p, width, ' ');
  const size_t n = std::min(std::strlen(text), width);
  std::copy_n(text, n, p);
}

// ---- Line tokens ----

struct Token {
  std::string text;
  bool quoted = false;
};

// Tokens split at spaces, tabs and carriage returns. A '#' at the start of a token ends the line,
// but one inside a bare token is kept. A token that starts with a quote keeps its spaces and is
// marked quoted, so Bytes takes it as raw text. On error, tokens already found stay in out.
bool Tokenize(const std::string& line, std::vector<Token>* out, std::string* error) {
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
    } else if (c == '#') {
      break;
    } else if (c == '"') {
      const size_t end = line.find('"', i + 1);
      if (end == std::string::npos) {
        *error = "unterminated quoted text";
        return false;
      }
      out->push_back({line.substr(i + 1, end - i - 1), true});
      i = end + 1;
    } else {
      // A bare token may embed quoted text, so key="a b" stays one token; its quotes are then
      // stripped, and it is not marked quoted.
      size_t end = i;
      while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r') {
        // key="quoted value"
        if (line[end] == '"') {
          const size_t close = line.find('"', end + 1);
          if (close == std::string::npos) {
            *error = "unterminated quoted text";
            return false;
          }
          end = close;
        }
        ++end;
      }
      std::string text = line.substr(i, end - i);
      text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
      out->push_back({text, false});
      i = end;
    }
  }
  return true;
}

// Accepts decimal, or hexadecimal after 0x or 0X. Signs and spaces are rejected, and a bare "0x"
// is read as decimal and fails at the x.
bool ParseNumber(const std::string& text, uint64_t max, uint64_t* out) {
  if (text.empty()) return false;
  int base = 10;
  size_t start = 0;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    start = 2;
  }
  uint64_t v = 0;
  for (size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    // Rejects a digit before v * base + d would pass max. With max=255, "255" passes because 25 <=
    // (255-5)/10 = 25, while "256" fails because 25 > (255-6)/10 = 24.
    if (v > (max - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return false;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  *out = v;
  return true;
}

// Each digit pair is parsed as 0xNN, so the text needs an even length; bytes from earlier pairs
// stay appended when a later pair fails.
bool ParseHexBytes(const std::string& text, std::vector<uint8_t>* out) {
  if (text.empty() || text.size() % 2 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    uint64_t v;
    if (!ParseNumber("0x" + text.substr(i, 2), 0xFF, &v)) return false;
    out->push_back(static_cast<uint8_t>(v));
  }
  return true;
}

// Holds one line's tokens and the key=value pairs gathered by Pairs. Every failure writes its
// message through error_ and returns false, so checks chain with ||.
class LineParser {
 public:
  LineParser(std::vector<Token> tokens, std::string* error)
      : tokens_(std::move(tokens)), error_(error) {}

  bool Fail(const std::string& message) {
    *error_ = message;
    return false;
  }

  size_t Count() const { return tokens_.size(); }
  const Token& At(size_t i) const { return tokens_[i]; }

  bool Number(size_t i, uint64_t max, uint64_t* out) {
    if (i >= tokens_.size()) return Fail("missing number");
    if (!ParseNumber(tokens_[i].text, max, out)) return Fail("bad number '" + tokens_[i].text + "'");
    return true;
  }

  // Tokens from index i on as bytes: "quoted text" or hexadecimal digit pairs.
  bool Bytes(size_t i, std::vector<uint8_t>* out) {
    for (; i < tokens_.size(); ++i) {
      if (tokens_[i].quoted) {
        out->insert(out->end(), tokens_[i].text.begin(), tokens_[i].text.end());
      } else if (!ParseHexBytes(tokens_[i].text, out)) {
        return Fail("bad hexadecimal bytes '" + tokens_[i].text + "'");
      }
    }
    return true;
  }

  // key=value tokens from index i on.
  bool Pairs(size_t i, const std::set<std::string>& allowed) {
    // Each key must be in allowed and appear once, and its value may be empty. Has, Text and the
    // Pair readers see only what this stored.
    for (; i < tokens_.size(); ++i) {
      const std::string& t = tokens_[i].text;
      const size_t eq = t.find('=');
      if (eq == std::string::npos || eq == 0) return Fail("expected key=value, got '" + t + "'");
      std::string key = t.substr(0, eq);
      if (!allowed.count(key)) return Fail("unknown key '" + key + "'");
      if (pairs_.count(key)) return Fail("key '" + key + "' given twice");
      pairs_[key] = t.substr(eq + 1);
    }
    return true;
  }

  bool Has(const std::string& key) const { return pairs_.count(key) != 0; }
  // map::at throws when the key is absent, so callers check Has or Require first.
  const std::string& Text(const std::string& key) const { return pairs_.at(key); }

  bool PairNumber(const std::string& key, uint64_t max, uint64_t* out) {
    // An absent key leaves out untouched and succeeds, so the caller's default stands.
    if (!Has(key)) return true;
    if (!ParseNumber(pairs_[key], max, out)) return Fail("bad number for '" + key + "'");
    return true;
  }
  template <typename T>
  bool PairInto(const std::string& key, uint64_t max, T* out) {
    // Starting from *out keeps the default when the key is absent; the value is cast down to T
    // after the check against max.
    uint64_t v = *out;
    if (!PairNumber(key, max, &v)) return false;
    *out = static_cast<T>(v);
    return true;
  }
  template <typename T>
  bool PairOptional(const std::string& key, uint64_t max, std::optional<T>* out) {
    // The optional stays empty unless the key is given.
    if (!Has(key)) return true;
    uint64_t v;
    if (!PairNumber(key, max, &v)) return false;
    *out = static_cast<T>(v);
    return true;
  }
  bool Require(const std::string& key) {
    if (!Has(key)) return Fail("missing '" + key + "='");
    return true;
  }

 private:
  std::vector<Token> tokens_;
  std::string* error_;
  std::map<std::string, std::string> pairs_;
};

// fn= is required. code= and op= are written only when given, so the caller's defaults remain
// otherwise. op= counts SetData command phases, so it is refused for any other function.
bool ParseFn(LineParser& p, Fn* fn, int* code, int* op) {
  if (!p.Require("fn")) return false;
  auto f = FnFromName(p.Text("fn"));
  if (!f) return p.Fail("unknown function '" + p.Text("fn") + "'");
  *fn = *f;
  uint64_t c = static_cast<uint64_t>(-1);
  if (p.Has("code")) {
    if (!p.PairNumber("code", 0xFF, &c)) return false;
    *code = static_cast<int>(c);
  }
  if (p.Has("op")) {
    if (*fn != Fn::VenderCmdSetData) return p.Fail("op names the command phase of SetData");
    if (!p.PairNumber("op", 0xFF, &c)) return false;
    *op = static_cast<int>(c);
  }
  return true;
}

// n= is the first matching call, counted from 1, and is required; times= keeps the caller's
// default when absent.
bool ParseTimes(LineParser& p, uint32_t* first, uint32_t* times) {
  if (!p.Require("n")) return false;
  if (!p.PairInto("n", 0xFFFFFFFF, first) || !p.PairInto("times", 0xFFFFFFFF, times)) return false;
  if (*first == 0) return p.Fail("n counts from 1");
  return true;
}

// Each kind allows its own keys, parses them and appends one fault to the newest device; an
// unknown kind or key fails the line.
bool ParseFault(LineParser& p, DeviceConfig* dev) {
  if (p.Count() < 2) return p.Fail("fault needs a kind");
  const std::string kind = p.At(1).text;
  if (kind == "fail") {
    CallFault f;
    if (!p.Pairs(2, {"fn", "code", "op", "n", "times"}) || !ParseFn(p, &f.fn, &f.code, &f.op) ||
        !ParseTimes(p, &f.first, &f.times))
      return false;
    dev->callFaults.push_back(f);
  } else if (kind == "delay") {
    DelayFault f;
    if (!p.Pairs(2, {"fn", "code", "op", "n", "times", "ms"}) ||
        !ParseFn(p, &f.fn, &f.code, &f.op) || !ParseTimes(p, &f.first, &f.times) ||
        !p.Require("ms") || !p.PairInto("ms", kMaxDelayMs, &f.ms))
      return false;
    dev->delayFaults.push_back(f);
  } else if (kind == "unplug") {
    UnplugFault f;
    // Unplug allows no times= key, so this local only satisfies ParseTimes, and the fault fires on
    // call n alone.
    uint32_t times = 1;
    if (!p.Pairs(2, {"fn", "code", "op", "n", "replug"}) || !ParseFn(p, &f.fn, &f.code, &f.op) ||
        !ParseTimes(p, &f.n, &times))
      return false;
    // Without replug=, the UnplugFault default stays.
    if (p.Has("replug")) {
      const std::string& r = p.Text("replug");
      if (r == "never") {
        f.replug = Replug::Never;
      } else if (r == "same") {
        f.replug = Replug::SameHandle;
      } else if (r == "new") {
        f.replug = Replug::NewHandle;
      } else {
        return p.Fail("replug is never, same or new");
      }
    }
    dev->unplugFaults.push_back(f);
  } else if (kind == "status") {
    StatusFault f;
    // The sense fields default to 0 and are range-checked in the chain below; whether they or
    // sense= were given is decided afterwards.
    uint64_t key = 0, asc = 0, ascq = 0, info = 0, v1 = 0, v2 = 0, v3 = 0, type = 0;
    if (!p.Pairs(2, {"op", "type", "n", "times", "word", "sense", "key", "asc", "ascq", "info",
                     "v1", "v2", "v3"}) ||
        !p.Require("op") || !p.PairInto("op", 0xFF, &f.opcode) ||
        !ParseTimes(p, &f.first, &f.times) || !p.PairInto("word", 0xFFFFFFFF, &f.word) ||
        !p.PairNumber("key", 0xF, &key) || !p.PairNumber("asc", 0xFF, &asc) ||
        !p.PairNumber("ascq", 0xFF, &ascq) || !p.PairNumber("info", 0xFFFFFFFF, &info) ||
        !p.PairNumber("v1", 0xFFFFFF, &v1) || !p.PairNumber("v2", 0xFFFFFF, &v2) ||
        !p.PairNumber("v3", 0xFFFFFFFF, &v3) || !p.PairNumber("type", 0xFF, &type))
      return false;
    if (p.Has("type")) f.dataType = static_cast<int>(type);
    // Raw sense bytes and the separate fields exclude each other. Raw bytes fill f.sense from its
    // start, up to kSenseSize.
    if (p.Has("sense")) {
      for (const char* k : {"key", "asc", "ascq", "info", "v1", "v2", "v3"}) {
        if (p.Has(k)) return p.Fail("give either sense= or the sense fields");
      }
      std::vector<uint8_t> bytes;
      if (!ParseHexBytes(p.Text("sense"), &bytes) || bytes.size() > kSenseSize)
        return p.Fail("sense is up to 32 bytes of hexadecimal digit pairs");
      std::copy(bytes.begin(), bytes.end(), f.sense.begin());
    } else {
      // asc and ascq are packed into one 16-bit value for MakeSense, with asc in the high byte.
      f.sense = MakeSense(static_cast<uint8_t>(key), static_cast<uint16_t>(asc << 8 | ascq),
                          static_cast<uint32_t>(info), static_cast<uint32_t>(v1),
                          static_cast<uint32_t>(v2), static_cast<uint32_t>(v3));
    }
    dev->statusFaults.push_back(f);
  } else if (kind == "not-ready") {
    NotReadyFault f;
    if (!p.Pairs(2, {"n", "times", "polls"}) || !ParseTimes(p, &f.first, &f.times) ||
        !p.Require("polls"))
      return false;
    // polls=forever keeps the record not ready on every poll; any other value must be a count.
    if (p.Text("polls") == "forever") {
      f.forever = true;
    } else if (!p.PairInto("polls", 0xFFFFFFFF, &f.polls)) {
      return false;
    }
    dev->notReadyFaults.push_back(f);
  } else if (kind == "record") {
    RecordFault f;
    // Each field given here replaces the computed field in the device's image-ready record.
    if (!p.Pairs(2, {"n", "times", "status", "a", "b", "addr", "oversize"}) ||
        !ParseTimes(p, &f.first, &f.times) || !p.PairOptional("status", 0xFFFFFFFF, &f.status) ||
        !p.PairOptional("a", 0xFFFFFFFF, &f.a) || !p.PairOptional("b", 0xFFFFFFFF, &f.b) ||
        !p.PairOptional("addr", 0xFFFFFFFF, &f.addr) ||
        !p.PairOptional("oversize", 0xFFFFFFFF, &f.oversize))
      return false;
    dev->recordFaults.push_back(f);
  } else if (kind == "block") {
    BlockFault f;
    if (!p.Pairs(2, {"n", "times", "bytes"}) || !ParseTimes(p, &f.first, &f.times) ||
        !p.Require("bytes") || !p.PairInto("bytes", 0xFFFFFFFF, &f.bytes))
      return false;
    dev->blockFaults.push_back(f);
  } else {
    return p.Fail("unknown fault kind '" + kind + "'");
  }
  return true;
}

// Takes the offset from token 1 and the bytes from token 2 on. The offset may equal size only when
// no bytes follow, and a run past the end fails before anything is copied.
bool PutBytes(LineParser& p, uint8_t* area, size_t size) {
  uint64_t offset;
  std::vector<uint8_t> bytes;
  if (!p.Number(1, size, &offset) || !p.Bytes(2, &bytes)) return false;
  if (offset + bytes.size() > size) return p.Fail("bytes run past the end of the area");
  std::copy(bytes.begin(), bytes.end(), area + offset);
  return true;
}

// These keys set the same fields as the separate vid, pid, handle and serial statements; absent
// keys keep their defaults.
bool ParseDeviceLine(LineParser& p, size_t first, DeviceConfig* dev) {
  if (!p.Pairs(first, {"vid", "pid", "serial", "handle"})) return false;
  if (!p.PairInto("vid", 0xFFFF, &dev->vendorId) || !p.PairInto("pid", 0xFFFF, &dev->productId) ||
      !p.PairInto("handle", kMaxHandle, &dev->handle))
    return false;
  if (p.Has("serial")) dev->SetSerial(p.Text("serial"));
  return true;
}

bool ParseStatement(LineParser& p, Scenario* scenario) {
  const std::string& word = p.At(0).text;
  if (word == "device") {
    if (scenario->devices.size() >= kMaxHandle) return p.Fail("at most 26 devices");
    // A new device starts with an empty serial; serial= or a later serial line sets it.
    scenario->devices.push_back(DeviceConfig::Rm305xt(""));
    return ParseDeviceLine(p, 1, &scenario->devices.back());
  }
  if (scenario->devices.empty()) return p.Fail("'" + word + "' before the first 'device' line");
  DeviceConfig& dev = scenario->devices.back();
  uint64_t v = 0;
  // Accepts exactly one value after the word and leaves it in v.
  auto one = [&](uint64_t max) {
    if (p.Count() != 2) return p.Fail("'" + word + "' takes one value");
    return p.Number(1, max, &v);
  };

  if (word == "vid") {
    if (!one(0xFFFF)) return false;
    dev.vendorId = static_cast<uint16_t>(v);
  } else if (word == "pid") {
    if (!one(0xFFFF)) return false;
    dev.productId = static_cast<uint16_t>(v);
  } else if (word == "handle") {
    if (!one(kMaxHandle)) return false;
    dev.handle = static_cast<int>(v);
  } else if (word == "serial") {
    if (p.Count() != 2) return p.Fail("serial takes one text");
    dev.SetSerial(p.At(1).text);
  } else if (word == "inquiry") {
    return PutBytes(p, dev.inquiry.data(), dev.inquiry.size());
  } else if (word == "nvm") {
    return PutBytes(p, dev.nvm.data(), dev.nvm.size());
  } else if (word == "partner") {
    return PutBytes(p, dev.partner.data(), dev.partner.size());
  } else if (word == "nvm-file") {
    if (p.Count() != 2) return p.Fail("nvm-file takes one path");
    dev.nvmFile = p.At(1).text;
  } else if (word == "read") {
    std::vector<uint8_t> bytes;
    if (!p.Number(1, 0xFF, &v) || !p.Bytes(2, &bytes)) return false;
    // Data type kTypeImage comes from the page stream, so it can't be given fixed bytes; a later
    // read line for the same type replaces the bytes.
    if (v == kTypeImage) return p.Fail("data type 0 is the page");
    dev.readData[static_cast<uint8_t>(v)] = bytes;
  } else if (word == "page") {
    PageFormat& f = dev.page;
    // Keys not given keep their previous values; fixed records that the scenario set the format.
    if (!p.Pairs(1, {"width", "lines", "bpp", "sides", "interleave"}) ||
        !p.PairInto("width", 0xFFFF, &f.width) || !p.PairInto("lines", 0xFFFFF, &f.lines) ||
        !p.PairInto("bpp", 4, &f.bytesPerPixel) || !p.PairInto("sides", 2, &f.sides) ||
        !p.PairInto("interleave", 0xFFFFF, &f.interleaveLines))
      return false;
    if (f.width == 0 || f.lines == 0 || f.bytesPerPixel == 0 || f.sides == 0)
      return p.Fail("page width, lines, bpp and sides must not be 0");
    if (f.interleaveLines > 0 && f.sides != 2) return p.Fail("interleave needs sides=2");
    f.fixed = true;
  } else if (word == "sheets") {
    if (!one(0xFFFFFFFF)) return false;
    dev.sheets = static_cast<uint32_t>(v);
  } else if (word == "sheet-lines") {
    // Lines per side of each sheet in feeding order; N+B: N lines and B bytes of one more.
    if (p.Count() < 2) return p.Fail("sheet-lines takes one length per sheet");
    // A new sheet-lines line replaces earlier lengths. "100+40" gives 100 lines plus 40 bytes of
    // one more. "+40" and "100+" are rejected because a part is empty, and "0" because the length
    // would be zero.
    dev.sheetLengths.clear();
    for (size_t i = 1; i < p.Count(); ++i) {
      const std::string& t = p.At(i).text;
      const size_t plus = t.find('+');
      uint64_t lines = 0, extra = 0;
      if (!ParseNumber(t.substr(0, plus), 0xFFFFFF, &lines) ||
          (plus != std::string::npos && !ParseNumber(t.substr(plus + 1), 0xFFFFFF, &extra)) ||
          lines + extra == 0)
        return p.Fail("bad sheet length '" + t + "'");
      dev.sheetLengths.push_back({static_cast<uint32_t>(lines), static_cast<uint32_t>(extra)});
    }
  } else if (word == "feeder-bits") {
    if (!one(0xFF)) return false;
    dev.feederBits = static_cast<uint8_t>(v);
  } else if (word == "lamp") {
    if (p.Count() != 2) return p.Fail("lamp is off, on or warming");
    const std::string& s = p.At(1).text;
    if (s == "off") {
      dev.lamp = 0;
    } else if (s == "on") {
      dev.lamp = 1;
    } else if (s == "warming") {
      dev.lamp = 2;
    } else {
      return p.Fail("lamp is off, on or warming");
    }
  } else if (word == "lamp-warmup") {
    if (!one(0xFFFFFFFF)) return false;
    dev.lampWarmupPolls = static_cast<uint32_t>(v);
  } else if (word == "calibration-polls") {
    if (!one(0xFFFFFFFF)) return false;
    dev.calibrationPolls = static_cast<uint32_t>(v);
  } else if (word == "not-ready-polls") {
    if (!one(0xFFFFFFFF)) return false;
    dev.notReadyPolls = static_cast<uint32_t>(v);
  } else if (word == "timeout") {
    if (!one(0xFFFFFFFF)) return false;
    dev.timeOut = static_cast<uint32_t>(v);
  } else if (word == "button") {
    // press goes to byte 0 and func to byte 6. index fills bytes 1 to 5 in order, so index=3,4
    // writes bytes 1 and 2 and leaves the rest.
    if (!p.Pairs(1, {"press", "func", "index"}) || !p.PairInto("press", 0xFF, &dev.button[0]) ||
        !p.PairInto("func", 0xFF, &dev.button[6]))
      return false;
    if (p.Has("index")) {
      std::stringstream ss(p.Text("index"));
      std::string item;
      size_t i = 0;
      while (std::getline(ss, item, ',')) {
        uint64_t b;
        if (i >= 5 || !ParseNumber(item, 0xFF, &b)) return p.Fail("index is up to 5 numbers a,b,...");
        dev.button[1 + i++] = static_cast<uint8_t>(b);
      }
    }
  } else if (word == "fault") {
    return ParseFault(p, &dev);
  } else {
    return p.Fail("unknown statement '" + word + "'");
  }
  return true;
}

// Only checks that nonzero handles are unique; handle 0 may repeat, and no handle is assigned
// here.
bool AssignAndCheckHandles(Scenario* scenario, std::string* error) {
  std::set<int> used;
  for (const DeviceConfig& d : scenario->devices) {
    if (d.handle == 0) continue;
    if (!used.insert(d.handle).second) {
      *error = "handle " + std::to_string(d.handle) + " given to two devices";
      return false;
    }
  }
  return true;
}

}  // namespace

const char* FnName(Fn fn) { return kFnNames[static_cast<int>(fn)].name; }

// Accepts the two short aliases, each full name, and each full name without its first six
// characters.
std::optional<Fn> FnFromName(std::string_view name) {
  if (name == "SetData") return Fn::VenderCmdSetData;
  if (name == "GetData") return Fn::VenderCmdGetData;
  for (const FnNameEntry& e : kFnNames) {
    const std::string_view full(e.name);
    if (name == full || name == full.substr(6)) return e.fn;
  }
  return std::nullopt;
}

// Builds fixed-format current sense data. Only the low four bits of key are kept, the additional
// length counts the bytes after byte 7, and all other bytes stay zero.
std::array<uint8_t, kSenseSize> MakeSense(uint8_t key, uint16_t ascAscq, uint32_t information,
                                          uint32_t vendor1, uint32_t vendor2, uint32_t vendor3) {
  std::array<uint8_t, kSenseSize> s{};
  s[kSenseErrorCode] = kSenseFixedCurrent;
  s[kSenseKeyByte] = key & 0x0F;
  put_be32(&s[kSenseInformation], information);
  s[kSenseAdditionalLength] = kSenseSize - 8;
  s[kSenseAsc] = static_cast<uint8_t>(ascAscq >> 8);
  s[kSenseAscq] = static_cast<uint8_t>(ascAscq);
  put_be24(&s[kSenseVendor1], vendor1);
  put_be24(&s[kSenseVendor2], vendor2);
  put_be32(&s[kSenseVendor3], vendor3);
  return s;
}

void DeviceConfig::SetSerial(const std::string& serial) {
  // The field is zeroed first, so a shorter serial ends at a zero byte; a longer one is cut to
  // kNvmSerialSize.
  std::fill_n(nvm.begin() + kNvmSerial, kNvmSerialSize, 0);
  std::copy_n(serial.begin(), std::min<size_t>(serial.size(), kNvmSerialSize),
              nvm.begin() + kNvmSerial);
}

std::string DeviceConfig::Serial() const {
  const auto* p = nvm.data() + kNvmSerial;
  // Reads up to the first zero byte, or the whole field when it has none.
  const auto* end = std::find(p, p + kNvmSerialSize, 0);
  return std::string(p, end);
}

// Builds the default inquiry and NVM contents of the simulated model; each 'device' line starts
// from this.
DeviceConfig DeviceConfig::Rm305xt(const std::string& serial) {
  DeviceConfig d;
  uint8_t* q = d.inquiry.data();
  q[0] = 0x06;  // scanner device
  q[2] = 0x02;
  q[3] = 0x02;
  q[4] = kInquirySize - 5;  // additional length: 160
  PutText(q + 8, "PERIVANE", 8);
  PutText(q + 16, "RM-305XT", 16);
  PutText(q + 32, "1.00", 4);
  q[36] = 0x10;
  q[38] = 6;     // 600 dpi
  q[39] = 0x20;  // resolutions in words 40-46
  put_be16(q + 40, 300);
  put_be16(q + 42, 600);
  put_be16(q + 44, 600);
  put_be16(q + 46, 600);
  q[50] = 0x01;  // X and Y resolution may differ
  q[54] = 1;     // line units: colour, gray 8, gray 4, binary, halftone (two)
  q[55] = 1;
  q[56] = 2;
  q[57] = 8;
  q[58] = 8;
  q[59] = 8;
  q[60] = 0x40;
  q[61] = 0x90;  // 1 and 8 bits per channel
  q[62] = 0x54;  // sheet feeder front, rear, duplex; no flatbed
  put_be16(q + 81, 2592);
  put_be16(q + 83, 4200);
  put_be16(q + 85, 2592);
  put_be16(q + 87, 4200);  // longest page, 1/300 inch
  q[128] = 0x40;           // feeder present

  uint8_t* n = d.nvm.data();
  put_be16(n + 28, 4);  // born 2015-04-23
  put_be16(n + 30, 23);
  put_be16(n + 32, 2015);
  put_be16(n + 70, 15);   // power saving minutes
  n[121] = 1;             // one button
  put_be16(n + 122, 240); // power off minutes
  d.SetSerial(serial);
  return d;
}

Scenario Scenario::Default() {
  Scenario s;
  s.devices.push_back(DeviceConfig::Rm305xt("RM305XT-0001"));
  return s;
}

// Lines are numbered from 1, and blank or comment-only lines give no tokens and are skipped. The
// scenario is built locally, so out stays unchanged when any line or the handle check fails.
bool Scenario::Parse(const std::string& text, Scenario* out, std::string* error) {
  Scenario scenario;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::vector<Token> tokens;
    std::string message;
    bool ok = Tokenize(line, &tokens, &message);
    if (ok && !tokens.empty()) {
      LineParser p(std::move(tokens), &message);
      ok = ParseStatement(p, &scenario);
    }
    if (!ok) {
      *error = "line " + std::to_string(number) + ": " + message;
      return false;
    }
  }
  if (!AssignAndCheckHandles(&scenario, error)) return false;
  *out = std::move(scenario);
  return true;
}

bool Scenario::ReadText(const std::string& path, std::string* text, std::string* error) {
  // Binary mode passes line endings through unchanged; Tokenize then treats a carriage return as a
  // space.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read scenario file " + path;
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  *text = ss.str();
  return true;
}

bool Scenario::Load(const std::string& path, Scenario* out, std::string* error) {
  std::string text;
  if (!ReadText(path, &text, error)) return false;
  // Parse errors already name the line, and the path goes in front.
  if (!Parse(text, out, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

bool Scenario::LoadOrDefault(const std::string& path, Scenario* out, std::string* error) {
  // An empty path selects the built-in single-device scenario.
  if (path.empty()) {
    *out = Default();
    return true;
  }
  return Load(path, out, error);
}

bool Scenario::FromEnvironment(Scenario* out, std::string* error) {
  // An unset or empty variable gives the default scenario.
  const char* path = std::getenv("NVUSB_SIM_SCENARIO");
  return LoadOrDefault(path == nullptr ? "" : path, out, error);
}

}  // namespace sim
