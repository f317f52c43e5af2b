/*
 * Implements the scanner transport over a TCP stream. InitializeDevice connects a CTcpStream, then
 * lets IoObject open the device lock. DoIo sends one command through the block, data and status
 * phases, follows a check condition with REQUEST SENSE, and closes the stream when a phase fails.
 * GetDeviceList probes one address taken from a "tcpip:" target within a single time budget
 * (ProbeClock), reading INQUIRY and NVM data through DoSimpleIo into one DeviceRecord.
 * CreateSocketIO builds and initialises an object from such a record.
 */
#include "io/socket_io.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "core/log.h"
#include "platform/sync.h"
#include "platform/time.h"

namespace {

// Status byte values; DoIo and DoSimpleIo treat any other byte as undefined.
constexpr uint8_t kStatusGood = 0;
constexpr uint8_t kStatusCheckCondition = 2;
constexpr uint32_t kInquiryBytes = 96;
// The NVM read block below asks for these 128 bytes (0x80 in transfer-length bytes 6-8) of data
// type 0x69 with qualifier 0x0A0D.
constexpr uint32_t kNvmBytes = 128;
// The serial number occupies NVM bytes 46 to 69.
constexpr uint32_t kNvmSerialOffset = 46;
constexpr uint32_t kNvmSerialSize = 24;

// INQUIRY text of size bytes with its trailing blanks made zeros.
void CopyTrimmed(char* to, const uint8_t* from, size_t size) {
  std::memcpy(to, from, size);
  // Walks back from the end and zeroes blanks and zeros until the first other character, so "AB  "
  // becomes "AB" and an all-blank field becomes all zeros.
  for (size_t i = size; i > 0 && (to[i - 1] == ' ' || to[i - 1] == 0); --i) to[i - 1] = 0;
}

// Compares the first six characters case-insensitively; a shorter name stops at its terminator,
// which never equals a prefix letter.
bool StartsWithTcpip(const char* name) {
  static const char kPrefix[] = "tcpip:";
  for (size_t i = 0; i + 1 < sizeof kPrefix; ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kPrefix[i]) return false;
  }
  return true;
}

// Block, data-in or data-out, status byte; a failing phase traces which it was.
bool RunPhases(CTcpStream* s, const uint8_t* block, void* data, uint32_t inLen,
               uint32_t outLen, uint8_t* status) {
  // Each phase runs only after the one before it succeeded, so *status is written only when every
  // earlier phase worked.
  if (!s->Send(block, scsi::kCommandSize)) {
    LogPrintf(1, "Send scsi command error(A)");
  } else if (inLen > 0 && !s->Receive(data, inLen)) {
    LogPrintf(1, "Read data error(A)");
  } else if (outLen > 0 && !s->Send(data, outLen)) {
    LogPrintf(1, "send data error");
  } else if (!s->Receive(status, 1)) {
    LogPrintf(1, "Read status error(A)");
  } else {
    return true;
  }
  return false;
}

constexpr uint32_t kProbeRetryPauseMs = 1000;
// Atomic so the test hook can change the budget while a probe runs on another thread.
std::atomic<uint32_t> g_probeBudgetMs{CSocketIO::kProbeBudgetMs};

// What is left of the probe's budget; each step's time-outs are cut to it.
class ProbeClock {
 public:
  // The budget is read once, so the deadline is fixed for the whole probe.
  ProbeClock() : deadline_(plat::GetMonotonicMs() + g_probeBudgetMs.load()) {}
  uint32_t Left() const {
    const uint64_t now = plat::GetMonotonicMs();
    // Clamped to 0 once the deadline has passed, so the subtraction cannot wrap.
    return now >= deadline_ ? 0 : static_cast<uint32_t>(deadline_ - now);
  }
  // False when nothing is left.
  bool Bound(CTcpStream* stream) const {
    const uint32_t left = Left();
    if (left == 0) {
      LogPrintf(1, "Probe time is used up");
      return false;
    }
    // Each time-out becomes min(current, left): with 3000 ms left a 5000 ms time-out drops to
    // 3000. Later calls can only shrink the time-outs further.
    auto cut = [left](uint32_t ms) { return ms < left ? ms : left; };
    stream->SetTimeouts(cut(stream->FirstTimeoutMs()), cut(stream->LaterTimeoutMs()),
                        cut(stream->ConnectTimeoutMs()));
    return true;
  }
  // Sleeps when the budget holds the pause and a step after it.
  bool Sleep(uint32_t ms) const {
    // With exactly 1000 ms left, a 1000 ms pause is refused, since nothing would remain for the
    // retry.
    if (Left() <= ms) return false;
    plat::SleepMs(ms);
    return true;
  }

 private:
  uint64_t deadline_;
};

}  // namespace

// Zero restores the default budget.
void CSocketIO::SetProbeBudgetForTest(uint32_t ms) { g_probeBudgetMs = ms ? ms : kProbeBudgetMs; }

CSocketIO::CSocketIO() = default;

CSocketIO::~CSocketIO() { CSocketIO::TerminateDevice(); }

