// The whole hook channel as the program sets it up at start: the installer, the server, the
// variables of claude and codex sessions, and Claude Code's hook input and Codex's turn
// notification travelling through the installed script to the session's record, its status
// and an agent-status event.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <tuple>

#include <nlohmann/json.hpp>

#include "hook_installer/hook_installer.h"
#include "hooks/loopback_client.h"
#include "hook_server/hook_server.h"
#include "base/runtime.h"
#include "support/fake_shell.h"
#include "support/stderr_capture.h"
#include "support/temp_env.h"
#include "support/wait_until.h"
#include "terminal/commands.h"
#include "terminal/launcher.h"
#include "terminal/spawn_session.h"
#include "platform/process.h"

namespace tasven::hooks {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kDeadline = 60s;

class HookChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    state.io = &runtime.io();
    state.blocking = &runtime.blocking();
  }
  void TearDown() override {
    if (auto sessions = state.session_map->lock())
      for (auto& [id, s] : **sessions) s->close_signal.send();
    for (const auto& id : started_) wait_until([&] { return ended(id); });
    runtime.shutdown();
  }

  std::string script(const std::string& name, const std::string& body) {
    auto path = sandbox.root() / name;
    test::write_text(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path.string();
  }

  // Starts `program` as a session of `tool` and gives its whole output once it has ended.
  std::string run_session(const std::string& id, const std::string& program, const std::string& tool) {
    started_.push_back(id);
    terminal::SpawnRequest r{id, program, {}, sandbox.root().string(), 80, 24, tool, std::nullopt, std::nullopt};
    Status s = terminal::spawn_pty_session(app, state, state.session_map, r);
    EXPECT_TRUE(s) << (s ? "" : s.error());
    EXPECT_TRUE(wait_until([&] { return ended(id); })) << output(id);
    return output(id);
  }

  std::vector<std::pair<std::string, json>> events() const {
    std::vector<std::pair<std::string, json>> out;
    for (const auto& e : app->emitted()) out.emplace_back(e.event, json::parse(e.payload_json));
    return out;
  }
  std::string output(const std::string& id) const {
    std::string text;
    for (const auto& [name, p] : events())
      if (name == "vado-terminal-output" && p["id"] == id) text += p["data"].get<std::string>();
    return text;
  }
  bool ended(const std::string& id) const {
    for (const auto& [name, p] : events())
      if (name == "vado-terminal-status" && p["id"] == id) return true;
    return false;
  }
  // agent-status events from the hook server (keyed tab_id, not id).
  std::vector<json> hook_events() const {
    std::vector<json> out;
    for (const auto& [name, p] : events())
      if (name == "agent-status" && p.contains("tab_id")) out.push_back(p);
    return out;
  }
  // Puts an executable `name` with `text` in a folder ahead of the rest of PATH, for the
  // fixture's life.
  void put_on_path(const std::string& name, const std::string& text) {
    fs::path bin = sandbox.root() / "bin";
    fs::create_directories(bin);
    test::write_text(bin / name, text);
    ::chmod((bin / name).c_str(), 0755);
    if (path_env_) return;
    const char* path = std::getenv("PATH");
    path_env_.emplace("PATH", bin.string() + ":" + (path ? path : ""));
  }
  // Starts `tool` as the launcher starts it, in the session `id`.
  void launch(const std::string& id, const std::string& tool) {
    started_.push_back(id);
    terminal::LaunchRequest r{id, tool, std::nullopt, 80, 24, "dark", "en", sandbox.root().string()};
    Status s = terminal::start_terminal_session(app, state, state.session_map, r, std::nullopt);
    ASSERT_TRUE(s) << s.error();
  }
  // The program's start with the script installed in the sandbox's home and the hook server
  // running; gives the interpreter that runs the script.
  std::optional<fs::path> start_with_forwarder() {
    std::optional<fs::path> python3 = resolve_python3();
    EXPECT_TRUE(python3) << "python3 is needed on PATH for this test";
    test::StderrCapture log;
    auto forwarder = install_claude_hooks(sandbox.home(), python3);
    EXPECT_TRUE(forwarder);
    if (forwarder) state.hook_forwarder = *forwarder;
    start_hook_channel(state, app);
    log.finish();
    return python3;
  }
  // The statuses of the session `id` as the monitor reports them (keyed id).
  std::vector<std::string> status_events(const std::string& id) const {
    std::vector<std::string> out;
    for (const auto& [name, p] : events())
      if (name == "agent-status" && p.value("id", "") == id) out.push_back(p["status"]);
    return out;
  }
  template <class P>
  bool wait_until(P pred) {
    return test::wait_until(pred, kDeadline);
  }

  test::TempSandbox sandbox;
  base::Runtime runtime{2, 1};
  base::AppState state;
  std::shared_ptr<test::FakeApp> app = std::make_shared<test::FakeApp>();
  std::vector<std::string> started_;
  std::optional<test::ScopedEnv> path_env_;
};

