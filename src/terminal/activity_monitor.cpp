#include "terminal/activity_monitor.h"

#include <algorithm>
#include <thread>

#include "terminal/interruption.h"
#include "util/escapes.h"
#include "util/screen_text.h"
#include "util/unicode_space.h"
#include "util/utf8.h"

namespace tasven::terminal {

namespace {

constexpr auto kCycle = std::chrono::milliseconds(500);
// How long an agent must be silent before a prompt in its latest output counts as its answer
// having ended: more than two of the monitor's cycles, so that a prompt redrawn while the agent
// still streams (it redraws its box at every change) is not taken for the end, and still well
// within the second and a half in which a user notices a pane turning idle.
constexpr uint64_t kPromptSilenceMs = 1201;
constexpr auto kBusyLimit = std::chrono::seconds(120);
constexpr size_t kTailBytes = 150;

uint64_t ms_since(Clock::time_point then, Clock::time_point now) {
  if (now <= then) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - then).count());
}

// Since the last output: what the status events report.
uint64_t silence_ms_at(const AgentActivity& a, Clock::time_point now) { return ms_since(a.last_output_at, now); }

// Since the last output or the agent's latest report of a turn, whichever came later: what the
// prompt rule waits for. A report breaks a silence as output does, so that a prompt still on
// the screen does not end a turn the agent has just said it began.
uint64_t quiet_ms_at(const AgentActivity& a, Clock::time_point now) {
  Clock::time_point last = a.last_output_at;
  if (!a.turns.empty()) last = std::max({last, a.turns.back().began_at, a.turns.back().ended_at.value_or(last)});
  return ms_since(last, now);
}

std::optional<StatusChange> settle(AgentActivity& a, std::string next, uint64_t silence_ms) {
  if (next == a.status) return std::nullopt;
  a.status = next;
  return StatusChange{std::move(next), silence_ms};
}

// What the monitor has read of one busy period's output, so that a period that stays silent
// without a marker costs each entry one reading, not one per cycle.
struct AnswerScan {
  std::optional<Clock::time_point> period;  // the busy_since it belongs to
  size_t read_to = 0;                       // the number of the first entry not yet read
  bool marker = false;
};

// The entries from number `from` on that are still kept, joined, read under the buffer's lock
// (no other record lock is held); `from` becomes the number of the first entry not yet read.
std::string read_entries_from(size_t& from, util::Guarded<OutputBuffer>& buffer) {
  std::string text;
  auto b = buffer.lock();
  if (!b) return text;
  const size_t first_kept = (*b)->appended - (*b)->entries.size();
  for (size_t n = std::max(from, first_kept); n < (*b)->appended; ++n) text += (*b)->entries[n - first_kept];
  from = (*b)->appended;
  return text;
}

// Reads the entries of the period that came since the last reading and looks for a marker once
// the buffer's lock is released.
void continue_scan(AnswerScan& scan, util::Guarded<OutputBuffer>& buffer, const std::vector<std::string>& markers) {
  scan.marker = answer_shows_marker(read_entries_from(scan.read_to, buffer), markers);
}

// What the monitor has read of an agent's output while it looks for markers it draws (a starting
// agent's ready markers, the line of a stopped turn). A marker may be drawn across two entries:
// the end of the last reading is read again with the next.
struct MarkerScan {
  size_t read_to = 0;
  std::string carry;
  static constexpr size_t kCarry = 4096;
};

// Whether the output that came since the last reading draws what `count` counts (in a text):
// counted more often with the carried end of the last reading than in that end alone, so that
// what the carry shows is not found again.
template <class Count>
bool newly_drawn(MarkerScan& scan, util::Guarded<OutputBuffer>& buffer, Count count) {
  std::string carry = std::move(scan.carry);
  std::string text = carry + read_entries_from(scan.read_to, buffer);
  const bool drawn = count(text) > count(carry);
  std::string_view tail = util::tail_at_boundary(text, MarkerScan::kCarry);
  scan.carry.assign(tail.begin(), tail.end());
  return drawn;
}

bool marker_drawn(MarkerScan& scan, util::Guarded<OutputBuffer>& buffer, const std::vector<std::string>& markers) {
  return newly_drawn(scan, buffer, [&](std::string_view text) { return answer_shows_marker(text, markers) ? 1 : 0; });
}