bool CSocketIO::InitializeDevice(DeviceRecord* record) {
  LogPrintf(1, "=> CSocketIO::InitializeDevice");
  // Set before connecting, so the names are there even when the connection fails.
  SetTransportNames("TCPIP", "TCPIP");
  bool ok = false;
  try {
    LogPrintf(1, "Create socket for %s", record->szAddress);
    // Any earlier stream is dropped before the new connection is tried.
    m_pStream.reset();
    auto stream = std::make_unique<CTcpStream>();
    if (stream->Connect(record->szAddress)) {
      m_pStream = std::move(stream);
      // The device lock is opened only after a connection exists.
      ok = IoObject::InitializeDevice(record);
    } else {
      // The failed stream's own code is kept, since this stream is then discarded.
      SetLongStatus(stream->GetLongStatus());
    }
  } catch (const std::bad_alloc&) {
    m_pStream.reset();
    SetLongStatus(kLongNoMemory);
  }
  LogPrintf(1, "<= CSocketIO::InitializeDevice");
  return ok;
}

bool CSocketIO::TerminateDevice() {
  LogPrintf(1, "=> CSocketIO::TerminateDevice");
  if (m_pStream) {
    m_pStream.reset();
    plat::SleepMs(10);
  }
  LogPrintf(1, "<= CSocketIO::TerminateDevice");
  return IoObject::TerminateDevice();
}

bool CSocketIO::CheckDevice() { return m_pStream && m_pStream->Connected(); }

bool CSocketIO::DoIo(const uint8_t* block, void* data, uint32_t inLen, uint32_t outLen) {
  LogPrintf(1, "=> CSocketIO::DoIo code = 0x%02X", block[0]);
  BeforeIo(block, data, inLen, outLen);
  bool ok = false;
  CTcpStream* s = m_pStream.get();
  uint8_t status = 0;
  // A missing stream counts as a stream failure.
  const bool streamFailed = !s || !RunPhases(s, block, data, inLen, outLen, &status);
  if (!streamFailed) {
    if (status == kStatusGood) {
      ok = true;
    } else if (status == kStatusCheckCondition) {
      // The result is that of REQUEST SENSE; when the failing command is REQUEST SENSE itself, it
      // succeeds without issuing another.
      ok = block[0] == scsi::kRequestSense || RequestSense();
    } else {
      LogPrintf(1, "Status return %d, undefined value", status);
    }
  }
  if (streamFailed || (status != kStatusGood && status != kStatusCheckCondition)) {
    // No stream gives kLongSocketFailure, a failed phase the stream's code, an undefined status
    // kLongUnknown. A check condition sets no code here.
    const uint32_t code = !s ? kLongSocketFailure
                          : streamFailed ? s->GetLongStatus()
                                         : kLongUnknown;  // no code of the stream tells why
    SetLongStatus(code);
    LogPrintf(1, "Socket error return %d (Socket error code=%s(%d) )", code,
              s ? s->GetErrorName() : "?", s ? s->LastSocketError() : 0);
    // Reply bytes still on their way would be read as the next command's: start afresh.
    if (streamFailed && s) s->Close();
  }
  // Runs on every path and may change the result.
  FilterAfterIo(block, data, inLen, outLen, &ok);
  LogPrintf(1, "<= CSocketIO::DoIo ret = %d", ok ? 1 : 0);
  return ok;
}

bool CSocketIO::DoImage(const uint8_t*, void*, uint32_t, uint32_t, uint32_t* received) {
  LogPrintf(1, "=> CSocketIO::DoImage");
  if (received) *received = 0;
  // No image data travels over this transport. Success with no bytes would have the I/O
  // thread ask again for ever, the page never ending: the read fails instead.
  LogPrintf(1, "Image data can not be read over TCPIP");
  SetLongStatus(kLongSystemError);
  LogPrintf(1, "=> CSocketIO::DoImage ret = %d", 0);
  return false;
}

bool CSocketIO::GetButtonStatus(ButtonStatus* status) {
  // Reports success with the first 8 bytes zeroed.
  std::memset(status, 0, 8);
  return true;
}

// Runs on a probe stream, not m_pStream: no BeforeIo or FilterAfterIo, no sense request and no
// long status, so a check condition is simply a failure.
bool CSocketIO::DoSimpleIo(CTcpStream* stream, const uint8_t* block, void* data,
                           uint32_t inLen, uint32_t outLen) {
  LogPrintf(1, "=> CSocketIO::DoSimpleIo code = 0x%02X", block[0]);
  uint8_t status = 0;
  bool ok = RunPhases(stream, block, data, inLen, outLen, &status);
  if (ok && status != kStatusGood) {
    if (status != kStatusCheckCondition) LogPrintf(1, "Status return %d, undefined value", status);
    ok = false;
  }
  LogPrintf(1, "<= CSocketIO::DoSimpleIo ret = %d", ok ? 1 : 0);
  return ok;
}

