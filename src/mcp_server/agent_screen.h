#pragma once
// What an agent CLI's screen shows its user about its input: its input box, empty or holding
// text, or a question put to the user (an approval, a choice, a menu) in the box's place. The
// screen is the truth a hand-over goes by: keys tell what was pressed, not what the agent made
// of them (a word deleted, a completion taken, a request put back after an interruption).
//
// Read from one view of the screen (util::ScreenText::View): the box is the lowest row that
// begins with the tool's prompt glyph (the first of a block of rows, not a bullet inside a
// longer text), with the rows under it up to the box's edge, across blank rows of the text down
// to the cursor; what it holds is what its rows show in ink. A question is one of the tool's
// question hints shown under that row (the glyph may then be the choice's pointer) or, without
// a box, anywhere on the screen. A box in another mode than its plain request one (a shell
// command, a search in the history, a vim-style normal mode) shows it by its glyph or a hint,
// or, with Claude Code's vim editing mode on, by the mark of its insert mode missing under it.
//
// The placeholder of an empty box. Colour cannot tell it: the CLIs' themes draw typed text in
// greys (Gemini CLI's Ayu, Atom One, Solarized Dark) and placeholders in colours, and a
// no-colour theme draws both alike. So a cell drawn faint (SGR 2, as Codex draws its
// placeholder) is no ink, and beyond that only the placeholder's own cells count: the box reads
// empty when the cursor stands at its start and what follows, from the start on, is one of the
// tool's placeholders exactly as it draws it in an empty box (Gemini CLI: a blank under the
// cursor, a blank, then its words). A draft with the cursor after it, or any other text, reads
// as text whatever its colour; only a user who typed the placeholder's words with its leading
// blanks and took the cursor back to their start would be taken for an empty box.
#include <optional>
#include <string>
#include <string_view>

#include "mcp_server/pane_ids.h"
#include "util/expected.h"
#include "util/screen_text.h"

namespace tasven::mcp {

enum class BoxShows {
  Empty,           // the box, and nothing in it but a placeholder
  Text,            // the box, holding text (or a line begun in it)
  WaitingForUser,  // a question to the user: the agent waits for their answer, not for a request
  OtherMode,       // the box in another mode than its plain request one (BoxReading::mode): the user's
  Unknown,         // neither shows (another tool, a screen being drawn, a busy agent without its box)
};

struct BoxReading {
  BoxShows shows = BoxShows::Unknown;
  std::string text;  // what the box holds, its rows joined by spaces
  std::string mode;  // OtherMode: which, as a short label ("shell mode", "history search")
};

// What the user's settings of an agent CLI change in how its box reads.
struct BoxSettings {
  // Claude Code's vim editing mode (`"editorMode": "vim"`): the box is in vim's normal mode
  // whenever the mark of its insert mode is not drawn under it.
  bool vim_mode = false;
};

// The settings of `tool` that `config`, the text of its settings file (Claude Code's
// .claude.json), holds; the defaults for a text that is no JSON object.
BoxSettings box_settings_of(const std::optional<std::string>& tool, std::string_view config);

// The settings of `tool` as its user's settings file holds them now (Claude Code's
// ~/.claude.json, in the home folder the panes run with); read at each call, as the CLI takes
// a changed setting at once.
BoxSettings box_settings(const std::optional<std::string>& tool);

// Whether this reader knows the input box of `tool`.
bool box_known(const std::optional<std::string>& tool);

BoxReading read_box(const std::optional<std::string>& tool, const util::ScreenText::View& view,
                    const BoxSettings& settings = {});

// What the box of the session's agent shows now, its kept output played by `reader`, read with
// the user's settings of the tool (box_settings): Unknown for a tool whose box this reader does
// not know.
Expected<BoxReading> pane_box(const terminal::TerminalSession& session, ScreenReader& reader);

// Whether the agent of the pane `id` shows a question to its user now.
Expected<bool> pane_waiting_for_user(const terminal::SessionMapHandle& map, const std::string& id, ScreenReader& reader);

// Whether a box that shows this is held by its user: a question on its agent's screen, or the box
// in another mode than its plain request one (list_panes lists the pane "waiting_for_user").
inline bool held_by_user(BoxShows shows) { return shows == BoxShows::WaitingForUser || shows == BoxShows::OtherMode; }

// Whether the pane `id` is held by its user now (held_by_user).
Expected<bool> pane_held_by_user(const terminal::SessionMapHandle& map, const std::string& id, ScreenReader& reader);

// `text` cut to at most `max_chars` characters, "…" marking a cut.
std::string cut_short(const std::string& text, size_t max_chars);

}  // namespace tasven::mcp
