// The agent-status rules, driven one cycle at a time with chosen instants instead of the
// monitor thread's clock.
#include "terminal/activity_monitor.h"

#include <gtest/gtest.h>

namespace tasven::terminal {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const std::vector<std::string> kClaudeMarkers = {"\u276F", "> "};
const std::vector<std::string> kNoMarkers = {};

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
      auto change = monitor_step(a, T0 + step.at, s.markers);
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

}  // namespace
}  // namespace tasven::terminal
