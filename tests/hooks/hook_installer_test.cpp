// The hook installer against fixture settings files in a temporary home folder.
#include "hook_installer/hook_installer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "platform/spawn.h"
#include "terminal/child_env.h"
#include "support/stderr_capture.h"
#include "support/temp_env.h"

namespace tasven::hooks {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The text with each run of four spaces at the start of a line made a tab.
std::string tabs_for_spaces(const std::string& text) {
  std::string out;
  bool line_start = true;
  for (size_t i = 0; i < text.size();) {
    if (line_start && text.compare(i, 4, "    ") == 0) {
      out += '\t';
      i += 4;
      continue;
    }
    line_start = text[i] == '\n';
    out += text[i++];
  }
  return out;
}

class HookInstaller : public ::testing::Test {
 protected:
  fs::path home() const { return sandbox.home(); }
  fs::path settings() const { return home() / ".claude" / "settings.json"; }
  fs::path local_settings() const { return home() / ".claude" / "settings.local.json"; }
  std::string command() const { return hook_command(hook_script_path(home())); }

  // Runs the installer and gives what it logged.
  std::string install(std::optional<fs::path> python3 = fs::path("python3")) {
    test::StderrCapture log;
    install_claude_hooks(home(), python3);
    return log.finish();
  }

  void write_claude_file(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    test::write_text(file, text);
  }

  json read_json(const fs::path& file) { return json::parse(test::read_text(file).value_or("null")); }

  // The program's entry for an event as the installer writes it.
  json own_entry(const std::string& event) const {
    json entry = {{"hooks", json::array({{{"command", command()}, {"type", "command"}}})}};
    if (event == "PreToolUse" || event == "PostToolUse") entry["matcher"] = "*";
    return entry;
  }

  test::TempSandbox sandbox;
};

TEST_F(HookInstaller, WithoutSettingsCreatesThemWithEveryEventAndWritesTheScript) {
  EXPECT_EQ(install(), "");
  EXPECT_EQ(test::read_text(hook_script_path(home())), std::string(kForwarderScript));
  ordered_json expected = {{"hooks", ordered_json::object()}};
  for (std::string_view event : kHookEvents) {
    std::string name(event);
    expected["hooks"][name] = ordered_json::array({own_entry(name)});
  }
  // Pretty with two spaces, the events in their order, no final line end.
  EXPECT_EQ(test::read_text(settings()).value_or(""), expected.dump(2));
  EXPECT_FALSE(fs::exists(local_settings()));
}

// The user's file keeps its members' order, its indent and its final line end: only the
// program's entries are added, and a file that holds them already is not written at all.
TEST_F(HookInstaller, TheUsersFileChangesOnlyByTheProgramsEntries) {
  // Keys in no sorted order at every level, the user's own hooks with nested members, an entry
  // of an older program folder in the middle of an array.
  const std::string users = R"JSON({
    "permissions": {
        "deny": [],
        "allow": [
            "Bash(ls)"
        ]
    },
    "model": "opus",
    "hooks": {
        "Stop": [
            {
                "hooks": [
                    {
                        "type": "command",
                        "command": "notify-send done",
                        "timeout": 5
                    }
                ],
                "matcher": ""
            },
            {
                "hooks": [
                    {
                        "command": "python3 '/old/tasven-cli-hook.py'",
                        "type": "command"
                    }
                ]
            },
            {
                "matcher": "",
                "hooks": []
            }
        ],
        "PreToolUse": [
            {
                "matcher": "Bash",
                "hooks": [
                    {
                        "type": "command",
                        "command": "audit"
                    }
                ]
            }
        ],
        "Odd": 5
    },
    "env": {
        "Z": "1",
        "A": "2"
    }
}
)JSON";
  const std::string c = json(command()).dump();
  auto own = [&](const std::string& indent, bool tool) {
    return indent + "{\n" + indent + "    \"hooks\": [\n" + indent + "        {\n" + indent +
           "            \"command\": " + c + ",\n" + indent + "            \"type\": \"command\"\n" + indent +
           "        }\n" + indent + "    ]" + (tool ? ",\n" + indent + "    \"matcher\": \"*\"\n" : "\n") + indent + "}";
  };
  auto event = [&](const std::string& name, bool tool) {
    return "        \"" + name + "\": [\n" + own("            ", tool) + "\n        ]";
  };
  std::string expected = users;
  // The old entry is replaced where it was.
  const std::string old_entry = R"(            {
                "hooks": [
                    {
                        "command": "python3 '/old/tasven-cli-hook.py'",
                        "type": "command"
                    }
                ]
            })";
  expected.replace(expected.find(old_entry), old_entry.size(), own("            ", false));
  // The user's PreToolUse entry stays first.
  const std::string audit_end = R"(                        "command": "audit"
                    }
                ]
            })";
  expected.insert(expected.find(audit_end) + audit_end.size(), ",\n" + own("            ", true));
  // The other events come after the user's members of "hooks".
  expected.replace(expected.find("        \"Odd\": 5\n"), std::string("        \"Odd\": 5\n").size(),
                   "        \"Odd\": 5,\n" + event("SessionStart", false) + ",\n" + event("UserPromptSubmit", false) +
                       ",\n" + event("PostToolUse", true) + ",\n" + event("Notification", false) + ",\n" +
                       event("StopFailure", false) + "\n");

  auto without_line_end = [](std::string text) { return text.substr(0, text.size() - 1); };
  struct Case {
    const char* name;
    std::string before, after;
  } cases[] = {
      {"four spaces and a final line end", users, expected},
      {"tabs and no final line end", without_line_end(tabs_for_spaces(users)),
       without_line_end(tabs_for_spaces(expected))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_claude_file(settings(), c.before);
    EXPECT_EQ(install(), "");
    EXPECT_EQ(test::read_text(settings()), c.after);
    // Right already: not written again (the same file, not a new one in its place).
    struct stat first {};
    ASSERT_EQ(::stat(settings().c_str(), &first), 0);
    EXPECT_EQ(install(), "");
    struct stat second {};
    ASSERT_EQ(::stat(settings().c_str(), &second), 0);
    EXPECT_EQ(first.st_ino, second.st_ino);
    EXPECT_EQ(test::read_text(settings()), c.after);
  }
}

