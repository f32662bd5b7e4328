#include "terminal/interruption.h"

#include <algorithm>

#include "util/screen_text.h"

namespace tasven::terminal {

namespace {

constexpr char kEsc = '\x1b';

// The lead and the words, blanks aside: what a row that draws the line begins with.
std::string line_start(const StopLine& line) {
  return util::without_blanks(std::string(line.lead) + std::string(line.words));
}

bool row_begins_with(std::string_view row, const std::string& start) {
  return util::without_blanks(row).starts_with(start);
}

// The parameter `n` (from 0) of a CSI sequence's parameters `params`, or `fallback`.
int csi_param(std::string_view params, size_t n, int fallback) {
  for (size_t i = 0; i < n; ++i) {
    const size_t semi = params.find(';');
    if (semi == std::string_view::npos) return fallback;
    params.remove_prefix(semi + 1);
  }
  int value = 0;
  bool any = false;
  for (char c : params) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
    any = true;
    if (value > 100000) break;
  }
  return any && value > 0 ? value : fallback;
}

// The rows `output` writes, in order, each as the text written on it (escape sequences left
// out): `row` is called for each. A row ends at a line end and at a move of the cursor to
// another row (CUU, CUD, CNL, CPL, CUP, HVP, VPA; IND, NEL, RI; a restored cursor; a reset). A
// move within the row (CUF, CHA, a CUP to the row the cursor is known to be on) is a blank.
template <class Row>
void for_each_row(std::string_view out, Row row) {
  std::string text;
  std::optional<int> on_row;  // the cursor's row, while a CUP or VPA told it
  const auto end_row = [&] {
    if (!text.empty()) row(std::string_view(text));
    text.clear();
  };
  size_t i = 0;
  while (i < out.size()) {
    const char c = out[i];
    if (c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      end_row();
      if (c != '\r' && on_row) ++*on_row;
      ++i;
      continue;
    }
    if (c != kEsc) {
      if (static_cast<unsigned char>(c) >= 0x20 && c != '\x7f') text += c;
      ++i;
      continue;
    }
    if (i + 1 >= out.size()) break;
    const char kind = out[i + 1];
    if (kind == '[') {
      size_t j = i + 2;
      while (j < out.size() && static_cast<unsigned char>(out[j]) >= 0x30 && static_cast<unsigned char>(out[j]) <= 0x3F) ++j;
      const std::string_view params = out.substr(i + 2, j - (i + 2));
      while (j < out.size() && static_cast<unsigned char>(out[j]) >= 0x20 && static_cast<unsigned char>(out[j]) <= 0x2F) ++j;
      if (j >= out.size()) break;  // unfinished: nothing after it is drawn yet
      const char final = out[j];
      if (final == 'H' || final == 'f' || final == 'd') {
        const int to = csi_param(params, 0, 1);
        if (on_row != to) end_row();
        on_row = to;
      } else if (std::string_view("ABEF").find(final) != std::string_view::npos) {
        end_row();
        on_row.reset();
      } else if (final == 'r') {
        on_row.reset();  // a scroll region set: the cursor goes home
      }
      i = j + 1;
      continue;
    }
    if (kind == ']' || kind == 'P' || kind == '_' || kind == '^' || kind == 'X') {
      // A string: up to BEL (an OSC's) or ST.
      size_t j = i + 2;
      while (j < out.size() && out[j] != '\x07' && !(out[j] == kEsc && j + 1 < out.size() && out[j + 1] == '\\')) ++j;
      i = j >= out.size() ? j : j + (out[j] == '\x07' ? 1 : 2);
      continue;
    }
    if (std::string_view("DEM8c").find(kind) != std::string_view::npos) {
      end_row();
      on_row.reset();
    }
    // ESC, its intermediates, its final byte (a whole character).
    size_t j = i + 1;
    while (j < out.size() && static_cast<unsigned char>(out[j]) >= 0x20 && static_cast<unsigned char>(out[j]) <= 0x2F) ++j;
    if (j < out.size()) {
      ++j;
      while (j < out.size() && (static_cast<unsigned char>(out[j]) & 0xC0) == 0x80) ++j;
    }
    i = j;
  }
  end_row();
}

}  // namespace

std::optional<StopKey> stop_key_of(const std::optional<std::string>& tool, std::string_view keys) {
  if (!stop_line(tool)) return std::nullopt;
  if (keys == "\x1b") return StopKey::Esc;
  if (keys == "\x03") return StopKey::CtrlC;
  return std::nullopt;
}

std::optional<StopLine> stop_line(const std::optional<std::string>& tool) {
  if (tool == "claude") return StopLine{"\u23BF", "Interrupted \u00B7 What should Claude do instead?"};
  if (tool == "codex") return StopLine{"\u25A0", "Conversation interrupted"};
  if (tool == "gemini") return StopLine{"\u2139", "Request cancelled."};
  return std::nullopt;
}

size_t stop_line_rows(std::string_view output, const StopLine& line) {
  const std::string start = line_start(line);
  size_t rows = 0;
  for_each_row(output, [&](std::string_view row) { rows += row_begins_with(row, start) ? 1 : 0; });
  return rows;
}

size_t box_rows_holding(std::string_view output, std::string_view glyph, std::string_view text) {
  const std::string wanted = util::without_blanks(text);
  if (wanted.empty()) return 0;
  std::vector<std::string> rows;
  for_each_row(output, [&](std::string_view row) { rows.push_back(util::without_blanks(row)); });
  size_t found = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i].starts_with(glyph) || rows[i].size() == glyph.size()) continue;
    std::string held = rows[i].substr(glyph.size());
    for (size_t j = i + 1; held.size() < wanted.size() && j < rows.size(); ++j) held += rows[j];
    found += held == wanted ? 1 : 0;
  }
  return found;
}

bool stop_line_drawn(std::string_view output, const StopLine& line) {
  return stop_line_rows(output, line) > 0;
}

bool stop_line_shown(const std::vector<std::string>& lines, const StopLine& line) {
  const std::string start = line_start(line);
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& row) { return row_begins_with(row, start); });
}

}  // namespace tasven::terminal