// What the monitor has read of the output of the work an agent is at, while it looks for the
// line the agent draws once that work was stopped. The work is told by when it began: the busy
// period's start, or the newest open turn's.
struct StopLineScan {
  std::optional<Clock::time_point> work;
  MarkerScan output;
};

// The work an agent is at: when it began, and the number of its first output entry when the
// record knows it.
struct Work {
  Clock::time_point began;
  std::optional<size_t> output_from;
  bool unreported = false;  // a turn of an agent that reports its turns, its start never reported
};

// The work the agent is at, at `now`, if any: its newest reported turn while that is open; else
// its busy period, when it reports no turns, or when the request that opened the period came
// after its newest reported turn began and its own turn's start was never reported (Codex on a
// busy machine at times runs none of its hooks), for as long as the agent does not fall silent
// (end_report_lost).
std::optional<Work> work_under_way(const AgentActivity& a, Clock::time_point now) {
  if (reports_turns(a)) {
    const auto& newest = a.turns.back();
    if (!newest.ended_at) return Work{newest.began_at, std::nullopt};
    const bool unreported =
        a.busy_since && *a.busy_since > newest.began_at && !end_report_lost(*a.busy_since, last_sign_of_work(a, now), now);
    if (!unreported) return std::nullopt;
    return Work{*a.busy_since, a.busy_output_from, true};
  }
  if (!a.busy_since) return std::nullopt;
  return Work{*a.busy_since, a.busy_output_from};
}

std::optional<Clock::time_point> work_began(const AgentActivity& a, Clock::time_point now) {
  auto work = work_under_way(a, now);
  return work ? std::optional(work->began) : std::nullopt;
}

}  // namespace

bool prompt_seen(const std::string& output_tail, const std::vector<std::string>& markers) {
  if (markers.empty()) return false;
  std::string_view tail = util::tail_at_boundary(output_tail, kTailBytes);
  std::string_view trimmed = util::trim_end(output_tail);
  for (const auto& marker : markers) {
    if (tail.find(marker) != std::string_view::npos) return true;
    if (trimmed.size() >= marker.size() && trimmed.substr(trimmed.size() - marker.size()) == marker) return true;
  }
  return false;
}

bool busy_period_over(Clock::time_point busy_since, Clock::time_point now) {
  return now >= busy_since && std::chrono::duration_cast<std::chrono::seconds>(now - busy_since) >= kBusyLimit;
}

bool answer_scan_needed(const AgentActivity& a, Clock::time_point now, const std::vector<std::string>& markers) {
  return !reports_turns(a) && a.busy_since && !markers.empty() && quiet_ms_at(a, now) >= kPromptSilenceMs &&
         !prompt_seen(a.output_tail, markers);
}

bool answer_shows_marker(std::string_view output, const std::vector<std::string>& markers) {
  if (markers.empty() || output.empty()) return false;
  const std::string shown = util::strip_escapes(output);
  return std::any_of(markers.begin(), markers.end(),
                     [&](const std::string& m) { return shown.find(m) != std::string::npos; });
}

size_t next_output_entry(util::Guarded<OutputBuffer>& buffer) {
  auto b = buffer.lock();
  return b ? (*b)->appended : 0;
}

void open_busy_period(AgentActivity& a, Clock::time_point now, size_t output_from, BusyPeriod which) {
  if (which == BusyPeriod::IfWaiting && a.status != "wait_input") return;
  a.busy_since = now;
  a.busy_output_from = output_from;
}

AgentReport::Kind report_kind(std::string_view event) {
  if (event == "SessionStart") return AgentReport::Kind::SessionStarted;
  if (event == "UserPromptSubmit" || event == "BeforeAgent") return AgentReport::Kind::TurnBegan;
  if (event == "Stop" || event == "StopFailure" || event == "AfterAgent") return AgentReport::Kind::TurnEnded;
  if (event == "PreToolUse" || event == "BeforeTool") return AgentReport::Kind::StepBegan;
  if (event == "PostToolUse" || event == "AfterTool") return AgentReport::Kind::StepEnded;
  return AgentReport::Kind::Other;
}

Clock::time_point last_step_sign(const AgentActivity& a, Clock::time_point now) {
  if (a.step_open_since && now >= *a.step_open_since && now - *a.step_open_since < kLongestStep) return now;
  return a.last_step_at.value_or(Clock::time_point{});
}

Clock::time_point last_sign_of_work(const AgentActivity& a, Clock::time_point now) {
  return std::max(a.last_output_at, last_step_sign(a, now));
}

