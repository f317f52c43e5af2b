/*
 * Serves one emulated device over TCP on the loopback address. A background thread accepts one
 * connection at a time and, per command, reads a CDB and its data-out, runs it on the device
 * through the bus, and writes back the data-in followed by one status byte. Faults keyed by
 * command number can replace the status byte, cut the reply, pause it until Resume or drop the
 * connection. One mutex guards the stop flag, the counters, the fault list and the event log that
 * callers read through Events and Blocks.
 */
#include "sim/tcp_server.h"

#include <algorithm>

#include "sim/bytes.h"
#include "sim/command_set.h"

namespace sim {
namespace {

constexpr uint32_t kPollMs = 20;  // how often a blocked server looks at its stop flag
constexpr uint32_t kTcpInquiryMax = 96;

uint32_t DataOutLength(const uint8_t* cdb) {
  // The data-out length comes from the same 24-bit field Target reads, so both agree on how many
  // bytes follow the CDB.
  return cdb[0] == kOpSend10 || cdb[0] == kOpSetWindow ? get_be24(cdb + 6) : 0;
}

uint32_t DataInLength(const uint8_t* cdb) {
  switch (cdb[0]) {
    case kOpRequestSense:
    case kOpMediaCheck:
      return cdb[4];
    case kOpRead10:
      return get_be24(cdb + 6);
    case kOpInquiry:
      // Inquiry replies are capped at 96 bytes even when the host asks for more.
      return std::min<uint32_t>(cdb[4], kTcpInquiryMax);
    default:
      return 0;
  }
}

}  // namespace

TcpServer::TcpServer(Bus& bus, size_t device) : bus_(bus), device_(device) {}

TcpServer::~TcpServer() { Stop(); }

bool TcpServer::Start(uint16_t port, int receiveBuffer) {
  // Stopping first lets Start be called on a running server; command numbers, faults and events
  // restart, while resumeCount_ does not.
  Stop();
  if (!listener_.Listen(port, receiveBuffer)) return false;
  port_ = listener_.Port();
  {
    std::lock_guard<std::mutex> g(mu_);
    stop_ = false;
    commands_ = 0;
    faults_.clear();
    events_.clear();
  }
  thread_ = std::thread([this] { Run(); });
  return true;
}

void TcpServer::Stop() {
  {
    std::lock_guard<std::mutex> g(mu_);
    // The flag is set under the lock before the wake-up, so a waiter sees it and returns, and the
    // join then waits for Run to leave its current connection.
    stop_ = true;
  }
  resumed_.notify_all();
  if (thread_.joinable()) thread_.join();
  listener_.Close();
}

std::string TcpServer::AddressText() const { return "127.0.0.1:" + std::to_string(port_); }

std::string TcpServer::LockName() const {
  return "KQSaneLockTcpip1.0.0.127:" + std::to_string(port_);
}

void TcpServer::AddFault(const TcpFault& fault) {
  std::lock_guard<std::mutex> g(mu_);
  faults_.push_back(fault);
}

void TcpServer::Resume() {
  {
    std::lock_guard<std::mutex> g(mu_);
    // A counter rather than a flag: a waiter compares it with the value it saw on entering, so a
    // Resume before that wait does not release it.
    ++resumeCount_;
  }
  resumed_.notify_all();
}

std::vector<TcpEvent> TcpServer::Events() const {
  std::lock_guard<std::mutex> g(mu_);
  return events_;
}

std::vector<std::vector<uint8_t>> TcpServer::Blocks() const {
  std::vector<std::vector<uint8_t>> out;
  for (const TcpEvent& e : Events())
    if (e.kind == TcpEvent::Kind::Block) out.push_back(e.bytes);
  return out;
}

void TcpServer::ClearEvents() {
  std::lock_guard<std::mutex> g(mu_);
  events_.clear();
}

void TcpServer::Record(TcpEvent::Kind kind, const uint8_t* data, uint32_t count) {
  std::lock_guard<std::mutex> g(mu_);
  events_.push_back({kind, std::vector<uint8_t>(data, data + count)});
}

// Commands are numbered from 1 across all connections since Start, and the first listed fault for
// a number wins.
std::optional<TcpFault> TcpServer::FaultFor(uint32_t command) const {
  std::lock_guard<std::mutex> g(mu_);
  for (const TcpFault& f : faults_)
    if (f.command == command) return f;
  return std::nullopt;
}

void TcpServer::Run() {
  for (;;) {
    {
      std::lock_guard<std::mutex> g(mu_);
      if (stop_) return;
    }
    // Accept gives up after kPollMs so the loop keeps checking the stop flag.
    std::unique_ptr<plat::TcpStream> stream = listener_.Accept(kPollMs);
    if (!stream) continue;
    Record(TcpEvent::Kind::Connect);
    Serve(*stream);
    stream->Close();
    Record(TcpEvent::Kind::Close);
  }
}

void TcpServer::WaitForResume(plat::TcpStream* watched) {
  std::unique_lock<std::mutex> lock(mu_);
  const uint64_t seen = resumeCount_;
  while (!stop_ && resumeCount_ == seen) {
    resumed_.wait_for(lock, std::chrono::milliseconds(kPollMs));
    if (!watched) continue;
    // A peer that gave up and closed needs no more waiting.
    lock.unlock();
    uint8_t probe;
    uint32_t moved = 0;
    int32_t error = 0;
    const plat::TcpResult r = watched->Receive(&probe, 1, 0, &moved, &error);
    lock.lock();
    if (r == plat::TcpResult::Closed || r == plat::TcpResult::Failed) return;
  }
}

bool TcpServer::MoveAll(plat::TcpStream& stream, bool send, uint8_t* data, uint32_t count) {
  while (count > 0) {
    {
      std::lock_guard<std::mutex> g(mu_);
      if (stop_) return false;
    }
    uint32_t moved = 0;
    int32_t error = 0;
    const plat::TcpResult r = send ? stream.Send(data, count, kPollMs, &moved, &error)
                                   : stream.Receive(data, count, kPollMs, &moved, &error);
    // Partial moves advance the buffer, timeouts only recheck the stop flag, and any other result
    // abandons the transfer.
    if (r == plat::TcpResult::Moved) {
      data += moved;
      count -= moved;
    } else if (r != plat::TcpResult::Timeout) {
      return false;
    }
  }
  return true;
}

void TcpServer::Serve(plat::TcpStream& stream) {
  for (;;) {
    uint8_t cdb[kCdbSize];
    if (!MoveAll(stream, false, cdb, kCdbSize)) return;
    Record(TcpEvent::Kind::Block, cdb, kCdbSize);
    uint32_t command;
    {
      std::lock_guard<std::mutex> g(mu_);
      command = ++commands_;
    }
    const std::optional<TcpFault> fault = FaultFor(command);
    // StopReading leaves the command unread and unanswered; after the wait the connection is
    // closed.
    if (fault && fault->kind == TcpFault::Kind::StopReading) {
      WaitForResume(nullptr);
      return;
    }
    std::vector<uint8_t> dataOut(DataOutLength(cdb));
    if (!MoveAll(stream, false, dataOut.data(), static_cast<uint32_t>(dataOut.size()))) return;
    if (!dataOut.empty())
      Record(TcpEvent::Kind::DataOut, dataOut.data(), static_cast<uint32_t>(dataOut.size()));

    // The reply: data-in of the framing's length (the device's answer cut or padded), then the
    // status byte.
    const uint32_t inLength = DataInLength(cdb);
    // One extra byte holds the status; e.g. a 36-byte inquiry gets a 37-byte reply.
    std::vector<uint8_t> reply(inLength + 1, 0);
    const uint32_t word = bus_.WithDevice(device_, [&](Device& d) {
      sim::Target& t = d.Target();
      t.Accept(cdb, dataOut.data(), static_cast<uint32_t>(dataOut.size()));
      if (t.ImageRead()) {
        std::vector<uint8_t> block;
        // An image block is cut to the framing length, and any shortfall stays zero.
        t.TakeImageBlock(&block);
        std::copy_n(block.begin(), std::min<size_t>(block.size(), inLength), reply.begin());
      } else if (uint32_t n = t.PendingDataIn(); n > 0) {
        std::vector<uint8_t> in(n);
        t.DataIn(in.data(), n);
        std::copy_n(in.begin(), std::min(n, inLength), reply.begin());
      }
      return t.Complete();
    });
    // The network scanner's inquiry data is 96 bytes, and its header says so: a host that
    // reads the header first then asks for exactly what there is.
    if (cdb[0] == kOpInquiry && inLength >= 5)
      reply[4] = std::min<uint8_t>(reply[4], kTcpInquiryMax - 5);
    // Only 0 or check condition go out unless a Status fault substitutes its own byte.
    reply[inLength] = word == 0 ? 0 : kCheckCondition;
    if (fault && fault->kind == TcpFault::Kind::Status)
      reply[inLength] = static_cast<uint8_t>(fault->bytes);

    uint32_t sendCount = static_cast<uint32_t>(reply.size());
    // NoStatus sends the data-in alone, while PauseAt and CloseAfter send at most fault->bytes;
    // e.g. PauseAt 10 of 37 sends the remaining 27 after Resume.
    if (fault && fault->kind == TcpFault::Kind::NoStatus) sendCount = inLength;
    if (fault && (fault->kind == TcpFault::Kind::PauseAt ||
                  fault->kind == TcpFault::Kind::CloseAfter))
      sendCount = std::min(sendCount, fault->bytes);
    if (!MoveAll(stream, true, reply.data(), sendCount)) return;
    if (!fault) continue;
    if (fault->kind == TcpFault::Kind::CloseAfter) return;
    if (fault->kind == TcpFault::Kind::NoStatus) {
      // After the wait the connection closes without ever sending the status.
      WaitForResume(&stream);
      return;
    }
    if (fault->kind == TcpFault::Kind::PauseAt) {
      WaitForResume(&stream);
      if (!MoveAll(stream, true, reply.data() + sendCount,
                   static_cast<uint32_t>(reply.size()) - sendCount))
        return;
    }
  }
}

}  // namespace sim
