/*
 * Acts as the TWAIN manager and one data source together, driven by a Scenario that is either
 * parsed from key=value text or taken from DefaultScenario. Every call enters through
 * FakeTwain::Entry, which logs what Dispatch returns. Dispatch checks the manager flag and the
 * source state (3 closed to 7 transferring) before routing to Identity, Capability, MemXfer or its
 * own handlers. A batch runs in order: an enable posts a wake message, MSG_PROCESSEVENT turns that
 * into the scripted event, then DAT_IMAGEINFO, DAT_SETUPMEMXFER and repeated DAT_IMAGEMEMXFER
 * calls move one page in strips, and MSG_ENDXFER steps to the next page. Failures record a
 * condition code in cc_, which DAT_STATUS reads back.
 */
#include "fake_source.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace faketwain {
namespace {

using namespace tw;

// Zero-fills the field before copying, so the last byte always stays NUL and a longer s is cut
// short.
void Str32(TW_STR32& d, const std::string& s) {
  std::memset(d, 0, sizeof(TW_STR32));
  std::memcpy(d, s.data(), std::min(s.size(), sizeof(TW_STR32) - 1));
}

// Stops at the first NUL or at the end of the field, so an unterminated field still gives a
// bounded string.
std::string FromStr32(const TW_STR32& s) { return std::string(s, strnlen(s, sizeof(TW_STR32))); }

// An empty string gives no parts. A trailing separator adds the empty last part that getline would
// drop, so "a,b," gives three parts and "," gives two.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(s);
  while (std::getline(in, part, sep)) parts.push_back(part);
  if (!s.empty() && s.back() == sep) parts.emplace_back();
  return parts;
}

// Base 0 lets hex such as "0x10" and leading-zero octal through. The whole string must be
// consumed, so "12abc" and "" fail. v may already be written when false is returned.
bool Number(const std::string& s, unsigned long& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  v = std::strtoul(s.c_str(), &end, 0);
  return end && *end == '\0';
}

// One-bit rows round up to whole bytes, so width 65 gives 9. Other depths use whole bytes per
// pixel, so width 64 gives 192 at 24 bpp and 64 at 8 bpp.
uint32_t BytesPerRow(const PageDef& p) {
  return p.bpp == 1 ? (p.width + 7) / 8 : p.width * static_cast<uint32_t>(p.bpp / 8);
}

// Byte i of line y of a ramp page: red across, green down, blue along the diagonal; gray
// along the diagonal.
unsigned char RampSample(const PageDef& p, uint32_t i, uint32_t y) {
  const uint32_t c = p.bpp == 24 ? i % 3 : 2, x = p.bpp == 24 ? i / 3 : i;
  uint32_t v = c == 0 ? x * 255 / p.width : c == 1 ? y * 255 / p.length : (x + y) * 255 / (p.width + p.length);
  return static_cast<unsigned char>(v);
}

