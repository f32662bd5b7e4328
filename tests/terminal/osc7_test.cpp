// The working folder reported by OSC 7, read from raw output bytes.
#include "terminal/osc7.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/control_text.h"

namespace tasven::terminal {
namespace {

using test::t;

// folder holds nullopt when no folder may be reported, which the comparison keeps apart from an
// empty string.
struct Case {
  const char* name;
  std::string raw;
  std::optional<std::string> folder;
};

TEST(Osc7, FindsTheFirstReportedFolder) {
  const std::nullopt_t none = std::nullopt;
  // The folder starts at the first slash after the host, so the host is dropped and may be empty.
  // The body runs to the first BEL or ESC. A raw line break inside it means the report never ended
  // and later output was swallowed, so it gives nothing, while an encoded %0A is kept. UTF-8 and
  // NUL are judged on the decoded path: %FF is plain ASCII on the wire, yet is refused. In %%41
  // the first % has no two hex digits after it and is copied, then %41 becomes A.
  const Case cases[] = {
      {"host and windows-style path, BEL", "␛]7;file://h/C:/Users/a%20b␇", "/C:/Users/a b"},
      {"ended by ESC \\", "␛]7;file://host/home/u␛\\", "/home/u"},
      {"among other output", "ls\r\n␛]7;file://box/tmp␇$ ", "/tmp"},
      {"empty host", "␛]7;file:///home/u␇", "/home/u"},
      {"%2F is a slash", "␛]7;file://h/a%2Fb%2fc␇", "/a/b/c"},
      {"encoded UTF-8", "␛]7;file://h/caf%C3%A9␇", "/café"},
      {"raw UTF-8", "␛]7;file://h/café␇", "/café"},
      {"%zz copied", "␛]7;file://h/a%zzb␇", "/a%zzb"},
      {"one hex digit copied", "␛]7;file://h/a%4g␇", "/a%4g"},
      {"%4 at the end copied", "␛]7;file://h/a%4␇", "/a%4"},
      {"% at the end copied", "␛]7;file://h/a%␇", "/a%"},
      {"%% then a pair", "␛]7;file://h/%%41␇", "/%A"},
      {"two reports: the first counts", "␛]7;file://h/first␇␛]7;file://h/second␇", "/first"},
      {"any ESC ends the body", "␛]7;file://h/a␛[0m", "/a"},
      {"an unfinished report followed by output", "␛]7;file://h/tmp\r\nls\r\n␛[0m", none},
      {"an encoded line feed is part of the name", "␛]7;file://h/a%0Ab␇", "/a\nb"},
      {"bytes outside the report are not checked", "\xFF␛]7;file://h/x␇\xFE", "/x"},
      {"unterminated", "␛]7;file://h/tmp", none},
      {"no slash after the host", "␛]7;file://host␇", none},
      {"nothing between", "␛]7;file://␇", none},
      {"no report", "␛]2;file://h/tmp␇", none},
      {"other scheme", "␛]7;kitty-shell-cwd://h/tmp␇", none},
      {"invalid UTF-8 in the path", "␛]7;file://h/a\xFF␇", none},
      {"invalid UTF-8 in the host", "␛]7;file://\xC3/a␇", none},
      {"invalid UTF-8 after decoding", "␛]7;file://h/a%FF␇", none},
      {"half a character after decoding", "␛]7;file://h/a%C3␇", none},
      {"NUL after decoding", "␛]7;file://h/a%00b␇", none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Control bytes are written as visible symbols in the table, so the text goes through t()
    // before the scan.
    EXPECT_EQ(find_osc7_folder(t(c.raw)), c.folder);
  }
}

// The terminator is searched only after the first report: one whose end arrives with a
// later read gives nothing now, and the later read holds no report of its own.
TEST(Osc7, AReportSplitBetweenTwoFlushesGivesNothingInEither) {
  const std::string raw = t("␛]7;file://h/home/u␇");
  // Both halves are non-empty at each cut: the first cut leaves a lone ESC in front, the last
  // leaves only the BEL behind.
  for (size_t cut = 1; cut < raw.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(find_osc7_folder(raw.substr(0, cut)), std::nullopt);
    EXPECT_EQ(find_osc7_folder(raw.substr(cut)), std::nullopt);
  }
}

TEST(Osc7, TheScannerCarriesAnUnfinishedReportToTheNextPiece) {
  struct Pieces {
    const char* name;
    std::vector<std::string> pieces;
    // One entry per piece: folders[i] is what feed() must return for pieces[i], nullopt while a
    // report is still unfinished.
    std::vector<std::optional<std::string>> folders;
  };
  const std::nullopt_t none = std::nullopt;
  const Pieces cases[] = {
      {"cut in the body", {"a␛]7;file://h/ho", "me/u␇b"}, {none, "/home/u"}},
      {"cut in the introducer", {"x␛]7;fi", "le://h/u␇"}, {none, "/u"}},
      {"cut after the ESC", {"x␛", "]7;file://h/u␇"}, {none, "/u"}},
      {"over three pieces", {"␛]7;file:", "//h/a", "/b␛\\"}, {none, none, "/a/b"}},
      {"a whole report and the start of the next", {"␛]7;file://h/1␇␛]7;file://h/", "2␇"}, {"/1", "/2"}},
      {"a line feed spoils the carried report", {"␛]7;file://h/a\n", "b␇"}, {none, none}},
      {"another sequence is no report start", {"␛[3", "1m␛]7;file://h/c␇"}, {none, "/c"}},
      {"a terminator ESC at the end still ends it", {"␛]7;file://h/d␛", "\\"}, {"/d", none}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new scanner for each case, because the carried text outlives a feed() call and would leak
    // into the next case.
    Osc7Scanner scanner;
    std::vector<std::optional<std::string>> got;
    for (const auto& p : c.pieces) got.push_back(scanner.feed(t(p)));
    EXPECT_EQ(got, c.folders);
  }
}

TEST(Osc7, TheScannerCarriesNoMoreThanItsLimit) {
  Osc7Scanner scanner;
  const std::string intro = t("␛]7;file://h/");
  // The 13 bytes of the introducer, host and slash come on top of kMaxCarry, so this unfinished
  // report is over the limit and its start is not kept.
  EXPECT_EQ(scanner.feed(intro + std::string(Osc7Scanner::kMaxCarry, 'a')), std::nullopt);
  EXPECT_EQ(scanner.feed(t("b␇")), std::nullopt);
  // Under the limit the carried start is completed.
  EXPECT_EQ(scanner.feed(intro + std::string(100, 'a')), std::nullopt);
  // The same scanner is used on purpose: going over the limit earlier must not stop it from
  // carrying a later report.
  EXPECT_EQ(scanner.feed(t("b␇")), "/" + std::string(100, 'a') + "b");
}

TEST(Osc7, PercentDecodeLeavesEverythingButPairsAlone) {
  EXPECT_EQ(percent_decode(""), "");
  EXPECT_EQ(percent_decode("%41%62%2F%2f"), "Ab//");
  EXPECT_EQ(percent_decode("100%"), "100%");
  // The digits must lie inside the text, not in whatever follows it in memory.
  EXPECT_EQ(percent_decode(std::string_view("a%4F", 3)), "a%4");
  EXPECT_EQ(percent_decode("%%%"), "%%%");
  // The first % fails on its first digit, the second on its second digit, and the last has no
  // digits at all.
  EXPECT_EQ(percent_decode("%G1%1G%"), "%G1%1G%");
  EXPECT_EQ(percent_decode("%2541"), "%41");  // decoded once, not twice
  // Decoding itself lets a NUL through; refusing it is left to find_osc7_folder. The expected
  // string is built by length because a literal would end at the NUL and compare as empty.
  EXPECT_EQ(percent_decode("%00"), std::string(1, '\0'));
}

}  // namespace
}  // namespace tasven::terminal
