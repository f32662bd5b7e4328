// OpenCode's sessions from its SQLite database (created here) or from its storage layout.
#include "workspace/opencode_sessions.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "store_files.h"
#include "support/temp_env.h"

namespace tasven::workspace {
namespace {

namespace fs = std::filesystem;

// Writes OpenCode data into a sandboxed home, as an SQLite database or as JSON files in the
// storage layout, and checks the records read_opencode_sessions makes of it. The fixture clears
// XDG_DATA_HOME and points folder at the default place; make_database() joins its schema with the
// SQL that session_row() and messages() return and closes the file before the reader is called.
// The storage tests put files straight into folder. The tests after the fixture's own build a
// sandbox per case to find out which folder is read, and pin the length of the database query.
class OpenCodeSessions : public ::testing::Test {
 protected:
  // Declared first because members are built in order: the sandbox sets XDG_DATA_HOME,
  // no_data_home then unsets it, and folder needs the sandbox's home. They are destroyed in
  // reverse, so the variable is restored while the sandbox still exists.
  test::TempSandbox sandbox;
  // OpenCode's folder when no data folder is named: the default most users have.
  test::ScopedEnv no_data_home{"XDG_DATA_HOME", std::nullopt};
  fs::path folder = sandbox.home() / ".local" / "share" / "opencode";

  // Opening creates the file, and one sqlite3_exec runs the schema and all rows. A failed ASSERT
  // returns from this helper, not from the test that called it.
  void make_database(const std::string& rows_sql) {
    fs::create_directories(folder);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder / "opencode.db").c_str(), &db), SQLITE_OK);
    // OpenCode's own schema has more columns; only these are read.
    std::string sql =
        "CREATE TABLE session (id TEXT PRIMARY KEY, project_id TEXT, title TEXT, directory TEXT, time_created "
        "INTEGER, time_updated INTEGER, time_archived INTEGER);"
        "CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT, data TEXT);" +
        rows_sql;
    // SQLite allocates the error text, so it has to go back through sqlite3_free, which accepts
    // null when there was no error.
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
  }
  // The arguments go into the SQL as they are, so callers bring their own quotes: "'a'" is text,
  // "NULL" is null and "X'35'" a blob. That is how a test puts a value of the wrong type into a
  // column. Leaving archived at NULL makes a live session.
  static std::string session_row(const std::string& id, const std::string& title, const std::string& dir,
                                 const std::string& updated, const std::string& archived = "NULL") {
    return "INSERT INTO session (id,title,directory,time_updated,time_archived) VALUES (" + id + "," + title + "," +
           dir + "," + updated + "," + archived + ");";
  }
  // Takes the bare id, not the quoted literal session_row() takes, since it adds the quotes
  // itself.
  static std::string messages(const std::string& session, int n) {
    std::string sql;
    for (int i = 0; i < n; ++i)
      sql += "INSERT INTO message (id, session_id) VALUES ('" + session + "-m" + std::to_string(i) + "','" + session + "');";
    return sql;
  }
};

// The last field of each record is half the message count, rounded down and at least 1: 7 messages
// give 3, 2 give 1, and both 1 and 0 give 1. A null or empty title becomes "OpenCode Session".
TEST_F(OpenCodeSessions, DatabaseRowsBecomeRecords) {
  make_database(session_row("'a'", "'Fix the build'", "'/w/a'", "1700000000000") + messages("a", 7) +
                session_row("'b'", "NULL", "NULL", "1600000000000") + messages("b", 1) +
                session_row("'c'", "''", "X'2F78'", "'not a number'") +
                session_row("'gone'", "'archived'", "'/w'", "1800000000000", "1") +
                session_row("'neg'", "'old'", "'/n'", "-7") + messages("neg", 2) +
                session_row("X'35'", "'blob id'", "'/w'", "1500000000000"));
  auto list = read_opencode_sessions(sandbox.home());
  // Six rows go in. The archived one is left out although its time is the latest number, and so is
  // the one with a blob id.
  ASSERT_EQ(list.size(), 4u);
  // SQLite sorts text above every number, so the row with a text time comes first; it reads
  // as 0. A directory that is not text (a blob) reads as empty; a blob id is no id.
  EXPECT_EQ(list[0], (SavedSession{"opencode_native_c", "OpenCode Session", "opencode", "", std::string("c"), "0",
                                   std::nullopt, 1u}));
  EXPECT_EQ(list[1], (SavedSession{"opencode_native_a", "Fix the build", "opencode", "/w/a", std::string("a"),
                                   "1700000000000", std::nullopt, 3u}));
  EXPECT_EQ(list[2], (SavedSession{"opencode_native_b", "OpenCode Session", "opencode", "", std::string("b"),
                                   "1600000000000", std::nullopt, 1u}));
  // A negative time is kept as it is in the database; the storage layout gives an empty saved_at
  // for one.
  EXPECT_EQ(list[3], (SavedSession{"opencode_native_neg", "old", "opencode", "/n", std::string("neg"), "-7",
                                   std::nullopt, 1u}));
}

