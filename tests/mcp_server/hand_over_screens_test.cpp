// What a pane's screen tells a hand-over: what typing drew, whether it left its place, and where
// the exchange begins.
#include "mcp_server/hand_over_screens.h"

#include <gtest/gtest.h>

namespace tasven::mcp {
namespace {

// Whether an agent took a text, read from its screen as the pane tools read it. The screens
// are those the agent CLIs drew (Codex 0.177.3, Claude Code 2.1.347, Gemini CLI 0.61.0),
// shortened. A long text Claude Code shows only as a placeholder was reported "not taken"
// though the agent took it; Codex's footer, which repeats the first text of a session, showed
// a taken text still there; Codex's Enter taken as a line break left the text in the box.
TEST(TextOnScreen, WhatTypingDrewAndWhetherItLeft) {
  using Lines = std::vector<std::string>;
  const std::string text = "[From pane-1] say hello 2";
  const std::string codex_footer = "  fake-model default \u00B7 ~/proj \u00B7 [From pane-1] say hello 1";
  const Lines codex_history = {"\u203A [From pane-1] say hello 1", "\u2022 hello from fake llm 1", ""};
  auto codex = [&](Lines box) {
    Lines all = codex_history;
    all.insert(all.end(), box.begin(), box.end());
    all.insert(all.end(), {"", codex_footer});
    return all;
  };
  const Lines codex_empty = codex({"\u203A Ask Codex to do anything"});
  const Lines codex_typed = codex({"\u203A [From pane-1] say hello 2"});
  const Lines codex_wrapped = codex({"\u203A [From pane-1] say", "  hello 2"});

  const std::string rule(20, '-');
  const std::string claude_footer = "  \u23F5\u23F5 bypass permissions on";
  auto claude = [&](Lines above, std::string box) {
    above.insert(above.end(), {rule, "\u276F " + box, rule, claude_footer});
    return above;
  };
  const Lines claude_empty = claude({"\u276F say hi", "\u25CF hi"}, "");
  const std::string long_text = "say hello 3 " + std::string(1200, 'w');
  const Lines claude_pasted = claude({"\u276F say hi", "\u25CF hi"}, "[Pasted text #1]");

  struct Case {
    const char* name;
    std::string text;
    Lines untyped, typed, now;
    bool shows_text;
    bool left;
  } cases[] = {
      {"nothing changed", text, codex_empty, codex_typed, codex_typed, true, false},
      {"the Enter became a line break in the box", text, codex_empty, codex_typed,
       codex({"\u203A [From pane-1] say hello 2", ""}), true, false},
      {"wrapped, nothing changed", text, codex_empty, codex_wrapped, codex_wrapped, true, false},
      {"moved up into the history, a working line and a new box below", text, codex_empty, codex_typed,
       codex({"\u203A [From pane-1] say hello 2", "", "\u2022 Working (0s \u2022 esc to interrupt)",
              "\u203A Ask Codex to do anything"}),
       true, true},
      {"answered already", text, codex_empty, codex_wrapped,
       codex({"\u203A [From pane-1] say", "  hello 2", "\u2022 hello from fake llm 2", "",
              "\u203A Ask Codex to do anything"}),
       true, true},
      {"gone from the screen", text, codex_empty, codex_typed, {"cleared"}, true, true},
      {"a box that draws the text otherwise than the history (Gemini CLI)", "say hello",
       {" > say hi", "\u2726 hi", " *   Type your message"}, {" > say hi", "\u2726 hi", " * say hello"},
       {" > say hi", "\u2726 hi", " *   Type your message"}, true, true},
      {"a placeholder for a long paste, still in the box", long_text, claude_empty, claude_pasted, claude_pasted,
       false, false},
      {"a placeholder for a long paste, the text up in the history", long_text, claude_empty, claude_pasted,
       claude({"\u276F say hi", "\u25CF hi", "\u276F say hello 3 wwwwwwww", "  wwwwwwwwwwww", "\u273B Working\u2026"}, ""),
       false, true},
      {"held while the agent is busy (Claude Code's queue)", "say hello", claude({"\u273B Working\u2026"}, ""),
       claude({"\u273B Working\u2026"}, "say hello"),
       claude({"\u276F say hello", "  \u23BF  Queued", "\u273B Working\u2026"}, "Press up to edit queued messages"), true,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto drawing = typed_drawing(c.untyped, c.typed, c.text);
    ASSERT_TRUE(drawing.has_value());
    EXPECT_EQ(drawing->shows_text, c.shows_text) << drawing->line;
    EXPECT_EQ(drawing_left(*drawing, c.now), c.left);
  }
  EXPECT_FALSE(typed_drawing(codex_empty, codex_empty, text).has_value()) << "typing drew nothing";

  EXPECT_FALSE(text_shown(codex_empty, codex_empty, text));
  EXPECT_TRUE(text_shown(codex_empty, codex_typed, text));
  EXPECT_TRUE(text_shown(codex_empty, codex_wrapped, text));
  EXPECT_FALSE(text_shown(codex_typed, codex_typed, text)) << "the same text sent before is still on the screen";

  struct Late {
    const char* name;
    Lines now;
    bool accepted;
  } late_cases[] = {
      {"drawn only after the Enter, where the empty box was", codex({"\u203A [From pane-1] say hello 2", ""}), false},
      {"drawn only after the Enter, up in the history",
       codex({"\u203A [From pane-1] say hello 2", "\u2022 Working", "", "\u203A Ask Codex to do anything"}), true},
      {"never drawn, the screen changed (a spinner)", codex({"\u2022 Working", "\u203A Ask Codex to do anything"}), false},
      {"never drawn, nothing changed", codex_empty, false},
  };
  for (const auto& c : late_cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(accepted_though_drawn_late(codex_empty, c.now, text), c.accepted);
  }
}

// Where the exchange begins among the lines that changed since the text was typed. Codex puts
// the exchanges before into its history only once the next request comes, so they are among
// the changed lines: hand-overs whose texts began alike (they differed only in their last
// word) came back with the exchanges before them, found by the text's first words.
TEST(TextOnScreen, TheExchangeBeginsAtTheRequestOfTheText) {
  using Lines = std::vector<std::string>;
  const std::string prefix = "[From pane-1] please summarise the report and reply with the word ";
  const Lines flushed = {"\u203A " + prefix + "alpha", "\u2022 alpha received", "", "\u203A " + prefix + "bravo",
                         "\u2022 bravo received", ""};
  auto with = [&](Lines more) {
    Lines all = flushed;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  const Lines own = {"\u203A " + prefix + "charlie", "\u2022 charlie received"};
  struct Case {
    const char* name;
    Lines lines;
    std::string text;
    Lines from;
  } cases[] = {
      {"texts alike but for their last word", with(own), prefix + "charlie", own},
      {"wrapped at the pane's width",
       with({"\u203A [From pane-1] please summarise the report and", "  reply with the word charlie", "\u2022 done"}),
       prefix + "charlie",
       {"\u203A [From pane-1] please summarise the report and", "  reply with the word charlie", "\u2022 done"}},
      {"a line before it that mentions the text within it", with({"\u2022 next: " + prefix + "charlie", "\u203A " + prefix + "charlie",
                                                  "\u2022 charlie received"}),
       prefix + "charlie", own},
      {"Codex's footer repeating the text after the answer, wrapped onto a line of its own",
       {"\u203A say hello 1", "\u2022 hello from fake llm 1", "\u203A Ask Codex to do anything",
        "  fake-model default \u00B7 ~/work \u00B7", "  say hello 1"},
       "say hello 1",
       {"\u203A say hello 1", "\u2022 hello from fake llm 1", "\u203A Ask Codex to do anything",
        "  fake-model default \u00B7 ~/work \u00B7", "  say hello 1"}},
      {"drawn cut short: from its start before its end",
       with({"\u203A " + prefix + "charlie and more words than the box shows", "\u2022 ok"}),
       prefix + "charlie and more words than the box shows and then some",
       {"\u203A " + prefix + "charlie and more words than the box shows", "\u2022 ok"}},
      {"not there", with(own), "something else", with(own)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(from_text(c.lines, c.text), c.from);
  }
}

// Stopped before it answered, Claude Code put the request back into its box, and the call
// returned "❯ say hello" as the agent's answer.
TEST(TextOnScreen, TheRequestAloneIsNoAnswer) {
  const struct {
    const char* name;
    std::string output;
    bool only;
  } cases[] = {
      {"the request in a box", "\u2500\u2500\u2500\n\u276F\u00A0say hello\n\u2500\u2500\u2500", true},
      {"the request wrapped", "\u203A say\n  hello", true},
      {"the request and an answer", "\u203A say hello\n\u2022 hello there", false},
      {"an answer in another script", "\u203A say hello\n\u2022 \u3053\u3093\u306B\u3061\u306F", false},
      {"a number in the answer", "\u203A say hello\n42", false},
      {"without the request", "\u2022 hello there", false},
      {"nothing", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(only_the_request(c.output, "say hello"), c.only) << c.name;
}

// An agent that reports its turns and reported none for a hand-over's text is taken to have
// answered by its silence only once the text went in: a text whose row only moved (Gemini CLI's
// bordered box resized, an Enter that accepted a completion) or that the user cleared out of the
// box (Esc Esc) was taken "completed" with no answer, and the next hand-over refused as the
// user's text.
TEST(TextOnScreen, ATextWentInOnlyWhenItLeftTheBoxAndMoreThanItsEchoCame) {
  const std::string text = "read @no";
  const struct {
    const char* name;
    std::string box;  // what the box holds now
    std::vector<std::string> since;  // what came or changed since the text was typed
    bool went_in;
  } cases[] = {
      {"echoed and answered", "", {"> read @no", "\u2726 hello", "\u2502 > Type your message"}, true},
      {"echoed, a working line", "", {"\u203A read @no", "\u2022 Working (esc to interrupt)"}, true},
      {"the box resized around it", "read @no", {"\u2502 > read @no", "\u2502", "\u2570\u2500\u2500\u256F"}, false},
      {"a completion accepted by the Enter", "read @notes.txt", {"\u203A read @notes.txt"}, false},
      {"a wrapped text still in the box", "read @\nno", {"\u2502 > read @", "\u2502   no", "  footer 12"}, false},
      {"cleared out of the box", "", {}, false},
      {"cleared, a hint drawn", "", {"Press Esc again to clear"}, false},
      {"echoed alone", "", {"\u203A read @no", "\u2500\u2500\u2500"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(!box_holds_text_end(c.box, text) && more_than_the_request(c.since, text), c.went_in);
  }
  EXPECT_FALSE(box_holds_text_end("", "")) << "an empty text is held by no box";
}

}  // namespace
}  // namespace tasven::mcp
