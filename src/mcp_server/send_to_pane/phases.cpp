#include "mcp_server/send_to_pane/phases.h"

#include <algorithm>
#include <variant>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "mcp_server/agent_screen.h"
#include "mcp_server/pane_tools.h"
#include "mcp_server/send_to_pane/deadline_steps.h"
#include "mcp_server/send_to_pane/take_back.h"
#include "mcp_server/typed_text.h"
#include "util/screen_text.h"
#include "util/utf8.h"

namespace tasven::mcp::sending {

namespace {

struct Done {};

std::string new_job_id() {
  boost::uuids::random_generator generate;
  return boost::uuids::to_string(generate());
}

std::string trim_line_ends(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return text;
}

// Readings of a pane are shared only by calls with the same mark: the same buffer (its address
// is its own while the mark holds it) and the same count.
std::string mark_key(const OutputMark& mark) {
  return std::to_string(reinterpret_cast<uintptr_t>(mark.buffer.get())) + " " + std::to_string(mark.appended);
}

// How much of what a pane's box holds a refusal quotes.
constexpr size_t kQuotedChars = 60;

}  // namespace

std::string step_error(const HandOver& h, const std::string& error) {
  return h.pane_found && error == pane_not_found(h.target) ? h.pane_id + " was closed" : error;
}

namespace {

// A failure of the call, saying what it had written and what became of it.
std::string failure_of(const HandOver& h, const std::string& error) {
  const std::string typed = " (the text had been typed into " + h.pane_id;
  const std::string submitted = error + typed + " and submitted)";
  switch (h.written) {
    case HandOver::Written::Nothing: return failure_text(error);
    case HandOver::Written::Typed: return failure_text(error + typed + ")");
    case HandOver::Written::Submitted: return failure_text(submitted);
    case HandOver::Written::TakingBack: break;
  }
  if (!h.taken_back)
    return failure_text(error + typed + "; it is taken back out of its input line once " + h.pane_id +
                        " reads its input, unless the text was submitted or the user typed after it by then)");
  if (!*h.taken_back)
    return failure_text(error + typed + " and could not be taken back out of its input line: " +
                        h.taken_back->error() + ")");
  switch (**h.taken_back) {
    case TakeBack::Cleared: return failure_text(error + typed + " and was taken back out of its input line)");
    case TakeBack::Gone:
      return failure_text(error + typed + "; its input line no longer holds it, and nothing was taken back)");
    case TakeBack::LeftForUser:
      return failure_text(error + typed + " and is left in its input line with what the user typed after it)");
    case TakeBack::LeftUnseen:
      return failure_text(error + typed +
                          " and is left in its input line: its screen does not show the input box holding the text "
                          "alone, and the keys that clear the box could stop the agent's work)");
    case TakeBack::Submitted: return failure_text(submitted);
  }
  return failure_text(error);
}

// The refusal of a call that would close a circle: who waits on whom, from the target round
// to the caller, and what the calling agent can do.
std::string circle_text(const HandOverQueues::Circle& circle) {
  // From the target round to the caller.
  std::string text;
  for (size_t i = 0; i < circle.panes.size(); ++i) {
    const std::string pane = short_pane_id(circle.panes[i]);
    if (i == 0)
      text = pane;
    else
      text += (i == 1 ? " is waiting on its own hand-over to " : ", which is waiting on its own hand-over to ") + pane;
  }
  text += " (this pane); a hand-over to it now would leave ";
  text += circle.panes.size() == 2 ? "both" : "all " + std::to_string(circle.panes.size());
  text += " waiting on each other. Nothing was typed: answer your request without it, or send again once your turn "
          "has ended";
  return text;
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
  } else if (server.waiting_pane && *server.waiting_pane == h.target) {
    // Called from inside the pane through the global endpoint: its agent, at work on the call,
    // would never be free for the text, and the call would wait out its whole time-out.
    return compact_text(
        json{{"status", "failed"}, {"error", "cannot send_to_pane to self"}, {"self_pane_id", *server.waiting_pane}});
  } else {
    h.text = std::move(args.text);
  }
  h.text = trim_line_ends(std::move(h.text));
  h.pane_id = short_pane_id(h.target);
  // What no pane takes as text is refused before the queue is waited for.
  if (auto form = typed_form(h.text, h.submit, true, h.pane_id); !form) return failure_text(form.error());
  h.bytes_written = h.text.size() + (h.submit ? 1 : 0);
  h.server = std::move(server);
  h.timings = timings;
  return h;
}

// Takes the typed text back out of the pane's line as the one rule says (take_back.h), waited
// for until the grace after the deadline at the latest, and notes what became of it for the
// failure to say (a stopped turn's answer says nothing of it). On the input queue of the session
// it was typed into, behind the call's own writes.
boost::asio::awaitable<void> take_back(HandOver& h, TakeBackAfter after) {
  using Written = HandOver::Written;
  // Not waited for behind an Enter that the pane held up past the deadline.
  const auto until = h.input_held ? Clock::now()
                                  : std::min(Clock::now() + terminal::PaneWriter::kDeadline,
                                             std::max(Clock::now(), h.deadline) + h.timings.last_reading_grace);
  const auto last_written = after == TakeBackAfter::Typing ? h.typed.at : h.submitted_at;
  auto step = [typed = h.typed, after, last_written, entered = h.entered, reader = h.server.state->screen_reader] {
    return take_back_text(typed, after, last_written, *entered, *reader);
  };
  const Written before = h.written;
  // Queued now: a cancellation while it is waited for must not queue another.
  h.written = Written::TakingBack;
  h.taken_back = co_await step_until<TakeBack>(h.typed.input.get(), until, std::move(step), [](Expected<TakeBack>) {});
  if (after == TakeBackAfter::PutBack) h.written = before;
}

// The call's failure once its text, typed and not submitted, went through the take-back.
boost::asio::awaitable<std::string> failed(HandOver& h, std::string error) {
  if (h.written == HandOver::Written::Typed && h.submit) co_await take_back(h, TakeBackAfter::Typing);
  co_return failure_of(h, error);
}

// A cancelled call composes no failure: its text, typed and not submitted, goes through the
// take-back all the same, queued behind the call's own writes without waiting for them.
class TakeBackIfCancelled {
 public:
  explicit TakeBackIfCancelled(const HandOver& h) : h_(h) {}
  TakeBackIfCancelled(const TakeBackIfCancelled&) = delete;
  TakeBackIfCancelled& operator=(const TakeBackIfCancelled&) = delete;
  ~TakeBackIfCancelled() {
    if (h_.written != HandOver::Written::Typed || !h_.submit || !h_.typed.input) return;
    h_.typed.input->post([typed = h_.typed, entered = h_.entered, reader = h_.server.state->screen_reader] {
      (void)take_back_text(typed, TakeBackAfter::Typing, typed.at, *entered, *reader);
    });
  }