// Parses "WIDTHxLENGTHxBPP" and then optional key=value fields into page, which keeps its defaults
// for anything not named. The first bad field sets error and stops. A value that doesn't parse,
// such as "res=abc", "noise=0" or "pattern=stripes", falls through to the unknown-field error.
bool ParsePage(const std::string& value, PageDef& page, std::string& error) {
  std::vector<std::string> fields = Split(value, ',');
  std::vector<std::string> dims = Split(fields.empty() ? "" : fields[0], 'x');
  unsigned long w, l, b;
  if (dims.size() != 3 || !Number(dims[0], w) || !Number(dims[1], l) || !Number(dims[2], b)) {
    error = "page wants WIDTHxLENGTHxBPP";
    return false;
  }
  page.width = static_cast<uint32_t>(w);
  page.length = static_cast<uint32_t>(l);
  page.bpp = static_cast<int>(b);
  for (size_t i = 1; i < fields.size(); ++i) {
    size_t eq = fields[i].find('=');
    std::string k = fields[i].substr(0, eq), v = eq == std::string::npos ? "" : fields[i].substr(eq + 1);
    unsigned long n = 0;
    if (k == "res" && Number(v, n)) {
      page.resolution = static_cast<int>(n);
    } else if (k == "compression" && Number(v, n)) {
      page.compression = static_cast<uint16_t>(n);
    } else if (k == "frac" && Number(v, n)) {
      page.resolutionFrac = static_cast<uint16_t>(n);
    } else if (k == "pattern" && v == "ramp") {
      page.ramp = true;
    } else if (k == "noise" && Number(v, n) && n > 0) {
      page.noise = static_cast<uint32_t>(n);
    } else if (k == "stream") {
      // The compressed data of the page, from a fixture file.
      std::ifstream in(v, std::ios::binary);
      std::ostringstream data;
      data << in.rdbuf();
      // An unopenable file and an empty file both count as unreadable.
      if (!in || data.str().empty()) {
        error = "cannot read stream " + v;
        return false;
      }
      std::string d = data.str();
      page.stream.assign(d.begin(), d.end());
    } else if (k == "info" && v == "fail") {
      page.failInfo = true;
    } else if (k == "pause" && !v.empty()) {
      page.pause = v;
    } else if (k == "strip") {
      // K is the 0-based strip index that MemXfer compares with its strip counter; it may be hex.
      std::vector<std::string> f = Split(v, ':');
      if (f.size() != 2 || !Number(f[0], n)) {
        error = "strip wants K:cancel|failure|zero";
        return false;
      }
      page.faultStrip = static_cast<int>(n);
      if (f[1] == "cancel") page.fault = StripFault::kCancel;
      else if (f[1] == "failure") page.fault = StripFault::kFailure;
      else if (f[1] == "zero") page.fault = StripFault::kZeroBytes;
      else if (f[1] == "overclaim") page.fault = StripFault::kOverclaim;
      else {
        error = "unknown strip fault " + f[1];
        return false;
      }
    } else {
      error = "unknown page field " + fields[i];
      return false;
    }
  }
  return true;
}

}  // namespace

TW_SETUPMEMXFER DriverSetup(const DriverScan& scan) {
  // With the default 2480-pixel side at 300 dpi a row is 7440 bytes and 1048576 / 7440 = 140 rows
  // fit. So the minimum is 7440 and the maximum and preferred sizes are 1041600. The two max
  // guards keep a zero-width row at one byte and a row wider than the target at one row per strip.
  constexpr uint32_t kStrip = 1u << 20;
  const uint32_t row = std::max<uint32_t>(scan.Pixels() * 3, 1);
  const uint32_t strip = row * std::max<uint32_t>(kStrip / row, 1);
  return {row, strip, strip};
}

Scenario DefaultScenario() {
  // Source ids run from 1 to 3 in list order. That is the order MSG_GETFIRST and MSG_GETNEXT walk
  // them, and the first one is what MSG_GETDEFAULT and MSG_USERSELECT return.
  Scenario s;
  s.sources = {{1, "Tessaro", "Fernlite", "RM-305XT", false},
               {2, "Acme", "Office", "Acme Scan", false},
               {3, "Tessaro", "Fernlite", "WIA-RM-305XT", false}};
  s.events = {MSG_XFERREADY};
  s.pages = {PageDef{}, PageDef{}};
  return s;
}