TEST_F(HookInstaller, KeepsTheUsersOwnHooksInOrderAndEveryOtherMember) {
  json user_stop_a = {{"hooks", json::array({{{"command", "notify-send done"}, {"type", "command"}}})}};
  json user_stop_b = {{"matcher", ""}, {"hooks", json::array({{{"command", "say done"}, {"type", "command"}}})}};
  // An entry of an older program folder counts as the program's own and is replaced.
  json stale_own =
      {{"hooks", json::array({{{"command", "python \"C:\\old\\tasven-cli-hook.py\""}, {"type", "command"}}})}};
  json not_an_object = "odd entry";
  write_claude_file(settings(), json{{"model", "opus"},
                                     {"permissions", {{"allow", json::array({"Bash(ls)"})}}},
                                     {"hooks",
                                      {{"Stop", json::array({user_stop_a, stale_own, user_stop_b, not_an_object})},
                                       {"SessionStart", json::array({user_stop_a})},
                                       {"Notification", "not an array"}}}}
                                    .dump(4));
  EXPECT_EQ(install(), "");
  json s = read_json(settings());
  EXPECT_EQ(s["model"], "opus");
  EXPECT_EQ(s["permissions"], (json{{"allow", json::array({"Bash(ls)"})}}));
  // The older entry is replaced where it was.
  EXPECT_EQ(s["hooks"]["Stop"], json::array({user_stop_a, own_entry("Stop"), user_stop_b, not_an_object}));
  EXPECT_EQ(s["hooks"]["SessionStart"], json::array({user_stop_a, own_entry("SessionStart")}));
  EXPECT_EQ(s["hooks"]["Notification"], json::array({own_entry("Notification")}));
  EXPECT_EQ(s["hooks"]["PreToolUse"], json::array({own_entry("PreToolUse")}));
}

TEST_F(HookInstaller, ASecondRunChangesNothing) {
  write_claude_file(settings(), R"({"hooks":{"Stop":[{"hooks":[{"command":"mine","type":"command"}]}]}})");
  install();
  std::string first = test::read_text(settings()).value_or("");
  install();
  EXPECT_EQ(test::read_text(settings()), first);
  json s = json::parse(first);
  for (std::string_view event : kHookEvents) {
    SCOPED_TRACE(event);
    int own = 0;
    for (const auto& e : s["hooks"][std::string(event)]) own += is_own_hook_entry(e);
    EXPECT_EQ(own, 1);
  }
}

