#include "util/screen_text.h"

#include <dtl/dtl.hpp>
#include <vterm.h>

#include <algorithm>
#include <deque>

#include "util/utf8.h"

namespace tasven::util {

namespace {

// The erasure of the scroll-back (ED 3), which the emulator leaves to its host. Programs
// that redraw everything send it with a clear screen; a terminal that honours it shows one
// copy of their output, not one per redraw.
constexpr std::string_view kEraseScrollback = "\x1b[3J";

constexpr size_t kComparedLines = 2000;

// The emulator writes out of bounds when a wide character comes on a screen one column wide.
constexpr int kMinCols = 2;

// The emulator keeps at most 16 parameters of a control sequence but does not stop at that:
// more separators write past its array and corrupt its memory. A program's output may hold
// such a sequence, so separators past the 15th are left out on the way in (the sequence
// means nothing either way). Follows the sequences across feeds.
class CsiGuard {
 public:
  static constexpr int kMaxSeparators = 15;

  // `bytes` without the separators that would overflow the emulator.
  std::string_view filter(std::string_view bytes, std::string& storage) {
    size_t kept_until = 0;
    bool dropped = false;
    for (size_t i = 0; i < bytes.size(); ++i) {
      const auto c = static_cast<unsigned char>(bytes[i]);
      if (!step(c)) {
        if (!dropped) storage.clear();
        storage.append(bytes.substr(kept_until, i - kept_until));
        kept_until = i + 1;
        dropped = true;
      }
    }
    if (!dropped) return bytes;
    storage.append(bytes.substr(kept_until));
    return storage;
  }

 private:
  enum class State { Text, Escape, Parameters };
  // False for a byte to leave out.
  bool step(unsigned char c) {
    if (c == 0x1B) {
      state_ = State::Escape;
      return true;
    }
    switch (state_) {
      case State::Text:
        return true;
      case State::Escape:
        // Taken wide: whatever the emulator may pass over between ESC and "[" (intermediates,
        // controls, bytes of other characters) keeps a sequence that could still become one.
        if (c == '[') {
          state_ = State::Parameters;
          separators_ = 0;
        } else if (c >= 0x30 && c < 0x80 && c != 0x7F) {
          state_ = State::Text;
        } else if (c == 0x18 || c == 0x1A) {
          state_ = State::Text;
        }
        return true;
      case State::Parameters:
        if (c == 0x18 || c == 0x1A || (c >= 0x40 && c <= 0x7E)) state_ = State::Text;  // cancelled, or ended
        if (c == ';' || c == ':') return ++separators_ <= kMaxSeparators;
        return true;
    }
    return true;
  }

  State state_ = State::Text;
  int separators_ = 0;
};

// The emulator keeps no faint attribute (SGR 2), in which agents draw the placeholder of an
// empty input box. It is carried as alternate font 1 (SGR 11), which the emulator keeps and the
// programs read here do not use; normal intensity (SGR 22) ends it as it ends bold. Colour
// arguments (38;5;N, 38;2;R;G;B) are passed over, so a 2 among them is no faint. Follows the
// sequences across feeds.
class FaintAsFont {
 public:
  static constexpr int kFaintFont = 1;

  std::string_view filter(std::string_view bytes, std::string& storage) {
    if (state_ == State::Text && bytes.find('\x1b') == std::string_view::npos) return bytes;
    storage.clear();
    storage.reserve(bytes.size() + 16);
    for (char c : bytes) step(c, storage);
    return storage;
  }

 private:
  // Longer sequences are passed on as they came.
  static constexpr size_t kMaxSequence = 256;
  enum class State { Text, Escape, Csi };

  void step(char c, std::string& out) {
    switch (state_) {
      case State::Text:
        if (c == '\x1b') {
          pending_.assign(1, c);
          state_ = State::Escape;
        } else {
          out += c;
        }
        return;
      case State::Escape:
        if (c == '[') {
          pending_ += c;
          state_ = State::Csi;
        } else if (c == '\x1b') {
          out += pending_;
        } else {
          out += pending_;
          out += c;
          state_ = State::Text;
        }
        return;
      case State::Csi:
        if (c == '\x1b') {
          out += pending_;
          pending_.assign(1, c);
          state_ = State::Escape;
          return;
        }
        pending_ += c;
        if (c >= 0x40 && c <= 0x7E) {
          out += c == 'm' ? rewritten(pending_) : pending_;
          state_ = State::Text;
        } else if (pending_.size() > kMaxSequence) {
          out += pending_;
          state_ = State::Text;
        }
        return;
    }
  }

