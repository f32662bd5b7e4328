// What a hand-over writes for its text so that the pane's program takes it as text, and how a
// text that went in only in part is taken back.
#include "mcp_server/typed_text.h"

#include <gtest/gtest.h>

namespace tasven::mcp {
namespace {

// With submit false a carriage return inside the text still ran the line before it, and a
// Ctrl+C made the terminal drop part of what followed, so that a fragment of the text ran.
TEST(TypedForm, WhatIsWrittenOrRefused) {
  const std::string start = "\x1b[200~", end = "\x1b[201~";
  struct Case {
    const char* name;
    std::string text;
    bool submit;
    bool paste_on;
    std::optional<std::string> bytes;  // nothing: refused
    std::string refusal = "";          // a part of the refusal's text
    TypedInto into = TypedInto::Line;
  } cases[] = {
      {"plain text", "touch c1", false, false, "touch c1"},
      {"plain text, paste on", "touch c1", true, true, "touch c1"},
      {"submitted: line breaks and tabs are keys, as typed", "a\nb\tc\rd", true, false, "a\nb\tc\rd"},
      {"not submitted, line breaks pasted as a terminal pastes them", "one\r\ntwo\nthree\rfour", false, true,
       start + "one\rtwo\rthree\rfour" + end},
      {"not submitted, a tab pasted", "a\tb", false, true, start + "a\tb" + end},
      {"not submitted, no paste", "one\ntwo", false, false, std::nullopt, "line break (U+000A at character 4)"},
      {"not submitted, a tab without paste", "a\tb", false, false, std::nullopt, "tab (U+0009 at character 2)"},
      {"an interrupt", "echo a\x03touch x", true, true, std::nullopt, "U+0003 at character 7"},
      {"an interrupt, not submitted", "a\x03", false, true, std::nullopt, "U+0003"},
      {"an escape, which could end a paste", "a\x1b[201~b", false, true, std::nullopt, "U+001B"},
      {"a delete", "ab\x7f", true, false, std::nullopt, "U+007F"},
      {"counted in characters", "\xc3\xa9\xc3\xa9\x15", true, false, std::nullopt, "U+0015 at character 3"},
      // An agent's box takes a long or multi-line request whole only as a paste.
      {"into a box, short", "say hello", true, true, "say hello", "", TypedInto::Box},
      {"into a box, just short enough", std::string(kLongRequest, 'a'), true, true, std::string(kLongRequest, 'a'), "",
       TypedInto::Box},
      {"into a box, long", std::string(kLongRequest + 1, 'a'), true, true,
       start + std::string(kLongRequest + 1, 'a') + end, "", TypedInto::Box},
      {"into a box, two lines", "a\r\nb", true, true, start + "a\rb" + end, "", TypedInto::Box},
      // Typed as keys, the line break would send the request's first line alone, its second as a
      // request of its own: whatever the kept output's last switch says, never typed so.
      {"into a box without paste, two lines", "a\nb", true, false, std::nullopt, "bracketed paste off", TypedInto::Box},
      {"into a box without paste, a tab", "a\tb", true, false, std::nullopt, "line breaks or tabs", TypedInto::Box},
      {"into a box without paste, long on one line, as keys", std::string(kLongRequest + 1, 'a'), true, false,
       std::string(kLongRequest + 1, 'a'), "", TypedInto::Box},
      {"into a line, long, as keys", std::string(kLongRequest + 1, 'a'), true, true, std::string(kLongRequest + 1, 'a')},
      // Keys an agent's box acts on: `!` first switched it to its shell mode, which ran the rest,
      // and a `?` opened a help and was lost from the request. Pasted, they are text; a paste
      // beginning with `!` still switched Claude Code's mode, so a blank goes before it.
      {"into a box, a shell key first", "!touch x", true, true, start + " !touch x" + end, "", TypedInto::Box},
      {"into a box, a help key first", "?what now", true, true, start + "?what now" + end, "", TypedInto::Box},
      {"into a box, a help key last", "what should we do?", true, true, start + "what should we do?" + end, "",
       TypedInto::Box},
      {"into a box, a shell key inside, as keys", "say hi!", true, true, "say hi!", "", TypedInto::Box},
      {"into a box, a memory key first, as keys", "#note", true, true, "#note", "", TypedInto::Box},
      {"into a box without paste, a shell key first", "!touch x", true, false, std::nullopt, "'!' (U+0021 at character 1)",
       TypedInto::Box},
      {"into a box without paste, a help key", "why?", true, false, std::nullopt, "'?' (U+003F at character 4)",
       TypedInto::Box},
      {"into a line, a shell key first, as keys", "!ls", true, false, "!ls"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto form = typed_form(c.text, c.submit, c.paste_on, "pane-2", c.into);
    ASSERT_EQ(form.ok(), c.bytes.has_value()) << (form ? form->bytes : form.error());
    if (form) {
      EXPECT_EQ(form->bytes, *c.bytes);
      EXPECT_EQ(form->pasted, form->bytes.starts_with(start));
    } else {
      EXPECT_NE(form.error().find(c.refusal), std::string::npos) << form.error();
      EXPECT_NE(form.error().find("pane-2"), std::string::npos) << form.error();
      EXPECT_NE(form.error().find("nothing was typed"), std::string::npos) << form.error();
    }
  }
}

TEST(BracketedPaste, TheLastSwitchInTheOutputCounts) {
  using Entries = std::deque<std::string>;
  struct Case {
    const char* name;
    Entries entries;
    bool on;
  } cases[] = {
      {"never switched", {"$ ", "ls\r\n"}, false},
      {"on", {"\x1b[?2004h$ "}, true},
      {"on, then off to run a command", {"\x1b[?2004h$ ", "ls\r\n\x1b[?2004l\r", "a b\r\n"}, false},
      {"off, then on again at the prompt", {"\x1b[?2004l\r", "out\r\n", "\x1b[?2004h$ "}, true},
      {"on, cut between two entries", {"x\x1b[?20", "04h", "$ "}, true},
      {"off, cut between two entries", {"\x1b[?2004h$ ls\r\n\x1b[?", "2004l", "out"}, false},
      {"on, then a full reset", {"\x1b[?2004h", "\x1b" "c"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(bracketed_paste_on(c.entries), c.on) << c.name;
  // An agent's box is taken to have paste on when the kept output no longer holds its switch.
  EXPECT_EQ(bracketed_paste_switch(Entries{"$ ", "ls\r\n"}), std::nullopt);
  EXPECT_EQ(bracketed_paste_switch(Entries{"\x1b[?2004l"}), false);
}

TEST(TakeBack, EndsAnOpenPasteAndClearsTheLineAsTheProgramDoes) {
  const std::string end = "\x1b[201~";
  struct Case {
    const char* name;
    std::optional<std::string> tool;
    std::string written;
    bool pasted;
    std::string keys;
  } cases[] = {
      {"a shell's line", std::nullopt, "touch c1", false, "\x15"},
      {"a shell's line holding line breaks", "terminal", "a\nb\rc", false, "\x15\x15\x15"},
      {"a paste cut short", std::nullopt, "\x1b[200~one\rtw", true, end + "\x15\x15"},
      {"a whole paste", std::nullopt, "\x1b[200~one" + end, true, "\x15"},
      {"an agent's box", "codex", "say hel", false, "\x03"},
      {"an agent's paste cut short", "claude", "\x1b[200~say", true, end + "\x03"},
      {"an agent whose clear is not known", "opencode", "say", false, "\x15"},
  };
  for (const auto& c : cases) EXPECT_EQ(take_back_keys(c.tool, c.written, c.pasted), c.keys) << c.name;
}

}  // namespace
}  // namespace tasven::mcp
