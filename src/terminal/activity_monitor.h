#pragma once
// Derives an agent's state: "working" while a submitted request is being answered,
// "wait_input" otherwise. An agent that reports its own turns (see note_turn_report) is
// taken at its word; the output decides what no report does.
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

// What an agent reported of one of its turns.
struct TurnReport {
  enum class Kind { Began, Ended };
  Kind kind = Kind::Began;
  std::string prompt;                 // the request, when the report holds it
  std::optional<std::string> answer;  // Ended: the turn's last message, when the report holds it
};

// The turn report an agent's event makes, if any. A request taken begins a turn: Claude
// Code's "UserPromptSubmit", Gemini CLI's "BeforeAgent". The end of one ends it: Claude
// Code's "Stop" and "StopFailure", Gemini CLI's "AfterAgent", Codex's "agent-turn-complete".
// Other events say nothing of either.
std::optional<TurnReport> turn_report_of(std::string_view event, std::string prompt, std::optional<std::string> answer);

// Notes a report in the record's turns (a start opens a new turn; an end closes the newest
// turn while it is open, or else, for an agent that reports only ends, is a turn of its own)
// and applies it to the status at once, as the monitor would: a start opens a busy period
// where none is open (its answer is the output from entry `output_from` on), an end closes
// the open one. Gives the change to report, if the status changed.
std::optional<StatusChange> note_turn_report(AgentActivity& activity, TurnReport report, Clock::time_point at,
                                             size_t output_from);
// The same for the session `id`, when there is one and its record is not poisoned; a change of
// its status is emitted as the monitor emits its own.
void note_turn_report(const SessionMapHandle& map, base::AppHandle& app, const std::string& id, TurnReport report,
                      Clock::time_point at);

struct MonitorParts {
  std::shared_ptr<base::AppHandle> app;
  std::string id;
  std::vector<std::string> waiting_markers;
  std::optional<std::string> tool;
  std::shared_ptr<std::atomic<bool>> alive;
  std::shared_ptr<util::Guarded<AgentActivity>> activity;
  std::shared_ptr<util::Guarded<OutputBuffer>> output_buffer;
};

// Runs until the session's output has ended (alive false) or the record's lock is poisoned.
void activity_monitor_thread(MonitorParts parts);

}  // namespace tasven::terminal
