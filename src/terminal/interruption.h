#pragma once
// How a user stops an agent's turn, as each agent CLI takes it: the keys that may stop a turn,
// and the line each draws once a turn was stopped. Claude Code and Gemini CLI stop at Esc
// (unless it only closes a completion menu), and at Ctrl+C on an empty input box (on a box that
// holds text Ctrl+C only clears it); Codex stops at Esc, and at Ctrl+C stops or first asks what
// to do with the running task. Which of these a key was, the screen it was pressed over tells,
// or the agent's own stop line after it: the keys alone do not (a history key the user pressed
// before leaves the box's text unknown to them, a menu is not theirs to see).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tasven::terminal {

enum class StopKey { Esc, CtrlC };

// The key of `keys`, one write of the page's keys into the pane of `tool`'s agent, that may stop
// a turn it is at work on: a lone Esc (an escape sequence, a cursor key, has more after it) or a
// lone Ctrl+C. Nothing for other keys and for panes of other programs.
std::optional<StopKey> stop_key_of(const std::optional<std::string>& tool, std::string_view keys);

// The line `tool`'s agent draws on a row of its own once a turn was stopped: its `lead` (a
// glyph) and then its `words`, blanks aside. Claude Code draws it only when it had begun to
// answer: before, it puts the request back into its input box and draws nothing of its own.
struct StopLine {
  std::string_view lead;
  std::string_view words;
};
std::optional<StopLine> stop_line(const std::optional<std::string>& tool);

// Whether `output` (kept output, escape sequences and all, valid UTF-8) draws `line` as the CLI
// draws it: a row of the output begins with the lead and the words, blanks aside. A row is what
// is written between line ends and cursor moves to another row; a move within the row (the
// cursor carried over a blank the screen already held, as an interface that redraws only the
// changed cells does) is a blank. The words quoted in a request or an answer have other text
// before them on their row, and are no stop.
bool stop_line_drawn(std::string_view output, const StopLine& line);
// How many rows of `output` draw it so.
size_t stop_line_rows(std::string_view output, const StopLine& line);

// How many times `output` draws `text` (blanks aside) as all an input box holds: on a row that
// begins with the box's `glyph`, the text's rest (a longer text wraps) on the rows written right
// after it. Rows are told as for stop_line_drawn. The text found elsewhere (inside a
// spinner's word, in an answer, after other text in the box) is not counted.
size_t box_rows_holding(std::string_view output, std::string_view glyph, std::string_view text);

// Whether one of `lines` (as a screen shows them) is `line`: it begins, blanks aside, with the
// lead and the words.
bool stop_line_shown(const std::vector<std::string>& lines, const StopLine& line);

}  // namespace tasven::terminal
