// The program and arguments a terminal launch starts: the launch table, the arguments of a
// multi-agent pane, the remote connection data and the tool's configured command.
#include "terminal/launcher.h"

#include "terminal/codex_hooks.h"

#include <gtest/gtest.h>

#include <ostream>

namespace tasven::terminal {

// GoogleTest finds this through argument-dependent lookup, so it must stand in LaunchPlan's own
// namespace. Inside the unnamed namespace below, it would not be found and failures would print
// the plan less readably.
void PrintTo(const LaunchPlan& p, std::ostream* os) {
  *os << p.program;
  // The brackets make an empty argument, or one containing spaces, visible in a failure message.
  for (const auto& a : p.args) *os << " [" << a << "]";
}

namespace {

using Args = std::vector<std::string>;
// No row of the launch table names fish, so seeing it in a plan means that the shell fallback was
// taken.
const std::string kShell = "/usr/bin/fish";
const std::string kContext = "You are pane 2.";
const std::string kTab = "tab-7";
// What sets this apart from kTab is the "::pane-" marker, the text that is_multi_agent_pane looks
// for.
const std::string kPane = "tab-7::pane-2";
// Current Codex refuses "--full-auto" (unexpected argument, exit status 2): a pane started with
// it never ran. These are the two options that flag stood for, as `codex --help` names them.
const std::vector<std::string> kCodexPane = {"--sandbox", "workspace-write", "--ask-for-approval", "on-request"};

// The case tables fill this by position, so the order of the fields is part of every row. Trailing
// fields left out keep their defaults: an ordinary tab, no injection, an empty tool configuration
// and no forwarder.
struct Input {
  std::optional<std::string> tool;
  std::string session_id = kTab;
  std::optional<std::string> tool_data;
  std::optional<PaneInjection> injection;
  base::ToolConfigEntry entry;
  Args forwarder;
};

// Brings every test through the same call with a fixed shell, context and terminal size, so plans
// differ only by what the Input states. An error is returned to the caller, not reported here.
Expected<LaunchPlan> plan(const Input& in) {
  LaunchRequest r;
  r.session_id = in.session_id;
  r.tool = in.tool;
  r.tool_data = in.tool_data;
  r.cols = 80;
  r.rows = 24;
  return plan_launch(r, in.injection, in.entry, kShell, kContext, in.forwarder);
}

struct PlanCase {
  const char* name;
  Input in;
  LaunchPlan expected;
};

// Compares program and arguments exactly, including their order. A wrong plan is reported and the
// loop goes on, but an unexpected error leaves this function at the ASSERT and skips the remaining
// rows.
void check_plans(const std::vector<PlanCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = plan(c.in);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.expected);
  }
}

// Fills the fields of several tools at once, so a row using it also shows that a tool takes only
// its own: claude must not receive the codex arguments, nor gemini the claude files.
PaneInjection full_injection() {
  PaneInjection i;
  i.codex_args = {"-c", "mcp_servers.tasven.url=\"http://127.0.0.1:4100/mcp\"", "-c", "x=1"};
  i.claude_mcp_config = "/run/tasven/pane-2/mcp.json";
  i.claude_context_file = "/run/tasven/pane-2/claude-context.md";
  i.gemini_extension = "tasven-pane-2";
  return i;
}

