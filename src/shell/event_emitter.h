#pragma once
// Events from the backend to one page. Producers on any thread queue serialised payloads;
// the main thread hands them to the page in batches (up to 128 KiB of payload in one
// delivery, at most two deliveries in flight). A delivery ends when the page says it has
// room for more (a terminal view that has not parsed its output yet holds it back), so a
// page that cannot keep up slows the producers down instead of piling up output.
// Events nobody listens to are not queued.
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
  // `deliver(batch, done)` hands a batch (a JSON array of [event, payload] pairs, as text)
  // to the page and calls `done` on the main thread when the page has taken it (or failed
  // to).
  using Evaluate = std::function<void(std::string batch, std::function<void()> done)>;

  EventEmitter(MainQueue& main, Evaluate evaluate);

  // Never blocks.
  void emit(std::string_view event, std::string payload_json);
  // Hands one event to the page at once, ahead of the queued ones and outside the limit of
  // deliveries in flight; `done` as for Evaluate. Main thread.
  void send_now(std::string_view event, std::string_view payload_json, std::function<void()> done);
  // The text of a batch of one event, in the form the page's deliver function reads.
  static std::string batch_text(std::string_view event, std::string_view payload_json);
  // Back-pressure for producers that can wait: blocks while more than `high_water` bytes
  // are queued, or until `timeout_ms` passes. Gives false on time-out.
  bool wait_for_room(int timeout_ms);
  // Whether events are queued or on their way to the page.
  bool behind();

  void listen(const std::string& event);
  void unlisten(const std::string& event);
  // Drops queued events of this name whose payload starts with `payload_prefix`.
  void discard(std::string_view event, std::string_view payload_prefix);
  // A new document: its listeners are gone, and so is whatever was queued for the old one.
  void reset();

  static constexpr size_t kBatchBytes = 128 << 10;
  static constexpr int kMaxInFlight = 2;
  static constexpr size_t kHighWater = 4 << 20;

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
