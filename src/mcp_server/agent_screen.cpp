#include "mcp_server/agent_screen.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace tasven::mcp {

namespace {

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
};

const std::vector<BoxProfile>& profiles() {
  static const std::vector<BoxProfile> rows = {
      // "!": a shell command. A question (AskUserQuestion, a permission, a picker) takes the
      // box's place, its choices pointed at with the prompt glyph.
      {"claude",
       {"\u276F", "!"},
       {"enter to select", "enter to confirm", "esc to cancel", "do you want to proceed", "do you want to make this edit",
        "do you want to create"},
       true},
      // An approval takes the composer's place; its choices are pointed at with the prompt glyph.
      {"codex",
       {"\u203A"},
       {"press enter to confirm or esc to cancel", "would you like to run the following command",
        "would you like to make the following edits", "yes, proceed ("}},
      // "*": its yolo mode; "!": a shell command.
      {"gemini",
       {">", "*", "!"},
       {"waiting for user confirmation", "allow once", "apply this change?", "allow execution"}},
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

// Whether `row` begins (after blanks) with a box-drawing character, U+2500 to U+257F: a box's edge.
bool edge(std::string_view row) {
  row = trim(row);
  return row.size() >= 3 && static_cast<unsigned char>(row[0]) == 0xE2 &&
         (static_cast<unsigned char>(row[1]) == 0x94 || static_cast<unsigned char>(row[1]) == 0x95);
}

constexpr std::string_view kBorder = "\u2502";  // │, the side of a bordered box

// `row` without blanks and a box's side at either end.
std::string_view inside(std::string_view row) {
  row = trim(row);
  if (row.starts_with(kBorder)) row = trim(row.substr(kBorder.size()));
  if (row.ends_with(kBorder)) row = trim(row.substr(0, row.size() - kBorder.size()));
  return row;
}

// The glyph `row` begins with, followed by a blank or the row's end; nothing when none.
std::optional<std::string_view> glyph_of(const BoxProfile& p, std::string_view row) {
  const std::string_view in = inside(row);
  for (auto g : p.glyphs)
    if (in.starts_with(g) && (in.size() == g.size() || in[g.size()] == ' ')) return g;
  return std::nullopt;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Whether a question's hint shows from row `from` on. The rows are read as one text, each
// trimmed and joined by a blank: a narrow pane wraps a hint over two rows.
bool asks(const BoxProfile& p, const std::vector<std::string>& rows, size_t from) {
  std::string text;
  for (size_t i = from; i < rows.size(); ++i) {
    text += lower(trim(rows[i]));
    text += ' ';
  }
  return std::any_of(p.questions.begin(), p.questions.end(),
                     [&](std::string_view q) { return text.find(q) != std::string::npos; });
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

bool box_known(const std::optional<std::string>& tool) { return profile_of(tool) != nullptr; }

BoxReading read_box(const std::optional<std::string>& tool, const util::ScreenText::View& view) {
  const BoxProfile* p = profile_of(tool);
  BoxReading out;
  if (!p) return out;
  const auto rows = plain_blanks(view.rows);
  const auto ink = plain_blanks(view.ink);
  std::optional<size_t> top;
  for (size_t i = rows.size(); i-- > 0;)
    if (glyph_of(*p, rows[i]) && (!p->ruled || (i > 0 && edge(rows[i - 1])))) {
      top = i;
      break;
    }
  if (asks(*p, rows, top ? *top + 1 : 0)) {
    out.shows = BoxShows::Question;
    return out;
  }
  if (!top) return out;
  // The box's rows: the first, then those of a longer text, indented under it, up to a blank
  // row or the box's edge.
  size_t end = *top + 1;
  while (end < rows.size() && !blank(rows[end]) && !edge(rows[end]) && rows[end].starts_with(' ')) ++end;
  const auto under = static_cast<size_t>(
      std::count_if(rows.begin() + static_cast<std::ptrdiff_t>(end), rows.end(), [](const std::string& r) { return !blank(r); }));
  if (under > kMaxRowsUnder) return out;
  std::string text;
  for (size_t i = *top; i < end; ++i) {
    std::string_view in = i < ink.size() ? inside(ink[i]) : std::string_view();
    // The glyph itself (drawn faint while the agent works, then absent from the ink).
    if (i == *top)
      if (auto g = glyph_of(*p, in)) in = trim(in.substr(g->size()));
    if (in.empty()) continue;
    if (!text.empty()) text += ' ';
    text += in;
  }
  // The cursor on the row under the text: a line begun (a backslash and Enter, Shift+Enter).
  const bool line_begun = view.cursor_row > static_cast<int>(*top) && view.cursor_row <= static_cast<int>(end) &&
                          static_cast<size_t>(view.cursor_row) < rows.size() && !edge(rows[static_cast<size_t>(view.cursor_row)]);
  out.shows = text.empty() && !line_begun ? BoxShows::Empty : BoxShows::Text;
  out.text = text.empty() && line_begun ? std::string("(a new line)") : std::move(text);
  return out;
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
  return read_box(session.tool, *view);
}

Expected<bool> pane_asks_user(const terminal::SessionMapHandle& map, const std::string& id, ScreenReader& reader) {
  auto session = find_session(map, id);
  if (!session) return fail(session.error());
  auto box = pane_box(**session, reader);
  if (!box) return fail(box.error());
  return box->shows == BoxShows::Question;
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
