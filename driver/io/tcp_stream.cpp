/*
 * Implements a TCP byte stream with bounded waits. Each stream takes its time-outs from the test
 * overrides or the default constants when constructed, and holds one start of the socket library
 * for its lifetime. Connect splits "address:port", creates the socket and connects within the
 * connect time-out. Send and Receive both go through Transfer, which moves data in chunks of at
 * most kChunk bytes under a per-chunk wait and an overall deadline. Each failure leaves a long
 * status and the last socket error, which ErrorName can turn into text.
 */
#include "io/tcp_stream.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/log.h"
#include "platform/time.h"

namespace {

// Test overrides read by every later constructor; zero means the default constant is used.
std::atomic<uint32_t> g_testFirstTimeout{0};
std::atomic<uint32_t> g_testTimeout{0};
std::atomic<uint32_t> g_testConnectTimeout{0};

struct ErrorNameRow {
  int32_t value;
  const char* name;
};

// Lookup table for ErrorName; a code that is not listed gives "?".
constexpr ErrorNameRow kErrorNames[] = {
    {10053, "WSAECONNABORTED"},    {10054, "WSAECONNRESET"},
    {10101, "WSAEDISCON"},         {10014, "WSAEFAULT"},
    {10036, "WSAEINPROGRESS"},     {10004, "WSAEINTR"},
    {10022, "WSAEINVAL"},          {10040, "WSAEMSGSIZE"},
    {10050, "WSAENETDOWN"},        {10052, "WSAENETRESET"},
    {10057, "WSAENOTCONN"},        {10038, "WSAENOTSOCK"},
    {10045, "WSAEOPNOTSUPP"},      {10058, "WSAESHUTDOWN"},
    {10060, "WSAETIMEDOUT"},       {10035, "WSAEWOULDBLOCK"},
    {10093, "WSANOTINITIALISED"},  {997, "WSA_IO_PENDING"},
    {995, "WSA_OPERATION_ABORTED"}, {8, "WSA_NOT_ENOUGH_MEMORY"},
    {6, "WSA_INVALID_HANDLE"},     {87, "WSA_INVALID_PARAMETER"},
};

}  // namespace

CTcpStream::CTcpStream()
    : m_timeout(g_testTimeout ? g_testTimeout.load() : kTimeoutMs),
      m_firstTimeout(g_testFirstTimeout ? g_testFirstTimeout.load() : kFirstTimeoutMs),
      m_connectTimeout(g_testConnectTimeout ? g_testConnectTimeout.load() : kConnectTimeoutMs) {
  // One use of the socket library per live stream: the last one ends it.
  m_libraryStarted = plat::SocketLibraryStart();
}

CTcpStream::~CTcpStream() {
  Close();
  // The library is ended only when its start succeeded, so each start is matched by one end.
  if (m_libraryStarted) plat::SocketLibraryEnd();
}

// Only streams constructed afterwards see these values; an existing stream keeps its own until
// SetTimeouts is called on it.
void CTcpStream::SetTimeoutsForTest(uint32_t firstMs, uint32_t laterMs, uint32_t connectMs) {
  g_testFirstTimeout = firstMs;
  g_testTimeout = laterMs;
  g_testConnectTimeout = connectMs;
}

void CTcpStream::SetTimeouts(uint32_t firstMs, uint32_t laterMs, uint32_t connectMs) {
  m_firstTimeout = firstMs;
  m_timeout = laterMs;
  m_connectTimeout = connectMs;
}

// A zero length counts as one chunk. With the defaults, 3000 bytes need ceil(3000/1460) = 3
// chunks, giving 10000 + 2 * 2000 = 14000 ms. The sum is done in 64 bits and clamped to 0x7FFFFFFF
// so a huge length cannot wrap.
uint32_t CTcpStream::TransferDeadlineMs(uint32_t length) const {
  const uint64_t chunks = length == 0 ? 1 : (uint64_t{length} + kChunk - 1) / kChunk;
  const uint64_t ms = m_firstTimeout + (chunks - 1) * m_timeout;
  return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<uint32_t>(ms);
}