bool ParseScenario(const std::string& text, Scenario& out, std::string& error) {
  Scenario s = DefaultScenario();
  // Starts from the default scenario. The three list flags make the first source, event or page
  // line drop the default list, and later lines of the same key append to it.
  bool sources = false, events = false, pages = false, setup = false;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // Drops a trailing CR so files with CRLF line ends parse the same.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
      error = "line " + std::to_string(number) + ": no '='";
      return false;
    }
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    unsigned long n = 0;
    if (key == "source") {
      if (!sources) s.sources.clear();
      sources = true;
      std::vector<std::string> f = Split(value, '|');
      if (f.size() < 4 || !Number(f[0], n)) {
        error = "line " + std::to_string(number) + ": source wants ID|MAKER|FAMILY|PRODUCT[|fail]";
        return false;
      }
      // A fifth field other than "fail", and any fields after it, are accepted and ignored.
      s.sources.push_back({static_cast<uint32_t>(n), f[1], f[2], f[3], f.size() > 4 && f[4] == "fail"});
    } else if (key == "event") {
      if (!events) s.events.clear();
      events = true;
      if (!Number(value, n)) {
        error = "line " + std::to_string(number) + ": event wants a number";
        return false;
      }
      s.events.push_back(static_cast<uint16_t>(n));
    } else if (key == "page") {
      if (!pages) s.pages.clear();
      pages = true;
      PageDef p;
      if (!ParsePage(value, p, error)) {
        error = "line " + std::to_string(number) + ": " + error;
        return false;
      }
      s.pages.push_back(p);
    } else if (key == "cap") {
      // The capability id may be hex, as in "cap=0x1000:5". A repeated id replaces the earlier
      // script, because caps is a map keyed by id.
      std::vector<std::string> f = Split(value, ':');
      if (f.size() != 2 || !Number(f[0], n)) {
        error = "line " + std::to_string(number) + ": cap wants ID:VALUE|fail|null|enum";
        return false;
      }
      CapScript c;
      unsigned long v = 0;
      // The fail, null and enum replies leave value at 0.
      if (f[1] == "fail") c.reply = CapReply::kFail;
      else if (f[1] == "null") c.reply = CapReply::kNullHandle;
      else if (f[1] == "enum") c.reply = CapReply::kEnumeration;
      else if (Number(f[1], v)) c.value = static_cast<uint32_t>(v);
      else {
        error = "line " + std::to_string(number) + ": bad cap value";
        return false;
      }
      s.caps[static_cast<uint16_t>(n)] = c;
    } else if (key == "setup") {
      std::vector<std::string> f = Split(value, ',');
      unsigned long a, b, c;
      if (f.size() != 3 || !Number(f[0], a) || !Number(f[1], b) || !Number(f[2], c)) {
        error = "line " + std::to_string(number) + ": setup wants MIN,MAX,PREFERRED";
        return false;
      }
      // Kept in TW_SETUPMEMXFER field order: minimum, maximum, preferred.
      s.setup = {static_cast<uint32_t>(a), static_cast<uint32_t>(b), static_cast<uint32_t>(c)};
      setup = true;
    } else if (key == "driver") {
      // LIBRARY[,DPI][,simplex|duplex][,WIDTHxLENGTH]
      std::vector<std::string> f = Split(value, ',');
      if (f.empty() || f[0].empty()) {
        error = "line " + std::to_string(number) + ": driver wants a library name";
        return false;
      }
      s.driver.library = f[0];
      // The optional fields may come in any order, and a later field of the same kind wins. "300"
      // splits into a single part, so only a two-part "WxL" reaches the size branch. A DPI outside
      // 50..600, a size with a zero side, or any other text is an error.
      for (size_t i = 1; i < f.size(); ++i) {
        std::vector<std::string> dims = Split(f[i], 'x');
        unsigned long w = 0, l = 0;
        if (f[i] == "simplex" || f[i] == "duplex") {
          s.driver.duplex = f[i] == "duplex";
        } else if (dims.size() == 2 && Number(dims[0], w) && Number(dims[1], l) && w && l) {
          s.driver.width = static_cast<uint32_t>(w);
          s.driver.length = static_cast<uint32_t>(l);
        } else if (Number(f[i], n) && n >= 50 && n <= 600) {
          s.driver.dpi = static_cast<int>(n);
        } else {
          error = "line " + std::to_string(number) + ": bad driver field " + f[i];
          return false;
        }
      }
    } else if (key == "setupfail" && Number(value, n)) {
      s.failSetupCall = static_cast<int>(n);
    } else if (key == "opendsm" && value == "fail") {
      s.failOpenDsm = true;
    } else if (key == "menus" && value == "log") {
      s.logMenus = true;
    } else {
      error = "line " + std::to_string(number) + ": unknown key " + key;
      return false;
    }
  }
  // The default strips are narrower than one line of a scanned side.
  if (!s.driver.library.empty() && !setup) s.setup = DriverSetup(s.driver);
  // out is replaced only on success; after any error it keeps its previous contents.
  out = std::move(s);
  return true;
}

std::vector<unsigned char> PatternPage(const PageDef& p) {
  uint32_t row = BytesPerRow(p);
  std::vector<unsigned char> out(static_cast<size_t>(row) * p.length);
  if (p.noise) {
    uint32_t seed = p.noise;
    for (unsigned char& b : out) {
      seed = seed * 1103515245u + 12345u;
      // Bits 23 to 30 of the state form the byte.
      b = static_cast<unsigned char>(seed >> 23);
    }
    return out;
  }
  for (uint32_t y = 0; y < p.length; ++y) {
    for (uint32_t i = 0; i < row; ++i) {
      unsigned char v = p.bpp == 1 ? static_cast<unsigned char>(((i + y) & 1) ? 0xF0 : 0x0F)
                                   : static_cast<unsigned char>((i * 7 + y * 3) & 0xFF);
      if (p.ramp && p.bpp != 1) v = RampSample(p, i, y);
      out[static_cast<size_t>(y) * row + i] = v;
    }
  }
  return out;
}

