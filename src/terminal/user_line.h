#pragma once
// Whether a pane's input line holds text the user typed and has not sent, as the keys the page
// sends the pane tell it. A hand-over typed onto such text would be glued to it and submit it
// with its own request, so a pane whose line holds it is not free for one. For an agent that
// draws an input box its screen tells this (mcp/agent_screen.h); the keys are the hint where
// no screen tells it (a shell's line editor).
//
// A small model of a line editor's line and cursor: printable keys and pastes insert text;
// Enter and Ctrl+C leave the line empty; Backspace, Delete, Ctrl+D, Ctrl+W, Alt+Backspace,
// Alt+D, Ctrl+U (before the cursor) and Ctrl+K (after it) delete; Left, Right, Home, End,
// Ctrl+A/E/B/F and Alt+B/F move the cursor. Keys that bring back text nobody can see from here
// make the line's text unknown, counted as text until Enter, Ctrl+C or Ctrl+U: history (Up,
// Down, Ctrl+P, Ctrl+N, Ctrl+R), a yank (Ctrl+Y, Alt+Y, Alt+.), undo (Ctrl+_), completion
// (Tab). Mouse and focus reports, the terminal's answers to a program's queries (cursor
// position, device attributes, colours) and other keys change nothing. A line wrongly taken
// as empty would lose the user's text, one wrongly taken as holding text only makes a
// hand-over wait.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tasven::terminal {

class UserLine {
 public:
  // The keys the page sent, as the terminal emulator encodes them (one or more keys, or a
  // paste, per call; a paste may come in several calls).
  void keys(std::string_view data, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  bool holds_text() const { return unknown_ || !chars_.empty(); }
  // When the user last sent a line that held text: the request the agent takes from it shows
  // in its reports only a moment later.
  std::optional<std::chrono::steady_clock::time_point> sent_at() const { return sent_at_; }

  // When the user last pressed a key that edits or may edit the line (reports and answers to
  // queries aside): a screen that has drawn nothing since may not show it yet.
  std::optional<std::chrono::steady_clock::time_point> edited_at() const { return edited_at_; }

  // A hand-over typed its text into the line: keys that come after it are the user's, in the
  // same line (an Enter would submit them with the hand-over's text).
  void program_typed() { keys_since_program_ = false; }
  bool keys_since_program_typed() const { return keys_since_program_; }

 private:
  // Where the escape sequence starting at `at` ends (one past its last byte).
  static size_t sequence_end(std::string_view data, size_t at);
  // Whether the sequence was a key (not a report or an answer to a query).
  bool escape_sequence(std::string_view sequence);

  void insert(std::string_view utf8);
  void erase(size_t from, size_t to);
  void clear();
  // Where a word before or after the cursor begins or ends: words of anything but blanks
  // (Ctrl+W), or of letters and digits (Alt+Backspace, Alt+B/F/D).
  size_t word_start(bool alnum_words) const;
  size_t word_end(bool alnum_words) const;

  std::vector<std::string> chars_;  // the line's characters, as typed
  size_t cursor_ = 0;               // before chars_[cursor_]
  bool unknown_ = false;            // a key brought back text nobody can see from here
  bool keys_since_program_ = false;
  bool in_paste_ = false;
  std::optional<std::chrono::steady_clock::time_point> sent_at_;
  std::optional<std::chrono::steady_clock::time_point> edited_at_;
};

}  // namespace tasven::terminal
