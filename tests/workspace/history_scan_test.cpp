// The history scan: which files of which stores are listed, in what order, and the limits.
#include "workspace/history_scan.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>

#include "store_files.h"
#include "support/temp_env.h"

namespace tasven::workspace {
namespace {

namespace fs = std::filesystem;
using test::claude_line;
using test::put_file;

std::vector<std::string> file_names(const std::vector<SavedSession>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.file_path ? fs::path(*s.file_path).filename().string() : "(none)");
  return out;
}

class HistoryScan : public ::testing::Test {
 protected:
  test::TempSandbox sandbox;
  fs::path home = sandbox.home();

  fs::path put(const std::string& rel, int64_t mtime_ms, const std::string& content = claude_line("user", "q")) {
    return put_file(home / rel, content, mtime_ms);
  }
  std::vector<SavedSession> scan() { return scan_native_sessions(home); }
};

TEST_F(HistoryScan, AHomeWithoutStoresListsNothing) {
  EXPECT_TRUE(scan().empty());
  EXPECT_TRUE(scan_native_sessions(std::nullopt).empty());
}

TEST_F(HistoryScan, TakesFilesByDepthAndNamePerStore) {
  struct Case {
    const char* rel;
    bool listed;
  };
  const std::string hermes = R"({"session_id":"h","messages":[]})";
  const Case cases[] = {
      {".claude/projects/top.jsonl", true},
      {".claude/projects/p/in-project.jsonl", true},
      {".claude/projects/p/sub/too-deep.jsonl", false},
      {".claude/projects/p/capitals.JSONL", false},
      {".claude/projects/p/backup.jsonl.bak", false},
      {".claude/projects/p/.jsonl", false},
      {".codex/sessions/2025/01/02/rollout.jsonl", true},
      {".codex/sessions/2025/01/02/extra/too-deep.jsonl", false},
      {".gemini/tmp/proj/chats/chat.jsonl", true},
      {".gemini/tmp/proj/chats/deeper/chat.jsonl", false},
      {".openclaw/agents/main/sessions/oc.jsonl", true},
      {".openclaw/agents/main/sessions/deeper/oc.jsonl", false},
      {".hermes/sessions/session_1.json", true},
      {".hermes/sessions/Session_2.json", false},
      {".hermes/sessions/sub/session_3.json", false},
      {".hermes/sessions/session_4.jsonl", false},
      {".hermes/sessions/session_5.json.bak", false},
  };
  int64_t t = 1'000'000;
  for (const Case& c : cases) {
    bool is_hermes = std::string(c.rel).find(".hermes") != std::string::npos;
    put(c.rel, t += 1000, is_hermes ? hermes : claude_line("user", "q"));
  }
  std::set<std::string> listed;
  for (const auto& s : scan()) listed.insert(*s.file_path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    EXPECT_EQ(listed.count((home / c.rel).string()), c.listed ? 1u : 0u);
  }
}

TEST_F(HistoryScan, FollowsALinkedStoreFolderButNoLinkInsideIt) {
  fs::path outside = sandbox.root() / "outside";
  put_file(outside / "codex" / "2025" / "a.jsonl", claude_line("user", "q"), 2000);
  put_file(outside / "project" / "linked-folder.jsonl", claude_line("user", "q"), 3000);
  fs::create_directories(home / ".claude" / "projects");
  fs::create_directories(home / ".codex");
  fs::create_directory_symlink(outside / "codex", home / ".codex" / "sessions");
  fs::create_directory_symlink(outside / "project", home / ".claude" / "projects" / "linked");
  put(".claude/projects/p/real.jsonl", 4000);
  fs::create_symlink(home / ".claude/projects/p/real.jsonl", home / ".claude/projects/p/link.jsonl");
  EXPECT_EQ(file_names(scan()), (std::vector<std::string>{"real.jsonl", "a.jsonl"}));
}

TEST_F(HistoryScan, KeepsTheThirtyNewestFilesEvenWithOpenCodeRows) {
  for (int i = 0; i < 45; ++i) put(".claude/projects/p" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".jsonl", 10'000 + i * 1000);
  auto list = scan();
  ASSERT_EQ(list.size(), 30u);
  for (int k = 0; k < 30; ++k) EXPECT_EQ(file_names(list)[k], "f" + std::to_string(44 - k) + ".jsonl");

  // Five OpenCode sessions newer than every file push the five oldest files out.
  fs::path db = sandbox.data() / "opencode/opencode.db";  // the sandbox names a data folder
  fs::create_directories(db.parent_path());
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  std::string sql =
      "CREATE TABLE session (id TEXT PRIMARY KEY, title TEXT, directory TEXT, time_updated INTEGER, time_archived "
      "INTEGER); CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT);";
  for (int i = 0; i < 5; ++i) sql += "INSERT INTO session VALUES ('o" + std::to_string(i) + "','t','/w'," + std::to_string(900'000 + i) + ",NULL);";
  ASSERT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(h);
  list = scan();
  ASSERT_EQ(list.size(), 30u);
  EXPECT_EQ(list[0].id, "opencode_native_o4");
  EXPECT_EQ(file_names(list)[5], "f44.jsonl");
  EXPECT_EQ(file_names(list)[29], "f20.jsonl");
}

// Large store folders are listed by several threads; ties must still go the same way
// (by path), whether the index watches the folders or not.
TEST_F(HistoryScan, ListingWithThreadsKeepsTheOrderOfOneListing) {
  const fs::path projects = home / ".claude/projects";
  for (int f = 0; f < 64; ++f)
    for (int i = 0; i < 5; ++i)
      put_file(projects / ("p" + std::to_string(f)) / (std::to_string(i) + ".jsonl"), "{}", 1000 * ((f * 7 + i) % 3));
  put_file(projects / "top.jsonl", "{}", 2000);
  auto collect = [&](unsigned threads, bool watch) {
    HistoryIndex index({.threads = threads, .watch = watch});
    uint64_t seen = 0;
    std::vector<std::string> paths;
    for (const auto& k : index.collect(home, &seen)) paths.push_back(k.path);
    EXPECT_EQ(seen, 321u);
    return paths;
  };
  auto one = collect(1, false);
  ASSERT_EQ(one.size(), 30u);
  EXPECT_EQ(one[0], (projects / "p0/2.jsonl").string());
  EXPECT_EQ(one[1], (projects / "p1/1.jsonl").string());
  EXPECT_EQ(collect(8, false), one);
  EXPECT_EQ(collect(8, true), one);
}

TEST_F(HistoryScan, EqualTimesKeepTheOrderOfTheStores) {
  const int64_t same = 5'000'000;
  put(".openclaw/agents/a/s/oc.jsonl", same);
  put(".gemini/tmp/p/chats/ge.jsonl", same);
  put(".codex/sessions/2025/01/02/cx.jsonl", same);
  put(".hermes/sessions/session_he.json", same, R"({"messages":[]})");
  put(".claude/projects/p/cl.jsonl", same);
  std::vector<std::string> tools;
  for (const auto& s : scan()) tools.push_back(s.tool);
  EXPECT_EQ(tools, (std::vector<std::string>{"claude", "hermes", "codex", "gemini", "openclaw"}));
}

TEST_F(HistoryScan, AFileWhoseReaderYieldsNothingLeavesItsPlaceEmpty) {
  for (int i = 0; i < 30; ++i) put(".claude/projects/p/f" + std::to_string(i) + ".jsonl", 10'000 + i * 1000);
  put(".hermes/sessions/session_broken.json", 99'000'000, "{ not json");
  auto list = scan();
  // The broken file took one of the thirty places; the oldest file does not move up.
  ASSERT_EQ(list.size(), 29u);
  EXPECT_EQ(file_names(list).back(), "f1.jsonl");
}

// A later scan takes the record kept from an earlier one only for a file that was not
// written since: the same time and path are not enough.
TEST_F(HistoryScan, AFileWrittenSinceTheLastScanIsReadAgain) {
  struct Case {
    const char* name;
    std::string content;  // written after the first scan, with the same modification time
    bool replace;         // written to a new file that is renamed over the old one
  };
  const Case cases[] = {
      {"longer", claude_line("user", "second question"), false},
      {"same-size-new-file", claude_line("user", "second"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = put(".claude/projects/p/" + std::string(c.name) + ".jsonl", 5000, claude_line("user", "first!"));
    ASSERT_EQ(scan().size(), 1u);
    EXPECT_EQ(scan()[0].name, "first!");
    if (c.replace) {
      fs::path fresh = put_file(file.string() + ".new", c.content, 5000);
      fs::rename(fresh, file);
    } else {
      put_file(file, c.content, 5000);
    }
    auto list = scan();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, c.replace ? "second" : "second question");
    fs::remove(file);
  }
}

TEST_F(HistoryScan, AConfiguredHistoryPathReplacesTheDefaultFolder) {
  put(".claude/projects/p/default.jsonl", 2000);
  put("logs/p/configured.jsonl", 3000);
  put(".codex/sessions/2025/01/02/codex.jsonl", 1000);
  fs::create_directories(home / ".tasven-cli");
  test::write_text(home / ".tasven-cli" / "tools.json",
                   R"({"claude":{"history_path":"~/logs"},"codex":{"history_path":""}})");
  EXPECT_EQ(file_names(scan()), (std::vector<std::string>{"configured.jsonl", "codex.jsonl"}));
}

// Regression: compared as text, "999" sorted before "1000" and "99999999999" before
// "1700000000000", so an old session with a short time could push a newer one out of the
// thirty. Times are compared as numbers; an empty time sorts last.
// Gemini CLI resuming a session starts a file of its own under the same session id (named by
// the minute of the resume), which keeps only its start-up context, and goes on writing in the
// session's first file. Lines as Gemini CLI 0.61.0 writes them, shortened.
TEST_F(HistoryScan, AResumedGeminiSessionIsOneCardWithItsTurns) {
  const std::string sid = "1ee26b54-826f-4cce-a242-884095c9e52b";
  const std::string meta = R"({"sessionId":")" + sid + R"(","projectHash":"89c7","startTime":"t","kind":"main"})" "\n";
  const std::string context =
      R"({"$set":{"messages":[{"id":"c1","type":"user","content":[{"text":"<session_context>..."}]}]}})" "\n";
  const std::string turn = R"({"id":"u1","type":"user","content":[{"text":"hello there"}]})" "\n"
                           R"({"id":"g1","type":"gemini","content":"ok"})" "\n";
  const std::string resumed = R"({"$set":{"sessionId":")" + sid + "\"}}\n" +
                              R"({"id":"u2","type":"user","content":[{"text":"and then?"}]})" "\n"
                              R"({"id":"g2","type":"gemini","content":"ok"})" "\n";
  for (bool stub_newer : {true, false}) {
    SCOPED_TRACE(stub_newer ? "the resume's own file is the newer" : "the session's file is the newer");
    fs::remove_all(home / ".gemini");
    fs::path first = put(".gemini/tmp/work/chats/session-2026-12-16T01-46-1ee26b54.jsonl", stub_newer ? 20'000 : 30'000,
                         meta + context + turn + resumed);
    put(".gemini/tmp/work/chats/session-2026-12-16T01-48-1ee26b54.jsonl", 25'000, meta + context);
    put(".gemini/tmp/work/chats/session-2026-12-16T01-50-abcdef01.jsonl", 10'000,
        R"({"sessionId":"abcdef01-0000-4000-8000-000000000000"})" "\n" + turn);
    auto list = scan();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, "gemini_native_" + sid);
    EXPECT_EQ(list[0].file_path, first.string());
    EXPECT_EQ(list[0].turn_count, 2u);
    EXPECT_EQ(list[0].name, "hello there");
    EXPECT_EQ(list[1].id, "gemini_native_abcdef01-0000-4000-8000-000000000000");
  }
}

TEST(HistoryMerge, ComparesSavedAtAsNumbersAndCutsToThirty) {
  std::vector<SavedSession> list;
  for (const char* t : {"999", "", "1000", "-5", "1700000000000", "99999999999", "18446744073709551615", "0"}) {
    SavedSession s;
    s.saved_at = t;
    list.push_back(s);
  }
  merge_by_saved_at(list);
  std::vector<std::string> order;
  for (const auto& s : list) order.push_back(s.saved_at);
  EXPECT_EQ(order, (std::vector<std::string>{"18446744073709551615", "1700000000000", "99999999999", "1000", "999",
                                             "0", "-5", ""}));

  std::vector<SavedSession> many(40);
  for (size_t i = 0; i < many.size(); ++i) {
    many[i].id = std::to_string(i);
    many[i].saved_at = i % 2 ? "7" : "";
  }
  merge_by_saved_at(many);
  ASSERT_EQ(many.size(), 30u);
  EXPECT_EQ(many[0].id, "1");   // equal times keep their order
  EXPECT_EQ(many[19].id, "39");
  EXPECT_EQ(many[20].id, "0");  // then the ones without a time
}

TEST(HistoryJson, WritesAllEightKeysInOrderWithNulls) {
  SavedSession s{"opencode_native_x", "n", "opencode", "", std::string("x"), "12", std::nullopt, 1u};
  EXPECT_EQ(to_json(s).dump(),
            R"({"id":"opencode_native_x","name":"n","tool":"opencode","cwd":"","session_token":"x","saved_at":"12",)"
            R"("file_path":null,"turn_count":1})");
  SavedSession empty;
  EXPECT_EQ(to_json(empty).dump(),
            R"({"id":"","name":"","tool":"","cwd":"","session_token":null,"saved_at":"","file_path":null,"turn_count":null})");
}

}  // namespace
}  // namespace tasven::workspace
