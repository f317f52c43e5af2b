// The byte stream of the network transport: one TCP connection, moved in chunks of at most
// 1460 bytes with a longer time-out for the first chunk of a transfer.
#pragma once
#include <cstdint>

#include "core/status.h"
#include "platform/tcp.h"

enum : uint32_t {
  kLongScannerConnectFailed = 2004,
  kLongSocketFailure = 155,
  kLongSendTimeout = 172,
  kLongReceiveTimeout = 173,
};

class CTcpStream : public KQObj {
 public:
  static constexpr uint32_t kChunk = 1460;
  static constexpr uint32_t kFirstTimeoutMs = 10000;
  static constexpr uint32_t kTimeoutMs = 2000;
  // A peer that neither accepts nor refuses is given up after this long.
  static constexpr uint32_t kConnectTimeoutMs = 10000;

  CTcpStream();
  ~CTcpStream();
  CTcpStream(const CTcpStream&) = delete;
  CTcpStream& operator=(const CTcpStream&) = delete;

  // "a.b.c.d:port": the address before the first ':', the port (decimal) after it. Without
  // ':' the whole text is the address and *port stays.
  static void ParseAddress(const char* text, uint32_t* address, uint16_t* port);
  // False with 2023 (no socket) or 2004 (no connection); the stream is closed then.
  bool Connect(const char* text);
  bool Send(const void* buffer, uint32_t length);
  bool Receive(void* buffer, uint32_t length);
  void Close();
  const char* GetErrorName() const { return ErrorName(m_lastSocketError); }
  static const char* ErrorName(int32_t error);

  bool Connected() const { return m_bConnected; }
  int32_t LastSocketError() const { return m_lastSocketError; }
  uint32_t Address() const { return m_address; }
  uint16_t Port() const { return m_port; }

  // Tests use short time-outs; the streams created afterwards take them (0 restores one).
  static void SetTimeoutsForTest(uint32_t firstMs, uint32_t laterMs, uint32_t connectMs = 0);
  // A transfer of length bytes ends by this many ms after it starts: the first chunk's
  // time-out plus the later chunks' time-out for each further chunk it needs, so a peer that
  // trickles its bytes cannot stretch it.
  uint32_t TransferDeadlineMs(uint32_t length) const;
  // The probe bounds its own time with shorter ones.
  void SetTimeouts(uint32_t firstMs, uint32_t laterMs, uint32_t connectMs);
  uint32_t FirstTimeoutMs() const { return m_firstTimeout; }
  uint32_t LaterTimeoutMs() const { return m_timeout; }
  uint32_t ConnectTimeoutMs() const { return m_connectTimeout; }

 private:
  bool Transfer(bool send, uint8_t* buffer, uint32_t length);

  bool m_bConnected = false;
  plat::TcpStream m_stream;
  uint32_t m_timeout;
  uint32_t m_firstTimeout;
  uint32_t m_connectTimeout;
  int32_t m_lastSocketError = 0;
  uint32_t m_address = 0;
  uint16_t m_port = 0;
  bool m_libraryStarted = false;
};