// A tool's key and its program can differ: pennox and insights_prerun both start claude with a
// slash command. Any key not in the table, an empty one and a missing one give the plain shell.
TEST(LaunchPlan, EveryRowOfTheLaunchTableOutsideAPane) {
  check_plans({
      {"claude", {"claude"}, {"claude", {}}},
      {"pennox", {"pennox"}, {"claude", {"/pennox"}}},
      {"insights_prerun", {"insights_prerun"}, {"claude", {"/insights"}}},
      {"qwen", {"qwen"}, {"qwen", {}}},
      {"hermes", {"hermes"}, {"hermes", {}}},
      {"opencode", {"opencode"}, {"opencode", {}}},
      {"openclaw", {"openclaw"}, {"openclaw", {"tui"}}},
      {"codex", {"codex"}, {"codex", {}}},
      {"gemini", {"gemini"}, {"gemini", {}}},
      {"remote", {"remote"}, {"ssh", {"-p", "22", "--", "root@localhost"}}},
      {"terminal", {"terminal"}, {kShell, {}}},
      {"unknown key", {"vim"}, {kShell, {}}},
      {"keys are case-sensitive", {"Claude"}, {kShell, {}}},
      {"empty key", {""}, {kShell, {}}},
      {"no tool", {std::nullopt}, {kShell, {}}},
      // An injection only counts in a pane of a multi-agent tab.
      {"claude with an injection outside a pane", {"claude", kTab, {}, full_injection()}, {"claude", {}}},
      {"codex with an injection outside a pane", {"codex", kTab, {}, full_injection()}, {"codex", {}}},
  });
}

// A pane's fixed options come first and the injected ones after them. Claude receives its context
// inline as kContext, or as a file when the injection supplies its files; an injection with empty
// fields gives the same plan as none.
TEST(LaunchPlan, PaneArgumentsWithAndWithoutAnInjection) {
  PaneInjection empty;  // the wiring ran but gave no config file and no extension
  const PaneInjection full = full_injection();
  Args codex_with = kCodexPane;
  // The expected list is the four fixed words of kCodexPane followed by the four injected ones,
  // with the quotes inside the url setting left untouched.
  codex_with.insert(codex_with.end(), full.codex_args.begin(), full.codex_args.end());
  check_plans({
      {"claude, no injection",
       {"claude", kPane},
       {"claude", {"--dangerously-skip-permissions", "--append-system-prompt", kContext}}},
      {"claude, injection with a config file",
       {"claude", kPane, {}, full},
       {"claude",
        {"--dangerously-skip-permissions", "--mcp-config", "/run/tasven/pane-2/mcp.json",
         "--append-system-prompt-file", "/run/tasven/pane-2/claude-context.md"}}},
      {"claude, injection without a config file",
       {"claude", kPane, {}, empty},
       {"claude", {"--dangerously-skip-permissions", "--append-system-prompt", kContext}}},
      {"codex, no injection", {"codex", kPane}, {"codex", kCodexPane}},
      {"codex, injection", {"codex", kPane, {}, full}, {"codex", codex_with}},
      {"codex, injection without arguments", {"codex", kPane, {}, empty}, {"codex", kCodexPane}},
      {"gemini, no injection", {"gemini", kPane}, {"gemini", {"--approval-mode", "yolo"}}},
      {"gemini, injection with an extension",
       {"gemini", kPane, {}, full},
       {"gemini", {"--approval-mode", "yolo", "--extensions", "tasven-pane-2"}}},
      {"gemini, injection without an extension",
       {"gemini", kPane, {}, empty},
       {"gemini", {"--approval-mode", "yolo"}}},
      {"qwen gets no pane arguments", {"qwen", kPane}, {"qwen", {}}},
      {"pennox keeps its table row", {"pennox", kPane}, {"claude", {"/pennox"}}},
      {"terminal in a pane", {"terminal", kPane}, {kShell, {}}},
      {"split-tab pane id is no multi-agent pane", {"claude", "tab-7::split-2"}, {"claude", {}}},
      {"marker anywhere in the id", {"codex", "::pane-"}, {"codex", kCodexPane}},
  });
}

// The marker may stand anywhere and needs nothing before or after it, so "::pane-" alone counts.
// One colon less, a capital P or a missing final dash makes it an ordinary session.
TEST(LaunchPlan, MultiAgentPaneIsAnExactSubstringTest) {
  const std::pair<const char*, bool> cases[] = {
      {"tab-1::pane-0", true},   {"::pane-", true},          {"a::pane-1::pane-2", true}, {"tab-1::Pane-0", false},
      {"tab-1:pane-0", false},   {"tab-1::pane", false},     {"tab-1", false},            {"", false},
  };
  for (const auto& [id, pane] : cases) {
    SCOPED_TRACE(id);
    EXPECT_EQ(is_multi_agent_pane(id), pane);
  }
}

