#include "mcp_server/send_to_pane.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <variant>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "mcp_server/agent_screen.h"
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

// What step_until's caller, its timer and its step share: the first to come resumes the caller.
template <class Handler, class Home, class Slot>
struct StepRace {
  using HomeType = Home;
  StepRace(Handler h, Home e, Slot s, boost::asio::steady_timer t)
      : handler(std::move(h)), caller_home(std::move(e)), caller_slot(s), timer(std::move(t)) {}
  std::mutex m;
  std::optional<Handler> handler;  // until the caller is resumed
  std::optional<Home> caller_home;  // counts as the caller's outstanding work until it is resumed
  Slot caller_slot;
  boost::asio::steady_timer timer;  // used on the caller's executor only
};

// Runs `step` (giving Expected<T>) on `context` (the blocking pool, or a pane's input queue)
// and resumes the caller with its result, or with nothing once `until` comes first: a step
// held up behind others, or slow on a busy machine, must not hold the call past its deadline.
// A step the caller stopped waiting for still runs to its end, and then hands its result to
// `late` on its own thread (a text it typed is taken back there). A cancelled caller resumes
// at once (throwing operation_aborted). Exactly one of the caller and `late` gets the result.
template <class T, class Context, class F, class Late>
boost::asio::awaitable<std::optional<Expected<T>>> step_until(Context* context, Clock::time_point until, F f,
                                                               Late late) {
  namespace asio = boost::asio;
  using Answer = std::optional<Expected<T>>;
  if (!context) co_return Answer(Expected<T>(fail("blocking task join failed: no pool for blocking work")));
  auto initiate = [context, until](auto handler, F step, Late late) {
    using Handler = decltype(handler);
    auto executor = asio::get_associated_executor(handler);
    auto home = asio::prefer(executor, asio::execution::outstanding_work.tracked);
    auto slot = asio::get_associated_cancellation_slot(handler);
    using Race = StepRace<Handler, decltype(home), decltype(slot)>;
    auto race = std::make_shared<Race>(std::move(handler), home, slot, asio::steady_timer(executor, until));
    // Resumes the caller unless it was resumed already; takes `answer` only then.
    auto resume = [](const std::shared_ptr<Race>& r, std::exception_ptr error, Answer& answer) {
      std::optional<Handler> h;
      std::optional<typename Race::HomeType> home;
      {
        std::lock_guard hold(r->m);
        if (!r->handler) return false;
        h.emplace(std::move(*r->handler));
        r->handler.reset();
        home.emplace(std::move(*r->caller_home));
        r->caller_home.reset();
      }
      // Posted, never run in place: the caller's slot is cleared on its own executor.
      asio::post(*home, [r, h = std::move(*h), error, answer = std::move(answer)]() mutable {
        if (r->caller_slot.is_connected()) r->caller_slot.clear();
        r->timer.cancel();
        std::move(h)(error, std::move(answer));
      });
      return true;
    };
    race->timer.async_wait([race, resume](boost::system::error_code) {
      Answer none;
      resume(race, nullptr, none);
    });
    if (slot.is_connected())
      slot.assign([race, resume](asio::cancellation_type) {
        Answer none;
        resume(race, std::make_exception_ptr(boost::system::system_error(asio::error::operation_aborted)), none);
      });
    auto job = [race, resume, step = std::move(step), late = std::move(late)]() mutable {
      Answer answer;
      try {
        answer.emplace(step());
      } catch (const std::exception& e) {
        answer.emplace(fail(std::string("blocking task join failed: ") + e.what()));
      } catch (...) {
        answer.emplace(fail("blocking task join failed: the step ended abnormally"));
      }
      if (!resume(race, nullptr, answer)) late(std::move(*answer));
    };
    if (!util::detail::hand_over(*context, std::move(job))) {
      Answer refused(Expected<T>(fail("blocking task join failed: no thread to run the step on")));
      resume(race, nullptr, refused);
    }
  };
  auto nothing_late = std::move(late);
  Answer answer = co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, Answer)>(
      std::move(initiate), asio::use_awaitable, std::move(f), std::move(nothing_late));
  co_return answer;
}

// A step that changes nothing: its late result is dropped.
template <class T, class Context, class F>
boost::asio::awaitable<std::optional<Expected<T>>> look_until(Context* context, Clock::time_point until, F f) {
  co_return co_await step_until<T>(context, until, std::move(f), [](Expected<T>) {});
}