const char* CTcpStream::ErrorName(int32_t error) {
  for (const ErrorNameRow& row : kErrorNames)
    if (row.value == error) return row.name;
  return "?";
}

// The port comes from strtoul, so text that is not a number gives 0, and the cast keeps only the
// low 16 bits of a larger value.
void CTcpStream::ParseAddress(const char* text, uint32_t* address, uint16_t* port) {
  const char* colon = std::strchr(text, ':');
  if (!colon) {
    *address = plat::InetAddr(text);
    return;
  }
  *address = plat::InetAddr(std::string(text, colon).c_str());
  *port = static_cast<uint16_t>(std::strtoul(colon + 1, nullptr, 10));
}

// On either failure Close resets the stream and the long status tells which step failed;
// m_bConnected is set only after a successful connect.
bool CTcpStream::Connect(const char* text) {
  ParseAddress(text, &m_address, &m_port);
  if (!m_stream.Create()) {
    SetLongStatus(kLongSystemError);
    Close();
    return false;
  }
  if (!m_stream.Connect(m_address, m_port, m_connectTimeout)) {
    SetLongStatus(kLongScannerConnectFailed);
    Close();
    return false;
  }
  m_bConnected = true;
  SetLongStatus(kLongOk);
  return true;
}

bool CTcpStream::Send(const void* buffer, uint32_t length) {
  return Transfer(true, static_cast<uint8_t*>(const_cast<void*>(buffer)), length);
}

bool CTcpStream::Receive(void* buffer, uint32_t length) {
  return Transfer(false, static_cast<uint8_t*>(buffer), length);
}

// The status and the socket error are reset first, so they describe only this transfer. Each call
// waits for the smaller of the chunk time-out and the time left before the deadline. A call may
// move part of a chunk; the rest is taken on the next pass. A stream that is not open fails at
// once with kLongSocketFailure.
bool CTcpStream::Transfer(bool send, uint8_t* buffer, uint32_t length) {
  SetLongStatus(kLongOk);
  m_lastSocketError = 0;
  uint32_t timeout = m_firstTimeout;
  const uint64_t deadline = plat::GetMonotonicMs() + TransferDeadlineMs(length);
  bool ok = m_stream.IsOpen();
  while (ok && length > 0) {
    const uint32_t chunk = length < kChunk ? length : kChunk;
    uint32_t moved = 0;
    const uint64_t now = plat::GetMonotonicMs();
    const uint32_t left = now >= deadline ? 0 : static_cast<uint32_t>(deadline - now);
    const uint32_t wait = left < timeout ? left : timeout;
    // Once the deadline has passed, the socket is not called at all and the pass counts as a
    // time-out.
    plat::TcpResult r = left == 0 ? plat::TcpResult::Timeout
                        : send    ? m_stream.Send(buffer, chunk, wait, &moved, &m_lastSocketError)
                               : m_stream.Receive(buffer, chunk, wait, &moved, &m_lastSocketError);
    if (r == plat::TcpResult::Timeout) {
      SetLongStatus(send ? kLongSendTimeout : kLongReceiveTimeout);
      ok = false;
    } else if (r != plat::TcpResult::Moved) {
      // A closed peer ends the transfer too: there is nothing more to wait for.
      ok = false;
    } else {
      buffer += moved;
      length -= moved;
      // After the first bytes arrive, any later wait uses the shorter later time-out, even when
      // the first chunk was only partly moved.
      timeout = m_timeout;
    }
  }
  // Failures that are not time-outs, such as a socket error, a closed peer or a stream that is not
  // open, are reported as kLongSocketFailure.
  if (!ok && GetLongStatus() == kLongOk) SetLongStatus(kLongSocketFailure);
  return ok;
}

// Shutdown is only done on a connected stream, but the socket is closed in every case, so a socket
// that was created but never connected is released too.
void CTcpStream::Close() {
  if (m_bConnected) {
    m_stream.Shutdown();
    m_bConnected = false;
  }
  m_stream.Close();
}
