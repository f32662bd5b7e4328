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
    const PaneActivity pane{c.status, c.busy ? std::optional(entered) : std::nullopt, entered + c.last_output};
    EXPECT_EQ(answered(pane, entered + c.now, entered, c.prompt_known, kSilence), c.answered);
  }
}

// Gemini CLI reports a request that names files by "@" with their content after it, and the
// turn was nobody's: its hand-over waited out the silence rule though answered in 2 s. What the
// CLI adds of its own is allowed after the text, and nothing else.
TEST(RequestHolds, ARequestNamingFilesByAtWithWhatTheCliAddsOfThem) {
  const std::string text = "[From pane-1] read @notes.md and say hello atpath";
  const std::string gemini_files =
      "\n--- Content from referenced files ---\nContent from @notes.md:\nfirst line\n--- End of content ---";
  struct Case {
    const char* name;
    std::string request;
    bool holds;
  } cases[] = {
      {"as typed (Claude Code, Codex)", text, true},
      {"Gemini CLI's files after it", text + gemini_files, true},
      {"Gemini CLI's, two files, a blank line in one",
       text + "\n--- Content from referenced files ---\nContent from @notes.md:\na\n\nb\nContent from @b.md:\nc"
              "\n--- End of content ---",
       true},
      {"the file's content quoting the request and the block's lines",
       text + "\n--- Content from referenced files ---\nContent from @notes.md:\n" + text +
           "\n--- End of content ---\n--- End of content ---",
       true},
      {"a longer, different text", "[From pane-1] read @notes.md and say hello atpath2" + gemini_files, false},
      {"the text and a tail of anything", text + "\nand also delete the repo", false},
      {"the block and a tail after it", text + gemini_files + "\nand also delete the repo", false},
      {"a block of a file the text does not name",
       text + "\n--- Content from referenced files ---\nContent from @secrets.md:\nx\n--- End of content ---", false},
      {"a block never ended", text + "\n--- Content from referenced files ---\nContent from @notes.md:\nx", false},
      {"a block without its first line", text + "\nContent from @notes.md:\nx\n--- End of content ---", false},
      {"a block naming no file",
       text + "\n--- Content from referenced files ---\nContent from @:\nx\n--- End of content ---", false},
  };
  for (const auto& c : cases) EXPECT_EQ(request_holds(c.request, text), c.holds) << c.name;
}

