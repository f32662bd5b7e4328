#pragma once
// Events from the backend to one page. Producers on any thread queue serialised payloads;
// the main thread hands them to the page in batches (up to 256 KiB of payload in one script
// evaluation, at most four evaluations in flight). Events nobody listens to are not queued.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace tasven::shell {

class MainQueue;

class EventEmitter {
 public:
  // `evaluate(script, done)` runs a script in the page and calls `done` on the main thread
  // when the page has run it (or failed to).
  using Evaluate = std::function<void(std::string script, std::function<void()> done)>;

  EventEmitter(MainQueue& main, Evaluate evaluate);

  // Never blocks.
  void emit(std::string_view event, std::string payload_json);
  // Back-pressure for producers that can wait: blocks while more than `high_water` bytes
  // are queued, or until `timeout_ms` passes. Gives false on time-out.
  bool wait_for_room(int timeout_ms);

  void listen(const std::string& event);
  void unlisten(const std::string& event);
  // A new document: its listeners are gone, and so is whatever was queued for the old one.
  void reset();

  static constexpr size_t kBatchBytes = 256 << 10;
  static constexpr int kMaxInFlight = 4;
  static constexpr size_t kHighWater = 16 << 20;

 private:
  void pump();  // main thread

  MainQueue& main_;
  Evaluate evaluate_;
  std::mutex m_;
  std::condition_variable room_;
  std::set<std::string, std::less<>> listened_;
  std::deque<std::string> queue_;  // each item: ["event",payload]
  size_t queued_bytes_ = 0;
  int in_flight_ = 0;
  bool pump_scheduled_ = false;
};

}  // namespace tasven::shell