bool end_report_lost(Clock::time_point turn_began, Clock::time_point last_output_at, Clock::time_point now) {
  const auto lost_after = static_cast<uint64_t>(std::chrono::milliseconds(kLostEndSilence).count());
  return ms_since(std::max(last_output_at, turn_began), now) > lost_after;
}

std::string reported_status(const AgentActivity& a, Clock::time_point now) {
  if (a.turns.empty() || a.turns.back().ended_at) return "wait_input";
  return end_report_lost(a.turns.back().began_at, last_sign_of_work(a, now), now) ? "wait_input" : "working";
}

bool note_stopped_turn(AgentActivity& a, Clock::time_point at) {
  bool at_work = a.busy_since.has_value();
  a.busy_since.reset();
  a.step_open_since.reset();
  for (auto& turn : a.turns)
    if (!turn.ended_at) {
      turn.ended_at = at;
      at_work = true;
    }
  if (at_work) a.stopped_at = at;
  return at_work;
}

void note_user_keys(AgentActivity& a, const std::optional<std::string>& tool, std::string_view keys,
                    size_t output_from, Clock::time_point at) {
  const auto key = stop_key_of(tool, keys);
  if (!key) return;
  // The step the agent reported begun may have ended with the key, unreported: a question to the
  // user turned down with Esc, a tool stopped. Its output and the silence rule tell from here on.
  a.step_open_since.reset();
  // In a turn whose start was never reported the agent may have ended it unseen: the screen the
  // key was pressed over does not tell a stop from a key after the answer, its stop line does.
  if (const auto work = work_under_way(a, at))
    a.stop_key = AgentActivity::PendingStopKey{*key, at, output_from, work->unreported};
}

namespace {

// Notes that the work the pending stop key was pressed in was stopped at `at`. That work was
// under way when the key came (note_user_keys): its end may have been reported since, a stopped
// turn's end (Gemini CLI reports one, without an answer).
void stopped_by_key(AgentActivity& a, Clock::time_point at) {
  a.stop_key.reset();
  note_stopped_turn(a, at);
  a.stopped_at = at;
}

}  // namespace

bool settle_stop_key(AgentActivity& a, Clock::time_point key_at, bool stopped) {
  if (!a.stop_key || a.stop_key->at != key_at) return false;
  if (!stopped) {
    a.stop_key->judged = true;
    return false;
  }
  stopped_by_key(a, key_at);
  return true;
}

bool settle_stop_line(AgentActivity& a, Clock::time_point line_at, bool shown) {
  if (a.stop_line_at != line_at) return false;
  a.stop_line_at.reset();
  return shown && note_stopped_turn(a, line_at);
}

bool start_limit_passed(const AgentActivity& a, Clock::time_point now) {
  return now >= a.started_at && now - a.started_at >= kStartLimit;
}

namespace {

// Whether a report is the pane's own agent's. The first session to report in the pane is its
// own: it started before anything that runs inside it. A later session is the pane's agent
// starting over only when it says so at its start (a cleared, resumed or compacted
// conversation); the open turns of the session it replaces are over then. A report that names
// no session counts only until the agent has named its own: after that it could be anyone's.
bool own_session_report(AgentActivity& a, const AgentReport& r) {
  if (r.session.empty()) return a.own_session.empty();
  if (r.session == a.own_session) return true;
  if (a.own_session.empty()) {
    a.own_session = r.session;
    return true;
  }
  const bool starts_over = r.kind == AgentReport::Kind::SessionStarted &&
                           (r.source == "clear" || r.source == "resume" || r.source == "compact");
  if (!starts_over) return false;
  a.own_session = r.session;
  // The busy period too: with its open turns gone the agent may report no turn at all, and the
  // period the last Enter opened would hold it "working" until the monitor gives up on it.
  std::erase_if(a.turns, [](const ReportedTurn& t) { return !t.ended_at; });
  a.busy_since.reset();
  return true;
}

// The open turn an end report belongs to, if any.
ReportedTurn* turn_ended_by(AgentActivity& a, const AgentReport& r) {
  for (auto it = a.turns.rbegin(); it != a.turns.rend(); ++it) {
    if (it->ended_at) continue;
    if (!r.turn.empty()) {
      if (it->id == r.turn) return &*it;
      continue;
    }
    // Without a turn id: the newest open turn, unless both reports hold a request and they
    // differ; the start of a turn and its end report the request in the same words.
    if (r.request.empty() || it->request.empty() || it->request == r.request) return &*it;
  }
  return nullptr;
}

}  // namespace

