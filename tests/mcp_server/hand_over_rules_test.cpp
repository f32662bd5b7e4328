// The rules by which a hand-over reads its target's record, against hand-made records: the
// turns an agent reported (synthetic reports), its status and busy period, and its silence.
#include "mcp_server/hand_over_rules.h"

#include <gtest/gtest.h>

namespace tasven::mcp {
namespace {

using namespace std::chrono_literals;
using terminal::Clock;
using terminal::ReportedTurn;

constexpr auto kSilence = 15s;

// Codex and Gemini panes stay "working" after a request (the monitor knows no prompt of
// theirs) and a short answer was all printed right after the Enter, before the wait began: the
// rule looked for output after the wait's start and every call ran out its time-out. A
// "wait_input" that the monitor gives after 120 s, with the busy period still open, made a slow
// answer "completed" before it came.
TEST(Answered, TheScreenAndSilenceRulesAtTheirEdges) {
  const auto entered = Clock::now();
  struct Case {
    const char* name;
    const char* status;
    bool busy;
    bool prompt_known;
    Clock::duration last_output;  // after the Enter
    Clock::duration now;
    bool answered;
  } cases[] = {
      {"the monitor saw the prompt and closed the busy period", "wait_input", false, true, 1s, 1s, true},
      {"the monitor gave up after 120 s, the agent still printing", "wait_input", true, true, 120s, 121s, false},
      {"a known prompt, still working", "working", true, true, 1s, 2s, false},
      {"without a known prompt a closed period means nothing", "wait_input", false, false, 1s, 2s, false},
      {"answered before the wait began, then silent", "working", true, false, 1100ms, 1100ms + 15001ms, true},
      {"silent exactly 15 s", "working", true, false, 1100ms, 1100ms + 15s, false},
      {"a known prompt not seen, silent after printing", "working", true, true, 1s, 1s + 15001ms, true},
      {"nothing since the Enter, however long", "working", true, false, -1ms, 600s, false},
      {"nothing since the Enter, waiting for input", "wait_input", true, false, -1ms, 600s, false},
      {"still printing", "working", true, false, 30s, 30s, false},
      {"output newer than now is no silence", "working", true, false, 30s, 29s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PaneActivity pane{c.status, c.busy ? std::optional(entered) : std::nullopt, entered + c.last_output, {}};
    EXPECT_EQ(answered(pane, entered + c.now, entered, "say hello", c.prompt_known, kSilence), c.answered);
  }
}

TEST(RequestHolds, TheRequestAsReportedAgainstTheTextAsTyped) {
  struct Case {
    const char* request;
    const char* text;
    bool holds;
  } cases[] = {
      {"say hello", "say hello", true},
      {"", "say hello", true},  // a report without its request: only the time tells
      {"say  hello\n", "say hello", true},
      {"[From pane-1] say hello\nline two", "[From pane-1] say hello\nline  two", true},
      {"[From pane-1] say hello", "say hello", true},
      {"say hello", "[From pane-3] say hello", true},
      {"an earlier message\nsay hello", "say hello", true},  // a report that joins the turn's messages
      // A long text typed at once, as Claude Code reports a paste.
      {"\n\n<pasted_content id=\"4663\">\n[From pane-2] say hello\nline 1\n</pasted_content id=\"4663\">\n",
       "[From pane-2] say hello\nline 1", true},
      {"<pasted_content id=\"1\">say hello alpha</pasted_content id=\"1\">", "say hello alphabet", false},
      {"say hello <pasted_content id=\"7", "say hello <pasted_content id=\"7", true},  // no tag's end: plain text
      {"Generate a title for: say hello", "say hello alpha", false},
      {"say hello alpha", "say hello alphabet", false},
      {"say hello alphabet", "say hello alpha", false},
      {"say hello", "say goodbye", false},
  };
  for (const auto& c : cases) EXPECT_EQ(request_holds(c.request, c.text), c.holds) << c.request << " / " << c.text;
}

// A hand-over read only the instants of the last reported start and end: a turn the agent made
// for itself, or the end of an earlier request reported late, could end the wait for another
// text; and an agent that reports only the ends of its turns (Codex's notify program) was
// left to the silence rule, fifteen seconds after an answer drawn in one.
TEST(OwnTurn, TheTurnReportedForTheTextAndWhetherItEnded) {
  const auto entered = Clock::now();
  const std::string text = "[From pane-1] say hello 2";
  auto at = [&](Clock::duration d) { return std::optional(entered + d); };
  auto turn = [](std::optional<Clock::time_point> began, std::optional<Clock::time_point> ended, std::string prompt,
                 std::optional<std::string> answer = std::nullopt) {
    return ReportedTurn{began, ended, std::move(prompt), std::move(answer)};
  };
  struct Case {
    const char* name;
    std::deque<ReportedTurn> turns;
    std::optional<std::string> own_answer;  // "" for a turn of its own without an answer
    bool taken;
    bool answered;
  } cases[] = {
      {"no report yet", {}, std::nullopt, false, false},
      {"begun and ended, with its answer", {turn(at(1s), at(3s), text, "hello 2")}, "hello 2", true, true},
      {"begun, not ended", {turn(at(1s), std::nullopt, text)}, std::nullopt, true, false},
      {"begun and ended, no request or answer reported", {turn(at(1s), at(2s), "")}, "", true, true},
      {"the turn before, ended after the Enter",
       {turn(at(-5s), at(1s), "[From pane-1] say hello 1", "hello 1")}, std::nullopt, false, false},
      {"a turn for another request first",
       {turn(at(1s), at(2s), "Generate a title", "A title"), turn(at(3s), at(4s), text, "hello 2")}, "hello 2", true,
       true},
      {"ends only: a title first, then its own", {turn(std::nullopt, at(1s), "Generate a title", "A title"),
                                                   turn(std::nullopt, at(2s), text, "hello 2")},
       "hello 2", true, true},
      {"ends only: the end of the request before, reported late",
       {turn(std::nullopt, at(1s), "[From pane-1] say hello 1", "hello 1")}, std::nullopt, false, false},
      {"ends only, before the Enter", {turn(std::nullopt, at(-1s), text, "hello 2")}, std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Printing and silent for no longer than the silence rule wants: only the reports decide.
    const PaneActivity pane{"working", entered, entered + 1s, c.turns};
    const auto* own = own_turn(pane, entered, text);
    EXPECT_EQ(own != nullptr, c.taken);
    if (own && own->ended_at && c.own_answer) EXPECT_EQ(own->answer.value_or(""), *c.own_answer);
    EXPECT_EQ(answered(pane, entered + 5s, entered, text, true, kSilence), c.answered);
  }
}

// Claude Code on a busy machine printed nothing for over a second while its prompt hook ran,
// its prompt in view: the monitor closed the busy period and the call answered "completed"
// before the agent had answered. Its reports tell when its turn ends.
TEST(Answered, AnAgentThatReportsItsTurnsHasAnsweredAtTheEndOfItsOwnTurn) {
  const auto entered = Clock::now();
  using Turn = std::optional<Clock::duration>;  // after the Enter
  struct Case {
    const char* name;
    Turn began, ended;
    bool period_closed;
    Clock::duration silent_for;
    bool answered;
  } cases[] = {
      {"its turn began and ended", 1s, 9s, false, 0s, true},
      {"its turn began, the monitor closed the period meanwhile", 1s, std::nullopt, true, 2s, false},
      {"the end of the turn before", -5s, 1s, true, 2s, false},
      {"the end of its turn lost, silent past 15 s", 1s, std::nullopt, true, 15001ms, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto at = [&](Turn d) { return d ? std::optional(entered + *d) : std::nullopt; };
    const auto now = entered + 30s;
    const PaneActivity pane{c.period_closed ? "wait_input" : "working",
                            c.period_closed ? std::nullopt : std::optional(entered), now - c.silent_for,
                            {ReportedTurn{at(c.began), at(c.ended), "", std::nullopt}}};
    EXPECT_EQ(answered(pane, now, entered, "say hello", true, kSilence), c.answered);
  }
}

TEST(AtWork, AnAgentIsAtWorkWhileItsBusyPeriodOrReportedTurnLasts) {
  const auto now = Clock::now();
  struct Case {
    const char* name;
    std::optional<Clock::duration> busy_for;
    bool prompt_known;
    Clock::duration silent_for;
    bool at_work;
  } cases[] = {
      {"no busy period", std::nullopt, true, 0s, false},
      {"a busy period, its prompt known", 5s, true, 60s, true},
      {"past the monitor's 120 s", 120s, true, 0s, false},
      {"just under 120 s", 119s, true, 0s, true},
      {"its prompt unknown, printing", 5s, false, 1s, true},
      {"its prompt unknown, silent exactly 15 s", 60s, false, 15s, true},
      {"its prompt unknown, silent past 15 s", 60s, false, 15001ms, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PaneActivity pane{"working", c.busy_for ? std::optional(now - *c.busy_for) : std::nullopt,
                            now - c.silent_for, {}};
    EXPECT_EQ(at_work(pane, now, c.prompt_known, kSilence), c.at_work);
  }
  // A turn it reported begun: at work until it reports its end, though the monitor closed the
  // busy period; a lost end no longer than the pane keeps printing.
  auto reported = [&](std::optional<Clock::duration> ended_ago, Clock::duration silent_for) {
    return PaneActivity{"wait_input", std::nullopt, now - silent_for,
                        {ReportedTurn{now - 5s, ended_ago ? std::optional(now - *ended_ago) : std::nullopt, "", {}}}};
  };
  EXPECT_TRUE(at_work(reported(std::nullopt, 2s), now, true, kSilence)) << "begun";
  EXPECT_FALSE(at_work(reported(1s, 2s), now, true, kSilence)) << "ended";
  EXPECT_FALSE(at_work(reported(std::nullopt, 16s), now, true, kSilence)) << "end lost";
  // An agent that reports only the ends of its turns: at work from its Enter to the next end.
  auto ends_only = [&](std::optional<Clock::duration> ended_ago) {
    std::deque<ReportedTurn> turns;
    if (ended_ago) turns.push_back({std::nullopt, now - *ended_ago, "", {}});
    return PaneActivity{"working", now - 5s, now - 1s, turns};
  };
  EXPECT_TRUE(at_work(ends_only(std::nullopt), now, false, kSilence)) << "no end since its Enter";
  EXPECT_TRUE(at_work(ends_only(10s), now, false, kSilence)) << "the end of the turn before";
  EXPECT_FALSE(at_work(ends_only(1s), now, false, kSilence)) << "the end of its turn";
}

}  // namespace
}  // namespace tasven::mcp
