// The task board's list in ~/.tasven-cli/tasks.json: stored byte for byte after a JSON check,
// replaced atomically, announced with `tasks-changed`.
#include "core/tasks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/os_error.h"
#include "support/dispatch_harness.h"
#include "support/fake_shell.h"
#include "support/temp_env.h"

namespace tasven::core {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using base::Answer;
using test::read_text;
using test::write_text;

// Saves and loads the task list as plain text in a sandboxed home folder and compares what is on
// disk with what was announced. `FakeApp` collects the emitted events, and `announced()` turns
// them back into the saved texts in order, so a refused or failed save must leave both the file
// and that list as they were. `file` is computed from `sandbox` and has to stay declared after it.
// The last test makes the same round trip through the dispatcher's commands.
class TaskStore : public ::testing::Test {
 protected:
  test::TempSandbox sandbox;
  test::FakeApp app;
  fs::path file = tasks_file_path(sandbox.home());

  // The payloads of the `tasks-changed` events so far, decoded.
  std::vector<std::string> announced() const {
    std::vector<std::string> out;
    for (const auto& e : app.emitted()) {
      EXPECT_EQ(e.event, "tasks-changed");
      // The payload is a JSON string whose content is itself JSON text, so one layer is decoded:
      // the payload `"[1]"`, quotes included, gives the text `[1]`.
      out.push_back(json::parse(e.payload_json).get<std::string>());
    }
    return out;
  }
};

TEST_F(TaskStore, WithoutAFileTheListIsEmptyAndTheProgramFolderExists) {
  // The fixture has already asked for the path once, which creates the folder; it is removed so
  // that the call below has to create it again.
  fs::remove_all(sandbox.home() / ".tasven-cli");
  fs::path path = tasks_file_path(sandbox.home());
  EXPECT_EQ(path, sandbox.home() / ".tasven-cli" / "tasks.json");
  EXPECT_TRUE(fs::is_directory(sandbox.home() / ".tasven-cli"));
  auto loaded = load_tasks(path);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, "[]");
}

TEST_F(TaskStore, AnyJsonValueIsStoredAndAnnouncedExactlyAsSent) {
  const char* texts[] = {
      R"([{"id":1,"title":"ship it","done":false}])",
      "{\n  \"tasks\": [\n    1,\n    2\n  ]\n}",  // pretty-printed: kept as it is
      "  42 \n",
      R"("just a string")",
      "null",
      R"(["caf\u00e9", "😀"])",
      "[]",
  };
  std::vector<std::string> expected_events;
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(save_tasks(file, text, app));
    expected_events.push_back(text);
    EXPECT_EQ(read_text(file), text);
    auto loaded = load_tasks(file);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, text);
  }
  EXPECT_EQ(announced(), expected_events);
  // After seven saves the folder may hold nothing but the list, so each save has to clear away its
  // temporary file.
  for (const auto& e : fs::directory_iterator(file.parent_path())) {
    EXPECT_EQ(e.path().filename(), "tasks.json") << "left behind: " << e.path();
  }
}

