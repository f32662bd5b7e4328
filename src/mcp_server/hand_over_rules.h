#pragma once
// How a hand-over reads its target's record: whether the agent is still at work on an earlier
// request, which of the turns the agent reported is the one for the text, and whether the
// agent has answered it. An agent's own report of its turns is preferred to a guess from its
// screen; the screen and the silence rule remain for shells and for agents that report
// nothing. Pure rules over a copy of the record, with an explicit `now`.
#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "terminal/session.h"

namespace tasven::mcp {

// What the rules read of the target's record.
struct PaneActivity {
  std::string status;
  std::optional<terminal::Clock::time_point> busy_since;  // a busy period is open
  terminal::Clock::time_point last_output_at;
  // The turns the agent reported itself, oldest first (terminal::AgentActivity::turns).
  std::deque<terminal::ReportedTurn> turns;
};

// Whether `request`, as an agent reported it, is the request made of `text`, as it was typed:
// blanks aside (the agent may have wrapped or indented it), the sender's "[From pane-N]" mark
// aside on either side, the tags by which an agent marks a pasted part aside, and anything the
// agent put before it (a report that joins the turn's messages). A report that did not carry its request holds any text: only the time of its turn
// can tell then.
bool request_holds(std::string_view request, std::string_view text);

// The turn the agent reported for a text whose Enter was asked for at `entered_at`: the first
// turn begun after it whose request holds the text or, for an agent that reports only the end
// of a turn, the first such end after it. Turns the agent makes for itself (a session title)
// have requests of their own and are passed over. Nothing until the agent reported one.
const terminal::ReportedTurn* own_turn(const PaneActivity& pane, terminal::Clock::time_point entered_at,
                                       std::string_view text);

// Whether the target has answered, at `now`, the text whose Enter was asked for at
// `entered_at`. An agent that reports its turns has answered at the reported end of its own
// turn (it may print nothing for seconds while a hook runs, its prompt in view). One that
// reports nothing and whose prompt the monitor knows has answered once the monitor saw the
// prompt and closed the busy period (a status of "wait_input" with the period still open is
// the monitor giving up after 120 s, not an answer). Any pane has answered once it printed
// since the Enter and then stayed silent for longer than `silence` (also an agent whose report
// was lost).
bool answered(const PaneActivity& pane, terminal::Clock::time_point now, terminal::Clock::time_point entered_at,
              std::string_view text, bool prompt_known, terminal::Clock::duration silence);

// Whether an agent is still at work on an earlier request at `now`: it reported a turn begun
// and not yet ended, or a busy period is open, not past the monitor's 120 s and without a
// reported end of a turn since it opened; the former, and the latter for one whose prompt the
// monitor does not know, only while it printed within `silence` (the silence by which an
// answer is judged complete).
bool at_work(const PaneActivity& pane, terminal::Clock::time_point now, bool prompt_known,
             terminal::Clock::duration silence);

}  // namespace tasven::mcp