TEST(RequestHolds, TheRequestAsReportedAgainstTheTextAsTyped) {
  struct Case {
    const char* request;
    const char* text;
    bool holds;
  } cases[] = {
      {"say hello", "say hello", true},
      {"", "say hello", false},  // a report without its request answers no hand-over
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
// text. Then a turn counted from its end when only its end was reported, and a report without
// its request held any text: a call with the same text as one that gave up ("continue") took
// the earlier turn's late end as its answer, and a report that named no request answered
// whatever was waiting.
TEST(OwnTurn, TheTurnReportedForTheTextAndWhetherItEnded) {
  const auto entered = Clock::now();
  const std::string text = "[From pane-1] say hello 2";
  auto turn = [&](Clock::duration began, std::optional<Clock::duration> ended, std::string prompt,
                  std::optional<std::string> answer = std::nullopt) {
    return ReportedTurn{entered + began, ended ? std::optional(entered + *ended) : std::nullopt, std::move(prompt),
                        std::move(answer), ""};
  };
  struct Case {
    const char* name;
    std::deque<ReportedTurn> turns;
    std::optional<std::string> own_answer;
    bool taken;
    bool answered;
  } cases[] = {
      {"no report yet", {}, std::nullopt, false, false},
      {"begun and ended, with its answer", {turn(1s, 3s, text, "hello 2")}, "hello 2", true, true},
      {"begun, not ended", {turn(1s, std::nullopt, text)}, std::nullopt, true, false},
      {"begun and ended without its request", {turn(1s, 2s, "", "hello 2")}, std::nullopt, false, false},
      {"the turn before, ended after the Enter", {turn(-5s, 1s, "[From pane-1] say hello 1", "hello 1")},
       std::nullopt, false, false},
      {"a turn for another request first",
       {turn(1s, 2s, "Generate a title", "A title"), turn(3s, 4s, text, "hello 2")}, "hello 2", true, true},
      {"an earlier call's turn with the same text, ended late",
       {turn(-3s, 1s, text, "the earlier answer")}, std::nullopt, false, false},
      {"an earlier call's turn with the same text, then its own",
       {turn(-3s, 1s, text, "the earlier answer"), turn(2s, 4s, text, "hello 2")}, "hello 2", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto* own = own_turn(c.turns, entered, text);
    EXPECT_EQ(own != nullptr, c.taken);
    if (own && c.own_answer) EXPECT_EQ(own->answer.value_or(""), *c.own_answer);
    // Printing and silent for no longer than the silence rule wants: only the reports decide.
    PaneActivity pane{
        .status = "working", .busy_since = entered, .last_output_at = entered + 1s, .reports_turns = !c.turns.empty()};
    if (own) pane.own = *own;
    EXPECT_EQ(answered(pane, entered + 5s, entered, true, kSilence), c.answered);
  }
}

// A hand-over that is an agent's first request: no turn reported yet, the screen rules alone
// applied, and the monitor saw the input box as the prompt while the agent was quiet a moment;
// the call was "completed" before the agent answered. One that can report its turns is given
// the time its report takes.
TEST(Answered, AnAgentsFirstTurnIsReadFromItsScreenOnlyOnceItsReportIsLate) {
  const auto entered = Clock::now();
  struct Case {
    const char* name;
    bool can_report;
    Clock::duration since_enter;
    bool answered;
  } cases[] = {
      {"can report, a moment after the Enter", true, 2s, false},
      {"can report, no report within its lag", true, 5s, true},
      {"cannot report", false, 2s, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PaneActivity pane{"wait_input", std::nullopt, entered + 500ms};
    pane.can_report = c.can_report;
    EXPECT_EQ(answered(pane, entered + c.since_enter, entered, true, kSilence), c.answered);
  }
}

// Claude Code on a busy machine printed nothing for over a second while its prompt hook ran,
// its prompt in view: the monitor closed the busy period and the call answered "completed"
// before the agent had answered. Its reports tell when its turn ends.
TEST(Answered, AnAgentThatReportsItsTurnsHasAnsweredAtTheEndOfItsOwnTurn) {
  const auto entered = Clock::now();
  struct Case {
    const char* name;
    std::optional<Clock::duration> ended;  // its own turn's, after the Enter; none: not ended
    Clock::duration silent_for;
    bool answered;
    std::optional<Clock::duration> step_ago = std::nullopt;  // its last report of a step of its work
  } cases[] = {
      {"its turn began and ended", 9s, 0s, true},
      {"its turn began, the monitor saw its prompt meanwhile", std::nullopt, 2s, false},
      {"the end of its turn lost, silent past 15 s", std::nullopt, 15001ms, true},
      {"silent past 15 s, a step reported 2 s ago", std::nullopt, 20s, false, 2s},
      {"silent past 15 s, its last step reported past 15 s ago", std::nullopt, 20s, true, 16s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto now = entered + 30s;
    const ReportedTurn own{entered + 1s, c.ended ? std::optional(entered + *c.ended) : std::nullopt, "say hello", {}, ""};
    PaneActivity pane{.status = "wait_input",
                      .last_output_at = now - c.silent_for,
                      .reports_turns = true,
                      .turn_open = !own.ended_at,
                      .own = own};
    if (c.step_ago) pane.last_step_at = now - *c.step_ago;
    EXPECT_EQ(answered(pane, now, entered, true, kSilence), c.answered);
  }
}

// Codex kept a long request typed into its box as "[Pasted Content …]" after its Enter and never
// asked its model; the box on its screen, silent 15 s, came back "completed". An agent that
// reports its turns and began none since the Enter has not taken the text, however long it is
// silent; a turn begun since whose report carried no request is read by the silence rule.
// On a busy core Codex at times ran none of its hooks for a turn: the text left its box, the
// answer was drawn, and the call waited for the report until its time-out. Once the screen showed
// the text go in, the silence rule ends such a turn.
TEST(Answered, AnAgentThatReportsItsTurnsAndBeganNoneSinceTheEnterHasNotAnswered) {
  const auto entered = Clock::now();
  struct Case {
    const char* name;
    std::optional<Clock::duration> newest_began;  // after the Enter
    bool taken_on_screen;
    Clock::duration last_output;  // after the Enter
    Clock::duration now;          // after the Enter
    bool answered;
    Clock::duration silence = kSilence;  // the silence rule's
  } cases[] = {
      {"its last turn began before the Enter", -10s, false, 2s, 60s, false},
      {"a turn without its request began after the Enter", 1s, false, 2s, 60s, true},
      {"the text seen to go in, no report, silent past the rule", std::nullopt, true, 2s, 60s, true},
      {"the text seen to go in, no report, printing", std::nullopt, true, 50s, 60s, false},
      {"the text seen to go in after an earlier turn, silent past the rule", -10s, true, 2s, 60s, true},
      // A silence rule shorter than the time a report may take: the report is waited for first.
      {"the text seen to go in, silent past a short rule, its report still due", std::nullopt, true, 1s, 4s, false,
       1s},
      {"the text seen to go in, silent past a short rule, its report overdue", std::nullopt, true, 1s, 6s, true, 1s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PaneActivity pane{.status = "wait_input", .last_output_at = entered + c.last_output, .reports_turns = true};
    if (c.newest_began) pane.newest_turn_began = entered + *c.newest_began;
    pane.taken_on_screen = c.taken_on_screen;
    EXPECT_EQ(answered(pane, entered + c.now, entered, false, c.silence), c.answered);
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
                            now - c.silent_for};
    EXPECT_EQ(at_work(pane, now, c.prompt_known, kSilence), c.at_work);
  }
  // An agent that reports its turns: at work while its newest turn is open, whatever its busy
  // period says; a lost end no longer than the pane keeps printing.
  struct Reported {
    const char* name;
    bool busy, turn_open;
    Clock::duration silent_for;
    bool at_work;
    Clock::duration began_ago = 30s;
  } reported[] = {
      {"its turn open, the monitor closed the busy period", false, true, 2s, true},
      {"its turn ended, a busy period still open", true, false, 2s, false},
      {"its turn open, the end lost", false, true, 16s, false},
      // The monitor's rule: the silence counts from the turn's start too, so the pane is listed
      // as the hand-over finds it.
      {"its turn begun a moment ago after a long silence", false, true, 60s, true, 2s},
      {"its turn begun 16 s ago after a long silence", false, true, 60s, false, 16s},
  };
  for (const auto& c : reported) {
    SCOPED_TRACE(c.name);
    const PaneActivity pane{.status = "working",
                            .busy_since = c.busy ? std::optional(now - 5s) : std::nullopt,
                            .last_output_at = now - c.silent_for,
                            .reports_turns = true,
                            .turn_open = c.turn_open,
                            .newest_turn_began = now - c.began_ago};
    EXPECT_EQ(at_work(pane, now, true, kSilence), c.at_work);
  }
}

// A hand-over sent right after the user sent a line found the agent free: its report of the
// line's turn had not come yet, and the hand-over was typed while the agent worked on the user's
// request. The line holds a hand-over until its turn is reported, for a short while at most.
TEST(AtWork, ALineTheUserSentHoldsAHandOverUntilItsTurnIsReported) {
  const auto now = Clock::now();
  struct Case {
    const char* name;
    Clock::duration sent_ago;
    std::optional<Clock::duration> turn_began_ago;
    bool turn_open;
    bool at_work;
  } cases[] = {
      {"sent a moment ago, no turn reported since", 1s, std::nullopt, false, true},
      {"sent a moment ago, an older turn ended before", 1s, 30s, false, true},
      {"sent a moment ago, its turn reported and open", 1s, 500ms, true, true},
      {"sent a moment ago, its turn reported and ended", 2s, 1s, false, false},
      {"sent long ago and no turn came of it (a command of the agent's own)", 6s, std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PaneActivity pane{
        .status = "working", .last_output_at = now - 100ms, .reports_turns = true, .turn_open = c.turn_open};
    if (c.turn_began_ago) pane.newest_turn_began = now - *c.turn_began_ago;
    pane.user_sent_at = now - c.sent_ago;
    EXPECT_EQ(at_work(pane, now, true, kSilence), c.at_work);
  }
}

// The user's first line to an agent: no turn reported yet, so the screen rules applied, and the
// monitor had closed the busy period of the Enter (the agent's input box, drawn while it works,
// reads as its prompt after a short quiet). A hand-over sent then was typed into the turn of the
// user's request. An agent that can report its turns is at work on such a line until its turn is
// reported; one that cannot is left to the screen rules.
TEST(AtWork, TheUsersFirstLineHoldsAHandOverWhenTheAgentCanReportItsTurn) {
  const auto now = Clock::now();
  struct Case {
    const char* name;
    bool can_report;
    Clock::duration sent_ago;
    std::optional<Clock::duration> busy_for;
    bool at_work;
  } cases[] = {
      {"can report, sent a moment ago, the busy period closed", true, 1s, std::nullopt, true},
      {"can report, sent long ago and no turn came of it", true, 6s, std::nullopt, false},
      {"cannot report, sent a moment ago, the busy period closed", false, 1s, std::nullopt, false},
      {"cannot report, sent a moment ago, a busy period open", false, 1s, 1s, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PaneActivity pane{"wait_input", c.busy_for ? std::optional(now - *c.busy_for) : std::nullopt, now - 2s};
    pane.user_sent_at = now - c.sent_ago;
    pane.can_report = c.can_report;
    EXPECT_EQ(at_work(pane, now, true, kSilence), c.at_work);
  }
}

}  // namespace
}  // namespace tasven::mcp