bool CSocketIO::GetDeviceList(const char* targetName, DeviceRecord** records,
                              uint32_t* count) {
  LogPrintf(1, "=> CSocketIO::GetDeviceList");
  *records = nullptr;
  *count = 0;
  // Room for ten records, but at most one is filled.
  DeviceRecord* list = AllocDeviceRecords(10);
  if (!list) {
    LogPrintf(1, "<= CSocketIO::GetDeviceList return %d devices", 0);
    return false;
  }
  uint32_t n = 0;
  // A target that is empty or lacks the prefix yields one TCPIP record with no address and no
  // probe.
  if (!targetName || !targetName[0] || !StartsWithTcpip(targetName)) {
    list[0].kind = DEVICE_TCPIP;
    n = 1;
  } else {
    // The address runs from the first to the third colon: "tcpip:A:B:C" gives "A:B". Without a
    // third colon nothing is probed and no record results.
    const char* first = std::strchr(targetName, ':');
    const char* second = first ? std::strchr(first + 1, ':') : nullptr;
    const char* third = second ? std::strchr(second + 1, ':') : nullptr;
    if (first && third) {
      const std::string address(first + 1, third);
      try {
        // The whole probe has one budget: it runs while the host's lifecycle call holds the
        // driver, so a dead or stalling address must cost every other caller seconds only.
        ProbeClock clock;
        auto stream = std::make_unique<CTcpStream>();
        if (clock.Bound(stream.get()) && stream->Connect(address.c_str())) {
          uint8_t inquiry[kInquiryBytes] = {};
          uint8_t nvm[kNvmBytes] = {};
          static const uint8_t kInquiry[10] = {0x12, 0, 0, 0, 0xA5, 0, 0, 0, 0, 0};
          static const uint8_t kNvmRead[10] = {0x28, 0, 0x69, 0, 0x0A, 0x0D, 0, 0, 0x80, 0};
          bool inquired = clock.Bound(stream.get()) &&
                          DoSimpleIo(stream.get(), kInquiry, inquiry, kInquiryBytes, 0);
          // A single retry, and only when the budget still exceeds the one-second pause.
          if (!inquired && clock.Sleep(kProbeRetryPauseMs)) {
            // Late bytes of the first answer would be read as the second: a fresh connection.
            stream = std::make_unique<CTcpStream>();
            inquired = clock.Bound(stream.get()) && stream->Connect(address.c_str()) &&
                       clock.Bound(stream.get()) &&
                       DoSimpleIo(stream.get(), kInquiry, inquiry, kInquiryBytes, 0);
          }
          if (inquired) {
            // An NVM failure is ignored; the buffer stays zero and the serial comes out empty.
            if (clock.Bound(stream.get())) DoSimpleIo(stream.get(), kNvmRead, nvm, kNvmBytes, 0);
          } else {
            // A failed INQUIRY may have partly filled the buffers; zeroing them leaves the
            // record's text fields empty, yet the record is still returned.
            std::memset(inquiry, 0, sizeof inquiry);
            std::memset(nvm, 0, sizeof nvm);
          }
          // Taken before the stream is released.
          const uint32_t ip = stream->Address();
          const uint16_t port = stream->Port();
          stream.reset();

          DeviceRecord& r = list[0];
          CopyTrimmed(r.szVendor, inquiry + 8, 8);
          CopyTrimmed(r.szProduct, inquiry + 16, 16);
          r.byScanMethods = inquiry[62];
          char serial[kNvmSerialSize];
          std::memcpy(serial, nvm + kNvmSerialOffset, kNvmSerialSize);
          // A serial without a zero in its 24 bytes is blanked, and byte 24 of the record
          // terminates it in any case.
          IoObject::ClearIfUnterminated(serial, kNvmSerialSize);
          std::memcpy(r.szSerial, serial, kNvmSerialSize);
          r.szSerial[kNvmSerialSize] = 0;
          // The address keeps its octets in wire order; the lock name shows them reversed.
          uint8_t octets[4];
          std::memcpy(octets, &ip, 4);
          std::memcpy(r.id.tcp.abyAddress, octets, 4);
          r.id.tcp.wPort = port;
          std::snprintf(r.szAddress, sizeof r.szAddress, "%s", address.c_str());
          std::snprintf(r.szLockName, sizeof r.szLockName, "KQSaneLockTcpip%d.%d.%d.%d:%d",
                        octets[3], octets[2], octets[1], octets[0], port);
          r.kind = DEVICE_TCPIP;
          n = 1;
        }
      } catch (const std::bad_alloc&) {
        // An allocation failure during the probe yields no record.
        n = 0;
      }
    }
  }
  // The call still returns true: success with a count of 0 means no device was found.
  if (n == 0) {
    FreeDeviceRecords(list);
    list = nullptr;
  }
  *records = list;
  *count = n;
  LogPrintf(1, "<= CSocketIO::GetDeviceList return %d devices", n);
  return true;
}

IoObject* CreateSocketIO(const DeviceRecord& record, DeviceFilter, uint32_t* refused) {
  try {
    auto io = std::make_unique<CSocketIO>();
    DeviceRecord copy = record;
    if (!io->InitializeDevice(&copy)) {
      // *refused is written only when the device lock was refused; other failures leave it
      // untouched.
      if (refused && io->LockRefused()) *refused = io->GetLongStatus();
      return nullptr;
    }
    return io.release();
  } catch (...) {
    return nullptr;
  }
}
