// The forwarder script itself, run as the agents run it, against a small listener that
// records what arrives.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <algorithm>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "hook_installer/hook_installer.h"
#include "platform/spawn.h"
#include "support/stderr_capture.h"
#include "support/temp_env.h"
#include "support/wait_until.h"

namespace tasven::hooks {
namespace {

using nlohmann::ordered_json;

// Accepts connections on 127.0.0.1 and records the first line of each; answers "{}\n"
// unless told to stay silent, in which case it holds the connection until the client goes.
class TestListener {
 public:
  enum class Mode { Answer, Silent };
  explicit TestListener(Mode mode = Mode::Answer) : mode_(mode) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen: " << errno;
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~TestListener() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  uint16_t port() const { return port_; }
  std::vector<std::string> lines() const {
    std::lock_guard g(m_);
    return lines_;
  }

 private:
  // Polls so that the destructor can end the thread.
  bool wait_readable(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }
  void run() {
    while (wait_readable(fd_)) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      // Read as the hook server reads, in chunks: a line of a few hundred KiB read a byte at a
      // time took longer than the script waits to send it.
      std::string line;
      char chunk[8192];
      ssize_t n = 0;
      while (line.find('\n') == std::string::npos && wait_readable(c) && (n = ::recv(c, chunk, sizeof chunk, 0)) > 0)
        line.append(chunk, static_cast<size_t>(n));
      line.resize(std::min(line.size(), line.find('\n')));
      {
        std::lock_guard g(m_);
        lines_.push_back(line);
      }
      if (mode_ == Mode::Answer) {
        ::send(c, "{}\n", 3, MSG_NOSIGNAL);
      } else {
        while (wait_readable(c) && ::recv(c, chunk, sizeof chunk, 0) > 0) {
        }
      }
      ::close(c);
    }
  }

  Mode mode_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex m_;
  std::vector<std::string> lines_;
};

constexpr const char* kToken = "8c3f2a9e0d1b4c5a6f7e8d9c0b1a2f3e";

struct ScriptRun {
  int exit_code = -1;
  std::string out, err;
};

class ForwarderScript : public ::testing::Test {
 protected:
  void SetUp() override {
    python3 = resolve_python3();
    ASSERT_TRUE(python3) << "python3 is needed on PATH for these tests (scripts/install-deps.sh installs it)";
    script = sandbox.home() / "tasven-cli-hook.py";
    test::write_text(script, std::string(kForwarderScript));
  }

  // The environment of a claude session started by the program, with changes.
  std::vector<std::string> session_env(uint16_t port) const {
    const char* path = std::getenv("PATH");
    return {"PATH=" + std::string(path ? path : ""), "HOME=" + sandbox.home().string(),
            "TASVEN_CLI_TAB_ID=tab-4::pane-2", "TASVEN_CLI_HOOK_PORT=" + std::to_string(port),
            "TASVEN_CLI_TOOL=claude", std::string("TASVEN_CLI_HOOK_TOKEN=") + kToken};
  }

  // `args` after the script's path: Codex's notify passes the turn as the last one.
  ScriptRun run(const std::string& input, const std::vector<std::string>& env,
                const std::vector<std::string>& args = {}) {
    platform::SpawnOptions o;
    o.argv = forwarder_argv(script, python3);  // as the agents run it
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = env;
    o.in = o.out = o.err = platform::Stdio::Pipe;
    auto child = platform::spawn_process(o);
    ScriptRun r;
    if (!child) {
      ADD_FAILURE() << child.error();
      return r;
    }
    size_t sent = 0;
    while (sent < input.size()) {
      ssize_t n = ::write(child->in_fd, input.data() + sent, input.size() - sent);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    ::close(child->in_fd);
    std::string err;
    std::thread err_reader([&] { err = test::read_all(child->err_fd); });
    r.out = test::read_all(child->out_fd);
    err_reader.join();
    ::close(child->out_fd);
    ::close(child->err_fd);
    r.err = err;
    auto status = platform::wait_process(child->pid);
    r.exit_code = status ? *status : -1;
    return r;
  }

  // Runs the cases side by side: an interpreter start can take a second or more (a version
  // manager's wrapper, for one), and the cases do not depend on each other.
  template <class F>
  std::vector<ScriptRun> run_all(size_t count, F one) {
    std::vector<ScriptRun> runs(count);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < count; ++i) threads.emplace_back([&, i] { runs[i] = one(i); });
    for (auto& t : threads) t.join();
    return runs;
  }

