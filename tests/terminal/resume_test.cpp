// vado_terminal_resume through the dispatcher, with stand-ins for claude, gemini and hermes
// on PATH that print how they were started.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/dispatch_harness.h"
#include "support/wait_until.h"
#include "terminal/saved_session.h"
#include "terminal/spawn_session.h"

namespace tasven::terminal {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using base::Answer;
namespace fs = std::filesystem;

// Upper bound for each wait in this file. A wait that runs out returns false and fails its
// expectation instead of hanging the run.
constexpr auto kDeadline = 20s;
constexpr const char* kUuid = "0f2b5c7e-1a3d-4e6f-8a9b-0c1d2e3f4a5b";
// Joined by underscores, unlike kUuid, so each token can serve as the wrong form for the other's
// tool. The cases below also refuse it for hermes once its letters are capitals.
constexpr const char* kHermesToken = "20250114_093012_a1b2c3";

// Prints its name and arguments, its folder, its terminal size and the program's variables.
constexpr const char* kFakeTool =
    "#!/bin/sh\n"
    "printf 'argv:<%s>' \"${0##*/}\"; for a in \"$@\"; do printf '<%s>' \"$a\"; done; echo\n"
    "echo \"pwd:$(pwd)\"\n"
    "echo \"size:$(stty size)\"\n"
    "env | grep '^TASVEN_' | LC_ALL=C sort\n"
    "echo end\n";

// Fixture that resumes through the dispatcher and then judges the result from the events the app
// emitted, the session map and sessions.json. The tools it starts are shell scripts, so what the
// terminal printed shows the arguments, folder, size and environment they were given.
class Resume : public ::testing::Test {
 protected:
  Resume() {
    fs::path bin = h.sandbox().root() / "bin";
    fs::create_directories(bin);
    for (const char* tool : {"claude", "gemini", "hermes"}) {
      // One script serves all three tools because it prints the last part of $0 as its name. The
      // file must exist before its mode can be set, and without the execute bit a PATH search
      // would not run it.
      test::write_text(bin / tool, kFakeTool);
      ::chmod((bin / tool).c_str(), 0755);
    }
    const char* path = std::getenv("PATH");
    path_.emplace("PATH", bin.string() + ":" + (path ? path : ""));
  }

  Answer resume(const std::string& tab, const std::string& saved, const std::string& tool, const std::string& token,
                const std::string& cwd) {
    // The size is the same for every call, and a missing folder is sent as an empty string, not
    // left out.
    return h.call("vado_terminal_resume", json{{"sessionId", tab},
                                               {"savedSessionId", saved},
                                               {"tool", tool},
                                               {"sessionToken", token},
                                               {"cols", 80},
                                               {"rows", 24},
                                               {"cwd", cwd}});
  }

  // Parses everything emitted so far on each call and keeps the payloads whose "id" matches, in
  // emission order. Nothing is consumed, so the helpers below can poll it repeatedly, but events
  // of an earlier session under the same id stay included.
  std::vector<std::pair<std::string, json>> events(const std::string& id) {
    std::vector<std::pair<std::string, json>> out;
    for (const auto& e : h.app().emitted()) {
      json p = json::parse(e.payload_json);
      if (p.value("id", "") == id) out.emplace_back(e.event, std::move(p));
    }
    return out;
  }
  // Joins the pieces because terminal output may be split at any byte; a text searched for in
  // single events could be missed where it straddles two.
  std::string output(const std::string& id) {
    std::string text;
    for (const auto& [name, p] : events(id))
      if (name == "vado-terminal-output") text += p["data"].get<std::string>();
    return text;
  }
  // Returns whole payloads, so a comparison also notices an extra field or a repeated event.
  std::vector<json> cwd_events(const std::string& id) {
    std::vector<json> out;
    for (const auto& [name, p] : events(id))
      if (name == "vado-terminal-cwd") out.push_back(p);
    return out;
  }
  // The first status event counts as the end, whatever its payload says.
  bool ended(const std::string& id) {
    for (const auto& [name, p] : events(id))
      if (name == "vado-terminal-status") return true;
    return false;
  }
  template <class P>
  bool wait_until(P pred) {
    // The qualification is needed: inside the class the plain name finds this member, which takes
    // no deadline.
    return test::wait_until(pred, kDeadline);
  }
  // The whole output of the session once it has ended.
  std::string finished_output(const std::string& id) {
    // EXPECT, since ASSERT cannot be used in a function that returns a value. After a timeout the
    // caller still gets the partial output to report.
    EXPECT_TRUE(wait_until([&] { return ended(id); })) << output(id);
    return output(id);
  }
  bool in_map(const std::string& id) {
    auto sessions = h.state().session_map->lock();
    // A lock that yields nothing counts as "not in the map".
    return sessions && (*sessions)->count(id) > 0;
  }
  fs::path sessions_file() { return h.sandbox().home() / ".tasven-cli" / "sessions.json"; }

