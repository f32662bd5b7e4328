#pragma once
// What an agent CLI's screen shows its user about its input: its input box, empty or holding
// text, or a question put to the user (an approval, a choice, a menu) in the box's place. The
// screen is the truth a hand-over goes by: keys tell what was pressed, not what the agent made
// of them (a word deleted, a completion taken, a request put back after an interruption).
//
// Read from one view of the screen (util::ScreenText::View): the box is the lowest row that
// begins with the tool's prompt glyph, with the rows under it up to the box's edge; what it holds
// is what its rows show in ink, so a placeholder drawn faint or grey reads as nothing. A
// question is one of the tool's question hints shown under that row (the glyph may then be the
// choice's pointer) or, without a box, anywhere on the screen.
#include <optional>
#include <string>

#include "mcp_server/pane_ids.h"
#include "util/expected.h"
#include "util/screen_text.h"

namespace tasven::mcp {

enum class BoxShows {
  Empty,     // the box, and nothing in it but a placeholder
  Text,      // the box, holding text (or a line begun in it)
  Question,  // the agent asks its user something: it waits for them, not for a request
  Unknown,   // neither shows (another tool, a screen being drawn, a busy agent without its box)
};

struct BoxReading {
  BoxShows shows = BoxShows::Unknown;
  std::string text;  // what the box holds, its rows joined by spaces
};

// Whether this reader knows the input box of `tool`.
bool box_known(const std::optional<std::string>& tool);

BoxReading read_box(const std::optional<std::string>& tool, const util::ScreenText::View& view);

// What the box of the session's agent shows now, its kept output played by `reader`:
// Unknown for a tool whose box this reader does not know.
Expected<BoxReading> pane_box(const terminal::TerminalSession& session, ScreenReader& reader);

// Whether the agent of the pane `id` shows a question to its user now.
Expected<bool> pane_asks_user(const terminal::SessionMapHandle& map, const std::string& id, ScreenReader& reader);

// `text` cut to at most `max_chars` characters, "…" marking a cut.
std::string cut_short(const std::string& text, size_t max_chars);

}  // namespace tasven::mcp
