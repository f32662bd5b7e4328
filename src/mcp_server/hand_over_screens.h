#pragma once
// What a pane's screen tells a hand-over, for agents that do not report their turns: whether
// the agent drew the typed text in its input box, whether the text then left it (the agent
// accepted it), and where the exchange begins among the lines that changed. Pure functions of
// screens read as the pane tools read them (scroll-back and screen as lines).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/screen_text.h"

namespace tasven::mcp {

using util::without_blanks;

// Whether `now` shows `text` (blanks aside, so a line wrapped anywhere counts) more often
// than `before` did: the pane drew what was typed into it.
bool text_shown(const std::vector<std::string>& before, const std::vector<std::string>& now, std::string_view text);

// What typing drew on an agent's screen, by which a later screen tells whether the agent accepted
// the text: the line holding the start of the text (else its end: the first row of its input
// box), or, when the text is not shown as typed, the first line typing added (a placeholder
// such as "[Pasted text #1]"); and how many lines that are not blank were under it (the rest
// of the box and the footer).
struct TypedDrawing {
  std::string line;
  size_t below = 0;
  bool shows_text = false;  // the line shows the text itself, not a placeholder in its place
  bool operator==(const TypedDrawing&) const = default;
};
// What typing drew between `untyped` and `typed`; nothing when typing added no line.
std::optional<TypedDrawing> typed_drawing(const std::vector<std::string>& untyped,
                                          const std::vector<std::string>& typed, std::string_view text);
// Whether the drawing left its place in `now`: its line is gone (the box is empty again), or
// more lines stand under its last showing (it went up into the history, a working line and
// a new box under it). A line break the Enter became in the box adds only a blank line.
bool drawing_left(const TypedDrawing& drawing, const std::vector<std::string>& now);
// For a text that typing drew nothing of before its Enter (the agent read both at once):
// whether `now` shows the text other than where the empty box was, with the box and what is
// under it as they were in `untyped`.
bool accepted_though_drawn_late(const std::vector<std::string>& untyped, const std::vector<std::string>& now,
                             std::string_view text);
// Whether `output` shows the request of `text` and nothing else: no letter or digit besides it
// (a prompt's symbol, a box's border). An agent that did not answer (it put the request back
// into its box when stopped, or kept it there) shows only its request.
bool only_the_request(std::string_view output, std::string_view text);
// Whether an input box holding `box_text` (as the screen shows it) holds the end of `text`: a
// text that moved with its box (a bordered box resized, a completion accepted) is still there.
bool box_holds_text_end(std::string_view box_text, std::string_view text);
// Whether `lines`, what came or changed on a pane since `text` was typed, show its request (its
// start or its end) and something besides: an answer, a working line. A request that only moved
// with its box, or a box cleared, shows nothing besides it.
bool more_than_the_request(const std::vector<std::string>& lines, std::string_view text);
// `lines` from the one where the request of `text` was drawn on: the first drawing of the whole
// text that begins its line, else its first drawing, else (drawn in part) the line of its
// start; all of them when none shows it.
std::vector<std::string> from_text(std::vector<std::string> lines, std::string_view text);

}  // namespace tasven::mcp
