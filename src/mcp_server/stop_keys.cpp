#include "mcp_server/stop_keys.h"

#include <string_view>

#include "mcp_server/agent_screen.h"

namespace tasven::mcp {

namespace {

std::string_view last_word(std::string_view text) {
  const size_t blank = text.find_last_of(' ');
  return blank == std::string_view::npos ? text : text.substr(blank + 1);
}

// What the cursor's row shows before the cursor (its column counted in characters).
std::string_view before_cursor(const util::ScreenText::View& view) {
  if (view.cursor_row < 0 || static_cast<size_t>(view.cursor_row) >= view.ink.size()) return {};
  std::string_view row = view.ink[static_cast<size_t>(view.cursor_row)];
  size_t at = 0;
  for (int col = 0; col < view.cursor_col && at < row.size(); ++col) {
    ++at;
    while (at < row.size() && (static_cast<unsigned char>(row[at]) & 0xC0) == 0x80) ++at;
  }
  return row.substr(0, at);
}

// Whether a completion menu is open: the word being typed, at the cursor (or, where the agent
// draws a cursor of its own and leaves the terminal's elsewhere, at the end of the box's text),
// begins with "@" (a file to mention), or with "/" as the box's first word (a command). Taken
// as open when either says so: an Esc wrongly taken for one is left to the agent's stop line.
bool completing(const util::ScreenText::View& view, std::string_view text) {
  for (std::string_view word : {last_word(before_cursor(view)), last_word(text)}) {
    if (word.starts_with("@")) return true;
    if (word.starts_with("/") && text.starts_with(word)) return true;
  }
  return false;
}

}  // namespace

KeyStops stop_key_stops(const std::optional<std::string>& tool, terminal::StopKey key,
                        const util::ScreenText::View& before, const BoxSettings& settings) {
  const BoxReading box = read_box(tool, before, settings);
  if (box.shows != BoxShows::Empty && box.shows != BoxShows::Text) return KeyStops::Untold;
  // A box read as a plain one with vim mode on is in vim's insert mode.
  if (key == terminal::StopKey::Esc && settings.vim_mode) return KeyStops::No;
  if (key == terminal::StopKey::Esc) return completing(before, box.text) ? KeyStops::No : KeyStops::Yes;
  if (tool == "codex") return KeyStops::Untold;
  return box.shows == BoxShows::Empty ? KeyStops::Yes : KeyStops::No;
}

}  // namespace tasven::mcp
