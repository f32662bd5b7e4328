#include "mcp_server/agent_screen.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/paths.h"
#include "util/file_text.h"

namespace tasven::mcp {

namespace {

// A mode of the box other than its plain request one, as the tool shows it.
struct Mode {
  std::string_view shows;  // a glyph in the prompt glyph's place, or a hint in lower case
  std::string_view label;
};

struct BoxProfile {
  std::string_view tool;
  // What the box's first row begins with, after blanks and a border (the mode shows in it).
  std::vector<std::string_view> glyphs;
  // Hints, in lower case, that a tool shows only while it asks its user something: its
  // question's or approval's footer, its dialog's title.
  std::vector<std::string_view> questions;
  // The box is drawn between two rules: its first row is right under one (a request in the
  // history above is not).
  bool ruled = false;
  // Glyphs in the prompt glyph's place that say the box is in another mode.
  std::vector<Mode> mode_glyphs = {};
  // Hints of another mode, shown under the box's first row (or, without a box, anywhere).
  std::vector<Mode> mode_hints = {};
  // The placeholders of an empty box as the tool draws them from the box's start, where the
  // cursor then stands.
  std::vector<std::string_view> placeholders = {};
  // With the tool's vim editing mode on (BoxSettings::vim_mode), what it shows under the box, in
  // lower case, while in insert mode: without it the box is in vim's normal mode.
  std::string_view vim_insert_mark = {};
};

constexpr std::string_view kShellMode = "shell mode";
constexpr std::string_view kHistorySearch = "history search";
constexpr std::string_view kVimNormalMode = "vim normal mode";

const std::vector<BoxProfile>& profiles() {
  // Recorded from the CLIs (tests/fixtures/agent_screens/modes-*). Claude Code's vim normal
  // mode shows nothing of its own: only its insert mode's mark, "-- INSERT --", goes.
  static const std::vector<BoxProfile> rows = {
      // A question (AskUserQuestion, a permission, a picker) takes the box's place, its choices
      // pointed at with the prompt glyph. Its search in the history takes the box's place too.
      {"claude",
       {"\u276F"},
       {"enter to select", "enter to confirm", "esc to cancel", "do you want to proceed", "do you want to make this edit",
        "do you want to create"},
       true,
       {{"!", kShellMode}},
       {{"search prompts", kHistorySearch}, {"filter history", kHistorySearch}},
       {},
       "-- insert --"},
      // An approval takes the composer's place; its choices are pointed at with the prompt glyph.
      {"codex",
       {"\u203A"},
       {"press enter to confirm or esc to cancel", "would you like to run the following command",
        "would you like to make the following edits", "yes, proceed ("},
       false,
       {{"!", kShellMode}},
       {{"reverse-i-search:", kHistorySearch}}},
      // "*": its yolo mode, a request box all the same.
      {"gemini",
       {">", "*"},
       {"waiting for user confirmation", "allow once", "apply this change?", "allow execution"},
       false,
       {{"!", kShellMode}, {"(r:)", kHistorySearch}},
       {{"[normal]", kVimNormalMode}},
       {"  Type your message or @path/to/file", "  Press 'Esc' for NORMAL mode."}},
  };
  return rows;
}

const BoxProfile* profile_of(const std::optional<std::string>& tool) {
  if (!tool) return nullptr;
  for (const auto& p : profiles())
    if (p.tool == *tool) return &p;
  return nullptr;
}

// Rows under the box that a footer takes at most: more, and the row found is not the box but a
// request in the history above something else (a dialog, an answer being drawn).
constexpr size_t kMaxRowsUnder = 8;

bool blank(std::string_view row) { return row.find_first_not_of(' ') == std::string_view::npos; }

std::string_view trim(std::string_view s) {
  const size_t start = s.find_first_not_of(' ');
  if (start == std::string_view::npos) return {};
  return s.substr(start, s.find_last_not_of(' ') - start + 1);
}

constexpr std::string_view kBorder = "\u2502";  // │, the side of a bordered box

// Whether `row` begins (after blanks) with a box-drawing character, U+2500 to U+257F, other than
// a side: a box's upper or lower edge.
bool edge(std::string_view row) {
  row = trim(row);
  return row.size() >= 3 && static_cast<unsigned char>(row[0]) == 0xE2 &&
         (static_cast<unsigned char>(row[1]) == 0x94 || static_cast<unsigned char>(row[1]) == 0x95) &&
         !row.starts_with(kBorder);
}

// `row` without blanks and a box's side at either end.
std::string_view inside(std::string_view row) {
  row = trim(row);
  if (row.starts_with(kBorder)) row = trim(row.substr(kBorder.size()));
  if (row.ends_with(kBorder)) row = trim(row.substr(0, row.size() - kBorder.size()));
  return row;
}

// Whether `row` begins with the glyph `g`, followed by a blank or the row's end.
bool begins_with_glyph(std::string_view row, std::string_view g) {
  const std::string_view in = inside(row);
  return in.starts_with(g) && (in.size() == g.size() || in[g.size()] == ' ');
}

// The prompt glyph `row` begins with.
std::optional<std::string_view> glyph_of(const BoxProfile& p, std::string_view row) {
  for (std::string_view g : p.glyphs)
    if (begins_with_glyph(row, g)) return g;
  return std::nullopt;
}

// The mode whose glyph `row` begins with.
const Mode* mode_glyph_of(const BoxProfile& p, std::string_view row) {
  for (const auto& m : p.mode_glyphs)
    if (begins_with_glyph(row, m.shows)) return &m;
  return nullptr;
}

// The column `row`'s glyph (after blanks and a border) stands at. What comes before it is
// narrow: blanks and a box's side.
int glyph_column(std::string_view row) {
  const std::string_view in = inside(row);
  int col = 0;
  for (size_t i = 0; i < static_cast<size_t>(in.data() - row.data()); ++i)
    if ((static_cast<unsigned char>(row[i]) & 0xC0) != 0x80) ++col;
  return col;
}

// `row` from column `col` on (each character one column); empty when it is shorter.
std::string_view from_column(std::string_view row, int col) {
  size_t at = 0;
  for (int c = 0; at < row.size(); ++at)
    if ((static_cast<unsigned char>(row[at]) & 0xC0) != 0x80 && c++ == col) break;
  return row.substr(std::min(at, row.size()));
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The rows from `from` on as one text in lower case, each trimmed and joined by a blank: a
// narrow pane wraps a hint over two rows.
std::string hint_text(const std::vector<std::string>& rows, size_t from) {
  std::string text;
  for (size_t i = from; i < rows.size(); ++i) {
    text += lower(trim(rows[i]));
    text += ' ';
  }
  return text;
}

// `rows` with each no-break space (which Claude Code draws after its prompt glyph) as a blank.
std::vector<std::string> plain_blanks(std::vector<std::string> rows) {
  constexpr std::string_view kNoBreakSpace = "\u00A0";
  for (auto& row : rows)
    for (size_t at = row.find(kNoBreakSpace); at != std::string::npos; at = row.find(kNoBreakSpace, at + 1))
      row.replace(at, kNoBreakSpace.size(), " ");
  return rows;
}

}  // namespace

BoxSettings box_settings_of(const std::optional<std::string>& tool, std::string_view config) {
  BoxSettings out;
  // The file also keeps Claude Code's per-project history and can run to megabytes: most hold no
  // editor mode at all, and are not parsed.
  if (tool != "claude" || config.find("\"editorMode\"") == std::string_view::npos) return out;
  const auto settings = nlohmann::json::parse(config, nullptr, false);
  if (!settings.is_object()) return out;
  const auto mode = settings.find("editorMode");
  out.vim_mode = mode != settings.end() && *mode == "vim";
  return out;
}

BoxSettings box_settings(const std::optional<std::string>& tool) {
  if (tool != "claude") return {};
  const auto home = platform::home_dir();
  if (!home) return {};
  const auto file = util::read_file_text(*home / ".claude.json");
  return file.text ? box_settings_of(tool, *file.text) : BoxSettings{};
}

bool box_known(const std::optional<std::string>& tool) { return profile_of(tool) != nullptr; }

namespace {

// The box's first row: the lowest row that begins with a glyph of the box (between rules, right
// under one), or none.
std::optional<size_t> box_top(const BoxProfile& p, const std::vector<std::string>& rows) {
  auto starts_box = [&](size_t i) { return glyph_of(p, rows[i]) || mode_glyph_of(p, rows[i]); };
  std::optional<size_t> top;
  for (size_t i = rows.size(); i-- > 0;)
    if (starts_box(i) && (!p.ruled || (i > 0 && edge(rows[i - 1])))) {
      top = i;
      break;
    }
  // A glyph in a longer text (a bullet "* " begun on its last line) is no box: the box's first
  // row is the glyph row further left in the same block of rows.
  if (top && !p.ruled)
    for (size_t i = *top; i-- > 0 && !blank(rows[i]) && !edge(rows[i]);)
      if (starts_box(i) && glyph_column(rows[i]) < glyph_column(rows[*top])) top = i;
  return top;
}

BoxReading other_mode(std::string_view label) { return {BoxShows::OtherMode, {}, std::string(label)}; }

// What holds the box for its user, when anything does: a mode other than its plain request one
// (by a hint, its glyph, or a missing mark of vim's insert mode) or a question in its place.
std::optional<BoxReading> held_for_user(const BoxProfile& p, const std::vector<std::string>& rows,
                                        std::optional<size_t> top, const BoxSettings& settings) {
  const size_t n = rows.size();
  const std::string under = hint_text(rows, top ? *top + 1 : 0);
  // Without a box, a mode that takes its place (Claude Code's search in the history) shows at
  // the foot of the screen, not in an answer above.
  const std::string foot = top ? under : hint_text(rows, n - std::min(n, kMaxRowsUnder));
  for (const auto& m : p.mode_hints)
    if (foot.find(m.shows) != std::string::npos) return other_mode(m.label);
  if (std::any_of(p.questions.begin(), p.questions.end(),
                  [&](std::string_view q) { return under.find(q) != std::string::npos; }))
    return BoxReading{BoxShows::WaitingForUser, {}, {}};
  if (!top) return std::nullopt;
  if (const Mode* m = mode_glyph_of(p, rows[*top])) return other_mode(m->label);
  if (settings.vim_mode && !p.vim_insert_mark.empty() && under.find(p.vim_insert_mark) == std::string::npos)
    return other_mode(kVimNormalMode);
  return std::nullopt;
}

// The end of the box's rows (one past its last): the first, then those of a longer text under
// it, up to its edge. A box between rules, or with sides, holds every row up to its lower edge,
// blank ones included; another ends at a blank row, unless the cursor stands lower in the text
// (a draft with blank lines in it).
size_t box_end(const BoxProfile& p, const std::vector<std::string>& rows, size_t top, int cursor_row) {
  const size_t n = rows.size();
  size_t end = top + 1;
  auto indented = [&](size_t i) { return !edge(rows[i]) && rows[i].starts_with(' '); };
  const auto lower_rule = std::find_if(rows.begin() + static_cast<std::ptrdiff_t>(end), rows.end(),
                                       [](const std::string& r) { return edge(r); });
  if (p.ruled && lower_rule != rows.end()) return static_cast<size_t>(lower_rule - rows.begin());
  if (trim(rows[top]).starts_with(kBorder)) {
    while (end < n && !edge(rows[end]) && trim(rows[end]).starts_with(kBorder)) ++end;
    return end;
  }
  while (end < n && !blank(rows[end]) && indented(end)) ++end;
  if (cursor_row >= static_cast<int>(end) && static_cast<size_t>(cursor_row) < n) {
    const auto to = static_cast<size_t>(cursor_row);
    bool in_text = true;
    for (size_t i = end; i <= to; ++i) in_text = in_text && (blank(rows[i]) || indented(i));
    if (in_text && to - top <= kMaxRowsUnder)
      for (end = to + 1; end < n && !blank(rows[end]) && indented(end);) ++end;
  }
  return end;
}

// What the box's rows show, the glyph left out: `ink`, what is drawn in ink, and `shown`, the
// same rows with faint cells too (for a placeholder); each row's text joined by a blank.
struct BoxText {
  std::string ink;
  std::string shown;
};

BoxText box_text(const BoxProfile& p, const std::vector<std::string>& rows, const std::vector<std::string>& ink,
                 size_t top, size_t end) {
  BoxText out;
  for (size_t i = top; i < end; ++i) {
    std::string_view in = i < ink.size() ? inside(ink[i]) : std::string_view();
    std::string_view all = inside(rows[i]);
    // The glyph itself (drawn faint while the agent works, then absent from the ink).
    if (i == top) {
      if (auto g = glyph_of(p, in)) in = trim(in.substr(g->size()));
      if (auto g = glyph_of(p, all)) all = trim(all.substr(g->size()));
    }
    if (!all.empty()) out.shown.append(all).append(" ");
    if (in.empty()) continue;
    if (!out.ink.empty()) out.ink += ' ';
    out.ink += in;
  }
  return out;
}

// Whether the box's first row shows one of the tool's placeholders as it draws it in an empty
// box: the cursor at the box's start (column `start`), and from there the placeholder's blanks
// and words, nothing else in the box.
bool shows_placeholder(const BoxProfile& p, std::string_view first_row, const std::string& shown, bool cursor_at_start,
                       int start) {
  if (!cursor_at_start) return false;
  const std::string_view first = from_column(first_row, start);
  return std::any_of(p.placeholders.begin(), p.placeholders.end(), [&](std::string_view placeholder) {
    return first.find_first_not_of(' ') == placeholder.find_first_not_of(' ') &&
           util::without_blanks(shown) == util::without_blanks(placeholder);
  });
}

}  // namespace

BoxReading read_box(const std::optional<std::string>& tool, const util::ScreenText::View& view,
                    const BoxSettings& settings) {
  const BoxProfile* p = profile_of(tool);
  if (!p) return {};
  const auto rows = plain_blanks(view.rows);
  const auto top = box_top(*p, rows);
  if (auto held = held_for_user(*p, rows, top, settings)) return *held;
  if (!top) return {};
  const int cursor_row = view.cursor_row;
  const size_t end = box_end(*p, rows, *top, cursor_row);
  const auto under = static_cast<size_t>(
      std::count_if(rows.begin() + static_cast<std::ptrdiff_t>(end), rows.end(), [](const std::string& r) { return !blank(r); }));
  if (under > kMaxRowsUnder) return {};
  const BoxText text = box_text(*p, rows, plain_blanks(view.ink), *top, end);
  if (text.ink.empty()) {
    // The cursor on a row under the first: a line begun (a backslash and Enter, Shift+Enter).
    const bool line_begun = cursor_row > static_cast<int>(*top) && cursor_row < static_cast<int>(end);
    if (line_begun) return {BoxShows::Text, "(a new line)", {}};
    return {BoxShows::Empty, {}, {}};
  }
  // Where the text begins: after the glyph (one column wide) and a blank.
  const int start = glyph_column(rows[*top]) + 2;
  const bool cursor_at_start = cursor_row == static_cast<int>(*top) && view.cursor_col == start;
  if (shows_placeholder(*p, rows[*top], text.shown, cursor_at_start, start)) return {BoxShows::Empty, {}, {}};
  return {BoxShows::Text, text.ink, {}};
}

Expected<BoxReading> pane_box(const terminal::TerminalSession& session, ScreenReader& reader) {
  if (!box_known(session.tool)) return BoxReading{};
  KeptOutput kept;
  {
    auto buffer = session.output_buffer->lock();
    if (!buffer) return fail(kBufferPoisoned);
    kept = copy_output(**buffer);
  }
  auto view = shown_view(kept, reader);
  if (!view) return fail(view.error());
  return read_box(session.tool, *view, box_settings(session.tool));
}

namespace {

Expected<BoxShows> pane_box_shows(const terminal::SessionMapHandle& map, const std::string& id, ScreenReader& reader) {
  auto session = find_session(map, id);
  if (!session) return fail(session.error());
  auto box = pane_box(**session, reader);
  if (!box) return fail(box.error());
  return box->shows;
}

}  // namespace

Expected<bool> pane_waiting_for_user(const terminal::SessionMapHandle& map, const std::string& id, ScreenReader& reader) {
  auto shows = pane_box_shows(map, id, reader);
  if (!shows) return fail(shows.error());
  return *shows == BoxShows::WaitingForUser;
}

Expected<bool> pane_held_by_user(const terminal::SessionMapHandle& map, const std::string& id, ScreenReader& reader) {
  auto shows = pane_box_shows(map, id, reader);
  if (!shows) return fail(shows.error());
  return held_by_user(*shows);
}

std::string cut_short(const std::string& text, size_t max_chars) {
  size_t at = 0;
  for (size_t chars = 0; at < text.size(); ++chars) {
    if (chars == max_chars) return text.substr(0, at) + "\u2026";
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return text;
}

}  // namespace tasven::mcp
