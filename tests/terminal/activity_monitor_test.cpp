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
#include "util/escapes.h"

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
                        MonitorParts{app, "T::pane-2", kGeminiMarkers, "gemini", alive, record, buffer});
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

TEST(ActivityMonitor, TurnReportsMakeTurns) {
  using Kind = TurnReport::Kind;
  AgentActivity a;
  // A start and its end make one turn; the end's answer and, where the start had none, its request.
  note_turn_report(a, {Kind::Began, "", std::nullopt}, T0, 0);
  note_turn_report(a, {Kind::Ended, "say hi", "hi"}, T0 + seconds(2), 0);
  ASSERT_EQ(a.turns.size(), 1u);
  EXPECT_EQ(a.turns[0].began_at, T0);
  EXPECT_EQ(a.turns[0].ended_at, T0 + seconds(2));
  EXPECT_EQ(a.turns[0].prompt, "say hi");
  EXPECT_EQ(a.turns[0].answer, "hi");
  // An end with no open turn (an agent that reports only ends) is a turn of its own.
  note_turn_report(a, {Kind::Ended, "again", "done"}, T0 + seconds(3), 0);
  ASSERT_EQ(a.turns.size(), 2u);
  EXPECT_FALSE(a.turns[1].began_at);
  EXPECT_EQ(a.turns[1].prompt, "again");
  // Only the newest turns are kept.
  for (int i = 0; i < 40; ++i)
    note_turn_report(a, {Kind::Began, std::to_string(i), std::nullopt}, T0 + seconds(4 + i), 0);
  ASSERT_EQ(a.turns.size(), AgentActivity::kReportedTurns);
  EXPECT_EQ(a.turns.back().prompt, "39");
}

TEST(ActivityMonitor, EachAgentsEventsMakeTheirReports) {
  using Kind = TurnReport::Kind;
  const struct {
    const char* event;
    std::optional<Kind> kind;
  } cases[] = {
      {"UserPromptSubmit", Kind::Began},      {"BeforeAgent", Kind::Began},  {"Stop", Kind::Ended},
      {"StopFailure", Kind::Ended},           {"AfterAgent", Kind::Ended},   {"agent-turn-complete", Kind::Ended},
      {"PreToolUse", std::nullopt},           {"Notification", std::nullopt}, {"SessionStart", std::nullopt},
      {"stop", std::nullopt},                 {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    auto report = turn_report_of(c.event, "the request", "the answer");
    ASSERT_EQ(report.has_value(), c.kind.has_value());
    if (!report) continue;
    EXPECT_EQ(report->kind, *c.kind);
    EXPECT_EQ(report->prompt, "the request");
    // A start carries no answer.
    EXPECT_EQ(report->answer, *c.kind == Kind::Ended ? std::optional<std::string>("the answer") : std::nullopt);
  }
}

// What happens to a session, one thing at a time, at chosen instants after T0.
struct Happening {
  // Input: typed into an agent (a busy period opens only at a waiting one); Restart: handed
  // over (it opens anyway); Began, Ended: the agent's reports; Cycle: the monitor.
  enum Kind { Input, Restart, Began, Ended, Cycle } kind;
  milliseconds at;
  std::optional<std::string> reported = std::nullopt;  // the change it gives, if any
};

// An agent's own report of a turn's start or end sets its status at once; the output decides
// only what no report does. Codex reports only ends, and its tail never shows a prompt: it
// stayed "working" until the 120-s rule after every answer.
TEST(ActivityMonitor, StatusFollowsTheAgentsReports) {
  using H = Happening;
  const std::string prompt = "\u276F ";
  const struct {
    const char* name;
    std::string tail;
    std::vector<std::string> markers;
    std::vector<Happening> happenings;
    std::optional<milliseconds> busy_at_end;  // busy_since - T0 at the end
    size_t from_at_end = 0;                   // then busy_output_from: the number of what opened it
  } cases[] = {
      {"an end report ends the busy period at once",
       "thinking",
       kNoMarkers,
       {{H::Input, milliseconds(0)}, {H::Cycle, milliseconds(500), "working"}, {H::Ended, milliseconds(2000), "wait_input"},
        {H::Cycle, milliseconds(2500)}},
       std::nullopt},
      {"an end report before the monitor saw the busy period: nothing to report",
       "thinking",
       kNoMarkers,
       {{H::Input, milliseconds(0)}, {H::Ended, milliseconds(300)}, {H::Cycle, milliseconds(500)}},
       std::nullopt},
      {"a start report opens a busy period when none is open",
       "",
       kNoMarkers,
       {{H::Began, milliseconds(100), "working"}, {H::Cycle, milliseconds(500)}},
       milliseconds(100),
       1},
      {"a start report keeps the busy period the input opened",
       "",
       kNoMarkers,
       {{H::Input, milliseconds(0)}, {H::Began, milliseconds(300), "working"}, {H::Cycle, milliseconds(500)}},
       milliseconds(0),
       1},
      {"a start report replaces a busy period the 120-s rule gave up on",
       "",
       kNoMarkers,
       {{H::Input, milliseconds(0)},
        {H::Cycle, milliseconds(500), "working"},
        {H::Cycle, seconds(120), "wait_input"},
        {H::Began, seconds(130), "working"}},
       seconds(130),
       2},
      {"a hand-over after the instant of an end report keeps its busy period",
       "thinking",
       kNoMarkers,
       {{H::Input, milliseconds(0)}, {H::Cycle, milliseconds(500), "working"}, {H::Restart, milliseconds(2001)},
        {H::Ended, milliseconds(2000)}},
       milliseconds(2001),
       2},
      {"a report breaks a silence: a prompt still shown waits 1201 ms after it",
       prompt,
       kClaudeMarkers,
       {{H::Began, seconds(10), "working"}, {H::Cycle, seconds(11)}, {H::Cycle, milliseconds(11200)},
        {H::Cycle, milliseconds(11201), "wait_input"}},
       std::nullopt},
      {"a start after the turn's end opens the next busy period",
       "",
       kClaudeMarkers,
       {{H::Began, milliseconds(0), "working"}, {H::Ended, seconds(3), "wait_input"}, {H::Began, seconds(4), "working"}},
       seconds(4),
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AgentActivity a = activity(c.tail, milliseconds(-10000), std::nullopt);
    size_t entries = 0;
    for (const auto& h : c.happenings) {
      SCOPED_TRACE(h.at.count());
      std::optional<StatusChange> change;
      switch (h.kind) {
        case H::Input:
        case H::Restart:
          open_busy_period(a, T0 + h.at, ++entries, h.kind == H::Restart ? BusyPeriod::New : BusyPeriod::IfWaiting);
          break;
        case H::Began:
        case H::Ended:
          change = note_turn_report(a, {h.kind == H::Began ? TurnReport::Kind::Began : TurnReport::Kind::Ended, "",
                                        std::nullopt},
                                    T0 + h.at, ++entries);
          break;
        case H::Cycle:
          change = monitor_step(a, T0 + h.at, c.markers);
          break;
      }
      ASSERT_EQ(change.has_value(), h.reported.has_value()) << (change ? change->status : "");
      if (change) {
        EXPECT_EQ(change->status, *h.reported);
      }
    }
    ASSERT_EQ(a.busy_since.has_value(), c.busy_at_end.has_value());
    if (!c.busy_at_end) continue;
    EXPECT_EQ(*a.busy_since, T0 + *c.busy_at_end);
    EXPECT_EQ(a.busy_output_from, c.from_at_end);
  }
}

}  // namespace
}  // namespace tasven::terminal