// A scripted ICAP_COMPRESSION sets the starting compression from its value field, whatever its
// reply kind. Without one it starts as TWCP_NONE.
FakeTwain::FakeTwain(Scenario scenario, Environment& env) : sc_(std::move(scenario)), env_(env) {
  auto c = sc_.caps.find(ICAP_COMPRESSION);
  if (c != sc_.caps.end()) compression_ = static_cast<uint16_t>(c->second.value);
}

// Stores the code that the next DAT_STATUS reports. Results such as TWRC_CANCEL or TWRC_ENDOFLIST
// don't come through here, so they leave cc_ at success.
TW_UINT16 FakeTwain::Fail(TW_UINT16 cc) {
  cc_ = cc;
  return TWRC_FAILURE;
}

TW_UINT16 FakeTwain::Entry(TW_IDENTITY* origin, TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat,
                           TW_UINT16 msg, TW_MEMREF data) {
  uint16_t capId = 0;
  TW_UINT16 rc = Dispatch(origin, dest, dg, dat, msg, data, capId);
  // capId stays 0 except for DAT_CAPABILITY calls that carry data. The line shows dest only as 1
  // or 0, plus cc_ after the call, so each failure line carries its condition code. snprintf cuts
  // anything past 159 characters.
  char line[160];
  std::snprintf(line, sizeof line, "DG=%u DAT=0x%04x MSG=0x%04x dest=%d rc=%u cap=0x%04x cc=%u",
                static_cast<unsigned>(dg), dat, msg, dest ? 1 : 0, rc, capId, cc_);
  env_.Log(line);
  return rc;
}