TEST_F(HookInstaller, SettingsThatAreNotAnObjectAreLeftAloneAndTheLocalFileIsStillCleaned) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  } cases[] = {
      {"invalid JSON", "{\"hooks\": {", "parse error at line 1, column 12: syntax error while parsing object key - "
                                        "unexpected end of input; expected string literal"},
      {"an array", "[1, 2]", "the settings are not a JSON object"},
      {"a repeated key, which a rewrite would lose", R"({"model": "a", "model": "b"})",
       "duplicate key `model` at line 1, column 22"},
      {"not UTF-8", "{\"model\": \"\xff\"}",
       "parse error at line 1, column 12: syntax error while parsing value - invalid string: ill-formed UTF-8 byte; "
       "last read: '\"\xff'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_claude_file(settings(), c.text);
    write_claude_file(local_settings(),
                      R"({"hooks":{"Stop":[{"hooks":[{"command":"python3 '/x/tasven-cli-hook.py'"}]}]}})");
    EXPECT_EQ(install(), "[hook-installer] failed to patch " + settings().string() + ": " + c.error + "\n");
    EXPECT_EQ(test::read_text(settings()), c.text);
    EXPECT_EQ(test::read_text(local_settings()), "{}");
  }
}

TEST_F(HookInstaller, CleansTheProgramsEntriesFromTheLocalSettings) {
  const std::string own = R"({"hooks":[{"command":"python \"/old/tasven-cli-hook.py\"","type":"command"}]})";
  const std::string user = R"({"hooks":[{"command":"echo hi","type":"command"}]})";
  struct Case {
    const char* name;
    std::string before;
    std::optional<std::string> after;  // none: the file is left byte for byte
  } cases[] = {
      {"only own entries: hooks goes, the rest stays", R"({"model":"x","hooks":{"Stop":[)" + own + "]}}",
       R"({"model":"x"})"},
      {"an array the user left empty stays", R"({"hooks":{"Stop":[],"PreToolUse":[)" + user + "]}}", std::nullopt},
      {"user entries stay in order, and the file on one line",
       R"({"hooks":{"Stop":[)" + user + "," + own + "," + user + R"(],"Odd":5}})",
       R"({"hooks":{"Stop":[)" + user + "," + user + R"(],"Odd":5}})"},
      {"the layout is kept", "{\n  \"z\": 1,\n  \"hooks\": {\n    \"Stop\": [\n      " + own + "\n    ]\n  }\n}\n",
       "{\n  \"z\": 1\n}\n"},
      {"no hooks member", R"({"model":"x"})", std::nullopt},
      {"hooks not an object", R"({"hooks":[1]})", std::nullopt},
      {"not an object", "[]", std::nullopt},
      {"invalid JSON, left without a message", "{oops", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_claude_file(local_settings(), c.before);
    EXPECT_EQ(install(), "");
    EXPECT_EQ(test::read_text(local_settings()), c.after.value_or(c.before));
  }
}

TEST_F(HookInstaller, ALinkedSettingsFileKeepsItsLinkAndMode) {
  // Settings kept in a dotfiles folder and linked into place stay there, private as they were.
  fs::path real = sandbox.root() / "dotfiles" / "claude-settings.json";
  write_claude_file(real, R"({"model":"x"})");
  ::chmod(real.c_str(), 0600);
  fs::create_directories(settings().parent_path());
  fs::create_symlink(real, settings());
  install();
  EXPECT_TRUE(fs::is_symlink(settings()));
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  json s = read_json(real);
  EXPECT_EQ(s["model"], "x");
  EXPECT_EQ(s["hooks"]["Stop"], json::array({own_entry("Stop")}));
}