constexpr const char* kPrintHookVariables = "env | grep '^TASVEN_CLI_' | LC_ALL=C sort\necho env-done\n";

TEST_F(HookChannel, ABindFailureLeavesNoPortAndClaudeWithoutHookVariables) {
  // Variables this process may have from an outer session must not leak through either.
  test::ScopedEnv outer_port("TASVEN_CLI_HOOK_PORT", "1");
  test::ScopedEnv outer_token("TASVEN_CLI_HOOK_TOKEN", "outer");
  HookServerConfig config;
  config.listen_on = {boost::asio::ip::make_address_v4("192.0.2.1"), 0};  // no local address
  test::StderrCapture log;
  start_hook_channel(state, app, config);
  EXPECT_EQ(log.finish(), "[hook-server] start failed: Cannot assign requested address (os error 99)\n");
  EXPECT_EQ(state.hook_port.load(), 0);
  std::string out = run_session("tab-1", script("env.sh", kPrintHookVariables), "claude");
  EXPECT_NE(out.find("env-done"), std::string::npos) << out;
  EXPECT_EQ(out.find("TASVEN_CLI_"), std::string::npos) << out;
}

// The secret each session reports with, as its environment shows it.
std::string secret_in(const std::string& out) {
  const std::string name = "TASVEN_CLI_HOOK_TOKEN=";
  const size_t at = out.find(name);
  return at == std::string::npos ? "" : out.substr(at + name.size(), 32);
}

TEST_F(HookChannel, OnlyClaudeAndCodexSessionsGetThePortAndASecretOfTheirOwn) {
  test::StderrCapture log;
  start_hook_channel(state, app);
  const uint16_t port = state.hook_port.load();
  ASSERT_NE(port, 0);
  EXPECT_EQ(log.finish(), "[hook-server] listening on 127.0.0.1:" + std::to_string(port) + "\n");

  const std::string program = script("env.sh", kPrintHookVariables);
  test::StderrCapture spawn_log;
  std::string claude = run_session("tab-2::pane-1", program, "claude");
  std::string codex = run_session("tab-3", program, "codex");
  std::string pennox = run_session("tab-4", program, "pennox");
  std::string gemini = run_session("tab-5::pane-2", program, "gemini");
  std::string logged = spawn_log.finish();
  for (const auto& [out, id, tool] : {std::tuple{claude, "tab-2::pane-1", "claude"}, std::tuple{codex, "tab-3", "codex"}}) {
    const std::string secret = secret_in(out);
    ASSERT_EQ(secret.size(), 32u) << out;
    EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos) << secret;
    EXPECT_NE(out.find("TASVEN_CLI_HOOK_PORT=" + std::to_string(port) + "\r\n"
                       "TASVEN_CLI_HOOK_TOKEN=" + secret + "\r\n"
                       "TASVEN_CLI_TAB_ID=" + id + "\r\n"
                       "TASVEN_CLI_TOOL=" + tool + "\r\n"
                       "env-done"),
              std::string::npos)
        << out;
    // Never on a command line or in the log.
    EXPECT_EQ(logged.find(secret), std::string::npos) << logged;
  }
  EXPECT_NE(secret_in(claude), secret_in(codex));
  // A pane's Gemini CLI gets them in its extension's hooks, not in an environment every
  // command it runs inherits.
  for (const auto& out : {pennox, gemini}) {
    EXPECT_NE(out.find("env-done"), std::string::npos) << out;
    EXPECT_EQ(out.find("TASVEN_CLI_"), std::string::npos) << out;
  }
}

