// Whether a key that may stop an agent's turn did, by the screen it was pressed over. Judged by
// the keys, a Ctrl+C after Up and Down was no stop (the keys could not tell the box was empty
// again) and an Esc that only closed a completion menu stopped the call while the agent worked on.
#include "mcp_server/stop_keys.h"

#include <gtest/gtest.h>

#include <optional>

#include "util/utf8.h"

namespace tasven::mcp {
namespace {

using terminal::StopKey;

// A screen drawn all in ink, the cursor at the end of row `cursor_row` (none: at its foot).
util::ScreenText::View screen(std::vector<std::string> rows, std::optional<size_t> cursor_row = std::nullopt) {
  util::ScreenText::View view;
  view.ink = rows;
  view.rows = std::move(rows);
  view.cursor_row = static_cast<int>(cursor_row.value_or(view.rows.size()));
  if (cursor_row) view.cursor_col = static_cast<int>(util::count_chars(view.rows[*cursor_row]));
  return view;
}

std::string rule() {
  std::string out;
  for (int i = 0; i < 40; ++i) out += "\u2500";
  return out;
}

util::ScreenText::View claude(const std::string& box, std::vector<std::string> under = {}) {
  std::vector<std::string> rows{"\u273B Thinking\u2026 (esc to interrupt)", "", rule(), "\u276F " + box, rule()};
  rows.insert(rows.end(), under.begin(), under.end());
  return screen(rows);
}

util::ScreenText::View codex(const std::string& box, std::vector<std::string> under = {"", "  ? for shortcuts"}) {
  std::vector<std::string> rows{"\u2022 Working (3s \u2022 esc to interrupt)", "", "\u203A " + box};
  rows.insert(rows.end(), under.begin(), under.end());
  return screen(rows, 2);  // Codex's cursor is the terminal's
}

util::ScreenText::View gemini(const std::string& box, std::vector<std::string> under = {}) {
  // Its box between rows of half blocks, its menu under them.
  std::vector<std::string> rows{"\u280F Thinking... (esc to cancel, 3s)", "", "", "> " + box, ""};
  for (int i = 0; i < 12; ++i) {
    rows[2] += "\u2584";
    rows[4] += "\u2580";
  }
  rows.insert(rows.end(), under.begin(), under.end());
  if (box.empty()) {
    // The placeholder of an empty box, drawn as Gemini CLI draws it: in ink, after a blank
    // under the cursor, which stands at the box's start.
    rows[3] = ">   Type your message or @path/to/file";
    auto view = screen(rows, 3);
    view.cursor_col = 2;
    return view;
  }
  return screen(rows);
}

TEST(StopKeys, AKeyIsJudgedByTheBoxItWasPressedOver) {
  const BoxSettings vim{.vim_mode = true};
  const std::string footer = "  \u23F5\u23F5 bypass permissions on (shift+tab to cycle)";
  const std::string insert_mark = "  -- INSERT --" + footer.substr(1);
  const struct {
    const char* name;
    const char* tool;
    util::ScreenText::View before;
    StopKey key;
    KeyStops stops;
    BoxSettings settings = {};
  } cases[] = {
      {"Claude Code, Ctrl+C over an empty box (after Up and Down)", "claude", claude(""), StopKey::CtrlC, KeyStops::Yes},
      {"Claude Code, Ctrl+C over a draft: it only clears it", "claude", claude("my draft"), StopKey::CtrlC, KeyStops::No},
      {"Claude Code, Esc over a draft", "claude", claude("my draft"), StopKey::Esc, KeyStops::Yes},
      {"Claude Code, Esc over an @ mention's menu", "claude", claude("look at @sr", {"  + src/", "  + src/main.cpp"}),
       StopKey::Esc, KeyStops::No},
      {"Claude Code, Esc over a / command's menu", "claude", claude("/mo", {"  /model   Set the AI model"}), StopKey::Esc,
       KeyStops::No},
      {"Claude Code, Esc once the mention is done", "claude", claude("see @src/main.cpp now"), StopKey::Esc,
       KeyStops::Yes},
      {"Claude Code, a question in the box's place", "claude",
       screen({"Do you want to proceed?", "\u276F 1. Yes", "  2. No", "Esc to cancel"}), StopKey::Esc, KeyStops::Untold},
      // With its vim mode on, Esc in insert mode goes to normal mode: a second Esc stops the turn.
      {"Claude Code in vim insert mode, Esc", "claude", claude("", {insert_mark}), StopKey::Esc, KeyStops::No, vim},
      {"Claude Code in vim insert mode, Ctrl+C over an empty box", "claude", claude("", {insert_mark}), StopKey::CtrlC,
       KeyStops::Yes, vim},
      {"Claude Code in vim normal mode, Esc", "claude", claude("", {footer}), StopKey::Esc, KeyStops::Untold, vim},
      {"Codex, Esc over an empty box", "codex", codex(""), StopKey::Esc, KeyStops::Yes},
      {"Codex, Ctrl+C: it may ask first", "codex", codex(""), StopKey::CtrlC, KeyStops::Untold},
      {"Codex, Esc over an @ search", "codex", codex("@sr", {"  src/main.cpp", "  src/lib.cpp"}), StopKey::Esc,
       KeyStops::No},
      {"Gemini CLI, Ctrl+C over an empty box", "gemini", gemini(""), StopKey::CtrlC, KeyStops::Yes},
      {"Gemini CLI, Ctrl+C over a draft", "gemini", gemini("half a thought"), StopKey::CtrlC, KeyStops::No},
      {"Gemini CLI, Esc over a / command's menu", "gemini", gemini("/he", {"  help   For help on gemini-cli"}),
       StopKey::Esc, KeyStops::No},
      {"no box on the screen (another view over it)", "gemini", screen({"Transcript", "line 1"}), StopKey::Esc,
       KeyStops::Untold},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stop_key_stops(std::string(c.tool), c.key, c.before, c.settings), c.stops);
  }
}

}  // namespace
}  // namespace tasven::mcp
