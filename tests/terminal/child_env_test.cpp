// The environment a terminal session's child starts with, and the quoted lists of the
// launch diagnostics.
#include "terminal/child_env.h"

#include <gtest/gtest.h>

#include <map>

#include "support/stderr_capture.h"

namespace tasven::terminal {
namespace {

using Env = std::vector<std::string>;

// The expected lists below are compared in order. NODE_OPTIONS and TERM sit among entries that
// must not change, so replacing a value and moving it to the end give different results.
const Env kOwnEnv = {"PATH=/usr/bin:/bin", "HOME=/home/u", "NODE_OPTIONS=--inspect", "TERM=dumb"};

// Splits at the first '=', so "A=1=2" becomes A with the value "1=2". A failed emplace means a
// repeated name, so every lookup through this map also checks that the environment holds no name
// twice.
std::map<std::string, std::string> as_map(const Env& env) {
  std::map<std::string, std::string> m;
  for (const auto& e : env) {
    auto eq = e.find('=');
    EXPECT_NE(eq, std::string::npos) << e;
    EXPECT_TRUE(m.emplace(e.substr(0, eq), e.substr(eq + 1)).second) << "twice: " << e;
  }
  return m;
}

// nullopt means the name is missing and "" means it is there with an empty value; the SHELL= and
// LANG= cases rely on that difference.
std::optional<std::string> var(const Env& env, const std::string& name) {
  auto m = as_map(env);
  auto it = m.find(name);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

ChildEnvRequest request(std::optional<std::string> tool) {
  ChildEnvRequest r;
  r.session_id = "tab-3";
  // value_or copies out of tool, so this has to come before the next line moves it.
  r.program = tool.value_or("/bin/bash");
  r.tool = std::move(tool);
  return r;
}

// The defaults offer both a login shell and the en_US locale. A variable missing from a result is
// then due to the tool or the host's own entries, unless a test withholds one of these facts.
HostFacts host(Env own_env, std::optional<std::string> login_shell = "/usr/bin/zsh", bool en_us = true) {
  return HostFacts{std::move(own_env), std::move(login_shell), en_us};
}

// Everything is built from the host's facts, so the whole result can be stated: the host's
// entries keep their place, new names follow in a fixed order.
TEST(ChildEnv, NonAgentToolsGetOnlyTheTerminalVariables) {
  // Keys match exactly, so "Claude" is no agent, and neither is an empty or absent key. Nor does
  // the started program count: pennox runs claude but is judged by its own key.
  const std::optional<std::string> tools[] = {"terminal", "remote", "openclaw", "pennox", "insights_prerun",
                                              "Claude",   "",       std::nullopt};
  for (const auto& tool : tools) {
    SCOPED_TRACE(tool.value_or("(none)"));
    EXPECT_FALSE(is_agent_tool(tool));
    // TERM=dumb is replaced where it stands, COLORTERM is appended, and the inherited NODE_OPTIONS
    // stays as it was.
    EXPECT_EQ(build_child_environment(request(tool), host(kOwnEnv)),
              (Env{"PATH=/usr/bin:/bin", "HOME=/home/u", "NODE_OPTIONS=--inspect", "TERM=xterm-256color",
                   "COLORTERM=truecolor"}));
  }
}

TEST(ChildEnv, AgentToolsGetTheirVariablesAndAReplacedNodeOptions) {
  for (const char* tool : {"claude", "qwen", "opencode", "hermes", "codex", "gemini"}) {
    SCOPED_TRACE(tool);
    EXPECT_TRUE(is_agent_tool(std::string(tool)));
    // NODE_OPTIONS is overwritten in third place, not extended: --inspect must be gone. The names
    // the host lacks follow in exactly this order.
    EXPECT_EQ(build_child_environment(request(tool), host(kOwnEnv)),
              (Env{"PATH=/usr/bin:/bin", "HOME=/home/u", "NODE_OPTIONS=--max-old-space-size=8192",
                   "TERM=xterm-256color", "COLORTERM=truecolor", "FORCE_COLOR=1", "GIT_TERMINAL_PROMPT=0",
                   "SHELL=/usr/bin/zsh", "PYTHONIOENCODING=utf-8", "LANG=en_US.UTF-8", "LC_ALL=en_US.UTF-8"}));
  }
}

TEST(ChildEnv, ShellAndLocaleOfAnAgentTool) {
  // In the expected values, none demands that the variable be absent, while "" demands that it be
  // present and empty.
  struct Case {
    const char* name;
    Env own_env;
    std::optional<std::string> login_shell;
    bool en_us;
    std::optional<std::string> shell, lang, lc_all;
  };
  const std::nullopt_t none = std::nullopt;
  const Case cases[] = {
      {"all missing, login shell, en_US installed", {}, "/usr/bin/zsh", true, "/usr/bin/zsh", "en_US.UTF-8",
       "en_US.UTF-8"},
      {"all missing, no en_US locale", {}, "/usr/bin/zsh", false, "/usr/bin/zsh", "C.UTF-8", "C.UTF-8"},
      {"no login shell", {}, none, true, none, "en_US.UTF-8", "en_US.UTF-8"},
      {"SHELL set wins over the login shell", {"SHELL=/bin/bash"}, "/usr/bin/zsh", true, "/bin/bash", "en_US.UTF-8",
       "en_US.UTF-8"},
      {"SHELL present but empty is kept", {"SHELL="}, "/usr/bin/zsh", true, "", "en_US.UTF-8", "en_US.UTF-8"},
      {"LANG present is kept", {"LANG=de_DE.UTF-8"}, "/usr/bin/zsh", false, "/usr/bin/zsh", "de_DE.UTF-8",
       "C.UTF-8"},
      {"LANG and LC_ALL present but empty are kept", {"LANG=", "LC_ALL="}, none, true, none, "", ""},
      {"LC_ALL present is kept", {"LC_ALL=POSIX"}, none, true, none, "en_US.UTF-8", "POSIX"},
      {"a longer name is not the variable", {"SHELLX=1", "LANGUAGE=de"}, "/bin/sh", true, "/bin/sh", "en_US.UTF-8",
       "en_US.UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Env env = build_child_environment(request("codex"), host(c.own_env, c.login_shell, c.en_us));
    // Each variable is decided by itself. With LANG=de_DE.UTF-8 and no en_US locale, LANG stays
    // German while the missing LC_ALL becomes C.UTF-8.
    EXPECT_EQ(var(env, "SHELL"), c.shell);
    EXPECT_EQ(var(env, "LANG"), c.lang);
    EXPECT_EQ(var(env, "LC_ALL"), c.lc_all);
  }
}

TEST(ChildEnv, NonAgentToolNeverGetsShellOrLocale) {
  Env env = build_child_environment(request("terminal"), host({}, "/usr/bin/zsh", true));
  EXPECT_EQ(env, (Env{"TERM=xterm-256color", "COLORTERM=truecolor"}));
}

TEST(ChildEnv, LogsTheShellOnlyWhenItPicksTheLoginShell) {
  // The capture has to begin before the build, because the line is written during that call. It is
  // finished before the second capture starts, so its output cannot count there.
  test::StderrCapture picked;
  build_child_environment(request("gemini"), host({}, "/usr/bin/zsh"));
  EXPECT_EQ(picked.finish(), "[Vado Terminal] SHELL=/usr/bin/zsh (login shell for gemini)\n");

  // One capture spans the three silent cases: SHELL present though empty, no login shell to pick,
  // and a tool that is no agent. A line from any of them fails the check.
  test::StderrCapture kept;
  build_child_environment(request("gemini"), host({"SHELL="}, "/usr/bin/zsh"));
  build_child_environment(request("gemini"), host({}, std::nullopt));
  build_child_environment(request("terminal"), host({}, "/usr/bin/zsh"));
  EXPECT_EQ(kept.finish(), "");
}

// An empty string is a given value and must be set; only nullopt leaves the variable alone.
// Running an agent and a non-agent shows that the tool makes no difference.
TEST(ChildEnv, ThemeAndLocaleWhenGiven) {
  for (const char* tool : {"claude", "terminal"}) {
    for (const std::optional<std::string>& value : {std::optional<std::string>("dark"), std::optional<std::string>(""),
                                                    std::optional<std::string>()}) {
      SCOPED_TRACE(std::string(tool) + " / " + (value ? "\"" + *value + "\"" : "none"));
      ChildEnvRequest r = request(tool);
      r.theme_mode = value;
      r.locale = value ? std::optional<std::string>("zh-" + *value) : std::nullopt;
      // The stale entry shows both outcomes: a given locale, "zh-dark" or "zh-", replaces it, and
      // without one it stays. Appending a second entry instead would fail in as_map.
      Env env = build_child_environment(r, host({"TASVEN_CODE_LOCALE=stale"}));
      EXPECT_EQ(var(env, "TASVEN_CODE_THEME_MODE"), value);
      EXPECT_EQ(var(env, "TASVEN_CODE_LOCALE"), value ? r.locale : std::optional<std::string>("stale"));
    }
  }
}

// The four variables come together or not at all. Claude or codex, a port other than 0 and a token
// that is not empty are all needed.
TEST(ChildEnv, HookVariablesOnlyForClaudeAndCodexWithAHookPortAndToken) {
  struct Case {
    const char* name;
    std::optional<std::string> tool;
    uint16_t port;
    std::string token;
    bool set;
  };
  const Case cases[] = {
      {"claude, port 51234", "claude", 51234, "tok", true},
      {"claude, port 0", "claude", 0, "tok", false},
      {"claude, no token", "claude", 51234, "", false},
      {"codex, port 51234: it runs the script at the end of each turn", "codex", 51234, "tok", true},
      {"codex, port 0", "codex", 0, "tok", false},
      {"gemini gets them in its pane's extension", "gemini", 51234, "tok", false},
      {"pennox runs claude but is not claude", "pennox", 51234, "tok", false},
      {"no tool", std::nullopt, 51234, "tok", false},
  };
  // What an outer instance gave this program never reaches a child: its hook events would
  // go to that instance.
  const Env inherited = {"TASVEN_CLI_TAB_ID=outer", "TASVEN_CLI_HOOK_PORT=1", "TASVEN_CLI_TOOL=claude",
                         "TASVEN_CLI_HOOK_TOKEN=outer-token", "TASVEN_CLI_HOOK_PORTS=kept"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChildEnvRequest r = request(c.tool);
    r.session_id = "tab-9::pane-3";
    r.hook_port = c.port;
    r.hook_secret = c.token;
    Env env = build_child_environment(r, host(inherited));
    // Every case inherits all four names with outer values, so the first branch proves replacement
    // and the other proves removal, even for tools that never get hooks.
    if (c.set) {
      EXPECT_EQ(var(env, "TASVEN_CLI_TAB_ID"), "tab-9::pane-3");  // the whole pane id, not the tab's
      // 51234 is above 32767, so passing the port through a signed 16-bit type would give a
      // different number here.
      EXPECT_EQ(var(env, "TASVEN_CLI_HOOK_PORT"), "51234");
      EXPECT_EQ(var(env, "TASVEN_CLI_TOOL"), c.tool);
      EXPECT_EQ(var(env, "TASVEN_CLI_HOOK_TOKEN"), "tok");
    } else {
      EXPECT_EQ(var(env, "TASVEN_CLI_TAB_ID"), std::nullopt);
      EXPECT_EQ(var(env, "TASVEN_CLI_HOOK_PORT"), std::nullopt);
      EXPECT_EQ(var(env, "TASVEN_CLI_TOOL"), std::nullopt);
      EXPECT_EQ(var(env, "TASVEN_CLI_HOOK_TOKEN"), std::nullopt);
    }
    // This name is one of the removed names plus an S. Removing by prefix would lose it.
    EXPECT_EQ(var(env, "TASVEN_CLI_HOOK_PORTS"), "kept");
  }
}

TEST(ChildEnv, ModeCwdOnlyWithAWorkingFolder) {
  for (const char* tool : {"codex", "remote"}) {
    SCOPED_TRACE(tool);
    ChildEnvRequest r = request(tool);
    EXPECT_EQ(var(build_child_environment(r, host({})), "TASVEN_MODE_CWD"), std::nullopt);
    // The folder goes in as it is: the space needs no quoting, because an environment entry is not
    // parsed by a shell.
    r.working_folder = "/home/u/my project";
    EXPECT_EQ(var(build_child_environment(r, host({})), "TASVEN_MODE_CWD"), "/home/u/my project");
  }
}

// TERMINFO and TERM_PROGRAM begin like TERM and must survive both calls. An existing name keeps
// its place, a new one such as B goes last, and "1=2" is stored whole.
TEST(ChildEnv, SetEnvAndUnsetEnvTouchOnlyTheExactName) {
  Env env = {"TERMINFO=/x", "TERM=dumb", "A=", "TERM_PROGRAM=y"};
  set_env(env, "TERM", "xterm");
  set_env(env, "A", "1=2");
  set_env(env, "B", "");
  EXPECT_EQ(env, (Env{"TERMINFO=/x", "TERM=xterm", "A=1=2", "TERM_PROGRAM=y", "B="}));
  // Added directly because set_env would have replaced the first TERM. With two entries present,
  // unset_env has to remove both; unsetting a missing name changes nothing.
  env.push_back("TERM=again");
  unset_env(env, "TERM");
  unset_env(env, "MISSING");
  EXPECT_EQ(env, (Env{"TERMINFO=/x", "A=1=2", "TERM_PROGRAM=y", "B="}));
}

TEST(QuotedList, QuotesAndEscapesEachText) {
  EXPECT_EQ(quoted_list({}), "[]");
  EXPECT_EQ(quoted_list({""}), R"([""])");
  EXPECT_EQ(quoted_list({"a", "b c"}), R"(["a", "b c"])");
  // The second text ends in a backslash. Left single, it would escape the closing quote and run
  // the text into whatever follows.
  EXPECT_EQ(quoted_list({R"(say "hi")", R"(C:\dir\)"}), R"(["say \"hi\"", "C:\\dir\\"])");
  // Control characters as JSON writes them, so that no argument can break its log line.
  EXPECT_EQ(quoted_list({"l1\nl2\r\t", std::string("\x01\x1b\b\f", 4)}), R"(["l1\nl2\r\t", "\u0001\u001b\b\f"])");
  // Only quotes, backslashes and control characters are escaped; UTF-8 letters and symbols stay
  // readable in the log.
  EXPECT_EQ(quoted_list({"caf\u00E9 \u276F"}), "[\"caf\u00E9 \u276F\"]");
  // The length is passed explicitly because a string built from the bare literal would end at the
  // zero byte, leaving just "a".
  EXPECT_EQ(quote_text(std::string("a\0b", 3)), R"("a\u0000b")");
}

}  // namespace
}  // namespace tasven::terminal