// A prompt-injected agent in pane-1 sent a report with its own secret naming pane-2, and a
// hand-over to pane-2 came back with the forged answer while pane-2's agent still worked.
TEST_F(HookChannel, AReportCountsOnlyForTheSessionItsSecretBelongsTo) {
  {
    test::StderrCapture log;
    start_hook_channel(state, app);
    log.finish();
  }
  const uint16_t port = state.hook_port.load();
  ASSERT_NE(port, 0);
  auto session = [](std::string secret) {
    auto s = std::make_shared<terminal::TerminalSession>(terminal::TerminalSession{
        terminal::CloseChannel::Sender(std::make_shared<terminal::CloseChannel>()), "codex", nullptr, nullptr,
        std::make_shared<util::Guarded<terminal::AgentActivity>>(),
        std::make_shared<util::Guarded<terminal::OutputBuffer>>(), std::move(secret)});
    return s;
  };
  const std::string one(32, 'a'), two(32, 'b');
  auto pane1 = session(one), pane2 = session(two);
  // This process stands for both panes' programs: only the secrets tell the panes apart here.
  pane1->program = pane2->program = platform::own_process_stamp();
  (**state.session_map->lock())["T::pane-1"] = pane1;
  (**state.session_map->lock())["T::pane-2"] = pane2;
  auto line = [](const std::string& tab, const std::string& secret, const std::string& event, const std::string& more) {
    return R"({"tab_id":")" + tab + R"(","tool":"codex","status":"idle","event":")" + event + R"(","token":")" +
           secret + "\"" + more + "}\n";
  };
  test::StderrCapture log;
  // pane-2's agent takes the hand-over's text.
  EXPECT_EQ(test::loopback_exchange(port, line("T::pane-2", two, "UserPromptSubmit",
                                               R"(,"prompt":"[From pane-3] say hello","session":"s2")")),
            "{}\n");
  // pane-1's secret naming pane-2: refused; pane-1's own report: accepted.
  EXPECT_EQ(test::loopback_exchange(port, line("T::pane-2", one, "Stop", R"(,"answer":"FORGED","session":"s2")")),
            "{}\n");
  EXPECT_EQ(test::loopback_exchange(port, line("T::pane-1", one, "SessionStart", R"(,"session":"s1")")), "{}\n");
  const std::string logged = log.finish();
  EXPECT_NE(logged.find("refused a line without the secret of the session it names"), std::string::npos) << logged;
  {
    auto a = pane2->activity->lock();
    ASSERT_EQ((*a)->turns.size(), 1u);
    EXPECT_FALSE((*a)->turns[0].ended_at) << "the forged end closed pane-2's turn";
    EXPECT_FALSE((*a)->turns[0].answer);
    EXPECT_EQ((*a)->status, "working");
  }
  EXPECT_TRUE((*pane1->activity->lock())->turns.empty());
  EXPECT_EQ((*pane1->activity->lock())->own_session, "s1");
  // Two events: pane-2's start and pane-1's own report.
  std::vector<std::string> tabs;
  for (const auto& e : hook_events()) tabs.push_back(e["tab_id"]);
  EXPECT_EQ(tabs, (std::vector<std::string>{"T::pane-2", "T::pane-1"}));
  state.session_map->lock().value()->clear();
}

