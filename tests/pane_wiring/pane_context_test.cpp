// The context text an agent of a multi-agent pane starts with: fixed wording, the pane's
// short id in every place that names it, and a completion marker the agent can copy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pane_wiring/pane_context.h"
#include "util/utf8.h"

namespace tasven::mcp {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
    lines.push_back(text.substr(from, nl - from));
  if (from < text.size()) lines.push_back(text.substr(from));
  return lines;
}

size_t occurrences(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

struct Case {
  const char* session_id;
  const char* short_id;
};

class PaneContext : public ::testing::TestWithParam<Case> {};

TEST_P(PaneContext, NamesThePaneInEveryPlaceAndKeepsTheFixedText) {
  const Case& c = GetParam();
  const std::string id = c.short_id;
  const std::string text = build_pane_context(c.session_id);

  // The fixed part is 2,109 characters (2,127 bytes: an arrow and a dash are not ASCII).
  EXPECT_EQ(util::count_chars(text), 2109 + 5 * util::count_chars(id));
  EXPECT_EQ(text.size(), 2127 + 5 * id.size());
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text.find("{pane}"), std::string::npos);

  const auto lines = lines_of(text);
  ASSERT_EQ(lines.size(), 45u);
  EXPECT_EQ(lines[0], "# Tasven-CLI multi-agent context");
  EXPECT_EQ(lines[3], "`" + id + "`. The `tasven-cli` MCP server has this baked in, so");
  EXPECT_EQ(lines[9], "- **whoami()** → returns `{\"pane_id\": \"" + id + "\"}`. Authoritative.");
  EXPECT_EQ(lines[16], "  `text` with `[From " + id + "]` so receivers know who you are.");
  // The marker line: four spaces of its own, the agent's id, the dispatcher's placeholder.
  EXPECT_EQ(lines[29], "    [TASVEN-DONE:" + id + "->paneM]");
  EXPECT_EQ(lines[37], "- Don't self-dispatch — `send_to_pane(\"" + id + "\", ...)` is rejected.");
  EXPECT_EQ(lines[44], "  in English. Translate replies back to the user's language.");
  EXPECT_EQ(occurrences(text, "[TASVEN-DONE:"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Ids, PaneContext,
                         ::testing::Values(Case{"T::pane-3", "pane-3"},
                                           Case{"tab-1718-ab12::pane-10", "pane-10"},
                                           // Only the first "::pane-" counts.
                                           Case{"A::pane-1::pane-2", "pane-1::pane-2"},
                                           // A plain tab id is used whole.
                                           Case{"tab-7", "tab-7"}, Case{"ü::pane-ö", "pane-ö"}));

TEST(PaneContextText, BlankLinesAreEmpty) {
  for (const std::string& line : lines_of(build_pane_context("T::pane-1")))
    if (line.find_first_not_of(' ') == std::string::npos) EXPECT_EQ(line, "");
}

}  // namespace
}  // namespace tasven::mcp
