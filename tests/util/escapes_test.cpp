// Escape stripping: exact agreement with the pattern it stands for, and linear time on
// pathological input.
#include "util/escapes.h"

#include <gtest/gtest.h>

#include "support/control_text.h"
#include "util/utf8.h"
#include <re2/re2.h>

#include <random>
#include <vector>

namespace tasven::util {
namespace {

using test::t;

struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(Escapes, StripsExactlyWhatThePatternMatches) {
  const Case cases[] = {
      {"no escape", "plain é text\r\n", "plain é text\r\n"},
      {"empty", "", ""},
      {"sgr colours", "␛[01;34mdir␛[0m file", "dir file"},
      {"private mode with ?", "␛[?25l␛[?1049hx", "x"},
      {"intermediates", "␛[1 q␛[0!p␛[2 \"qx", "x"},
      {"final @ and ~", "␛[@␛[3~x", "x"},
      {"parameter after an intermediate is no CSI", "␛[1 2q", "1 2q"},
      {"'>' is no CSI parameter", "␛[>0c", ">0c"},
      {"unfinished CSI before a line feed", "␛[12\nx", "12\nx"},
      {"unfinished CSI at the end", "a␛[12", "a12"},
      {"ESC [ at the end", "a␛[", "a"},
      {"OSC ended by BEL", "␛]0;title␇after", "after"},
      {"OSC ended by ESC \\", "␛]0;title␛\\after", "after"},
      {"OSC with a line feed loses only ESC ]", "␛]0;title\nrest", "0;title\nrest"},
      {"BEL after a line feed does not end the OSC", "␛]0;a\nb␇c", "0;a\nb␇c"},
      {"unterminated OSC", "␛]0;title", "0;title"},
      {"ESC inside the OSC body", "␛]a␛b␇c", "c"},
      {"OSC stops at the first BEL", "␛]a␇b␇", "b␇"},
      {"OSC stops at the first ESC \\", "␛]a␛\\b␛\\", "b"},
      {"hyperlink", "␛]8;;http://x/␛\\link␛]8;;␛\\.", "link."},
      {"multi-byte text in an OSC", "␛]2;café␇ok", "ok"},
      {"ESC line feed kept", "a␛\nb", "a␛\nb"},
      {"lone ESC at the end kept", "abc␛", "abc␛"},
      {"only ESC", "␛", "␛"},
      {"ESC then a 2-byte char", "␛é x", " x"},
      {"ESC then a 4-byte char", "␛😀!", "!"},
      {"ESC ESC removes both", "␛␛[31m", "[31m"},
      {"charset designation loses one char", "␛(Bx", "Bx"},
      {"save and restore cursor", "␛7x␛8", "x"},
      {"ESC ESC line feed", "␛␛\n", "\n"},
      {"kept ESC then a CSI", "␛\n␛[0m", "␛\n"},
      {"text around", "é␛[1mü␛[m", "éü"},
      {"CR kept, ESC CR removed", "a\r␛\rb", "a\rb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(strip_escapes(t(c.input)), t(c.expected));
  }
}

// The same pattern run by a regular-expression engine with leftmost-first alternation,
// lazy repetition and "." excluding the line feed.
std::string strip_with_re2(const std::string& text) {
  static const RE2 pattern(R"(\x1b\[[0-9;?]*[ -/]*[@-~]|\x1b\].*?(?:\x07|\x1b\\)|\x1b.)");
  std::string out = text;
  RE2::GlobalReplace(&out, pattern, "");
  return out;
}

// Texts of up to `max_pieces` pieces drawn from `alphabet`, the same ones on every run.
std::vector<std::string> random_texts(const std::vector<std::string>& alphabet, size_t max_pieces, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1), len(0, max_pieces);
  std::vector<std::string> texts(3000);
  for (std::string& text : texts)
    for (size_t n = len(rng); n > 0; --n) text += alphabet[pick(rng)];
  return texts;
}

TEST(Escapes, AgreesWithTheRegularExpressionOnRandomInput) {
  for (const std::string& input : random_texts({"\x1b", "\x1b", "\x1b", "[", "]", "\x07", "\\", "\n", "0", "1", ";", "?",
                                                " ", "/", "@", "a", "é", "😀", "~", "("},
                                               30, 20240611)) {
    SCOPED_TRACE(testing::PrintToString(input));
    ASSERT_EQ(strip_with_re2(input), strip_escapes(input));
  }
}

// The tail strips only the end of the text, from just after a line feed; it must still be
// the end of the whole text stripped. Few characters are wanted, so that the cuts fall
// among sequences, short lines and runs of escapes with nothing visible.
TEST(Escapes, TailIsTheEndOfTheWholeTextStripped) {
  for (const std::string& input : random_texts({"\x1b", "\x1b", "\x1b", "[", "]", "\x07", "\\", "\n", "\n", "\r", "0", "1",
                                                ";", "?", " ", "a", "é", "😀", "m", "\x1b[0m"},
                                               600, 20240612)) {
    const std::string whole = strip_escapes(input);
    for (size_t n : {1, 2, 9, 200}) {
      SCOPED_TRACE(testing::PrintToString(input) + " n=" + std::to_string(n));
      ASSERT_EQ(strip_escapes_tail(input, n), std::string(last_chars(whole, n)));
    }
  }
  // Nothing visible after the last line feed: the tail comes from before it.
  std::string colours;
  for (int i = 0; i < 5000; ++i) colours += "\x1b[0m\x1b[1;32m";
  EXPECT_EQ(strip_escapes_tail("visible\r\n" + colours, 4), "le\r\n");
  EXPECT_EQ(strip_escapes_tail(colours + "\x1b]0;title\x07", 4), "") << "nothing visible at all";
}

// A regular-expression engine that backtracks recursively overflows its stack on inputs like
// these, and a naive OSC search rescans to the end from every "ESC ]": both must stay linear.
TEST(Escapes, HandlesHugeUnfinishedSequences) {
  const size_t size = 10 << 20;
  std::string csi_starts;
  std::string osc_starts;
  for (size_t i = 0; i < size / 2; ++i) {
    csi_starts += "\x1b[";
    osc_starts += "\x1b]";
  }
  EXPECT_EQ(strip_escapes(csi_starts), "");
  EXPECT_EQ(strip_escapes(osc_starts), "");

  const std::string body(size, 'a');
  EXPECT_EQ(strip_escapes("\x1b]" + body), body);
  EXPECT_EQ(strip_escapes("\x1b]" + body + "\x07z"), "z");
  const std::string digits(size, '1');
  EXPECT_EQ(strip_escapes("\x1b[" + digits), digits);
  EXPECT_EQ(strip_escapes("\x1b[" + digits + "m"), "");
}

TEST(EscapeControlCharacters, WritesEveryControlCharacterAsText) {
  const struct {
    const char* name;
    std::string input;
    bool keep_layout;
    std::string expected;
  } cases[] = {
      {"plain text and letters", "pane-1 é ✓", false, "pane-1 é ✓"},
      {"osc title and clear screen", t("␛]0;owned␇␛[2J"), false, R"(\x1b]0;owned\x07\x1b[2J)"},
      {"line layout escaped", "a\nb\tc\rd", false, R"(a\x0ab\x09c\x0dd)"},
      {"line layout kept", "a\nb\tc\rd", true, "a\nb\tc" R"(\x0d)" "d"},
      {"nul and del", std::string("a\0b\x7f", 4), false, R"(a\x00b\x7f)"},
      {"c1 controls", "\xc2\x80\xc2\x9b" "2J\xc2\x9f\xc2\xa0", false, R"(\u0080\u009b2J\u009f)" "\xc2\xa0"},
      {"a lone c2 at the end passes", "x\xc2", false, "x\xc2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(escape_control_characters(c.input, c.keep_layout), c.expected);
  }
}

}  // namespace
}  // namespace tasven::util
