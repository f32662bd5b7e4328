#include "mcp_server/hand_over_rules.h"

#include <algorithm>

#include "mcp_server/hand_over_screens.h"
#include "terminal/activity_monitor.h"

namespace tasven::mcp {

namespace {

using terminal::Clock;

// The text without the tags around a pasted part: Claude Code reports a text that came as a
// paste (a long one typed at once does) between <pasted_content id="N"> and
// </pasted_content id="N">.
std::string without_paste_tags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const size_t open = text.find("<pasted_content id=\"", at);
    const size_t close = text.find("</pasted_content id=\"", at);
    const size_t tag = std::min(open, close);
    const size_t end = tag == std::string_view::npos ? tag : text.find("\">", tag);
    if (end == std::string_view::npos) {
      out += text.substr(at);
      break;
    }
    out += text.substr(at, tag - at);
    at = end + 2;
  }
  return out;
}

// The text without blanks, without paste tags and without a leading "[From pane-N]" mark.
std::string request_form(std::string_view text) {
  std::string out = without_blanks(without_paste_tags(text));
  constexpr std::string_view kMark = "[Frompane-";
  if (out.starts_with(kMark))
    if (size_t close = out.find(']', kMark.size()); close != std::string::npos) out.erase(0, close + 1);
  return out;
}

// The later of its last output and its last report of a step of its work.
Clock::time_point last_sign(const PaneActivity& pane) { return std::max(pane.last_output_at, pane.last_step_at); }

Clock::duration silence_at(const PaneActivity& pane, Clock::time_point now) {
  return last_sign(pane) > now ? Clock::duration::zero() : now - last_sign(pane);
}

// What Gemini CLI adds after a request that names files by "@": their content between its
// own two lines, each file under a line that names it as the request did. Blanks removed.
constexpr std::string_view kFilesStart = "---Contentfromreferencedfiles---";
constexpr std::string_view kFilesEnd = "---Endofcontent---";
constexpr std::string_view kFileNamed = "Contentfrom@";

// Whether `added` is that addition to the request `own`: its first file is one `own` names.
bool files_added(std::string_view added, std::string_view own) {
  if (!added.starts_with(kFilesStart) || !added.ends_with(kFilesEnd)) return false;
  const std::string_view first = added.substr(kFilesStart.size());
  if (!first.starts_with(kFileNamed)) return false;
  const size_t colon = first.find(':', kFileNamed.size());
  if (colon == std::string_view::npos || colon == kFileNamed.size()) return false;
  const std::string_view named = first.substr(kFileNamed.size() - 1, colon - kFileNamed.size() + 1);  // "@path"
  return own.find(named) != std::string_view::npos;
}

}  // namespace

bool request_holds(std::string_view request, std::string_view text) {
  if (request.empty()) return false;
  const std::string reported = request_form(request);
  const std::string own = request_form(text);
  if (reported.ends_with(own)) return true;
  // The request's own text comes before the files' content, which may hold anything.
  const size_t at = reported.find(own + std::string(kFilesStart));
  return at != std::string::npos && files_added(std::string_view(reported).substr(at + own.size()), own);
}

const terminal::ReportedTurn* own_turn(const std::deque<terminal::ReportedTurn>& turns, Clock::time_point entered_at,
                                       std::string_view text) {
  for (const auto& turn : turns)
    if (turn.began_at >= entered_at && request_holds(turn.request, text)) return &turn;
  return nullptr;
}

bool answered(const PaneActivity& pane, Clock::time_point now, Clock::time_point entered_at, bool prompt_known,
              Clock::duration silence) {
  if (pane.own)
    return pane.own->ended_at || terminal::end_report_lost(pane.own->began_at, last_sign(pane), now);
  // What it printed since is no answer of a request it took: its box, its placeholder of a text
  // it has not sent to its model. Unless the text was seen to go in and the report of its turn
  // never came: then the turn ends as a silent one (the rule at the end).
  if (pane.reports_turns && (!pane.newest_turn_began || *pane.newest_turn_began < entered_at) &&
      (!pane.taken_on_screen || now - entered_at < kTurnReportLag))
    return false;
  // Its first turn: one that can report it is given the time its report takes before its screen
  // is read for an answer (its input box, drawn while it works, reads as its prompt).
  if (!pane.reports_turns && pane.can_report && now - entered_at < kTurnReportLag) return false;
  if (!pane.reports_turns && prompt_known && pane.status == "wait_input" && !pane.busy_since) return true;
  // An agent whose status stays "working" for want of a prompt the monitor knows may print a
  // short answer whole right after the Enter, so the output is counted from there, not from
  // when the wait began.
  return pane.last_output_at >= entered_at && silence_at(pane, now) > silence;
}

bool at_work(const PaneActivity& pane, Clock::time_point now, bool prompt_known, Clock::duration silence) {
  const bool printing = silence_at(pane, now) <= silence;
  const bool sent_unreported = (pane.reports_turns || pane.can_report) && pane.user_sent_at &&
                               now - *pane.user_sent_at < kTurnReportLag &&
                               (!pane.newest_turn_began || *pane.newest_turn_began < *pane.user_sent_at);
  if (sent_unreported) return true;
  if (pane.reports_turns)
    return pane.turn_open &&
           !terminal::end_report_lost(pane.newest_turn_began.value_or(pane.last_output_at), last_sign(pane), now);
  if (!pane.busy_since || terminal::busy_period_over(*pane.busy_since, now)) return false;
  return prompt_known || printing;
}

}  // namespace tasven::mcp