  // Declared before path_, so it is built first, which the constructor needs to find the sandbox,
  // and destroyed last. path_ is optional because its value is only known once the bin folder has
  // been worked out.
  test::DispatchHarness h;
  std::optional<test::ScopedEnv> path_;
};

TEST_F(Resume, ChecksTheWholeTokenAgainstTheToolsFormBeforeStartingAnything) {
  // A successful resume rewrites the list in its full form; a refused one leaves it as it was.
  const std::string saved = R"([{"id":"keep","name":"n","tool":"claude","cwd":"","saved_at":""}])";
  // Fields the input lacks are written as null. That makes the two texts differ although no record
  // changes, so the file alone tells whether the rewrite happened.
  const std::string rewritten =
      "[\n  {\n    \"id\": \"keep\",\n    \"name\": \"n\",\n    \"tool\": \"claude\",\n    \"cwd\": \"\",\n"
      "    \"session_token\": null,\n    \"saved_at\": \"\",\n    \"file_path\": null,\n"
      "    \"turn_count\": null\n  }\n]";
  fs::create_directories(sessions_file().parent_path());
  test::write_text(sessions_file(), saved);
  struct Case {
    const char* name;
    std::string tool, token;
    std::optional<std::string> error;  // none: started, and the line its argv shows
  } cases[] = {
      {"claude: a lower-case UUID", "claude", kUuid, std::nullopt},
      {"gemini: the same form", "gemini", kUuid, std::nullopt},
      {"hermes: its own form", "hermes", kHermesToken, std::nullopt},
      {"upper-case hexadecimal", "claude", "0F2B5C7E-1A3D-4E6F-8A9B-0C1D2E3F4A5B",
       "Invalid session token format for tool 'claude'"},
      {"a blank before it", "claude", std::string(" ") + kUuid, "Invalid session token format for tool 'claude'"},
      {"a line feed after it", "claude", std::string(kUuid) + "\n", "Invalid session token format for tool 'claude'"},
      {"31 digits in the last group", "claude", std::string(kUuid).substr(0, 35),
       "Invalid session token format for tool 'claude'"},
      {"an option instead", "gemini", "--help", "Invalid session token format for tool 'gemini'"},
      {"two tokens", "claude", std::string(kUuid) + " " + kUuid, "Invalid session token format for tool 'claude'"},
      {"empty", "claude", "", "Invalid session token format for tool 'claude'"},
      {"hermes form for claude", "claude", kHermesToken, "Invalid session token format for tool 'claude'"},
      {"hermes with capitals", "hermes", "20250114_093012_A1B2C3", "Invalid session token format for tool 'hermes'"},
      {"a tool without a profile", "codex", kUuid, "Unknown tool: codex"},
      {"the look-up is case-sensitive", "Claude", kUuid, "Unknown tool: Claude"},
      {"no tool", "", kUuid, "Unknown tool: "},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh tab for each case, tab-0, tab-1 and so on, because events pile up over the test and
    // a refusal must show none for its tab.
    const std::string tab = "tab-" + std::to_string(n++);
    // No record has the id "keep-not", so even a successful resume drops nothing and only the
    // change of form is seen.
    Answer a = resume(tab, "keep-not", c.tool, c.token, "");
    if (c.error) {
      EXPECT_EQ(a, Answer::fail(*c.error));
      EXPECT_FALSE(in_map(tab));
      EXPECT_TRUE(events(tab).empty());
    } else {
      EXPECT_EQ(a, Answer::ok());
      // The script prints plain line feeds; the terminal turns them into "\r\n", which is why the
      // expected texts end that way.
      std::string out = finished_output(tab);
      EXPECT_NE(out.find("argv:<" + c.tool + "><--resume><" + c.token + ">\r\n"), std::string::npos) << out;
    }
    EXPECT_EQ(test::read_text(sessions_file()), c.error ? saved : rewritten);
    // Puts the short form back. Otherwise the first refusal after the three successes would find
    // the rewritten text and fail.
    if (!c.error) test::write_text(sessions_file(), saved);
  }
}

TEST_F(Resume, TheToolRunsUnderTheTabAndTheSavedRecordIsTheOneDropped) {
  // The page sends the tab as sessionId and the record as savedSessionId: the events must
  // reach the tab, and only the record may leave sessions.json.
  fs::create_directories(sessions_file().parent_path());
  auto record = [](const char* id) {
    return json{{"id", id}, {"name", "a"}, {"tool", "claude"}, {"cwd", ""}, {"saved_at", "1"}};
  };
  // The tab's own id is in the list as a decoy: dropping by sessionId would remove "tab-9" and
  // leave "claude_native_x".
  test::write_text(sessions_file(), json::array({record("tab-9"), record("claude_native_x")}).dump());
  ASSERT_EQ(resume("tab-9", "claude_native_x", "claude", kUuid, ""), Answer::ok());
  EXPECT_NE(finished_output("tab-9").find("argv:<claude>"), std::string::npos);
  EXPECT_TRUE(events("claude_native_x").empty());
  auto kept = parse_saved_sessions(test::read_text(sessions_file()).value_or(""));
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_EQ((*kept)[0].id, "tab-9");
}

TEST_F(Resume, RewritesSessionsJsonOnlyFromARecordListItCouldRead) {
  // Carries a key the record form does not have, "later", which is gone from b_written, and lacks
  // session_token and file_path, which appear there as null.
  const std::string b =
      R"({"id":"B","name":"n","tool":"codex","cwd":"/w","saved_at":"1700000000000","turn_count":3,"later":1})";
  const std::string a = R"({"id":"A","name":"old","tool":"claude","cwd":"","session_token":")" + std::string(kUuid) +
                        R"(","saved_at":"","file_path":"/f.jsonl","turn_count":0})";
  const std::string b_written =
      "[\n  {\n    \"id\": \"B\",\n    \"name\": \"n\",\n    \"tool\": \"codex\",\n    \"cwd\": \"/w\",\n"
      "    \"session_token\": null,\n    \"saved_at\": \"1700000000000\",\n    \"file_path\": null,\n"
      "    \"turn_count\": 3\n  }\n]";
  struct Case {
    const char* name;
    std::optional<std::string> before;  // none: no file
    std::optional<std::string> after;   // none: no file; "=": unchanged
  } cases[] = {
      {"no file: none is made", std::nullopt, std::nullopt},
      {"an empty list", "[]", "[]"},
      {"both records of the id go, the other stays in full", "[" + a + "," + b + "," + a + "]", b_written},
      {"nothing to drop: rewritten all the same", "[" + b + "]", b_written},
      {"not JSON", "[" + a + ",", "="},
      {"not a list", a, "="},
      {"a record without saved_at", R"([{"id":"A","name":"n","tool":"t","cwd":""}])", "="},
      {"a repeated key", R"([{"id":"A","id":"B","name":"n","tool":"t","cwd":"","saved_at":""}])", "="},
      {"a turn count below zero", R"([{"id":"A","name":"n","tool":"t","cwd":"","saved_at":"","turn_count":-1}])", "="},
      {"a token that is not text", R"([{"id":"A","name":"n","tool":"t","cwd":"","saved_at":"","session_token":5}])",
       "="},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left, so that the case without a file really starts without
    // one. Removing a file that is not there is no error.
    fs::remove(sessions_file());
    if (c.before) {
      fs::create_directories(sessions_file().parent_path());
      test::write_text(sessions_file(), *c.before);
    }
    const std::string tab = "tab-s" + std::to_string(n++);
    // Success is expected in every row: a list that cannot be read stops the rewrite, not the
    // resume.
    ASSERT_EQ(resume(tab, "A", "claude", kUuid, ""), Answer::ok());
    finished_output(tab);
    if (!c.after) {
      EXPECT_FALSE(fs::exists(sessions_file()));
    } else {
      // Compared byte for byte, so an unreadable list must not even be reformatted. Each "=" row
      // has a before text, which makes the dereference valid.
      EXPECT_EQ(test::read_text(sessions_file()), *c.after == "=" ? *c.before : *c.after);
    }
  }
}