TW_UINT16 FakeTwain::Dispatch(TW_IDENTITY* origin, TW_IDENTITY*, TW_UINT32 dg, TW_UINT16 dat,
                              TW_UINT16 msg, TW_MEMREF data, uint16_t& capId) {
  // Checked first and without clearing cc_, so DAT_STATUS answers in any state, even before the
  // manager opens.
  if (dg == DG_CONTROL && dat == DAT_STATUS) {
    if (data) static_cast<TW_STATUS*>(data)->ConditionCode = cc_;
    return TWRC_SUCCESS;  // the condition stays for a second asker
  }
  // Every other call starts from success, so the condition code always describes the call just
  // before DAT_STATUS.
  cc_ = TWCC_SUCCESS;
  if (dg == DG_CONTROL && dat == DAT_PARENT) {
    if (!data) return Fail(TWCC_BADVALUE);
    if (msg == MSG_OPENDSM) {
      if (dsmOpen_ || sc_.failOpenDsm) return Fail(TWCC_SEQERROR);
      // data points at a window handle, which each later enable replaces with hParent.
      parent_ = *static_cast<void**>(data);
      if (origin) origin->Id = 1;
      dsmOpen_ = true;
      return TWRC_SUCCESS;
    }
    if (msg == MSG_CLOSEDSM) {
      // The manager can't close while a source is open (state 4 or above).
      if (!dsmOpen_ || state_ > 3) return Fail(TWCC_SEQERROR);
      dsmOpen_ = false;
      return TWRC_SUCCESS;
    }
    return Fail(TWCC_BADVALUE);
  }
  if (!dsmOpen_) return Fail(TWCC_SEQERROR);
  // Listing, opening and closing sources need only the open manager.
  if (dg == DG_CONTROL && dat == DAT_IDENTITY) return Identity(msg, static_cast<TW_IDENTITY*>(data));
  if (state_ < 4) return Fail(TWCC_SEQERROR);  // everything below talks to the open source
  if (dg == DG_CONTROL && dat == DAT_CAPABILITY) {
    auto* cap = static_cast<TW_CAPABILITY*>(data);
    if (cap) capId = cap->Cap;
    return Capability(msg, cap);
  }
  if (dg == DG_CONTROL && dat == DAT_USERINTERFACE) {
    auto* ui = static_cast<TW_USERINTERFACE*>(data);
    if ((msg == MSG_ENABLEDS || msg == MSG_ENABLEDSUIONLY) && ui) {
      if (state_ != 4) return Fail(TWCC_SEQERROR);
      // MSG_ENABLEDSUIONLY never scans, and a scenario without a driver keeps its own pages. A
      // scan that can't start is logged, and the enable fails with the state left at 4.
      if (msg == MSG_ENABLEDS && !sc_.driver.library.empty()) {
        // The scanner's pages replace the scenario's: the feeder scanned at every enable. A
        // scanner that fails mid-batch keeps the pages before the one it failed.
        std::vector<PageDef> pages;
        std::string error;
        if (!env_.ScanWithDriver(sc_.driver, pages, error)) {
          env_.Log("driver: " + error);
          return Fail(TWCC_BUMMER);
        }
        // A last page marked failsAfterPixels is kept, so its lines are sent and the strip after
        // them fails, but it isn't counted in the logged total. error can be non-empty even on
        // success; it then holds the driver's mid-batch reason.
        const size_t failed = !pages.empty() && pages.back().failsAfterPixels ? 1 : 0;
        env_.Log("driver: " + std::to_string(pages.size() - failed) + " page(s)");
        if (!error.empty()) env_.Log("driver: " + error);
        sc_.pages = std::move(pages);
      }
      // Each enable posts exactly one wake to the parent. The application's loop must hand it back
      // through MSG_PROCESSEVENT for the scripted event to arrive.
      state_ = 5;
      parent_ = ui->hParent;
      if (sc_.logMenus) env_.LogMenus(parent_);
      ++enables_;
      env_.PostWake(parent_);
      return TWRC_SUCCESS;
    }
    if (msg == MSG_DISABLEDS) {
      if (state_ != 5) return Fail(TWCC_SEQERROR);
      state_ = 4;
      return TWRC_SUCCESS;
    }
    return Fail(TWCC_BADVALUE);
  }
  if (dg == DG_CONTROL && dat == DAT_EVENT && msg == MSG_PROCESSEVENT) {
    auto* ev = static_cast<TW_EVENT*>(data);
    if (!ev || state_ < 5) return Fail(TWCC_SEQERROR);
    // Messages other than the wake, and any event once pages are pending (state 6 or 7), return
    // TWRC_NOTDSEVENT. The wake isn't consumed, so the same message delivered twice in state 5
    // yields the event twice.
    if (state_ != 5 || !env_.IsWake(ev->pEvent, parent_)) return TWRC_NOTDSEVENT;
    // Each enable takes its own event, clamped to the last one. With events {XFERREADY, 0} the
    // first enable gets XFERREADY and every later one gets 0. An empty list gives TWMessage 0.
    size_t i = std::min(enables_ - 1, sc_.events.empty() ? 0 : sc_.events.size() - 1);
    ev->TWMessage = sc_.events.empty() ? 0 : sc_.events[i];
    if (ev->TWMessage == MSG_XFERREADY) {
      // XFERREADY with no pages stays in state 5; otherwise the batch counters restart at the
      // first page.
      state_ = sc_.pages.empty() ? 5 : 6;
      page_ = 0;
      paused_ = SIZE_MAX;
      pagesLeft_ = sc_.pages.size();
      sent_ = 0;
      strip_ = 0;
    }
    return TWRC_DSEVENT;
  }
  if (dg == DG_IMAGE && dat == DAT_IMAGEINFO && msg == MSG_GET) {
    auto* info = static_cast<TW_IMAGEINFO*>(data);
    if (!info || state_ != 6) return Fail(TWCC_SEQERROR);
    const PageDef& p = sc_.pages[page_];
    // The pause is taken once per page and before failInfo is checked. A page that fails its info
    // still pauses first, and repeated DAT_IMAGEINFO calls on the same page don't pause again.
    if (!p.pause.empty() && paused_ != page_) {
      paused_ = page_;
      env_.Log("pause " + p.pause);
      env_.Pause(p.pause);
    }
    if (p.failInfo) return Fail(TWCC_BUMMER);
    *info = TW_IMAGEINFO{};
    info->XResolution = {static_cast<TW_INT16>(p.resolution), p.resolutionFrac};
    info->YResolution = {static_cast<TW_INT16>(p.resolution), p.resolutionFrac};
    info->ImageWidth = static_cast<TW_INT32>(p.width);
    info->ImageLength = static_cast<TW_INT32>(p.length);
    info->SamplesPerPixel = p.bpp == 24 ? 3 : 1;
    info->BitsPerPixel = static_cast<TW_INT16>(p.bpp);
    // 24 bpp reports RGB, 8 bpp gray, and any other depth black and white.
    info->PixelType = p.bpp == 24 ? 2 : p.bpp == 8 ? 1 : 0;
    // When TWCP_NONE was negotiated the page is reported uncompressed, whatever its own
    // compression. Otherwise the page's value is reported, so a page left at TWCP_NONE stays
    // uncompressed even under JPEG.
    info->Compression = compression_ == TWCP_NONE ? TWCP_NONE : p.compression;
    return TWRC_SUCCESS;
  }
  if (dg == DG_CONTROL && dat == DAT_SETUPMEMXFER && msg == MSG_GET) {
    if (!data) return Fail(TWCC_BADVALUE);
    // Counts every DAT_SETUPMEMXFER that has data, starting from 1, so failSetupCall 0 never
    // matches and failSetupCall 2 fails only the second call.
    if (++setupCalls_ == sc_.failSetupCall) return Fail(TWCC_BUMMER);
    *static_cast<TW_SETUPMEMXFER*>(data) = sc_.setup;
    return TWRC_SUCCESS;
  }
  if (dg == DG_IMAGE && dat == DAT_IMAGEMEMXFER && msg == MSG_GET)
    return MemXfer(static_cast<TW_IMAGEMEMXFER*>(data));
  if (dg == DG_CONTROL && dat == DAT_PENDINGXFERS) {
    auto* p = static_cast<TW_PENDINGXFERS*>(data);
    if (!p || state_ < 6) return Fail(TWCC_SEQERROR);
    if (msg == MSG_ENDXFER) {
      // MSG_ENDXFER finishes the current page and moves page_ on, while MSG_RESET drops every
      // pending page. Either way the next page's transfer starts again from its first strip.
      --pagesLeft_;
      ++page_;
    } else if (msg == MSG_RESET) {
      pagesLeft_ = 0;
    } else {
      return Fail(TWCC_BADVALUE);
    }
    p->Count = static_cast<TW_UINT16>(pagesLeft_);
    // With pages left the source stays ready for the next DAT_IMAGEINFO; with none left it goes
    // back to enabled.
    state_ = pagesLeft_ ? 6 : 5;
    sent_ = 0;
    strip_ = 0;
    return TWRC_SUCCESS;
  }
  return Fail(TWCC_BADVALUE);
}

