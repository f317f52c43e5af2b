// DetectHost over plain memory for the native tests: counts every block, connection and
// reference so that a leak or a double release fails the test.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "component/component_core.h"
#include "core/detect.h"

namespace kqbc_test {

class FakeHost final : public kqbc::DetectHost, public kqbc::ImageMemory {
 public:
  std::optional<kqbc::Script> script;  // none: the component decodes for real
  int fail_allocation = 0;             // the n-th allocation of a call fails (from 1)
  bool fail_lock = false;

  std::map<uintptr_t, std::vector<uint8_t>> live;
  std::map<uintptr_t, std::vector<uint8_t>> freed;  // contents at the time of freeing
  std::vector<std::string> calls;                   // the component's log
  std::vector<std::string> debug;
  int allocations = 0, com_begun = 0, com_ended = 0, connects = 0, disconnects = 0,
      queries = 0, releases = 0;

  void BeginCom() override { ++com_begun; }
  void EndCom() override { ++com_ended; }
  uintptr_t Allocate(uint64_t bytes) override {
    if (++allocations == fail_allocation || bytes > (64u << 20)) return 0;
    live[next_] = std::vector<uint8_t>(bytes, 0);
    return next_++;
  }
  uint8_t* Lock(uintptr_t h) override {
    if (fail_lock || !live.count(h)) return nullptr;
    return live[h].data();
  }
  void Unlock(uintptr_t) override {}
  void Free(uintptr_t h) override {
    auto it = live.find(h);
    if (it == live.end()) {
      ADD_FAILURE() << "freed a block that is not live: " << h;
      return;
    }
    freed[h] = std::move(it->second);
    live.erase(it);
  }
  bool Connect() override {
    ++connects;
    if (script && script->no_component) return false;
    component_ = std::make_unique<kqbc::ComponentCore>(
        *this, script, [this](const std::string& line) { calls.push_back(line); });
    return true;
  }
  kqbc::ComponentCalls* QueryComponent() override {
    if (!component_ || (script && script->no_dual)) return nullptr;
    ++queries;
    return component_.get();
  }
  void ReleaseComponent() override { ++releases; }
  void Disconnect() override {
    ++disconnects;
    component_.reset();
  }
  uint32_t Ticks() override { return ticks_ += 7; }
  void DebugOutput(const char* text) override { debug.push_back(text); }

  bool Read(uintptr_t h, std::vector<uint8_t>* bytes) override {
    auto it = live.find(h);
    if (it == live.end()) return false;
    *bytes = it->second;
    return true;
  }

  // Everything of the last call is given back.
  void ExpectClean() const {
    EXPECT_TRUE(live.empty()) << live.size() << " blocks left";
    EXPECT_EQ(com_begun, com_ended);
    EXPECT_EQ(queries, releases);
    EXPECT_EQ(connects, disconnects);
    EXPECT_EQ(component_, nullptr);
  }


 private:
  uintptr_t next_ = 0x1000;
  uint32_t ticks_ = 100;
  std::unique_ptr<kqbc::ComponentCore> component_;
};

}  // namespace kqbc_test