// This set is wider than that of is_agent_tool: openclaw and terminal take a configured command
// although they do not get the agent variables. Pennox and insights_prerun do not take one, even
// though they start claude.
TEST(LaunchPlan, ToolConfigAppliesToTheAgentsAndTheTerminalOnly) {
  for (const char* t : {"claude", "qwen", "hermes", "opencode", "openclaw", "codex", "gemini", "terminal"}) {
    SCOPED_TRACE(t);
    EXPECT_TRUE(tool_config_applies(std::string(t)));
  }
  for (const char* t : {"pennox", "insights_prerun", "remote", "vim", "Claude", ""}) {
    SCOPED_TRACE(t);
    EXPECT_FALSE(tool_config_applies(std::string(t)));
  }
  EXPECT_FALSE(tool_config_applies(std::nullopt));
}

base::ToolConfigEntry entry(std::string command, Args extra = {}) {
  base::ToolConfigEntry e;
  e.command = std::move(command);
  e.extra_args = std::move(extra);
  e.default_cwd = "/somewhere";  // never part of the plan
  return e;
}

// The first word of a configured command replaces the program and its other words lead the
// arguments. Pane arguments and injected ones follow, and the user's extra arguments end the list.
// A command without any words keeps the tool's own program.
TEST(LaunchPlan, ConfiguredCommandAndExtraArguments) {
  const PaneInjection full = full_injection();
  // Built in the order the plan must have: "codex" from the command "npx codex", four pane words,
  // four injected words, then "--search", ten arguments in all.
  Args npx_codex = {"codex"};
  npx_codex.insert(npx_codex.end(), kCodexPane.begin(), kCodexPane.end());
  npx_codex.insert(npx_codex.end(), full.codex_args.begin(), full.codex_args.end());
  npx_codex.push_back("--search");
  // The same list without the leading "codex", since with an empty command codex is the program
  // itself.
  Args codex_pane = kCodexPane;
  codex_pane.insert(codex_pane.end(), full.codex_args.begin(), full.codex_args.end());
  codex_pane.push_back("--search");

  // Splitting has to look at whole characters, not bytes. U+3000 is a space and U+3001 is not, yet
  // their UTF-8 forms E3 80 80 and E3 80 81 differ only in the last byte. An empty extra argument
  // is never split or dropped, so "" reaches the program.
  check_plans({
      {"terminal: command words first, extra arguments last",
       {"terminal", kTab, {}, {}, entry("pwsh -NoLogo", {"-File", "x.ps1"})},
       {"pwsh", {"-NoLogo", "-File", "x.ps1"}}},
      {"command of only spaces keeps the program",
       {"claude", kTab, {}, {}, entry("    ", {"--verbose"})},
       {"claude", {"--verbose"}}},
      {"empty command, extra arguments after the table's",
       {"openclaw", kTab, {}, {}, entry("", {"--dev"})},
       {"openclaw", {"tui", "--dev"}}},
      {"codex pane: command words, pane arguments, extra arguments",
       {"codex", kPane, {}, full, entry("npx codex", {"--search"})},
       {"npx", npx_codex}},
      {"codex pane without a command", {"codex", kPane, {}, full, entry("", {"--search"})}, {"codex", codex_pane}},
      {"claude pane keeps the pane arguments after the command words",
       {"claude", kPane, {}, std::nullopt, entry("bunx claude")},
       {"bunx", {"claude", "--dangerously-skip-permissions", "--append-system-prompt", kContext}}},
      {"runs of white space and white space at either end make no words",
       {"qwen", kTab, {}, {}, entry(" \t qwen-dev \n  --a\r\n\v--b\f ")},
       {"qwen-dev", {"--a", "--b"}}},
      {"Unicode white space splits",
       {"gemini", kTab, {}, {}, entry("\u3000gem\u3000--x\u00A0--y\u2003--z\u3000")},
       {"gem", {"--x", "--y", "--z"}}},
      {"other multi-byte characters do not split",
       {"hermes", kTab, {}, {}, entry("h\u00E9rm\u3001s --\u00C2")},
       {"h\u00E9rm\u3001s", {"--\u00C2"}}},
      {"empty extra arguments are passed on", {"opencode", kTab, {}, {}, entry("", {"", "x"})}, {"opencode", {"", "x"}}},
      {"pennox keeps its table row", {"pennox", kTab, {}, {}, entry("other --x", {"-y"})}, {"claude", {"/pennox"}}},
      {"insights_prerun keeps its table row",
       {"insights_prerun", kTab, {}, {}, entry("other", {"-y"})},
       {"claude", {"/insights"}}},
      {"remote keeps its table row",
       {"remote", kTab, {}, {}, entry("mosh", {"-y"})},
       {"ssh", {"-p", "22", "--", "root@localhost"}}},
      {"unknown key keeps the shell", {"vim", kTab, {}, {}, entry("nvim", {"-y"})}, {kShell, {}}},
      {"no tool keeps the shell", {std::nullopt, kTab, {}, {}, entry("zsh", {"-l"})}, {kShell, {}}},
  });
}