NotedReport note_agent_report(AgentActivity& a, AgentReport r, Clock::time_point at) {
  NotedReport out;
  if (!own_session_report(a, r)) return out;
  out.counted = true;
  switch (r.kind) {
    case AgentReport::Kind::SessionStarted:
      a.ready = true;
      return out;
    case AgentReport::Kind::StepBegan:
    case AgentReport::Kind::StepEnded:
    case AgentReport::Kind::Other:
      a.last_step_at = at;
      if (r.kind == AgentReport::Kind::StepBegan) a.step_open_since = at;
      if (r.kind == AgentReport::Kind::StepEnded) a.step_open_since.reset();
      return out;
    case AgentReport::Kind::TurnBegan:
      a.ready = true;
      a.step_open_since.reset();
      a.turns.push_back(ReportedTurn{at, std::nullopt, std::move(r.request), std::nullopt, std::move(r.turn)});
      while (a.turns.size() > AgentActivity::kReportedTurns) a.turns.pop_front();
      break;
    case AgentReport::Kind::TurnEnded: {
      ReportedTurn* turn = turn_ended_by(a, r);
      if (!turn) return out;
      turn->ended_at = at;
      turn->answer = std::move(r.answer);
      a.step_open_since.reset();
      break;
    }
  }
  out.change = settle(a, reported_status(a, at), silence_ms_at(a, at));
  return out;
}

bool note_agent_report(const SessionMapHandle& map, base::AppHandle& app, const std::string& id, AgentReport report,
                       Clock::time_point at) {
  std::shared_ptr<TerminalSession> session;
  {
    auto sessions = map->lock();
    if (!sessions) return false;
    auto it = (*sessions)->find(id);
    if (it == (*sessions)->end() || !it->second || !it->second->activity) return false;
    session = it->second;
  }
  auto a = session->activity->lock();
  if (!a) return false;
  auto noted = note_agent_report(**a, std::move(report), at);
  // Emitted under the record's lock, as the monitor emits, so that the events keep the order
  // of the changes.
  if (noted.change)
    emit_agent_status(app, AgentStatusEvent{id, noted.change->status, noted.change->silence_ms, session->tool});
  return noted.counted;
}

std::optional<StatusChange> monitor_step(AgentActivity& a, Clock::time_point now,
                                         const std::vector<std::string>& markers, bool marker_in_answer) {
  std::string next;
  if (reports_turns(a)) {
    next = reported_status(a, now);
  } else if (!a.busy_since) {
    next = "wait_input";
  } else if (quiet_ms_at(a, now) >= kPromptSilenceMs &&
             (marker_in_answer || prompt_seen(a.output_tail, markers))) {
    a.busy_since.reset();
    next = "wait_input";
  } else if (busy_period_over(*a.busy_since, now)) {
    next = "wait_input";
  } else {
    next = "working";
  }
  return settle(a, std::move(next), silence_ms_at(a, now));
}

