// A TCP stream with a time-out per transfer (Winsock 2.2 overlapped I/O on Windows, BSD sockets
// with poll elsewhere), and a loopback listener for test servers.
#pragma once
#include <cstdint>
#include <memory>

namespace plat {

// Starts the socket library (Winsock 2.2) for one more user; false when it cannot start.
// Every successful call is matched by one SocketLibraryEnd. Nothing to do on POSIX.
bool SocketLibraryStart();
void SocketLibraryEnd();

// The address of a dotted text as inet_addr gives it (network byte order); 0xFFFFFFFF when the
// text is not an address.
uint32_t InetAddr(const char* text);

// What one transfer call did.
enum class TcpResult {
  Moved,    // *moved bytes (at least 1) went
  Timeout,  // nothing within the time-out; no transfer is left pending
  Closed,   // the peer closed the connection (receive only)
  Failed,   // the call failed; *error holds the wait result or -1
};

class TcpStream {
 public:
  TcpStream();
  ~TcpStream();  // Close
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;

  // A new socket (overlapped on Windows) and its completion event. False: nothing is open.
  bool Create();
  // Connects within timeoutMs; the address in network order, the port in host order. A peer
  // that neither accepts nor refuses in that time fails it.
  bool Connect(uint32_t address, uint16_t port, uint32_t timeoutMs);
  // Moves between 1 and length bytes, waiting up to timeoutMs for the first of them.
  TcpResult Send(const void* data, uint32_t length, uint32_t timeoutMs, uint32_t* moved,
                 int32_t* error);
  TcpResult Receive(void* data, uint32_t length, uint32_t timeoutMs, uint32_t* moved,
                    int32_t* error);
  // Ends both directions of a connected stream.
  void Shutdown();
  // Closes the socket and the event; harmless when nothing is open.
  void Close();
  bool IsOpen() const;
  // Socket buffer sizes (tests use small ones to fill them quickly).
  void SetBufferSizes(int receive, int send);

  struct Impl;  // the implementation's own

 private:
  friend class TcpListener;
  std::unique_ptr<Impl> impl_;
};

// Listens on 127.0.0.1 only.
class TcpListener {
 public:
  TcpListener();
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // Port 0 picks a free port. receiveBuffer > 0 sets the accepted streams' receive buffer.
  bool Listen(uint16_t port, int receiveBuffer = 0);
  uint16_t Port() const;
  // The next connection, waiting up to timeoutMs; nullptr on time-out or failure.
  std::unique_ptr<TcpStream> Accept(uint32_t timeoutMs);
  void Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace plat