// Zeroes the whole identity so strings and unused fields start clear, then fills the fixed version
// fields and the scripted id and names.
void FakeTwain::FillIdentity(const SourceDef& s, TW_IDENTITY* id) const {
  *id = TW_IDENTITY{};
  id->Id = s.id;
  id->Version.MajorNum = 1;
  id->ProtocolMajor = 1;
  id->ProtocolMinor = 9;
  id->SupportedGroups = DG_CONTROL | DG_IMAGE;
  Str32(id->Manufacturer, s.manufacturer);
  Str32(id->ProductFamily, s.family);
  Str32(id->ProductName, s.product);
}

TW_UINT16 FakeTwain::Identity(TW_UINT16 msg, TW_IDENTITY* id) {
  if (!id) return Fail(TWCC_BADVALUE);
  switch (msg) {
    case MSG_GETFIRST:
      // MSG_GETFIRST rewinds the cursor and then runs GETNEXT's path. Walking past the end gives
      // TWRC_ENDOFLIST with no condition code.
      walk_ = 0;
      [[fallthrough]];
    case MSG_GETNEXT:
      if (walk_ >= sc_.sources.size()) return TWRC_ENDOFLIST;
      FillIdentity(sc_.sources[walk_++], id);
      return TWRC_SUCCESS;
    // Both messages answer the first source; an empty list fails with TWCC_NODS.
    case MSG_GETDEFAULT:
    case MSG_USERSELECT:
      if (sc_.sources.empty()) return Fail(TWCC_NODS);
      FillIdentity(sc_.sources[0], id);
      return TWRC_SUCCESS;
    case MSG_OPENDS: {
      if (open_) return Fail(TWCC_SEQERROR);
      std::string name = FromStr32(id->ProductName);
      for (const SourceDef& s : sc_.sources) {
        // A nonzero Id or a non-empty product name matches, and the first match in list order
        // wins. The caller's identity is then overwritten with that source's, id included.
        if ((id->Id != 0 && id->Id == s.id) || (!name.empty() && name == s.product)) {
          if (s.failOpen) return Fail(TWCC_BUMMER);
          FillIdentity(s, id);
          open_ = &s;
          // Open (state 4) is what lets calls past Dispatch's state check.
          state_ = 4;
          return TWRC_SUCCESS;
        }
      }
      return Fail(TWCC_NODS);
    }
    case MSG_CLOSEDS:
      // An enabled source must be disabled back to state 4 before it can close.
      if (state_ != 4) return Fail(TWCC_SEQERROR);
      open_ = nullptr;
      state_ = 3;
      return TWRC_SUCCESS;
    default:
      return Fail(TWCC_BADVALUE);
  }
}