// A member that is missing or of the wrong type falls back to its own default without spoiling the
// others: port "2222" as a string gives 22 but keeps u1@h1. JSON that is valid but no object gives
// all defaults. The password never appears among the arguments.
TEST(LaunchPlan, RemoteConnectionData) {
  // The "--" ends the options of ssh, so the word after it can only be the destination.
  const Args defaults = {"-p", "22", "--", "root@localhost"};
  auto remote = [](std::optional<std::string> data) { return Input{"remote", kTab, std::move(data)}; };
  check_plans({
      {"no toolData", remote(std::nullopt), {"ssh", defaults}},
      {"full object",
       remote(R"({"protocol":"ssh","host":"h1","port":2222,"username":"u1","password":"pw"})"),
       {"ssh", {"-p", "2222", "--", "u1@h1"}}},
      {"port as a string", remote(R"({"protocol":"ssh","host":"h1","port":"2222","username":"u1"})"),
       {"ssh", {"-p", "22", "--", "u1@h1"}}},
      {"port out of range is passed on", remote(R"({"port":70000})"), {"ssh", {"-p", "70000", "--", "root@localhost"}}},
      {"negative port", remote(R"({"port":-1})"), {"ssh", defaults}},
      {"fractional port", remote(R"({"port":22.5})"), {"ssh", defaults}},
      {"members of another type", remote(R"({"host":5,"username":null,"protocol":["ssh"]})"), {"ssh", defaults}},
      {"missing protocol means ssh", remote(R"({"host":"box"})"), {"ssh", {"-p", "22", "--", "root@box"}}},
      {"array", remote(R"(["h1",2222])"), {"ssh", defaults}},
      {"string", remote(R"("h1")"), {"ssh", defaults}},
      {"null", remote("null"), {"ssh", defaults}},
      {"host and user with non-ASCII letters", remote(R"({"host":"h\u00f6st","username":"j\u00fcrg"})"),
       {"ssh", {"-p", "22", "--", "j\u00fcrg@h\u00f6st"}}},
      {"toolData of another tool is ignored", {"claude", kTab, std::string("{")}, {"claude", {}}},
  });
}

