// The network front end of the simulated scanner: a loopback TCP server that carries commands
// to a device of the bus (so USB and TCP share one device state), framed as the network
// scanner frames them: the 10-byte block, the data-out or data-in bytes, one status byte.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/tcp.h"
#include "sim/bus.h"

namespace sim {

// Commands are counted from 1 (every block received) from the server's start.
struct TcpFault {
  enum class Kind {
    PauseAt,     // send `bytes` reply bytes, then wait for Resume (or the peer to close)
    CloseAfter,  // send `bytes` reply bytes (data-in, then status), then close
    NoStatus,    // send the data-in, never the status byte; wait for Resume
    Status,      // answer `bytes` as the status byte
    StopReading, // after the block, read nothing more until Resume
  };
  Kind kind = Kind::PauseAt;
  uint32_t command = 1;
  uint32_t bytes = 0;
};

struct TcpEvent {
  enum class Kind { Connect, Block, DataOut, Close };
  Kind kind;
  std::vector<uint8_t> bytes;
};

class TcpServer {
 public:
  // Serves device `device` of the bus. INQUIRY answers at most 96 bytes.
  TcpServer(Bus& bus, size_t device);
  ~TcpServer();  // Stop
  TcpServer(const TcpServer&) = delete;
  TcpServer& operator=(const TcpServer&) = delete;

  // Listens on 127.0.0.1 (port 0: a free one) and serves connections one after another.
  // receiveBuffer > 0 gives accepted connections that receive buffer. Starts with no faults,
  // events or counted commands.
  bool Start(uint16_t port = 0, int receiveBuffer = 0);
  void Stop();
  uint16_t Port() const { return port_; }
  // "127.0.0.1:<port>", and the device lock name the driver derives for it.
  std::string AddressText() const;
  std::string LockName() const;

  void AddFault(const TcpFault& fault);
  // Lets a paused or stalled reply go on.
  void Resume();
  std::vector<TcpEvent> Events() const;
  // The blocks received so far, in order.
  std::vector<std::vector<uint8_t>> Blocks() const;
  void ClearEvents();

 private:
  void Run();
  void Serve(plat::TcpStream& stream);
  // Whole transfers; false when the peer closed, the stream failed or the server stops.
  bool MoveAll(plat::TcpStream& stream, bool send, uint8_t* data, uint32_t count);
  // Null: the peer is not watched (its bytes stay unread).
  void WaitForResume(plat::TcpStream* watched);
  void Record(TcpEvent::Kind kind, const uint8_t* data = nullptr, uint32_t count = 0);
  std::optional<TcpFault> FaultFor(uint32_t command) const;

  Bus& bus_;
  size_t device_;
  plat::TcpListener listener_;
  uint16_t port_ = 0;
  std::thread thread_;

  mutable std::mutex mu_;
  std::condition_variable resumed_;
  bool stop_ = false;
  uint64_t resumeCount_ = 0;
  std::vector<TcpFault> faults_;
  std::vector<TcpEvent> events_;
  uint32_t commands_ = 0;
};

}  // namespace sim
