// Pane id forms, target resolution, the line tail and the pane snapshots.
#include <gtest/gtest.h>

#include "mcp_server/pane_ids.h"
#include "terminal/spawn_session.h"
#include "mcp_server/pane_fixture.h"

namespace tasven::mcp {
namespace {

using namespace std::chrono_literals;
using terminal::Clock;

// The marker is the position of the first "::pane-". For "tab-42::pane-10" it is 6: the tab is the
// six characters before it, and the short id starts at 8, past the two colons. A second marker
// stays in the short id, as in "pane-1::pane-2". An id without a marker, "T::split-2" included, is
// its own short id and its own tab.
TEST(PaneIds, MarkerShortIdAndTab) {
  struct Case {
    std::string id;
    std::optional<size_t> marker;
    std::string short_id, tab;
  } cases[] = {
      {"T::pane-3", 1, "pane-3", "T"},
      {"T", std::nullopt, "T", "T"},
      {"T::split-2", std::nullopt, "T::split-2", "T::split-2"},
      {"U::pane-1::pane-2", 1, "pane-1::pane-2", "U"},
      {"::pane-4", 0, "pane-4", ""},
      {"tab-42::pane-10", 6, "pane-10", "tab-42"},
      {"", std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(find_pane_marker(c.id), c.marker);
    EXPECT_EQ(short_pane_id(c.id), c.short_id);
    EXPECT_EQ(tab_of_pane(c.id), c.tab);
    EXPECT_TRUE(same_tab(c.tab, c.id));
  }
  EXPECT_FALSE(same_tab("T", "U::pane-1"));
  EXPECT_FALSE(same_tab("T", "T::split-1"));  // a split tab is a tab of its own
}

// A bare number, or "pane-" followed by nothing but ASCII digits or by nothing at all, gets the
// caller's tab in front: with own "T::pane-1", "2" becomes "T::pane-2". Digits are copied, not
// parsed, so "pane-007" keeps its zeros. Everything else passes through unchanged, including full
// ids from another tab and near misses such as "pane-2x". The caller's own pane is resolved like
// the others.
TEST(PaneIds, ResolveOnAPaneServer) {
  const std::optional<std::string> own = "T::pane-1";
  struct Case {
    std::string target, resolved;
  } cases[] = {
      {"pane-2", "T::pane-2"},  {"2", "T::pane-2"},           {"pane-007", "T::pane-007"},
      {"pane-", "T::pane-"},    {"U::pane-9", "U::pane-9"},   {"pane-2x", "pane-2x"},
      {"p2", "p2"},             {"-2", "-2"},                 {"", ""},
      {"pane-\xd9\xa3", "pane-\xd9\xa3"},  // an Arabic-Indic digit is not a pane number
      {"pane-1", "T::pane-1"},  {"T::pane-1", "T::pane-1"},   {"U", "U"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(resolve_target_pane(c.target, own), c.resolved);
  }
}

// With no pane of its own the global server has no tab to put in front, so even "pane-2" stays a
// short id.
TEST(PaneIds, TheGlobalServerLooksEveryTargetUpUnchanged) {
  for (std::string target : {"pane-2", "2", "T::pane-2", "T", ""}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(resolve_target_pane(target, std::nullopt), target);
  }
}

// The order of steps matters: box rules are dropped first, then runs of blank lines are merged,
// and only then are the last n lines taken. {"a", "b", "──", "c"} with n = 2 gives "b\nc";
// counting before dropping would give just "c". Likewise the blanks on both sides of a removed
// rule end up as one.
TEST(PaneIds, PaneTextKeepsTheLastLinesWithoutBlankRunsOrBoxRules) {
  using Lines = std::vector<std::string>;
  struct Case {
    const char* name;
    Lines lines;
    size_t n;
    std::string expected;
  } cases[] = {
      {"keeps the last n", {"a", "b", "c"}, 2, "b\nc"},
      {"exactly n", {"1", "2", "3"}, 3, "1\n2\n3"},
      {"zero lines", {"a", "b"}, 0, ""},
      {"no lines", {}, 5, ""},
      {"a run of blank lines becomes one", {"a", "", "", "", "b", ""}, 200, "a\n\nb\n"},
      {"an input box's rules go", {"answer", "▄▄▄▄", " > prompt", "▀▀▀▀"}, 200,
       "answer\n > prompt"},
      {"box lines of every weight and corner go, blanks and tabs included",
       {"╭──╮", " ━═│ \t╰╯ ", "▟", "kept"}, 200, "kept"},
      {"a box line that holds anything else stays",
       {"╭─ Title ─╮", "│ > │", "■■", "─-─"}, 200,
       "╭─ Title ─╮\n│ > │\n■■\n─-─"},
      {"blank lines around a rule that went are one run", {"a", "", "▀▀", "", "b"}, 200, "a\n\nb"},
      {"n counts the lines that are kept", {"a", "b", "──", "c"}, 2, "b\nc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pane_text(c.lines, c.n), c.expected);
  }
}

TEST(PaneIds, KeptOutputIsPlayedAtTheSizesItWasDrawnFor) {
  using Lines = std::vector<std::string>;
  // Entries 5 to 7 of a buffer that dropped the first five; 10 columns until entry 7.
  const KeptOutput kept{{"\x1b[1;32m0123456789abc\x1b[0m\r\n", "x\r\n", "0123456789abcdefghij"},
                        5,
                        {{3, 10, 4}, {7, 20, 4}}};
  // Entries 5 and 6 fall under the size recorded at entry 3, although that entry itself is gone,
  // so the 13 characters wrap at 10 into "0123456789" and "abc". Entry 7 is drawn at 20 columns
  // and fits on one line. Widening does not join the lines wrapped earlier.
  const Lines all{"0123456789", "abc", "x", "0123456789abcdefghij"};
  // One reader serves every call below, so each call must start from a blank screen; text left
  // from the previous case would show up in the results.
  ScreenReader reader(screen_reader_beside_program());
  // `mark` is an entry number in the whole output, not an index into the kept ones: `before`
  // covers the entries numbered below it. 7 covers entries 5 and 6, 2 covers none that are kept,
  // and 8 covers all three.
  struct Case {
    const char* name;
    size_t mark;
    Lines before;
  } cases[] = {
      {"before the last entry", 7, {"0123456789", "abc", "x"}},
      {"before entries that were dropped", 2, {}},
      {"after every entry", 8, all},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto shown = shown_lines_around(kept, c.mark, reader);
    EXPECT_EQ(shown.after, all);
    EXPECT_EQ(shown.before, c.before);
  }
  EXPECT_EQ(shown_lines(kept, reader), all);
  // A buffer that was never sized is read at the size terminals open with.
  const std::string wide(terminal::kMinCols, 'w');
  // The text is four characters longer than kMinCols, so "next" lands on a second line only if the
  // screen is exactly that wide.
  EXPECT_EQ(shown_lines(KeptOutput{{wide + "next"}, 0, {}}, reader), (Lines{wide, "next"}));
}

using PaneSnapshots = test::PaneFixture;

TEST_F(PaneSnapshots, CopyStatusToolAndInstantAndListPoisonedActivityAsUnknown) {
  put("T::pane-1", test::make_session({.tool = "claude", .status = "working", .silent_for = 30s}));
  auto poisoned = test::make_session({});
  test::poison(*poisoned->activity);
  put("T::pane-2", poisoned);

  const auto before = Clock::now();
  auto snaps = snapshot_panes(map);
  ASSERT_TRUE(snaps);
  ASSERT_EQ(snaps->size(), 2u);
  // Panes are told apart by id, so the test does not depend on the order of the snapshot.
  for (const auto& s : *snaps) {
    SCOPED_TRACE(s.id);
    if (s.id == "T::pane-1") {
      EXPECT_EQ(s.status, "working");
      EXPECT_EQ(s.tool, "claude");
      // The session was made before `before` was taken, with its last output 30s earlier, so a
      // copied instant lies below before - 29s. One taken during the snapshot would not.
      EXPECT_LT(s.last_output_at, before - 29s);
    } else {
      EXPECT_EQ(s.id, "T::pane-2");
      EXPECT_EQ(s.status, "unknown");
      EXPECT_EQ(s.tool, std::nullopt);
      EXPECT_GE(s.last_output_at, before);  // the moment of the snapshot
    }
  }
}

TEST_F(PaneSnapshots, APoisonedMapGivesNothing) {
  put("T::pane-1", test::make_session({}));
  // Poisoning comes after put(), which locks the map and uses it unchecked. Unlike one poisoned
  // activity, which costs only that pane's details, a poisoned map fails the whole snapshot.
  test::poison(*map);
  EXPECT_FALSE(snapshot_panes(map));
}

}  // namespace
}  // namespace tasven::mcp
