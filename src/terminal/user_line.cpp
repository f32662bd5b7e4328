#include "terminal/user_line.h"

#include <algorithm>

namespace tasven::terminal {

namespace {

constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";

bool utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

size_t UserLine::sequence_end(std::string_view data, size_t at) {
  const size_t n = data.size();
  if (at + 1 >= n) return n;
  const char kind = data[at + 1];
  if (kind == '[') {
    // X10 mouse report: ESC [ M and three bytes.
    if (at + 2 < n && data[at + 2] == 'M') return std::min(n, at + 6);
    // Control sequence: parameters and intermediates up to a final byte in @ to ~.
    for (size_t i = at + 2; i < n; ++i)
      if (data[i] >= 0x40 && data[i] <= 0x7E) return i + 1;
    return n;
  }
  if (kind == 'O') return std::min(n, at + 3);  // SS3: cursor and function keys
  // A string the terminal answers a program's query with (OSC colours, DCS settings, APC, PM,
  // SOS): up to its terminator, BEL or ESC \; the rest of the keys when it is cut off.
  if (kind == ']' || kind == 'P' || kind == '_' || kind == '^' || kind == 'X') {
    for (size_t i = at + 2; i < n; ++i) {
      if (data[i] == '\x07') return i + 1;
      if (data[i] == '\x1b' && i + 1 < n && data[i + 1] == '\\') return i + 2;
    }
    return n;
  }
  // Alt with a key: ESC and that key (a whole UTF-8 character).
  size_t end = at + 2;
  while (end < n && utf8_continuation(data[end])) ++end;
  return end;
}

void UserLine::escape_sequence(std::string_view sequence) {
  if (sequence == kPasteStart) {
    in_paste_ = true;
    return;
  }
  // Up and Down, in normal and application cursor mode, with or without modifiers.
  if (sequence.size() >= 3 && (sequence.back() == 'A' || sequence.back() == 'B') &&
      (sequence[1] == 'O' || (sequence[1] == '[' && sequence.find_first_not_of("0123456789;", 2) == sequence.size() - 1))) {
    unknown_ = true;
    return;
  }
  // Alt+Enter puts a line break into the agents' input boxes.
  if (sequence == "\x1b\r") ++chars_;
}

void UserLine::keys(std::string_view data, std::chrono::steady_clock::time_point now) {
  for (size_t i = 0; i < data.size();) {
    if (in_paste_) {
      const size_t end = data.find(kPasteEnd, i);
      const std::string_view pasted = data.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
      for (char c : pasted) chars_ += !utf8_continuation(c);
      if (end == std::string_view::npos) return;
      in_paste_ = false;
      i = end + kPasteEnd.size();
      continue;
    }
    const char c = data[i];
    switch (c) {
      case '\r':
        if (holds_text()) sent_at_ = now;
        [[fallthrough]];
      case '\x03':  // Ctrl+C
      case '\x15':  // Ctrl+U
        chars_ = 0;
        unknown_ = false;
        ++i;
        continue;
      case '\x7f':  // Backspace
      case '\x08':  // Ctrl+H
        if (!unknown_ && chars_ > 0) --chars_;
        ++i;
        continue;
      case '\x10':  // Ctrl+P
      case '\x0e':  // Ctrl+N
        unknown_ = true;
        ++i;
        continue;
      case '\x1b': {
        const size_t end = sequence_end(data, i);
        escape_sequence(data.substr(i, end - i));
        i = end;
        continue;
      }
      default:
        break;
    }
    if (static_cast<unsigned char>(c) >= 0x20 && !utf8_continuation(c)) ++chars_;
    ++i;
  }
}

}  // namespace tasven::terminal
