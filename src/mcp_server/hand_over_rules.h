#pragma once
// How a hand-over reads its target's record: whether the agent can take a request yet, whether
// it is still at work on an earlier one, which of the turns the agent reported is the one for
// the text, and whether the agent has answered it. An agent that reports its turns
// (terminal::reports_turns) is taken at its word; the screen and the silence rule remain for
// shells and for agents that report nothing. Pure rules over what a look copied of the record
// under its lock, with an explicit `now`.
#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "terminal/session.h"

namespace tasven::mcp {

// What the rules read of the target's record: a few fields and at most one reported turn.
struct PaneActivity {
  std::string status;
  std::optional<terminal::Clock::time_point> busy_since;  // a busy period is open
  terminal::Clock::time_point last_output_at;
  bool reports_turns = false;  // terminal::reports_turns
  bool turn_open = false;      // its newest reported turn began and has not ended
  // The turn the agent reported for the hand-over's text (own_turn), when one was looked for.
  std::optional<terminal::ReportedTurn> own;
  std::optional<terminal::Clock::time_point> newest_turn_began;  // of the turns it reported
  std::optional<terminal::Clock::time_point> user_sent_at;       // the user's last line sent (UserLine)
  // The agent was given a way to report its turns (TerminalSession::hook_secret), whether or not
  // it has reported one yet.
  bool can_report = false;
  std::optional<terminal::Clock::time_point> stopped_at;  // AgentActivity::stopped_at
  // The hand-over saw its text leave the agent's input box after its Enter: the agent took it,
  // whether or not it reported the turn.
  bool taken_on_screen = false;
  // terminal::last_step_sign: the agent's own reports of the steps of its work, which count as
  // its output does for the silence rule and the lost-end rule.
  terminal::Clock::time_point last_step_at;
};

// How long an agent that reports its turns may take to report the turn of a line the user sent:
// its hook is a process of its own, slow to start on a busy machine. A line that begins no turn
// (a command of the agent's own) holds a hand-over no longer than this.
inline constexpr std::chrono::seconds kTurnReportLag{5};

// Whether `request`, as an agent reported it, is the request made of `text`, as it was typed:
// blanks aside (the agent may have wrapped or indented it), the sender's "[From pane-N]" mark
// aside on either side, the tags by which an agent marks a pasted part aside, and anything the
// agent put before it (a report that joins the turn's messages). After it only what the agent
// adds of its own: Gemini CLI's content of the files the text names by "@", between its
// "--- Content from referenced files ---" and "--- End of content ---" lines, the first file
// named as the text names it. A report that did not carry its request is no one's.
bool request_holds(std::string_view request, std::string_view text);

// The turn the agent reported for a text whose Enter was asked for at `entered_at`: the first
// turn begun after it whose request holds the text. A turn begun before the Enter is never it,
// however its request reads (an earlier call's with the same text that gave up), nor is a turn
// the agent made for itself (a session title), which has a request of its own. Read under the
// record's lock; the pointer is into `turns`.
const terminal::ReportedTurn* own_turn(const std::deque<terminal::ReportedTurn>& turns,
                                       terminal::Clock::time_point entered_at, std::string_view text);

// Whether the target has answered, at `now`, the text whose Enter was asked for at
// `entered_at`. An agent that reported its own turn (pane.own) has answered at the reported end
// of it, or once its end report is lost (terminal::end_report_lost, the monitor's rule); one
// that reports its turns and began none since the Enter has not taken the text and has not
// answered, unless the screen showed it take the text (pane.taken_on_screen): then its turn's
// report is lost (the agent did not run its hook, which Codex skips on a busy machine) and,
// from kTurnReportLag after the Enter on, the silence rule below decides. One that reports
// nothing and whose prompt the monitor knows has answered once the monitor saw the prompt and
// closed the busy period (a status of "wait_input" with the period still open is the monitor
// giving up after 120 s, not an answer). Any other pane has answered once it printed since the
// Enter and then stayed silent (no output, no report of a step of its work) for longer than
// `silence`. An agent that can report its turns and has reported none yet is read by these
// rules only from kTurnReportLag after the Enter on.
bool answered(const PaneActivity& pane, terminal::Clock::time_point now, terminal::Clock::time_point entered_at,
              bool prompt_known, terminal::Clock::duration silence);

// Whether an agent is still at work on an earlier request at `now`. One that reports or can
// report its turns is at work on a line the user sent it within kTurnReportLag whose turn it has
// not reported yet (before its first reported turn too: its screen, which shows its input box
// while it works, says nothing then). One that reports its turns is also at work while its newest
// turn is open and its end report is not lost (terminal::end_report_lost). One that does not: a busy period
// is open, not past the monitor's 120 s, and either its prompt is known to the monitor or it
// printed within `silence`.
bool at_work(const PaneActivity& pane, terminal::Clock::time_point now, bool prompt_known,
             terminal::Clock::duration silence);

}  // namespace tasven::mcp
