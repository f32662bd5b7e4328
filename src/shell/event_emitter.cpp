/*
 * Queues events as finished JSON text and hands them to the page in batches. An emit posts a pump
 * to the main thread unless one is pending; the pump sends until the queue is empty or two
 * deliveries are in flight, and a finished delivery pumps again. One mutex guards the queue, its
 * byte count and the listeners.
 */
#include "shell/event_emitter.h"

#include <nlohmann/json.hpp>

#include "shell/main_queue.h"

namespace tasven::shell {

namespace {

// An event in a batch is ["event",payload]; this is its start, up to the payload.
std::string item_head(std::string_view event) { return "[" + nlohmann::json(std::string(event)).dump() + ","; }

std::string item_text(std::string_view event, std::string_view payload_json) {
  std::string item = item_head(event);
  item += payload_json;
  item += ']';
  return item;
}

}  // namespace

EventEmitter::EventEmitter(MainQueue& main, Evaluate evaluate) : main_(main), evaluate_(std::move(evaluate)) {}

std::string EventEmitter::batch_text(std::string_view event, std::string_view payload_json) {
  return "[" + item_text(event, payload_json) + "]";
}

void EventEmitter::emit(std::string_view event, std::string payload_json) {
  std::string item = item_text(event, payload_json);
  bool schedule = false;
  {
    std::lock_guard g(m_);
    if (!listened_.contains(event)) return;
    queued_bytes_ += item.size();
    queue_.push_back(std::move(item));
    // The flag stays set until the pump runs, so a burst of events posts one pump, not one per
    // event.
    if (!pump_scheduled_) pump_scheduled_ = schedule = true;
  }
  if (schedule) main_.post([this] { pump(); });
}

void EventEmitter::send_now(std::string_view event, std::string_view payload_json, std::function<void()> done) {
  evaluate_(batch_text(event, payload_json), std::move(done));
}

bool EventEmitter::behind() {
  std::lock_guard g(m_);
  return !queue_.empty() || in_flight_ > 0;
}

bool EventEmitter::wait_for_room(int timeout_ms) {
  std::unique_lock g(m_);
  return room_.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] { return queued_bytes_ <= kHighWater; });
}

void EventEmitter::listen(const std::string& event) {
  std::lock_guard g(m_);
  listened_.insert(event);
}

void EventEmitter::unlisten(const std::string& event) {
  std::lock_guard g(m_);
  listened_.erase(event);
}

void EventEmitter::discard(std::string_view event, std::string_view payload_prefix) {
  // Matched as plain text from the item's first byte: a prefix ending in "id":1 also drops id 12,
  // so it should include the delimiter after the value.
  std::string head = item_head(event);
  head += payload_prefix;
  std::lock_guard g(m_);
  size_t dropped = 0;
  std::erase_if(queue_, [&](const std::string& item) {
    if (!item.starts_with(head)) return false;
    dropped += item.size();
    return true;
  });
  queued_bytes_ -= dropped;
  if (dropped) room_.notify_all();
}

// in_flight_ is kept: deliveries under way still call back and lower it themselves.
void EventEmitter::reset() {
  std::lock_guard g(m_);
  listened_.clear();
  queue_.clear();
  queued_bytes_ = 0;
  room_.notify_all();
}

void EventEmitter::pump() {
  for (;;) {
    std::string script;
    {
      std::lock_guard g(m_);
      pump_scheduled_ = false;
      if (queue_.empty() || in_flight_ >= kMaxInFlight) return;
      // The batch travels as one JSON text: the page's JSON.parse reads it several times
      // faster than the script parser reads the same object literal.
      std::string batch = "[";
      size_t payload = 0;
      bool first = true;
      // The first item goes in whatever its size, or one above kBatchBytes would block the queue
      // for good. Items of 100000 and 40000 bytes exceed 131072 together, so they travel
      // separately.
      while (!queue_.empty() && (first || payload + queue_.front().size() <= kBatchBytes)) {
        if (!first) batch += ',';
        first = false;
        payload += queue_.front().size();
        batch += queue_.front();
        queue_.pop_front();
      }
      batch += ']';
      script = std::move(batch);
      queued_bytes_ -= payload;
      ++in_flight_;
      room_.notify_all();
    }
    // Called without the lock: the callback takes m_, which is not recursive, and may pump again.
    evaluate_(std::move(script), [this] {
      {
        std::lock_guard g(m_);
        --in_flight_;
      }
      pump();
    });
  }
}

}  // namespace tasven::shell
