#include "mcp_server/stop_keys.h"

#include <string_view>

#include "mcp_server/agent_screen.h"

namespace tasven::mcp {

namespace {

// Whether the box's text ends in what opens a completion menu: a word begun with "@" (a file
// to mention), or a text that is one word begun with "/" (a command).
bool completing(std::string_view text) {
  const size_t last = text.find_last_of(' ');
  const std::string_view word = last == std::string_view::npos ? text : text.substr(last + 1);
  if (word.starts_with("@")) return true;
  return last == std::string_view::npos && text.starts_with("/");
}

}  // namespace

KeyStops stop_key_stops(const std::optional<std::string>& tool, terminal::StopKey key,
                        const util::ScreenText::View& before) {
  const BoxReading box = read_box(tool, before);
  if (box.shows != BoxShows::Empty && box.shows != BoxShows::Text) return KeyStops::Untold;
  if (key == terminal::StopKey::Esc) return completing(box.text) ? KeyStops::No : KeyStops::Yes;
  if (tool == "codex") return KeyStops::Untold;
  return box.shows == BoxShows::Empty ? KeyStops::Yes : KeyStops::No;
}

}  // namespace tasven::mcp
