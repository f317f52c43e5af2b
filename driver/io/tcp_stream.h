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

  // Tests use short time-outs; the streams created afterwards take them (0, 0 restores).
  static void SetTimeoutsForTest(uint32_t firstMs, uint32_t laterMs);

 private:
  bool Transfer(bool send, uint8_t* buffer, uint32_t length);

  bool m_bConnected = false;
  plat::TcpStream m_stream;
  uint32_t m_timeout;
  uint32_t m_firstTimeout;
  int32_t m_lastSocketError = 0;
  uint32_t m_address = 0;
  uint16_t m_port = 0;
  bool m_libraryStarted = false;
};