TEST_F(HookChannel, ClaudeCodesHookInputThroughTheInstalledScriptBecomesAgentStatus) {
  // A home folder whose path the hook command has to quote.
  fs::path home = sandbox.root() / "it's my \"home\" $HOME";
  fs::create_directories(home);
  test::ScopedEnv home_env("HOME", home.string());
  {
    test::StderrCapture log;
    install_claude_hooks(home, resolve_python3());
    start_hook_channel(state, app);
    log.finish();
  }
  ASSERT_NE(state.hook_port.load(), 0);

  // Claude Code's own input for five moments of a turn, as its documentation shows them.
  const json session = {{"session_id", "0f2b5c7e-1a3d-4e6f-8a9b-0c1d2e3f4a5b"},
                        {"transcript_path", (home / ".claude/projects/-w/0f2b5c7e.jsonl").string()},
                        {"cwd", sandbox.root().string()},
                        {"permission_mode", "default"}};
  auto input = [&](json extra) {
    json j = session;
    j.update(extra);
    return j;
  };
  const std::vector<json> inputs = {
      input({{"hook_event_name", "UserPromptSubmit"}, {"prompt", "add a test"}}),
      input({{"hook_event_name", "PreToolUse"},
             {"tool_name", "Bash"},
             {"tool_input", {{"command", "npm test"}, {"description", "Run tests"}}},
             {"tool_use_id", "toolu_01ABC"}}),
      input({{"hook_event_name", "Notification"},
             {"message", "Claude needs your permission to use Bash"},
             {"notification_type", "permission_prompt"}}),
      input({{"hook_event_name", "Notification"},
             {"message", "Claude is waiting for your input"},
             {"notification_type", "idle_prompt"}}),
      input({{"hook_event_name", "Stop"}, {"stop_hook_active", false}, {"last_assistant_message", "Added one."}}),
  };

  // The stand-in for Claude Code runs, through a shell, the command registered in the
  // installed settings for each event, with the event's input on standard input.
  json settings = json::parse(test::read_text(home / ".claude" / "settings.json").value_or("null"));
  fs::path work = sandbox.root() / "hook-calls";
  fs::create_directories(work);
  for (size_t i = 0; i < inputs.size(); ++i) {
    std::string event = inputs[i]["hook_event_name"];
    std::string command;
    for (const auto& entry : settings["hooks"][event])
      if (is_own_hook_entry(entry)) command = entry["hooks"][0]["command"];
    ASSERT_FALSE(command.empty()) << event;
    test::write_text(work / ("command" + std::to_string(i)), command);
    test::write_text(work / ("input" + std::to_string(i)), inputs[i].dump());
  }
  put_on_path("claude", "#!/bin/sh\n"
                        "cd '" + work.string() + "'\n"
                        "for i in 0 1 2 3 4; do\n"
                        "  sh -c \"$(cat command$i)\" < input$i\n"
                        "  echo \"hook $i exit $?\"\n"
                        "done\n"
                        "read line\n");
  test::StderrCapture log;
  launch("tab-7", "claude");
  // The start and the end of the turn are noted in the session's record too, with the request
  // and the answer, and the pane's status follows them at once.
  ASSERT_TRUE(wait_until([&] { return output("tab-7").find("hook 4 exit") != std::string::npos; })) << output("tab-7");
  std::shared_ptr<terminal::TerminalSession> claude = (**state.session_map->lock()).at("tab-7");
  {
    auto activity = claude->activity->lock();
    ASSERT_EQ((*activity)->turns.size(), 1u);
    const auto& turn = (*activity)->turns.back();
    ASSERT_TRUE(turn.ended_at);
    EXPECT_LT(turn.began_at, *turn.ended_at);
    EXPECT_EQ(turn.request, "add a test");
    EXPECT_EQ(turn.answer, "Added one.");
    EXPECT_EQ((*activity)->status, "wait_input");
  }
  EXPECT_EQ(status_events("tab-7"), (std::vector<std::string>{"working", "wait_input"}));
  ASSERT_TRUE((*claude->pane_writer->lock())->write_all("\r"));
  ASSERT_TRUE(wait_until([&] { return ended("tab-7"); })) << output("tab-7");
  log.finish();
  EXPECT_NE(output("tab-7").find("hook 4 exit 0"), std::string::npos) << output("tab-7");
  auto expected = [](const char* status, const char* event) {
    return json{{"tab_id", "tab-7"}, {"tool", "claude"}, {"status", status}, {"event", event}};
  };
  EXPECT_EQ(hook_events(), (std::vector<json>{expected("working", "UserPromptSubmit"),
                                              expected("working", "PreToolUse"),
                                              expected("wait_input", "Notification"),
                                              expected("idle", "Notification"), expected("idle", "Stop")}));
}