TEST_F(OpenCodeSessions, DatabaseGivesTheThirtyMostRecentAndIsNotChanged) {
  std::string sql;
  // Times run from 1000 for s0 to 1034 for s34, so the thirty latest are s34 down to s5, and s0 to
  // s4 fall off.
  for (int i = 0; i < 35; ++i) sql += session_row("'s" + std::to_string(i) + "'", "'t'", "'/w'", std::to_string(1000 + i));
  make_database(sql);
  fs::path db = folder / "opencode.db";
  // Taken after make_database() has closed the file, so a later difference can come only from the
  // reading.
  auto before = test::read_text(db);
  auto list = read_opencode_sessions(sandbox.home());
  ASSERT_EQ(list.size(), 30u);
  EXPECT_EQ(list.front().id, "opencode_native_s34");
  EXPECT_EQ(list.back().id, "opencode_native_s5");
  EXPECT_EQ(test::read_text(db), before);
  EXPECT_FALSE(fs::exists(folder / "opencode.db-journal"));
  EXPECT_FALSE(fs::exists(folder / "opencode.db-wal"));
}

// The database file's presence decides, not whether it can be read: the storage session beside it
// is valid, yet the answer is empty.
TEST_F(OpenCodeSessions, AnUnreadableDatabaseHidesTheStorageLayout) {
  test::put_file(folder / "opencode.db", "not a database, just text", 1000);
  test::put_file(folder / "storage/session/p/ses_1.json", R"({"id":"ses_1"})", 1000);
  EXPECT_TRUE(read_opencode_sessions(sandbox.home()).empty());
}

TEST_F(OpenCodeSessions, StorageLayoutWithoutADatabase) {
  const fs::path session = folder / "storage" / "session";
  const fs::path message = folder / "storage" / "message";
  test::put_file(session / "proj1" / "ses_a.json",
                 R"({"id":"ses_a","title":"Storage title","directory":"/w/p1","time":{"updated":1700000000001}})", 1);
  // In this layout an update time that is negative or not whole, such as 1.5 below, leaves
  // saved_at empty.
  test::put_file(session / "proj1" / "ses_neg.json", R"({"id":"ses_neg","title":"","time":{"updated":-1}})", 1);
  test::put_file(session / "proj2" / "ses_frac.json", R"({"id":"ses_frac","directory":7,"time":{"updated":1.5}})", 1);
  // This file and the next four are left out or read with care: no id, broken JSON, a name without
  // "ses_", a file directly in the session folder, and one a level too deep.
  test::put_file(session / "proj2" / "ses_noid.json", R"({"title":"no id"})", 1);
  test::put_file(session / "proj2" / "ses_bad.json", R"({"id":)", 1);
  test::put_file(session / "proj2" / "other.json", R"({"id":"other"})", 1);
  test::put_file(session / "ses_top.json", R"({"id":"top"})", 1);
  test::put_file(session / "proj2" / "deeper" / "ses_deep.json", R"({"id":"deep"})", 1);
  // From the message folder, five steps up lead to the sandbox's home, so this id would reach the
  // "counted" folder filled below. Its six files would give 6 / 2 = 3 turns; the expected 1 shows
  // they were not counted.
  test::put_file(session / "proj2" / "ses_escape.json", R"({"id":"../../../../../counted"})", 1);
  for (int i = 0; i < 5; ++i) test::put_file(message / "ses_a" / ("m" + std::to_string(i) + ".json"), "{}", 1);
  // Five files give 5 / 2 = 2 turns. Counting this folder as a sixth message would give 3.
  fs::create_directories(message / "ses_a" / "subfolder");
  // A session id that is not a plain name must not count files elsewhere.
  for (int i = 0; i < 6; ++i) test::put_file(sandbox.home() / "counted" / ("m" + std::to_string(i)), "{}", 1);

  auto list = read_opencode_sessions(sandbox.home());
  std::map<std::string, SavedSession> by_id;
  // Keyed by token, since this test does not check the order. Looking up a missing key below
  // yields an empty record and a failed comparison, not a crash.
  for (auto& s : list) by_id[*s.session_token] = s;
  ASSERT_EQ(by_id.size(), 4u) << ::testing::PrintToString(list.size());
  const std::string base = session.string();
  EXPECT_EQ(by_id["ses_a"], (SavedSession{"opencode_native_ses_a", "Storage title", "opencode", "/w/p1",
                                          std::string("ses_a"), "1700000000001", base + "/proj1/ses_a.json", 2u}));
  EXPECT_EQ(by_id["ses_neg"], (SavedSession{"opencode_native_ses_neg", "OpenCode Session", "opencode", "",
                                            std::string("ses_neg"), "", base + "/proj1/ses_neg.json", 1u}));
  EXPECT_EQ(by_id["ses_frac"].saved_at, "");
  EXPECT_EQ(by_id["ses_frac"].cwd, "");
  EXPECT_EQ(by_id["../../../../../counted"].turn_count, 1u);
}