  test::TempSandbox sandbox;
  std::optional<fs::path> python3;
  fs::path script;
};

// `base` with the members of `extra` added or replaced.
std::string merged(ordered_json base, const ordered_json& extra) {
  for (const auto& [k, v] : extra.items()) base[k] = v;
  return base.dump();
}

// Hook input as Claude Code documents it: every event carries the session fields.
std::string hook_input(const ordered_json& extra) {
  return merged({{"session_id", "0f2b5c7e-1a3d-4e6f-8a9b-0c1d2e3f4a5b"},
                 {"transcript_path", "/home/u/.claude/projects/-home-u-app/0f2b5c7e.jsonl"},
                 {"cwd", "/home/u/app"},
                 {"permission_mode", "default"}},
                extra);
}

TEST_F(ForwarderScript, SendsTheStatusOfEachEvent) {
  struct Case {
    const char* name;
    ordered_json input;
    std::optional<std::string> status;  // none: nothing is sent
    std::string event;
    ordered_json texts = ordered_json::object();  // the request and the answer sent with it
  } cases[] = {
      {"prompt submitted", {{"hook_event_name", "UserPromptSubmit"}, {"prompt", "fix the bug"}}, "working",
       "UserPromptSubmit", {{"prompt", "fix the bug"}}},
      {"tool about to run",
       {{"hook_event_name", "PreToolUse"}, {"tool_name", "Bash"}, {"tool_input", {{"command", "ls"}}},
        {"tool_use_id", "toolu_01"}},
       "working", "PreToolUse"},
      {"tool done", {{"hook_event_name", "PostToolUse"}, {"tool_name", "Write"}, {"tool_response", {{"ok", true}}}},
       "working", "PostToolUse"},
      // Claude Code 2.1 gives the turn's last message to its Stop hook.
      {"turn ended",
       {{"hook_event_name", "Stop"}, {"stop_hook_active", false}, {"last_assistant_message", "Fixed.\nSee x.c"}},
       "idle", "Stop", {{"answer", "Fixed.\nSee x.c"}}},
      {"turn ended, no message", {{"hook_event_name", "Stop"}, {"stop_hook_active", false}}, "idle", "Stop"},
      {"turn failed", {{"hook_event_name", "StopFailure"}}, "idle", "StopFailure"},
      {"a message that is not a text", {{"hook_event_name", "Stop"}, {"last_assistant_message", {{"text", "x"}}}},
       "idle", "Stop"},
      {"permission asked",
       {{"hook_event_name", "Notification"}, {"message", "Claude needs your permission to use Bash"},
        {"notification_type", "permission_prompt"}},
       "wait_input", "Notification"},
      {"waiting for input",
       {{"hook_event_name", "Notification"}, {"message", "Claude is waiting for your input"},
        {"notification_type", "idle_prompt"}},
       "idle", "Notification"},
      {"type member", {{"hook_event_name", "Notification"}, {"type", "permission_prompt"}}, "wait_input",
       "Notification"},
      {"nested notification type", {{"hook_event_name", "Notification"}, {"notification", {{"type", "idle_prompt"}}}},
       "idle", "Notification"},
      {"first non-empty type wins",
       {{"hook_event_name", "Notification"}, {"notification_type", ""}, {"type", "idle_prompt"},
        {"notification", {{"type", "permission_prompt"}}}},
       "idle", "Notification"},
      {"other notification type", {{"hook_event_name", "Notification"}, {"notification_type", "auth_success"}},
       std::nullopt, ""},
      {"notification without a type", {{"hook_event_name", "Notification"}, {"message", "hello"}}, std::nullopt, ""},
      {"any other event", {{"hook_event_name", "SessionStart"}, {"source", "resume"}}, "working", "SessionStart"},
      {"no event name", {{"message", "?"}}, "working", ""},
      {"event name not a text", {{"hook_event_name", 7}}, "working", ""},
      // Gemini CLI 0.61's hook input: the request at the start of a turn, both at its end.
      {"gemini: a turn begins", {{"hook_event_name", "BeforeAgent"}, {"prompt", "say hello"}}, "working",
       "BeforeAgent", {{"prompt", "say hello"}}},
      {"gemini: the turn ends",
       {{"hook_event_name", "AfterAgent"}, {"prompt", "say hello"}, {"prompt_response", "hello \u2726"},
        {"stop_hook_active", false}},
       "idle", "AfterAgent", {{"prompt", "say hello"}, {"answer", "hello \u2726"}}},
      {"a lone surrogate in a text becomes a question mark", {{"hook_event_name", "BeforeAgent"}},
       "working", "BeforeAgent", {{"prompt", "?ab"}}},
  };
  constexpr size_t kCases = std::size(cases);
  std::vector<std::unique_ptr<TestListener>> listeners;
  for (size_t i = 0; i < kCases; ++i) listeners.push_back(std::make_unique<TestListener>());
  std::vector<ScriptRun> runs = run_all(kCases, [&](size_t i) {
    std::string input = hook_input(cases[i].input);
    // JSON allows a lone surrogate as an escape; nlohmann will not write one.
    if (i + 1 == kCases) input.insert(input.size() - 1, R"(,"prompt":"\ud800ab")");
    return run(input, session_env(listeners[i]->port()));
  });
  for (size_t i = 0; i < kCases; ++i) {
    const Case& c = cases[i];
    const ScriptRun& r = runs[i];
    const TestListener& listener = *listeners[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    auto lines = listener.lines();
    if (!c.status) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    ordered_json expected = {{"tab_id", "tab-4::pane-2"},
                             {"tool", "claude"},
                             {"status", *c.status},
                             {"event", c.event},
                             {"token", kToken}};
    for (const auto& [k, v] : c.texts.items()) expected[k] = v;
    EXPECT_EQ(ordered_json::parse(lines[0]), expected) << lines[0];
  }
}

// Codex runs its `notify` program at the end of every turn with the turn as JSON in the last
// argument (Codex 0.177: type, thread-id, turn-id, cwd, client, input-messages,
// last-assistant-message).
std::string codex_turn(const ordered_json& extra) {
  return merged({{"type", "agent-turn-complete"},
                 {"thread-id", "01a2801c-2245-7840-8020-7e1067d336c8"},
                 {"turn-id", "01a2801c-2387-7e93-820e-0c75f46cc6b3"},
                 {"cwd", "/home/u/work"},
                 {"client", "codex-tui"}},
                extra);
}

TEST_F(ForwarderScript, SendsTheEndOfEachCodexTurnWithItsRequestAndAnswer) {
  const std::string title_request =
      "Generate a concise, single-line task title of at most 36 characters and under five words where possible. "
      "Do not answer the request.\n\nUser prompt:\nsay hello 5";
  struct Case {
    const char* name;
    std::string argument;
    std::optional<ordered_json> texts;  // none: nothing is sent
  } cases[] = {
      {"a turn", codex_turn({{"input-messages", {"say hello 5"}}, {"last-assistant-message", "hello 5"}}),
       ordered_json{{"prompt", "say hello 5"}, {"answer", "hello 5"}}},
      // Every request of the conversation so far comes with each turn: the turn's own is the last.
      {"a later turn",
       codex_turn({{"input-messages", {"say hello 5", "say hello 6"}}, {"last-assistant-message", "hello 6"}}),
       ordered_json{{"prompt", "say hello 6"}, {"answer", "hello 6"}}},
      {"no last message", codex_turn({{"input-messages", {"run it"}}, {"last-assistant-message", nullptr}}),
       ordered_json{{"prompt", "run it"}}},
      {"no requests", codex_turn({{"input-messages", ordered_json::array()}}), ordered_json::object()},
      // Codex asks for the session's title beside its first turn, and reports that turn too.
      {"the title Codex asks for itself",
       codex_turn({{"input-messages", {title_request}}, {"last-assistant-message", "Say hello"}}), std::nullopt},
      {"a request that only mentions a title",
       codex_turn({{"input-messages", {"say hello 5", title_request}}, {"last-assistant-message", "ok"}}),
       ordered_json{{"prompt", title_request}, {"answer", "ok"}}},
      {"another kind of notification", R"({"type":"approval-requested"})", std::nullopt},
      {"not JSON", "agent-turn-complete", std::nullopt},
  };
  constexpr size_t kCases = std::size(cases);
  std::vector<std::unique_ptr<TestListener>> listeners;
  for (size_t i = 0; i < kCases; ++i) listeners.push_back(std::make_unique<TestListener>());
  std::vector<ScriptRun> runs = run_all(kCases, [&](size_t i) {
    auto env = session_env(listeners[i]->port());
    std::replace(env.begin(), env.end(), std::string("TASVEN_CLI_TOOL=claude"), std::string("TASVEN_CLI_TOOL=codex"));
    return run("", env, {cases[i].argument});
  });
  for (size_t i = 0; i < kCases; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(runs[i].exit_code, 0);
    EXPECT_EQ(runs[i].out + runs[i].err, "");
    auto lines = listeners[i]->lines();
    if (!c.texts) {
      EXPECT_TRUE(lines.empty()) << lines[0];
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    ordered_json expected = {{"tab_id", "tab-4::pane-2"},
                             {"tool", "codex"},
                             {"status", "idle"},
                             {"event", "agent-turn-complete"},
                             {"token", kToken}};
    for (const auto& [k, v] : c.texts->items()) expected[k] = v;
    EXPECT_EQ(ordered_json::parse(lines[0]), expected) << lines[0];
  }
}

TEST_F(ForwarderScript, SendsTheLast64KiBOfALongText) {
  // 3-byte characters, so that the cut at 64 KiB falls inside one; then a tail to recognise.
  const std::string answer = std::string(1000, 'a') + [] {
    std::string s;
    for (int i = 0; i < 30000; ++i) s += "\u2726";
    return s;
  }() + "\nthe end";
  const std::string prompt(100 * 1024, 'p');
  TestListener listener;
  ScriptRun r = run(hook_input({{"hook_event_name", "AfterAgent"}, {"prompt", prompt}, {"prompt_response", answer}}),
                    session_env(listener.port()));
  EXPECT_EQ(r.exit_code, 0);
  ASSERT_EQ(listener.lines().size(), 1u);
  auto line = ordered_json::parse(listener.lines()[0]);
  const std::string sent_prompt = line["prompt"], sent_answer = line["answer"];
  EXPECT_EQ(sent_prompt, std::string(64 * 1024, 'p'));
  // Whole characters only: the one cut at the start is left out.
  EXPECT_EQ(sent_answer.size(), 64 * 1024 - 2);
  EXPECT_EQ(answer.substr(answer.size() - sent_answer.size()), sent_answer);
}

// The session's `notify` setting stands in for the one in the user's Codex configuration:
// the script runs the user's program too, with the same argument, as Codex would have.
TEST_F(ForwarderScript, RunsTheUsersOwnCodexNotifyProgram) {
  const fs::path codex_home = sandbox.root() / "codex-home";
  const fs::path out = sandbox.root() / "notified";
  fs::create_directories(codex_home);
  // The user's program writes its argument and the names of its TASVEN_CLI_ variables.
  const std::string users_program = "notify = [\"/bin/sh\", \"-c\", \"printf '%s' \\\"$1\\\" > " + out.string() +
                                    ".tmp; env | grep -c '^TASVEN_CLI_' >> " + out.string() + ".tmp; mv " +
                                    out.string() + ".tmp " + out.string() + "\", \"sh\"]\n";
  const std::string turn = codex_turn({{"input-messages", {"say hi"}}, {"last-assistant-message", "hi"}});
  auto env_for = [&](uint16_t port) {
    auto env = session_env(port);
    env.push_back("CODEX_HOME=" + codex_home.string());
    return env;
  };
  struct Case {
    const char* name;
    std::string config;  // config.toml; none written when empty
    bool runs;
  } cases[] = {
      {"the user's program", "model = \"gpt\"\n" + users_program, true},
      {"a program that is this script", "notify = [\"python3\", \"/home/u/.tasven-cli/hooks/tasven-cli-hook.py\"]\n",
       false},
      {"no notify setting", "model = \"gpt\"\n", false},
      {"a setting that is not a list of texts", "notify = \"/bin/true\"\n", false},
      {"a file that is not TOML", "notify = [\n", false},
      {"no file", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(codex_home / "config.toml");
    fs::remove(out);
    if (!c.config.empty()) test::write_text(codex_home / "config.toml", c.config);
    TestListener listener;
    ScriptRun r = run("", env_for(listener.port()), {turn});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(listener.lines().size(), 1u);
    if (!c.runs) {
      // The user's program would have run by now: the script waits for nothing, and the
      // program is quick.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_FALSE(fs::exists(out));
      continue;
    }
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(out); }, std::chrono::seconds(20)));
    // The turn as Codex gave it, and none of the session's variables, the token among them.
    EXPECT_EQ(test::read_text(out), turn + "0\n");
  }
  // Also where the script sends nothing.
  fs::remove(out);
  test::write_text(codex_home / "config.toml", users_program);
  auto env = env_for(1);
  std::erase_if(env, [](const std::string& e) { return e.rfind("TASVEN_CLI_TAB_ID=", 0) == 0; });
  EXPECT_EQ(run("", env, {turn}).exit_code, 0);
  EXPECT_TRUE(test::wait_until([&] { return fs::exists(out); }, std::chrono::seconds(20)));
}

TEST_F(ForwarderScript, AToolNameThatIsNotSetIsSentEmpty) {
  TestListener listener;
  auto env = session_env(listener.port());
  std::erase(env, "TASVEN_CLI_TOOL=claude");
  ScriptRun r = run(hook_input({{"hook_event_name", "Stop"}}), env);
  EXPECT_EQ(r.exit_code, 0);
  ASSERT_EQ(listener.lines().size(), 1u);
  EXPECT_EQ(ordered_json::parse(listener.lines()[0])["tool"], "");
}

TEST_F(ForwarderScript, AlwaysExitsWithZeroAndWritesNothing) {
  TestListener silent(TestListener::Mode::Silent);
  uint16_t closed_port = 0;
  {
    TestListener gone;
    closed_port = gone.port();
  }
  TestListener listener;
  const std::string stop = hook_input({{"hook_event_name", "Stop"}});
  auto env_with = [&](std::string_view name, std::optional<std::string> value) {
    auto env = session_env(listener.port());
    std::erase_if(env, [&](const std::string& e) { return e.rfind(std::string(name) + "=", 0) == 0; });
    if (value) env.push_back(std::string(name) + "=" + *value);
    return env;
  };
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> env;
  } cases[] = {
      {"input not JSON", "{not json", session_env(listener.port())},
      {"input empty", "", session_env(listener.port())},
      {"input not UTF-8", "{\"hook_event_name\": \"\xff\xfe\"}", session_env(listener.port())},
      {"input a JSON array", "[1, 2]", session_env(listener.port())},
      {"input a JSON text", "\"Stop\"", session_env(listener.port())},
      {"outside the program: no tab id", stop, env_with("TASVEN_CLI_TAB_ID", std::nullopt)},
      {"empty tab id", stop, env_with("TASVEN_CLI_TAB_ID", "")},
      {"no port", stop, env_with("TASVEN_CLI_HOOK_PORT", std::nullopt)},
      {"no token", stop, env_with("TASVEN_CLI_HOOK_TOKEN", std::nullopt)},
      {"port not a number", stop, env_with("TASVEN_CLI_HOOK_PORT", "http")},
      {"port out of range", stop, env_with("TASVEN_CLI_HOOK_PORT", "99999")},
      {"nothing listening", stop, env_with("TASVEN_CLI_HOOK_PORT", std::to_string(closed_port))},
      {"a server that never answers", stop, env_with("TASVEN_CLI_HOOK_PORT", std::to_string(silent.port()))},
  };
  std::vector<ScriptRun> runs =
      run_all(std::size(cases), [&](size_t i) { return run(cases[i].input, cases[i].env); });
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const ScriptRun& r = runs[i];
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
  EXPECT_TRUE(listener.lines().empty());
  // The silent server did get its line: the script gave up waiting for the answer.
  EXPECT_EQ(silent.lines().size(), 1u);
}

}  // namespace
}  // namespace tasven::hooks