TEST_F(TaskStore, TextThatIsNotJsonIsRefusedWithThePositionAndChangesNothing) {
  const std::string stored = R"([{"id":1}])";
  // This save is the single event expected at the end; each refused text must add none.
  ASSERT_TRUE(save_tasks(file, stored, app));
  // Columns count from 1 and name the first character that does not fit. `[1, 2` has five
  // characters, so its missing end is at column 6; in `[] []` the second list starts at column 4.
  const struct {
    const char* name;
    std::string text;
    const char* position;
  } cases[] = {
      {"unterminated array", "[1, 2", "line 1, column 6"},
      {"error on a later line", "[\n  1,\n  }", "line 3, column 3"},
      {"empty text", "", "line 1, column 1"},
      {"two values", "[] []", "line 1, column 4"},
      // The parser would skip a byte-order mark and stop at a NUL; the page could not read
      // either back.
      {"byte-order mark", "\xEF\xBB\xBF[]", "line 1, column 1"},
      {"NUL after the value", std::string("[]\0junk", 7), "line 1, column 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Status s = save_tasks(file, c.text, app);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().starts_with("Invalid task data (not valid JSON): parse error at ")) << s.error();
    EXPECT_NE(s.error().find(c.position), std::string::npos) << s.error();
    EXPECT_EQ(read_text(file), stored);
  }
  EXPECT_EQ(announced(), std::vector<std::string>{stored});
}

// Written in place, a save that failed halfway (a full disk) would leave a cut-off list that
// the board can never load again.
TEST_F(TaskStore, AFailedSaveKeepsThePreviousListWholeAndAnnouncesNothing) {
  const std::string stored = R"(["keep me"])";
  // A name of 245 bytes leaves no room for the temporary file's suffix: it cannot be created.
  const fs::path long_file = file.parent_path() / (std::string(240, 't') + ".json");
  // The 245-byte name itself can be created, so the old list is put there directly. That bypasses
  // `save_tasks` and emits nothing, which is why no event at all is expected below.
  write_text(long_file, stored);
  Status s = save_tasks(long_file, R"(["new"])", app);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "Failed to save tasks: " + platform::os_error_text(ENAMETOOLONG));
  EXPECT_EQ(read_text(long_file), stored);
  EXPECT_EQ(announced(), std::vector<std::string>{});
}

TEST_F(TaskStore, AListThatCannotBeReadIsAFailureNotAnEmptyList) {
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::string error;
  } cases[] = {
      {"a folder in the file's place", [&] { fs::create_directory(file); },
       "Failed to read tasks: " + platform::os_error_text(EISDIR)},
      {"not UTF-8", [&] { write_text(file, "[\"\xFF\"]"); }, "Failed to read tasks: stream did not contain valid UTF-8"},
      // Were this "[]", the board would show an empty list and save it over the real one.
      {"the program folder is a file",
       [&] {
         fs::remove_all(file.parent_path());
         write_text(file.parent_path(), "x");
       },
       "Failed to read tasks: " + platform::os_error_text(ENOTDIR)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case damages the folder or the file in its own way, so both are rebuilt before
    // `arrange` runs. `load_tasks` answers `[]` for a missing file, and none of these states may
    // be taken for that.
    fs::remove_all(file.parent_path());
    fs::create_directories(file.parent_path());
    c.arrange();
    auto loaded = load_tasks(file);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), c.error);
  }
}

TEST_F(TaskStore, WithoutAHomeFolderTheListLivesBelowTheCurrentFolder) {
  // The path is relative, so the current folder has to be switched before the path is asked for
  // and stay switched until the save is done. The read below uses the full path to show where the
  // file really went.
  test::ScopedCwd cwd(sandbox.tmp());
  fs::path path = tasks_file_path(std::nullopt);
  EXPECT_EQ(path, fs::path(".") / ".tasven-cli" / "tasks.json");
  ASSERT_TRUE(save_tasks(path, "[1]", app));
  EXPECT_EQ(read_text(sandbox.tmp() / ".tasven-cli" / "tasks.json"), "[1]");
}

TEST(TaskCommands, SaveAndLoadThroughTheDispatcherReachEveryWindow) {
  test::DispatchHarness h;
  EXPECT_EQ(h.call("load_tasks"), Answer::ok("[]"));
  const std::string list = "[\n  {\"t\": \"a\"}\n]";
  EXPECT_EQ(h.call("save_tasks", json{{"data", list}}), Answer::ok());
  EXPECT_EQ(h.call("load_tasks"), Answer::ok(list));
  EXPECT_EQ(read_text(h.sandbox().home() / ".tasven-cli" / "tasks.json"), list);
  auto events = h.app().emitted();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "tasks-changed");
  // The event carries the list as one JSON string, with its quotes and line breaks escaped, not as
  // a JSON array.
  EXPECT_EQ(events[0].payload_json, json(list).dump());
  Answer bad = h.call("save_tasks", json{{"data", "{"}});
  ASSERT_TRUE(bad.is_error);
  EXPECT_TRUE(bad.error.starts_with("Invalid task data (not valid JSON): ")) << bad.error;
  // Still the one event of the good save: the refused text `{` was not announced.
  EXPECT_EQ(h.app().emitted().size(), 1u);
}

}  // namespace
}  // namespace tasven::core
