// What the page's keys leave in a pane's input line: a hand-over was typed onto a request the
// user had typed and not sent, and submitted it with its own.
#include "terminal/user_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tasven::terminal {
namespace {

TEST(UserLine, WhetherTheKeysLeaveTextTheUserHasNotSent) {
  struct Case {
    const char* name;
    std::vector<std::string> keys;  // one onData call each
    bool holds;
  };
  const std::vector<Case> cases{
      {"a new session", {}, false},
      {"typed keys", {"m", "y", " ", "d"}, true},
      {"a word at once (an input method)", {"héllo"}, true},
      {"sent with Enter", {"my draft", "\r"}, false},
      {"typed and sent in one piece", {"ls\r"}, false},
      {"sent, then typing again", {"a\r", "b"}, true},
      {"cleared with Ctrl+C", {"draft", "\x03"}, false},
      {"cleared with Ctrl+U", {"draft", "\x15"}, false},
      {"every character taken back", {"ab", "\x7f", "\x7f"}, false},
      {"a multibyte character taken back as one", {"é", "\x7f"}, false},
      {"more taken back than typed, then one typed", {"a", "\x7f\x7f\x7f", "b"}, true},
      {"one of two taken back", {"ab", "\x7f"}, true},
      {"Ctrl+H takes back too", {"a", "\x08"}, false},
      {"a paste", {"\x1b[200~pasted\rtext\x1b[201~"}, true},
      {"a paste that came in two calls", {"\x1b[200~pas", "ted\x1b[201~"}, true},
      {"a paste then Enter (the composer)", {"\x1b[200~task\x1b[201~", "\r"}, false},
      {"a paste cut in two does not end at an Enter inside it", {"\x1b[200~a", "\rb"}, true},
      {"history: Up on an empty line", {"\x1b[A"}, true},
      {"history: Down in application cursor mode", {"\x1bOB"}, true},
      {"history: Ctrl+P", {"\x10"}, true},
      {"history: Backspace cannot empty a recalled line", {"\x1b[A", "\x7f\x7f\x7f\x7f"}, true},
      {"history: cleared by Ctrl+U", {"\x1b[A", "\x15"}, false},
      {"cursor keys change nothing on an empty line", {"\x1b[D", "\x1b[C", "\x1b[H", "\x1b[1;5C", "\x1b[3~"}, false},
      {"cursor keys change nothing on a draft", {"ab", "\x1b[D", "\x1b[D"}, true},
      {"focus reports", {"\x1b[I", "\x1b[O"}, false},
      {"mouse reports, SGR and X10", {"\x1b[<0;12;5M", "\x1b[<0;12;5m", "\x1b[M !!"}, false},
      {"a mouse report after a draft", {"x", "\x1b[<64;3;4M"}, true},
      {"Alt with a key", {"\x1b" "b", "\x1b" "f"}, false},
      {"Alt+Enter: a line break in an agent's box", {"\x1b\r"}, true},
      {"Escape alone", {"\x1b"}, false},
      // What the terminal answers an agent's queries goes the same way as the keys.
      {"answers to queries: cursor position, device attributes",
       {"\x1b[12;1R", "\x1b[?1;2c", "\x1b[>0;276;0c", "\x1b[?2004;1$y"}, false},
      {"answers to queries: colours (OSC) and settings (DCS)",
       {"\x1b]11;rgb:1e1e/1e1e/1e1e\x1b\\", "\x1b]10;rgb:ffff/ffff/ffff\x07", "\x1bP1$r0m\x1b\\"}, false},
      {"an answer after a draft leaves it", {"ab", "\x1b]11;rgb:0/0/0\x07"}, true},
      // A line editor's keys, as the line then shows.
      {"Ctrl+W deletes every word", {"abc def", "\x17\x17\x17"}, false},
      {"Ctrl+W deletes one word of two", {"abc def", "\x17"}, true},
      {"Ctrl+U deletes only before the cursor", {"keep ZULU tail", "\x1b[D\x1b[D\x1b[D\x1b[D\x1b[D", "\x15"}, true},
      {"Ctrl+U after End deletes all", {"ab", "\x1b[D", "\x05", "\x15"}, false},
      {"Ctrl+A then Ctrl+K", {"gone text", "\x01\x0b"}, false},
      {"Home then Delete for each character", {"abc", "\x1b[H", "\x1b[3~\x1b[3~\x1b[3~"}, false},
      {"Home in application mode, then Ctrl+D", {"ab", "\x1bOH", "\x04\x04"}, false},
      {"Backspace at the start deletes nothing", {"ab", "\x01", "\x7f"}, true},
      {"Alt+Backspace deletes words", {"alpha beta", "\x1b\x7f\x1b\x7f"}, false},
      {"Alt+B then Alt+D deletes the last word only", {"alpha beta", "\x1b" "b", "\x1b" "d"}, true},
      {"Ctrl+Y yanks what was deleted", {"yankword", "\x15", "\x19"}, true},
      {"Ctrl+_ undoes a deletion", {"undoword", "\x15", "\x1f"}, true},
      {"Tab may complete a word", {"\t"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UserLine line;
    for (const auto& k : c.keys) line.keys(k);
    EXPECT_EQ(line.keys_left_text(), c.holds);
  }
}

// Keys after a hand-over typed its text are the user's, in the same line: its Enter would
// submit them with it.
TEST(UserLine, TellsWhetherTheUserPressedKeysSinceAHandOverTyped) {
  UserLine line;
  line.keys("draft\x15");
  line.program_typed();
  EXPECT_FALSE(line.edited_since_program_typed());
  line.keys("");
  EXPECT_FALSE(line.edited_since_program_typed()) << "no key came";
  // What the terminal sends unasked by the user while an agent starts: its answers to the
  // agent's queries (device attributes, cursor position, colours, keyboard modes), focus and
  // mouse reports.
  for (const std::string_view answer : {"\x1b[?1;2c", "\x1b[12;1R", "\x1b]11;rgb:0000/0000/0000\x1b\\", "\x1b[?0u",
                                        "\x1b[I", "\x1b[O", "\x1b[<0;10;5M", "\x1bP>|xterm.js(5.5.0)\x1b\\"}) {
    line.keys(answer);
    EXPECT_FALSE(line.edited_since_program_typed()) << "not a key: " << testing::PrintToString(std::string(answer));
  }
  line.keys("\x1b[200~pasted, its end in the next ke");
  EXPECT_TRUE(line.edited_since_program_typed()) << "the start of a paste";
  line.program_typed();
  line.keys("x");
  EXPECT_TRUE(line.edited_since_program_typed());
  line.program_typed();
  EXPECT_FALSE(line.edited_since_program_typed());
}

// A lone Esc, an arrow key or Home between a hand-over's text and its Enter counted as the
// user typing: the Enter was held back and the hand-over's text left in the box, though the
// user had typed no text. Keys that only delete edit the line but put none of the user's text
// into it: the hand-over's own text may still be taken back out.
TEST(UserLine, OnlyKeysThatEditTheTextCountAsTheUsersSinceAHandOverTyped) {
  struct Case {
    const char* name;
    std::vector<std::string> keys;  // one onData call each
    bool edited;
    bool added;
  };
  const std::vector<Case> cases{
      {"Esc", {"\x1b"}, false, false},
      {"Esc twice", {"\x1b", "\x1b"}, false, false},
      {"Left and Right", {"\x1b[D\x1b[C"}, false, false},
      {"Left and Right in application cursor mode", {"\x1bOD\x1bOC"}, false, false},
      {"Home", {"\x1b[H"}, false, false},
      {"Home as ESC [ 1 ~ and ESC [ 7 ~", {"\x1b[1~\x1b[7~"}, false, false},
      {"End", {"\x1b[F"}, false, false},
      {"End in application mode and as ESC [ 4 ~", {"\x1bOF\x1b[4~"}, false, false},
      {"Ctrl+Left, a word back", {"\x1b[1;5D"}, false, false},
      {"Ctrl+A, Ctrl+E, Alt+B, Alt+F", {"\x01", "\x05", "\x1b" "b", "\x1b" "f"}, false, false},
      {"Page Up", {"\x1b[5~"}, false, false},
      {"a focus report", {"\x1b[I"}, false, false},
      {"Backspace", {"\x7f"}, true, false},
      {"Delete", {"\x1b[3~"}, true, false},
      {"Ctrl+U", {"\x15"}, true, false},
      {"Ctrl+C", {"\x03"}, true, false},
      {"Ctrl+W", {"\x17"}, true, false},
      {"Alt+Backspace", {"\x1b\x7f"}, true, false},
      {"Enter (the user sent the line)", {"\r"}, true, false},
      {"a letter", {"x"}, true, true},
      {"a paste", {"\x1b[200~y\x1b[201~"}, true, true},
      {"Up: the history replaces the line", {"\x1b[A"}, true, true},
      {"Down in application cursor mode", {"\x1bOB"}, true, true},
      {"Tab: a completion", {"\t"}, true, true},
      {"Ctrl+Y: a yank", {"\x19"}, true, true},
      {"Alt+Enter: a line break", {"\x1b\r"}, true, true},
      {"Ctrl+V: an agent may paste an image", {"\x16"}, true, true},
      {"a letter deleted again", {"x", "\x7f"}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UserLine line;
    line.program_typed();
    for (const auto& k : c.keys) line.keys(k);
    EXPECT_EQ(line.edited_since_program_typed(), c.edited);
    EXPECT_EQ(line.added_since_program_typed(), c.added);
  }
}

// The agent reports the turn of a line the user sent a moment later: when the user sent one
// is kept, and only a line that held text counts as one sent.
TEST(UserLine, KeepsWhenTheUserLastSentALineThatHeldText) {
  using Clock = std::chrono::steady_clock;
  const auto t0 = Clock::now();
  UserLine line;
  line.keys("\r", t0);
  EXPECT_FALSE(line.sent_at()) << "an empty Enter sends nothing";
  line.keys("fix the parser", t0);
  line.keys("\r", t0 + std::chrono::seconds(1));
  EXPECT_EQ(line.sent_at(), t0 + std::chrono::seconds(1));
  line.keys("\r", t0 + std::chrono::seconds(2));
  EXPECT_EQ(line.sent_at(), t0 + std::chrono::seconds(1)) << "a second, empty Enter sent nothing more";
  line.keys("draft\x03", t0 + std::chrono::seconds(3));
  EXPECT_EQ(line.sent_at(), t0 + std::chrono::seconds(1)) << "Ctrl+C clears the line without sending it";
}

}  // namespace
}  // namespace tasven::terminal