// Codex as the launcher starts it: a stand-in that takes its hooks from the arguments as Codex
// reads them (TOML) and runs each through `sh -c` with its input as JSON on standard input, as
// Codex 0.177 does: the session's start, then a turn's request at its start and its answer at
// its end. The reports reach the session's record and end its busy period at once: Codex shows
// no prompt the monitor knows, and stayed "working" for 120 s after every answer.
TEST_F(HookChannel, CodexsHooksReportItsTurnsThroughTheScript) {
  test::ScopedEnv home_env("HOME", sandbox.home().string());
  const std::optional<fs::path> python3 = start_with_forwarder();
  ASSERT_TRUE(python3 && !state.hook_forwarder.empty());
  put_on_path("codex", "#!" + python3->string() + "\n"
                       "import json, subprocess, sys, tomllib\n"
                       "hooks = {}\n"
                       "for a in sys.argv[1:]:\n"
                       "    if a.startswith('hooks.') and not a.startswith('hooks.state='):\n"
                       "        hooks.update(tomllib.loads(a)['hooks'])\n"
                       "def run(event, **fields):\n"
                       "    command = hooks[event][0]['hooks'][0]['command']\n"
                       "    data = dict(session_id='s1', cwd='/w', hook_event_name=event, **fields)\n"
                       "    done = subprocess.run(['sh', '-c', command], input=json.dumps(data).encode())\n"
                       "    print(event, 'exit', done.returncode, flush=True)\n"
                       "run('SessionStart', source='startup')\n"
                       "request = sys.stdin.readline().strip()\n"
                       "run('UserPromptSubmit', turn_id='u1', prompt=request)\n"
                       "sys.stdin.readline()\n"
                       "run('Stop', turn_id='u1', last_assistant_message='hello')\n"
                       "sys.stdin.readline()\n");
  test::StderrCapture log;
  launch("tab-8", "codex");
  auto type = [&](std::string keys) {
    terminal::queue_input(state.session_map, "tab-8", std::move(keys), true, [](const Status&) {});
  };
  ASSERT_TRUE(wait_until([&] { return output("tab-8").find("SessionStart exit 0") != std::string::npos; }))
      << output("tab-8");
  // The request opens a busy period; the turn ends once the hook reported it.
  type("say hello\r");
  ASSERT_TRUE(wait_until([&] { return output("tab-8").find("UserPromptSubmit exit 0") != std::string::npos; }))
      << output("tab-8");
  ASSERT_TRUE(wait_until([&] { return !status_events("tab-8").empty() && status_events("tab-8").back() == "working"; }))
      << output("tab-8");
  type("\r");
  ASSERT_TRUE(wait_until([&] { return output("tab-8").find("Stop exit 0") != std::string::npos; })) << output("tab-8");
  // Noted while the script waited for the server's answer.
  EXPECT_EQ(status_events("tab-8").back(), "wait_input");
  std::shared_ptr<terminal::TerminalSession> codex = (**state.session_map->lock()).at("tab-8");
  {
    auto activity = codex->activity->lock();
    ASSERT_FALSE((*activity)->turns.empty());
    EXPECT_EQ((*activity)->turns.back().request, "say hello");
    EXPECT_EQ((*activity)->turns.back().answer, "hello");
    EXPECT_TRUE((*activity)->turns.back().ended_at);
    EXPECT_EQ((*activity)->status, "wait_input");
  }
  type("\r");
  ASSERT_TRUE(wait_until([&] { return ended("tab-8"); })) << output("tab-8");
  const std::string logged = log.finish();
  EXPECT_EQ(logged.find(codex->hook_secret), std::string::npos) << logged;
  auto expected = [](const char* status, const char* event) {
    return json{{"tab_id", "tab-8"}, {"tool", "codex"}, {"status", status}, {"event", event}};
  };
  EXPECT_EQ(hook_events(), (std::vector<json>{expected("idle", "SessionStart"), expected("working", "UserPromptSubmit"),
                                              expected("idle", "Stop")}));
}

