#include "terminal/commands.h"

namespace tasven::terminal {

namespace {

constexpr const char* kMapPoisoned = "session map poisoned";

std::string no_session(const std::string& id) { return "No active terminal session for id: " + id; }

Status write_input(const SessionMapHandle& map, const std::string& id, const std::string& data, bool track_status,
                   Clock::time_point asked_at) {
  std::shared_ptr<util::Guarded<PaneWriter>> writer;
  std::shared_ptr<util::Guarded<AgentActivity>> activity;
  {
    auto sessions = map->lock();
    if (!sessions) return fail(kMapPoisoned);
    auto it = (*sessions)->find(id);
    if (it == (*sessions)->end() || !it->second) return fail(no_session(id));
    writer = it->second->pane_writer;
    if (track_status) activity = it->second->activity;
  }
  {
    auto w = writer->lock();
    if (!w) return fail(std::string("Writer lock poisoned: ") + util::Guarded<PaneWriter>::kPoisonedText);
    if (auto s = (*w)->write_all(data, asked_at); !s) return fail("Write failed: " + s.error());
    if (auto s = (*w)->flush(); !s) return fail("Flush failed: " + s.error());
  }
  if (activity && data.find_first_of("\r\n") != std::string::npos) {
    if (auto a = activity->lock(); a && (*a)->status == "wait_input") (*a)->busy_since = Clock::now();
  }
  return Status::success();
}

}  // namespace

Status terminal_input(const SessionMapHandle& map, const std::string& id, const std::string& data) {
  return write_input(map, id, data, true, Clock::now());
}

Status terminal_raw_write(const SessionMapHandle& map, const std::string& id, const std::string& data) {
  return write_input(map, id, data, false, Clock::now());
}

void queue_input(const SessionMapHandle& map, const std::string& id, std::string data, bool track_status,
                 std::function<void(const Status&)> done) {
  std::shared_ptr<InputQueue> queue;
  {
    auto sessions = map->lock();
    if (!sessions) return done(fail(kMapPoisoned));
    auto it = (*sessions)->find(id);
    if (it == (*sessions)->end() || !it->second) return done(fail(no_session(id)));
    queue = it->second->input_queue;
  }
  const auto asked_at = Clock::now();
  auto job = [map, id, data = std::move(data), track_status, asked_at, done] {
    done(write_input(map, id, data, track_status, asked_at));
  };
  if (!queue->post(std::move(job))) done(fail("Write failed: no thread to write the pane's input on"));
}

Status terminal_kill(const SessionMapHandle& map, const std::string& id) {
  auto sessions = map->lock();
  if (!sessions) return fail(kMapPoisoned);
  auto it = (*sessions)->find(id);
  if (it != (*sessions)->end() && it->second) it->second->close_signal.send();
  return Status::success();
}

Status terminal_resize(const SessionMapHandle& map, const std::string& id, uint16_t cols, uint16_t rows) {
  auto sessions = map->lock();
  if (!sessions) return fail(kMapPoisoned);
  auto it = (*sessions)->find(id);
  if (it == (*sessions)->end() || !it->second) return Status::success();
  auto slot = it->second->master->lock();
  if (!slot) return fail("master lock poisoned");
  if (!**slot) return Status::success();
  if (auto s = (**slot)->resize(rows, cols); !s) return fail("Resize failed: " + s.error());
  return Status::success();
}

}  // namespace tasven::terminal