 private:
  const HandOver& h_;
};

// ---- Phases

// Waits while the pane is not free: its agent is at work on an earlier request (it holds a
// text submitted meanwhile for later, or (Codex) mixes it into the request it is on, and the
// answer would be to that), or is still starting. Text the user left in its input, a question
// it puts to its user, or its box in another mode is not waited out for the call's whole time:
// the call fails once it has stayed unchanged for the grace (the user stopped typing; a draft,
// a question or a mode can stay for hours), and goes in at the next look after the user sent,
// answered or left it.
boost::asio::awaitable<Status> wait_until_free(HandOver& h) {
  auto map = h.server.state->session_map;
  std::optional<FreeLook> last;  // what the last look that ended found
  Clock::time_point unchanged_since = Clock::now();
  for (;;) {
    auto check = [map, target = h.target, submit = h.submit, timings = h.timings,
                  reader = h.server.state->screen_reader] {
      return why_not_free(map, target, submit, timings, *reader);
    };
    auto why = co_await blocking_step<FreeLook>(h, std::move(check));
    if (why && !*why) co_return fail(why->error());
    if (why) {
      const bool same = last && last->why == (*why)->why && last->box_text == (*why)->box_text;
      if (!same) unchanged_since = Clock::now();
      last = std::move(**why);
      if (!last->why) co_return Status::success();
    }
    const bool held_by_user = last && (last->why == NotFree::UserText || last->why == NotFree::WaitingForUser ||
                                       last->why == NotFree::OtherMode);
    if (Clock::now() >= h.deadline || (held_by_user && Clock::now() - unchanged_since >= h.timings.user_grace)) {
      if (!last) co_return fail("the time-out ran out before " + h.pane_id + " could be looked at; nothing was typed");
      if (last->why == NotFree::UserText || last->why == NotFree::Undrawn)
        co_return fail(h.pane_id + " holds text the user typed and has not sent; nothing was typed" +
                       (last->box_text.empty() ? std::string()
                                               : ". Its input box shows: \"" + cut_short(last->box_text, kQuotedChars) + "\""));
      if (last->why == NotFree::WaitingForUser)
        co_return fail(h.pane_id + "'s agent is asking its user a question (a question, an approval or a menu is on "
                                   "its screen) and waits for their answer; nothing was typed");
      if (last->why == NotFree::OtherMode)
        co_return fail(h.pane_id + "'s input box is in its " + last->box_text + "; nothing was typed");
      if (last->why == NotFree::Starting)
        co_return fail(h.pane_id + " is still starting: its agent cannot take a request yet; nothing was typed");
      co_return fail(h.pane_id + " was still at work on an earlier request when the time-out ran out; nothing was typed");
    }
    co_await pause_until(std::min(Clock::now() + h.timings.poll, h.deadline));
  }
}

// Types the text once the pane is free; a text that could not be written whole was taken back
// by the step. Keys the user typed between the look and the typing send the call back to
// waiting.
boost::asio::awaitable<Status> type_text(HandOver& h) {
  for (;;) {
    if (auto free = co_await wait_until_free(h); !free) co_return free;
    auto type_step = [map = h.server.state->session_map, target = h.target, text = h.text, submit = h.submit,
                      pane_id = h.pane_id, asked_at = Clock::now(), deadline = h.deadline,
                      reader = h.server.state->screen_reader] {
      return type_into_pane(map, target, text, submit, pane_id, asked_at, deadline, *reader);
    };
    // Typed after the call stopped waiting: nobody will submit it.
    auto late = [reader = h.server.state->screen_reader](const Expected<Typing>& typing) {
      if (!typing || typing->kept != Typing::Kept::Typed) return;
      const std::atomic<bool> no_enter{false};
      (void)take_back_text(typing->typed, TakeBackAfter::Typing, typing->typed.at, no_enter, *reader);
    };
    auto typing = co_await write_step<Typing>(h, h.deadline, std::move(type_step), std::move(late));
    if (typing && !*typing) co_return fail(typing->error());
    if (!typing || (*typing)->kept == Typing::Kept::TimedOut)
      co_return fail("the time-out ran out before " + h.pane_id + " could be typed into; nothing was typed");
    if ((*typing)->kept == Typing::Kept::HeldByUser) continue;
    h.typed = std::move((*typing)->typed);
    h.pane_found = true;
    h.written = HandOver::Written::Typed;
    h.box = takes_input_in_a_box(h.typed.mark.tool) && !without_blanks(h.text).empty();
    co_return Status::success();
  }
}

// What a look at the target's screens found: the screens as they were when the text was
// typed and now, or nothing when the look was refused (too many readings of the caller's
// waiting) or still ran at the deadline: a look missed.
using Screens = std::optional<ShownBeforeAndAfter>;

boost::asio::awaitable<Expected<Screens>> look_at_screens(const HandOver& h) {
  auto step = [map = h.server.state->session_map, target = h.target, mark = h.typed.mark,
               reader = h.server.state->screen_reader] { return screens_since(map, target, mark, *reader); };
  const std::string key = "screens " + mark_key(h.typed.mark);
  bool timed_out = false;
  auto read = co_await read_until<ShownBeforeAndAfter>(h, key, h.deadline, std::move(step), timed_out);
  Expected<Screens> out = Screens();
  if (read && !*read)
    out = fail(step_error(h, read->error()));
  else if (read)
    out = Screens(std::move(**read));
  co_return out;
}

// What typing drew in the agent's input box, by which the screen tells later whether the agent
// accepted the text: the screen before typing, and the drawing (none when it drew none).
struct Drawn {
  std::vector<std::string> untyped;
  std::optional<TypedDrawing> drawing;
};

// The Enter waits for a pause after the typing, and for an agent with an input box until it
// has drawn the whole text (its end shows), or drawn something else in its place that stays (a
// placeholder for a long paste). A change that does not stay and shows none of the text (a
// spinner) is no drawing of it. Past the time, a drawing of the text's start is what typing
// drew.
boost::asio::awaitable<Expected<Drawn>> await_drawing(const HandOver& h) {
  const auto typing = h.timings.submit_base + h.timings.submit_per_char * static_cast<int64_t>(util::count_chars(h.text));
  co_await pause_until(std::min(Clock::now() + std::min(typing, h.timings.submit_max), h.deadline));
  Drawn drawn;
  if (!h.box) co_return drawn;
  std::optional<TypedDrawing> last;
  auto drawn_whole = [&]() -> boost::asio::awaitable<Expected<bool>> {
    auto screens = co_await look_at_screens(h);
    Expected<bool> whole = false;
    if (!screens) {
      whole = fail(screens.error());
    } else if (*screens) {
      drawn.untyped = std::move((*screens)->before);
      auto seen = typed_drawing(drawn.untyped, (*screens)->after, h.text);
      whole = text_shown(drawn.untyped, (*screens)->after, h.text) || (seen && !seen->shows_text && seen == last);
      drawn.drawing = *whole || (seen && seen->shows_text) ? seen : std::nullopt;
      last = std::move(seen);
    }
    co_return whole;
  };
  const auto until = std::min(Clock::now() + h.timings.shown_limit, h.deadline);
  auto found = co_await look_every(until, h.deadline, h.timings.screen_poll, drawn_whole);
  Expected<Drawn> out = std::move(drawn);
  if (!found) out = fail(found.error());
  co_return out;
}

// Writes an Enter on the input queue; what became of it, or a failure.
boost::asio::awaitable<Expected<Entered>> write_enter(HandOver& h, EnterKind kind) {
  if (Clock::now() >= h.deadline) co_return Expected<Entered>(Entered::TimedOut);
  auto written_at = std::make_shared<Clock::time_point>();
  auto step = [map = h.server.state->session_map, target = h.target, kind, asked_at = Clock::now(),
               deadline = h.deadline, entered_flag = h.entered, written_at] {
    auto out = enter(map, target, kind, asked_at, deadline, *written_at);
    if (out && *out == Entered::Written) entered_flag->store(true);
    return out;
  };
  // An Enter the call stopped waiting for is written only if its step began before the deadline
  // (the step checks): the take-back queued behind it knows which.
  auto entered = co_await write_step<Entered>(h, h.deadline, std::move(step), [](Expected<Entered>) {});
  if (!entered) {
    h.input_held = true;
    co_return Expected<Entered>(fail("the time-out ran out while " + h.pane_id + "'s Enter was written"));
  }
  if (*entered && **entered == Entered::Written) h.submitted_at = *written_at;
  co_return std::move(*entered);
}

// Whether the agent accepted the text by `until`: it reported a turn for the text, or what
// typing drew left its place on the screen.
boost::asio::awaitable<Expected<bool>> accepted_by(HandOver& h, const Drawn& drawn, Clock::time_point until) {
  auto accepted = [&]() -> boost::asio::awaitable<Expected<bool>> {
    auto report_step = [map = h.server.state->session_map, target = h.target, entered_at = h.entered_at,
                        text = h.text, timings = h.timings] {
      return answer_state(map, target, entered_at, text, timings, false);
    };
    auto reported = co_await blocking_step<AnswerState>(h, std::move(report_step));
    Expected<bool> out = false;
    if (reported && !*reported) {
      out = fail(reported->error());
      co_return out;
    }
    if (reported && (*reported)->turn_reported) {
      out = true;
      co_return out;
    }
    auto screens = co_await look_at_screens(h);
    if (!screens)
      out = fail(screens.error());
    else if (*screens)
      out = h.taken_on_screen = drawn.drawing ? drawing_left(*drawn.drawing, (*screens)->after)
                                              : accepted_though_drawn_late(drawn.untyped, (*screens)->after, h.text);
    co_return out;
  };
  co_return co_await look_every(until, h.deadline, h.timings.screen_poll, accepted);
}

// How submitting ended: the agent accepted the text, or a pane without an input box was handed
// it (it shows no sign of accepting).
enum class Submitted { Accepted, Handed };

// A submitted text that the agent did not take goes through the take-back, or the next text
// typed there would be glued to it; the failure says `why`, and what became of the text.
boost::asio::awaitable<Expected<Submitted>> take_back_untaken(HandOver& h, std::string why) {
  co_await take_back(h, TakeBackAfter::EnterNotTaken);
  co_return Expected<Submitted>(fail("the text was not taken: " + why));
}

// For a pane without an input box: a second Enter when it still waits for input, silent since
// the first (its program may have taken the first as part of the text).
boost::asio::awaitable<void> enter_again_if_silent(HandOver& h) {
  co_await pause_until(std::min(h.submitted_at + h.timings.resubmit_after, h.deadline));
  auto waiting_step = [map = h.server.state->session_map, target = h.target,
                       submitted_at = h.submitted_at]() -> Expected<bool> {
    return still_waiting(map, target, submitted_at);
  };
  auto waiting = co_await blocking_step<bool>(h, std::move(waiting_step));
  if (waiting && *waiting && **waiting) co_await write_enter(h, EnterKind::Again);  // best effort
}

// For an agent with an input box: a second Enter if it has not accepted the text after a
// while, and a failure (the text taken back out of its box) if it still has not.
boost::asio::awaitable<Expected<Submitted>> make_sure_accepted(HandOver& h, const Drawn& drawn) {
  auto accepted = co_await accepted_by(h, drawn, std::min(h.submitted_at + h.timings.resubmit_after, h.deadline));
  if (accepted && !*accepted && Clock::now() < h.deadline) {
    co_await write_enter(h, EnterKind::Again);  // best effort
    accepted = co_await accepted_by(h, drawn, std::min(Clock::now() + h.timings.take_limit, h.deadline));
  }
  if (!accepted) co_return Expected<Submitted>(fail(accepted.error()));
  if (!*accepted && Clock::now() >= h.deadline)
    co_return co_await take_back_untaken(h, "the time-out ran out before " + h.pane_id +
                                                " showed any sign of submitting it (it stayed in its input box, or was "
                                                "never drawn there)");
  if (!*accepted)
    co_return co_await take_back_untaken(h, h.pane_id +
                                                " showed no sign of submitting it after a second Enter (it stayed in "
                                                "its input box, or was never drawn there)");
  auto restart = [map = h.server.state->session_map, target = h.target]() -> Expected<Done> {
    if (auto s = restart_busy_period(map, target); !s) return fail(s.error());
    return Done{};
  };
  if (auto restarted = co_await blocking_step<Done>(h, std::move(restart)); restarted && !*restarted)
    co_return Expected<Submitted>(fail(restarted->error()));
  co_return Submitted::Accepted;
}

// Submits the typed text: waits for its drawing, writes the Enter, and makes sure it arrived.
boost::asio::awaitable<Expected<Submitted>> submit_text(HandOver& h) {
  auto drawn = co_await await_drawing(h);
  if (!drawn) co_return Expected<Submitted>(fail(drawn.error()));
  // Taken before the Enter is written: an agent may redraw in reply before the step that wrote
  // it has handed back.
  h.entered_at = Clock::now();
  auto entered = co_await write_enter(h, EnterKind::First);
  if (!entered) co_return Expected<Submitted>(fail(entered.error()));
  if (*entered == Entered::TimedOut)
    co_return Expected<Submitted>(fail("the time-out ran out before " + h.pane_id + " was given the Enter; the text was not submitted"));
  if (*entered == Entered::UserTyped)
    co_return Expected<Submitted>(fail("the user typed into " + h.pane_id + " while the text waited for its Enter; it was not submitted"));
  h.written = HandOver::Written::Submitted;
  if (!h.box) {
    co_await enter_again_if_silent(h);
    co_return Submitted::Handed;
  }
  h.drawing = drawn->drawing;
  co_return co_await make_sure_accepted(h, *drawn);
}

// Whether the target's screen now shows a question to its user (an approval, a choice, a menu):
// an agent that put one up during its turn waits for its user, and its turn is not over. A
// look that fails or is refused says no.
boost::asio::awaitable<bool> waiting_for_user(const HandOver& h) {
  auto step = [map = h.server.state->session_map, target = h.target, reader = h.server.state->screen_reader] {
    return pane_waiting_for_user(map, target, *reader);
  };
  auto asks = co_await h.server.state->readings->read<bool>(h.server.client, h.target, "asks its user", std::move(step));
  co_return asks && *asks && **asks;
}

// How the wait for the answer ended: the target answered, the user stopped its work on the
// text, its agent asks its user a question, or the deadline came first; and its answer as its
// report carried it.
struct Reply {
  enum class End { Completed, Interrupted, WaitingForUser, TimedOut } end = End::TimedOut;
  std::optional<std::string> answer;
};

// Whether a stop key the user pressed during the turn, or a stop line the agent drew with no
// such key, stopped it, as the screen tells (settle_stop_key, settle_stop_line): read once for each.
boost::asio::awaitable<bool> stopped_by_screen(HandOver& h, const AnswerState& state) {
  auto map = h.server.state->session_map;
  auto reader = h.server.state->screen_reader;
  if (state.stop_key) {
    auto step = [map, target = h.target, key = *state.stop_key, reader] { return settle_stop_key(map, target, key, *reader); };
    auto stopped = co_await blocking_step<bool>(h, std::move(step));
    if (stopped && *stopped && **stopped) co_return true;
  }
  if (state.stop_line_at) {
    auto step = [map, target = h.target, mark = h.typed.mark, text = h.text, at = *state.stop_line_at, reader] {
      return settle_stop_line(map, target, mark, text, at, *reader);
    };
    auto stopped = co_await blocking_step<bool>(h, std::move(step));
    if (stopped && *stopped && **stopped) co_return true;
  }
  co_return false;
}

// Whether the screen shows the text went into the agent (text_went_in); a look that fails or is
// refused says no.
boost::asio::awaitable<bool> went_in(HandOver& h) {
  auto step = [map = h.server.state->session_map, target = h.target, mark = h.typed.mark, text = h.text,
               reader = h.server.state->screen_reader] { return text_went_in(map, target, mark, text, *reader); };
  auto in = co_await blocking_step<bool>(h, std::move(step));
  co_return in && *in && **in;
}

boost::asio::awaitable<Expected<Reply>> await_answer(HandOver& h) {
  co_await pause_until(std::min(Clock::now() + h.timings.first_check, h.deadline));
  Reply reply;
  // The quiet spell whose screen was last looked at for a question: once for each.
  std::optional<Clock::time_point> looked_at_quiet;
  auto answered_now = [&]() -> boost::asio::awaitable<Expected<bool>> {
    auto step = [map = h.server.state->session_map, target = h.target, entered_at = h.entered_at, text = h.text,
                 timings = h.timings, taken = h.taken_on_screen] {
      return answer_state(map, target, entered_at, text, timings, taken);
    };
    auto answer = co_await blocking_step<AnswerState>(h, std::move(step));
    Expected<bool> out = false;
    if (answer && *answer && !(*answer)->stopped && ((*answer)->stop_key || (*answer)->stop_line_at))
      (*answer)->stopped = co_await stopped_by_screen(h, **answer);
    if (answer && *answer && (*answer)->answered && (*answer)->by_silence_alone)
      (*answer)->answered = co_await went_in(h);
    if (answer && !*answer) {
      out = fail(answer->error());
    } else if (answer && (*answer)->stopped) {
      // Looked at before an answer: an agent stopped at once may also report the end of its turn,
      // without an answer.
      reply.end = Reply::End::Interrupted;
      out = true;
    } else if (answer && (*answer)->answered) {
      reply.answer = std::move((*answer)->text);
      reply.end = Reply::End::Completed;
      out = true;
    } else if (answer && h.box) {
      // An agent that put a question to its user during the turn (an approval, a choice) drew
      // it and went quiet: the call says so now, not once the silence rule ends the turn.
      const auto printed_at = (*answer)->last_output_at;
      if (printed_at > h.entered_at && Clock::now() - printed_at >= h.timings.question_quiet &&
          looked_at_quiet != printed_at) {
        looked_at_quiet = printed_at;
        if (co_await waiting_for_user(h)) {
          reply.end = Reply::End::WaitingForUser;
          out = true;
        }
      }
    }
    co_return out;
  };
  auto ended = co_await look_every(h.deadline, h.deadline, h.timings.poll, answered_now);
  Expected<Reply> out = reply;
  if (!ended) out = fail(ended.error());
  co_return out;
}

// After the user stopped the agent's work on the text: an agent that put the request back into
// its box (Claude Code does, when it had not begun to answer) has it taken back out, or the next
// text typed there would be glued to it. Its box shows the text, or its placeholder, as typing
// drew it once more; a moment is given to the redraw, which follows the keys that stopped it.
boost::asio::awaitable<void> take_back_if_put_back(HandOver& h) {
  if (!h.drawing) co_return;
  const TypedDrawing drawing = *h.drawing;
  auto put_back = [&]() -> boost::asio::awaitable<Expected<bool>> {
    auto screens = co_await look_at_screens(h);
    Expected<bool> out = false;
    if (!screens)
      out = fail(screens.error());
    else if (*screens)
      out = !drawing_left(drawing, (*screens)->after);
    co_return out;
  };
  const auto until = std::min(Clock::now() + h.timings.put_back_limit, h.deadline);
  auto found = co_await look_every(until, h.deadline, h.timings.screen_poll, put_back);
  if (found && *found) co_await take_back(h, TakeBackAfter::PutBack);  // best effort
}

// The answer as the agent's report carried it, else what the pane printed since the text was
// typed, from its request on (nothing when that is the request alone); read within the grace
// after the deadline at the latest.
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
  const auto until = std::max(Clock::now(), h.deadline) + h.timings.last_reading_grace;
  bool timed_out = false;
  auto read = co_await read_until<std::string>(h, key, until, std::move(step), timed_out);
  if (timed_out)
    out = "(" + h.pane_id + "'s output could not be read before the time-out)";
  else if (!read)
    out = fail(h.server.state->readings->refused_text());
  else if (!*read)
    out = fail(step_error(h, read->error()));
  else if (!only_the_request(**read, h.text))  // the request alone is no answer
    out = std::move(**read);
  co_return out;
}

}  // namespace

}  // namespace tasven::mcp::sending

