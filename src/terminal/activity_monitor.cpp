#include "terminal/activity_monitor.h"

#include <algorithm>
#include <thread>

#include "util/escapes.h"
#include "util/unicode_space.h"
#include "util/utf8.h"

namespace tasven::terminal {

namespace {

constexpr auto kCycle = std::chrono::milliseconds(500);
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
  if (!a.turns.empty())
    for (const auto& at : {a.turns.back().began_at, a.turns.back().ended_at})
      if (at) last = std::max(last, *at);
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

// Reads the entries of the period that came since the last reading, under the buffer's lock
// (no other record lock is held), and looks for a marker once the lock is released.
void continue_scan(AnswerScan& scan, util::Guarded<OutputBuffer>& buffer, const std::vector<std::string>& markers) {
  std::string text;
  {
    auto b = buffer.lock();
    if (!b) return;
    const size_t first_kept = (*b)->appended - (*b)->entries.size();
    for (size_t n = std::max(scan.read_to, first_kept); n < (*b)->appended; ++n) text += (*b)->entries[n - first_kept];
    scan.read_to = (*b)->appended;
  }
  scan.marker = answer_shows_marker(text, markers);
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
  return a.busy_since && !markers.empty() && quiet_ms_at(a, now) >= kPromptSilenceMs &&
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

std::optional<TurnReport> turn_report_of(std::string_view event, std::string prompt,
                                         std::optional<std::string> answer) {
  if (event == "UserPromptSubmit" || event == "BeforeAgent")
    return TurnReport{TurnReport::Kind::Began, std::move(prompt), std::nullopt};
  if (event == "Stop" || event == "StopFailure" || event == "AfterAgent" || event == "agent-turn-complete")
    return TurnReport{TurnReport::Kind::Ended, std::move(prompt), std::move(answer)};
  return std::nullopt;
}

namespace {

void note_turn(AgentActivity& a, TurnReport report, Clock::time_point at) {
  const bool newest_open = !a.turns.empty() && a.turns.back().began_at && !a.turns.back().ended_at;
  if (report.kind == TurnReport::Kind::Ended && newest_open) {
    ReportedTurn& turn = a.turns.back();
    turn.ended_at = at;
    if (turn.prompt.empty()) turn.prompt = std::move(report.prompt);
    turn.answer = std::move(report.answer);
    return;
  }
  ReportedTurn turn;
  (report.kind == TurnReport::Kind::Began ? turn.began_at : turn.ended_at) = at;
  turn.prompt = std::move(report.prompt);
  turn.answer = std::move(report.answer);
  a.turns.push_back(std::move(turn));
  while (a.turns.size() > AgentActivity::kReportedTurns) a.turns.pop_front();
}

}  // namespace

std::optional<StatusChange> note_turn_report(AgentActivity& a, TurnReport report, Clock::time_point at,
                                             size_t output_from) {
  const bool began = report.kind == TurnReport::Kind::Began;
  note_turn(a, std::move(report), at);
  if (began) {
    // Input that opened the period a moment ago is part of this request; one the 120-s rule
    // has given up on is over.
    if (!a.busy_since || busy_period_over(*a.busy_since, at)) {
      a.busy_since = at;
      a.busy_output_from = output_from;
    }
  } else if (a.busy_since && *a.busy_since <= at) {
    a.busy_since.reset();
  }
  return settle(a, a.busy_since ? "working" : "wait_input", silence_ms_at(a, at));
}

void note_turn_report(const SessionMapHandle& map, base::AppHandle& app, const std::string& id, TurnReport report,
                      Clock::time_point at) {
  std::shared_ptr<TerminalSession> session;
  {
    auto sessions = map->lock();
    if (!sessions) return;
    auto it = (*sessions)->find(id);
    if (it == (*sessions)->end() || !it->second || !it->second->activity) return;
    session = it->second;
  }
  const size_t output_from = session->output_buffer ? next_output_entry(*session->output_buffer) : 0;
  auto a = session->activity->lock();
  if (!a) return;
  // Emitted under the record's lock, as the monitor emits, so that the events keep the order
  // of the changes.
  if (auto change = note_turn_report(**a, std::move(report), at, output_from))
    emit_agent_status(app, AgentStatusEvent{id, change->status, change->silence_ms, session->tool});
}

std::optional<StatusChange> monitor_step(AgentActivity& a, Clock::time_point now,
                                         const std::vector<std::string>& markers, bool marker_in_answer) {
  std::string next;
  if (!a.busy_since) {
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

void activity_monitor_thread(MonitorParts p) {
  AnswerScan scan;
  const auto step = [&](AgentActivity& a) {
    const bool marker_in_answer = scan.marker && scan.period == a.busy_since;
    if (auto change = monitor_step(a, Clock::now(), p.waiting_markers, marker_in_answer)) {
      // Emitting never blocks, so the record stays locked only briefly; holding it keeps
      // the events in the order of the changes.
      emit_agent_status(*p.app, AgentStatusEvent{p.id, change->status, change->silence_ms, p.tool});
    }
  };
  for (;;) {
    std::this_thread::sleep_for(kCycle);
    if (!p.alive->load()) return;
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
