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
  // Whether the line holds text, as the keys tell it (an agent's screen may tell otherwise).
  bool keys_left_text() const { return unknown_ || !chars_.empty(); }
  // When the user last sent a line that held text: the request the agent takes from it shows
  // in its reports only a moment later.
  std::optional<std::chrono::steady_clock::time_point> sent_at() const { return sent_at_; }

  // When the user last pressed a key that edits or may edit the line (reports and answers to
  // queries aside): a screen that has drawn nothing since may not show it yet.
  std::optional<std::chrono::steady_clock::time_point> edited_at() const { return edited_at_; }

  // A hand-over typed its text into the line: keys that come after it are the user's, in the
  // same line. Keys that only move the cursor or close something (Esc, Left, Right, Home, End)
  // leave the text as it was.
  void program_typed() { edited_since_program_ = added_since_program_ = false; }
  // The user edited the line since: an Enter would submit what they made of it, not the
  // hand-over's text alone.
  bool edited_since_program_typed() const { return edited_since_program_; }
  // The user may have put text of their own into the line since (typed, pasted, or brought back
  // from the history, a yank or a completion): clearing the line would take theirs too. Keys
  // that only delete (Backspace, Ctrl+U, Ctrl+C) leave none of theirs.
  bool added_since_program_typed() const { return added_since_program_; }

 private:
  // Where the escape sequence starting at `at` ends (one past its last byte).
  static size_t sequence_end(std::string_view data, size_t at);
  // What a key did to the line's text: nothing (a report or an answer to a query, no key),
  // moved the cursor or closed something, deleted, or may have added text.
  enum class KeyDid { NotAKey, Moved, Deleted, Added };
  KeyDid escape_sequence(std::string_view sequence);
  KeyDid control_key(char c);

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
  bool edited_since_program_ = false;
  bool added_since_program_ = false;
  bool in_paste_ = false;
  std::optional<std::chrono::steady_clock::time_point> sent_at_;
  std::optional<std::chrono::steady_clock::time_point> edited_at_;
};

}  // namespace tasven::terminal
