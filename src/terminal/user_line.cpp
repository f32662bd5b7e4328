#include "terminal/user_line.h"

#include <algorithm>
#include <cctype>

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

UserLine::KeyDid UserLine::escape_sequence(std::string_view sequence) {
  if (sequence == kPasteStart) {
    in_paste_ = true;
    return KeyDid::Added;
  }
  if (sequence.size() == 2 || (sequence.size() > 2 && sequence[1] != '[' && sequence[1] != 'O')) {
    // Alt with a key.
    const std::string_view key = sequence.substr(1);
    // The terminal's answers (OSC, DCS and other strings) are no keys.
    if (key.size() != 1 && static_cast<unsigned char>(key[0]) < 0x80) return KeyDid::NotAKey;
    if (key == "\r") {
      insert("\n");  // a line break in the agents' input boxes
      return KeyDid::Added;
    }
    if (key == "\x7f" || key == "\x08") {
      erase(word_start(true), cursor_);
      return KeyDid::Deleted;
    }
    if (key == "d") {
      erase(cursor_, word_end(true));
      return KeyDid::Deleted;
    }
    if (key == "b" || key == "f") {
      cursor_ = key == "b" ? word_start(true) : word_end(true);
      return KeyDid::Moved;
    }
    if (key == "y" || key == ".") unknown_ = true;
    // What any other Alt key does is the agent's: it may add text (a yank, a pasted image).
    return KeyDid::Added;
  }
  if (sequence.size() < 3) return KeyDid::Moved;  // Escape alone: it closes a menu or a hint
  // A cursor or editing key: CSI or SS3, parameters (a modifier among them) and a final byte.
  const char final = sequence.back();
  const std::string_view params = sequence.substr(2, sequence.size() - 3);
  if (params.find_first_not_of("0123456789;") != std::string_view::npos) return KeyDid::NotAKey;  // reports, answers
  const std::string_view first = params.substr(0, params.find(';'));
  switch (final) {
    case 'A':
    case 'B':  // Up and Down: the history, which replaces the line
      unknown_ = true;
      return KeyDid::Added;
    case 'C':
      if (cursor_ < chars_.size()) ++cursor_;
      return KeyDid::Moved;
    case 'D':
      if (cursor_ > 0) --cursor_;
      return KeyDid::Moved;
    case 'H':
      cursor_ = 0;
      return KeyDid::Moved;
    case 'F':
      cursor_ = chars_.size();
      return KeyDid::Moved;
    case '~':
      if (first == "3") {
        erase(cursor_, cursor_ + 1);
        return KeyDid::Deleted;
      }
      if (first == "1" || first == "7") cursor_ = 0;
      if (first == "4" || first == "8") cursor_ = chars_.size();
      return KeyDid::Moved;  // and Insert, Page Up, Page Down, the function keys
    default:  // focus reports, answers to queries
      return KeyDid::NotAKey;
  }
}

UserLine::KeyDid UserLine::control_key(char c) {
  switch (c) {
    case '\x03':  // Ctrl+C
      clear();
      return KeyDid::Deleted;
    case '\x15':  // Ctrl+U: up to the cursor, all of a line whose text is unknown
      if (unknown_)
        clear();
      else
        erase(0, cursor_);
      return KeyDid::Deleted;
    case '\x0b':  // Ctrl+K
      erase(cursor_, chars_.size());
      return KeyDid::Deleted;
    case '\x17':  // Ctrl+W
      erase(word_start(false), cursor_);
      return KeyDid::Deleted;
    case '\x7f':  // Backspace
    case '\x08':  // Ctrl+H
      if (cursor_ > 0) erase(cursor_ - 1, cursor_);
      return KeyDid::Deleted;
    case '\x04':  // Ctrl+D: the character under the cursor (on an empty line, the end of input)
      erase(cursor_, cursor_ + 1);
      return KeyDid::Deleted;
    case '\x01':  // Ctrl+A
      cursor_ = 0;
      return KeyDid::Moved;
    case '\x05':  // Ctrl+E
      cursor_ = chars_.size();
      return KeyDid::Moved;
    case '\x02':  // Ctrl+B
      if (cursor_ > 0) --cursor_;
      return KeyDid::Moved;
    case '\x06':  // Ctrl+F
      if (cursor_ < chars_.size()) ++cursor_;
      return KeyDid::Moved;
    case '\x10':  // Ctrl+P
    case '\x0e':  // Ctrl+N
    case '\x12':  // Ctrl+R
    case '\x19':  // Ctrl+Y
    case '\x1f':  // Ctrl+_
    case '\t':    // completion
      unknown_ = true;
      return KeyDid::Added;
    default:
      // What another control key does is the agent's (Ctrl+J breaks the line in an agent's box,
      // Ctrl+V pastes an image into Claude Code's): it may add text.
      return KeyDid::Added;
  }
}

