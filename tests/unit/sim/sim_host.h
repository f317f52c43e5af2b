// A minimal host for the simulator tests: the command, data and status phases and the image
// block sequence, written from the wire protocol (not from the simulator's code).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/bus.h"
#include "sim/scenario.h"

namespace simtest {

using Bytes = std::vector<uint8_t>;

inline sim::Scenario ParseOrDie(const std::string& text) {
  sim::Scenario s;
  std::string error;
  EXPECT_TRUE(sim::Scenario::Parse(text, &s, &error)) << error;
  return s;
}

inline Bytes Block(uint8_t op, uint8_t b1 = 0, uint8_t b2 = 0, uint8_t b3 = 0, uint8_t b4 = 0,
                   uint8_t b5 = 0, uint8_t b6 = 0, uint8_t b7 = 0, uint8_t b8 = 0) {
  return {op, b1, b2, b3, b4, b5, b6, b7, b8, 0};
}

inline Bytes ReadBlock(uint8_t type, uint32_t len, uint16_t qualifier = 0x0A0D) {
  return Block(0x28, 0, type, 0, static_cast<uint8_t>(qualifier >> 8),
               static_cast<uint8_t>(qualifier), static_cast<uint8_t>(len >> 16),
               static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len));
}

inline Bytes SendBlock(uint8_t type, uint32_t len, uint16_t qualifier) {
  Bytes b = ReadBlock(type, len, qualifier);
  b[0] = 0x2A;
  return b;
}

inline uint32_t Host32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

struct Io {
  bool sent = false;
  bool dataOk = false;
  uint32_t status = 0xFFFFFFFF;
  Bytes data;
};

struct ImageBlock {
  uint32_t polls = 0;  // Status-0 records seen
  uint32_t status = 0xFFFFFFFF, a = 0, b = 0, addr = 0;
  bool memoryRead = false;
  bool statusRead = false;
  uint32_t statusWord = 0xFFFFFFFF;
  Bytes data;
};

class Host {
 public:
  Host(sim::Bus& bus, int handle) : bus_(bus), handle_(handle) {}

  int handle() const { return handle_; }

  bool Connect() { return bus_.ConnectToDevice(handle_) != 0; }

  uint32_t Status() {
    uint8_t w[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    if (!bus_.VenderCmdGetData(handle_, 1, w, 4)) return 0xFFFFFFFF;
    return Host32(w);
  }

  // One command: block and data-out in one transfer, then data-in, then the status word.
  Io Run(const Bytes& block, uint32_t inLen, const Bytes& out = {}) {
    Io io;
    Bytes buf = block;
    buf.insert(buf.end(), out.begin(), out.end());
    io.sent = bus_.VenderCmdSetData(handle_, 0, buf.data(), static_cast<uint32_t>(buf.size())) != 0;
    if (inLen > 0) {
      io.data.assign(inLen, 0xEE);
      io.dataOk = bus_.VenderCmdGetData(handle_, 0, io.data.data(), inLen) != 0;
    }
    io.status = Status();
    return io;
  }

  Bytes Sense(uint8_t alloc) {
    Io io = Run(Block(0x03, 0, 0, 0, alloc), alloc);
    EXPECT_TRUE(io.dataOk);
    EXPECT_EQ(io.status, 0u);
    return io.data;
  }

  // The image block sequence: READ, poll the image-ready record, read chip memory when a
  // block is ready and fits, then the status word. Ends the poll after maxPolls Status 0.
  ImageBlock ReadImage(uint32_t len, uint32_t maxPolls = 100) {
    ImageBlock r;
    const Bytes block = ReadBlock(0, len);
    EXPECT_TRUE(bus_.VenderCmdSetData(handle_, 0, block.data(), 10));
    uint8_t rec[24];
    for (;;) {
      EXPECT_TRUE(bus_.VenderCmdGetData(handle_, 2, rec, 24));
      r.status = Host32(rec);
      if (r.status != 0 || r.polls == maxPolls) break;
      ++r.polls;
    }
    r.a = Host32(rec + 12);
    r.b = Host32(rec + 16);
    r.addr = Host32(rec + 20);
    if (r.status != 1) return r;
    const uint64_t n = uint64_t{r.a} * r.b;
    if (n > len) return r;
    if (n > 0 && r.addr != 0) {
      r.data.assign(static_cast<size_t>(n), 0);
      r.memoryRead = bus_.MemoryRead(handle_, r.addr, static_cast<uint32_t>(n), r.data.data()) != 0;
    }
    r.statusWord = Status();
    r.statusRead = true;
    return r;
  }

 private:
  sim::Bus& bus_;
  int handle_;
};

// Handles in the order the enumeration reported them.
inline std::vector<int> Enumerate(sim::Bus& bus) {
  std::vector<int> handles;
  EXPECT_TRUE(bus.EnumAvailableDevice(&handles, [](void* ctx, int h) {
    static_cast<std::vector<int>*>(ctx)->push_back(h);
    return 1;
  }));
  return handles;
}

// The documented page pattern, written out independently of the simulator.
inline uint8_t Expected(uint32_t sheet, uint32_t side, uint32_t x, uint32_t y, uint32_t c) {
  return static_cast<uint8_t>((x + 3 * y + 85 * c + 17 * sheet + 128 * side) % 256);
}

}  // namespace simtest