TEST_F(HookInstaller, FailuresAndMissingPythonAreLoggedAndNeverStopTheRest) {
  {
    test::StderrCapture log;
    install_claude_hooks(std::nullopt, fs::path("python3"));
    EXPECT_EQ(log.finish(), "[hook-installer] no home dir \u2014 skipping\n");
  }
  // Without python3 the hooks are registered all the same: installing python3 later is
  // enough, and nothing else depends on them.
  EXPECT_EQ(install(std::nullopt),
            "[hook-installer] python3 is not on PATH: hooks installed, but agent status will come from the terminal "
            "output only\n");
  EXPECT_TRUE(fs::exists(settings()));
  // A file where the hooks folder belongs: the script cannot be written and the settings
  // stay as they are.
  fs::remove_all(home() / ".tasven-cli");
  fs::remove(settings());
  test::write_text(home() / ".tasven-cli", "");
  std::string log = install();
  EXPECT_EQ(log, "[hook-installer] the hook script's folder is refused: " + (home() / ".tasven-cli").string() +
                     " is not a folder of this user only (not a directory); the agents start without reporting "
                     "their turns\n");
  EXPECT_FALSE(fs::exists(settings()));
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Started under `umask 002`, the program made its folder and the hooks folder 0775: a member of
// the user's group could rename a file of theirs over the script every agent runs as the user.
TEST_F(HookInstaller, TheScriptsFoldersAreTheUsersAloneWhateverTheUmask) {
  for (const bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "an older script that others could write" : "a first start");
    if (existed) {
      test::write_text(hook_script_path(home()), "old");
      ::chmod(hook_script_path(home()).c_str(), 0666);
    }
    const mode_t before = ::umask(002);
    std::optional<std::vector<std::string>> forwarder;
    {
      test::StderrCapture log;
      forwarder = install_claude_hooks(home(), fs::path("python3"));
      EXPECT_EQ(log.finish(), "");
    }
    ::umask(before);
    EXPECT_EQ(mode_of(home() / ".tasven-cli"), 0700u);
    EXPECT_EQ(mode_of(hook_script_path(home()).parent_path()), 0700u);
    EXPECT_EQ(mode_of(hook_script_path(home())), 0600u);
    EXPECT_EQ(test::read_text(hook_script_path(home())), std::string(kForwarderScript));
    ASSERT_TRUE(forwarder);
    EXPECT_TRUE(terminal::hook_forwarder_still_private(*forwarder));
  }
}

// A folder someone else could write to, or put in place, is refused: the script is not written,
// the settings no longer run it, and the agents start without reporting their turns.
TEST_F(HookInstaller, AScriptFolderOthersCouldChangeIsRefusedAndTheHooksWithdrawn) {
  const fs::path program = home() / ".tasven-cli", hooks = program / "hooks";
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string why;
  } cases[] = {
      {"the program's folder open to its group", [&] { fs::create_directories(program); ::chmod(program.c_str(), 0775); },
       program.string() + " is not a folder of this user only (mode 775: writable by other users)"},
      {"the hooks folder writable by all",
       [&] {
         fs::create_directories(hooks);
         ::chmod(program.c_str(), 0700);
         ::chmod(hooks.c_str(), 0757);
       },
       hooks.string() + " is not a folder of this user only (mode 757: writable by other users)"},
      {"the hooks folder a link",
       [&] {
         fs::create_directories(program);
         ::chmod(program.c_str(), 0700);
         fs::create_directories(sandbox.root() / "elsewhere");
         fs::create_directory_symlink(sandbox.root() / "elsewhere", hooks);
       },
       hooks.string() + " is not a folder of this user only (a link, not a directory)"},
      {"the hooks folder another user's",
       [&] {
         fs::create_directories(hooks);
         ::chmod(program.c_str(), 0700);
         ::chmod(hooks.c_str(), 0700);
         if (root) {
           EXPECT_EQ(::chown(hooks.c_str(), 65534, 65534), 0);
         }
       },
       hooks.string() + " is not a folder of this user only (owned by another user)"},
  };
  const std::string user_hook = R"({"hooks":[{"command":"notify-send done","type":"command"}]})";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string_view(c.name) == "the hooks folder another user's" && !root) continue;  // chown needs root
    fs::remove_all(program);
    fs::remove_all(sandbox.root() / "elsewhere");
    // An earlier start registered the script beside the user's own hook.
    write_claude_file(settings(), R"({"model":"x","hooks":{"Stop":[)" + user_hook +
                                      R"(,{"hooks":[{"command":"python3 '/h/.tasven-cli/hooks/tasven-cli-hook.py'"}]}]}})");
    c.arrange();
    test::StderrCapture log;
    auto forwarder = install_claude_hooks(home(), fs::path("python3"));
    EXPECT_EQ(log.finish(), "[hook-installer] the hook script's folder is refused: " + c.why +
                                "; the agents start without reporting their turns\n");
    EXPECT_FALSE(forwarder);
    EXPECT_FALSE(fs::exists(hooks / kScriptName));
    EXPECT_EQ(test::read_text(settings()), R"({"model":"x","hooks":{"Stop":[)" + user_hook + "]}}");
  }
}