namespace tasven::mcp {

boost::asio::awaitable<std::string> send_to_pane(McpPaneServer server, SendToPaneArgs args, SendTimings timings) {
  using namespace sending;
  auto prepared = prepare(std::move(server), std::move(args), timings);
  if (auto* refusal = std::get_if<std::string>(&prepared)) co_return std::move(*refusal);
  HandOver& h = std::get<HandOver>(prepared);

  // On record from here to the call's end, for the calls of other panes to see. A caller of the
  // global server inside a pane makes that pane wait.
  auto call = h.server.state->hand_overs->begin_call(h.server.pane_id ? h.server.pane_id : h.server.waiting_pane,
                                                     h.target);
  if (auto* circle = std::get_if<HandOverQueues::Circle>(&call)) co_return failure_text(circle_text(*circle));

  // From the first look at the pane to its answer; released on every way out, a cancellation
  // included.
  auto place = co_await h.server.state->hand_overs->reach_front(h.target, h.deadline);
  if (!place)
    co_return failure_text(h.pane_id +
                           " is busy with another hand-over, which did not end within the time-out; nothing was typed");

  TakeBackIfCancelled on_cancel(h);
  if (auto typed = co_await type_text(h); !typed) co_return failure_of(h, typed.error());
  if (h.submit)
    if (auto s = co_await submit_text(h); !s) co_return co_await failed(h, s.error());

  if (!h.wait)
    co_return pretty_text(json{
        {"status", "submitted"}, {"job_id", new_job_id()}, {"pane_id", h.pane_id}, {"bytes_written", h.bytes_written}});

  // Without an Enter the wait counts from when the text was typed.
  if (!h.submit) h.entered_at = Clock::now();
  auto answer = co_await await_answer(h);
  if (!answer) co_return failure_of(h, answer.error());
  const Reply& reply = *answer;
  if (reply.end == Reply::End::Interrupted) co_await take_back_if_put_back(h);
  auto output = co_await read_output(h, reply);
  if (!output) co_return failure_of(h, output.error());
  const bool waiting = reply.end == Reply::End::WaitingForUser ||
                       (reply.end != Reply::End::Interrupted && h.box && co_await waiting_for_user(h));
  const char* status = waiting                                ? "waiting_for_user"
                       : reply.end == Reply::End::Completed   ? "completed"
                       : reply.end == Reply::End::Interrupted ? "interrupted"
                                                              : "timeout";
  co_return pretty_text(json{{"status", status},
                             {"output", *output},
                             {"pane_id", h.pane_id},
                             {"bytes_written", h.bytes_written}});
}

}  // namespace tasven::mcp
