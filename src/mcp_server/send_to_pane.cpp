#include "mcp_server/send_to_pane.h"

#include <algorithm>
#include <variant>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "mcp_server/pane_tools.h"
#include "mcp_server/typed_text.h"
#include "terminal/activity_monitor.h"
#include "terminal/launcher.h"
#include "terminal/resume_profile.h"
#include "util/screen_text.h"
#include "util/utf8.h"

namespace tasven::mcp {

namespace {

using terminal::Clock;
using terminal::SessionMapHandle;
using WriterHandle = std::shared_ptr<util::Guarded<terminal::PaneWriter>>;

constexpr size_t kOutputLines = 200;

// How much of the output before a text was typed the readings that follow it play: enough for
// an agent to have drawn its whole screen anew many times over (it redraws its input box at
// every change), a small part of a full buffer, which takes a second or more to play.
constexpr size_t kReadingLead = 256u << 10;

struct Done {};

// One write and its flush under one hold of the writer, so the text arrives in one piece.
Status write_and_flush(const WriterHandle& writer, std::string_view data, Clock::time_point asked_at,
                       size_t* written = nullptr) {
  auto w = writer->lock();
  if (!w) return fail(kWriterPoisoned);
  if (data.empty()) return Status::success();
  if (auto s = (*w)->write_all(data, asked_at, written); !s) return fail("pty write failed: " + s.error());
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
    if (!session) {
      Expected<T> failed = fail(session.error());
      co_return failed;
    }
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

// Pauses the calling coroutine until `until` (not at all once it has passed); cancellation of
// the caller ends the pause at once (by the operation_aborted that the awaitable machinery
// throws).
boost::asio::awaitable<void> pause_until(Clock::time_point until) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  timer.expires_at(until);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// Looks every `every` until `look` finds what it looks for, or until a look asked for at
// `until` or later has not. A look begun earlier (a reading of a full buffer on a busy machine
// takes seconds) may not show what changed meanwhile, so only such a look says "not by then".
template <class Look>
boost::asio::awaitable<Expected<bool>> look_until(Clock::time_point until, std::chrono::milliseconds every,
                                                  Look look) {
  for (;;) {
    const auto asked_at = Clock::now();
    Expected<bool> found = co_await look();
    if (!found || *found || asked_at >= until) co_return found;
    co_await pause_until(std::min(Clock::now() + every, until));
  }
}

// Readings of a pane are shared only by calls with the same mark: the same buffer (its address
// is its own while the mark holds it) and the same count.
std::string mark_key(const OutputMark& mark) {
  return std::to_string(reinterpret_cast<uintptr_t>(mark.buffer.get())) + " " + std::to_string(mark.appended);
}

// The kept output that a reading after `mark` plays, copied under the buffer's lock alone, and
// the number of the first entry after the mark. Counting entries rather than comparing texts:
// once the buffer is full every new entry drops an old one. A new session under the same id
// has a buffer of its own, all of it new.
struct OutputSince {
  KeptOutput kept;
  size_t since = 0;
};
Expected<OutputSince> output_since(const SessionMapHandle& map, const std::string& id, const OutputMark& mark) {
  auto session = find_session(map, id);
  if (!session) return fail(session.error());
  const auto& handle = (*session)->output_buffer;
  auto buffer = handle->lock();
  if (!buffer) return fail(kBufferPoisoned);
  const auto& b = **buffer;
  const size_t first = b.appended - b.entries.size();
  OutputSince out;
  out.since = handle == mark.buffer && b.appended >= mark.appended ? mark.appended : first;
  size_t from = std::max(out.since, first);
  for (size_t lead = 0; from > first && lead < kReadingLead;) lead += b.entries[--from - first].size();
  out.kept.first = from;
  out.kept.entries.assign(b.entries.begin() + static_cast<std::ptrdiff_t>(from - first), b.entries.end());
  out.kept.sizes = b.sizes;
  return out;
}

struct TargetActivity {
  PaneActivity pane;
  bool prompt_known = false;  // the monitor knows the target's prompt
  bool box = false;           // see takes_input_in_a_box
  bool ready = true;          // the agent can take a request
};

// A few fields of the target's record and, for a text whose Enter was asked for at
// `entered_at`, the one turn the agent reported for it, copied under the record's lock.
Expected<TargetActivity> read_activity(const SessionMapHandle& map, const std::string& id,
                                       std::optional<std::pair<Clock::time_point, std::string_view>> own_of = {}) {
  auto session = find_session(map, id);
  if (!session) return fail(session.error());
  const auto* profile = terminal::find_resume_profile((*session)->tool);
  auto activity = (*session)->activity->lock();
  if (!activity) return fail(kActivityPoisoned);
  const auto& a = **activity;
  TargetActivity out{{a.status, a.busy_since, a.last_output_at, terminal::reports_turns(a),
                      !a.turns.empty() && !a.turns.back().ended_at, std::nullopt},
                     profile && !profile->waiting_markers.empty(),
                     takes_input_in_a_box((*session)->tool),
                     a.ready};
  if (own_of)
    if (const auto* turn = own_turn(a.turns, own_of->first, own_of->second)) out.pane.own = *turn;
  return out;
}

}  // namespace

bool takes_input_in_a_box(const std::optional<std::string>& tool) {
  return terminal::tool_config_applies(tool) && *tool != "terminal";
}

Expected<TypedText> pane_type_text(const SessionMapHandle& map, const std::string& id, const std::string& text,
                                   bool submit, const std::string& pane_id, Clock::time_point asked_at) {
  auto session = find_session(map, id);
  if (!session) return fail(session.error());
  const auto& s = **session;
  TypedText typed{{s.output_buffer, 0, s.tool}, {}, false, s.pane_writer, s.input_queue};
  bool paste_on = false;
  {
    auto buffer = typed.mark.buffer->lock();
    if (!buffer) return fail(kBufferPoisoned);
    typed.mark.appended = (*buffer)->appended;
    // Read only for a text that would go as a paste.
    if (!submit && text.find_first_of("\r\n\t") != std::string::npos) paste_on = bracketed_paste_on((*buffer)->entries);
  }
  auto form = typed_form(text, submit, paste_on, pane_id);
  if (!form) return fail(form.error());
  typed.bytes = std::move(form->bytes);
  typed.pasted = form->pasted;
  size_t written = 0;
  if (auto status = write_and_flush(typed.writer, typed.bytes, asked_at, &written); !status) {
    if (written == 0) return fail(status.error());
    // The start of the text in the program's input line would be glued to the next text typed there.
    const auto keys = take_back_keys(typed.mark.tool, std::string_view(typed.bytes).substr(0, written), typed.pasted);
    if (auto back = write_and_flush(typed.writer, keys, Clock::now()); !back)
      return fail(status.error() + "; the " + std::to_string(written) + " bytes that went in could not be taken back (" +
                  back.error() + ") and may still be in " + pane_id + "'s input line");
    return fail(status.error() + "; the " + std::to_string(written) + " bytes that went in were taken back out of " +
                pane_id + "'s input line");
  }
  return typed;
}

Status pane_submit(const SessionMapHandle& map, const std::string& id, Clock::time_point asked_at) {
  auto session = find_session(map, id);
  if (!session) return fail(session.error());
  const size_t output_from = terminal::next_output_entry(*(*session)->output_buffer);
  if (auto s = write_and_flush((*session)->pane_writer, "\r", asked_at); !s) return s;
  // A poisoned activity record is no reason to fail a send that has already happened.
  if (auto activity = (*session)->activity->lock())
    terminal::open_busy_period(**activity, Clock::now(), output_from, terminal::BusyPeriod::New);
  return Status::success();
}

bool pane_still_waiting(const SessionMapHandle& map, const std::string& id, Clock::time_point submitted_at) {
  auto session = find_session(map, id);
  if (!session) return false;
  auto activity = (*session)->activity->lock();
  if (!activity) return false;
  return (*activity)->status == "wait_input" && (*activity)->last_output_at < submitted_at;
}

Status pane_resubmit(const SessionMapHandle& map, const std::string& id, Clock::time_point asked_at) {
  auto session = find_session(map, id);
  if (!session) return fail(session.error());
  return write_and_flush((*session)->pane_writer, "\r", asked_at);
}

Status pane_took_text(const SessionMapHandle& map, const std::string& id) {
  auto session = find_session(map, id);
  if (!session) return fail(session.error());
  if (auto activity = (*session)->activity->lock(); activity && !terminal::reports_turns(**activity))
    (*activity)->busy_since = Clock::now();
  return Status::success();
}

Expected<ShownBeforeAndAfter> pane_screens(const SessionMapHandle& map, const std::string& id, const OutputMark& mark,
                                           ScreenReader& reader) {
  auto output = output_since(map, id, mark);
  if (!output) return fail(output.error());
  return shown_lines_around(output->kept, output->since, reader);
}

Expected<AnswerState> pane_answered(const SessionMapHandle& map, const std::string& id, Clock::time_point entered_at,
                               const std::string& text, const SendTimings& timings) {
  auto target = read_activity(map, id, std::pair<Clock::time_point, std::string_view>(entered_at, text));
  if (!target) return fail(target.error());
  AnswerState out;
  if (const auto& own = target->pane.own) {
    out.taken = true;
    if (own->ended_at) out.text = own->answer;
  }
  out.answered = answered(target->pane, Clock::now(), entered_at, target->prompt_known, timings.answer_silence);
  return out;
}

Expected<bool> pane_at_work(const SessionMapHandle& map, const std::string& id, const SendTimings& timings) {
  auto target = read_activity(map, id);
  if (!target) return fail(target.error());
  return target->box && at_work(target->pane, Clock::now(), target->prompt_known, timings.answer_silence);
}

Expected<std::string> pane_read_output(const SessionMapHandle& map, const std::string& id, const OutputMark& mark,
                                       ScreenReader& reader, std::string_view text) {
  auto output = output_since(map, id, mark);
  if (!output) return fail(output.error());
  // What the pane showed when the text was typed, against what it shows now: an agent
  // redraws its input box, spinner and status line in place, and only the lines that came
  // or changed since are its answer; an earlier exchange it redrew goes with the lines
  // before the submitted text.
  const auto shown = shown_lines_around(output->kept, output->since, reader);
  return pane_text(from_text(util::changed_lines(shown.before, shown.after), text), kOutputLines);
}

namespace {

// One call, as its phases fill it in.
struct HandOver {
  McpPaneServer server;
  SendTimings timings;
  std::string target;   // the resolved id
  std::string pane_id;  // its short id, as the answers name it
  std::string text;     // as typed: the sender's mark included, line ends trimmed
  bool submit = true;
  bool wait = true;
  uint64_t bytes_written = 0;
  Clock::time_point deadline;  // of the whole call
  TypedText typed;
  bool box = false;              // the agent shows in its input box whether it took the text
  Clock::time_point entered_at;  // just before the Enter was asked for
  Clock::time_point submitted_at;
  // What has reached the pane, for a failure to say.
  enum class Written { Nothing, Typed, Submitted } written = Written::Nothing;
};

// A failure of the call, saying what it had written.
std::string failure_of(const HandOver& h, const std::string& error) {
  switch (h.written) {
    case HandOver::Written::Nothing: return failure_text(error);
    case HandOver::Written::Typed:
      // Without its Enter the text goes back out of the line (TakeBackUnlessSubmitted), unless
      // it was meant to stay there.
      return failure_text(error + " (the text had been typed into " + h.pane_id +
                          (h.submit ? "; it is taken back out of its input line)" : ")"));
    case HandOver::Written::Submitted:
      return failure_text(error + " (the text had been typed into " + h.pane_id + " and submitted)");
  }
  return failure_text(error);
}

// The call's arguments with their defaults, or the answer of a refusal (own pane, other tab, a
// text that cannot be typed as text).
std::variant<HandOver, std::string> prepare(McpPaneServer server, SendToPaneArgs args, SendTimings timings) {
  HandOver h;
  h.target = resolve_target_pane(args.id, server.pane_id);
  h.submit = args.submit.value_or(true);
  h.wait = args.wait.value_or(true);
  const uint64_t timeout = std::min(args.timeout_sec.value_or(kDefaultTimeoutSec), kMaxTimeoutSec);
  h.deadline = Clock::now() + timings.timeout_unit * static_cast<int64_t>(timeout);
  if (server.pane_id) {
    const std::string& own = *server.pane_id;
    if (h.target == own)
      return compact_text(json{{"status", "failed"}, {"error", "cannot send_to_pane to self"}, {"self_pane_id", own}});
    if (tab_of_pane(own) != tab_of_pane(h.target))
      return compact_text(json{
          {"status", "failed"},
          {"error", "target pane belongs to a different Tab; cross-Tab dispatch is not supported"},
          {"self_tab", tab_of_pane(own)},
          {"target_tab", tab_of_pane(h.target)},
      });
    h.text = "[From " + short_pane_id(own) + "] " + args.text;
  } else {
    h.text = std::move(args.text);
  }
  h.text = trim_line_ends(std::move(h.text));
  h.pane_id = short_pane_id(h.target);
  // What no pane takes as text is refused before the turn is waited for.
  if (auto form = typed_form(h.text, h.submit, true, h.pane_id); !form) return failure_text(form.error());
  h.bytes_written = h.text.size() + (h.submit ? 1 : 0);
  h.server = std::move(server);
  h.timings = timings;
  return h;
}

// Waits while the agent is at work on an earlier request: it holds a text submitted meanwhile
// for later, or (Codex) mixes it into the request it is on, and the answer would be to that.
boost::asio::awaitable<Status> wait_until_free(const HandOver& h) {
  auto map = h.server.state->session_map;
  for (;;) {
    auto at_work_step = [map, target = h.target, timings = h.timings] { return pane_at_work(map, target, timings); };
    auto busy = co_await run_step<bool>(h.server.state->blocking, std::move(at_work_step));
    Status status;
    if (!busy)
      status = fail(busy.error());
    else if (*busy && Clock::now() >= h.deadline)
      status = fail(h.pane_id + " was still at work on an earlier request when the time-out ran out; nothing was typed");
    if (!busy || !*busy || !status) co_return status;
    co_await pause_until(std::min(Clock::now() + h.timings.poll, h.deadline));
  }
}

// Waits until the target's agent can take a request: one still starting loses what is typed
// (Gemini CLI draws its input box before it reads it) or shows its start-up banner as if it
// were an answer.
boost::asio::awaitable<Status> wait_until_ready(const HandOver& h) {
  auto map = h.server.state->session_map;
  for (;;) {
    auto ready_step = [map, target = h.target]() -> Expected<bool> {
      auto t = read_activity(map, target);
      if (!t) return fail(t.error());
      return t->ready;
    };
    auto ready = co_await run_step<bool>(h.server.state->blocking, std::move(ready_step));
    Status status;
    if (!ready)
      status = fail(ready.error());
    else if (!*ready && Clock::now() >= h.deadline)
      status = fail(h.pane_id + " is still starting: its agent cannot take a request yet; nothing was typed");
    if (!ready || *ready || !status) co_return status;
    co_await pause_until(std::min(Clock::now() + h.timings.poll, h.deadline));
  }
}

// Types the text; a text that could not be written whole was taken back by the step.
boost::asio::awaitable<Status> type_text(HandOver& h) {
  auto type_step = [map = h.server.state->session_map, target = h.target, text = h.text, submit = h.submit,
                    pane_id = h.pane_id, asked_at = Clock::now()] {
    return pane_type_text(map, target, text, submit, pane_id, asked_at);
  };
  auto typed = co_await run_write_step<TypedText>(h.server.state->session_map, h.target, std::move(type_step));
  Status status;
  if (!typed) {
    status = fail(typed.error());
    co_return status;
  }
  h.typed = std::move(*typed);
  h.written = HandOver::Written::Typed;
  h.box = takes_input_in_a_box(h.typed.mark.tool) && !without_blanks(h.text).empty();
  co_return status;
}

// Takes the typed text back out of the pane's input line unless its Enter was written: a call
// that ends between the two (a failure, or its caller cancelled) must not leave it there for the
// next text to be glued to. Queued behind the call's own writes, without waiting for them.
class TakeBackUnlessSubmitted {
 public:
  explicit TakeBackUnlessSubmitted(const HandOver& h) : h_(h) {}
  TakeBackUnlessSubmitted(const TakeBackUnlessSubmitted&) = delete;
  TakeBackUnlessSubmitted& operator=(const TakeBackUnlessSubmitted&) = delete;
  ~TakeBackUnlessSubmitted() {
    if (h_.written != HandOver::Written::Typed || !h_.submit || !h_.typed.input) return;
    auto keys = take_back_keys(h_.typed.mark.tool, h_.typed.bytes, h_.typed.pasted);
    h_.typed.input->post([writer = h_.typed.writer, keys] { (void)write_and_flush(writer, keys, Clock::now()); });
  }