// Claude Code's settings are rewritten with only the program's hook changed: numbers kept as
// the user wrote them (an integer past 64 bits came back as a double), and the user's hooks and
// matcher in an entry that also holds the script (the whole entry was replaced).
TEST_F(HookInstaller, TheSettingsKeepTheUsersNumbersAndTheUsersHooksBesideTheScript) {
  const std::string c = json(command()).dump();
  const std::string before = R"({
  "big": 18446744073709551616,
  "negative": -9223372036854775809,
  "fraction": 1.10,
  "exponent": 2E3,
  "list": [0.5e-1, 12345678901234567890123],
  "hooks": {
    "PreToolUse": [
      {
        "matcher": "Bash",
        "hooks": [
          {"type": "command", "command": "audit"},
          {"type": "command", "command": "python3 '/old/tasven-cli-hook.py'", "timeout": 3},
          {"type": "command", "command": "python3 '/older/tasven-cli-hook.py'"},
          {"type": "command", "command": "log-it"}
        ]
      },
      {"hooks": [{"type": "command", "command": "python3 '/oldest/tasven-cli-hook.py'"}]},
      {"matcher": "Edit", "hooks": [{"command": "python3 '/x/tasven-cli-hook.py'"}, {"command": "fmt"}]}
    ]
  }
})";
  write_claude_file(settings(), before);
  EXPECT_EQ(install(), "");
  const std::string after = test::read_text(settings()).value_or("");
  for (const char* kept : {"\"big\": 18446744073709551616,", "\"negative\": -9223372036854775809,",
                           "\"fraction\": 1.10,", "\"exponent\": 2E3,", "0.5e-1,", "12345678901234567890123\n"})
    EXPECT_NE(after.find(kept), std::string::npos) << kept << " in\n" << after;
  json s = json::parse(after);
  json ours = {{"command", command()}, {"type", "command"}};
  EXPECT_EQ(s["hooks"]["PreToolUse"],
            json::array({{{"matcher", "Bash"},
                          {"hooks", json::array({{{"type", "command"}, {"command", "audit"}}, ours,
                                                 {{"type", "command"}, {"command", "log-it"}}})}},
                         {{"matcher", "Edit"}, {"hooks", json::array({{{"command", "fmt"}}})}}}));
  // A second start changes nothing.
  EXPECT_EQ(install(), "");
  EXPECT_EQ(test::read_text(settings()), after);
}

// A string that holds the mark the reader gives numbers it keeps would be taken for one.
TEST_F(HookInstaller, SettingsHoldingTheNumberMarkAreLeftAlone) {
  const std::string text = R"({"odd": "\u0001raw-number:0", "n": 1.5})";
  write_claude_file(settings(), text);
  std::string log = install();
  EXPECT_NE(log.find("failed to patch"), std::string::npos) << log;
  EXPECT_EQ(test::read_text(settings()), text);
}