  static std::string rewritten(const std::string& sgr) {
    const std::string_view params = std::string_view(sgr).substr(2, sgr.size() - 3);
    if (!params.empty() && (params[0] < '0' || params[0] > ';')) return sgr;  // a private sequence
    std::string out = "\x1b[";
    int colour_args = 0;  // arguments of a colour still to pass over
    int expect_kind = 0;  // after 38/48/58: the next argument says how many follow
    size_t start = 0;
    for (bool first = true;; first = false) {
      const size_t end = params.find(';', start);
      const std::string_view p = params.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      if (!first) out += ';';
      if (expect_kind) {
        expect_kind = 0;
        colour_args = p == "5" ? 1 : p == "2" ? 3 : 0;
        out += p;
      } else if (colour_args > 0) {
        --colour_args;
        out += p;
      } else if (p == "38" || p == "48" || p == "58") {
        expect_kind = 1;
        out += p;
      } else if (p == "2") {
        out += "1" + std::to_string(kFaintFont);
      } else if (p == "22") {
        out += "22;10";
      } else {
        out += p;
      }
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    return out + 'm';
  }

  State state_ = State::Text;
  std::string pending_;
};

// Whether a cell is drawn faint. Colours say nothing here: agents' themes draw typed text in
// greys as often as placeholders (Gemini CLI's Ayu, Atom One and Solarized Dark draw it in
// #bfbdb6, #abb2bf, #839496), and a theme without colours draws both alike; a reader that
// needs to tell a placeholder goes by its words and the cursor (mcp_server/agent_screen.h).
bool faded(const VTermScreenCell& cell) { return cell.attrs.font == FaintAsFont::kFaintFont; }

// The emulator marks the right half of a wide character with this value.
constexpr uint32_t kWideRightHalf = static_cast<uint32_t>(-1);

void append_utf8(std::string& out, uint32_t c) {
  // The emulator hands over decoded characters; a surrogate or a value past U+10FFFF
  // cannot come from its decoder, but would make the text invalid, so it shows as U+FFFD.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// One row of cells as text: an empty cell is a blank, the right half of a wide character
// nothing, control characters (which the emulator does not store, but a cell is not to be
// trusted to be free of) nothing; trailing blanks go.
template <class CellAt>
std::string row_text(int cols, CellAt cell_at, bool ink_only = false) {
  std::string line;
  line.reserve(static_cast<size_t>(cols));
  for (int col = 0; col < cols; ++col) {
    const VTermScreenCell& cell = cell_at(col);
    if (cell.chars[0] == kWideRightHalf) continue;
    if (cell.chars[0] == 0 || (ink_only && faded(cell))) {
      line += ' ';
      continue;
    }
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
      uint32_t c = cell.chars[i];
      if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) continue;
      append_utf8(line, c);
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

}  // namespace

struct ScreenText::Screen {
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  std::deque<std::string> scrollback;
  std::string unfinished;  // the start of a character or sequence whose end has not come yet
  CsiGuard guard;
  FaintAsFont faint;

  static int push_line(int cols, const VTermScreenCell* cells, void* user) {
    auto* self = static_cast<Screen*>(user);
    if (self->scrollback.size() == kScrollbackLines) self->scrollback.pop_front();
    self->scrollback.push_back(row_text(cols, [cells](int col) -> const VTermScreenCell& { return cells[col]; }));
    return 1;
  }
  // Answers to queries (device attributes, cursor position) have no one to go to.
  static void drop_output(const char*, size_t, void*) {}
};

ScreenText::ScreenText(uint16_t cols, uint16_t rows) : screen_(std::make_unique<Screen>()) {
  Screen& s = *screen_;
  s.vt = vterm_new(std::max<int>(rows, 1), std::max<int>(cols, kMinCols));
  vterm_set_utf8(s.vt, 1);
  vterm_output_set_callback(s.vt, &Screen::drop_output, nullptr);
  s.screen = vterm_obtain_screen(s.vt);
  static const VTermScreenCallbacks callbacks = [] {
    VTermScreenCallbacks c{};
    c.sb_pushline = &Screen::push_line;
    return c;
  }();
  vterm_screen_set_callbacks(s.screen, &callbacks, &s);
  vterm_screen_enable_altscreen(s.screen, 1);
  // Nobody draws this screen: scrolls need not be broken down into damaged cells.
  vterm_screen_set_damage_merge(s.screen, VTERM_DAMAGE_SCROLL);
  vterm_screen_reset(s.screen, 1);
}

ScreenText::~ScreenText() { vterm_free(screen_->vt); }

void ScreenText::feed(std::string_view bytes) {
  Screen& s = *screen_;
  // The emulator decodes each write on its own: a character cut between two writes would
  // show as two replacement characters. Its start waits for the rest.
  std::string joined;
  if (!s.unfinished.empty()) {
    joined = std::move(s.unfinished) + std::string(bytes);
    s.unfinished.clear();
    bytes = joined;
  }
  // So does the start of an erasure of the scroll-back, which is looked for here.
  size_t cut = incomplete_utf8_suffix(bytes);
  for (size_t n = std::min(bytes.size(), kEraseScrollback.size() - 1); cut == 0 && n > 0; --n)
    if (bytes.ends_with(kEraseScrollback.substr(0, n))) cut = n;
  if (cut > 0) {
    s.unfinished.assign(bytes.substr(bytes.size() - cut));
    bytes.remove_suffix(cut);
  }
  std::string marked;
  bytes = s.faint.filter(bytes, marked);
  std::string guarded;
  bytes = s.guard.filter(bytes, guarded);
  for (;;) {
    size_t at = bytes.find(kEraseScrollback);
    if (at == std::string_view::npos) break;
    size_t through = at + kEraseScrollback.size();
    vterm_input_write(s.vt, bytes.data(), through);
    s.scrollback.clear();
    bytes.remove_prefix(through);
  }
  if (!bytes.empty()) vterm_input_write(s.vt, bytes.data(), bytes.size());
}

void ScreenText::resize(uint16_t cols, uint16_t rows) {
  vterm_set_size(screen_->vt, std::max<int>(rows, 1), std::max<int>(cols, kMinCols));
}

std::vector<std::string> ScreenText::lines() const {
  const Screen& s = *screen_;
  int rows = 0;
  int cols = 0;
  vterm_get_size(s.vt, &rows, &cols);
  std::vector<std::string> out;
  out.reserve(s.scrollback.size() + static_cast<size_t>(rows));
  out.insert(out.end(), s.scrollback.begin(), s.scrollback.end());
  VTermScreenCell cell{};
  for (int row = 0; row < rows; ++row) {
    out.push_back(row_text(cols, [&](int col) -> const VTermScreenCell& {
      vterm_screen_get_cell(s.screen, VTermPos{row, col}, &cell);
      return cell;
    }));
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

ScreenText::View ScreenText::view() const {
  const Screen& s = *screen_;
  int rows = 0;
  int cols = 0;
  vterm_get_size(s.vt, &rows, &cols);
  View out;
  VTermScreenCell cell{};
  auto cell_at = [&](int row) {
    return [&, row](int col) -> const VTermScreenCell& {
      vterm_screen_get_cell(s.screen, VTermPos{row, col}, &cell);
      return cell;
    };
  };
  for (int row = 0; row < rows; ++row) {
    out.rows.push_back(row_text(cols, cell_at(row)));
    out.ink.push_back(row_text(cols, cell_at(row), true));
  }
  VTermPos cursor{};
  vterm_state_get_cursorpos(vterm_obtain_state(s.vt), &cursor);
  out.cursor_row = cursor.row;
  out.cursor_col = cursor.col;
  return out;
}

std::string without_blanks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

std::vector<std::string> without_blank_runs(std::vector<std::string> lines) {
  // A plain loop: std::remove_if may copy its predicate part-way, and one that remembers the
  // line before then forgets it.
  size_t kept = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].empty() && kept > 0 && lines[kept - 1].empty()) continue;
    if (kept != i) lines[kept] = std::move(lines[i]);
    ++kept;
  }
  lines.resize(kept);
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
  size_t total = 0;
  for (const auto& l : lines) total += l.size() + 1;
  std::string text;
  text.reserve(total);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

std::string_view last_lines(std::string_view text, size_t n) {
  if (n == 0) return {};
  size_t start = text.size();
  for (size_t line = 0; line < n; ++line) {
    const size_t nl = start == 0 ? std::string_view::npos : text.rfind('\n', start - 1);
    if (nl == std::string_view::npos) return text;
    start = nl;
  }
  return text.substr(start + 1);
}

std::vector<std::string> changed_lines(const std::vector<std::string>& before, const std::vector<std::string>& after) {
  // Output that only grows shares nearly all of its start: that goes before the comparison.
  const size_t common = std::min(before.size(), after.size());
  size_t head = 0;
  while (head < common && before[head] == after[head]) ++head;
  // The rest is compared line by line (the shortest edit script), which takes time in
  // proportion to its length times the lines that differ: at most the last kComparedLines
  // of each side take part, far more than a caller is given.
  auto tail_of = [head](const std::vector<std::string>& lines) {
    const size_t from = lines.size() - std::min(lines.size() - head, kComparedLines);
    return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end());
  };
  const std::vector<std::string> old_lines = tail_of(before);
  const std::vector<std::string> new_lines = tail_of(after);
  dtl::Diff<std::string, std::vector<std::string>> diff(old_lines, new_lines);
  diff.compose();
  size_t first = new_lines.size();
  size_t last = 0;
  for (const auto& [line, info] : diff.getSes().getSequence()) {
    if (info.type != dtl::SES_ADD) continue;
    const auto at = static_cast<size_t>(info.afterIdx - 1);
    first = std::min(first, at);
    last = std::max(last, at + 1);
  }
  while (first < last && new_lines[first].empty()) ++first;
  while (last > first && new_lines[last - 1].empty()) --last;
  if (first >= last) return {};
  return {new_lines.begin() + static_cast<std::ptrdiff_t>(first), new_lines.begin() + static_cast<std::ptrdiff_t>(last)};
}

}  // namespace tasven::util
