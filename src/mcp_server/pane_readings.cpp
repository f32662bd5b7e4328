#include "mcp_server/pane_readings.h"

namespace tasven::mcp {

PaneReadings::PaneReadings(Bounds bounds) : bounds_(bounds), pool_(bounds.readers) {}

PaneReadings::~PaneReadings() { pool_.join(); }

std::shared_ptr<PaneReadings> PaneReadings::shared() {
  // Held through a pointer that is never freed: its threads may be running a reading while the
  // process ends.
  static const auto* readings = new std::shared_ptr<PaneReadings>(std::make_shared<PaneReadings>(Bounds{}));
  return *readings;
}

std::string PaneReadings::too_many_text() const {
  return "too many pane readings waiting (" + std::to_string(bounds_.waiting_calls) +
         "): the pane's output may be slow to read; try again shortly";
}

std::shared_ptr<PaneReadings::Reading> PaneReadings::waiting_reading(PaneQueue& queue, const std::string& key,
                                                                     std::type_index type) {
  for (const auto& r : queue.waiting)
    if (r->key == key && r->type == type) return r;
  return nullptr;
}

void PaneReadings::start_next(const std::string& pane, PaneQueue& queue) {
  auto reading = std::move(queue.waiting.front());
  queue.waiting.pop_front();
  queue.running = true;
  boost::asio::post(pool_, [this, pane, reading] {
    reading->run();
    finished(pane, *reading);
  });
}

void PaneReadings::finished(const std::string& pane, const Reading& reading) {
  std::lock_guard hold(lock_);
  calls_ -= reading.calls;
  auto it = panes_.find(pane);
  if (it == panes_.end()) return;
  if (it->second.waiting.empty())
    panes_.erase(it);
  else
    start_next(pane, it->second);
}

}  // namespace tasven::mcp