// Allocates a one-value container through the environment, writes the type and value into it, and
// returns the handle in hContainer. If allocation fails, the call fails with TWCC_BUMMER.
TW_UINT16 FakeTwain::Reply(TW_CAPABILITY* cap, uint32_t value, TW_UINT16 type) {
  TW_HANDLE h = env_.Alloc(sizeof(TW_ONEVALUE));
  if (!h) return Fail(TWCC_BUMMER);
  TW_ONEVALUE one{type, value};
  std::memcpy(env_.Lock(h), &one, sizeof one);
  env_.Unlock(h);
  cap->ConType = TWON_ONEVALUE;
  cap->hContainer = h;
  return TWRC_SUCCESS;
}

TW_UINT16 FakeTwain::Capability(TW_UINT16 msg, TW_CAPABILITY* cap) {
  if (!cap) return Fail(TWCC_BADVALUE);
  if (msg == MSG_SET) {
    // Settings apply only in state 4, before enabling. The container must be a one-value one with
    // a handle.
    if (state_ != 4) return Fail(TWCC_SEQERROR);
    if (cap->ConType != TWON_ONEVALUE || !cap->hContainer) return Fail(TWCC_BADVALUE);
    TW_ONEVALUE one;
    std::memcpy(&one, env_.Lock(cap->hContainer), sizeof one);
    env_.Unlock(cap->hContainer);
    if (cap->Cap == ICAP_XFERMECH) {
      // Only memory transfer as TWTY_UINT16 is accepted. Nothing is stored, because memory is the
      // only mode MemXfer serves.
      return one.ItemType == TWTY_UINT16 && one.Item == TWSX_MEMORY ? TWRC_SUCCESS
                                                                   : Fail(TWCC_BADVALUE);
    }
    if (cap->Cap == ICAP_COMPRESSION) {
      // Only none, Group 4 and JPEG are accepted. The stored value decides both what DAT_IMAGEINFO
      // reports and whether MemXfer sends a page's stream.
      if (one.Item != TWCP_NONE && one.Item != TWCP_GROUP4 && one.Item != TWCP_JPEG)
        return Fail(TWCC_BADVALUE);
      compression_ = static_cast<uint16_t>(one.Item);
      return TWRC_SUCCESS;
    }
    return Fail(TWCC_BADCAP);
  }
  if (msg != MSG_GETCURRENT && msg != MSG_GET) return Fail(TWCC_BADVALUE);
  // The negotiated compression answers ahead of any scripted ICAP_COMPRESSION. An unscripted
  // ICAP_BITDEPTHREDUCTION answers 0, and any other unscripted capability fails with TWCC_BADCAP.
  if (cap->Cap == ICAP_COMPRESSION) return Reply(cap, compression_, TWTY_UINT16);
  auto it = sc_.caps.find(cap->Cap);
  if (it == sc_.caps.end()) {
    if (cap->Cap == ICAP_BITDEPTHREDUCTION) return Reply(cap, 0, TWTY_UINT16);
    return Fail(TWCC_BADCAP);
  }
  switch (it->second.reply) {
    case CapReply::kFail: return Fail(TWCC_BADCAP);
    case CapReply::kNullHandle:
      // Success with no container at all.
      cap->ConType = TWON_ONEVALUE;
      cap->hContainer = nullptr;
      return TWRC_SUCCESS;
    case CapReply::kEnumeration: {
      // The handle still holds a one-value record; only ConType changes, even when Reply failed.
      TW_UINT16 rc = Reply(cap, it->second.value, TWTY_UINT16);
      cap->ConType = TWON_ENUMERATION;
      return rc;
    }
    case CapReply::kValue: break;
  }
  return Reply(cap, it->second.value, TWTY_UINT16);
}