void UserLine::insert(std::string_view utf8) {
  for (size_t i = 0; i < utf8.size();) {
    size_t end = i + 1;
    while (end < utf8.size() && utf8_continuation(utf8[end])) ++end;
    chars_.insert(chars_.begin() + static_cast<std::ptrdiff_t>(cursor_++), std::string(utf8.substr(i, end - i)));
    i = end;
  }
}

void UserLine::erase(size_t from, size_t to) {
  to = std::min(to, chars_.size());
  if (from >= to) return;
  chars_.erase(chars_.begin() + static_cast<std::ptrdiff_t>(from), chars_.begin() + static_cast<std::ptrdiff_t>(to));
  if (cursor_ > from) cursor_ = cursor_ >= to ? cursor_ - (to - from) : from;
}

void UserLine::clear() {
  chars_.clear();
  cursor_ = 0;
  unknown_ = false;
}

namespace {

bool in_word(const std::string& c, bool alnum_words) {
  if (!alnum_words) return c != " " && c != "\t" && c != "\n";
  // Characters beyond ASCII count as letters, as line editors take them in a UTF-8 locale.
  return c.size() > 1 || std::isalnum(static_cast<unsigned char>(c[0]));
}

}  // namespace

size_t UserLine::word_start(bool alnum_words) const {
  size_t at = cursor_;
  while (at > 0 && !in_word(chars_[at - 1], alnum_words)) --at;
  while (at > 0 && in_word(chars_[at - 1], alnum_words)) --at;
  return at;
}

size_t UserLine::word_end(bool alnum_words) const {
  size_t at = cursor_;
  while (at < chars_.size() && !in_word(chars_[at], alnum_words)) ++at;
  while (at < chars_.size() && in_word(chars_[at], alnum_words)) ++at;
  return at;
}

void UserLine::keys(std::string_view data, std::chrono::steady_clock::time_point now) {
  KeyDid most = KeyDid::NotAKey;  // the most any key of `data` did
  auto did = [&most](KeyDid d) { most = std::max(most, d); };
  for (size_t i = 0; i < data.size();) {
    if (in_paste_) {
      did(KeyDid::Added);
      const size_t end = data.find(kPasteEnd, i);
      insert(data.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
      if (end == std::string_view::npos) break;  // the paste goes on in the next keys
      in_paste_ = false;
      i = end + kPasteEnd.size();
      continue;
    }
    const char c = data[i];
    if (c == '\x1b') {
      const size_t end = sequence_end(data, i);
      did(escape_sequence(data.substr(i, end - i)));
      i = end;
      continue;
    }
    if (static_cast<unsigned char>(c) >= 0x20 && c != '\x7f') {
      size_t end = i + 1;
      while (end < data.size() && utf8_continuation(data[end])) ++end;
      insert(data.substr(i, end - i));
      did(KeyDid::Added);
      i = end;
      continue;
    }
    if (c == '\r') {
      // Sent: the line is empty again, and what was in it (the hand-over's text too) is gone.
      if (keys_left_text()) sent_at_ = now;
      clear();
      did(KeyDid::Deleted);
    } else {
      did(control_key(c));
    }
    ++i;
  }
  // The terminal's answers to a program's queries and its focus and mouse reports come on the
  // same way, unasked by the user: only keys count as the user's.
  if (most != KeyDid::NotAKey) edited_at_ = now;
  if (most >= KeyDid::Deleted) edited_since_program_ = true;
  if (most == KeyDid::Added) added_since_program_ = true;
}

}  // namespace tasven::terminal
