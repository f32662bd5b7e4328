#pragma once
// How a user stops an agent's turn, as each agent CLI takes it: the keys that stop a turn at
// once, and what each draws once a turn was stopped. Claude Code and Gemini CLI stop at Esc, and
// at Ctrl+C on an empty input line (on a line that holds text Ctrl+C only clears it); Codex stops
// at Esc, and at Ctrl+C stops or first asks what to do with the running task: there the line it
// draws for a stopped turn tells.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tasven::terminal {

// Whether `keys`, one write of the page's keys into the pane of `tool`'s agent, stop a turn it
// is at work on; `line_held_text`: the user's input line held text before these keys.
bool keys_stop_turn(const std::optional<std::string>& tool, std::string_view keys, bool line_held_text);

// What `tool`'s agent draws when its turn was stopped (Claude Code only when it had begun to
// answer: before, it puts the request back into its input box and draws nothing of its own).
const std::vector<std::string>& stopped_turn_markers(const std::optional<std::string>& tool);

// Whether `output` (kept output, escape sequences and all, valid UTF-8) draws one of `markers`,
// blanks aside: a terminal interface that redraws only the cells that changed moves the cursor
// over a blank the screen already held, and the words of a line come without it.
bool stop_line_drawn(std::string_view output, const std::vector<std::string>& markers);

}  // namespace tasven::terminal
