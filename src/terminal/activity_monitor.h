#pragma once
// Derives an agent's state: "working" while a submitted request is being answered,
// "wait_input" otherwise, and whether it can take a request yet. An agent that reports its own
// turns (see note_agent_report) is taken at its word; the output decides what no report does.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/shell_api.h"
#include "terminal/events.h"
#include "terminal/session.h"

namespace tasven::terminal {

struct StatusChange {
  std::string status;
  uint64_t silence_ms = 0;
};

// One cycle of the monitor on a locked record: updates `status` and `busy_since` and gives
// the change to report, if the status changed. `marker_in_answer`: a marker was printed since
// the busy period began (see answer_shows_marker), which counts as a prompt seen.
std::optional<StatusChange> monitor_step(AgentActivity& activity, Clock::time_point now,
                                         const std::vector<std::string>& markers,
                                         bool marker_in_answer = false);

// Whether the latest output shows one of the markers.
bool prompt_seen(const std::string& output_tail, const std::vector<std::string>& markers);

// Whether a busy period that began at `busy_since` has run the 120 whole seconds after which
// the monitor says "wait_input" without a prompt.
bool busy_period_over(Clock::time_point busy_since, Clock::time_point now);

// Whether the prompt rule waits only for a look at the output since the busy period began:
// busy, silent long enough, and no marker in the tail. An agent that redraws its input box
// and footer after its answer (Gemini CLI) leaves its marker further back than the tail.
bool answer_scan_needed(const AgentActivity& activity, Clock::time_point now,
                        const std::vector<std::string>& markers);

// Whether `output` (kept output, escape sequences and all, valid UTF-8) shows one of the
// markers once its escape sequences are removed: a marker in a window title is not drawn.
bool answer_shows_marker(std::string_view output, const std::vector<std::string>& markers);

// The number the next entry appended to `buffer` gets (OutputBuffer::appended); 0 when its
// lock is poisoned.
size_t next_output_entry(util::Guarded<OutputBuffer>& buffer);

// Which input opens a busy period.
enum class BusyPeriod {
  // Only input to a session waiting for input: typing into an agent at work belongs to the
  // request it is working on (a person's keys).
  IfWaiting,
  // Any: the input is a request of its own (a hand-over's Enter), also while one is under way.
  New,
};

// Opens a busy period at `now` for input that was just submitted, whose answer is the output
// from entry `output_from` on.
void open_busy_period(AgentActivity& activity, Clock::time_point now, size_t output_from, BusyPeriod which);

// One report of an agent's hook, as far as the activity record is concerned.
struct AgentReport {
  enum class Kind {
    SessionStarted,  // its session started and can take a request
    TurnBegan,       // it took a request
    TurnEnded,       // it ended a turn
    StepBegan,       // it began a step of its turn (a tool's use)
    StepEnded,       // it ended one
    Other,           // anything else it reports (a notification)
  };
  Kind kind = Kind::Other;
  std::string session;  // the agent's own session id; empty when the report held none
  std::string source;   // SessionStarted: "startup", "resume", "clear" or "compact"
  std::string turn;     // the turn's own id, when the report holds one
  std::string request;  // the request, when the report holds it
  std::optional<std::string> answer;  // TurnEnded: the turn's last message, when the report holds it
};

// The kind of an agent's event. A session's start: "SessionStart". A request taken: Claude
// Code's and Codex's "UserPromptSubmit", Gemini CLI's "BeforeAgent". The end of a turn: Claude
// Code's and Codex's "Stop", Claude Code's "StopFailure", Gemini CLI's "AfterAgent". A step:
// "PreToolUse" and "PostToolUse" (Claude Code, Codex), "BeforeTool" and "AfterTool" (Gemini CLI).
AgentReport::Kind report_kind(std::string_view event);

// What noting a report did.
struct NotedReport {
  bool counted = false;               // the report was the pane's own agent's (see own_session_report)
  std::optional<StatusChange> change;  // the status changed
};

// Notes a report of the pane's own agent and applies it to the status at once, as the monitor
// would. A report of another session (an agent started inside the pane) changes nothing and is
// not counted. A session start makes the agent ready; a start of a turn opens a turn and makes
// the agent ready; an end closes the turn it belongs to: the one with its turn id when it gives
// one, else the newest open turn (unless it carries a request other than that turn's, then the
// newest open turn with its request), and no other; an end that belongs to no turn changes
// nothing. A step's report, or any other, is a sign of work (last_step_sign).
NotedReport note_agent_report(AgentActivity& activity, AgentReport report, Clock::time_point at);
// The same for the session `id`, when there is one and its record is not poisoned; a change of
// its status is emitted as the monitor emits its own. Gives whether the report was counted.
bool note_agent_report(const SessionMapHandle& map, base::AppHandle& app, const std::string& id, AgentReport report,
                       Clock::time_point at);

// An open turn whose agent has printed nothing for this long, counted from the later of the
// turn's start and its last output, has lost its end report (a hook that failed or was killed):
// it must not hold the agent at work for ever.
inline constexpr auto kLostEndSilence = std::chrono::seconds(15);
bool end_report_lost(Clock::time_point turn_began, Clock::time_point last_output_at, Clock::time_point now);

// How long a step whose start the agent reported counts as under way without its end report: a
// tool's longest run (Claude Code lets a command run ten minutes).
inline constexpr auto kLongestStep = std::chrono::minutes(10);

// When the agent last showed, by its own reports, that it is at work while it may draw nothing
// (no spinner: a reduced-motion or screen-reader setting): `now` while a step it reported the
// start of is under way (not past kLongestStep), else its latest report of a step or a
// notification; the clock's start when it reported none. Counted as output is by the lost-end
// rule (end_report_lost) and the silence rule.
Clock::time_point last_step_sign(const AgentActivity& activity, Clock::time_point now);

// The later of the agent's last output and its last step sign.
Clock::time_point last_sign_of_work(const AgentActivity& activity, Clock::time_point now);

// The status of an agent that reports its turns: "working" while its newest turn is open and
// its end report is not lost (end_report_lost, counted from its last sign of work),
// "wait_input" otherwise.
std::string reported_status(const AgentActivity& activity, Clock::time_point now);

// Notes that a turn the agent was at work on (an open reported turn, or a busy period) was
// stopped at `at`: the user's keys stopped it, or the agent drew that it was stopped. The open
// turns end and the busy period closes, so the monitor's next step says "wait_input": an agent
// reports no end of a turn it was stopped in. Gives whether it was at work.
bool note_stopped_turn(AgentActivity& activity, Clock::time_point at);

// Notes the user's `keys`, one write of the page into the pane of `tool`'s agent, written at `at`
// before the output entry numbered `output_from`: a key that may stop a turn
// (terminal/interruption) pressed while the agent is at work is kept as the pending stop key,
// which the agent's stop line after it, or the screen it was pressed over, settles.
void note_user_keys(AgentActivity& activity, const std::optional<std::string>& tool, std::string_view keys,
                    size_t output_from, Clock::time_point at);

// How long after a stop key the agent's stop line counts as drawn for it. Codex may ask at
// Ctrl+C what to do with the running task, and draws its line once the user chose.
inline constexpr auto kStopLineAfterKey = std::chrono::seconds(10);

// What the screen the pending stop key pressed at `key_at` was pressed over told, as a hand-over
// read it: it `stopped` the turn, or it did not or could not tell (the key is then left to the
// agent's stop line). Nothing changes when that key is no longer the pending one. Gives whether
// a turn was stopped.
bool settle_stop_key(AgentActivity& activity, Clock::time_point key_at, bool stopped);

// What the screen told of the stop line drawn at `line_at` with no stop key before it
// (AgentActivity::stop_line_at): `shown` on a row of its own after the turn's request,
// among what changed on the screen since, it stopped the turn; otherwise it was a repaint or a
// quote. Gives whether a turn was stopped.
bool settle_stop_line(AgentActivity& activity, Clock::time_point line_at, bool shown);

// Whether an agent that has not reported its start nor drawn its prompt is taken as ready all
// the same: it started `kStartLimit` ago (a version that draws something else, or whose hooks
// are not wired, must not stay unusable).
inline constexpr auto kStartLimit = std::chrono::seconds(60);
bool start_limit_passed(const AgentActivity& activity, Clock::time_point now);

struct MonitorParts {
  std::shared_ptr<base::AppHandle> app;
  std::string id;
  std::vector<std::string> waiting_markers;
  // What the agent draws once it can take a request (terminal/resume_profile): while it is not
  // ready the monitor looks for them in its new output.
  std::vector<std::string> ready_markers;
  std::optional<std::string> tool;
  std::shared_ptr<std::atomic<bool>> alive;
  std::shared_ptr<util::Guarded<AgentActivity>> activity;
  std::shared_ptr<util::Guarded<OutputBuffer>> output_buffer;
};

// Runs until the session's output has ended (alive false) or the record's lock is poisoned.
void activity_monitor_thread(MonitorParts parts);

}  // namespace tasven::terminal
