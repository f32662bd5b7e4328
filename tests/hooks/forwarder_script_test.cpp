// The forwarder script itself, run as the agents run it, against a small listener that
// records what arrives.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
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
#include "support/other_user.h"
#include "support/stderr_capture.h"
#include "support/temp_env.h"
#include "support/wait_until.h"

namespace tasven::hooks {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Accepts connections on 127.0.0.1 and records the first line of each; answers "{}\n"
// unless told to stay silent, in which case it holds the connection until the client goes.
class TestListener {
 public:
  enum class Mode { Answer, Silent };
  // How the listener starts: at once; refusing connections (bound, not listening) for a while;
  // or with its queue of connections full (other clients' connections it does not accept) for
  // a while, as when another account floods the port.
  enum class Start { AtOnce, RefusingFirst, QueueFullFirst };
  explicit TestListener(Mode mode = Mode::Answer, Start start = Start::AtOnce,
                        std::chrono::milliseconds first = std::chrono::milliseconds(0))
      : mode_(mode) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    const bool listening_now = start != Start::RefusingFirst;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        (listening_now && ::listen(fd_, start == Start::QueueFullFirst ? 0 : 16) != 0) ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen: " << errno;
      return;
    }
    port_ = ntohs(addr.sin_port);
    if (start == Start::QueueFullFirst) fill_queue(addr);
    thread_ = std::thread([this, start, first] {
      if (start != Start::AtOnce) std::this_thread::sleep_for(first);
      if (start == Start::RefusingFirst && ::listen(fd_, 16) != 0) ADD_FAILURE() << "cannot listen: " << errno;
      // The other clients go: what they left in the queue is accepted and read as empty.
      for (int c : fillers_) ::close(c);
      fillers_.clear();
      run();
    });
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
  // Connects until the kernel's queue of connections that wait for accept() holds no more: a
  // connection then waits without an answer to its first packet.
  void fill_queue(const sockaddr_in& addr) {
    for (int i = 0; i < 64; ++i) {
      int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      fillers_.push_back(c);
      ::connect(c, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
      pollfd p{c, POLLOUT, 0};
      if (::poll(&p, 1, 100) <= 0) return;  // this one waits: the queue is full
    }
    ADD_FAILURE() << "the queue of connections never filled";
  }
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
      if (line.empty()) {  // one of the connections that filled the queue
        ::close(c);
        continue;
      }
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
  std::vector<int> fillers_;
  mutable std::mutex m_;
  std::vector<std::string> lines_;
};

constexpr const char* kToken = "8c3f2a9e0d1b4c5a6f7e8d9c0b1a2f3e";

struct ScriptRun {
  int exit_code = -1;
  std::string out, err;
};

class ForwarderScript : public ::testing::Test {
 public:
  // A script that exits before it read its input (outside the program, say) closes the pipe
  // the test still writes to: an error for the write, as in the program, not a signal.
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }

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

