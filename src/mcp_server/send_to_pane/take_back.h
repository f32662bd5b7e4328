#pragma once
// Taking a hand-over's text back out of a pane's input line: the one rule for every way a call
// ends before the agent took its text (a failure, its Enter refused for the user's keys or not
// written in time, a cancelled call, an Enter the agent showed no sign of taking, a request the
// agent put back into its box after the user stopped its work), and the step that applies it.
//
// The rule guards the user's work first: keys they typed since the hand-over's text are never
// cleared with it, and a box that is already empty gets no Ctrl+C, which the agents take as a
// stop of the turn at work. Where the screen cannot tell, the text is left and the call says so.
#include <atomic>

#include "mcp_server/send_to_pane/pane_steps.h"

namespace tasven::mcp::sending {

// Where the call was when it gave up on the text.
enum class TakeBackAfter {
  Typing,         // typed; no Enter of the call went in
  EnterNotTaken,  // its Enter went in, and the agent showed no sign of taking the text
  PutBack,        // the user stopped the agent's work on it, and the agent put it back into its box
};

// What the user's keys did to the line since the hand-over typed (terminal::UserLine).
enum class UsersKeys {
  None,     // none, or only keys that move the cursor or close something (Esc, arrows, Home)
  Deleted,  // keys that delete or send, and none that add: nothing of theirs is in the line
  Added,    // keys that may have put text of theirs into the line
};

// What the line shows as the take-back would be written.
enum class BoxNow {
  NotRead,  // a program whose input box this reader does not know (a shell): the keys tell
  Undrawn,  // nothing drawn since the last key went into the line: the screen does not show it yet
  Empty,    // the agent's box, empty
  Text,     // the agent's box, holding text (or a placeholder of a long paste)
  Other,    // a question, the box in another mode, or no box to be seen
};

// What becomes of the text: decide_take_back says it, take_back_text does it, and the call's
// failure tells it.
enum class TakeBack {
  Cleared,      // the keys that clear the line (take_back_keys) go in
  Gone,         // the line no longer holds it (the user sent or cleared it, or the pane is gone):
                // nothing to take back
  LeftForUser,  // the user's own keys are in the line with it: it stays, and the call says so
  LeftUnseen,   // the line cannot be seen to hold only it: it stays, and the call says so
  Submitted,    // the call's Enter had gone in as the time ran out: nothing to take back (found
                // by take_back_text, never decided)
};

TakeBack decide_take_back(TakeBackAfter after, UsersKeys keys, BoxNow box);

// On the target's input queue, so that no key of the user comes between the look and the keys:
// takes `typed` back out of the session it was typed into as decide_take_back says.
// `last_written`: when the call last wrote into the line (its text, or its Enter). `entered`:
// whether the call's first Enter went in (an Enter step that ran past the call's deadline).
Expected<TakeBack> take_back_text(const TypedText& typed, TakeBackAfter after, Clock::time_point last_written,
                                  const std::atomic<bool>& entered, ScreenReader& reader);

}  // namespace tasven::mcp::sending