namespace {

// Whether the agent drew, in the output that came since the last look, its stop line (on a row
// of its own) for the work it is at. The output of a work is read from its busy period's first
// entry, or for a reported turn from the first entry after the monitor saw it begin. Takes the
// record's lock and the buffer's in turn, never both.
bool stop_line_came(StopLineScan& scan, const MonitorParts& p) {
  const auto line = stop_line(p.tool);
  if (!line || !p.output_buffer) return false;
  std::optional<Work> work;
  {
    auto a = p.activity->lock();
    if (!a) return false;
    work = work_under_way(**a, Clock::now());
  }
  const auto drawn = [&] {
    return newly_drawn(scan.output, *p.output_buffer,
                       [&](std::string_view text) { return stop_line_rows(text, *line); });
  };
  if (!work) {
    // The output that came as the work ended is read once more: a stopped turn's end may be
    // reported before the monitor read the line drawn for it.
    const bool last = scan.work && drawn();
    if (!last) scan = {};
    return last;
  }
  if (scan.work != work->began)
    scan = {work->began, {work->output_from.value_or(next_output_entry(*p.output_buffer)), {}}};
  return drawn();
}

// Notes the stop line the agent drew for the work that began at `work`: a stop when the user
// pressed a stop key in that work shortly before, else, while that work is under way, a line
// the screen has to tell.
void note_stop_line(AgentActivity& a, Clock::time_point work, Clock::time_point now) {
  const auto& key = a.stop_key;
  if (key && key->at >= work && now - key->at <= kStopLineAfterKey)
    stopped_by_key(a, now);
  else if (work_began(a, now) == work)
    a.stop_line_at = now;
}

// What the monitor has read of the output after a pending stop key, while it looks for the
// request the agent put back into its box.
struct PutBackScan {
  std::optional<Clock::time_point> key;
  MarkerScan output;
};

// The glyph Claude Code's input box begins with.
constexpr std::string_view kClaudeBoxGlyph = "\u276F";

// Whether Claude Code drew its open turn's request again since the pending stop key: stopped
// before it began to answer, it puts the request back into its box and draws no line of its
// own. Takes the record's lock and the buffer's in turn, never both.
bool request_put_back(PutBackScan& scan, const MonitorParts& p, Clock::time_point now) {
  if (p.tool != "claude" || !p.output_buffer) return false;
  std::optional<AgentActivity::PendingStopKey> key;
  std::string request;
  {
    auto a = p.activity->lock();
    if (!a) return false;
    key = (*a)->stop_key;
    // The request of the turn the key was pressed in: one typed after it (the next hand-over's)
    // is no request put back.
    const auto& turns = (*a)->turns;
    if (key && reports_turns(**a) && !turns.back().ended_at && turns.back().began_at <= key->at)
      request = util::without_blanks(turns.back().request);
  }
  if (!key || request.empty() || now - key->at > kStopLineAfterKey) {
    scan = {};
    return false;
  }
  if (scan.key != key->at) scan = {key->at, {key->output_from, {}}};
  // On the box's row alone: a short request ("hi") is also a part of a spinner's word.
  return newly_drawn(scan.output, *p.output_buffer,
                     [&](std::string_view text) { return box_rows_holding(text, kClaudeBoxGlyph, request); });
}

}  // namespace

void activity_monitor_thread(MonitorParts p) {
  AnswerScan scan;
  MarkerScan ready_scan;
  StopLineScan stop_line_scan;
  PutBackScan put_back_scan;
  const auto step = [&](AgentActivity& a) {
    const bool marker_in_answer = scan.marker && scan.period == a.busy_since;
    if (auto change = monitor_step(a, Clock::now(), p.waiting_markers, marker_in_answer)) {
      // Emitting never blocks, so the record stays locked only briefly; holding it keeps
      // the events in the order of the changes.
      emit_agent_status(*p.app, AgentStatusEvent{p.id, change->status, change->silence_ms, p.tool});
    }
  };
  bool ready = false;
  for (;;) {
    std::this_thread::sleep_for(kCycle);
    if (!p.alive->load()) return;
    if (!ready) {
      // Read with no record lock held; what the record says is set under its lock after.
      const bool drawn = p.output_buffer && !p.ready_markers.empty() &&
                         marker_drawn(ready_scan, *p.output_buffer, p.ready_markers);
      auto a = p.activity->lock();
      if (!a) return;
      if (drawn || start_limit_passed(**a, Clock::now())) (*a)->ready = true;
      ready = (*a)->ready;
      if (ready) ready_scan = {};
    }
    // Read with no record lock held; the stop is noted under it after.
    if (stop_line_came(stop_line_scan, p)) {
      auto a = p.activity->lock();
      if (!a) return;
      note_stop_line(**a, *stop_line_scan.work, Clock::now());
      if (!work_began(**a, Clock::now())) stop_line_scan = {};
    }
    if (request_put_back(put_back_scan, p, Clock::now())) {
      auto a = p.activity->lock();
      if (!a) return;
      if ((*a)->stop_key && (*a)->stop_key->at == put_back_scan.key) stopped_by_key(**a, Clock::now());
    }
    auto activity = p.activity->lock();
    if (!activity) return;
    if (p.output_buffer && answer_scan_needed(**activity, Clock::now(), p.waiting_markers)) {
      if (scan.period != (*activity)->busy_since) scan = {(*activity)->busy_since, (*activity)->busy_output_from, false};
      if (!scan.marker) {
        activity.reset();  // one record lock at a time
        continue_scan(scan, *p.output_buffer, p.waiting_markers);
        // Output that came meanwhile breaks the silence.
        auto again = p.activity->lock();
        if (!again) return;
        step(**again);
        continue;
      }
    }
    step(**activity);
  }
}

}  // namespace tasven::terminal