// Data that cannot be used ends in an error, not in the defaults. So an empty text fails although
// absent data is accepted, and an empty host fails although a missing one means localhost.
TEST(LaunchPlan, RemoteLaunchErrors) {
  const std::string invalid = "Invalid remote connection data: ";
  struct ErrorCase {
    const char* name;
    std::string data;
    std::string error_start;
    // True where the whole message is fixed. Otherwise error_start is only the beginning, and a
    // reason of any wording must follow it.
    bool exact;
  };
  const ErrorCase cases[] = {
      // A ws record starts no program: it never reaches the plan.
      {"other protocol", R"({"protocol":"ws","host":"h1"})", "Unsupported remote protocol: ws", true},
      {"protocol checked before the host", R"({"protocol":"telnet","host":"-x"})", "Unsupported remote protocol: telnet",
       true},
      {"lone brace", "{", invalid, false},
      {"empty text", "", invalid, false},
      {"trailing garbage", R"({"host":"h"} x)", invalid, false},
      {"host read as an option", R"({"host":"-oProxyCommand=x"})", invalid, false},
      {"user read as an option", R"({"username":"-oProxyCommand=x"})", invalid, false},
      {"blank in the host", R"({"host":"a b"})", invalid, false},
      {"blank in the user", R"({"username":"a b"})", invalid, false},
      {"empty host", R"({"host":""})", invalid, false},
      {"empty user", R"({"username":""})", invalid, false},
      {"tab in the host", R"({"host":"a\tb"})", invalid, false},
      {"line feed in the user", R"({"username":"u\nx"})", invalid, false},
      {"control character in the host", R"({"host":"a\u0001"})", invalid, false},
      {"DEL in the host", R"({"host":"a\u007f"})", invalid, false},
      {"Unicode white space in the host", R"({"host":"a\u3000b"})", invalid, false},
      {"C1 control character in the user", R"({"username":"x\u0085y"})", invalid, false},
      {"a C1 control without white space", R"({"host":"a\u009bb"})", invalid, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = plan({"remote", kTab, c.data});
    // The streamed text is evaluated only when the assertion fails, that is when a plan exists, so
    // reading got->program never touches an error result.
    ASSERT_FALSE(got) << "planned " << got->program;
    if (c.exact) {
      EXPECT_EQ(got.error(), c.error_start);
    } else {
      // Searching backwards from position 0 can match only at the start, which makes this a prefix
      // test.
      EXPECT_EQ(got.error().rfind(c.error_start, 0), 0u) << got.error();
      EXPECT_GT(got.error().size(), c.error_start.size()) << "no reason given";
    }
  }
}

// Codex reports its session and turns by running the forwarder script as its hooks, set and
// trusted for its session alone with `-c` overrides: TOML that has to say the very words
// whatever a path holds, and the hash Codex computes of each hook, or Codex skips it.
TEST(LaunchPlan, CodexRunsTheForwarderScriptAsItsSessionsHooks) {
  // Each word is put in single quotes by itself and the words are joined with spaces, so the shell
  // that runs the hook gets back these same four arguments.
  const Args forwarder = {"/usr/bin/python3", "-I", "-S", "/home/u/.tasven-cli/hooks/tasven-cli-hook.py"};
  const std::string command =
      R"(command="'/usr/bin/python3' '-I' '-S' '/home/u/.tasven-cli/hooks/tasven-cli-hook.py'",timeout=10)";
  // Codex 0.177.3 ran these three hooks with these hashes, and none with another.
  const Args hooks = {
      "-c", "hooks.SessionStart=[{hooks=[{type=\"command\"," + command + "}]}]",
      "-c", "hooks.UserPromptSubmit=[{hooks=[{type=\"command\"," + command + "}]}]",
      "-c", "hooks.Stop=[{hooks=[{type=\"command\"," + command + "}]}]",
      "-c",
      "hooks.state={"
      R"("/<session-flags>/config.toml:session_start:0:0"={trusted_hash="sha256:a9681a637835a7c1c1ffa34d399a0357e0eb7fec4c04d7ad94678d1fe00ef0ad"},)"
      R"("/<session-flags>/config.toml:user_prompt_submit:0:0"={trusted_hash="sha256:a0c9a3b66d678daea27aaa39932ea6b9a52555d97101859aa4350e395f5134a3"},)"
      R"("/<session-flags>/config.toml:stop:0:0"={trusted_hash="sha256:b902531031e44d68ff0352c006eb820043b2b2ef1828b0476a93d831023411c4"}})"};
  // In a pane the sandbox and approval options come before the hook settings.
  Args pane = kCodexPane;
  pane.insert(pane.end(), hooks.begin(), hooks.end());
  // Outside a pane the hooks open the list and the user's own arguments close it.
  Args with_extra = hooks;
  with_extra.insert(with_extra.end(), {"--model", "x"});
  // The hooks are all there or all missing: the byte FF is not valid UTF-8, and that one word
  // drops every setting while codex still starts. The last rows show that a forwarder adds nothing
  // to the arguments of claude and gemini.
  check_plans({
      {"codex", {"codex", kTab, {}, {}, {}, forwarder}, {"codex", hooks}},
      {"codex in a pane", {"codex", kPane, {}, {}, {}, forwarder}, {"codex", pane}},
      {"the user's extra arguments come after it", {"codex", kTab, {}, {}, entry("", {"--model", "x"}), forwarder},
       {"codex", with_extra}},
      {"a word that is not UTF-8: no hooks rather than a setting Codex cannot read",
       {"codex", kTab, {}, {}, {}, {"/usr/bin/python3", "/h/\xFF/x.py"}},
       {"codex", {}}},
      {"no forwarder", {"codex", kTab}, {"codex", {}}},
      {"the other agents report otherwise", {"claude", kTab, {}, {}, {}, forwarder}, {"claude", {}}},
      {"gemini neither", {"gemini", kTab, {}, {}, {}, forwarder}, {"gemini", {}}},
  });
}

// The command of a hook is a shell command in a TOML string: a path's quotes, backslashes and
// control characters are escaped twice over, and the hash is of the command Codex reads back.
TEST(LaunchPlan, CodexHookCommandsKeepEveryCharacterOfAPath) {
  auto got = plan({"codex", kTab, {}, {}, {}, {"/opt/py \"3\"/python3", "C:\\x", "/h/it's\tb\nc\x7F/\u00E9.py"}});
  ASSERT_TRUE(got) << got.error();
  // Four "-c" words, each followed by its setting: SessionStart at 1, UserPromptSubmit at 3, Stop
  // at 5 and the hashes at 7. The fixed indexes below depend on this count.
  ASSERT_EQ(got->args.size(), 8u);
  EXPECT_EQ(got->args[5],
            R"(hooks.Stop=[{hooks=[{type="command",command="'/opt/py \"3\"/python3' 'C:\\x' '/h/it'\\''s\u0009b\u000Ac\u007F/)"
            "\u00E9" R"(.py'",timeout=10}]}])");
  // The command after TOML has been read: the shell's quoting remains, while the tab, line feed
  // and DEL are real characters again. This is the text to hash, not the escaped form in args[5].
  const std::string shell_command = "'/opt/py \"3\"/python3' 'C:\\x' '/h/it'\\''s\tb\nc\x7F/\u00E9.py'";
  // The expected hash comes from the same function the plan uses, so this proves which text, event
  // and timeout were hashed. The function itself is checked against fixed values in the test
  // below. A search is enough, as args[7] also holds the hashes of the other two events.
  EXPECT_NE(got->args[7].find("\"/<session-flags>/config.toml:stop:0:0\"={trusted_hash=\"" +
                              codex_hook_hash("stop", shell_command, kCodexHookTimeoutSec) + "\"}"),
            std::string::npos)
      << got->args[7];
}

// The hash Codex gives a hook, as Codex 0.177.3 accepted it for this hook.
TEST(CodexHooks, TheHashIsCodexsOwn) {
  // The two checks use the same command with another event and another timeout, so both the short
  // and the long timeout are tied to a known result.
  EXPECT_EQ(codex_hook_hash("stop", "python3 /tmp/cx/hook.py", 10),
            "sha256:fb812b985bcce0d0a0d6e103d96af22fdcea330a38b8164a3d5a2931b17e55a0");
  EXPECT_EQ(codex_hook_hash("session_start", "python3 /tmp/cx/hook.py", 600),
            "sha256:56e635363dce961e1617447e224bbfad14060632bd867cdb8632f003c932b2bf");
}

}  // namespace
}  // namespace tasven::terminal
