#include "terminal/commands.h"

#include "terminal/activity_monitor.h"

namespace tasven::terminal {

namespace {

constexpr const char* kMapPoisoned = "session map poisoned";

// What a write needs of its session, copied under the map lock.
struct InputTarget {
  std::shared_ptr<util::Guarded<PaneWriter>> writer;
  std::shared_ptr<util::Guarded<AgentActivity>> activity;  // none: the status is left alone
  std::shared_ptr<util::Guarded<OutputBuffer>> output;
  std::shared_ptr<InputQueue> queue;
  std::shared_ptr<util::Guarded<UserLine>> user_line;  // none: not the user's keys
  std::optional<std::string> tool;
};

Expected<InputTarget> find_target(const SessionMapHandle& map, const std::string& id, bool track_status) {
  auto sessions = map->lock();
  if (!sessions) return fail(kMapPoisoned);
  auto it = (*sessions)->find(id);
  if (it == (*sessions)->end() || !it->second) return fail("No active terminal session for id: " + id);
  return InputTarget{it->second->pane_writer, track_status ? it->second->activity : nullptr, it->second->output_buffer,
                     it->second->input_queue, track_status ? it->second->user_line : nullptr, it->second->tool};
}

Status write_input(const InputTarget& target, const std::string& data, Clock::time_point asked_at) {
  const bool submits = target.activity && data.find_first_of("\r\n") != std::string::npos;
  // Taken before the write: the answer, or what a stop key makes the agent draw, may come
  // before the write returns.
  const size_t output_from = target.activity ? next_output_entry(*target.output) : 0;
  // Noted before the write, on the input thread: a hand-over's typing, queued behind these keys,
  // sees them even when the write then fails part-way (some of them may be in the line).
  std::optional<Clock::time_point> edited_at;
  if (target.user_line)
    if (auto line = target.user_line->lock()) {
      const auto before = (*line)->edited_at();
      (*line)->keys(data);
      if ((*line)->edited_at() != before) edited_at = (*line)->edited_at();
    }
  // Before the write too: the echo may be drawn before the write returns.
  if (edited_at && target.activity)
    if (auto a = target.activity->lock()) (*a)->echo.key(*edited_at);
  {
    auto w = target.writer->lock();
    if (!w) return fail(std::string("Writer lock poisoned: ") + util::Guarded<PaneWriter>::kPoisonedText);
    if (auto s = (*w)->write_all(data, asked_at); !s) return fail("Write failed: " + s.error());
    if (auto s = (*w)->flush(); !s) return fail("Flush failed: " + s.error());
  }
  if (target.activity)
    if (auto a = target.activity->lock()) {
      if (submits) open_busy_period(**a, Clock::now(), output_from, BusyPeriod::IfWaiting);
      note_user_keys(**a, target.tool, data, output_from, Clock::now());
    }
  return Status::success();
}

}  // namespace

void queue_input(const SessionMapHandle& map, const std::string& id, std::string data, bool track_status,
                 std::function<void(const Status&)> done) {
  // The session is looked up once, here: input queued for a session that is then replaced
  // under the same id goes to the session it was typed into, never to its successor.
  auto target = find_target(map, id, track_status);
  if (!target) return done(fail(target.error()));
  const auto asked_at = Clock::now();
  std::shared_ptr<InputQueue> queue = std::move(target->queue);  // the job need not keep its own queue
  auto job = [target = std::move(*target), data = std::move(data), asked_at, done] {
    done(write_input(target, data, asked_at));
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
  {
    auto slot = it->second->master->lock();
    if (!slot) return fail("master lock poisoned");
    if (!**slot) return Status::success();
    if (auto s = (**slot)->resize(rows, cols); !s) return fail("Resize failed: " + s.error());
  }
  // The pane tools read the output back at the size it was drawn for. One session lock at a
  // time: the master's is released above.
  if (auto buffer = it->second->output_buffer->lock()) (*buffer)->resize(cols, rows);
  return Status::success();
}

}  // namespace tasven::terminal