  ScriptRun run(const std::string& input, const std::vector<std::string>& env) {
    platform::SpawnOptions o;
    o.argv = forwarder_argv(script, python3);  // as the agents run it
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
constexpr const char* kSessionId = "0f2b5c7e-1a3d-4e6f-8a9b-0c1d2e3f4a5b";
std::string hook_input(const ordered_json& extra) {
  return merged({{"session_id", kSessionId},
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
      // The session can take a request: it waits for one.
      {"session started", {{"hook_event_name", "SessionStart"}, {"source", "resume"}}, "idle", "SessionStart",
       {{"source", "resume"}}},
      {"a source that is not a text", {{"hook_event_name", "SessionStart"}, {"source", 3}}, "idle", "SessionStart"},
      {"a source of another event is not sent", {{"hook_event_name", "PreToolUse"}, {"source", "startup"}},
       "working", "PreToolUse"},
      {"any other event", {{"hook_event_name", "SubagentStop"}}, "working", "SubagentStop"},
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
    // Every input holds Claude Code's session id.
    json expected = {{"tab_id", "tab-4::pane-2"}, {"tool", "claude"}, {"status", *c.status},
                     {"event", c.event},          {"token", kToken},   {"session", kSessionId}};
    for (const auto& [k, v] : c.texts.items()) expected[k] = v;
    EXPECT_EQ(json::parse(lines[0]), expected) << lines[0];
  }
}

// Codex's hook input (Codex 0.177): the session's fields, the turn's id within a turn, the
// start's source, the request at a turn's start and the answer at its end.
std::string codex_input(const ordered_json& extra) {
  return merged({{"session_id", "01a281ee-d086-7ca0-ab15-a0fb38b4e1d3"},
                 {"transcript_path", "/home/u/.codex/sessions/2026/12/17/rollout-x.jsonl"},
                 {"cwd", "/home/u/work"},
                 {"model", "gpt-5"},
                 {"permission_mode", "default"}},
                extra);
}

TEST_F(ForwarderScript, SendsCodexsSessionStartAndEachTurnWithItsRequestAnswerAndIds) {
  const std::string turn = "01a281ee-d1c7-7cc3-9faa-869f6d50554a";
  struct Case {
    const char* name;
    ordered_json input;
    std::string status;
    ordered_json sent;  // besides tab_id, tool, status, event, token and session
  } cases[] = {
      {"the session started", {{"hook_event_name", "SessionStart"}, {"source", "startup"}}, "idle",
       {{"source", "startup"}}},
      {"a turn began",
       {{"hook_event_name", "UserPromptSubmit"}, {"turn_id", turn}, {"prompt", "my db password is hunter2"}},
       "working", {{"prompt", "my db password is hunter2"}, {"turn", turn}}},
      {"the turn ended",
       {{"hook_event_name", "Stop"}, {"turn_id", turn}, {"stop_hook_active", false},
        {"last_assistant_message", "stored \u2726"}},
       "idle", {{"answer", "stored \u2726"}, {"turn", turn}}},
      {"a turn ended without an answer",
       {{"hook_event_name", "Stop"}, {"turn_id", turn}, {"last_assistant_message", nullptr}}, "idle",
       {{"turn", turn}}},
      {"ids that are not texts are left out",
       {{"hook_event_name", "Stop"}, {"turn_id", 7}, {"session_id", ""}, {"last_assistant_message", "ok"}}, "idle",
       {{"answer", "ok"}, {"session", nullptr}}},
  };
  constexpr size_t kCases = std::size(cases);
  std::vector<std::unique_ptr<TestListener>> listeners;
  for (size_t i = 0; i < kCases; ++i) listeners.push_back(std::make_unique<TestListener>());
  std::vector<ScriptRun> runs = run_all(kCases, [&](size_t i) {
    auto env = session_env(listeners[i]->port());
    std::replace(env.begin(), env.end(), std::string("TASVEN_CLI_TOOL=claude"), std::string("TASVEN_CLI_TOOL=codex"));
    return run(codex_input(cases[i].input), env);
  });
  for (size_t i = 0; i < kCases; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(runs[i].exit_code, 0);
    EXPECT_EQ(runs[i].out + runs[i].err, "");
    auto lines = listeners[i]->lines();
    ASSERT_EQ(lines.size(), 1u);
    json expected = {{"tab_id", "tab-4::pane-2"},
                     {"tool", "codex"},
                     {"status", c.status},
                     {"event", c.input["hook_event_name"]},
                     {"token", kToken},
                     {"session", "01a281ee-d086-7ca0-ab15-a0fb38b4e1d3"}};
    for (const auto& [k, v] : c.sent.items()) {
      if (v.is_null())
        expected.erase(k);
      else
        expected[k] = v;
    }
    EXPECT_EQ(json::parse(lines[0]), expected) << lines[0];
  }
}

// Older versions of the program set the script as Codex's `notify`, which passes a turn as an
// argument and nothing on standard input: such a call sends nothing and waits for no input.
TEST_F(ForwarderScript, ACallWithAnArgumentSendsNothing) {
  TestListener listener;
  platform::SpawnOptions o;
  o.argv = forwarder_argv(script, python3);
  o.argv.push_back(R"({"type":"agent-turn-complete","input-messages":["hi"],"last-assistant-message":"hi"})");
  o.env = session_env(listener.port());
  o.in = o.out = o.err = platform::Stdio::Pipe;  // standard input stays open
  auto child = platform::spawn_process(o);
  ASSERT_TRUE(child) << child.error();
  auto status = platform::wait_process(child->pid);
  EXPECT_EQ(status ? *status : -1, 0);
  EXPECT_EQ(test::read_all(child->out_fd) + test::read_all(child->err_fd), "");
  for (int fd : {child->in_fd, child->out_fd, child->err_fd}) ::close(fd);
  EXPECT_TRUE(listener.lines().empty());
}

// A server that refuses at first (not listening yet), or whose queue of connections is full
// (another local account floods the port), still gets the report when it takes it within the
// script's limit of three seconds.
TEST_F(ForwarderScript, TriesAgainWithinItsLimitWhenTheServerRefusesOrIsSlowToAccept) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    TestListener::Start start;
    milliseconds first;
    bool arrives;
  } cases[] = {
      {"refused for 300 ms", TestListener::Start::RefusingFirst, milliseconds(300), true},
      {"queue full for 400 ms", TestListener::Start::QueueFullFirst, milliseconds(400), true},
      {"refused for longer than the limit", TestListener::Start::RefusingFirst, milliseconds(5000), false},
  };
  std::vector<std::unique_ptr<TestListener>> listeners;
  for (const auto& c : cases)
    listeners.push_back(std::make_unique<TestListener>(TestListener::Mode::Answer, c.start, c.first));
  std::vector<std::chrono::steady_clock::duration> took(std::size(cases));
  std::vector<ScriptRun> runs = run_all(std::size(cases), [&](size_t i) {
    auto begin = std::chrono::steady_clock::now();
    ScriptRun r = run(hook_input({{"hook_event_name", "Stop"}, {"last_assistant_message", "done"}}),
                      session_env(listeners[i]->port()));
    took[i] = std::chrono::steady_clock::now() - begin;
    return r;
  });
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(runs[i].exit_code, 0);
    EXPECT_EQ(runs[i].out + runs[i].err, "");
    if (cases[i].arrives) {
      ASSERT_EQ(listeners[i]->lines().size(), 1u);
      EXPECT_EQ(json::parse(listeners[i]->lines()[0])["answer"], "done");
    } else {
      // The script gave up at its limit (plus the interpreter's start), before the server listened.
      EXPECT_LT(took[i], milliseconds(5000));
      EXPECT_TRUE(listeners[i]->lines().empty());
    }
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

// Once the program has ended (an agent started from a pane may still run), another account can
// listen on its port: it received the session's secret, the request and the answer. A child
// listens as that account, accepting for longer than the script tries to send.
TEST_F(ForwarderScript, SendsNothingToAListenerOfAnotherUser) {
  std::string why;
  auto nobody = test::other_user(why);
  if (!nobody) GTEST_SKIP() << why;
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {  // only system calls from here: the test has threads
    if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody->gid, nobody->gid, nobody->gid) != 0 ||
        ::setresuid(nobody->uid, nobody->uid, nobody->uid) != 0)
      ::_exit(2);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      ::_exit(3);
    const uint16_t port = ntohs(addr.sin_port);
    if (::write(report[1], &port, sizeof port) != sizeof port) ::_exit(4);
    int got = -1;  // -1: no connection at all
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) > 0) {
      int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      pollfd q{c, POLLIN, 0};
      char buf[512];
      got = ::poll(&q, 1, 2000) > 0 ? static_cast<int>(::recv(c, buf, sizeof buf, 0)) : 0;
    }
    (void)::write(report[1], &got, sizeof got);
    ::_exit(0);
  }
  ::close(report[1]);
  uint16_t port = 0;
  ASSERT_EQ(::read(report[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  ScriptRun r = run(hook_input({{"hook_event_name", "Stop"}, {"last_assistant_message", "secret answer"}}),
                    session_env(port));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out + r.err, "");
  int got = -2;
  EXPECT_EQ(::read(report[0], &got, sizeof got), static_cast<ssize_t>(sizeof got));
  ::close(report[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(got, -1) << "the other user's listener was connected to";
}

}  // namespace
}  // namespace tasven::hooks
