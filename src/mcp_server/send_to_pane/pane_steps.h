#pragma once
// The pane operations of send_to_pane: the blocking steps that look at a pane or write to it,
// which the call's phases run on the blocking pool or on the pane's input queue.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mcp_server/pane_ids.h"
#include "mcp_server/send_to_pane.h"
#include "terminal/launcher.h"

namespace tasven::mcp::sending {

using terminal::Clock;
using terminal::SessionMapHandle;
using WriterHandle = std::shared_ptr<util::Guarded<terminal::PaneWriter>>;

inline constexpr size_t kOutputLines = 200;

// One write and its flush under one hold of the writer, so the text arrives in one piece. The
// write waits for a pane that does not read until `write_from` plus the writer's limit.
Status write_and_flush(const WriterHandle& writer, std::string_view data, Clock::time_point write_from,
                       size_t* written = nullptr);

// Whether the target is an agent CLI, which edits its input in an input box of its own and
// shows when it accepted a text. A shell or a remote terminal hands each line to whatever runs.
bool takes_input_in_a_box(const std::optional<std::string>& tool);

// ---- Blocking steps: each runs on the blocking pool, or (those that write) on the target's
// input queue, behind the keys asked for before it.

// What typing wrote, and where: enough to take it back later without looking the pane up (a
// pane restarted under the same id is another session, whose line never held the text).
struct TypedText {
  OutputMark mark;
  std::string bytes;
  bool pasted = false;
  WriterHandle writer;
  std::shared_ptr<terminal::InputQueue> input;
  std::weak_ptr<terminal::TerminalSession> session;
  Clock::time_point at;  // once written
};

// What the typing step did: typed the text, or found why not.
struct Typing {
  // HeldByUser: the pane's input holds the user's text, a question to the user, or a box in
  // another mode.
  enum class Kept { Typed, HeldByUser, TimedOut } kept = Kept::Typed;
  TypedText typed;
};

// On the input queue, so that no key of the user can come between the look at the line and
// the text: notes the mark and writes `text` as typed_form gives it for the pane's program
// (`pane_id` names the pane in a refusal), unless the pane's input is held by its user (their
// unsent text, a question to them, the box in another mode: its screen read here once more), or
// the call's time is up.
// A write that fails part-way is taken back at once (take_back_text), and the failure says how
// much went in and what became of it.
Expected<Typing> type_into_pane(const SessionMapHandle& map, const std::string& id, const std::string& text,
                                bool submit, const std::string& pane_id, Clock::time_point asked_at,
                                Clock::time_point deadline, ScreenReader& reader);

// How an Enter went: written, or not for the reason found on the queue.
enum class Entered { Written, UserTyped, TimedOut };

// On the input queue: the Enter, unless the call's time is up or the user typed into the line
// since the text (the Enter would submit their keys as part of the request). The first Enter
// opens a busy period (a new one, also when one is under way: this text is a request of its
// own). `written_at`: when the Enter's write began: an agent may redraw in reply before the
// write has handed back, and a drawing after it is the agent's answer to it.
enum class EnterKind { First, Again };
Expected<Entered> enter(const SessionMapHandle& map, const std::string& id, EnterKind kind, Clock::time_point asked_at,
                        Clock::time_point deadline, Clock::time_point& written_at);

// Whether a pane that shows no input box still waits for input, silent since the Enter.
bool still_waiting(const SessionMapHandle& map, const std::string& id, Clock::time_point submitted_at);

// The target accepted the text: its busy period starts again now, its answer still counted
// from the Enter. The monitor may have closed the first one at the prompt the agent still
// showed while it was slow to accept the text. An agent that reports its turns keeps the
// period its Enter opened, which the reported end of the turn closes for the rules (at_work).
Status restart_busy_period(const SessionMapHandle& map, const std::string& id);

// What the pane showed (its scroll-back and screen as lines) when the mark was taken and now,
// played from shortly before the mark: its older scroll-back may be missing, and is not
// looked at.
Expected<ShownBeforeAndAfter> screens_since(const SessionMapHandle& map, const std::string& id, const OutputMark& mark,
                                            ScreenReader& reader);

// The lines that came or changed on the pane since the mark, from `text` (the request typed at
// the mark) on: an agent redraws its box, spinner and status line in place, and an earlier
// exchange it redrew goes with the lines before the request.
Expected<std::vector<std::string>> lines_since_text(const SessionMapHandle& map, const std::string& id,
                                                    const OutputMark& mark, std::string_view text, ScreenReader& reader);

// What the target's record says of the text whose Enter was asked for at `entered_at`.
struct AnswerState {
  bool turn_reported = false;  // the agent reported a turn for the text
  bool answered = false;       // see answered()
  bool stopped = false;        // the user stopped the agent's work since the Enter
  std::optional<std::string> text;  // the answer of the agent's own turn, as its report carried it
  Clock::time_point last_output_at;  // when the pane last printed
  // A key the user pressed since the Enter that may have stopped the turn, which the screen it
  // was pressed over has yet to settle (settle_stop_key).
  std::optional<terminal::AgentActivity::PendingStopKey> stop_key;
  // When the agent drew its stop line since the Enter with no stop key before it, which its
  // screen has yet to settle (settle_stop_line).
  std::optional<Clock::time_point> stop_line_at;
  // `answered` by the silence rule alone: the agent reports its turns and reported none for the
  // text. Such an answer counts only once the screen shows the text went in (text_went_in).
  bool by_silence_alone = false;
};
// `taken_on_screen`: the call saw the text leave the agent's box (PaneActivity::taken_on_screen).
Expected<AnswerState> answer_state(const SessionMapHandle& map, const std::string& id, Clock::time_point entered_at,
                                   const std::string& text, const SendTimings& timings, bool taken_on_screen);

// Whether the text typed at `mark` went into the agent, as its screen tells now: its input box
// no longer holds the text's end, and what came or changed since shows more than the request's
// echo. A text whose row only moved (a bordered box resized, an Enter that accepted a
// completion) or that the user cleared out of the box did not.
Expected<bool> text_went_in(const SessionMapHandle& map, const std::string& id, const OutputMark& mark,
                            const std::string& text, ScreenReader& reader);

// Settles the pending stop `key` by the screen it was pressed over (mcp/stop_keys): a stop
// ends the turn as of the key. Gives whether it stopped the turn.
Expected<bool> settle_stop_key(const SessionMapHandle& map, const std::string& id,
                               const terminal::AgentActivity::PendingStopKey& key, ScreenReader& reader);

// Settles the stop line drawn at `line_at` with no stop key before it, by what the screen shows
// since `mark` (where the text `text` was typed): the turn stopped when the line shows on a row
// of its own among what came or changed since, from the request on; a repaint of an older one
// or a quote does not. Gives whether it stopped the turn.
Expected<bool> settle_stop_line(const SessionMapHandle& map, const std::string& id, const OutputMark& mark,
                                const std::string& text, Clock::time_point line_at, ScreenReader& reader);

// Why a pane is not free for a hand-over's text yet, and what its input box holds when the
// user's text is the reason (empty when the keys told it). `Undrawn`: the user pressed a key a
// moment ago that the agent's screen does not show yet. `OtherMode`: the box is in another mode
// than its plain request one (a shell command, a search in the history), named in `box_text`.
enum class NotFree { AtWork, UserText, Undrawn, WaitingForUser, Starting, OtherMode };
struct FreeLook {
  std::optional<NotFree> why;  // none: the pane is free
  std::string box_text;
};
// `submit` false: the text only goes into the line, which the agent's work does not hinder.
// A question to the user hinders both: the text would answer it.
Expected<FreeLook> why_not_free(const SessionMapHandle& map, const std::string& id, bool submit,
                                const SendTimings& timings, ScreenReader& reader);

}  // namespace tasven::mcp::sending
