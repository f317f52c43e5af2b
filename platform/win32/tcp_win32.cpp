/*
 * Provides IPv4 TCP streams and a listener over Winsock. A TcpStream holds an overlapped socket
 * and one event that Transfer reuses for every Send and Receive, so a stream runs one transfer at
 * a time. TcpListener binds only to the loopback address and gives each accepted socket to a new
 * TcpStream with its own event. Listen, and each stream returned by Accept, take a use of the
 * socket library, marked by started, which Close gives back once.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "platform/tcp.h"

namespace plat {

bool SocketLibraryStart() {
  WSADATA data;
  // Returns true only when startup succeeds; each success is balanced by one SocketLibraryEnd.
  return ::WSAStartup(0x0202, &data) == 0;
}

void SocketLibraryEnd() { ::WSACleanup(); }

uint32_t InetAddr(const char* text) { return ::inet_addr(text); }

// A closed stream has s and event set to their invalid markers. ov is rebuilt for each transfer.
struct TcpStream::Impl {
  SOCKET s = INVALID_SOCKET;
  WSAEVENT event = WSA_INVALID_EVENT;
  WSAOVERLAPPED ov{};
  bool started = false;  // this stream holds a use of the socket library
};

namespace {

// One overlapped transfer of at most length bytes.
TcpResult Transfer(TcpStream::Impl* impl, bool send, void* data, uint32_t length,
                   uint32_t timeoutMs, uint32_t* moved, int32_t* error) {
  *moved = 0;
  WSABUF buf{static_cast<ULONG>(length), static_cast<char*>(data)};
  DWORD n = 0, flags = 0;
  // The overlapped block is zeroed and the event reset before each transfer, so a signal left by
  // the previous transfer cannot end this wait early.
  impl->ov = WSAOVERLAPPED{};
  impl->ov.hEvent = impl->event;
  ::WSAResetEvent(impl->event);
  int r = send ? ::WSASend(impl->s, &buf, 1, &n, 0, &impl->ov, nullptr)
               : ::WSARecv(impl->s, &buf, 1, &n, &flags, &impl->ov, nullptr);
  // When the call completes at once, the wait is skipped and n already holds the byte count.
  if (r == SOCKET_ERROR) {
    if (::WSAGetLastError() != WSA_IO_PENDING) {
      *error = -1;
      return TcpResult::Failed;
    }
    // Any result other than the event firing, whether a timeout or an error, takes the cancel path
    // below.
    DWORD w = ::WSAWaitForMultipleEvents(1, &impl->event, TRUE, timeoutMs, FALSE);
    if (w != WSA_WAIT_EVENT_0) {
      // The transfer must not go on into the caller's buffer once we have returned.
      ::CancelIoEx(reinterpret_cast<HANDLE>(impl->s), &impl->ov);
      // It may have completed before the cancel took: then its bytes were moved and are the
      // caller's (dropping them loses stream data).
      if (!::WSAGetOverlappedResult(impl->s, &impl->ov, &n, TRUE, &flags)) {
        // Timeout is returned only when the cancelled transfer moved nothing; a transfer that
        // finished in time falls through and reports its bytes.
        if (w == WSA_WAIT_TIMEOUT) return TcpResult::Timeout;
        *error = static_cast<int32_t>(w);
        return TcpResult::Failed;
      }
    } else if (!::WSAGetOverlappedResult(impl->s, &impl->ov, &n, TRUE, &flags)) {
      return TcpResult::Failed;
    }
  }
  // A receive of zero bytes is the peer's orderly close. A send that moved nothing counts as a
  // failure.
  if (n == 0) return send ? TcpResult::Failed : TcpResult::Closed;
  *moved = n;
  return TcpResult::Moved;
}

}  // namespace

TcpStream::TcpStream() : impl_(std::make_unique<Impl>()) {}
TcpStream::~TcpStream() { Close(); }

bool TcpStream::Create() {
  // Any earlier socket and event are released first, so Create can be called again on the same
  // stream.
  Close();
  impl_->s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
  if (impl_->s == INVALID_SOCKET) return false;
  impl_->event = ::WSACreateEvent();
  if (impl_->event == WSA_INVALID_EVENT) {
    Close();
    return false;
  }
  return true;
}

bool TcpStream::Connect(uint32_t address, uint16_t port, uint32_t timeoutMs) {
  if (impl_->s == INVALID_SOCKET) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = address;
  sa.sin_port = ::htons(port);
  // Non-blocking for the connect only: the system's own connect time-out is far longer.
  u_long on = 1, off = 0;
  // The socket is non-blocking only around connect and is switched back before returning. If
  // either switch fails, the call returns false.
  if (::ioctlsocket(impl_->s, FIONBIO, &on) != 0) return false;
  int r = ::connect(impl_->s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  if (r == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK) {
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(impl_->s, &writable);
    FD_SET(impl_->s, &failed);
    // The milliseconds split into seconds and microseconds: 2500 ms gives 2 s and 500000 us.
    timeval tv{static_cast<long>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000) * 1000};
    // The connect counts as done only when select reports exactly one ready socket and that socket
    // is the writable one. A socket in the failed set, or a timeout, leaves SOCKET_ERROR.
    r = ::select(0, nullptr, &writable, &failed, &tv) == 1 && FD_ISSET(impl_->s, &writable)
            ? 0
            : SOCKET_ERROR;
  }
  if (::ioctlsocket(impl_->s, FIONBIO, &off) != 0) return false;
  return r == 0;
}

TcpResult TcpStream::Send(const void* data, uint32_t length, uint32_t timeoutMs,
                          uint32_t* moved, int32_t* error) {
  // The const is cast away only so the shared Transfer can be used; a send only reads the buffer.
  return Transfer(impl_.get(), true, const_cast<void*>(data), length, timeoutMs, moved, error);
}

TcpResult TcpStream::Receive(void* data, uint32_t length, uint32_t timeoutMs, uint32_t* moved,
                             int32_t* error) {
  return Transfer(impl_.get(), false, data, length, timeoutMs, moved, error);
}

void TcpStream::Shutdown() {
  if (impl_->s != INVALID_SOCKET) ::shutdown(impl_->s, SD_BOTH);
}

void TcpStream::Close() {
  // Each resource is reset to its empty marker after release, so Close may run again, as the
  // destructor does after an explicit Close.
  if (impl_->s != INVALID_SOCKET) ::closesocket(impl_->s);
  impl_->s = INVALID_SOCKET;
  if (impl_->event != WSA_INVALID_EVENT) ::WSACloseEvent(impl_->event);
  impl_->event = WSA_INVALID_EVENT;
  if (impl_->started) SocketLibraryEnd();
  impl_->started = false;
}

bool TcpStream::IsOpen() const { return impl_->s != INVALID_SOCKET; }

void TcpStream::SetBufferSizes(int receive, int send) {
  if (impl_->s == INVALID_SOCKET) return;
  // Only positive sizes are applied; zero or a negative size leaves the system's setting alone.
  if (receive > 0)
    ::setsockopt(impl_->s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receive),
                 sizeof receive);
  if (send > 0)
    ::setsockopt(impl_->s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&send),
                 sizeof send);
}

struct TcpListener::Impl {
  SOCKET s = INVALID_SOCKET;
  uint16_t port = 0;
  bool started = false;
};

TcpListener::TcpListener() : impl_(std::make_unique<Impl>()) {}
TcpListener::~TcpListener() { Close(); }

bool TcpListener::Listen(uint16_t port, int receiveBuffer) {
  Close();
  if (!SocketLibraryStart()) return false;
  impl_->started = true;
  impl_->s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
  if (impl_->s == INVALID_SOCKET) {
    Close();
    return false;
  }
  if (receiveBuffer > 0)
    ::setsockopt(impl_->s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer),
                 sizeof receiveBuffer);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  // Only loopback connections reach the socket. With port 0 the system picks a free port, which
  // getsockname reads back for Port. Up to 4 connections may wait in the backlog.
  sa.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  sa.sin_port = ::htons(port);
  int len = sizeof sa;
  if (::bind(impl_->s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(impl_->s, 4) != 0 ||
      ::getsockname(impl_->s, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    Close();
    return false;
  }
  impl_->port = ::ntohs(sa.sin_port);
  return true;
}

uint16_t TcpListener::Port() const { return impl_->port; }

std::unique_ptr<TcpStream> TcpListener::Accept(uint32_t timeoutMs) {
  if (impl_->s == INVALID_SOCKET) return nullptr;
  fd_set set;
  FD_ZERO(&set);
  FD_SET(impl_->s, &set);
  timeval tv{static_cast<long>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000) * 1000};
  // Waits up to timeoutMs for a pending connection and returns null on a timeout or an error.
  if (::select(0, &set, nullptr, nullptr, &tv) != 1) return nullptr;
  SOCKET c = ::accept(impl_->s, nullptr, nullptr);
  if (c == INVALID_SOCKET) return nullptr;
  auto stream = std::make_unique<TcpStream>();
  stream->impl_->s = c;
  stream->impl_->event = ::WSACreateEvent();
  // The stream takes its own use of the library, so it can keep working after the listener is
  // closed.
  if (stream->impl_->event == WSA_INVALID_EVENT || !SocketLibraryStart()) return nullptr;
  stream->impl_->started = true;
  return stream;
}

void TcpListener::Close() {
  if (impl_->s != INVALID_SOCKET) ::closesocket(impl_->s);
  impl_->s = INVALID_SOCKET;
  // Port reads 0 after Close.
  impl_->port = 0;
  if (impl_->started) SocketLibraryEnd();
  impl_->started = false;
}

}  // namespace plat
