// Output played on a screen and read back: what drawing with cursor moves, redraws in place
// and control characters leaves, read as a person reads it.
#include "util/screen_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/control_text.h"

namespace tasven::util {
namespace {

using test::t;
using Lines = std::vector<std::string>;

Lines shown(const std::string& output, uint16_t cols = 20, uint16_t rows = 4) {
  ScreenText screen(cols, rows);
  screen.feed(output);
  return screen.lines();
}

TEST(ScreenText, ReadsTheScreenAsDrawn) {
  struct Case {
    const char* name;
    std::string output;
    Lines expected;
  };
  const Case cases[] = {
      // Skipped cells are blanks: stripping the moves alone glued the words together.
      {"words spaced by cursor moves", t("hello␛[1Cfrom␛[1Cfake␛[1Cllm"), {"hello from fake llm"}},
      {"words placed at columns", t("␛[1;7Hfrom␛[1;1Hhello"), {"hello from"}},
      {"a spinner redrawn in place", "Working 1\rWorking 2\rWorking 3", {"Working 3"}},
      {"a box redrawn after moving up",
       t("> typed\r\n  footer\r\n␛[2A␛[2K> \r\n␛[2K  footer"), {">", "  footer"}},
      {"bell, shift in and shift out leave nothing", t("a␇b\x0f" "c\x0e\x0f" "d"), {"abcd"}},
      {"runs of line ends keep the blank lines between", "a\r\n\r\n\r\nb\r\n\r\n", {"a", "", "", "b"}},
      {"colours and titles leave nothing", t("␛[1;32mok␛[0m ␛]0;title␇done"), {"ok done"}},
      {"a wide character once", "中文x", {"中文x"}},
      {"invalid bytes shown as replacement characters", "bad \xff byte", {"bad \xef\xbf\xbd byte"}},
      {"trailing blanks go", "a   \r\n   ", {"a"}},
      {"lines scrolled off the top are kept", "1\r\n2\r\n3\r\n4\r\n5\r\n6", {"1", "2", "3", "4", "5", "6"}},
      {"erasing the scroll-back drops it", t("1\r\n2\r\n3\r\n4\r\n5\r\n␛[2J␛[3J␛[Hnew"), {"new"}},
      {"the alternate screen while in use", t("main␛[?1049h␛[Halt"), {"alt"}},
      {"the main screen once left", t("main␛[?1049h␛[Halt␛[?1049l"), {"main"}},
      {"nothing", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shown(c.output), c.expected);
  }
}

TEST(ScreenText, AnythingSplitAcrossFeedsReadsTheSame) {
  const std::string output = t("a\r\n\r\n\r\n\r\n␛[3J␛[1;32mhé␛[0m␛[1Cwide 中");
  const Lines whole = shown(output);
  ASSERT_EQ(whole, (Lines{"", "", "", "hé wide 中"}));  // "a" scrolled off and was erased
  for (size_t cut = 1; cut < output.size(); ++cut) {
    SCOPED_TRACE(cut);
    ScreenText screen(20, 4);
    screen.feed(output.substr(0, cut));
    screen.feed(output.substr(cut));
    EXPECT_EQ(screen.lines(), whole);
  }
}

// Agents draw an empty input box's placeholder faint: the ink leaves it out. The emulator keeps
// no faint attribute of its own, so it is followed here, also when a sequence is split between
// feeds, and a 2 among a colour's arguments is no faint. A grey is ink: agents' themes draw
// typed text in greys (Gemini CLI's Ayu #bfbdb6, Atom One #abb2bf, Solarized Dark #839496).
TEST(ScreenText, TheInkLeavesOutWhatIsDrawnFaint) {
  struct Case {
    const char* name;
    std::string output;
    const char* ink;
  };
  const Case cases[] = {
      {"faint", "> \x1b[2mplaceholder\x1b[22m", ">"},
      {"faint ended by normal intensity", "\x1b[2mhint\x1b[22m text", "     text"},
      {"faint ended by a reset", "\x1b[1;2mhint\x1b[0m text", "     text"},
      {"bold is not faint", "\x1b[1mbold\x1b[22m", "bold"},
      {"the palette's grey", "\x1b[37mgrey\x1b[39m ink", "grey ink"},
      {"bright black", "\x1b[90mgrey\x1b[39m ink", "grey ink"},
      {"an RGB grey", "\x1b[38;2;140;140;140mgrey\x1b[39m ink", "grey ink"},
      {"a theme's grey text", "\x1b[38;2;191;189;182mmy draft", "my draft"},
      {"an RGB colour with a 2 among its arguments", "\x1b[38;2;2;200;2mgreen", "green"},
      {"an indexed colour 2", "\x1b[38;5;2mgreen", "green"},
      {"a colour in sub-parameters", "\x1b[38:2::2:200:2mgreen", "green"},
  };
  for (const auto& c : cases) {
    for (size_t cut = 0; cut <= c.output.size(); ++cut) {
      SCOPED_TRACE(std::string(c.name) + ", cut at " + std::to_string(cut));
      ScreenText screen(30, 2);
      screen.feed(c.output.substr(0, cut));
      screen.feed(c.output.substr(cut));
      const auto view = screen.view();
      ASSERT_EQ(view.ink.size(), 2u);
      EXPECT_EQ(view.ink[0], c.ink);
    }
  }
}

TEST(ScreenText, AViewIsTheScreenRowByRowAndItsCursor) {
  ScreenText screen(10, 3);
  screen.feed("one\r\n\r\nthree\x1b[2;5H");
  const auto view = screen.view();
  EXPECT_EQ(view.rows, (Lines{"one", "", "three"}));
  EXPECT_EQ(view.cursor_row, 1);
  EXPECT_EQ(view.cursor_col, 4);
}

// A program's output must not be able to break the emulator: it writes past its memory on a
// control sequence with more than 16 parameters, and on a wide character one column wide.
TEST(ScreenText, OutputThatOverrunsTheEmulatorIsHeldOff) {
  const std::string semicolons(40, ';');
  struct Case {
    const char* name;
    std::string output;
    uint16_t cols;
    Lines expected;
  } cases[] = {
      {"many parameters", t("a␛[") + semicolons + "mb", 20, {"ab"}},
      {"many parameters, unfinished", t("a␛[") + semicolons, 20, {"a"}},
      {"many parameters after a stray character", t("a␛\xef\xbf\xbd[") + semicolons + "mb", 20, {"ab"}},
      {"semicolons in text stay", semicolons, 40, {semicolons}},
      {"a wide character one column wide", "\xe4\x80\xac", 1, {"\xe4\x80\xac"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shown(c.output, c.cols), c.expected);
  }
}

TEST(ScreenText, OutputIsReadAtTheSizeItWasDrawnFor) {
  ScreenText screen(10, 4);
  screen.feed("0123456789abc\r\n");  // wraps at 10 columns
  screen.resize(20, 4);
  screen.feed("0123456789abcdefghij");
  EXPECT_EQ(screen.lines(), (Lines{"0123456789", "abc", "0123456789abcdefghij"}));
}

TEST(ScreenText, RunsOfBlankLinesAreCutToOne) {
  EXPECT_EQ(without_blank_runs({"", "", "a", "", "", "", "b", "", "  c", ""}), (Lines{"", "a", "", "b", "", "  c", ""}));
  EXPECT_EQ(without_blank_runs({}), Lines{});
  // A run that did not start the lines was cut to two: the check forgot the line before it.
  EXPECT_EQ(without_blank_runs({"a", "", "", "", "b", ""}), (Lines{"a", "", "b", ""}));
  EXPECT_EQ(without_blank_runs({"a", "", "", "b", "", "", "", "c"}), (Lines{"a", "", "b", "", "c"}));
}

TEST(ScreenText, LastLinesAreTheTextFromTheNthLastLineOn) {
  struct Case {
    const char* text;
    size_t n;
    const char* expected;
  } cases[] = {
      {"a\nb\nc", 2, "b\nc"}, {"a\nb\nc", 3, "a\nb\nc"}, {"a\nb\nc", 9, "a\nb\nc"},
      {"a\nb\nc", 0, ""},      {"a\n", 1, ""},               {"\n\na", 2, "\na"},
      {"", 1, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(last_lines(c.text, c.n), c.expected) << c.text << " / " << c.n;
}

TEST(ChangedLines, KeepsWhatCameOrChangedBetweenWhatStayed) {
  struct Case {
    const char* name;
    Lines before, after, expected;
  };
  const Case cases[] = {
      {"nothing changed", {"a", ">", "footer"}, {"a", ">", "footer"}, {}},
      {"an answer above a redrawn input box",
       {"history", "> say hello", "footer"},
       {"history", "> say hello", "", "hello from fake llm", "", ">", "footer"},
       {"hello from fake llm", "", ">"}},
      {"unchanged lines between changed ones stay",
       {"a", "b", "c"},
       {"a", "x", "b", "y", "c"},
       {"x", "b", "y"}},
      {"a history shifted up by a line",
       {"", "banner", "> are you there", "ok", "", ">", "footer"},
       {"banner", "> are you there", "ok", "", "> say hello", "", "hello from fake llm", "", ">", "footer"},
       {"> say hello", "", "hello from fake llm"}},
      {"a screen cleared and drawn anew", {"a", "b"}, {"c"}, {"c"}},
      {"from nothing", {}, {"a", "", "b"}, {"a", "", "b"}},
      {"lines gone only", {"a", "b", "c"}, {"a"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(changed_lines(c.before, c.after), c.expected);
  }
}

}  // namespace
}  // namespace tasven::util
