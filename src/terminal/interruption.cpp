#include "terminal/interruption.h"

#include <algorithm>

#include "util/escapes.h"
#include "util/screen_text.h"

namespace tasven::terminal {

namespace {

// An Esc key alone: the page sends it as one write; an escape sequence (a cursor key, a mouse
// report) has more after it.
bool esc_key(std::string_view keys) { return keys == "\x1b"; }

}  // namespace

bool stop_line_drawn(std::string_view output, const std::vector<std::string>& markers) {
  if (markers.empty() || output.empty()) return false;
  const std::string shown = util::without_blanks(util::strip_escapes(output));
  return std::any_of(markers.begin(), markers.end(),
                     [&](const std::string& m) { return shown.find(util::without_blanks(m)) != std::string::npos; });
}

bool keys_stop_turn(const std::optional<std::string>& tool, std::string_view keys, bool line_held_text) {
  if (!tool) return false;
  if (*tool == "codex") return esc_key(keys);
  if (*tool == "claude" || *tool == "gemini") return esc_key(keys) || (keys == "\x03" && !line_held_text);
  return false;
}

const std::vector<std::string>& stopped_turn_markers(const std::optional<std::string>& tool) {
  static const std::vector<std::string> none;
  static const std::vector<std::string> claude{"What should Claude do instead?"};
  static const std::vector<std::string> codex{"Conversation interrupted"};
  static const std::vector<std::string> gemini{"Request cancelled."};
  if (tool == "claude") return claude;
  if (tool == "codex") return codex;
  if (tool == "gemini") return gemini;
  return none;
}

}  // namespace tasven::terminal
