#include "mcp_server/send_to_pane.h"

#include <algorithm>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "mcp_server/pane_tools.h"
#include "util/screen_text.h"
#include "util/utf8.h"

namespace tasven::mcp {

namespace {

using terminal::Clock;
using terminal::SessionMapHandle;
using WriterHandle = std::shared_ptr<util::Guarded<terminal::PaneWriter>>;
using ActivityHandle = std::shared_ptr<util::Guarded<terminal::AgentActivity>>;

constexpr size_t kOutputLines = 200;

struct Done {};

// Looks the target up and copies its handles; the map lock is released on return, before
// anything touches the terminal.
Expected<std::shared_ptr<terminal::TerminalSession>> find_session(const SessionMapHandle& map, const std::string& id) {
  auto sessions = map->lock();
  if (!sessions) return fail(kMapPoisoned);
  auto it = (*sessions)->find(id);
  if (it == (*sessions)->end() || !it->second) return fail(pane_not_found(id));
  return it->second;
}

// One write and its flush under one hold of the writer, so the text arrives in one piece.
Status write_and_flush(const WriterHandle& writer, std::string_view data, Clock::time_point asked_at) {
  auto w = writer->lock();
  if (!w) return fail(kWriterPoisoned);
  if (data.empty()) return Status::success();
  if (auto s = (*w)->write_all(data, asked_at); !s) return fail("pty write failed: " + s.error());
  if (auto s = (*w)->flush(); !s) return fail("pty flush failed: " + s.error());
  return Status::success();
}

// Runs a step that writes to the target on the target's input thread, behind the input
// asked for before it: a pane that does not read holds up its own writers only, never the
// blocking pool that terminal starts and every other pane's steps wait for. A target that is
// not there fails as the step itself would.
template <class T, class F>
boost::asio::awaitable<Expected<T>> run_write_step(const SessionMapHandle& map, const std::string& id, F f) {
  std::shared_ptr<terminal::InputQueue> queue;
  {
    auto session = find_session(map, id);
    if (!session) co_return fail(session.error());
    queue = (*session)->input_queue;
  }
  co_return co_await run_step<T>(queue.get(), std::move(f));
}

Expected<Done> as_step(Status s) {
  if (!s) return fail(s.error());
  return Done{};
}

std::string new_job_id() {
  boost::uuids::random_generator generate;
  return boost::uuids::to_string(generate());
}

std::string trim_line_ends(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return text;
}

// Pauses the calling coroutine; cancellation of the caller ends the pause at once (by the
// operation_aborted that the awaitable machinery throws).
boost::asio::awaitable<void> pause(std::chrono::milliseconds d) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  timer.expires_after(d);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace

Expected<OutputMark> pane_write_with_snapshot(const SessionMapHandle& map, const std::string& id,
                                              const std::string& text, Clock::time_point asked_at) {
  auto session = find_session(map, id);
  if (!session) return fail(session.error());
  OutputMark mark{(*session)->output_buffer, 0};
  {
    auto buffer = mark.buffer->lock();
    if (!buffer) return fail(kBufferPoisoned);
    mark.appended = (*buffer)->appended;
  }
  if (auto s = write_and_flush((*session)->pane_writer, text, asked_at); !s) return fail(s.error());
  return mark;
}

Status pane_submit(const SessionMapHandle& map, const std::string& id, Clock::time_point asked_at) {
  auto session = find_session(map, id);
  if (!session) return fail(session.error());
  if (auto s = write_and_flush((*session)->pane_writer, "\r", asked_at); !s) return s;
  // The monitor clears busy_since; a poisoned activity record is no reason to fail a send
  // that has already happened.
  if (auto activity = (*session)->activity->lock(); activity && (*activity)->status == "wait_input")
    (*activity)->busy_since = Clock::now();
  return Status::success();
}

bool pane_still_waiting(const SessionMapHandle& map, const std::string& id, Clock::time_point submitted_at) {
  auto sessions = map->lock();
  if (!sessions) return false;
  auto it = (*sessions)->find(id);
  if (it == (*sessions)->end() || !it->second) return false;
  auto activity = it->second->activity->lock();
  if (!activity) return false;
  return (*activity)->status == "wait_input" && (*activity)->last_output_at < submitted_at;
}

Status pane_resubmit(const SessionMapHandle& map, const std::string& id, Clock::time_point asked_at) {
  auto session = find_session(map, id);
  if (!session) return fail(session.error());
  return write_and_flush((*session)->pane_writer, "\r", asked_at);
}

bool idle_by_silence(std::string_view status, Clock::time_point last_output_at, Clock::time_point now,
                     const IdleMarks& marks, const SendTimings& timings) {
  auto silence = last_output_at > now ? Clock::duration::zero() : now - last_output_at;
  if (status == "wait_input") return last_output_at >= marks.wait_start || silence > timings.idle_silence_waiting;
  // Measured with Codex 0.177.3 and Gemini CLI 0.61.0, whose status stays "working" for want of
  // a prompt the monitor knows: a short answer was all printed within 1.1 s (Codex) and 1.6 s
  // (Gemini CLI) of the carriage return, before the wait began about 2 s after it, and a rule
  // that wanted output after the wait's start ran out the whole time-out.
  return last_output_at >= marks.answer_since && silence > timings.idle_silence_working;
}

Expected<bool> pane_idle_check(const SessionMapHandle& map, const std::string& id, const IdleMarks& marks,
                               const SendTimings& timings) {
  std::string status;
  Clock::time_point last_output_at;
  Clock::time_point now;
  {
    auto sessions = map->lock();
    if (!sessions) return fail(kMapPoisoned);
    auto it = (*sessions)->find(id);
    if (it == (*sessions)->end() || !it->second) return fail(pane_not_found(id));
    auto activity = it->second->activity->lock();
    if (!activity) return fail(kActivityPoisoned);
    status = (*activity)->status;
    last_output_at = (*activity)->last_output_at;
    now = Clock::now();
  }
  return idle_by_silence(status, last_output_at, now, marks, timings);
}

Expected<std::string> pane_read_output(const SessionMapHandle& map, const std::string& id, const OutputMark& mark) {
  KeptOutput kept;
  size_t since = 0;
  {
    auto sessions = map->lock();
    if (!sessions) return fail(kMapPoisoned);
    auto it = (*sessions)->find(id);
    if (it == (*sessions)->end() || !it->second) return fail(pane_not_found(id));
    const auto& handle = it->second->output_buffer;
    auto buffer = handle->lock();
    if (!buffer) return fail(kBufferPoisoned);
    kept = copy_output(**buffer);
    // Counting entries rather than comparing texts: once the buffer is full every new entry
    // drops an old one. A new session under the same id has a buffer of its own, all of it new.
    since = handle == mark.buffer && (*buffer)->appended >= mark.appended ? mark.appended : kept.first;
  }
  // What the pane showed when the text was typed, against what it shows now: an agent
  // redraws its input box, spinner and status line in place, and only the lines that came
  // or changed since are its answer.
  const auto shown = shown_lines_around(kept, since);
  return pane_text(util::changed_lines(shown.before, shown.after), kOutputLines);
}

boost::asio::awaitable<std::string> send_to_pane(McpPaneServer server, SendToPaneArgs args, SendTimings timings) {
  const std::string target = resolve_target_pane(args.id, server.pane_id);
  const bool submit = args.submit.value_or(true);
  const bool wait = args.wait.value_or(true);
  const uint64_t timeout = std::min(args.timeout_sec.value_or(kDefaultTimeoutSec), kMaxTimeoutSec);

  std::string text;
  if (server.pane_id) {
    const std::string& own = *server.pane_id;
    if (target == own)
      co_return compact_text(
          json{{"status", "failed"}, {"error", "cannot send_to_pane to self"}, {"self_pane_id", own}});
    if (tab_of_pane(own) != tab_of_pane(target))
      co_return compact_text(json{
          {"status", "failed"},
          {"error", "target pane belongs to a different Tab; cross-Tab dispatch is not supported"},
          {"self_tab", tab_of_pane(own)},
          {"target_tab", tab_of_pane(target)},
      });
    text = "[From " + short_pane_id(own) + "] " + args.text;
  } else {
    text = args.text;
  }
  text = trim_line_ends(std::move(text));
  const uint64_t bytes_written = text.size() + (submit ? 1 : 0);
  const std::string pane_id = short_pane_id(target);
  auto* pool = server.state->blocking;
  auto map = server.state->session_map;

  auto type_step = [map, target, text, asked_at = Clock::now()] {
    return pane_write_with_snapshot(map, target, text, asked_at);
  };
  auto mark = co_await run_write_step<OutputMark>(map, target, std::move(type_step));
  if (!mark) co_return failure_text(mark.error());

  // Before the carriage return is written: an agent may redraw in reply before the step that
  // wrote it has handed back.
  std::optional<Clock::time_point> enter_asked_at;
  if (submit) {
    auto typing = timings.submit_base + timings.submit_per_char * static_cast<int64_t>(util::count_chars(text));
    co_await pause(std::min(typing, timings.submit_max));
    enter_asked_at = Clock::now();
    auto submit_step = [map, target, asked_at = *enter_asked_at] { return as_step(pane_submit(map, target, asked_at)); };
    auto submitted = co_await run_write_step<Done>(map, target, std::move(submit_step));
    if (!submitted) co_return failure_text(submitted.error());
    const auto submitted_at = Clock::now();

    co_await pause(timings.resubmit_after);
    auto waiting_step = [map, target, submitted_at]() -> Expected<bool> {
      return pane_still_waiting(map, target, submitted_at);
    };
    auto still_waiting = co_await run_step<bool>(pool, std::move(waiting_step));
    if (still_waiting && *still_waiting) {
      auto resubmit_step = [map, target, asked_at = Clock::now()] {
        return as_step(pane_resubmit(map, target, asked_at));
      };
      co_await run_write_step<Done>(map, target, std::move(resubmit_step));  // a second Enter is best effort
    }
  }

  if (!wait) {
    co_return pretty_text(
        json{{"status", "submitted"}, {"job_id", new_job_id()}, {"pane_id", pane_id}, {"bytes_written", bytes_written}});
  }

  const auto start = Clock::now();
  const IdleMarks marks{start, enter_asked_at.value_or(start)};
  const auto deadline = start + timings.timeout_unit * static_cast<int64_t>(timeout);
  co_await pause(timings.first_check);
  bool timed_out = true;
  while (Clock::now() <= deadline) {
    auto idle_step = [map, target, marks, timings] { return pane_idle_check(map, target, marks, timings); };
    auto idle = co_await run_step<bool>(pool, std::move(idle_step));
    if (!idle) co_return failure_text(idle.error());
    if (*idle) {
      timed_out = false;
      break;
    }
    co_await pause(timings.poll);
  }

  auto read_step = [map, target, mark = *mark] { return pane_read_output(map, target, mark); };
  // Calls share a reading only for the same mark: the same buffer (its address is its own while
  // the mark holds it) and the same count.
  const std::string since = "since " + std::to_string(reinterpret_cast<uintptr_t>(mark->buffer.get())) + " " +
                            std::to_string(mark->appended);
  auto output = co_await server.state->readings->read<std::string>(target, since, std::move(read_step));
  if (!output) co_return failure_text(output.error());
  co_return pretty_text(json{{"status", timed_out ? "timeout" : "completed"},
                             {"output", *output},
                             {"pane_id", pane_id},
                             {"bytes_written", bytes_written}});
}

}  // namespace tasven::mcp