TEST_F(OpenCodeSessions, AConfiguredFolderIsUsedAndNothingElse) {
  fs::path other = sandbox.home() / "oc";
  // The id in the result comes from the JSON, "x", not from the file's name.
  test::put_file(other / "storage/session/p/ses_x.json", R"({"id":"x"})", 1);
  test::put_file(folder / "storage/session/p/ses_default.json", R"({"id":"default"})", 1);
  fs::create_directories(sandbox.home() / ".tasven-cli");
  test::write_text(sandbox.home() / ".tasven-cli" / "tools.json", R"({"opencode":{"history_path":"~/oc"}})");
  auto list = read_opencode_sessions(sandbox.home());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, "opencode_native_x");
}

// OpenCode follows $XDG_DATA_HOME; a configured history folder wins over both.
TEST(OpenCodeFolder, FollowsTheDataFolderUnlessConfigured) {
  struct Case {
    const char* name;
    std::optional<std::string> data_home;  // relative to the sandbox's root when not absolute
    bool configured;
    const char* expected;  // the session found
  };
  const Case cases[] = {
      {"no data folder named", std::nullopt, false, "home"},
      {"an empty data folder", "", false, "home"},
      {"a data folder", "data", false, "xdg"},
      {"a relative data folder is ignored", "relative", false, "home"},
      {"a configured folder wins", "data", true, "configured"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new sandbox for each case, so the tools.json written by the configured case cannot affect
    // another.
    test::TempSandbox sandbox;
    const fs::path root = sandbox.root();
    std::optional<std::string> value = c.data_home;
    // "data" stands for an absolute path that is known only once the sandbox exists. "relative"
    // and the empty string are passed on unchanged.
    if (value && *value == "data") value = (root / "data").string();
    test::ScopedEnv data_home("XDG_DATA_HOME", value);
    test::ScopedCwd cwd(root);  // where a relative data folder would resolve to
    // Each candidate folder gets a session whose id names the folder, so the token found tells
    // which one was read, and a single result shows that they are not merged.
    for (const auto& [where, id] : {std::pair{sandbox.home() / ".local/share/opencode", "home"},
                                    std::pair{root / "data/opencode", "xdg"}, std::pair{root / "relative/opencode", "relative"},
                                    std::pair{sandbox.home() / "oc", "configured"}})
      test::put_file(where / "storage/session/p/ses_1.json", std::string(R"({"id":")") + id + "\"}", 1);
    if (c.configured) {
      fs::create_directories(sandbox.home() / ".tasven-cli");
      test::write_text(sandbox.home() / ".tasven-cli" / "tools.json", R"({"opencode":{"history_path":"~/oc"}})");
    }
    auto list = read_opencode_sessions(sandbox.home());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].session_token, c.expected);
  }
}

TEST(OpenCodeStatement, IsTheExactQuery) {
  // Pins the statement's length, so an edit that adds or drops a character has to change this
  // number as well.
  EXPECT_EQ(kOpenCodeStatement.size(), 215u);
}

}  // namespace
}  // namespace tasven::workspace
