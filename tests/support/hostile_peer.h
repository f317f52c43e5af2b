// A network peer that misbehaves on purpose: it never answers, trickles one byte at a time,
// closes in the middle of a reply, or never accepts (its listen queue is full, so connection
// requests go unanswered). Stop() closes everything, so a driver call stuck on it ends too.
#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync.h"
#include "platform/tcp.h"

class HostilePeer {
 public:
  enum class Kind { Silent, Trickle, CloseMidFrame, NotAccepting };

  // tricklePauseMs: the pause after each trickled byte.
  explicit HostilePeer(Kind kind, uint32_t tricklePauseMs = 10)
      : kind_(kind), tricklePauseMs_(tricklePauseMs) {
    if (!listener_.Listen(0)) return;
    if (kind_ == Kind::NotAccepting) {
      // Fill the queue: connections that complete without an accept, until one does not.
      for (int i = 0; i < 64; ++i) {
        auto s = std::make_unique<plat::TcpStream>();
        if (!s->Create()) break;
        const bool done = s->Connect(plat::InetAddr("127.0.0.1"), listener_.Port(), 300);
        fillers_.push_back(std::move(s));
        if (!done) break;
      }
      return;
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~HostilePeer() { Stop(); }
  HostilePeer(const HostilePeer&) = delete;
  HostilePeer& operator=(const HostilePeer&) = delete;

  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    fillers_.clear();
    listener_.Close();
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(listener_.Port()); }
  int Accepted() const { return accepted_; }

 private:
  void Run() {
    std::vector<std::unique_ptr<plat::TcpStream>> open;
    while (!stop_) {
      auto s = listener_.Accept(20);
      if (!s) continue;
      ++accepted_;
      uint8_t block[10];
      uint32_t got = 0;
      while (!stop_ && got < sizeof block) {
        uint32_t n = 0;
        int32_t e = 0;
        const auto r = s->Receive(block + got, sizeof block - got, 20, &n, &e);
        if (r == plat::TcpResult::Moved) got += n;
        if (r == plat::TcpResult::Closed || r == plat::TcpResult::Failed) break;
      }
      if (kind_ == Kind::CloseMidFrame) {
        const uint8_t half[40] = {};
        uint32_t n = 0;
        int32_t e = 0;
        s->Send(half, sizeof half, 1000, &n, &e);
        s->Shutdown();
        continue;  // closed when s goes
      }
      if (kind_ == Kind::Trickle) {
        // One byte at a time, for as long as the driver listens; the pause is cut into short
        // sleeps so that Stop() is not kept waiting.
        while (!stop_) {
          const uint8_t one = 0x20;
          uint32_t n = 0;
          int32_t e = 0;
          if (s->Send(&one, 1, 1000, &n, &e) != plat::TcpResult::Moved) break;
          for (uint32_t slept = 0; slept < tricklePauseMs_ && !stop_; slept += 10)
            plat::SleepMs(10);
        }
      }
      open.push_back(std::move(s));  // Silent: kept open, never answered
    }
  }

  Kind kind_;
  uint32_t tricklePauseMs_;
  plat::TcpListener listener_;
  std::vector<std::unique_ptr<plat::TcpStream>> fillers_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
};