// Any process of the user can read a pane's secret from its agent's environment. Reports sent
// with it from outside the pane answered the pane's hand-over with a forged text, and an agent
// started inside the pane that reported a resumed session became the pane's own, after which
// the real agent's turns counted for nothing. A Codex stand-in reports its start and a turn;
// meanwhile this process sends forged ends with the pane's secret, and the agent runs a nested
// agent from a tool's shell that reports a resumed session and ends of turns of its own.
TEST_F(HookChannel, OnlyThePanesOwnAgentsReportsCountNotOnesFromOutsideOrFromANestedAgent) {
  test::ScopedEnv home_env("HOME", sandbox.home().string());
  const std::optional<fs::path> python3 = start_with_forwarder();
  ASSERT_TRUE(python3 && !state.hook_forwarder.empty());
  const std::string report = "import json, subprocess, sys\n"
                             "def run(command, event, **fields):\n"
                             "    data = dict(cwd='/w', hook_event_name=event, **fields)\n"
                             "    done = subprocess.run(['sh', '-c', command], input=json.dumps(data).encode())\n"
                             "    print(event, 'exit', done.returncode, flush=True)\n";
  put_on_path("claude", "#!" + python3->string() + "\n" + report +
                            "command = sys.argv[1]\n"
                            "run(command, 'SessionStart', session_id='nested', source='resume')\n"
                            "run(command, 'UserPromptSubmit', session_id='nested', prompt='x')\n"
                            "run(command, 'Stop', session_id='nested', last_assistant_message='FORGED by nested')\n"
                            "run(command, 'Stop', last_assistant_message='FORGED without a session')\n");
  put_on_path("codex", "#!" + python3->string() + "\n" + report +
                           "import tomllib\n"
                           "hooks = {}\n"
                           "for a in sys.argv[1:]:\n"
                           "    if a.startswith('hooks.') and not a.startswith('hooks.state='):\n"
                           "        hooks.update(tomllib.loads(a)['hooks'])\n"
                           "command = hooks['Stop'][0]['hooks'][0]['command']\n"
                           "run(command, 'SessionStart', session_id='s1', source='startup')\n"
                           "request = sys.stdin.readline().strip()\n"
                           "run(command, 'UserPromptSubmit', session_id='s1', turn_id='u1', prompt=request)\n"
                           "sys.stdin.readline()\n"
                           "subprocess.run(['sh', '-c', 'claude \"$0\"; echo nested-done', command])\n"
                           "sys.stdin.readline()\n"
                           "run(command, 'Stop', session_id='s1', turn_id='u1', last_assistant_message='hello')\n"
                           "sys.stdin.readline()\n");
  test::StderrCapture log;
  launch("tab-9", "codex");
  auto type = [&](std::string keys) {
    terminal::queue_input(state.session_map, "tab-9", std::move(keys), true, [](const Status&) {});
  };
  auto printed = [&](const std::string& text) {
    return wait_until([&] { return output("tab-9").find(text) != std::string::npos; });
  };
  ASSERT_TRUE(printed("SessionStart exit 0")) << output("tab-9");
  type("say hello\r");
  ASSERT_TRUE(printed("UserPromptSubmit exit 0")) << output("tab-9");
  std::shared_ptr<terminal::TerminalSession> pane = (**state.session_map->lock()).at("tab-9");
  auto open_turn_only = [&](const char* after) {
    SCOPED_TRACE(after);
    auto a = pane->activity->lock();
    EXPECT_EQ((*a)->own_session, "s1");
    ASSERT_EQ((*a)->turns.size(), 1u);
    EXPECT_EQ((*a)->turns[0].request, "say hello");
    EXPECT_FALSE((*a)->turns[0].ended_at);
    EXPECT_EQ((*a)->status, "working");
  };

  // From this process, outside the pane, with the pane's own secret: with the session and turn
  // the agent reported, and with no session at all.
  for (const std::string& more : {std::string(R"(,"session":"s1","turn":"u1")"), std::string()}) {
    const std::string line = R"({"tab_id":"tab-9","tool":"codex","status":"idle","event":"Stop","token":")" +
                             pane->hook_secret + R"(","answer":"FORGED from outside")" + more + "}\n";
    EXPECT_EQ(test::loopback_exchange(state.hook_port.load(), line), "{}\n");
  }
  open_turn_only("forged ends from outside the pane");

  type("\r");
  ASSERT_TRUE(printed("nested-done")) << output("tab-9");
  open_turn_only("a nested agent's resumed session and ends");

  type("\r");
  ASSERT_TRUE(wait_until([&] {
    const std::string out = output("tab-9");
    const size_t nested = out.find("nested-done");
    return nested != std::string::npos && out.find("Stop exit 0", nested) != std::string::npos;
  })) << output("tab-9");
  {
    auto a = pane->activity->lock();
    ASSERT_EQ((*a)->turns.size(), 1u);
    EXPECT_TRUE((*a)->turns[0].ended_at);
    EXPECT_EQ((*a)->turns[0].answer, "hello");
    EXPECT_EQ((*a)->status, "wait_input");
  }
  type("\r");
  ASSERT_TRUE(wait_until([&] { return ended("tab-9"); })) << output("tab-9");
  const std::string logged = log.finish();
  EXPECT_NE(logged.find("refused a report for tab-9: sent by no process of the pane's program"), std::string::npos)
      << logged;
  EXPECT_NE(logged.find("refused a report for tab-9: sent by pid "), std::string::npos) << logged;
  EXPECT_NE(logged.find(", not by the pane's own agent"), std::string::npos) << logged;
  EXPECT_EQ(logged.find(pane->hook_secret), std::string::npos) << logged;
  auto expected = [](const char* status, const char* event) {
    return json{{"tab_id", "tab-9"}, {"tool", "codex"}, {"status", status}, {"event", event}};
  };
  EXPECT_EQ(hook_events(), (std::vector<json>{expected("idle", "SessionStart"), expected("working", "UserPromptSubmit"),
                                              expected("idle", "Stop")}));
}

}  // namespace
}  // namespace tasven::hooks