 private:
  const HandOver& h_;
};

// One look at the target's screens: as they were when the text was typed, and now. Nothing
// when the look was refused (too many readings of the caller's waiting), a look missed.
using Screens = std::optional<ShownBeforeAndAfter>;
boost::asio::awaitable<Expected<Screens>> look_at_screens(const HandOver& h) {
  auto step = [map = h.server.state->session_map, target = h.target, mark = h.typed.mark,
               reader = h.server.state->screen_reader] { return pane_screens(map, target, mark, *reader); };
  const std::string key = "screens " + mark_key(h.typed.mark);
  auto read = co_await h.server.state->readings->read<ShownBeforeAndAfter>(h.server.client, h.target, key, std::move(step));
  Expected<Screens> out = Screens();
  if (read && !*read)
    out = fail(read->error());
  else if (read)
    out = Screens(std::move(**read));
  co_return out;
}

// What typing drew in the agent's input box, by which the screen tells later whether the agent
// took the text: the screen before typing, and the drawing (none when it drew none).
struct Drawn {
  std::vector<std::string> untyped;
  std::optional<TypedDrawing> drawing;
};

// The Enter waits until the agent has drawn the whole text (its end shows), or drawn something
// else in its place that stays (a placeholder for a long paste). A change that does not stay
// and shows none of the text (a spinner) is no drawing of it. Past the time, a drawing of the
// text's start is what typing drew.
boost::asio::awaitable<Expected<Drawn>> await_drawing(const HandOver& h) {
  Drawn drawn;
  std::optional<TypedDrawing> last;
  auto drawn_whole = [&]() -> boost::asio::awaitable<Expected<bool>> {
    auto screens = co_await look_at_screens(h);
    Expected<bool> whole = false;
    if (!screens) {
      whole = fail(screens.error());
    } else if (*screens) {
      drawn.untyped = std::move((*screens)->before);
      auto seen = typed_drawing(drawn.untyped, (*screens)->after, h.text);
      whole = text_shown(drawn.untyped, (*screens)->after, h.text) || (seen && !seen->holds_text && seen == last);
      drawn.drawing = *whole || (seen && seen->holds_text) ? seen : std::nullopt;
      last = std::move(seen);
    }
    co_return whole;
  };
  const auto until = std::min(Clock::now() + h.timings.shown_limit, h.deadline);
  auto found = co_await look_until(until, h.timings.screen_poll, drawn_whole);
  Expected<Drawn> out = std::move(drawn);
  if (!found) out = fail(found.error());
  co_return out;
}

// Whether the agent took the text by `until`: it reported a turn for the text, or what typing
// drew left its place on the screen.
boost::asio::awaitable<Expected<bool>> taken_by(const HandOver& h, const Drawn& drawn, Clock::time_point until) {
  auto taken = [&]() -> boost::asio::awaitable<Expected<bool>> {
    auto report_step = [map = h.server.state->session_map, target = h.target, entered_at = h.entered_at,
                        text = h.text, timings = h.timings] {
      return pane_answered(map, target, entered_at, text, timings);
    };
    auto reported = co_await run_step<AnswerState>(h.server.state->blocking, std::move(report_step));
    Expected<bool> out = false;
    if (!reported) {
      out = fail(reported.error());
      co_return out;
    }
    if (reported->taken) {
      out = true;
      co_return out;
    }
    auto screens = co_await look_at_screens(h);
    if (!screens)
      out = fail(screens.error());
    else if (*screens)
      out = drawn.drawing ? drawing_left(*drawn.drawing, (*screens)->after)
                          : taken_though_drawn_late(drawn.untyped, (*screens)->after, h.text);
    co_return out;
  };
  co_return co_await look_until(until, h.timings.screen_poll, taken);
}

// How submitting ended: the text taken (or handed to a pane that shows no input box), or the
// call's time ran out before that was known.
enum class Submitted { Taken, TimedOut };

// Writes the Enter after a pause for the typing, and for an agent with an input box until it
// drew the text; then makes sure the agent took it: a second Enter if it has not after a while,
// and a failure (the text taken back out of its box) if it still has not.
boost::asio::awaitable<Expected<Submitted>> submit_text(HandOver& h) {
  const auto& map = h.server.state->session_map;
  auto* pool = h.server.state->blocking;
  Expected<Submitted> out = Submitted::Taken;
  const auto typing = h.timings.submit_base + h.timings.submit_per_char * static_cast<int64_t>(util::count_chars(h.text));
  co_await pause_until(std::min(Clock::now() + std::min(typing, h.timings.submit_max), h.deadline));
  Drawn drawn;
  if (h.box) {
    auto seen = co_await await_drawing(h);
    if (!seen) {
      out = fail(seen.error());
      co_return out;
    }
    drawn = std::move(*seen);
  }

  // Taken before the Enter is written: an agent may redraw in reply before the step that wrote
  // it has handed back.
  h.entered_at = Clock::now();
  auto submit_step = [map, target = h.target, asked_at = h.entered_at] { return as_step(pane_submit(map, target, asked_at)); };
  auto submitted = co_await run_write_step<Done>(map, h.target, std::move(submit_step));
  if (!submitted) {
    out = fail(submitted.error());
    co_return out;
  }
  h.written = HandOver::Written::Submitted;
  h.submitted_at = Clock::now();
  auto resubmit = [&]() -> boost::asio::awaitable<void> {
    auto resubmit_step = [map, target = h.target, asked_at = Clock::now()] {
      return as_step(pane_resubmit(map, target, asked_at));
    };
    co_await run_write_step<Done>(map, h.target, std::move(resubmit_step));  // a second Enter is best effort
  };

  if (!h.box) {
    co_await pause_until(std::min(h.submitted_at + h.timings.resubmit_after, h.deadline));
    auto waiting_step = [map, target = h.target, submitted_at = h.submitted_at]() -> Expected<bool> {
      return pane_still_waiting(map, target, submitted_at);
    };
    auto still_waiting = co_await run_step<bool>(pool, std::move(waiting_step));
    if (still_waiting && *still_waiting) co_await resubmit();
    co_return out;
  }

  auto taken = co_await taken_by(h, drawn, std::min(h.submitted_at + h.timings.resubmit_after, h.deadline));
  if (taken && !*taken && Clock::now() < h.deadline) {
    co_await resubmit();
    taken = co_await taken_by(h, drawn, std::min(Clock::now() + h.timings.take_limit, h.deadline));
  }
  if (!taken) {
    out = fail(taken.error());
  } else if (!*taken && Clock::now() >= h.deadline) {
    out = Submitted::TimedOut;
  } else if (!*taken) {
    // Still in its box: taken back, or the next text typed there would be glued to it.
    const auto keys = take_back_keys(h.typed.mark.tool, h.typed.bytes, h.typed.pasted);
    auto back_step = [writer = h.typed.writer, keys] { return as_step(write_and_flush(writer, keys, Clock::now())); };
    auto back = co_await run_write_step<Done>(map, h.target, std::move(back_step));
    out = fail("the text was not taken: " + h.pane_id +
               " showed no sign of submitting it after a second Enter (it stayed in its input box, or was never "
               "drawn there); " +
               (back ? "it was taken back out of the box" : "taking it back failed: " + back.error()));
  } else {
    auto took_step = [map, target = h.target] { return as_step(pane_took_text(map, target)); };
    if (auto took = co_await run_step<Done>(pool, std::move(took_step)); !took) out = fail(took.error());
  }
  co_return out;
}

// Whether the target answered before the deadline, and its answer as its report carried it.
struct Reply {
  bool completed = false;
  std::optional<std::string> answer;
};

boost::asio::awaitable<Expected<Reply>> await_answer(const HandOver& h) {
  co_await pause_until(std::min(Clock::now() + h.timings.first_check, h.deadline));
  Reply reply;
  auto answered_now = [&]() -> boost::asio::awaitable<Expected<bool>> {
    auto step = [map = h.server.state->session_map, target = h.target, entered_at = h.entered_at, text = h.text,
                 timings = h.timings] { return pane_answered(map, target, entered_at, text, timings); };
    auto answer = co_await run_step<AnswerState>(h.server.state->blocking, std::move(step));
    Expected<bool> out = false;
    if (!answer) {
      out = fail(answer.error());
    } else {
      reply.answer = std::move(answer->text);
      out = answer->answered;
    }
    co_return out;
  };
  auto completed = co_await look_until(h.deadline, h.timings.poll, answered_now);
  Expected<Reply> out = reply;
  if (!completed)
    out = fail(completed.error());
  else
    out->completed = *completed;
  co_return out;
}

// The answer as the agent's report carried it, else what the pane printed since the text was
// typed, from its request on.
boost::asio::awaitable<Expected<std::string>> read_output(const HandOver& h, const Reply& reply) {
  Expected<std::string> out = std::string();
  if (reply.answer && !reply.answer->empty()) {
    out = std::string(util::last_lines(trim_line_ends(*reply.answer), kOutputLines));
    co_return out;
  }
  auto step = [map = h.server.state->session_map, target = h.target, mark = h.typed.mark, text = h.text,
               reader = h.server.state->screen_reader] { return pane_read_output(map, target, mark, *reader, text); };
  // Named: g++ 12 destroys a temporary written inside a co_await expression twice.
  const std::string key = "since " + mark_key(h.typed.mark);
  auto read = co_await h.server.state->readings->read<std::string>(h.server.client, h.target, key, std::move(step));
  if (!read)
    out = fail(h.server.state->readings->refused_text());
  else
    out = std::move(*read);
  co_return out;
}

}  // namespace

boost::asio::awaitable<std::string> send_to_pane(McpPaneServer server, SendToPaneArgs args, SendTimings timings) {
  auto prepared = prepare(std::move(server), std::move(args), timings);
  if (auto* refusal = std::get_if<std::string>(&prepared)) co_return std::move(*refusal);
  HandOver& h = std::get<HandOver>(prepared);

  // From the first look at the pane to its answer; released on every way out, a cancellation
  // included.
  auto turn = co_await h.server.state->hand_overs->take(h.target, h.deadline);
  if (!turn)
    co_return failure_text(h.pane_id +
                           " is busy with another hand-over, which did not end within the time-out; nothing was typed");
  if (auto ready = co_await wait_until_ready(h); !ready) co_return failure_text(ready.error());
  if (h.submit)
    if (auto free = co_await wait_until_free(h); !free) co_return failure_text(free.error());

  TakeBackUnlessSubmitted take_back(h);
  if (auto typed = co_await type_text(h); !typed) co_return failure_text(typed.error());
  Submitted submitted = Submitted::Taken;
  if (h.submit) {
    auto s = co_await submit_text(h);
    if (!s) co_return failure_of(h, s.error());
    submitted = *s;
  }

  if (!h.wait)
    co_return pretty_text(json{
        {"status", "submitted"}, {"job_id", new_job_id()}, {"pane_id", h.pane_id}, {"bytes_written", h.bytes_written}});

  // Without an Enter the wait counts from when the text was typed.
  if (!h.submit) h.entered_at = Clock::now();
  Reply reply;
  if (submitted == Submitted::Taken) {
    auto answer = co_await await_answer(h);
    if (!answer) co_return failure_of(h, answer.error());
    reply = std::move(*answer);
  }
  auto output = co_await read_output(h, reply);
  if (!output) co_return failure_of(h, output.error());
  co_return pretty_text(json{{"status", reply.completed ? "completed" : "timeout"},
                             {"output", *output},
                             {"pane_id", h.pane_id},
                             {"bytes_written", h.bytes_written}});
}

}  // namespace tasven::mcp
