#pragma once
// What a hand-over writes into a pane for its text, so that the pane's program takes the text as
// text: which bytes, whether they go as one bracketed paste, and which keys take back a text
// that went in only in part.
//
// Typed as keys, a line feed or carriage return submits the line so far (a shell runs it) and
// control characters are keys (Ctrl+C interrupts, and the terminal drops the input after it).
// A program that turned on bracketed paste (it wrote ESC [ ? 2004 h) takes everything between
// ESC [ 200 ~ and ESC [ 201 ~ as text. So a text that is not to be submitted goes as a paste
// when it holds line breaks or tabs, and is refused where the program takes no paste; other
// control characters are refused always (the terminal acts on some of them before the program
// sees them, pasted or not, and an escape could end the paste early).
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "util/expected.h"

namespace tasven::mcp {

struct TypedForm {
  std::string bytes;    // what to write
  bool pasted = false;  // the bytes are one bracketed paste
};

// Where the text goes: the line of a shell or any other program, or the input box of an agent
// CLI (Claude Code, Codex, Gemini CLI), which takes a long or multi-line request whole only as a
// paste: typed as keys, a long text stayed in Codex's box as its "[Pasted Content …]" after the
// Enter, and Gemini CLI stopped reading its input part-way; a line break typed before the Enter
// is a key of its own in each.
enum class TypedInto { Line, Box };

// Longer than this (in bytes), a request to an agent's input box goes as a paste.
inline constexpr size_t kLongRequest = 256;

// Whether `text` goes into an agent's input box only as a paste: it is long, holds line breaks
// or tabs, or holds a key the agents act on in an empty box. Typed as the first key, `!` turns
// Claude Code's and Gemini CLI's box to its shell mode (the rest ran as a shell command at the
// Enter), and `?` opens Codex's shortcuts; Gemini CLI takes a `?` anywhere as its help key, its
// box still drawing empty while the keys before come in one burst. Pasted, each is text, but
// for Claude Code's `!`, which a paste also takes as its shell mode: a text beginning with `!`
// is pasted after a blank (Gemini CLI and Codex drop it from the request, Claude Code keeps it).
bool box_needs_paste(std::string_view text);

// How `text` is written into a pane whose program has (`paste_on`) or has not turned on
// bracketed paste, `submit` telling whether an Enter follows. The failure says what in the
// text cannot be written and names the pane as `pane_id`.
Expected<TypedForm> typed_form(std::string_view text, bool submit, bool paste_on, std::string_view pane_id,
                               TypedInto into = TypedInto::Line);

// The last switch of bracketed paste in a pane's kept output (oldest entry first): on or off;
// nothing when the output holds none.
std::optional<bool> bracketed_paste_switch(const std::deque<std::string>& entries);
// Whether the program in a pane has bracketed paste on: off when its kept output holds no switch.
bool bracketed_paste_on(const std::deque<std::string>& entries);

// The keys that take back `written`, the start of a text's bytes that went into a pane before
// the write failed (or that its program has in its input line): they end a paste left open,
// then clear the line as the pane's program does it: the agents' own clear (Ctrl+C on a
// non-empty input box) for Claude Code, Codex and Gemini CLI, and Ctrl+U (kill the line before
// the cursor) for a shell and anything else, once more for each line break written.
std::string take_back_keys(const std::optional<std::string>& tool, std::string_view written, bool pasted);

}  // namespace tasven::mcp
