#include "terminal/commands.h"

namespace tasven::terminal {

namespace {

constexpr const char* kMapPoisoned = "session map poisoned";

Status write_input(const SessionMapHandle& map, const std::string& id, const std::string& data, bool track_status) {
  std::shared_ptr<util::Guarded<PaneWriter>> writer;
  std::shared_ptr<util::Guarded<AgentActivity>> activity;
  {
    auto sessions = map->lock();
    if (!sessions) return fail(kMapPoisoned);
    auto it = (*sessions)->find(id);
    if (it == (*sessions)->end() || !it->second) return fail("No active terminal session for id: " + id);
    writer = it->second->pane_writer;
    if (track_status) activity = it->second->activity;
  }
  {
    auto w = writer->lock();
    if (!w) return fail(std::string("Writer lock poisoned: ") + util::Guarded<PaneWriter>::kPoisonedText);
    if (auto s = (*w)->write_all(data); !s) return fail("Write failed: " + s.error());
    if (auto s = (*w)->flush(); !s) return fail("Flush failed: " + s.error());
  }
  if (activity && data.find_first_of("\r\n") != std::string::npos) {
    if (auto a = activity->lock(); a && (*a)->status == "wait_input") (*a)->busy_since = Clock::now();
  }
  return Status::success();
}

}  // namespace

Status terminal_input(const SessionMapHandle& map, const std::string& id, const std::string& data) {
  return write_input(map, id, data, true);
}

Status terminal_raw_write(const SessionMapHandle& map, const std::string& id, const std::string& data) {
  return write_input(map, id, data, false);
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
