// The request the program sends its screen reader and the answer it reads back: a request
// plays as the same output fed to a screen here would, and neither side takes bytes that are
// not what the other sends.
#include "util/screen_play.h"

#include <gtest/gtest.h>

#include "util/screen_text.h"

namespace tasven::util {
namespace {

using Lines = std::vector<std::string>;

// Gives v as four bytes, lowest first, so u32(5) is 05 00 00 00. The braces build the string from
// a list of chars, which keeps the zero bytes. Counts and lengths in the hand-made requests and
// answers below have this form.
std::string u32(uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

TEST(ScreenPlay, ARequestPlaysAsTheScreenWouldShowIt) {
  std::string request;
  add_screen_size(request, 10, 3);
  add_screen_output(request, "0123456789abc\r\n");
  // The mark asks for the lines as they stand here. The end of the request adds a list without
  // being asked, hence two lists for one mark.
  add_screen_mark(request);
  add_screen_size(request, 20, 3);
  add_screen_output(request, "\x1b[1;32mgreen\x1b[0m\x1b[2Cspaced");
  auto answer = play_screen_request(request);
  ASSERT_TRUE(answer);
  auto lists = read_screen_answer(*answer);
  ASSERT_TRUE(lists);
  ScreenText screen(10, 3);
  screen.feed("0123456789abc\r\n");
  const Lines at_mark = screen.lines();
  screen.resize(20, 3);
  screen.feed("\x1b[1;32mgreen\x1b[0m\x1b[2Cspaced");
  EXPECT_EQ(*lists, (std::vector<Lines>{at_mark, screen.lines()}));
  // Comparing with a local screen would miss a mistake both share, so the text is spelled out too:
  // 13 characters wrap at 10 columns, widening to 20 does not join them again, and the cursor move
  // leaves two blanks.
  EXPECT_EQ(lists->back(), (Lines{"0123456789", "abc", "green  spaced"}));
}

TEST(ScreenPlay, AViewIsAnsweredInItsPlaceAndReadBack) {
  std::string request;
  add_screen_size(request, 12, 2);
  add_screen_output(request, "> \x1b[2mhint\x1b[22m\r\nnext");
  add_screen_view(request);
  add_screen_output(request, "\x1b[2J");
  auto answer = play_screen_request(request);
  ASSERT_TRUE(answer);
  auto lists = read_screen_answer(*answer);
  ASSERT_TRUE(lists);
  ASSERT_EQ(lists->size(), 2u);
  // The cursor's row and column, counted from 0, come first, then the two rows, then the same two
  // rows as ink, where the faint "hint" is gone.
  EXPECT_EQ(lists->front(), (Lines{"1 4", "> hint", "next", ">", "next"}));
  auto view = view_from_lines(lists->front());
  ASSERT_TRUE(view);
  EXPECT_EQ(view_lines(*view), lists->front());
  EXPECT_EQ(lists->back(), Lines{});  // the screen cleared after the view
  // Refused in turn: no cursor line, a single line that cannot be both row and ink, a cursor that
  // is no number, and a third number.
  for (const Lines& wrong : {Lines{}, Lines{"1 4", "one row"}, Lines{"x 4", "a", "b"}, Lines{"1 4 5", "a", "b"}}) {
    SCOPED_TRACE(wrong.empty() ? "" : wrong.front());
    EXPECT_FALSE(view_from_lines(wrong));
  }
}

TEST(ScreenPlay, BytesThatAreNotARequestAreRefused) {
  // A whole size record: S, then 20 and 4 in two bytes each, low byte first. The zero bytes are
  // added as chars because a plain literal would end at the first one.
  const std::string size = std::string("S") + '\x14' + '\0' + '\x04' + '\0';
  struct Case {
    const char* name;
    std::string request;
  } cases[] = {
      {"nothing", ""},
      {"output before a size", "O" + u32(1) + "a"},
      {"a mark before a size", "M"},
      {"a size cut short", size.substr(0, 3)},
      {"output cut short", size + "O" + u32(5) + "ab"},
      {"a length cut short", size + "O" + u32(5).substr(0, 2)},
      {"an unknown record", size + "X"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(play_screen_request(c.request));
  }
}

TEST(ScreenPlay, AnAnswerIsReadOnlyWhenWhole) {
  // No count of lists comes first: each list is a line count followed by lines with their lengths,
  // and lists follow until the bytes run out. Here that is two lines, "ab" and an empty one, then
  // a list of none.
  const std::string good = u32(2) + u32(2) + "ab" + u32(0) + u32(0);
  ASSERT_EQ(read_screen_answer(good), (std::vector<Lines>{{"ab", ""}, {}}));
  struct Case {
    const char* name;
    std::string answer;
  } cases[] = {
      {"cut in a count", good.substr(0, 2)},
      {"cut in a line", good.substr(0, 6)},
      {"a count beyond what follows", u32(0xFFFFFFFF) + u32(0)},
      {"a length beyond what follows", u32(1) + u32(1000) + "ab"},
      {"bytes after the last list", good + "zz"},
      {"a line that is not UTF-8", u32(1) + u32(2) + "a\xff"},
      {"a line holding a line end", u32(1) + u32(3) + "a\nb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(read_screen_answer(c.answer));
  }
}

}  // namespace
}  // namespace tasven::util