TEST_F(Resume, SessionsJsonBehindALinkKeepsTheLinkAndItsMode) {
  // Lies outside the home folder, so that sessions.json there is only a link to it.
  fs::path real = h.sandbox().root() / "synced" / "sessions.json";
  fs::create_directories(real.parent_path());
  test::write_text(real, R"([{"id":"A","name":"n","tool":"t","cwd":"","saved_at":""}])");
  ::chmod(real.c_str(), 0600);
  fs::create_directories(sessions_file().parent_path());
  fs::create_symlink(real, sessions_file());
  ASSERT_EQ(resume("tab-l", "A", "claude", kUuid, ""), Answer::ok());
  finished_output("tab-l");
  EXPECT_TRUE(fs::is_symlink(sessions_file()));
  // Read through the real path: the write has to arrive at the link's target. Record A was the
  // only one, hence the empty list.
  EXPECT_EQ(test::read_text(real), "[]");
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  // The mask removes the file type bits and keeps the permissions together with the set-id and
  // sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(Resume, TheFolderEventNamesTheFolderTheToolRunsIn) {
  // The blank in the name shows that the path reaches the tool in one piece.
  fs::path project = h.sandbox().root() / "my project";
  fs::create_directories(project);
  const std::string home = h.sandbox().home().string();
  struct Case {
    const char* name;
    std::string cwd;
    std::string runs_in;
  } cases[] = {
      {"an existing folder", project.string(), project.string()},
      {"no folder given: the home folder", "", home},
      {"a folder that is gone: the home folder", (project / "deleted").string(), home},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tab = "tab-c" + std::to_string(n++);
    ASSERT_EQ(resume(tab, "x", "claude", kUuid, c.cwd), Answer::ok());
    std::string out = finished_output(tab);
    EXPECT_NE(out.find("pwd:" + c.runs_in + "\r\n"), std::string::npos) << out;
    // Exactly one folder event, with these two fields and no others. For the folder that is gone
    // it must name the home folder, not the one asked for.
    EXPECT_EQ(cwd_events(tab), std::vector<json>{(json{{"id", tab}, {"cwd", c.runs_in}})});
  }
}

