// The one rule by which a hand-over takes its text back out of a pane's line when the call ends
// before the agent took it. It was decided in five places with different rules: a Ctrl+C went
// over keys the user had typed since the text (their text cleared with it), into a box that was
// already empty (Claude Code and Gemini CLI take it as a stop of the turn at work), and a request
// the agent put back as a placeholder after a stop stayed in the user's box.
#include "mcp_server/send_to_pane/take_back.h"

#include <gtest/gtest.h>

namespace tasven::mcp::sending {
namespace {

TEST(TakeBackRule, NeverClearsTheUsersKeysNorAnEmptyBox) {
  using enum TakeBack;
  struct Case {
    const char* name;
    TakeBackAfter after;
    UsersKeys keys;
    BoxNow box;
    TakeBack then;
  };
  constexpr auto typing = TakeBackAfter::Typing, not_taken = TakeBackAfter::EnterNotTaken,
                 put_back = TakeBackAfter::PutBack;
  const Case cases[] = {
      // A failure, a time-out, a cancelled call or an Enter refused, after the text was typed.
      {"typed: the box shows it", typing, UsersKeys::None, BoxNow::Text, Cleared},
      {"typed: not drawn yet", typing, UsersKeys::None, BoxNow::Undrawn, Cleared},
      {"typed: the box cannot be read", typing, UsersKeys::None, BoxNow::Other, Cleared},
      {"typed into a shell's line", typing, UsersKeys::None, BoxNow::NotRead, Cleared},
      {"typed: the box is empty (the agent dropped it)", typing, UsersKeys::None, BoxNow::Empty, Gone},
      {"typed: the user typed after it", typing, UsersKeys::Added, BoxNow::Text, LeftForUser},
      {"typed: the user typed after it, not drawn yet", typing, UsersKeys::Added, BoxNow::Undrawn, LeftForUser},
      {"typed into a shell's line, the user typed after it", typing, UsersKeys::Added, BoxNow::NotRead,
       LeftForUser},
      {"typed: the user deleted some of it", typing, UsersKeys::Deleted, BoxNow::Text, Cleared},
      {"typed: the user cleared it", typing, UsersKeys::Deleted, BoxNow::Empty, Gone},
      // The user's Enter sent it, and their turn runs: a Ctrl+C would stop it.
      {"typed: the user pressed Enter, not drawn yet", typing, UsersKeys::Deleted, BoxNow::Undrawn, LeftUnseen},
      {"typed: the user pressed keys, the box cannot be read", typing, UsersKeys::Deleted, BoxNow::Other,
       LeftUnseen},
      // Its Enter went in, and the agent showed no sign of taking it.
      {"not taken: still in the box", not_taken, UsersKeys::None, BoxNow::Text, Cleared},
      {"not taken: the box is empty (taken late, the turn at work)", not_taken, UsersKeys::None, BoxNow::Empty,
       Gone},
      {"not taken: no box to be seen", not_taken, UsersKeys::None, BoxNow::Other, LeftUnseen},
      {"not taken: not drawn since", not_taken, UsersKeys::None, BoxNow::Undrawn, LeftUnseen},
      {"not taken: the user typed meanwhile", not_taken, UsersKeys::Added, BoxNow::Text, LeftForUser},
      // The user stopped the agent's work on it (Esc, or Ctrl+C, which deletes), and the agent
      // put it back into its box, as text or as a placeholder of a long paste: both read as text.
      {"put back, after Esc", put_back, UsersKeys::None, BoxNow::Text, Cleared},
      {"put back, after Ctrl+C", put_back, UsersKeys::Deleted, BoxNow::Text, Cleared},
      {"put back, the user typed after it", put_back, UsersKeys::Added, BoxNow::Text, LeftForUser},
      {"not put back after all: the box is empty", put_back, UsersKeys::Deleted, BoxNow::Empty, Gone},
      {"put back, then a question on the screen", put_back, UsersKeys::None, BoxNow::Other, LeftUnseen},
  };
  for (const auto& c : cases) EXPECT_EQ(decide_take_back(c.after, c.keys, c.box), c.then) << c.name;
}

}  // namespace
}  // namespace tasven::mcp::sending
