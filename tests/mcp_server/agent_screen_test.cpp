// What an agent's input box holds, read from its screen. Read from the keys, a hand-over went
// wrong both ways: a user's " tail" left after Ctrl+U, or a line begun after a backslash and
// Enter, was taken as empty and submitted inside the hand-over's request; a box emptied with
// Ctrl+W, Ctrl+K or Alt+Backspace was taken as holding text and refused every hand-over. And a
// hand-over's text answered a question the agent put to its user.
//
// The recordings (tests/fixtures/agent_screens/box-<cli>.*, made with
// tests/agents/record_box.mjs) are the real CLIs through those edits, a sent request and a
// question, each mark saying what the box then held as a person sees it; looks-<cli>.* and
// modes-<cli>.* (tests/agents/record_looks.mjs) the box empty, with a draft and emptied in
// each theme the CLI ships at truecolor in the program's dark and light panes, and in each mode
// of the box other than its plain request one; rows-<cli>.* drafts whose first row is empty or
// whose last line is a bullet just begun.
#include "mcp_server/agent_screen.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "mcp_server/mcp.h"
#include "util/screen_text.h"

namespace tasven::mcp {
namespace {

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

BoxShows shows_of(const std::string& box) {
  if (box == "empty") return BoxShows::Empty;
  if (box == "text") return BoxShows::Text;
  if (box == "asking") return BoxShows::WaitingForUser;
  if (box == "other") return BoxShows::OtherMode;
  return BoxShows::Unknown;
}

const char* name_of(BoxShows shows) {
  switch (shows) {
    case BoxShows::Empty: return "empty";
    case BoxShows::Text: return "text";
    case BoxShows::WaitingForUser: return "asking";
    case BoxShows::OtherMode: return "other";
    case BoxShows::Unknown: return "unknown";
  }
  return "?";
}

std::string shown_rows(const util::ScreenText::View& view) {
  std::string shown;
  for (const auto& row : view.rows) shown += row + "\n";
  return shown + "cursor at " + std::to_string(view.cursor_row) + "," + std::to_string(view.cursor_col);
}

TEST(AgentScreen, ReadsTheBoxAsTheUserSeesItAfterEachEdit) {
  for (const char* cli : {"claude", "codex", "gemini"}) {
    const std::string base = std::string(TASVEN_TEST_FIXTURES) + "/agent_screens/box-" + cli;
    const std::string output = file_text(base + ".out");
    const auto facts = json::parse(file_text(base + ".json"));
    ASSERT_GE(facts["marks"].size(), 15u) << cli;
    for (const auto& mark : facts["marks"]) {
      const std::string name = mark["name"];
      SCOPED_TRACE(std::string(cli) + ": " + name);
      util::ScreenText screen(facts["cols"], facts["rows"]);
      screen.feed(std::string_view(output).substr(0, mark["at"]));
      const auto view = screen.view();
      const auto box = read_box(cli, view);
      EXPECT_STREQ(name_of(box.shows), name_of(shows_of(mark["box"]))) << shown_rows(view);
      if (box.shows == BoxShows::Empty) {
        EXPECT_EQ(box.text, "") << "a placeholder is no text";
      }
    }
  }
}

// Plays each run of a recording of looks or modes (`kind`-<cli>.json) to each of its marks and
// checks the reading against it; gives how many marks were checked.
size_t check_runs(const std::string& kind, const std::string& cli) {
  const std::string dir = std::string(TASVEN_TEST_FIXTURES) + "/agent_screens/";
  const auto facts = json::parse(file_text(dir + kind + "-" + cli + ".json"));
  size_t checked = 0;
  for (const auto& run : facts["runs"]) {
    const std::string output = file_text(dir + run["file"].get<std::string>()).substr(run.value("from", size_t{0}));
    for (const auto& mark : run["marks"]) {
      SCOPED_TRACE(cli + ", " + run.value("theme", json()).dump() + " in a " + run.value("background", std::string("dark")) +
                   " pane, " + run.value("settings", json()).dump() + ": " + mark["name"].get<std::string>());
      util::ScreenText screen(facts["cols"], facts["rows"]);
      screen.feed(std::string_view(output).substr(0, mark["at"]));
      const auto view = screen.view();
      // The CLI's settings of the run (none: its defaults) as its settings file holds them.
      const auto box = read_box(cli, view, box_settings_of(cli, run.value("settings", json()).dump()));
      EXPECT_STREQ(name_of(box.shows), name_of(shows_of(mark["box"]))) << shown_rows(view);
      EXPECT_EQ(box.mode, mark.value("mode", std::string()));
      if (box.shows == BoxShows::Empty) {
        EXPECT_EQ(box.text, "") << "a placeholder is no text";
      }
      if (mark["name"] == "draft") {
        EXPECT_EQ(box.text, "my draft about the parser not finished");
      }
      ++checked;
    }
  }
  return checked;
}

// A draft reads as text and an empty box as empty in every theme: typed text drawn in a grey
// (Gemini CLI's Ayu, Atom One, Solarized Dark), a placeholder in a colour, or neither in colour
// (Gemini CLI's no-colour theme); in the program's dark and light panes.
TEST(AgentScreen, ReadsTheBoxInEveryThemeTheCliShips) {
  for (const char* cli : {"claude", "codex", "gemini"}) {
    const size_t looks = cli == std::string("gemini") ? 21 : cli == std::string("claude") ? 7 : 2;
    EXPECT_EQ(check_runs("looks", cli), looks * 5) << cli;
  }
}

// A shell mode, a search in the history, a vim-style normal mode: the user's, named. Claude
// Code's vim normal mode, with a draft or without, is told by the mark of its insert mode
// missing under the box, once its settings turn vim mode on.
TEST(AgentScreen, ReadsTheBoxsOtherModes) {
  for (const char* cli : {"claude", "codex", "gemini"}) EXPECT_GE(check_runs("modes", cli), 7u) << cli;
  EXPECT_EQ(check_runs("modes", "claude"), 14u);
}

// Claude Code's vim mode is on only by its own setting in its settings file.
TEST(AgentScreen, TakesClaudeCodesVimModeFromItsSettings) {
  const struct {
    const char* tool;
    const char* config;
    bool vim_mode;
  } cases[] = {
      {"claude", R"({"theme": "dark", "editorMode": "vim"})", true},
      {"claude", R"({"editorMode": "normal"})", false},
      {"claude", R"({"projects": {"/w": {"editorMode": "vim"}}})", false},
      {"claude", R"({"editorMode": "vim")", false},
      {"claude", "", false},
      {"gemini", R"({"editorMode": "vim"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.config);
    EXPECT_EQ(box_settings_of(std::string(c.tool), c.config).vim_mode, c.vim_mode);
  }
}

// The box's rows went only to the first blank row, with the cursor counted inside them: a
// draft begun with line breaks read as an empty box, and so did a Gemini CLI draft whose last
// line was a bullet just begun ("* ", its yolo glyph).
TEST(AgentScreen, ReadsADraftWhoseFirstRowIsEmptyOrWhoseLastLineIsABullet) {
  for (const char* cli : {"claude", "codex", "gemini"}) EXPECT_GE(check_runs("rows", cli), 3u) << cli;
}

// What the box holds is quoted in a refusal: the user's own text, not the placeholder, glyph or
// footer around it.
TEST(AgentScreen, GivesWhatTheBoxHolds) {
  struct Case {
    const char* cli;
    const char* mark;
    const char* text;
  };
  const Case cases[] = {
      {"claude", "killed before the cursor", "tail"},
      {"codex", "typed again", "gone text"},
      {"gemini", "pasted draft", "a pasted draft"},
      {"claude", "line continued", "first part"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cli) + ": " + c.mark);
    const std::string base = std::string(TASVEN_TEST_FIXTURES) + "/agent_screens/box-" + c.cli;
    const std::string output = file_text(base + ".out");
    const auto facts = json::parse(file_text(base + ".json"));
    size_t at = 0;
    for (const auto& mark : facts["marks"])
      if (mark["name"] == c.mark) at = mark["at"];
    ASSERT_GT(at, 0u);
    util::ScreenText screen(facts["cols"], facts["rows"]);
    screen.feed(std::string_view(output).substr(0, at));
    EXPECT_EQ(read_box(c.cli, screen.view()).text, c.text);
  }
}

// Screens drawn here, for what the recordings do not show: another tool, a question's hint in
// the history above a box, a request in the history while the box is gone.
TEST(AgentScreen, ReadsOnlyTheBoxAtTheFootOfTheScreen) {
  struct Case {
    const char* name;
    const char* cli;
    std::string output;
    BoxShows shows;
  };
  const std::string rule(20, '-');
  const Case cases[] = {
      {"a tool whose box is not known", "hermes", "\u276F draft", BoxShows::Unknown},
      {"no box drawn yet", "claude", "Starting...", BoxShows::Unknown},
      {"a question's hint in an answer above the box", "codex",
       "\u2022 Press enter to confirm or esc to cancel, it said\r\n\r\n\u203A \x1b[2mAsk Codex\x1b[22m\r\n\r\n  footer"
       "\x1b[3;3H",
       BoxShows::Empty},
      {"a request in the history with an answer being drawn under it", "codex",
       "\u203A say hello\r\n\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9", BoxShows::Unknown},
      {"a request in the history above a box between rules", "claude",
       "\u276F say hello\r\n\u25CF hello\r\n\u2500\u2500\u2500\r\n\u276F\u00A0\x1b[7m \x1b[27m\r\n\u2500\u2500\u2500\r\n  footer",
       BoxShows::Empty},
      {"a request in the history, no box under it", "claude", "\u276F say hello\r\n\u25CF hello", BoxShows::Unknown},
      {"an approval's hint wrapped over two rows of a narrow pane", "codex",
       "\u203A 1. Yes, proceed\r\n  2. No, and tell Codex\r\n\r\n  Press enter to confirm or esc to\r\n  cancel", BoxShows::WaitingForUser},
      {"a placeholder in the palette's grey", "gemini",
       " > \x1b[7m \x1b[27m\x1b[37m Type your message or @path/to/file\x1b[39m\x1b[1;4H", BoxShows::Empty},
      {"a placeholder in an RGB grey", "gemini",
       " > \x1b[7m \x1b[27m\x1b[38;2;128;128;128m Type your message or @path/to/file\x1b[39m\x1b[1;4H",
       BoxShows::Empty},
      {"a placeholder without colour, the cursor at the box's start", "gemini",
       " >   Type your message or @path/to/file\x1b[1;4H", BoxShows::Empty},
      {"a placeholder without colour, the cursor elsewhere", "gemini", " >   Type your message or @path/to/file",
       BoxShows::Text},
      {"the placeholder's words typed, the cursor at their start", "gemini",
       " > Type your message or @path/to/file\x1b[1;4H", BoxShows::Text},
      {"a part of the placeholder's words, the cursor at the box's start", "gemini",
       " >   Type your message\x1b[1;4H", BoxShows::Text},
      {"text in a theme's grey", "gemini", " > \x1b[38;2;191;189;182mmy draft\x1b[39m", BoxShows::Text},
      {"text in a theme's grey, the cursor at its start", "gemini",
       " > \x1b[38;2;191;189;182mmy draft\x1b[39m\x1b[1;4H", BoxShows::Text},
      {"a faint placeholder", "codex", "\u203A \x1b[2mAsk Codex to do anything\x1b[22m\x1b[1;3H", BoxShows::Empty},
      // The box's rows go past a blank row of the text and a row that begins with a glyph.
      {"a draft begun with a line break, between rules", "claude",
       "\u2500\u2500\u2500\r\n\u276F\u00A0\r\n  second line\r\n\u2500\u2500\u2500\r\n  footer\x1b[3;14H", BoxShows::Text},
      {"a draft begun with two line breaks, between rules", "claude",
       "\u2500\u2500\u2500\r\n\u276F\u00A0\r\n\r\n  third line\r\n\u2500\u2500\u2500\r\n  footer\x1b[4;13H", BoxShows::Text},
      {"a draft begun with two line breaks", "codex",
       "\u203A \r\n\r\n  third line\r\n\r\n  model \u00B7 ~/work\x1b[3;13H", BoxShows::Text},
      {"a bullet just begun on a draft's last line", "gemini", " > first line\r\n   * ", BoxShows::Text},
      {"a bullet just begun on a line of its own", "gemini", " > first line\r\n   * \r\n", BoxShows::Text},
      {"a bordered box whose first row is empty", "gemini",
       "\u256D\u2500\u256E\r\n\u2502 >          \u2502\r\n\u2502   second   \u2502\r\n\u2570\u2500\u256F\x1b[3;11H",
       BoxShows::Text},
      {"text in an RGB colour whose arguments hold a 2", "gemini", " > \x1b[38;2;2;200;2mmy text\x1b[39m",
       BoxShows::Text},
      {"a bordered box", "gemini", "\u256D\u2500\u256E\r\n\u2502 > my text \u2502\r\n\u2570\u2500\u256F", BoxShows::Text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    util::ScreenText screen(60, 16);
    screen.feed(c.output);
    EXPECT_STREQ(name_of(read_box(c.cli, screen.view()).shows), name_of(c.shows));
  }
}

TEST(AgentScreen, CutsAQuoteShortByCharacters) {
  EXPECT_EQ(cut_short("short", 10), "short");
  EXPECT_EQ(cut_short("h\u00e9llo world", 5), "h\u00e9llo\u2026");
  EXPECT_EQ(cut_short("", 3), "");
}

}  // namespace
}  // namespace tasven::mcp