TEST_F(Resume, AResumedClaudeIsAClaudeSessionWithoutThemeOrLocale) {
  // Set before the resume, since the port is handed to the tool in its environment when it starts.
  h.state().hook_port.store(4321);
  ASSERT_EQ(resume("tab-e", "x", "claude", kUuid, ""), Answer::ok());
  std::string out = finished_output("tab-e");
  // 80 by 24 was asked; terminals open at least 120 wide.
  EXPECT_NE(out.find("size:24 120\r\n"), std::string::npos) << out;
  // A secret of the session's own: 32 hex digits.
  const size_t secret = out.find("TASVEN_CLI_HOOK_PORT=4321\r\nTASVEN_CLI_HOOK_TOKEN=");
  ASSERT_NE(secret, std::string::npos) << out;
  // Skips the 6 characters of "TOKEN=" to the first digit. A secret shorter than 32 would bring
  // the "\r" into the checked range.
  const size_t from = out.find("TOKEN=", secret) + 6;
  EXPECT_EQ(out.substr(from, 32).find_first_not_of("0123456789abcdef"), std::string::npos) << out;
  // 51 is the length of the expected text. It must follow directly after digit 32, which rules out
  // a longer secret; the order comes from the script's sort.
  EXPECT_EQ(out.substr(from + 32, 51), "\r\nTASVEN_CLI_TAB_ID=tab-e\r\nTASVEN_CLI_TOOL=claude\r\n") << out;
  EXPECT_EQ(out.find("TASVEN_CODE_"), std::string::npos) << out;
}

TEST_F(Resume, ReplacesASessionRunningUnderTheSameTab) {
  // Sleeps for 300 seconds, far beyond kDeadline, so this session does not end by itself while the
  // test waits.
  SpawnRequest running{"tab-r", "/bin/sh", {"-c", "echo old-one; exec sleep 300"}, std::nullopt, 80, 24,
                       std::nullopt, std::nullopt, std::nullopt};
  ASSERT_TRUE(spawn_pty_session(h.calling_app, h.state(), h.state().session_map, running));
  // Makes sure the old session is really running before it is replaced.
  ASSERT_TRUE(wait_until([&] { return output("tab-r").find("old-one") != std::string::npos; }));
  ASSERT_EQ(resume("tab-r", "x", "claude", kUuid, ""), Answer::ok());
  // The old session ends, and the resumed tool runs under the same tab.
  EXPECT_TRUE(wait_until([&] { return ended("tab-r"); }));
  // Waits for the script's last line, not for a status event, because the old session reports
  // under the same tab. Once "end" is there, the argv line has been printed too.
  EXPECT_TRUE(wait_until([&] { return output("tab-r").find("\r\nend") != std::string::npos; })) << output("tab-r");
  EXPECT_NE(output("tab-r").find("argv:<claude><--resume><" + std::string(kUuid) + ">"), std::string::npos)
      << output("tab-r");
}

}  // namespace
}  // namespace tasven::terminal
