#include "mcp_server/send_to_pane/pane_steps.h"

#include <algorithm>
#include <utility>

#include "mcp_server/agent_screen.h"
#include "mcp_server/hand_over_screens.h"
#include "mcp_server/send_to_pane/take_back.h"
#include "mcp_server/stop_keys.h"
#include "mcp_server/typed_text.h"
#include "terminal/activity_monitor.h"
#include "terminal/resume_profile.h"
#include "util/screen_text.h"

namespace tasven::mcp::sending {

namespace {

// How long after a stop key the monitor has surely read the stop line the agent drew for it.
constexpr std::chrono::milliseconds kStopLineRead{1000};

// How much of the output before a text was typed the readings that follow it play: enough for
// an agent to have drawn its whole screen anew many times over (it redraws its input box at
// every change), a small part of a full buffer, which takes a second or more to play.
constexpr size_t kReadingLead = 256u << 10;

// Where a write asked for at `asked_at` counts its limit from, so that it ends by `deadline`.
Clock::time_point write_from(Clock::time_point asked_at, Clock::time_point deadline) {
  return std::min(asked_at, deadline - terminal::PaneWriter::kDeadline);
}

// The kept entries numbered below `upto` that a reading from entry `since` on plays: from the
// reading's lead before it.
KeptOutput kept_with_lead(const terminal::OutputBuffer& b, size_t since, size_t upto) {
  const size_t first = b.appended - b.entries.size();
  upto = std::clamp(upto, first, b.appended);
  size_t from = std::clamp(since, first, upto);
  for (size_t lead = 0; from > first && lead < kReadingLead;) lead += b.entries[--from - first].size();
  KeptOutput kept;
  kept.first = from;
  kept.entries.assign(b.entries.begin() + static_cast<std::ptrdiff_t>(from - first),
                      b.entries.begin() + static_cast<std::ptrdiff_t>(upto - first));
  kept.sizes = b.sizes;
  return kept;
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
  OutputSince out;
  out.since = handle == mark.buffer && b.appended >= mark.appended ? mark.appended : b.appended - b.entries.size();
  out.kept = kept_with_lead(b, out.since, b.appended);
  return out;
}

struct TargetActivity {
  PaneActivity pane;
  bool prompt_known = false;  // the monitor knows the target's prompt
  bool box = false;           // see takes_input_in_a_box
  bool ready = true;          // the agent can take a request
  std::optional<terminal::AgentActivity::PendingStopKey> stop_key;
  std::optional<Clock::time_point> stop_line_at;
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
  out.pane.last_step_at = terminal::last_step_sign(a, Clock::now());
  out.stop_key = a.stop_key;
  out.stop_line_at = a.stop_line_at;
  if (own_of)
    if (const auto* turn = own_turn(a.turns, own_of->first, own_of->second)) out.pane.own = *turn;
  return out;
}

// What the user left in the pane's input: an agent that draws an input box shows it on its
// screen, whatever keys came before (a word deleted, a completion, a request the agent put back
// after an interruption); elsewhere, or when its screen shows no box, the keys tell (UserLine).
struct UserInput {
  bool unsent_text = false;  // the user's text, as the screen shows it (else as the keys tell)
  bool waiting_for_user = false;  // a question to the user is on the screen
  bool undrawn = false;  // the screen has yet to draw the user's last key: it is not read yet
  std::string text;      // what the box shows; empty when the keys told
  std::string mode;      // the box is in this mode, not its plain request one: the user's
};

// How long after the user's last key a screen that has drawn nothing since may still be about
// to show it: twice the slowest of the agent's recent echoes, at least a second (an agent draws
// a key at once on a quiet machine) and at most five (one that draws nothing for a key, which
// changed nothing, shows what it holds).
constexpr std::chrono::milliseconds kEchoWaitLeast{1000};
constexpr std::chrono::milliseconds kEchoWaitMost{5000};
Clock::duration echo_wait(const terminal::EchoTimes& echo) {
  return std::clamp<Clock::duration>(2 * echo.slowest(), kEchoWaitLeast, kEchoWaitMost);
}

Expected<UserInput> user_input(const terminal::TerminalSession& session, ScreenReader& reader) {
  std::optional<Clock::time_point> edited_at;
  bool keys_hold_text = true;  // a poisoned record is no proof of an empty line
  if (auto line = session.user_line->lock()) {
    edited_at = (*line)->edited_at();
    keys_hold_text = (*line)->keys_left_text();
  }
  if (box_known(session.tool)) {
    std::optional<Clock::time_point> output_at;
    Clock::duration wait{kEchoWaitLeast};
    if (auto activity = session.activity->lock()) {
      output_at = (*activity)->last_output_at;
      wait = echo_wait((*activity)->echo);
    }
    const bool undrawn = edited_at && (!output_at || *edited_at >= *output_at) && Clock::now() - *edited_at < wait;
    if (undrawn) return UserInput{.unsent_text = true, .undrawn = true};
    // A screen that could not be read leaves it to the keys.
    if (auto box = pane_box(session, reader)) {
      if (box->shows == BoxShows::WaitingForUser) return UserInput{.waiting_for_user = true};
      if (box->shows == BoxShows::OtherMode) return UserInput{.mode = std::move(box->mode)};
      if (box->shows == BoxShows::Empty) return UserInput{};
      if (box->shows == BoxShows::Text) return UserInput{.unsent_text = true, .text = std::move(box->text)};
    }
  }
  return UserInput{.unsent_text = keys_hold_text};
}

// Whether the user edited the pane's line since a hand-over typed its text there: an Enter would
// submit what they made of it.
bool user_keys_since_typing(const terminal::TerminalSession& session) {
  auto line = session.user_line->lock();
  return !line || (*line)->edited_since_program_typed();
}

}  // namespace

Status write_and_flush(const WriterHandle& writer, std::string_view data, Clock::time_point write_from,
                       size_t* written) {
  auto w = writer->lock();
  if (!w) return fail(kWriterPoisoned);
  if (data.empty()) return Status::success();
  if (auto s = (*w)->write_all(data, write_from, written); !s) return fail("pty write failed: " + s.error());
  if (auto s = (*w)->flush(); !s) return fail("pty flush failed: " + s.error());
  return Status::success();
}

bool takes_input_in_a_box(const std::optional<std::string>& tool) {
  return terminal::tool_config_applies(tool) && *tool != "terminal";
}

Expected<Typing> type_into_pane(const SessionMapHandle& map, const std::string& id, const std::string& text,
                                bool submit, const std::string& pane_id, Clock::time_point asked_at,
                                Clock::time_point deadline, ScreenReader& reader) {
  auto session = find_session(map, id);
  if (!session) return fail(session.error());
  const auto& s = **session;
  Typing out;
  if (Clock::now() >= deadline) {
    out.kept = Typing::Kept::TimedOut;
    return out;
  }
  auto input = user_input(s, reader);
  if (!input) return fail(input.error());
  if (input->unsent_text || input->waiting_for_user || !input->mode.empty()) {
    out.kept = Typing::Kept::HeldByUser;
    return out;
  }
  if (auto line = s.user_line->lock()) (*line)->program_typed();
  TypedText& typed = out.typed;
  typed = TypedText{{s.output_buffer, 0, s.tool}, {}, false, s.pane_writer, s.input_queue, *session, {}};
  bool paste_on = false;
  const auto into = takes_input_in_a_box(s.tool) ? TypedInto::Box : TypedInto::Line;
  {
    auto buffer = typed.mark.buffer->lock();
    if (!buffer) return fail(kBufferPoisoned);
    typed.mark.appended = (*buffer)->appended;
    // Read only for a text that may go as a paste. The agents turn paste on as they start, which
    // a full buffer may have dropped.
    const bool breaks = text.find_first_of("\r\n\t") != std::string::npos;
    if (into == TypedInto::Box && box_needs_paste(text))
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
    typed.bytes.resize(written);
    typed.at = Clock::now();
    const std::atomic<bool> no_enter{false};
    const std::string went_in = "; the " + std::to_string(written) + " bytes that went in ";
    auto back = take_back_text(typed, TakeBackAfter::Typing, typed.at, no_enter, reader);
    if (!back)
      return fail(status.error() + went_in + "could not be taken back (" + back.error() + ") and may still be in " +
                  pane_id + "'s input line");
    if (*back == TakeBack::Cleared)
      return fail(status.error() + went_in + "were taken back out of " + pane_id + "'s input line");
    if (*back == TakeBack::Gone)
      return fail(status.error() + went_in + "do not show in " + pane_id + "'s input box; nothing was taken back");
    return fail(status.error() + went_in + "may still be in " + pane_id + "'s input line");
  }
  typed.at = Clock::now();
  return out;
}

Expected<Entered> enter(const SessionMapHandle& map, const std::string& id, EnterKind kind, Clock::time_point asked_at,
                        Clock::time_point deadline, Clock::time_point& written_at) {
  auto session = find_session(map, id);
  if (!session) return fail(session.error());
  if (Clock::now() >= deadline) return Entered::TimedOut;
  if (user_keys_since_typing(**session)) return Entered::UserTyped;
  const size_t output_from = terminal::next_output_entry(*(*session)->output_buffer);
  written_at = Clock::now();
  if (auto s = write_and_flush((*session)->pane_writer, "\r", write_from(asked_at, deadline)); !s) return fail(s.error());
  // A poisoned activity record is no reason to fail a send that has already happened.
  if (kind == EnterKind::First)
    if (auto activity = (*session)->activity->lock())
      terminal::open_busy_period(**activity, written_at, output_from, terminal::BusyPeriod::New);
  return Entered::Written;
}

bool still_waiting(const SessionMapHandle& map, const std::string& id, Clock::time_point submitted_at) {
  auto session = find_session(map, id);
  if (!session) return false;
  auto activity = (*session)->activity->lock();
  if (!activity) return false;
  return (*activity)->status == "wait_input" && (*activity)->last_output_at < submitted_at;
}

Status restart_busy_period(const SessionMapHandle& map, const std::string& id) {
  auto session = find_session(map, id);
  if (!session) return fail(session.error());
  if (auto activity = (*session)->activity->lock(); activity && !terminal::reports_turns(**activity))
    (*activity)->busy_since = Clock::now();
  return Status::success();
}

Expected<ShownBeforeAndAfter> screens_since(const SessionMapHandle& map, const std::string& id, const OutputMark& mark,
                                            ScreenReader& reader) {
  auto output = output_since(map, id, mark);
  if (!output) return fail(output.error());
  return shown_lines_around(output->kept, output->since, reader);
}

Expected<std::vector<std::string>> lines_since_text(const SessionMapHandle& map, const std::string& id,
                                                    const OutputMark& mark, std::string_view text, ScreenReader& reader) {
  auto shown = screens_since(map, id, mark, reader);
  if (!shown) return fail(shown.error());
  return from_text(util::changed_lines(shown->before, shown->after), text);
}

Expected<AnswerState> answer_state(const SessionMapHandle& map, const std::string& id, Clock::time_point entered_at,
                                   const std::string& text, const SendTimings& timings, bool taken_on_screen) {
  auto session = find_session(map, id);
  if (!session) return fail(session.error());
  auto target = read_activity(**session, std::pair<Clock::time_point, std::string_view>(entered_at, text));
  if (!target) return fail(target.error());
  target->pane.taken_on_screen = taken_on_screen;
  AnswerState out;
  if (const auto& own = target->pane.own) {
    out.turn_reported = true;
    if (own->ended_at) out.text = own->answer;
  }
  out.answered = answered(target->pane, Clock::now(), entered_at, target->prompt_known, timings.answer_silence);
  out.by_silence_alone = out.answered && !out.turn_reported && target->pane.reports_turns;
  out.stopped = target->pane.stopped_at && *target->pane.stopped_at >= entered_at;
  out.last_output_at = target->pane.last_output_at;
  if (const auto& key = target->stop_key; key && key->at >= entered_at) {
    if (!key->judged) out.stop_key = key;
    // The agent's stop line settles the key too, read at the monitor's next cycle: the end of
    // a turn reported meanwhile (Gemini CLI reports a stopped turn's end) is no answer until then.
    if (Clock::now() - key->at < kStopLineRead) out.answered = false;
  }
  if (const auto& line = target->stop_line_at; line && *line >= entered_at) out.stop_line_at = line;
  return out;
}

Expected<bool> text_went_in(const SessionMapHandle& map, const std::string& id, const OutputMark& mark,
                            const std::string& text, ScreenReader& reader) {
  auto session = find_session(map, id);
  if (!session) return fail(session.error());
  auto box = pane_box(**session, reader);
  if (!box) return fail(box.error());
  if (box->shows == BoxShows::Text && box_holds_text_end(box->text, text)) return false;
  auto since = lines_since_text(map, id, mark, text, reader);
  if (!since) return fail(since.error());
  return more_than_the_request(*since, text);
}

Expected<bool> settle_stop_key(const SessionMapHandle& map, const std::string& id,
                               const terminal::AgentActivity::PendingStopKey& key, ScreenReader& reader) {
  auto session = find_session(map, id);
  if (!session) return fail(session.error());
  const auto& s = **session;
  KeptOutput before;
  bool kept = false;
  {
    auto buffer = s.output_buffer->lock();
    if (!buffer) return fail(kBufferPoisoned);
    // The screen before the key is lost once the buffer dropped what followed it.
    kept = key.output_from >= (*buffer)->appended - (*buffer)->entries.size();
    if (kept) before = kept_with_lead(**buffer, key.output_from, key.output_from);
  }
  auto stops = KeyStops::Untold;
  if (kept)
    if (auto view = shown_view(before, reader)) stops = stop_key_stops(s.tool, key.key, *view, box_settings(s.tool));
  auto activity = s.activity->lock();
  if (!activity) return fail(kActivityPoisoned);
  return terminal::settle_stop_key(**activity, key.at, stops == KeyStops::Yes);
}

Expected<bool> settle_stop_line(const SessionMapHandle& map, const std::string& id, const OutputMark& mark,
                                const std::string& text, Clock::time_point line_at, ScreenReader& reader) {
  auto session = find_session(map, id);
  if (!session) return fail(session.error());
  const auto line = terminal::stop_line((*session)->tool);
  // An older stop line that a repaint drew again neither came nor changed since the text.
  auto since = lines_since_text(map, id, mark, text, reader);
  if (!since) return fail(since.error());
  const bool stopped = line && terminal::stop_line_shown(*since, *line);
  auto activity = (*session)->activity->lock();
  if (!activity) return fail(kActivityPoisoned);
  return terminal::settle_stop_line(**activity, line_at, stopped);
}

Expected<FreeLook> why_not_free(const SessionMapHandle& map, const std::string& id, bool submit,
                                const SendTimings& timings, ScreenReader& reader) {
  auto session = find_session(map, id);
  if (!session) return fail(session.error());
  std::optional<Clock::time_point> user_sent_at;
  if (auto line = (*session)->user_line->lock()) user_sent_at = (*line)->sent_at();
  auto target = read_activity(**session);
  if (!target) return fail(target.error());
  // The record's copy is judged as of when it was taken: the screen reading below can take a
  // while on a busy machine, and an agent's output since then is not in the copy.
  const auto read_at = Clock::now();
  // One still starting loses what is typed (Gemini CLI draws its input box before it reads it)
  // or shows its start-up banner as if it were an answer.
  if (!target->ready) return FreeLook{NotFree::Starting, {}};
  auto input = user_input(**session, reader);
  if (!input) return fail(input.error());
  if (input->waiting_for_user) return FreeLook{NotFree::WaitingForUser, {}};
  if (!input->mode.empty()) return FreeLook{NotFree::OtherMode, std::move(input->mode)};
  target->pane.user_sent_at = user_sent_at;
  if (submit && target->box && at_work(target->pane, read_at, target->prompt_known, timings.answer_silence))
    return FreeLook{NotFree::AtWork, {}};
  if (input->undrawn) return FreeLook{NotFree::Undrawn, {}};
  if (input->unsent_text) return FreeLook{NotFree::UserText, std::move(input->text)};
  return FreeLook{};
}

}  // namespace tasven::mcp::sending
