#pragma once
// send_to_pane: types a text into another pane as if a person typed it, submits it, and by
// default waits until that pane's agent has gone idle and returns what it printed since.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "mcp_server/mcp.h"
#include "mcp_server/pane_ids.h"

namespace tasven::mcp {

struct SendToPaneArgs {
  std::string id;
  std::string text;
  std::optional<uint64_t> timeout_sec;
  std::optional<bool> wait;
  std::optional<bool> submit;
};

// The pauses of one call. The defaults are the tool's; tests shrink them.
struct SendTimings {
  using ms = std::chrono::milliseconds;
  // Before the carriage return: base plus per character typed, at most `submit_max`. A
  // terminal agent that receives text and Enter in one burst may take the Enter as part of
  // a paste.
  ms submit_base{250};
  ms submit_per_char{1};
  ms submit_max{1500};
  // An agent's pane on a busy machine may draw the typed text late (Gemini CLI took over 3 s
  // for 1000 characters on a quiet one); its Enter waits until the text shows, at most this
  // long after the pause above.
  ms shown_limit{10000};
  // How often an agent's screen is read while its text is typed and submitted.
  ms screen_poll{300};
  // After the carriage return: a target that has not taken the text by then gets a second one.
  ms resubmit_after{1500};
  // After the second carriage return: an agent that still shows no sign of having taken the
  // text by then did not take it.
  ms take_limit{10000};
  ms first_check{400};
  ms poll{500};
  // Silence after which a pane that printed since the carriage return counts as having answered.
  ms idle_silence_working{15000};
  // What one unit of `timeout_sec` lasts.
  ms timeout_unit{1000};
};

inline constexpr uint64_t kDefaultTimeoutSec = 600;
inline constexpr uint64_t kMaxTimeoutSec = 3600;

// What typing noted about the target's output so that only later output is returned: the
// buffer it wrote into and how many entries that buffer had ever taken; and the target's tool.
struct OutputMark {
  std::shared_ptr<util::Guarded<terminal::OutputBuffer>> buffer;
  size_t appended = 0;
  std::optional<std::string> tool;
};

// Whether the target is an agent CLI, which edits its input in an input box of its own and
// shows when it took a text. A shell or a remote terminal hands each line to whatever runs.
bool takes_input_in_a_box(const std::optional<std::string>& tool);

// Blocking steps (each looks the target up under the map lock). The writing ones run on the
// target's input queue; their write may wait until `asked_at` plus the writer's deadline.
Expected<OutputMark> pane_write_with_snapshot(const terminal::SessionMapHandle& map, const std::string& id,
                                              const std::string& text, terminal::Clock::time_point asked_at);
// Writes the carriage return and opens a busy period for it (a new one, also when one is under
// way: this text is a request of its own).
Status pane_submit(const terminal::SessionMapHandle& map, const std::string& id, terminal::Clock::time_point asked_at);
bool pane_still_waiting(const terminal::SessionMapHandle& map, const std::string& id,
                        terminal::Clock::time_point submitted_at);
Status pane_resubmit(const terminal::SessionMapHandle& map, const std::string& id,
                     terminal::Clock::time_point asked_at);
// The target took the text: its busy period starts again now, its answer still counted from
// the carriage return. The monitor may have closed the first one at the prompt the agent
// still showed while it was slow to take the text.
Status pane_took_text(const terminal::SessionMapHandle& map, const std::string& id);

// What the pane shows (its scroll-back and screen as lines) when the mark was taken and now,
// played from shortly before the mark: its older scroll-back may be missing, and is not
// looked at.
struct PaneScreens {
  std::vector<std::string> before;
  std::vector<std::string> now;
};
Expected<PaneScreens> pane_screens(const terminal::SessionMapHandle& map, const std::string& id,
                                   const OutputMark& mark);

// Whether `now` shows `text` (blanks aside, so a line wrapped anywhere counts) more often
// than `before` did: the pane drew what was typed into it.
bool text_shown(const std::vector<std::string>& before, const std::vector<std::string>& now, std::string_view text);
// What typing drew on an agent's screen, by which a later screen tells whether the agent took
// the text: the line holding the start of the text (else its end: the first row of its input
// box), or, when the text is not shown as typed, the first line typing added (a placeholder
// such as "[Pasted text #1]"); and how many lines that are not blank were under it (the rest
// of the box and the footer).
struct TypedDrawing {
  std::string line;
  size_t below = 0;
  bool holds_text = false;
  bool operator==(const TypedDrawing&) const = default;
};
// What typing drew between `untyped` and `typed`; nothing when typing added no line.
std::optional<TypedDrawing> typed_drawing(const std::vector<std::string>& untyped,
                                          const std::vector<std::string>& typed, std::string_view text);
// Whether the drawing left its place in `now`: its line is gone (the box is empty again), or
// more lines stand under its last showing (it went up into the history, a working line and
// a new box under it). A line break the Enter became in the box adds only a blank line.
bool drawing_left(const TypedDrawing& drawing, const std::vector<std::string>& now);
// For a text that typing drew nothing of before its Enter (the agent read both at once):
// whether `now` shows the text other than where the empty box was, with the box and what is
// under it as they were in `untyped`.
bool taken_though_drawn_late(const std::vector<std::string>& untyped, const std::vector<std::string>& now,
                             std::string_view text);
// `lines` from the first that shows the start of `text` on; all of them when none does.
std::vector<std::string> from_text(std::vector<std::string> lines, std::string_view text);

// What the answer rule reads of the target's record.
struct PaneActivity {
  std::string status;
  std::optional<terminal::Clock::time_point> busy_since;  // a busy period is open
  terminal::Clock::time_point last_output_at;
  // The turns its hooks report (Claude Code), see terminal::AgentActivity.
  std::optional<terminal::Clock::time_point> turn_began_at;
  std::optional<terminal::Clock::time_point> turn_ended_at;
};
// Whether the target has answered, at `now`, the text whose carriage return was written at
// `submitted_at`. An agent that reports its turns through its hooks has answered once it
// reported a turn begun after the carriage return and then that turn's end: its prompt shows
// throughout a turn, and it may print nothing for seconds while a hook runs on a busy
// machine. Any other pane whose prompt the monitor knows has answered once the monitor saw the
// prompt and closed the busy period (a status of "wait_input" with the period still open is
// the monitor giving up after 120 s, not an answer). Any pane has answered once it printed
// since the carriage return and then stayed silent for longer than idle_silence_working (also
// an agent whose report of a turn's end was lost).
bool answered(const PaneActivity& pane, terminal::Clock::time_point now, terminal::Clock::time_point submitted_at,
              bool prompt_known, const SendTimings& timings);
Expected<bool> pane_idle_check(const terminal::SessionMapHandle& map, const std::string& id,
                               terminal::Clock::time_point submitted_at, const SendTimings& timings);
// Whether an agent is still at work on an earlier request at `now`: it reported a turn begun
// and not yet ended, or a busy period is open and not past the monitor's 120 s; the former,
// and the latter for one whose prompt the monitor does not know, only while it printed within
// idle_silence_working (the silence by which an answer is judged complete).
bool at_work(const PaneActivity& pane, terminal::Clock::time_point now, bool prompt_known, const SendTimings& timings);
// at_work of the target when it is an agent with an input box; false for any other pane.
Expected<bool> pane_at_work(const terminal::SessionMapHandle& map, const std::string& id, const SendTimings& timings);
// The output since `mark`, as plain text (at most its last 200 lines), from the line that
// shows the start of `text` on when one does.
Expected<std::string> pane_read_output(const terminal::SessionMapHandle& map, const std::string& id,
                                       const OutputMark& mark, std::string_view text = {});

// The tool body. Ends at the wait or step it is in when the awaiting coroutine is cancelled
// (throwing operation_aborted); a step already on the pool finishes first.
boost::asio::awaitable<std::string> send_to_pane(McpPaneServer server, SendToPaneArgs args, SendTimings timings);

}  // namespace tasven::mcp
