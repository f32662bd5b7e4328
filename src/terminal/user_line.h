#pragma once
// Whether a pane's input line holds text the user typed and has not sent, as the keys the page
// sends the pane tell it. A hand-over typed onto such text would be glued to it and submit it
// with its own request, so a pane whose line holds it is not free for one.
//
// Read from the keys alone, never from the screen: printable keys and pastes add text; Enter,
// Ctrl+C and Ctrl+U leave the line empty; Backspace takes back what it can; history keys (Up,
// Down, Ctrl+P, Ctrl+N) bring back a line of unknown length, counted as text; cursor keys,
// mouse and focus reports, the terminal's answers to a program's queries (cursor position,
// device attributes, colours) and other keys change nothing. Where the keys leave it open (a
// word deleted, a completion) the line keeps what it was taken to hold: a line wrongly taken
// as empty would lose the user's text, one wrongly taken as holding text only makes a
// hand-over wait until the user sends or clears it.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

namespace tasven::terminal {

class UserLine {
 public:
  // The keys the page sent, as the terminal emulator encodes them (one or more keys, or a
  // paste, per call; a paste may come in several calls).
  void keys(std::string_view data, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  bool holds_text() const { return unknown_ || chars_ > 0; }
  // When the user last sent a line that held text: the request the agent takes from it shows
  // in its reports only a moment later.
  std::optional<std::chrono::steady_clock::time_point> sent_at() const { return sent_at_; }

 private:
  // Where the escape sequence starting at `at` ends (one past its last byte).
  static size_t sequence_end(std::string_view data, size_t at);
  void escape_sequence(std::string_view sequence);

  size_t chars_ = 0;      // characters typed and not taken back
  bool unknown_ = false;  // a history key brought back a line
  bool in_paste_ = false;
  std::optional<std::chrono::steady_clock::time_point> sent_at_;
};

}  // namespace tasven::terminal
