// Gemini CLI's extension-enablement.json as the pane wiring changes it: a pane's extension is
// kept off everywhere beside the user's own entries, in their order, its entry goes again,
// and a file Gemini CLI could not read, or one too large to read, is never rewritten.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "pane_wiring/gemini_enablement.h"
#include "support/temp_env.h"
#include "support/wait_until.h"
#include "util/file_text.h"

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

TEST(GeminiEnablement, APaneEntryIsAddedBesideTheUserEntriesInTheirOrder) {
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
       R"({"their-ext":{"overrides":["/home/u/work/*","!/home/u/work/secret/"],"note":{"kept":[1,2.5,null]}},)"
       R"("other":{"overrides":[]},"tasven-pane-a":{"overrides":["!/*"]}})"},
      // An earlier entry of the same name, even one that turned it on, is replaced where it stands.
      {"a stale entry of the pane",
       R"({"z": {"overrides": []}, "tasven-pane-a": {"overrides": ["!/*", "/home/u/*"]}, "x": {"overrides": ["/"]}})",
       R"({"z":{"overrides":[]},"tasven-pane-a":{"overrides":["!/*"]},"x":{"overrides":["/"]}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto text = enablement_with_off(c.text, "tasven-pane-a");
    ASSERT_TRUE(text) << text.error();
    ASSERT_TRUE(*text);
    EXPECT_EQ(nlohmann::ordered_json::parse(**text).dump(), c.expected);
  }
  // Written as the program writes its JSON files.
  EXPECT_EQ(**enablement_with_off(std::nullopt, "tasven-pane-a"),
            "{\n  \"tasven-pane-a\": {\n    \"overrides\": [\n      \"!/*\"\n    ]\n  }\n}");
  // The entry already there as it should be: nothing to write.
  auto again = enablement_with_off(R"({"b": {"overrides": []}, "tasven-pane-a": {"overrides": ["!/*"]}})",
                                   "tasven-pane-a");
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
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

TEST(GeminiEnablement, OnlyThePickedEntriesGoAndTheRestKeepTheirOrder) {
  const std::string text = **enablement_with_off(kUserFile, "tasven-pane-a");
  auto rest = enablement_without(text, [](std::string_view n) { return n == "tasven-pane-a"; });
  ASSERT_TRUE(rest && *rest);
  EXPECT_EQ(nlohmann::ordered_json::parse(**rest), nlohmann::ordered_json::parse(kUserFile));
  // Nothing picked: nothing to write.
  auto none = enablement_without(kUserFile, [](std::string_view n) { return n.starts_with("tasven-pane-"); });
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

class EnablementFile : public ::testing::Test {
 protected:
  ino_t inode() {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    return st.st_ino;
  }
  Status keep(std::string_view name) { return keep_extension_off(dir, name, mark); }
  Status drop(const EnablementPick& pick) { return drop_enablement_entries(dir, pick, mark); }
  static bool any(std::string_view) { return true; }
  static bool ours(std::string_view n) { return n.starts_with("tasven-pane-"); }

  test::TempSandbox sandbox;
  const fs::path dir = sandbox.home() / ".gemini" / "extensions";
  const fs::path file = dir / "extension-enablement.json";
  const fs::path mark = sandbox.home() / ".tasven-cli" / "gemini-enablement-made";
};

TEST_F(EnablementFile, IsMergedInPlaceAndWrittenOnlyWhenTheEntryIsMissing) {
  fs::create_directories(dir);
  test::write_text(file, kUserFile);
  ASSERT_TRUE(keep("tasven-pane-a"));
  const ino_t written = inode();
  ASSERT_TRUE(keep("tasven-pane-a"));
  EXPECT_EQ(inode(), written) << "the file was written again though its entry was there";
  ASSERT_TRUE(drop([](std::string_view n) { return n == "tasven-pane-a"; }));
  EXPECT_EQ(test::read_text(file), util::pretty_json(nlohmann::ordered_json::parse(kUserFile)));
  // Nothing of ours in it: not written.
  const ino_t after = inode();
  ASSERT_TRUE(drop(ours));
  EXPECT_EQ(inode(), after);
}

TEST_F(EnablementFile, AFileNotReadOrTooLargeIsLeftAsItStands) {
  fs::create_directories(dir);
  const std::string broken = "{\"their-ext\": {\"overrides\": [\"/home/u/*\"]},}";
  // Past the bound by one byte, and of the right shape otherwise.
  const std::string head = "{\"their-ext\": {\"overrides\": [\"", tail = "\"]}}";
  const std::string large = head + std::string(kEnablementMaxBytes + 1 - head.size() - tail.size(), 'x') + tail;
  // Within the bound, written compactly: with the pane's entry it would be past it.
  const std::string near = head + std::string(kEnablementMaxBytes - 40 - head.size() - tail.size(), 'x') + tail;
  struct Case {
    const char* what;
    std::string text;
    const char* error;
    bool can_be_read;
  } cases[] = {
      {"malformed", broken, "line 1", false},
      {"too large", large, "it is larger than 4 MiB", false},
      {"too large once written", near, "it would grow past 4 MiB", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::write_text(file, c.text);
    std::vector<Status> refused_all = {keep("tasven-pane-a")};
    if (!c.can_be_read) refused_all.push_back(drop(any));
    for (const Status& refused : refused_all) {
      ASSERT_FALSE(refused);
      EXPECT_TRUE(refused.error().starts_with(file.string() + ": ")) << refused.error();
      EXPECT_NE(refused.error().find(c.error), std::string::npos) << refused.error();
    }
    EXPECT_EQ(test::read_text(file), c.text);
  }

  // A folder in the file's place cannot be read either.
  fs::remove(file);
  fs::create_directory(file);
  EXPECT_FALSE(keep("tasven-pane-a"));
  EXPECT_TRUE(fs::is_empty(file));
}

// Fault: with a dangling link at the file's name, the file was made at the link's target and
// left holding "{}", with the mark that says the program made it left behind; a link to a file
// of the user's had that file rewritten.
TEST_F(EnablementFile, ALinkInItsPlaceIsLeftAsItIsAndNothingIsMade) {
  fs::create_directories(dir);
  const fs::path target = sandbox.home() / "notes.json";
  for (const bool dangling : {true, false}) {
    SCOPED_TRACE(dangling ? "dangling" : "to a file of the user's");
    fs::remove(file);
    fs::remove(target);
    if (!dangling) test::write_text(target, "{}");
    fs::create_symlink(target, file);
    auto kept = keep("tasven-pane-a");
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error(), file.string() + ": it is a link; it is left as it is");
    EXPECT_FALSE(drop(any));
    EXPECT_EQ(test::read_text(target), dangling ? std::nullopt : std::optional<std::string>("{}"));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(mark)));
  }
}

// The mark comes first: a file the program could not mark as its own would never be removed.
TEST_F(EnablementFile, AFileThatCannotBeMarkedIsNotMade) {
  test::write_text(sandbox.home() / ".tasven-cli", "a file where the program's folder goes");
  auto kept = keep("tasven-pane-a");
  ASSERT_FALSE(kept);
  EXPECT_NE(kept.error().find("cannot be marked as made by the program"), std::string::npos) << kept.error();
  EXPECT_FALSE(fs::exists(file));
}

// Fault: once every pane had ended, a file the program had made stayed behind holding "{}"
// where the user had none.
TEST_F(EnablementFile, AFileTheProgramMadeGoesOnceItHasNoEntryAndAnyOtherStays) {
  // Made here (the folder too): removed with the last entry, and the mark with it.
  ASSERT_TRUE(keep("tasven-pane-a"));
  ASSERT_TRUE(keep("tasven-pane-b"));
  EXPECT_TRUE(fs::exists(mark));
  ASSERT_TRUE(drop([](std::string_view n) { return n == "tasven-pane-a"; }));
  EXPECT_TRUE(fs::exists(file));
  ASSERT_TRUE(drop(ours));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(mark));

  // Made here, then the user's entry added beside ours: it stays with theirs.
  ASSERT_TRUE(keep("tasven-pane-a"));
  auto entries = nlohmann::ordered_json::parse(*test::read_text(file));
  entries["their-ext"] = {{"overrides", {"/home/u/*"}}};
  test::write_text(file, entries.dump());
  ASSERT_TRUE(drop(ours));
  EXPECT_EQ(nlohmann::json::parse(*test::read_text(file)),
            nlohmann::json::parse(R"({"their-ext": {"overrides": ["/home/u/*"]}})"));
  fs::remove(file);
  fs::remove(mark);

  // The user's own file, even one as empty as ours would be, is never removed.
  for (const char* theirs : {"{}", ""}) {
    SCOPED_TRACE(theirs);
    test::write_text(file, theirs);
    ASSERT_TRUE(keep("tasven-pane-a"));
    ASSERT_TRUE(drop(ours));
    EXPECT_EQ(test::read_text(file), "{}");
    EXPECT_FALSE(fs::exists(mark));
  }
}

// Fault: entries that Gemini CLI or the user added while panes started and ended were lost:
// the file was read, changed and renamed over whatever had been written since.
TEST_F(EnablementFile, EntriesWrittenMeanwhileByAnotherProgramAreNeverLost) {
  fs::create_directories(dir);
  test::write_text(file, kUserFile);
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  std::atomic<bool> writer_ended{false};
  std::string writer_error;  // read once the writer has ended
  // Another program adding one entry at a time by atomic rename, a few milliseconds apart. At
  // one millisecond apart, a loaded machine under the sanitizers made every one of the change's
  // rounds slower than the writer's, and the change gave up as it does against a writer that
  // never pauses.
  std::thread writer([&] {
    const fs::path temp = dir / "writer.tmp";
    while (!stop.load()) {
      auto text = test::read_text(file);
      nlohmann::ordered_json doc;
      try {
        doc = nlohmann::ordered_json::parse(text.value_or(""));
      } catch (const std::exception&) {
        writer_error = "the writer read a file that is not JSON: " + text.value_or("(none)");
        writer_ended.store(true);
        return;
      }
      const int n = written.load();
      doc["user-" + std::to_string(n)] = {{"overrides", {"/home/u/" + std::to_string(n) + "/*"}}};
      test::write_text(temp, doc.dump(2));
      if (::rename(temp.c_str(), file.c_str()) != 0) {
        writer_error = "rename failed";
        writer_ended.store(true);
        return;
      }
      written.store(n + 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  // Thirty panes start and end, a few at a time, each change after another of the writer's.
  std::vector<std::string> failures;
  auto name = [](int i) { return "tasven-pane-" + std::to_string(i); };
  constexpr int kSteps = 30 + 3;
  int steps = 0;
  for (; steps < kSteps; ++steps) {
    const int i = steps, before = written.load();
    auto wrote = [&] { return written.load() > before || writer_ended.load(); };
    if (!test::wait_until(wrote, std::chrono::seconds(10)) || writer_ended.load()) break;
    if (i < 30)
      if (auto kept = keep(name(i)); !kept) failures.push_back(kept.error());
    if (i >= 3)
      if (auto dropped = drop([&](std::string_view n) { return n == name(i - 3); }); !dropped)
        failures.push_back(dropped.error());
  }
  stop.store(true);
  writer.join();
  ASSERT_EQ(writer_error, "");
  ASSERT_EQ(steps, kSteps) << "the writer stopped writing";
  EXPECT_EQ(failures, std::vector<std::string>{});

  // The writer, too, renames over what it did not read: an entry of ours it brought back goes now.
  ASSERT_TRUE(drop(ours));
  auto entries = nlohmann::ordered_json::parse(*test::read_text(file));
  std::set<std::string> missing;
  for (int n = 0; n < written.load(); ++n)
    if (!entries.contains("user-" + std::to_string(n))) missing.insert("user-" + std::to_string(n));
  for (const char* theirs : {"their-ext", "other"})
    if (!entries.contains(theirs)) missing.insert(theirs);
  EXPECT_EQ(missing, std::set<std::string>{}) << "of " << written.load() << " entries written";
  EXPECT_EQ(entries.size(), static_cast<size_t>(written.load()) + 2) << entries.dump();
}

}  // namespace
}  // namespace tasven::mcp
