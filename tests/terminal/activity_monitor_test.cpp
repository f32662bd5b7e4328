// The agent-status rules, driven one cycle at a time with chosen instants instead of the
// monitor thread's clock.
#include "terminal/activity_monitor.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/fake_shell.h"
#include "support/wait_until.h"
#include "terminal/interruption.h"
#include "terminal/resume_profile.h"
#include "util/escapes.h"
#include "util/utf8.h"

namespace tasven::terminal {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const std::vector<std::string> kClaudeMarkers = {"\u276F", "> "};
const std::vector<std::string> kNoMarkers = {};
const std::vector<std::string> kGeminiMarkers = {"\u2726"};

// An arbitrary instant well away from the clock's epoch.
const Clock::time_point T0 = Clock::time_point{} + std::chrono::hours(1000);

struct Step {
  milliseconds at;                              // after T0
  std::optional<std::string> reported;          // the change monitor_step gives, if any
  std::optional<uint64_t> silence_ms = std::nullopt;
};

struct Scenario {
  const char* name;
  AgentActivity start;
  std::vector<std::string> markers;
  std::vector<Step> steps;
  std::string final_status;
  bool busy_at_end;
  bool marker_in_answer = false;
};

AgentActivity activity(std::string tail, milliseconds last_output, std::optional<milliseconds> busy,
                       std::string status = "wait_input") {
  AgentActivity a;
  a.status = std::move(status);
  a.output_tail = std::move(tail);
  a.last_output_at = T0 + last_output;
  if (busy) a.busy_since = T0 + *busy;
  return a;
}

TEST(ActivityMonitor, StatusRules) {
  const std::string prompt = "done.\n\u276F ";
  const Scenario scenarios[] = {
      {"no busy period: nothing to report, whatever the tail",
       activity(prompt, milliseconds(0), std::nullopt),
       kClaudeMarkers,
       {{milliseconds(500), std::nullopt}, {milliseconds(5000), std::nullopt}, {seconds(300), std::nullopt}},
       "wait_input",
       false},
      {"busy: working at once, reported once",
       activity("thinking", milliseconds(0), milliseconds(0)),
       kClaudeMarkers,
       {{milliseconds(500), "working", 500}, {milliseconds(1000), std::nullopt}},
       "working",
       true},
      {"prompt after 1200 ms of silence is not enough, 1201 is",
       activity(prompt, milliseconds(0), milliseconds(-3000), "working"),
       kClaudeMarkers,
       {{milliseconds(1200), std::nullopt}, {milliseconds(1201), "wait_input", 1201}},
       "wait_input",
       false},
      {"silence without a prompt keeps working",
       activity("still compiling", milliseconds(0), milliseconds(0), "working"),
       kClaudeMarkers,
       {{seconds(60), std::nullopt}},
       "working",
       true},
      {"input while the old prompt shows: the busy period closes without an event",
       activity(prompt, milliseconds(-5000), milliseconds(0)),
       kClaudeMarkers,
       {{milliseconds(500), std::nullopt}},
       "wait_input",
       false},
      {"119.9 s busy is still working, 120 s gives up but keeps the busy period",
       activity("...", milliseconds(0), milliseconds(0), "working"),
       kClaudeMarkers,
       {{milliseconds(119900), std::nullopt}, {seconds(120), "wait_input", 120000}, {seconds(200), std::nullopt}},
       "wait_input",
       true},
      {"a tool without markers: working until 120 s",
       activity(prompt, milliseconds(0), milliseconds(0)),
       kNoMarkers,
       {{milliseconds(500), "working", 500},
        {seconds(60), std::nullopt},
        {milliseconds(119999), std::nullopt},
        {seconds(120), "wait_input", 120000}},
       "wait_input",
       true},
      {"a marker printed since the busy period began counts once 1201 ms are silent",
       activity("footer redrawn below the answer", milliseconds(0), milliseconds(-3000), "working"),
       kGeminiMarkers,
       {{milliseconds(1200), std::nullopt}, {milliseconds(1201), "wait_input", 1201}},
       "wait_input",
       false,
       true},
      {"no marker in the tail nor since the busy period began: working",
       activity("footer redrawn below the answer", milliseconds(0), milliseconds(-3000), "working"),
       kGeminiMarkers,
       {{seconds(60), std::nullopt}},
       "working",
       true},
      {"output newer than now counts as no silence",
       activity("x", milliseconds(1000), milliseconds(0)),
       kClaudeMarkers,
       {{milliseconds(500), "working", 0}},
       "working",
       true},
  };
  for (const auto& s : scenarios) {
    SCOPED_TRACE(s.name);
    AgentActivity a = s.start;
    for (const auto& step : s.steps) {
      SCOPED_TRACE(step.at.count());
      auto change = monitor_step(a, T0 + step.at, s.markers, s.marker_in_answer);
      ASSERT_EQ(change.has_value(), step.reported.has_value()) << (change ? change->status : "");
      if (change) {
        EXPECT_EQ(change->status, *step.reported);
        if (step.silence_ms) {
          EXPECT_EQ(change->silence_ms, *step.silence_ms);
        }
      }
    }
    EXPECT_EQ(a.status, s.final_status);
    EXPECT_EQ(a.busy_since.has_value(), s.busy_at_end);
  }
}

// New input after a 120-s give-up opens a new busy period, which reports "working" again.
TEST(ActivityMonitor, NewInputAfterTheGiveUpWorksAgain) {
  AgentActivity a = activity("...", milliseconds(0), milliseconds(0), "working");
  ASSERT_EQ(monitor_step(a, T0 + seconds(120), kNoMarkers)->status, "wait_input");
  a.busy_since = T0 + seconds(130);
  auto change = monitor_step(a, T0 + seconds(130) + milliseconds(500), kNoMarkers);
  ASSERT_TRUE(change);
  EXPECT_EQ(change->status, "working");
}

TEST(ActivityMonitor, PromptSeen) {
  const std::string x148(148, 'x');
  struct Case {
    const char* name;
    std::string tail;
    bool seen;
  };
  const Case cases[] = {
      {"marker anywhere in the tail", "\u276F type here", true},
      {"second marker", "prompt> ", true},
      {"no marker", "working...", false},
      {"marker, spaces and a line feed at the end", "ok\n\u276F   \n", true},
      {"marker then Unicode white space", "ok\n\u276F\u3000\u00A0", true},
      // "> " trimmed is ">", which is no marker; the tail still holds "> ".
      {"trailing blank of a marker is part of it", std::string(160, 'x') + ">   ", true},
      {"marker only at the start, beyond the last 150 bytes", "\u276F" + std::string(151, 'x'), false},
      {"marker exactly 150 bytes from the end", "\u276F" + std::string(147, 'x'), true},
      {"151 bytes, the cut inside the marker: the tail starts after it", "\u276F" + x148, false},
      {"152 bytes, the cut inside the marker", "x\u276F" + x148, false},
      {"suffix test reaches beyond the tail",
       "\u276F" + std::string(180, ' ') + "\r\n", true},
      {"marker followed by other text beyond the tail", "\u276F" + std::string(180, ' ') + "x", false},
      {"empty tail", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(prompt_seen(c.tail, kClaudeMarkers), c.seen);
  }
  EXPECT_FALSE(prompt_seen("\u276F ", kNoMarkers));
}

// A tail cut by bytes would start with the last bytes of a character. U+2726 is E2 9C A6:
// a marker made of its last two bytes is found only in such a tail.
TEST(ActivityMonitor, TailNeverStartsInsideACharacter) {
  const std::vector<std::string> partial = {"\x9C\xA6"};
  EXPECT_FALSE(prompt_seen("\u2726" + std::string(148, 'x'), partial));
}

// Gemini CLI draws "✦" before its answer, then redraws its input box and footer below it:
// the tail never held the marker again and the pane stayed "working" for 120 s after every
// answer.
TEST(ActivityMonitor, AMarkerPrintedSinceTheBusyPeriodBeganIsLookedForOnlyWhenTheTailLacksIt) {
  AgentActivity a = activity("box and footer", milliseconds(0), milliseconds(-3000), "working");
  struct Case {
    const char* name;
    std::function<void(AgentActivity&)> change;
    std::vector<std::string> markers;
    milliseconds at;
    bool needed;
  } cases[] = {
      {"busy, silent, no marker in the tail", [](auto&) {}, kGeminiMarkers, milliseconds(1201), true},
      {"not yet silent for 1201 ms", [](auto&) {}, kGeminiMarkers, milliseconds(1200), false},
      {"the tail holds the marker", [](auto& x) { x.output_tail = "\u2726 hi"; }, kGeminiMarkers, seconds(2), false},
      {"no busy period", [](auto& x) { x.busy_since.reset(); }, kGeminiMarkers, seconds(2), false},
      {"a tool without markers", [](auto&) {}, kNoMarkers, seconds(2), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AgentActivity x = a;
    c.change(x);
    EXPECT_EQ(answer_scan_needed(x, T0 + c.at, c.markers), c.needed);
  }
}

TEST(ActivityMonitor, AnswerShowsMarker) {
  struct Case {
    const char* name;
    std::string output;
    bool seen;
  } cases[] = {
      {"drawn in colour", "\x1b[97m\u2726 hello\x1b[39m\r\n\x1b[2K box", true},
      {"only in the window title, which is not drawn", "\x1b]0;\u2726  Working\u2026 (work)\x07\x1b[4B spinner", false},
      {"not at all", "\x1b[2K> say hello\r\n", false},
      {"nothing printed", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answer_shows_marker(c.output, kGeminiMarkers), c.seen);
  }
  EXPECT_FALSE(answer_shows_marker("\u2726", kNoMarkers));
}

TEST(ActivityMonitor, OnlyASessionWaitingForInputOpensABusyPeriodUnlessRestarted) {
  AgentActivity waiting = activity("", milliseconds(0), std::nullopt);
  open_busy_period(waiting, T0, 7, BusyPeriod::IfWaiting);
  EXPECT_EQ(waiting.busy_since, T0);
  EXPECT_EQ(waiting.busy_output_from, 7u);
  AgentActivity working = activity("", milliseconds(0), milliseconds(-5000), "working");
  open_busy_period(working, T0, 7, BusyPeriod::IfWaiting);
  EXPECT_EQ(working.busy_since, T0 - seconds(5));
  open_busy_period(working, T0, 9, BusyPeriod::New);
  EXPECT_EQ(working.busy_since, T0);
  EXPECT_EQ(working.busy_output_from, 9u);
}

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(TASVEN_TEST_FIXTURES) + "/agent_screens/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The monitor thread on what Gemini CLI 0.61.0 printed while it answered "say hello"
// (tests/fixtures/agent_screens/gemini.out from `typed_at` on), kept as the emitter keeps it.
TEST(ActivityMonitor, AGeminiPaneIsSeenWaitingAfterItsAnswer) {
  const std::string out = fixture("gemini.out");
  const size_t typed_at = nlohmann::json::parse(fixture("gemini.json"))["typed_at"];
  for (bool answer_in_period : {true, false}) {
    SCOPED_TRACE(answer_in_period ? "the answer came in the busy period" : "only a redraw came in it");
    auto app = std::make_shared<test::FakeApp>();
    auto alive = std::make_shared<std::atomic<bool>>(true);
    auto record = std::make_shared<util::Guarded<AgentActivity>>();
    auto buffer = std::make_shared<util::Guarded<OutputBuffer>>();
    size_t busy_from = 0;
    {
      auto b = buffer->lock();
      (*b)->append(out.substr(0, typed_at));
      busy_from = (*b)->appended;
      const std::string answer = out.substr(typed_at);
      for (size_t at = 0; at < answer.size(); at += 700) (*b)->append(answer.substr(at, 700));
      // A redraw of the footer alone, as after a resize.
      if (!answer_in_period) busy_from = (*b)->appended;
      (*b)->append("\x1b[4A\x1b[2K footer\r\n");
    }
    {
      auto a = record->lock();
      (*a)->output_tail = util::strip_escapes_tail(out, 200);
      ASSERT_FALSE(prompt_seen((*a)->output_tail, kGeminiMarkers)) << (*a)->output_tail;
      // Not yet "working": the first cycle that keeps the busy period open reports it.
      (*a)->status = "wait_input";
      (*a)->last_output_at = Clock::now() - seconds(2);
      (*a)->busy_since = Clock::now() - seconds(3);
      (*a)->busy_output_from = busy_from;
    }
    std::thread monitor(activity_monitor_thread,
                        MonitorParts{app, "T::pane-2", kGeminiMarkers, {}, "gemini", alive, record, buffer});
    const auto decided = [&] { return !(*record->lock())->busy_since.has_value() || !app->emitted().empty(); };
    EXPECT_TRUE(test::wait_until(decided, std::chrono::seconds(10)));
    auto events = app->emitted();
    if (answer_in_period) {
      EXPECT_FALSE((*record->lock())->busy_since.has_value());
      EXPECT_EQ((*record->lock())->status, "wait_input");
      EXPECT_TRUE(events.empty()) << events[0].payload_json;
    } else {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_NE(events[0].payload_json.find("\"working\""), std::string::npos) << events[0].payload_json;
    }
    alive->store(false);
    monitor.join();
  }
}

TEST(ActivityMonitor, EachAgentsEventsHaveTheirKind) {
  using Kind = AgentReport::Kind;
  const struct {
    const char* event;
    Kind kind;
  } cases[] = {
      {"SessionStart", Kind::SessionStarted}, {"UserPromptSubmit", Kind::TurnBegan}, {"BeforeAgent", Kind::TurnBegan},
      {"Stop", Kind::TurnEnded},              {"StopFailure", Kind::TurnEnded},     {"AfterAgent", Kind::TurnEnded},
      {"PreToolUse", Kind::StepBegan},        {"BeforeTool", Kind::StepBegan},      {"PostToolUse", Kind::StepEnded},
      {"AfterTool", Kind::StepEnded},         {"Notification", Kind::Other},        {"agent-turn-complete", Kind::Other},
      {"stop", Kind::Other},                  {"", Kind::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(report_kind(c.event), c.kind) << c.event;
}

AgentReport report(AgentReport::Kind kind, std::string session = "", std::string turn = "", std::string prompt = "",
                   std::optional<std::string> answer = std::nullopt, std::string source = "") {
  return AgentReport{kind, std::move(session), std::move(source), std::move(turn), std::move(prompt), std::move(answer)};
}

// What is left of each turn once the reports are noted: its request, its answer ("" for none)
// and whether it ended.
struct Left {
  std::string prompt;
  std::string answer;
  bool ended;
  bool operator==(const Left&) const = default;
};
std::vector<Left> left_of(const AgentActivity& a) {
  std::vector<Left> out;
  for (const auto& t : a.turns) out.push_back({t.request, t.answer.value_or(""), t.ended_at.has_value()});
  return out;
}

// Reports arrive each on a connection of its own, and an end closed the newest open turn: a late
// end of one turn closed the next with the earlier answer. An end that found no turn was a turn
// of its own, counted from its end.
TEST(ActivityMonitor, AnEndClosesTheTurnItBelongsToAndNoOther) {
  using K = AgentReport::Kind;
  const struct {
    const char* name;
    std::vector<AgentReport> reports;
    std::vector<Left> left;
    std::string status;
  } cases[] = {
      {"a start and its end", {report(K::TurnBegan, "s", "", "say hi"), report(K::TurnEnded, "s", "", "", "hi")},
       {{"say hi", "hi", true}}, "wait_input"},
      {"a late end, by its turn id, after the next start",
       {report(K::TurnBegan, "s", "t1", "one"), report(K::TurnBegan, "s", "t2", "two"),
        report(K::TurnEnded, "s", "t1", "", "answer one")},
       {{"one", "answer one", true}, {"two", "", false}}, "working"},
      {"an end with a turn id no turn has", {report(K::TurnBegan, "s", "t1", "one"), report(K::TurnEnded, "s", "t9")},
       {{"one", "", false}}, "working"},
      {"a late end, by its request, after the next start",
       {report(K::TurnBegan, "s", "", "one"), report(K::TurnBegan, "s", "", "two"),
        report(K::TurnEnded, "s", "", "one", "answer one")},
       {{"one", "answer one", true}, {"two", "", false}}, "working"},
      {"an end without a turn id or request closes the newest open turn",
       {report(K::TurnBegan, "s", "", "one"), report(K::TurnBegan, "s", "", "two"), report(K::TurnEnded, "s")},
       {{"one", "", false}, {"two", "", true}}, "wait_input"},
      {"an end with no open turn is no turn", {report(K::TurnEnded, "s", "", "one", "hi")}, {}, "wait_input"},
      {"an end does not close a turn twice",
       {report(K::TurnBegan, "s", "t1", "one"), report(K::TurnEnded, "s", "t1", "", "first"),
        report(K::TurnEnded, "s", "t1", "", "second")},
       {{"one", "first", true}}, "wait_input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AgentActivity a = activity("", milliseconds(0), std::nullopt);
    milliseconds at(0);
    for (auto r : c.reports) note_agent_report(a, std::move(r), T0 + (at += milliseconds(100)));
    EXPECT_EQ(left_of(a), c.left);
    EXPECT_EQ(a.status, c.status);
  }
  // Only the newest turns are kept.
  AgentActivity a;
  for (int i = 0; i < 40; ++i) note_agent_report(a, report(K::TurnBegan, "s", "", std::to_string(i)), T0 + seconds(i));
  ASSERT_EQ(a.turns.size(), AgentActivity::kReportedTurns);
  EXPECT_EQ(a.turns.back().request, "39");
}

// An agent started inside a pane (a `claude` run from its shell) inherits the pane's variables
// and reported as the pane: its turns buried the pane's own turn, which then never closed.
TEST(ActivityMonitor, OnlyThePanesOwnSessionDecidesItsTurnsAndStatus) {
  using K = AgentReport::Kind;
  const struct {
    const char* name;
    std::vector<AgentReport> reports;
    std::vector<bool> counted;
    std::vector<Left> left;
    std::string status;
  } cases[] = {
      {"a nested session's turn leaves the pane's open turn alone",
       {report(K::SessionStarted, "own", "", "", std::nullopt, "startup"), report(K::TurnBegan, "own", "", "task"),
        report(K::SessionStarted, "nested", "", "", std::nullopt, "startup"), report(K::TurnBegan, "nested", "", "x"),
        report(K::TurnEnded, "nested", "", "", "y")},
       {true, true, false, false, false}, {{"task", "", false}}, "working"},
      {"a nested session cannot end the pane's turn",
       {report(K::TurnBegan, "own", "", "task"), report(K::TurnEnded, "nested", "", "", "forged")},
       {true, false}, {{"task", "", false}}, "working"},
      {"the pane's agent starting over after /clear",
       {report(K::TurnBegan, "own", "", "task"), report(K::SessionStarted, "new", "", "", std::nullopt, "clear"),
        report(K::TurnBegan, "new", "", "next"), report(K::TurnEnded, "new", "", "", "done")},
       {true, true, true, true}, {{"next", "done", true}}, "wait_input"},
      {"a nested session's own start is not a start over",
       {report(K::TurnBegan, "own", "", "task"), report(K::SessionStarted, "nested", "", "", std::nullopt, "startup"),
        report(K::TurnEnded, "own", "", "", "done")},
       {true, false, true}, {{"task", "done", true}}, "wait_input"},
      {"reports that name no session count while the pane's agent has named none",
       {report(K::TurnBegan, "", "", "task"), report(K::TurnEnded, "", "", "", "done")},
       {true, true}, {{"task", "done", true}}, "wait_input"},
      {"a report that names no session cannot end the turn of a pane whose agent named its own",
       {report(K::TurnBegan, "own", "", "task"), report(K::TurnEnded, "", "", "", "FORGED"),
        report(K::SessionStarted, "", "", "", std::nullopt, "clear")},
       {true, false, false}, {{"task", "", false}}, "working"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AgentActivity a = activity("", milliseconds(0), std::nullopt);
    std::vector<bool> counted;
    milliseconds at(0);
    for (auto r : c.reports) counted.push_back(note_agent_report(a, std::move(r), T0 + (at += milliseconds(100))).counted);
    EXPECT_EQ(counted, c.counted);
    EXPECT_EQ(left_of(a), c.left);
    EXPECT_EQ(a.status, c.status);
  }
}

// A hand-over sent while Gemini CLI started was typed into an input box that did not read it
// yet, and the start-up banner came back as the answer.
TEST(ActivityMonitor, AnAgentIsReadyOnceItReportsItsStartOrATurn) {
  using K = AgentReport::Kind;
  for (auto kind : {K::SessionStarted, K::TurnBegan}) {
    AgentActivity a;
    a.ready = false;
    note_agent_report(a, report(kind, "s"), T0);
    EXPECT_TRUE(a.ready);
  }
  AgentActivity nested;
  nested.ready = false;
  nested.own_session = "own";
  note_agent_report(nested, report(K::SessionStarted, "nested", "", "", std::nullopt, "startup"), T0);
  EXPECT_FALSE(nested.ready) << "a nested agent's start says nothing of the pane's";
  AgentActivity late;
  late.started_at = T0;
  EXPECT_FALSE(start_limit_passed(late, T0 + kStartLimit - milliseconds(1)));
  EXPECT_TRUE(start_limit_passed(late, T0 + kStartLimit));
}

// What each CLI drew before it took its first text (the recorded screens, up to `typed_at`)
// shows its ready markers; the monitor finds them in the output, also split across entries.
TEST(ActivityMonitor, TheMonitorSeesEachAgentDrawItsPrompt) {
  for (const char* tool : {"claude", "codex", "gemini"}) {
    SCOPED_TRACE(tool);
    const std::string out = fixture(std::string(tool) + ".out");
    const size_t typed_at = nlohmann::json::parse(fixture(std::string(tool) + ".json"))["typed_at"];
    const auto& markers = ready_markers(std::string(tool));
    ASSERT_FALSE(markers.empty());
    EXPECT_TRUE(answer_shows_marker(std::string_view(out).substr(0, typed_at), markers));

    auto app = std::make_shared<test::FakeApp>();
    auto alive = std::make_shared<std::atomic<bool>>(true);
    auto record = std::make_shared<util::Guarded<AgentActivity>>();
    auto buffer = std::make_shared<util::Guarded<OutputBuffer>>();
    (*record->lock())->ready = false;
    (*record->lock())->started_at = Clock::now();
    std::thread monitor(activity_monitor_thread,
                        MonitorParts{app, "T::pane-2", {}, markers, std::string(tool), alive, record, buffer});
    // Cut inside the first marker drawn in one piece, if any: the monitor reads the first part
    // alone, then the rest.
    size_t cut = typed_at;
    for (const auto& m : markers) cut = std::min(cut, out.find(m) == std::string::npos ? cut : out.find(m) + 3);
    (*buffer->lock())->append(out.substr(0, cut));
    if (cut < typed_at) {
      std::this_thread::sleep_for(milliseconds(1200));
      EXPECT_FALSE((*record->lock())->ready);
      (*buffer->lock())->append(out.substr(cut, typed_at - cut));
    }
    EXPECT_TRUE(test::wait_until([&] { return (*record->lock())->ready; }, seconds(10)));
    alive->store(false);
    monitor.join();
  }
}

// An agent's own report of a turn's start or end sets its status at once, and from its first
// reported start its turns decide its status: the busy period and the prompt say nothing then.
TEST(ActivityMonitor, StatusFollowsTheAgentsReports) {
  using K = AgentReport::Kind;
  const std::string prompt = "\u276F ";
  // Input opens a busy period the monitor sees; the agent's start and end follow.
  AgentActivity a = activity("thinking", milliseconds(-10000), std::nullopt);
  open_busy_period(a, T0, 1, BusyPeriod::IfWaiting);
  EXPECT_EQ(monitor_step(a, T0 + milliseconds(500), kClaudeMarkers)->status, "working");
  EXPECT_FALSE(note_agent_report(a, report(K::TurnBegan, "s", "", "task"), T0 + seconds(1)).change);
  a.output_tail = prompt;
  // Silent 5 s with its prompt on the screen (a hook running): still at work.
  EXPECT_FALSE(monitor_step(a, T0 + seconds(6), kClaudeMarkers));
  EXPECT_EQ(note_agent_report(a, report(K::TurnEnded, "s"), T0 + seconds(7)).change->status, "wait_input");
  // The next input opens a busy period, which says nothing for an agent that reports its turns.
  open_busy_period(a, T0 + seconds(8), 2, BusyPeriod::IfWaiting);
  EXPECT_FALSE(monitor_step(a, T0 + seconds(9), kClaudeMarkers));
  EXPECT_EQ(note_agent_report(a, report(K::TurnBegan, "s", "", "next"), T0 + seconds(9)).change->status, "working");
  // A turn whose end report is lost holds the status only while the agent prints.
  a.last_output_at = T0 + seconds(10);
  EXPECT_FALSE(monitor_step(a, T0 + seconds(25), kClaudeMarkers));
  EXPECT_EQ(monitor_step(a, T0 + seconds(25) + milliseconds(1), kClaudeMarkers)->status, "wait_input");
}

// Stopped with Ctrl+C 3 s into a turn, Claude Code and Codex reported no end of it and were
// listed busy for 15 s while their screens showed the prompt. A key that may stop a turn is
// kept pending while the agent is at work; the screen it was pressed over settles it (a stop
// ends the turn and the busy period as of the key), and so does the agent's own stop line after
// it. Judged by the keys alone, a Ctrl+C after Up and Down (the box's text unknown to them) was
// no stop, and an Esc that only closed a completion menu was one.
TEST(ActivityMonitor, AKeyThatMayStopATurnIsSettledByTheScreenItWasPressedOver) {
  using K = AgentReport::Kind;
  const struct {
    const char* name;
    std::optional<std::string> tool;
    std::string keys;
    std::optional<StopKey> key;
  } cases[] = {
      {"Claude Code, Esc", "claude", "\x1b", StopKey::Esc},
      {"Claude Code, Ctrl+C", "claude", "\x03", StopKey::CtrlC},
      {"Gemini CLI, Esc", "gemini", "\x1b", StopKey::Esc},
      {"Codex, Ctrl+C", "codex", "\x03", StopKey::CtrlC},
      {"a cursor key is no Esc", "claude", "\x1b[A", std::nullopt},
      {"Alt+Backspace is no Esc", "codex", "\x1b\x7f", std::nullopt},
      {"Ctrl+C with other keys is typing", "claude", "a\x03", std::nullopt},
      {"a shell's Ctrl+C stops no agent", std::nullopt, "\x03", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stop_key_of(c.tool, c.keys), c.key);
    for (const bool stops : {true, false}) {
      SCOPED_TRACE(stops ? "the screen says it stopped" : "the screen says it did not");
      AgentActivity a = activity("", milliseconds(0), std::nullopt);
      open_busy_period(a, T0, 1, BusyPeriod::New);
      note_agent_report(a, report(K::TurnBegan, "s", "", "say hello"), T0 + milliseconds(100));
      note_user_keys(a, c.tool, c.keys, 7, T0 + seconds(3));
      EXPECT_FALSE(a.stopped_at) << "pending until settled";
      ASSERT_EQ(a.stop_key.has_value(), c.key.has_value());
      if (!c.key) continue;
      EXPECT_EQ(a.stop_key->output_from, 7u);
      EXPECT_EQ(settle_stop_key(a, T0 + seconds(3), stops), stops);
      EXPECT_EQ(a.stopped_at, stops ? std::optional(T0 + seconds(3)) : std::nullopt);
      EXPECT_EQ(a.busy_since.has_value(), !stops);
      EXPECT_EQ(left_of(a), (std::vector<Left>{{"say hello", "", stops}}));
      monitor_step(a, T0 + seconds(3) + milliseconds(500), kClaudeMarkers);
      EXPECT_EQ(a.status, stops ? "wait_input" : "working");
      // A stop is settled once: a later reading of the same key changes nothing.
      if (stops) EXPECT_FALSE(settle_stop_key(a, T0 + seconds(3), true));
    }
  }
  // Keys at no work are no stop key; a newer key replaces the one a reading was asked for.
  AgentActivity idle = activity("", milliseconds(0), std::nullopt);
  note_user_keys(idle, "claude", "\x1b", 0, T0);
  EXPECT_FALSE(idle.stop_key);
  AgentActivity a = activity("", milliseconds(0), milliseconds(0));
  note_user_keys(a, "gemini", "\x1b", 1, T0 + seconds(1));
  note_user_keys(a, "gemini", "\x03", 2, T0 + seconds(2));
  EXPECT_FALSE(settle_stop_key(a, T0 + seconds(1), true));
  EXPECT_TRUE(a.busy_since);
  EXPECT_TRUE(settle_stop_key(a, T0 + seconds(2), true));
}

// A CLI drawing no spinner (a reduced-motion or screen-reader setting) that ran a step silent
// for over 15 s was listed idle and its hand-over "completed": only its output counted as work.
// Its own reports of the steps count too: a step begun and not ended holds its turn at work (up
// to a tool's longest run); a step's end or a notification counts as output would. Another
// session's reports (an agent started inside the pane) count for nothing.
TEST(ActivityMonitor, TheAgentsReportsOfItsStepsCountAsItsWork) {
  using K = AgentReport::Kind;
  const struct {
    const char* name;
    std::vector<std::pair<AgentReport, seconds>> steps;  // reported that long after the turn began
    seconds now;                                         // after the turn began; its last output at 1 s
    std::string status;
  } cases[] = {
      {"no step, silent past 15 s", {}, seconds(20), "wait_input"},
      {"a step begun, silent 19 s", {{report(K::StepBegan, "s"), seconds(2)}}, seconds(20), "working"},
      {"a step begun and ended, silent 10 s since",
       {{report(K::StepBegan, "s"), seconds(2)}, {report(K::StepEnded, "s"), seconds(10)}}, seconds(20), "working"},
      {"a step ended, silent past 15 s since",
       {{report(K::StepBegan, "s"), seconds(2)}, {report(K::StepEnded, "s"), seconds(4)}}, seconds(20), "wait_input"},
      {"a notification 5 s ago", {{report(K::Other, "s"), seconds(15)}}, seconds(20), "working"},
      {"a step begun past a tool's longest run", {{report(K::StepBegan, "s"), seconds(2)}}, seconds(603), "wait_input"},
      {"another session's step", {{report(K::StepBegan, "other"), seconds(2)}}, seconds(20), "wait_input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AgentActivity a = activity("", seconds(1), std::nullopt);
    note_agent_report(a, report(K::TurnBegan, "s", "", "build it"), T0);
    for (const auto& [r, at] : c.steps) note_agent_report(a, r, T0 + at);
    EXPECT_EQ(reported_status(a, T0 + c.now), c.status);
  }
  // The turn's end, or a stop, ends its step.
  AgentActivity a = activity("", seconds(1), std::nullopt);
  note_agent_report(a, report(K::TurnBegan, "s", "", "build it"), T0);
  note_agent_report(a, report(K::StepBegan, "s"), T0 + seconds(2));
  note_agent_report(a, report(K::TurnEnded, "s"), T0 + seconds(3));
  note_agent_report(a, report(K::TurnBegan, "s", "", "next"), T0 + seconds(4));
  EXPECT_EQ(reported_status(a, T0 + seconds(20)), "wait_input");
  note_agent_report(a, report(K::StepBegan, "s"), T0 + seconds(21));
  note_stopped_turn(a, T0 + seconds(22));
  EXPECT_FALSE(a.step_open_since);
  // Claude Code's question to its user is a step that the user's Esc turns down, with no report of
  // its end: the pane was held "at work" for the step's longest run after the question was gone.
  note_agent_report(a, report(K::TurnBegan, "s", "", "ask me first"), T0 + seconds(30));
  note_agent_report(a, report(K::StepBegan, "s"), T0 + seconds(31));
  note_user_keys(a, std::string("claude"), "\x1b", 0, T0 + seconds(32));
  EXPECT_EQ(reported_status(a, T0 + seconds(50)), "wait_input");
}

// Codex on a busy core at times runs none of its hooks for a turn: its start never reported, a
// stop key in it was not kept, its stop line never read, and a hand-over stopped there came back
// "completed". The request that opened a busy period after the newest reported turn began is
// work under way while the agent prints; a period older than that turn, or one whose agent fell
// silent past the lost-end rule, is none. A key in it is left to the agent's stop line: the
// screen it was pressed over cannot tell a turn under way from one ended unseen.
TEST(ActivityMonitor, AStopKeyCountsInATurnWhoseStartWasNeverReported) {
  using K = AgentReport::Kind;
  const struct {
    const char* name;
    milliseconds enter;        // the busy period's start, after T0
    milliseconds last_output;  // after T0
    milliseconds key;          // after T0
    bool kept;
  } cases[] = {
      {"an Enter after the last reported turn, the agent printing", seconds(20), seconds(22), seconds(23), true},
      {"the same, silent 15 s at the key", seconds(20), seconds(22), seconds(37), true},
      {"the same, silent past 15 s at the key", seconds(20), seconds(22), seconds(37) + milliseconds(1), false},
      {"the period of the reported turn, which ended", seconds(0), seconds(22), seconds(23), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AgentActivity a = activity("", c.last_output, std::nullopt);
    open_busy_period(a, T0, 1, BusyPeriod::New);
    note_agent_report(a, report(K::TurnBegan, "s", "", "earlier"), T0 + milliseconds(100));
    note_agent_report(a, report(K::TurnEnded, "s"), T0 + seconds(5));
    open_busy_period(a, T0 + c.enter, 9, BusyPeriod::New);
    note_user_keys(a, "codex", "\x1b", 12, T0 + c.key);
    ASSERT_EQ(a.stop_key.has_value(), c.kept);
    if (!c.kept) continue;
    // The agent may have ended that turn unseen: only its stop line tells a stop.
    EXPECT_TRUE(a.stop_key->judged);
    EXPECT_EQ(a.stop_key->output_from, 12u);
  }
}

// The stop line was matched anywhere in the output of a turn: a Codex answer that quoted
// "Conversation interrupted" ended its hand-over "interrupted". It counts now only on a row of
// its own, the CLI's glyph before it, as each CLI draws it (recorded); the words quoted in a
// request or an answer have other text before them on their row.
TEST(Interruption, TheStopLineCountsOnlyOnARowOfItsOwn) {
  const struct {
    const char* name;
    const char* tool;
    std::string output;
    bool drawn;
  } cases[] = {
      {"Claude Code's line", "claude", "\x1b[2K  \xe2\x8e\xbf  Interrupted \xc2\xb7 What should Claude do instead?\r\n", true},
      {"Codex's line, its blanks skipped over", "codex",
       "\x1b[1m\xe2\x96\xa0\x1b[0m Conversation\x1b[1Cinterrupted - use /feedback if something went wrong\r\n", true},
      {"Gemini CLI's line", "gemini", "\xe2\x84\xb9 Request cancelled.\r\n", true},
      {"the line at a cursor position, the row ended by a cursor move", "codex",
       "\x1b[12;1H\xe2\x96\xa0 Conversation interrupted\x1b[13;1H\xe2\x80\xba ", true},
      {"the glyph and the words drawn apart on one row, the cursor moved between them", "codex",
       "\x1b[12;1H\xe2\x96\xa0\x1b[12;3HConversation interrupted\x1b[13;1H", true},
      {"the line without its end yet", "gemini", "\x1b[2K\xe2\x84\xb9 Request cancelled.", true},
      {"Codex's request echo quoting it", "codex",
       "\xe2\x80\xba answer with: The server log shows \"Conversation interrupted\" twice, then the retry went through.\r\n",
       false},
      {"Codex's answer quoting it", "codex",
       "\xe2\x80\xa2 The server log shows \"Conversation interrupted\" twice, then the retry went through.\r\n", false},
      {"an answer row that a wrap begins with the words, no glyph", "codex",
       "\xe2\x80\xa2 The log shows\r\n  Conversation interrupted twice\r\n", false},
      {"the words drawn into a row's middle, the row begun before", "codex",
       "\x1b[5;1H\xe2\x80\xa2 The log shows \x1b[5;17HConversation interrupted", false},
      {"Claude Code's answer quoting it", "claude",
       "\xe2\x8f\xba The dialog asked \"What should Claude do instead?\" and waited.\r\n", false},
      {"Claude Code's request quoting its whole line", "claude",
       "\xe2\x9d\xaf \xe2\x8e\xbf  Interrupted \xc2\xb7 What should Claude do instead?\r\n", false},
      {"Gemini CLI's answer quoting it", "gemini", "\xe2\x9c\xa6 The job said Request cancelled. and stopped.\r\n", false},
      {"Gemini CLI's request quoting it", "gemini", "> Request cancelled.\r\n", false},
      {"a window title is not drawn", "gemini", "\x1b]0;\xe2\x84\xb9 Request cancelled.\x07> \r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto line = stop_line(std::string(c.tool));
    ASSERT_TRUE(line);
    EXPECT_EQ(stop_line_drawn(c.output, *line), c.drawn);
  }
  EXPECT_FALSE(stop_line(std::string("terminal")));
  // As a screen shows them: a row of its own, blanks aside.
  const auto codex = *stop_line(std::string("codex"));
  EXPECT_TRUE(stop_line_shown({"\xe2\x80\xba say hello", "", "\xe2\x96\xa0 Conversation interrupted - use /feedback"}, codex));
  EXPECT_FALSE(stop_line_shown({"\xe2\x80\xa2 The log shows \"Conversation interrupted\" twice"}, codex));
}

// Each agent draws a line of its own once its turn was stopped. The monitor ends the turn it
// finds that line in after a stop key of the user (also cut across two entries, also after an
// answer that quoted it), not for the line of an earlier stop, and not for an answer that quotes
// it. A line drawn with no stop key before it (an older stop line a repaint drew again, or one
// the keys did not show) is left for the screen to settle: noted, no stop.
TEST(ActivityMonitor, TheMonitorSeesEachAgentDrawThatItsTurnWasStopped) {
  using K = AgentReport::Kind;
  const struct {
    const char* tool;
    std::string drawn;
    std::string quoted;
  } cases[] = {
      {"claude", "\x1b[2K  \xe2\x8e\xbf  Interrupted \xc2\xb7 What should Claude do instead?\r\n",
       "\xe2\x8f\xba It asked \"Interrupted \xc2\xb7 What should Claude do instead?\"\r\n"},
      // Its blanks skipped over where the screen already held them, as Codex redraws.
      {"codex", "\x1b[1m\xe2\x96\xa0\x1b[0m Conversation\x1b[1Cinterrupted - use /feedback if something went wrong\r\n",
       "\xe2\x80\xa2 The server log shows \"Conversation interrupted\" twice.\r\n"},
      {"gemini", "\xe2\x84\xb9 Request cancelled.\r\n", "\xe2\x9c\xa6 It said Request cancelled. twice\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    auto app = std::make_shared<test::FakeApp>();
    auto alive = std::make_shared<std::atomic<bool>>(true);
    auto record = std::make_shared<util::Guarded<AgentActivity>>();
    auto buffer = std::make_shared<util::Guarded<OutputBuffer>>();
    (*buffer->lock())->append("an earlier turn\r\n" + c.drawn);
    {
      auto a = record->lock();
      note_agent_report(**a, report(K::TurnBegan, "s", "", "say hello"), Clock::now());
      (*a)->last_output_at = Clock::now();
    }
    std::thread monitor(activity_monitor_thread, MonitorParts{app, "T::pane-2", {}, {}, std::string(c.tool), alive,
                                                              record, buffer});
    std::this_thread::sleep_for(milliseconds(1200));
    EXPECT_FALSE((*record->lock())->stopped_at) << "the line of an earlier stop";
    EXPECT_FALSE((*record->lock())->stop_line_at) << "the line of an earlier stop";
    (*buffer->lock())->append(c.quoted);
    std::this_thread::sleep_for(milliseconds(700));
    EXPECT_FALSE((*record->lock())->stop_line_at) << "a quote";
    // The user's stop key, then the line cut across two entries.
    {
      auto a = record->lock();
      note_user_keys(**a, std::string(c.tool), "\x1b", next_output_entry(*buffer), Clock::now());
    }
    const size_t cut = c.drawn.size() / 2;
    (*buffer->lock())->append("working\r\n" + c.drawn.substr(0, cut));
    std::this_thread::sleep_for(milliseconds(700));
    (*buffer->lock())->append(c.drawn.substr(cut));
    (*record->lock())->last_output_at = Clock::now();
    EXPECT_TRUE(test::wait_until([&] { return (*record->lock())->status == "wait_input"; }, seconds(2)));
    EXPECT_TRUE((*record->lock())->stopped_at);
    EXPECT_FALSE((*record->lock())->stop_line_at);
    EXPECT_EQ(left_of(**record->lock()), (std::vector<Left>{{"say hello", "", true}}));
    // The next turn: the line again with no key (a repaint) is only noted.
    {
      auto a = record->lock();
      note_agent_report(**a, report(K::TurnBegan, "s", "", "next"), Clock::now());
      (*a)->last_output_at = Clock::now();
    }
    std::this_thread::sleep_for(milliseconds(700));
    (*buffer->lock())->append("\x1b[2J\x1b[H" + c.drawn);
    EXPECT_TRUE(test::wait_until([&] { return (*record->lock())->stop_line_at.has_value(); }, seconds(2)));
    std::this_thread::sleep_for(milliseconds(700));
    {
      auto a = record->lock();
      EXPECT_EQ((*a)->turns.back().ended_at, std::nullopt) << "a repaint stops nothing by itself";
      // The screen found it no stop: it is settled, and not noted again for the same drawing.
      EXPECT_FALSE(settle_stop_line(**a, *(*a)->stop_line_at, false));
    }
    std::this_thread::sleep_for(milliseconds(1200));
    EXPECT_FALSE((*record->lock())->stop_line_at);
    alive->store(false);
    monitor.join();
  }
}

// A turn whose start Codex never reported: the monitor reads its stop line from the output of
// the busy period the request opened, and ends that period as of the line after the user's key.
TEST(ActivityMonitor, TheMonitorReadsTheStopLineOfATurnWhoseStartWasNeverReported) {
  using K = AgentReport::Kind;
  auto app = std::make_shared<test::FakeApp>();
  auto alive = std::make_shared<std::atomic<bool>>(true);
  auto record = std::make_shared<util::Guarded<AgentActivity>>();
  auto buffer = std::make_shared<util::Guarded<OutputBuffer>>();
  {
    auto a = record->lock();
    note_agent_report(**a, report(K::TurnBegan, "s", "", "earlier"), Clock::now() - seconds(10));
    note_agent_report(**a, report(K::TurnEnded, "s"), Clock::now() - seconds(5));
    open_busy_period(**a, Clock::now(), next_output_entry(*buffer), BusyPeriod::New);
    (*a)->last_output_at = Clock::now();
  }
  // Drawn before the monitor first looks: read from the period's first entry on.
  (*buffer->lock())->append("\xe2\x80\xba say hello\r\n\xe2\x80\xa2 Working (esc to interrupt)\r\n");
  note_user_keys(**record->lock(), std::string("codex"), "\x1b", next_output_entry(*buffer), Clock::now());
  (*buffer->lock())->append("\xe2\x96\xa0 Conversation interrupted - use /feedback\r\n");
  std::thread monitor(activity_monitor_thread,
                      MonitorParts{app, "T::pane-2", {}, {}, std::string("codex"), alive, record, buffer});
  EXPECT_TRUE(test::wait_until([&] { return (*record->lock())->stopped_at.has_value(); }, seconds(2)));
  EXPECT_FALSE((*record->lock())->busy_since);
  alive->store(false);
  monitor.join();
}

// Claude Code stopped before it began to answer draws no stop line: it puts the request back
// into its box. After a stop key the monitor takes the request drawn again for the stop; a
// spinner after the key (an Esc that only closed a menu) is none.
TEST(ActivityMonitor, ClaudeCodeIsSeenPuttingTheRequestBackAfterAStopKey) {
  using K = AgentReport::Kind;
  auto app = std::make_shared<test::FakeApp>();
  auto alive = std::make_shared<std::atomic<bool>>(true);
  auto record = std::make_shared<util::Guarded<AgentActivity>>();
  auto buffer = std::make_shared<util::Guarded<OutputBuffer>>();
  (*buffer->lock())->append("\xe2\x9d\xaf say hello 7\r\n\xe2\x9c\xbb Thinking\xe2\x80\xa6\r\n");
  note_agent_report(**record->lock(), report(K::TurnBegan, "s", "", "say hello 7"), Clock::now());
  std::thread monitor(activity_monitor_thread, MonitorParts{app, "T::pane-1", {}, {}, std::string("claude"), alive,
                                                            record, buffer});
  std::this_thread::sleep_for(milliseconds(700));
  note_user_keys(**record->lock(), std::string("claude"), "\x1b", next_output_entry(*buffer), Clock::now());
  (*buffer->lock())->append("\x1b[2K\xe2\x9c\xbb Thinking\xe2\x80\xa6 (esc to interrupt)");
  std::this_thread::sleep_for(milliseconds(1200));
  EXPECT_FALSE((*record->lock())->stopped_at) << "a spinner is no request put back";
  (*buffer->lock())->append("\x1b[3;1H\x1b[2K\xe2\x9d\xaf say hello\x1b[1C7");
  EXPECT_TRUE(test::wait_until([&] { return (*record->lock())->stopped_at.has_value(); }, seconds(2)));
  EXPECT_EQ(left_of(**record->lock()), (std::vector<Left>{{"say hello 7", "", true}}));
  alive->store(false);
  monitor.join();
}

// A short request was found inside the spinner's word ("hi" in "Thinking") after a Ctrl+C that
// only cleared a draft, and the turn was taken as stopped. The request counts only as all that
// Claude Code's box row holds, a longer one wrapped over the rows under it.
TEST(ActivityMonitor, ClaudeCodesPutBackIsLookedForOnlyOnItsBoxRow) {
  using K = AgentReport::Kind;
  const std::string glyph = "\xe2\x9d\xaf";
  const struct {
    const char* name;
    const char* request;
    std::string drawn;
    bool put_back;
  } cases[] = {
      {"the request inside the spinner's word", "hi", "\x1b[2K\xe2\x9c\xbb Thinking\xe2\x80\xa6 (esc to interrupt)", false},
      {"the request in an answer", "hi", "\x1b[5;1H\xe2\x97\x8f hi there", false},
      {"the request begun in the box, with more after it", "hi", "\x1b[7;1H" + glyph + " hi there", false},
      {"the empty box, the request on the row under it", "hi", "\x1b[7;1H" + glyph + " \r\nhi", false},
      {"the request put back", "hi", "\x1b[7;1H\x1b[2K" + glyph + " hi\x1b[7m \x1b[27m", true},
      {"a long request put back, wrapped", "say hello to the parser",
       "\x1b[7;1H" + glyph + " say hello to\r\n  the\x1b[6Gparser", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto app = std::make_shared<test::FakeApp>();
    auto alive = std::make_shared<std::atomic<bool>>(true);
    auto record = std::make_shared<util::Guarded<AgentActivity>>();
    auto buffer = std::make_shared<util::Guarded<OutputBuffer>>();
    (*buffer->lock())->append(glyph + " " + c.request + "\r\n");
    note_agent_report(**record->lock(), report(K::TurnBegan, "s", "", c.request), Clock::now());
    std::thread monitor(activity_monitor_thread, MonitorParts{app, "T::pane-1", {}, {}, std::string("claude"), alive,
                                                              record, buffer});
    note_user_keys(**record->lock(), std::string("claude"), "\x03", next_output_entry(*buffer), Clock::now());
    (*buffer->lock())->append(c.drawn);
    if (c.put_back) {
      EXPECT_TRUE(test::wait_until([&] { return (*record->lock())->stopped_at.has_value(); }, seconds(2)));
    } else {
      std::this_thread::sleep_for(milliseconds(700));
      EXPECT_FALSE((*record->lock())->stopped_at);
    }
    alive->store(false);
    monitor.join();
  }
}

// After a start over (/clear) erased the open turns, the agent reported no turn and the busy
// period of the last hand-over's Enter held it "working" until the monitor gave up, 120 s on.
TEST(ActivityMonitor, AStartOverClosesTheBusyPeriod) {
  using K = AgentReport::Kind;
  AgentActivity a = activity("", milliseconds(0), std::nullopt);
  note_agent_report(a, report(K::SessionStarted, "own", "", "", std::nullopt, "startup"), T0);
  open_busy_period(a, T0 + seconds(1), 1, BusyPeriod::New);
  note_agent_report(a, report(K::TurnBegan, "own", "", "task"), T0 + seconds(1));
  note_agent_report(a, report(K::SessionStarted, "new", "", "", std::nullopt, "clear"), T0 + seconds(2));
  EXPECT_FALSE(reports_turns(a));
  EXPECT_FALSE(a.busy_since);
  monitor_step(a, T0 + seconds(3), kClaudeMarkers);
  EXPECT_EQ(a.status, "wait_input");
}

}  // namespace
}  // namespace tasven::terminal