// One write and its flush under one hold of the writer, so the text arrives in one piece. The
// write waits for a pane that does not read until `write_from` plus the writer's limit.
Status write_and_flush(const WriterHandle& writer, std::string_view data, Clock::time_point write_from,
                       size_t* written = nullptr) {
  auto w = writer->lock();
  if (!w) return fail(kWriterPoisoned);
  if (data.empty()) return Status::success();
  if (auto s = (*w)->write_all(data, write_from, written); !s) return fail("pty write failed: " + s.error());
  if (auto s = (*w)->flush(); !s) return fail("pty flush failed: " + s.error());
  return Status::success();
}

// Where a write asked for at `asked_at` counts its limit from, so that it ends by `deadline`.
Clock::time_point write_from(Clock::time_point asked_at, Clock::time_point deadline) {
  return std::min(asked_at, deadline - terminal::PaneWriter::kDeadline);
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
// No look starts at or after `deadline`: the call's time is up.
template <class Look>
boost::asio::awaitable<Expected<bool>> look_every(Clock::time_point until, Clock::time_point deadline,
                                                  std::chrono::milliseconds every, Look look) {
  for (;;) {
    const auto asked_at = Clock::now();
    if (asked_at >= deadline) co_return false;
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

// Whether the target is an agent CLI, which edits its input in an input box of its own and
// shows when it accepted a text. A shell or a remote terminal hands each line to whatever runs.
bool takes_input_in_a_box(const std::optional<std::string>& tool) {
  return terminal::tool_config_applies(tool) && *tool != "terminal";
}

struct TargetActivity {
  PaneActivity pane;
  bool prompt_known = false;  // the monitor knows the target's prompt
  bool box = false;           // see takes_input_in_a_box
  bool ready = true;          // the agent can take a request
};

// A few fields of the target's record and, for a text whose Enter was asked for at
// `entered_at`, the one turn the agent reported for it, copied under the record's lock.
Expected<TargetActivity> read_activity(const terminal::TerminalSession& session,
                                       std::optional<std::pair<Clock::time_point, std::string_view>> own_of = {}) {
  const auto* profile = terminal::find_resume_profile(session.tool);
  auto activity = session.activity->lock();
  if (!activity) return fail(kActivityPoisoned);
  const auto& a = **activity;
  TargetActivity out{{a.status, a.busy_since, a.last_output_at, terminal::reports_turns(a),
                      !a.turns.empty() && !a.turns.back().ended_at, std::nullopt,
                      a.turns.empty() ? std::nullopt : std::optional(a.turns.back().began_at), std::nullopt,
                      !session.hook_secret.empty()},
                     profile && !profile->waiting_markers.empty(),
                     takes_input_in_a_box(session.tool),
                     a.ready};
  out.pane.stopped_at = a.stopped_at;
  if (own_of)
    if (const auto* turn = own_turn(a.turns, own_of->first, own_of->second)) out.pane.own = *turn;
  return out;
}

// What the user left in the pane's input: an agent that draws an input box shows it on its
// screen, whatever keys came before (a word deleted, a completion, a request the agent put back
// after an interruption); elsewhere, or when its screen shows no box, the keys tell (UserLine).
struct UserInput {
  bool holds_text = false;
  bool asking = false;   // a question to the user is on the screen
  bool undrawn = false;  // the screen has yet to draw the user's last key: it is not read yet
  std::string text;      // what the box shows; empty when the keys told
};

// How long after the user's last key a screen that has drawn nothing since may still be about
// to show it: an agent draws a key at once, and one that draws nothing for a key (it changed
// nothing) shows what it holds.
constexpr std::chrono::milliseconds kEchoWait{1000};

Expected<UserInput> user_input(const terminal::TerminalSession& session, ScreenReader& reader) {
  std::optional<Clock::time_point> edited_at;
  bool keys_hold_text = true;  // a poisoned record is no proof of an empty line
  if (auto line = session.user_line->lock()) {
    edited_at = (*line)->edited_at();
    keys_hold_text = (*line)->holds_text();
  }
  if (box_known(session.tool)) {
    std::optional<Clock::time_point> output_at;
    if (auto activity = session.activity->lock()) output_at = (*activity)->last_output_at;
    const bool undrawn = edited_at && (!output_at || *edited_at >= *output_at) && Clock::now() - *edited_at < kEchoWait;
    if (undrawn) return UserInput{true, false, true, {}};
    // A screen that could not be read leaves it to the keys.
    if (auto box = pane_box(session, reader)) {
      if (box->shows == BoxShows::Question) return UserInput{false, true, false, {}};
      if (box->shows == BoxShows::Empty) return UserInput{};
      if (box->shows == BoxShows::Text) return UserInput{true, false, false, std::move(box->text)};
    }
  }
  return UserInput{keys_hold_text, false, false, {}};
}

// Whether the user pressed keys in the pane since a hand-over typed its text there: an Enter
// would submit them with it.
bool user_keys_since_typing(const terminal::TerminalSession& session) {
  auto line = session.user_line->lock();
  return !line || (*line)->keys_since_program_typed();
}

// ---- Blocking steps: each runs on the blocking pool, or (those that write) on the target's
// input queue, behind the keys asked for before it.

// What typing wrote, and where: enough to take it back later without looking the pane up.
struct TypedText {
  OutputMark mark;
  std::string bytes;
  bool pasted = false;
  WriterHandle writer;
  std::shared_ptr<terminal::InputQueue> input;
};

// What the typing step did: typed the text, or found why not.
struct Typing {
  // UserText: the user's text, or a question to the user, was found in the pane's input.
  enum class Kept { Typed, UserText, TimeUp } kept = Kept::Typed;
  TypedText typed;
};

// On the input queue, so that no key of the user can come between the look at the line and
// the text: notes the mark and writes `text` as typed_form gives it for the pane's program
// (`pane_id` names the pane in a refusal), unless the pane's input holds the user's unsent
// text or a question to the user (its screen read here once more), or the call's time is up.
// A write that fails part-way is taken back at once, and the failure says how much went in and
// whether it was taken back.
Expected<Typing> type_into_pane(const SessionMapHandle& map, const std::string& id, const std::string& text,
                                bool submit, const std::string& pane_id, Clock::time_point asked_at,
                                Clock::time_point deadline, ScreenReader& reader) {
  auto session = find_session(map, id);
  if (!session) return fail(session.error());
  const auto& s = **session;
  Typing out;
  if (Clock::now() >= deadline) {
    out.kept = Typing::Kept::TimeUp;
    return out;
  }
  auto input = user_input(s, reader);
  if (!input) return fail(input.error());
  if (input->holds_text || input->asking) {
    out.kept = Typing::Kept::UserText;
    return out;
  }
  if (auto line = s.user_line->lock()) (*line)->program_typed();
  TypedText& typed = out.typed;
  typed = TypedText{{s.output_buffer, 0, s.tool}, {}, false, s.pane_writer, s.input_queue};
  bool paste_on = false;
  const auto into = takes_input_in_a_box(s.tool) ? TypedInto::Box : TypedInto::Line;
  {
    auto buffer = typed.mark.buffer->lock();
    if (!buffer) return fail(kBufferPoisoned);
    typed.mark.appended = (*buffer)->appended;
    // Read only for a text that may go as a paste. The agents turn paste on as they start, which
    // a full buffer may have dropped.
    const bool breaks = text.find_first_of("\r\n\t") != std::string::npos;
    if (into == TypedInto::Box && (breaks || text.size() > kLongRequest))
      paste_on = bracketed_paste_switch((*buffer)->entries).value_or(true);
    else if (!submit && breaks)
      paste_on = bracketed_paste_on((*buffer)->entries);
  }
  auto form = typed_form(text, submit, paste_on, pane_id, into);
  if (!form) return fail(form.error());
  typed.bytes = std::move(form->bytes);
  typed.pasted = form->pasted;
  size_t written = 0;
  if (auto status = write_and_flush(typed.writer, typed.bytes, write_from(asked_at, deadline), &written); !status) {
    if (written == 0) return fail(status.error());
    // The start of the text in the program's input line would be glued to the next text typed there.
    const auto keys = take_back_keys(typed.mark.tool, std::string_view(typed.bytes).substr(0, written), typed.pasted);
    if (auto back = write_and_flush(typed.writer, keys, Clock::now()); !back)
      return fail(status.error() + "; the " + std::to_string(written) + " bytes that went in could not be taken back (" +
                  back.error() + ") and may still be in " + pane_id + "'s input line");
    return fail(status.error() + "; the " + std::to_string(written) + " bytes that went in were taken back out of " +
                pane_id + "'s input line");
  }
  return out;
}

// A text typed by a call that stopped waiting for its typing: nobody will submit it.
void take_back_late(const Expected<Typing>& typing) {
  if (!typing || typing->kept != Typing::Kept::Typed) return;
  const auto& t = typing->typed;
  (void)write_and_flush(t.writer, take_back_keys(t.mark.tool, t.bytes, t.pasted), Clock::now());
}

// How an Enter went: written, or not for the reason found on the queue.
enum class Entered { Written, UserTyped, TimeUp };

// On the input queue: the Enter, unless the call's time is up or the user typed into the line
// since the text (the Enter would submit their keys as part of the request). The first Enter
// opens a busy period (a new one, also when one is under way: this text is a request of its
// own).
enum class EnterKind { First, Again };
Expected<Entered> enter(const SessionMapHandle& map, const std::string& id, EnterKind kind, Clock::time_point asked_at,
                        Clock::time_point deadline) {
  auto session = find_session(map, id);
  if (!session) return fail(session.error());
  if (Clock::now() >= deadline) return Entered::TimeUp;
  if (user_keys_since_typing(**session)) return Entered::UserTyped;
  const size_t output_from = terminal::next_output_entry(*(*session)->output_buffer);
  if (auto s = write_and_flush((*session)->pane_writer, "\r", write_from(asked_at, deadline)); !s) return fail(s.error());
  // A poisoned activity record is no reason to fail a send that has already happened.
  if (kind == EnterKind::First)
    if (auto activity = (*session)->activity->lock())
      terminal::open_busy_period(**activity, Clock::now(), output_from, terminal::BusyPeriod::New);
  return Entered::Written;
}

// Whether a pane that shows no input box still waits for input, silent since the Enter.
bool still_waiting(const SessionMapHandle& map, const std::string& id, Clock::time_point submitted_at) {
  auto session = find_session(map, id);
  if (!session) return false;
  auto activity = (*session)->activity->lock();
  if (!activity) return false;
  return (*activity)->status == "wait_input" && (*activity)->last_output_at < submitted_at;
}

// The target accepted the text: its busy period starts again now, its answer still counted
// from the Enter. The monitor may have closed the first one at the prompt the agent still
// showed while it was slow to accept the text. An agent that reports its turns keeps the
// period its Enter opened, which the reported end of the turn closes for the rules (at_work).
Status restart_busy_period(const SessionMapHandle& map, const std::string& id) {
  auto session = find_session(map, id);
  if (!session) return fail(session.error());
  if (auto activity = (*session)->activity->lock(); activity && !terminal::reports_turns(**activity))
    (*activity)->busy_since = Clock::now();
  return Status::success();
}

// What the pane showed (its scroll-back and screen as lines) when the mark was taken and now,
// played from shortly before the mark: its older scroll-back may be missing, and is not
// looked at.
Expected<ShownBeforeAndAfter> screens_since(const SessionMapHandle& map, const std::string& id, const OutputMark& mark,
                                            ScreenReader& reader) {
  auto output = output_since(map, id, mark);
  if (!output) return fail(output.error());
  return shown_lines_around(output->kept, output->since, reader);
}

// What the target's record says of the text whose Enter was asked for at `entered_at`.
struct AnswerState {
  bool turn_reported = false;  // the agent reported a turn for the text
  bool answered = false;       // see answered()
  bool stopped = false;        // the user stopped the agent's work since the Enter
  std::optional<std::string> text;  // the answer of the agent's own turn, as its report carried it
};
Expected<AnswerState> answer_state(const SessionMapHandle& map, const std::string& id, Clock::time_point entered_at,
                                   const std::string& text, const SendTimings& timings) {
  auto session = find_session(map, id);
  if (!session) return fail(session.error());
  auto target = read_activity(**session, std::pair<Clock::time_point, std::string_view>(entered_at, text));
  if (!target) return fail(target.error());
  AnswerState out;
  if (const auto& own = target->pane.own) {
    out.turn_reported = true;
    if (own->ended_at) out.text = own->answer;
  }
  out.answered = answered(target->pane, Clock::now(), entered_at, target->prompt_known, timings.answer_silence);
  out.stopped = target->pane.stopped_at && *target->pane.stopped_at >= entered_at;
  return out;
}

// Why a pane is not free for a hand-over's text yet, and what its input box holds when the
// user's text is the reason (empty when the keys told it). `Undrawn`: the user pressed a key a
// moment ago that the agent's screen does not show yet.
enum class NotFree { No, AtWork, UserText, Undrawn, AsksUser, Starting };
struct FreeLook {
  NotFree why = NotFree::No;
  std::string box_text;
};
// `submit` false: the text only goes into the line, which the agent's work does not hinder.
// A question to the user hinders both: the text would answer it.
Expected<FreeLook> why_not_free(const SessionMapHandle& map, const std::string& id, bool submit,
                                const SendTimings& timings, ScreenReader& reader) {
  auto session = find_session(map, id);
  if (!session) return fail(session.error());
  std::optional<Clock::time_point> user_sent_at;
  if (auto line = (*session)->user_line->lock()) user_sent_at = (*line)->sent_at();
  auto target = read_activity(**session);
  if (!target) return fail(target.error());
  // One still starting loses what is typed (Gemini CLI draws its input box before it reads it)
  // or shows its start-up banner as if it were an answer.
  if (!target->ready) return FreeLook{NotFree::Starting, {}};
  auto input = user_input(**session, reader);
  if (!input) return fail(input.error());
  if (input->asking) return FreeLook{NotFree::AsksUser, {}};
  target->pane.user_sent_at = user_sent_at;
  if (submit && target->box && at_work(target->pane, Clock::now(), target->prompt_known, timings.answer_silence))
    return FreeLook{NotFree::AtWork, {}};
  if (input->undrawn) return FreeLook{NotFree::Undrawn, {}};
  if (input->holds_text) return FreeLook{NotFree::UserText, std::move(input->text)};
  return FreeLook{};
}

// How much of what a pane's box holds a refusal quotes.
constexpr size_t kQuotedChars = 60;

}  // namespace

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
  bool pane_found = false;     // a step of this call found the pane: a later "not found" means it closed
  TypedText typed;
  bool box = false;              // the agent shows in its input box whether it accepted the text
  Clock::time_point entered_at;  // just before the Enter was asked for
  Clock::time_point submitted_at;
  // What has reached the pane, for a failure to say. `BesideUsers`: the text is in the line
  // with keys the user typed after it, and is left there: taking it back would take theirs.
  // `PerhapsSubmitted`: the call stopped waiting for its Enter, which is written only before the
  // deadline, so the text is taken back unless the Enter went in as the time ran out.
  // `TakenBack`: submitted, not taken by the agent, and taken back out of its box (the failure
  // says so itself).
  enum class Written { Nothing, Typed, BesideUsers, Submitted, PerhapsSubmitted, TakenBack } written = Written::Nothing;
  // What typing drew in the agent's box, when it drew the text or a placeholder of it.
  std::optional<TypedDrawing> drawing;
  // Set on the input queue once the first Enter went in, for what runs there after it: a call
  // cancelled while its Enter step was under way no longer knows whether it was written.
  std::shared_ptr<std::atomic<bool>> entered = std::make_shared<std::atomic<bool>>(false);
};

// A step's failure as the caller is told it: a pane this call found before, and no longer
// finds, was closed.
std::string step_error(const HandOver& h, const std::string& error) {
  return h.pane_found && error == pane_not_found(h.target) ? h.pane_id + " was closed" : error;
}

// A failure of the call, saying what it had written.
std::string failure_of(const HandOver& h, const std::string& error) {
  switch (h.written) {
    case HandOver::Written::Nothing: return failure_text(error);
    case HandOver::Written::Typed:
      // Without its Enter the text goes back out of the line (TakeBackUnlessSubmitted), unless
      // it was meant to stay there.
      return failure_text(error + " (the text had been typed into " + h.pane_id +
                          (h.submit ? "; it is taken back out of its input line)" : ")"));
    case HandOver::Written::BesideUsers:
      return failure_text(error + " (the text had been typed into " + h.pane_id +
                          " and is left in its input line with what the user typed after it)");
    case HandOver::Written::Submitted:
      return failure_text(error + " (the text had been typed into " + h.pane_id + " and submitted)");
    case HandOver::Written::PerhapsSubmitted:
      return failure_text(error + " (the text had been typed into " + h.pane_id +
                          "; it is taken back out of its input line unless its Enter went in as the time ran out)");
    case HandOver::Written::TakenBack: return failure_text(error);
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

// Takes the typed text back out of the pane's input line unless its Enter was written: a call
// that ends between the two (a failure, its Enter not written by the deadline, or its caller
// cancelled) must not leave it there for the next text to be glued to. Queued behind the call's
// own writes, without waiting for them.
class TakeBackUnlessSubmitted {
 public:
  explicit TakeBackUnlessSubmitted(const HandOver& h) : h_(h) {}
  TakeBackUnlessSubmitted(const TakeBackUnlessSubmitted&) = delete;
  TakeBackUnlessSubmitted& operator=(const TakeBackUnlessSubmitted&) = delete;
  ~TakeBackUnlessSubmitted() {
    const bool unsent = h_.written == HandOver::Written::Typed || h_.written == HandOver::Written::PerhapsSubmitted;
    if (!unsent || !h_.submit || !h_.typed.input) return;
    auto keys = take_back_keys(h_.typed.mark.tool, h_.typed.bytes, h_.typed.pasted);
    // Behind the call's own steps on the queue: an Enter written meanwhile submitted the text,
    // and the keys would only cut into the answer (an agent takes Ctrl+C as an interruption).
    h_.typed.input->post([writer = h_.typed.writer, keys, entered = h_.entered] {
      if (!entered->load()) (void)write_and_flush(writer, keys, Clock::now());
    });
  }

 private:
  const HandOver& h_;
};

// Runs a step that writes to the target on the target's input queue, behind the input asked
// for before it (a pane that does not read holds up its own writers only), until the deadline.
template <class T, class F, class Late>
boost::asio::awaitable<std::optional<Expected<T>>> write_step(HandOver& h, Clock::time_point until, F f, Late late) {
  std::shared_ptr<terminal::InputQueue> queue;
  {
    auto session = find_session(h.server.state->session_map, h.target);
    if (!session) co_return std::optional<Expected<T>>(Expected<T>(fail(step_error(h, session.error()))));
    queue = (*session)->input_queue;
  }
  auto done = co_await step_until<T>(queue.get(), until, std::move(f), std::move(late));
  if (done && !*done) *done = fail(step_error(h, done->error()));
  co_return done;
}

// A blocking step on the pool, waited for until the deadline: nothing when its time ran out.
template <class T, class F>
boost::asio::awaitable<std::optional<Expected<T>>> blocking_step(HandOver& h, F f) {
  auto done = co_await look_until<T>(h.server.state->blocking, h.deadline, std::move(f));
  if (done && !*done) *done = fail(step_error(h, done->error()));
  else if (done) h.pane_found = true;
  co_return done;
}

// ---- Phases

// Waits while the pane is not free: its agent is at work on an earlier request (it holds a
// text submitted meanwhile for later, or (Codex) mixes it into the request it is on, and the
// answer would be to that), or is still starting. Text the user left in its input, or a
// question it puts to its user, is not waited out for the call's whole time: the call fails
// once either has stayed unchanged for the grace (the user stopped typing; a draft or a
// question can stay for hours), and goes in at the next look after the user sent or cleared
// it.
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
      if (last->why == NotFree::No) co_return Status::success();
    }
    const bool held_by_user = last && (last->why == NotFree::UserText || last->why == NotFree::AsksUser);
    if (Clock::now() >= h.deadline || (held_by_user && Clock::now() - unchanged_since >= h.timings.user_grace)) {
      if (!last) co_return fail("the time-out ran out before " + h.pane_id + " could be looked at; nothing was typed");
      if (last->why == NotFree::UserText || last->why == NotFree::Undrawn)
        co_return fail(h.pane_id + " holds text the user typed and has not sent; nothing was typed" +
                       (last->box_text.empty() ? std::string()
                                               : ". Its input box shows: \"" + cut_short(last->box_text, kQuotedChars) + "\""));
      if (last->why == NotFree::AsksUser)
        co_return fail(h.pane_id + "'s agent is asking its user a question (a question, an approval or a menu is on "
                                   "its screen) and waits for their answer; nothing was typed");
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
    auto typing = co_await write_step<Typing>(h, h.deadline, std::move(type_step), take_back_late);
    if (typing && !*typing) co_return fail(typing->error());
    if (!typing || (*typing)->kept == Typing::Kept::TimeUp)
      co_return fail("the time-out ran out before " + h.pane_id + " could be typed into; nothing was typed");
    if ((*typing)->kept == Typing::Kept::UserText) continue;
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

// A reading of the target through the pane readings, no longer waited for once `until` comes:
// its result, nothing for a reading refused, or `timed_out`. The caller's cancellation reaches
// the reading too.
template <class T, class F>
boost::asio::awaitable<std::optional<Expected<T>>> read_until(const HandOver& h, const std::string& key,
                                                               Clock::time_point until, F step, bool& timed_out) {
  namespace asio = boost::asio;
  auto executor = co_await asio::this_coro::executor;
  auto signal = std::make_shared<asio::cancellation_signal>();
  asio::steady_timer timer(executor, until);
  timer.async_wait([signal](boost::system::error_code ec) {
    if (!ec) signal->emit(asio::cancellation_type::terminal);
  });
  auto state = co_await asio::this_coro::cancellation_state;
  auto caller_slot = state.slot();
  if (caller_slot.is_connected()) caller_slot.assign([signal](asio::cancellation_type type) { signal->emit(type); });
  std::optional<Expected<T>> out;
  timed_out = false;
  try {
    auto reading = h.server.state->readings->read<T>(h.server.client, h.target, key, std::move(step));
    auto spawned = asio::co_spawn(executor, std::move(reading), asio::bind_cancellation_slot(signal->slot(), asio::use_awaitable));
    out = co_await std::move(spawned);
  } catch (const boost::system::system_error& e) {
    if (e.code() != asio::error::operation_aborted) throw;
    timed_out = true;
  }
  timer.cancel();
  if (caller_slot.is_connected()) caller_slot.clear();
  // A cancellation handed on to the reading may still be on its way to it, holding the signal.
  asio::post(executor, [signal] {});
  auto after = co_await asio::this_coro::cancellation_state;
  if (after.cancelled() != asio::cancellation_type::none) throw boost::system::system_error(asio::error::operation_aborted);
  co_return out;
}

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
      whole = text_shown(drawn.untyped, (*screens)->after, h.text) || (seen && !seen->holds_text && seen == last);
      drawn.drawing = *whole || (seen && seen->holds_text) ? seen : std::nullopt;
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
  auto step = [map = h.server.state->session_map, target = h.target, kind, asked_at = Clock::now(),
               deadline = h.deadline, entered_flag = h.entered] {
    auto out = enter(map, target, kind, asked_at, deadline);
    if (out && *out == Entered::Written) entered_flag->store(true);
    return out;
  };
  // An Enter the call stopped waiting for is written only if its step began before the deadline
  // (the step checks): the take-back queued behind it (TakeBackUnlessSubmitted) knows which.
  auto entered = co_await write_step<Entered>(h, h.deadline, std::move(step), [](Expected<Entered>) {});
  if (!entered) {
    if (kind == EnterKind::First) h.written = HandOver::Written::PerhapsSubmitted;
    co_return Expected<Entered>(fail("the time-out ran out while " + h.pane_id + "'s Enter was written"));
  }
  co_return std::move(*entered);
}

// Whether the agent accepted the text by `until`: it reported a turn for the text, or what
// typing drew left its place on the screen.
boost::asio::awaitable<Expected<bool>> accepted_by(HandOver& h, const Drawn& drawn, Clock::time_point until) {
  auto accepted = [&]() -> boost::asio::awaitable<Expected<bool>> {
    auto report_step = [map = h.server.state->session_map, target = h.target, entered_at = h.entered_at,
                        text = h.text, timings = h.timings] {
      return answer_state(map, target, entered_at, text, timings);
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
      out = drawn.drawing ? drawing_left(*drawn.drawing, (*screens)->after)
                          : accepted_though_drawn_late(drawn.untyped, (*screens)->after, h.text);
    co_return out;
  };
  co_return co_await look_every(until, h.deadline, h.timings.screen_poll, accepted);
}

// How submitting ended: the agent accepted the text, or a pane without an input box was handed
// it (it shows no sign of accepting).
enum class Submitted { Accepted, Handed };

// Writes the keys that take the typed text back out of the agent's box, waited for until `until`.
boost::asio::awaitable<std::optional<Expected<Done>>> write_take_back(HandOver& h, Clock::time_point until) {
  const auto keys = take_back_keys(h.typed.mark.tool, h.typed.bytes, h.typed.pasted);
  auto back_step = [writer = h.typed.writer, keys]() -> Expected<Done> {
    if (auto s = write_and_flush(writer, keys, Clock::now()); !s) return fail(s.error());
    return Done{};
  };
  co_return co_await write_step<Done>(h, until, std::move(back_step), [](Expected<Done>) {});
}

// Takes a submitted text that the agent did not take back out of its box, or the next text
// typed there would be glued to it; the failure says `why` and how the take-back went. Waited
// for until the grace after the deadline at the latest.
boost::asio::awaitable<Expected<Submitted>> take_back_untaken(HandOver& h, const std::string& why) {
  const auto until = std::min(Clock::now() + terminal::PaneWriter::kDeadline,
                              std::max(Clock::now(), h.deadline) + h.timings.last_reading_grace);
  auto back = co_await write_take_back(h, until);
  h.written = HandOver::Written::TakenBack;
  const std::string how = !back    ? "taking it back out of the box did not end in time"
                          : !*back ? "taking it back out of the box failed: " + back->error()
                                   : std::string("it was taken back out of the box");
  co_return Expected<Submitted>(fail("the text was not taken: " + why + "; " + how));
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
  if (*entered == Entered::TimeUp)
    co_return Expected<Submitted>(fail("the time-out ran out before " + h.pane_id + " was given the Enter; the text was not submitted"));
  if (*entered == Entered::UserTyped) {
    h.written = HandOver::Written::BesideUsers;
    co_return Expected<Submitted>(fail("the user typed into " + h.pane_id + " while the text waited for its Enter; it was not submitted"));
  }
  h.written = HandOver::Written::Submitted;
  h.submitted_at = Clock::now();
  if (!h.box) {
    co_await enter_again_if_silent(h);
    co_return Submitted::Handed;
  }
  h.drawing = drawn->drawing;
  co_return co_await make_sure_accepted(h, *drawn);
}

// How the wait for the answer ended: the target answered, the user stopped its work on the
// text, or the deadline came first; and its answer as its report carried it.
struct Reply {
  enum class End { Completed, Stopped, TimedOut } end = End::TimedOut;
  std::optional<std::string> answer;
};

boost::asio::awaitable<Expected<Reply>> await_answer(HandOver& h) {
  co_await pause_until(std::min(Clock::now() + h.timings.first_check, h.deadline));
  Reply reply;
  auto answered_now = [&]() -> boost::asio::awaitable<Expected<bool>> {
    auto step = [map = h.server.state->session_map, target = h.target, entered_at = h.entered_at, text = h.text,
                 timings = h.timings] { return answer_state(map, target, entered_at, text, timings); };
    auto answer = co_await blocking_step<AnswerState>(h, std::move(step));
    Expected<bool> out = false;
    if (answer && !*answer) {
      out = fail(answer->error());
    } else if (answer && (*answer)->stopped) {
      // Looked at before an answer: an agent stopped at once may also report the end of its turn,
      // without an answer.
      reply.end = Reply::End::Stopped;
      out = true;
    } else if (answer && (*answer)->answered) {
      reply.answer = std::move((*answer)->text);
      reply.end = Reply::End::Completed;
      out = true;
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
// text typed there would be glued to it. Its box shows the text as typing drew it once more; a
// moment is given to the redraw, which follows the keys that stopped it.
boost::asio::awaitable<void> take_back_if_put_back(HandOver& h) {
  if (!h.drawing || !h.drawing->holds_text) co_return;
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
  if (found && *found) co_await write_take_back(h, h.deadline);  // best effort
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

// Whether the target's screen now shows a question to its user (an approval, a choice, a menu):
// an agent that put one up during its turn waits for its user, and its turn is not over. A
// look that fails or is refused says no.
boost::asio::awaitable<bool> asks_its_user(const HandOver& h) {
  auto step = [map = h.server.state->session_map, target = h.target, reader = h.server.state->screen_reader] {
    return pane_asks_user(map, target, *reader);
  };
  auto asks = co_await h.server.state->readings->read<bool>(h.server.client, h.target, "asks its user", std::move(step));
  co_return asks && *asks && **asks;
}

}  // namespace

boost::asio::awaitable<std::string> send_to_pane(McpPaneServer server, SendToPaneArgs args, SendTimings timings) {
  auto prepared = prepare(std::move(server), std::move(args), timings);
  if (auto* refusal = std::get_if<std::string>(&prepared)) co_return std::move(*refusal);
  HandOver& h = std::get<HandOver>(prepared);

  // On record from here to the call's end, for the calls of other panes to see.
  auto call = h.server.state->hand_overs->begin_call(h.server.pane_id, h.target);
  if (auto* circle = std::get_if<HandOverQueues::Circle>(&call)) co_return failure_text(circle_text(*circle));

  // From the first look at the pane to its answer; released on every way out, a cancellation
  // included.
  auto place = co_await h.server.state->hand_overs->reach_front(h.target, h.deadline);
  if (!place)
    co_return failure_text(h.pane_id +
                           " is busy with another hand-over, which did not end within the time-out; nothing was typed");

  TakeBackUnlessSubmitted take_back(h);
  if (auto typed = co_await type_text(h); !typed) co_return failure_of(h, typed.error());
  if (h.submit)
    if (auto s = co_await submit_text(h); !s) co_return failure_of(h, s.error());

  if (!h.wait)
    co_return pretty_text(json{
        {"status", "submitted"}, {"job_id", new_job_id()}, {"pane_id", h.pane_id}, {"bytes_written", h.bytes_written}});

  // Without an Enter the wait counts from when the text was typed.
  if (!h.submit) h.entered_at = Clock::now();
  auto answer = co_await await_answer(h);
  if (!answer) co_return failure_of(h, answer.error());
  const Reply& reply = *answer;
  if (reply.end == Reply::End::Stopped) co_await take_back_if_put_back(h);
  auto output = co_await read_output(h, reply);
  if (!output) co_return failure_of(h, output.error());
  const bool asks = reply.end != Reply::End::Stopped && h.box && co_await asks_its_user(h);
  const char* status = asks                                 ? "waiting_for_user"
                       : reply.end == Reply::End::Completed ? "completed"
                       : reply.end == Reply::End::Stopped   ? "interrupted"
                                                            : "timeout";
  co_return pretty_text(json{{"status", status},
                             {"output", *output},
                             {"pane_id", h.pane_id},
                             {"bytes_written", h.bytes_written}});
}

}  // namespace tasven::mcp
