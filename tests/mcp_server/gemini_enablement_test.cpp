// Gemini CLI's extension-enablement.json as the pane wiring changes it: a pane's extension is
// kept off everywhere beside the user's own entries, its entry goes again, and a file Gemini
// CLI could not read is never rewritten.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "mcp_server/gemini_enablement.h"
#include "support/temp_env.h"

namespace tasven::mcp {
namespace {

namespace fs = std::filesystem;

// A user's file as Gemini CLI writes it, with a member Gemini CLI does not know.
const std::string kUserFile = R"({
  "their-ext": {
    "overrides": ["/home/u/work/*", "!/home/u/work/secret/"],
    "note": {"kept": [1, 2.5, null]}
  },
  "other": {"overrides": []}
})";

TEST(GeminiEnablement, APaneEntryIsAddedBesideTheUserEntries) {
  struct Case {
    const char* what;
    std::optional<std::string> text;
    std::string expected;
  } cases[] = {
      {"no file", std::nullopt, R"({"tasven-pane-a":{"overrides":["!/*"]}})"},
      {"an empty file", "", R"({"tasven-pane-a":{"overrides":["!/*"]}})"},
      {"white space only", " \n\t", R"({"tasven-pane-a":{"overrides":["!/*"]}})"},
      {"user entries",
       kUserFile,
       R"({"other":{"overrides":[]},"tasven-pane-a":{"overrides":["!/*"]},)"
       R"("their-ext":{"note":{"kept":[1,2.5,null]},"overrides":["/home/u/work/*","!/home/u/work/secret/"]}})"},
      // An earlier entry of the same name, even one that turned it on, is replaced.
      {"a stale entry of the pane",
       R"({"tasven-pane-a": {"overrides": ["!/*", "/home/u/*"]}, "x": {"overrides": ["/"]}})",
       R"({"tasven-pane-a":{"overrides":["!/*"]},"x":{"overrides":["/"]}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto text = enablement_with_off(c.text, "tasven-pane-a");
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(nlohmann::json::parse(*text).dump(), c.expected);
  }
  // Written as the program writes its JSON files.
  EXPECT_EQ(*enablement_with_off(std::nullopt, "tasven-pane-a"),
            "{\n  \"tasven-pane-a\": {\n    \"overrides\": [\n      \"!/*\"\n    ]\n  }\n}");
}

// Gemini CLI ignores the whole of such a file (every extension then loads everywhere):
// the pane's entry would not count, and writing the file anew would lose the user's.
TEST(GeminiEnablement, AFileGeminiCannotReadIsRefused) {
  const char* texts[] = {
      "{\"their-ext\": {\"overrides\": []},}",             // a trailing comma
      "{\"a\": {\"overrides\": []}} // comment",
      "[]",
      "\"text\"",
      "{\"their-ext\": {}}",                               // no overrides
      "{\"their-ext\": {\"overrides\": \"/home/u/*\"}}",   // not a list
      "{\"their-ext\": {\"overrides\": [\"/a/\", 3]}}",    // a rule that is no text
      "{\"their-ext\": [\"/a/\"]}",
      "{\"a\": {\"overrides\": []}, \"a\": {\"overrides\": [\"!/*\"]}}",  // one name twice
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(enablement_with_off(std::string(text), "tasven-pane-a"));
    EXPECT_FALSE(enablement_without(text, [](std::string_view) { return true; }));
  }
}

TEST(GeminiEnablement, OnlyThePickedEntriesGo) {
  const std::string text = *enablement_with_off(kUserFile, "tasven-pane-a");
  auto rest = enablement_without(text, [](std::string_view n) { return n == "tasven-pane-a"; });
  ASSERT_TRUE(rest);
  EXPECT_EQ(nlohmann::json::parse(*rest), nlohmann::json::parse(kUserFile));
  // Nothing picked: nothing to write.
  EXPECT_FALSE(enablement_without(kUserFile, [](std::string_view n) { return n.starts_with("tasven-pane-"); }));
}

TEST(GeminiEnablement, TheFileIsMergedInPlaceAndAnUnreadableOneLeftAsItStands) {
  test::TempSandbox sandbox;
  const fs::path dir = sandbox.home() / ".gemini" / "extensions";
  const fs::path file = dir / "extension-enablement.json";

  // No folder yet: it is made.
  ASSERT_TRUE(keep_extension_off(dir, "tasven-pane-a"));
  ASSERT_TRUE(keep_extension_off(dir, "tasven-pane-b"));
  EXPECT_EQ(nlohmann::json::parse(*test::read_text(file)).size(), 2u);
  ASSERT_TRUE(drop_enablement_entries(dir, [](std::string_view n) { return n.starts_with("tasven-pane-"); }));
  EXPECT_EQ(*test::read_text(file), "{}");

  test::write_text(file, kUserFile);
  ASSERT_TRUE(keep_extension_off(dir, "tasven-pane-a"));
  ASSERT_TRUE(drop_enablement_entries(dir, [](std::string_view n) { return n == "tasven-pane-a"; }));
  EXPECT_EQ(nlohmann::json::parse(*test::read_text(file)), nlohmann::json::parse(kUserFile));

  const std::string broken = "{\"their-ext\": {\"overrides\": [\"/home/u/*\"]},}";
  test::write_text(file, broken);
  auto refused = keep_extension_off(dir, "tasven-pane-a");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find(file.string() + ": "), std::string::npos) << refused.error();
  EXPECT_TRUE(drop_enablement_entries(dir, [](std::string_view) { return true; }));
  EXPECT_EQ(test::read_text(file), broken);

  // A folder in the file's place cannot be read either.
  fs::remove(file);
  fs::create_directory(file);
  EXPECT_FALSE(keep_extension_off(dir, "tasven-pane-a"));
  EXPECT_TRUE(fs::is_empty(file));
}

}  // namespace
}  // namespace tasven::mcp
