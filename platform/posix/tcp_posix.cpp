/*
 * Provides TCP with time-outs over POSIX sockets. Connect, Send, Receive and Accept each first
 * wait on poll, then make one non-blocking call, so none of them blocks past its time-out.
 * TcpStream and TcpListener keep their descriptor in Impl, and Accept wraps the accepted
 * descriptor in a new TcpStream. Starting and ending the socket library do nothing here.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/tcp.h"

namespace plat {

bool SocketLibraryStart() { return true; }
void SocketLibraryEnd() {}

uint32_t InetAddr(const char* text) { return inet_addr(text); }

struct TcpStream::Impl {
  int fd = -1;
};

namespace {

// Waits for the socket to be ready for events. 1 ready, 0 time-out, -1 failure.
int WaitReady(int fd, short events, uint32_t timeoutMs) {
  pollfd p{fd, events, 0};
  for (;;) {
    // Time-outs above INT_MAX milliseconds are clamped, since poll takes an int. An interrupted
    // poll is retried with the full time-out again.
    int r = ::poll(&p, 1, static_cast<int>(timeoutMs > 0x7FFFFFFF ? 0x7FFFFFFF : timeoutMs));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    // Any returned event, including an error or hang-up, counts as ready, and the call that
    // follows reports the failure.
    return r == 0 ? 0 : 1;
  }
}

}  // namespace

TcpStream::TcpStream() : impl_(std::make_unique<Impl>()) {}
TcpStream::~TcpStream() { Close(); }

bool TcpStream::Create() {
  Close();
  impl_->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  return impl_->fd >= 0;
}

bool TcpStream::Connect(uint32_t address, uint16_t port, uint32_t timeoutMs) {
  if (impl_->fd < 0) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = address;
  sa.sin_port = htons(port);
  // Non-blocking for the connect only: the system's own connect time-out runs for minutes.
  const int flags = fcntl(impl_->fd, F_GETFL);
  if (flags < 0 || fcntl(impl_->fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;
  int r = ::connect(impl_->fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  // The connect finishes in the background. Writability marks its end, and SO_ERROR tells success
  // from failure. If the wait times out or fails, r stays negative.
  if (r < 0 && (errno == EINPROGRESS || errno == EINTR)) {
    if (WaitReady(impl_->fd, POLLOUT, timeoutMs) == 1) {
      int error = 0;
      socklen_t len = sizeof error;
      r = ::getsockopt(impl_->fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0 ? 0 : -1;
    }
  }
  // The descriptor's previous flags are restored whether or not the connect succeeded.
  if (fcntl(impl_->fd, F_SETFL, flags) < 0) return false;
  return r == 0;
}

TcpResult TcpStream::Send(const void* data, uint32_t length, uint32_t timeoutMs,
                          uint32_t* moved, int32_t* error) {
  *moved = 0;
  const int ready = WaitReady(impl_->fd, POLLOUT, timeoutMs);
  if (ready == 0) return TcpResult::Timeout;
  // A failed poll is turned into n = -1 so it takes the failure branch below. MSG_NOSIGNAL keeps a
  // closed peer from raising SIGPIPE. A partial write is still Moved, with the count in moved.
  ssize_t n = ready < 0 ? -1 : ::send(impl_->fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return TcpResult::Timeout;
  if (n <= 0) {
    *error = -1;
    return TcpResult::Failed;
  }
  *moved = static_cast<uint32_t>(n);
  return TcpResult::Moved;
}

TcpResult TcpStream::Receive(void* data, uint32_t length, uint32_t timeoutMs, uint32_t* moved,
                             int32_t* error) {
  *moved = 0;
  const int ready = WaitReady(impl_->fd, POLLIN, timeoutMs);
  if (ready == 0) return TcpResult::Timeout;
  ssize_t n = ready < 0 ? -1 : ::recv(impl_->fd, data, length, MSG_DONTWAIT);
  // EAGAIN after poll reported readiness is treated as a time-out. A zero-byte read means the peer
  // closed its end.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return TcpResult::Timeout;
  if (n == 0) return TcpResult::Closed;
  if (n < 0) {
    *error = -1;
    return TcpResult::Failed;
  }
  *moved = static_cast<uint32_t>(n);
  return TcpResult::Moved;
}

void TcpStream::Shutdown() {
  if (impl_->fd >= 0) ::shutdown(impl_->fd, SHUT_RDWR);
}

void TcpStream::Close() {
  if (impl_->fd >= 0) ::close(impl_->fd);
  impl_->fd = -1;
}

bool TcpStream::IsOpen() const { return impl_->fd >= 0; }

void TcpStream::SetBufferSizes(int receive, int send) {
  if (impl_->fd < 0) return;
  if (receive > 0) ::setsockopt(impl_->fd, SOL_SOCKET, SO_RCVBUF, &receive, sizeof receive);
  if (send > 0) ::setsockopt(impl_->fd, SOL_SOCKET, SO_SNDBUF, &send, sizeof send);
}

struct TcpListener::Impl {
  int fd = -1;
  uint16_t port = 0;
};

TcpListener::TcpListener() : impl_(std::make_unique<Impl>()) {}
TcpListener::~TcpListener() { Close(); }

bool TcpListener::Listen(uint16_t port, int receiveBuffer) {
  Close();
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return false;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Accepted sockets inherit the listener's receive buffer.
  if (receiveBuffer > 0)
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  // Binds to loopback only. With port 0 the system picks a free port, and getsockname reads it
  // back for Port().
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(port);
  socklen_t len = sizeof sa;
  // The listener queues at most 4 pending connections; any failing step closes the socket and
  // leaves the listener closed.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    ::close(fd);
    return false;
  }
  impl_->fd = fd;
  impl_->port = ntohs(sa.sin_port);
  return true;
}

uint16_t TcpListener::Port() const { return impl_->port; }

std::unique_ptr<TcpStream> TcpListener::Accept(uint32_t timeoutMs) {
  // Returns null for a closed listener, a time-out, a failed poll or a failed accept alike.
  if (impl_->fd < 0 || WaitReady(impl_->fd, POLLIN, timeoutMs) != 1) return nullptr;
  int fd = ::accept4(impl_->fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return nullptr;
  auto s = std::make_unique<TcpStream>();
  s->impl_->fd = fd;
  return s;
}

void TcpListener::Close() {
  if (impl_->fd >= 0) ::close(impl_->fd);
  impl_->fd = -1;
  impl_->port = 0;
}

}  // namespace plat