TW_UINT16 FakeTwain::MemXfer(TW_IMAGEMEMXFER* mx) {
  // Valid only once pages are ready (state 6) or while a page is in transfer (state 7).
  if (!mx || (state_ != 6 && state_ != 7)) return Fail(TWCC_SEQERROR);
  const PageDef& p = sc_.pages[page_];
  bool compressed = compression_ != TWCP_NONE && p.compression != TWCP_NONE;
  // The first strip of a page picks its bytes: the stream when both the negotiated and the page's
  // compression are set, the scanned pixels when given or when the page is marked to fail (even if
  // empty), and otherwise the generated pattern.
  if (state_ == 6)
    pageBytes_ = compressed                                ? p.stream
                 : !p.pixels.empty() || p.failsAfterPixels ? p.pixels
                                                           : PatternPage(p);
  state_ = 7;
  // At the fault strip, cancel, failure and zero bytes return without sending and without moving
  // sent_, while overclaim goes on and sends normally. strip_ still advances, so the next call is
  // an ordinary strip. The default faultStrip of -1 never matches.
  bool overclaim = static_cast<int>(strip_) == p.faultStrip && p.fault == StripFault::kOverclaim;
  if (static_cast<int>(strip_) == p.faultStrip && !overclaim) {
    ++strip_;
    switch (p.fault) {
      case StripFault::kCancel: return TWRC_CANCEL;
      case StripFault::kFailure: return Fail(TWCC_BUMMER);
      case StripFault::kZeroBytes:
        mx->BytesWritten = 0;
        return TWRC_SUCCESS;
      case StripFault::kNone:
      case StripFault::kOverclaim: break;
    }
  }
  // A failing page sends its pixels and then fails every strip after them. With no pixels the
  // first strip fails, and such a page never returns TWRC_XFERDONE.
  if (p.failsAfterPixels && sent_ >= pageBytes_.size()) {
    ++strip_;
    return Fail(TWCC_BUMMER);
  }
  // This check comes after the fault handling, so a fault strip answers even without a buffer.
  if (!mx->Memory.TheMem) return Fail(TWCC_BADVALUE);
  size_t chunk;
  if (compressed) {
    // Compressed strips are raw stream bytes up to the buffer size, with no row fields set.
    chunk = std::min<size_t>(mx->Memory.Length, pageBytes_.size() - sent_);
    mx->Compression = p.compression;
  } else {
    // Uncompressed strips carry whole rows only. The default 64x48 24-bit page has 192-byte rows
    // and 9216 bytes in all. A 4096-byte buffer takes 21 rows, so strips of 4032, 4032 and 1152
    // bytes go out with YOffset 0, 21 and 42. A buffer shorter than one row fails.
    uint32_t row = BytesPerRow(p);
    uint32_t rows = mx->Memory.Length / row;
    if (rows == 0) return Fail(TWCC_BADVALUE);
    chunk = std::min<size_t>(static_cast<size_t>(rows) * row, pageBytes_.size() - sent_);
    mx->Compression = TWCP_NONE;
    mx->BytesPerRow = row;
    mx->Columns = p.width;
    mx->Rows = static_cast<TW_UINT32>(chunk / row);
    mx->YOffset = static_cast<TW_UINT32>(sent_ / row);
  }
  std::memcpy(mx->Memory.TheMem, pageBytes_.data() + sent_, chunk);
  // Overclaim reports the buffer length plus 1000 on top of the bytes actually copied.
  mx->BytesWritten = static_cast<TW_UINT32>(chunk) + (overclaim ? mx->Memory.Length + 1000 : 0);
  sent_ += chunk;
  ++strip_;
  // The page is done once every byte has been sent, unless it is marked to fail.
  return sent_ >= pageBytes_.size() && !p.failsAfterPixels ? TWRC_XFERDONE : TWRC_SUCCESS;
}

}  // namespace faketwain
