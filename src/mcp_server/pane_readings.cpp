/*
 * Queues readings so that a pane has one running at a time, and counts each client's waiting
 * calls. A call passes admit, joins or adds a reading, and start_next runs it if the pane is idle;
 * finish then takes its callers and starts the next. Cancellation goes through abandon instead.
 * Both set a caller's done flag under lock_, so whichever comes first answers it.
 */
#include "mcp_server/pane_readings.h"

#include <algorithm>

namespace tasven::mcp {

PaneReadings::PaneReadings(boost::asio::thread_pool& readers, Bounds bounds) : readers_(readers), bounds_(bounds) {}

std::string PaneReadings::refused_text() const {
  return "too many pane readings of this client waiting (" + std::to_string(bounds_.waiting_calls) +
         "): the pane's output may be slow to read; try again shortly";
}

bool PaneReadings::admit(const std::string& client) {
  size_t& calls = client_calls_[client];
  if (calls >= bounds_.waiting_calls) {
    if (calls == 0) client_calls_.erase(client);
    return false;
  }
  ++calls;
  return true;
}

void PaneReadings::leave(const Caller& caller) {
  auto it = client_calls_.find(caller.client);
  if (it == client_calls_.end()) return;
  if (--it->second == 0) client_calls_.erase(it);
}

std::shared_ptr<PaneReadings::Reading> PaneReadings::waiting_reading(PaneQueue& queue, const std::string& key,
                                                                     std::type_index type) {
  // The type must match as well as the key, because run casts its callers to its own result type.
  for (const auto& r : queue.waiting)
    if (r->key == key && r->type == type) return r;
  return nullptr;
}

void PaneReadings::start_next(PaneQueue& queue) {
  auto reading = std::move(queue.waiting.front());
  queue.waiting.pop_front();
  queue.running = true;
  // The posted handler keeps the reading alive, as run holds only a weak pointer to it. Post never
  // runs it in place, where finish would take the held lock_ again.
  boost::asio::post(readers_, [reading] { reading->run(); });
}

std::vector<std::shared_ptr<PaneReadings::Caller>> PaneReadings::finish(const std::string& pane, Reading& reading) {
  std::vector<std::shared_ptr<Caller>> waiting;
  std::lock_guard hold(lock_);
  for (auto& c : reading.callers) {
    if (c->done) continue;
    c->done = true;
    leave(*c);
    waiting.push_back(std::move(c));
  }
  reading.callers.clear();
  auto it = panes_.find(pane);
  if (it != panes_.end()) {
    it->second.running = false;
    if (it->second.waiting.empty())
      panes_.erase(it);
    else
      start_next(it->second);
  }
  return waiting;
}

void PaneReadings::abandon(const std::string& pane, const std::shared_ptr<Reading>& reading,
                           const std::shared_ptr<Caller>& caller) {
  {
    std::lock_guard hold(lock_);
    if (caller->done) return;
    caller->done = true;
    leave(*caller);
    std::erase(reading->callers, caller);
    // A reading that has not started and that nobody waits for any more is dropped.
    if (reading->callers.empty())
      if (auto it = panes_.find(pane); it != panes_.end()) {
        auto& waiting = it->second.waiting;
        std::erase(waiting, reading);
        // A running reading keeps the pane's entry: without its flag, a new call would start a
        // second reading beside it.
        if (!it->second.running && waiting.empty()) panes_.erase(it);
      }
  }
  caller->abandoned();
}

}  // namespace tasven::mcp