TEST(HookCommand, NoCharacterOfThePathChangesWhatTheShellRuns) {
  // A stand-in python3 records the arguments it gets; the command runs through sh -c as
  // Claude Code runs it.
  test::TempSandbox sandbox;
  fs::path bin = sandbox.root() / "bin";
  fs::create_directories(bin);
  fs::path out = sandbox.root() / "argument";
  const std::string recorder = "#!/bin/sh\nprintf '%s|%s|%s|%s' \"$#\" \"$1\" \"$2\" \"$3\" > '" + out.string() + "'\n";
  test::write_text(bin / "python3", recorder);
  ::chmod((bin / "python3").c_str(), 0755);
  // An interpreter that was found in a folder with odd characters of its own.
  fs::path odd_bin = sandbox.root() / "it's $HOME; `x`";
  fs::create_directories(odd_bin);
  test::write_text(odd_bin / "python3", recorder);
  ::chmod((odd_bin / "python3").c_str(), 0755);
  fs::path marker = sandbox.root() / "pwned";
  const std::string paths[] = {
      "/home/u/.tasven-cli/hooks/tasven-cli-hook.py",
      "/home/it's me/x.py",
      "/home/''/x.py",
      "/home/a b\tc/x.py",
      "/home/$(touch " + marker.string() + ")/x.py",
      "/home/`touch " + marker.string() + "`/x.py",
      "/home/$HOME/${PATH}/x.py",
      "/home/\"q\"/back\\slash/x.py",
      "/home/a;touch " + marker.string() + "&|<>*?[]!#~/x.py",
      "/home/new\nline/x.py",
  };
  for (const auto& interpreter : {std::optional<fs::path>(), std::optional<fs::path>(odd_bin / "python3")}) {
    for (const auto& path : paths) {
      SCOPED_TRACE(path);
      std::string cmd = hook_command(path, interpreter);
      fs::remove(out);
      platform::SpawnOptions o;
      o.argv = {"/bin/sh", "-c", cmd};
      o.env = std::vector<std::string>{"PATH=" + bin.string() + ":/usr/bin:/bin", "HOME=/nowhere"};
      auto child = platform::spawn_process(o);
      ASSERT_TRUE(child) << child.error();
      auto status = platform::wait_process(child->pid);
      ASSERT_TRUE(status);
      EXPECT_EQ(*status, 0);
      EXPECT_EQ(test::read_text(out), "3|-I|-S|" + path);
      EXPECT_FALSE(fs::exists(marker));
    }
  }
}

// A version manager's python3 is a script that finds the interpreter and starts it: the
// hooks run the interpreter it starts.
TEST(HookCommand, Python3IsTheInterpreterBehindTheNameOnPath) {
  // The interpreter as the test's own python3 names it (that python3 may be such a script too).
  std::optional<fs::path> real = resolve_python3();
  ASSERT_TRUE(real) << "python3 is needed on PATH for this test";
  test::TempSandbox sandbox;
  struct Case {
    const char* name;
    std::string program;  // the python3 on PATH; none when empty
    enum { Interpreter, Itself, None } gives;
  } cases[] = {
      {"a script that starts the interpreter", "#!/bin/sh\nexec '" + real->string() + "' \"$@\"\n", Case::Interpreter},
      {"a program that says nothing", "#!/bin/sh\nexit 0\n", Case::Itself},
      {"a program that fails", "#!/bin/sh\nexit 3\n", Case::Itself},
      {"a program that names no file", "#!/bin/sh\nprintf /nowhere/python3\n", Case::Itself},
      {"none", "", Case::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path bin = sandbox.root() / c.name;
    fs::create_directories(bin);
    if (!c.program.empty()) {
      test::write_text(bin / "python3", c.program);
      ::chmod((bin / "python3").c_str(), 0755);
    }
    test::ScopedEnv only("PATH", bin.string());
    std::optional<fs::path> got = resolve_python3();
    switch (c.gives) {
      case Case::Interpreter:
        EXPECT_EQ(got, real);
        break;
      case Case::Itself:
        EXPECT_EQ(got, bin / "python3");
        break;
      case Case::None:
        EXPECT_FALSE(got);
        break;
    }
  }
}

TEST(HookEntries, OwnIsDecidedByTheScriptNameInAnyHookCommand) {
  struct Case {
    const char* name;
    json entry;
    bool own;
  } cases[] = {
      {"ours", json::parse(R"({"hooks":[{"command":"python3 '/h/.tasven-cli/hooks/tasven-cli-hook.py'"}]})"), true},
      {"ours among others", json::parse(R"({"hooks":[{"command":"echo"},{"command":"x tasven-cli-hook.py"}]})"), true},
      {"someone else's", json::parse(R"({"hooks":[{"command":"python3 other.py"}]})"), false},
      {"command not a string", json::parse(R"({"hooks":[{"command":["tasven-cli-hook.py"]}]})"), false},
      {"hooks not an array", json::parse(R"({"hooks":{"command":"tasven-cli-hook.py"}})"), false},
      {"hook not an object", json::parse(R"({"hooks":["tasven-cli-hook.py"]})"), false},
      {"not an object", json("tasven-cli-hook.py"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_own_hook_entry(c.entry), c.own);
  }
}

}  // namespace
}  // namespace tasven::hooks
