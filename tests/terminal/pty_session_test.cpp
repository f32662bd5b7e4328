// Real sessions: /bin/sh and small scripts in real pseudo-terminals, observed through the
// events the page would receive.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <atomic>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/pty.h"
#include "base/app_state.h"
#include "base/tool_config_store.h"
#include "support/fake_shell.h"
#include "support/session_events.h"
#include "support/temp_env.h"
#include "support/wait_until.h"
#include "support/queued_input.h"
#include "terminal/commands.h"
#include "terminal/launcher.h"
#include "terminal/spawn_session.h"

namespace tasven::terminal {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr auto kDeadline = 15s;

class PtySession : public ::testing::Test {
 protected:
  void TearDown() override {
    app->hold_room(false);
    // Nothing a test started may outlive it.
    if (auto sessions = map->lock())
      for (auto& [id, s] : **sessions) s->close_signal.send();
    for (const auto& id : started_) wait_until([&] { return ended(id); });
  }

  // A script file in the sandbox.
  std::string script(const std::string& name, const std::string& body) {
    auto path = sandbox.tmp() / name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
    return path.string();
  }

  Status spawn(const std::string& id, const std::string& program, std::vector<std::string> args = {},
               uint16_t cols = 80, uint16_t rows = 24, std::optional<std::string> tool = std::nullopt) {
    started_.push_back(id);
    SpawnRequest r{id, program, std::move(args), sandbox.tmp().string(), cols, rows, tool, "dark", "en"};
    return spawn_pty_session(app, state, map, r);
  }

  std::vector<std::pair<std::string, json>> events(const std::string& id) const { return test::session_events(*app, id); }
  std::string output(const std::string& id) const { return test::session_output(*app, id); }
  std::optional<json> first(const std::string& id, const std::string& event) const {
    return test::first_session_event(*app, id, event);
  }
  bool ended(const std::string& id) const { return first(id, "vado-terminal-status").has_value(); }
  bool output_has(const std::string& id, const std::string& text) const {
    return output(id).find(text) != std::string::npos;
  }
  template <class P>
  bool wait_until(P pred) {
    return test::wait_until(pred, kDeadline);
  }
  bool in_map(const std::string& id) {
    auto sessions = map->lock();
    return sessions && (*sessions)->count(id) > 0;
  }

  test::TempSandbox sandbox;
  std::shared_ptr<test::FakeApp> app = std::make_shared<test::FakeApp>();
  base::AppState state;
  SessionMapHandle map = state.session_map;
  std::vector<std::string> started_;
};

// A stand-in for an agent: shows a prompt, answers one line, ends with a chosen code.
constexpr const char* kFakeAgent =
    "printf '\\342\\235\\257 '\n"
    "read line\n"
    "echo \"got: $line\"\n"
    "exit 3\n";

TEST_F(PtySession, AnswersInputAndReportsTheEndAfterTheLastOutput) {
  ASSERT_TRUE(spawn("tab-1", script("agent.sh", kFakeAgent)));
  EXPECT_TRUE(in_map("tab-1"));
  ASSERT_TRUE(wait_until([&] { return output_has("tab-1", "\u276F "); })) << output("tab-1");
  ASSERT_TRUE(test::write_queued(map, "tab-1", "hello\r"));
  ASSERT_TRUE(wait_until([&] { return ended("tab-1"); })) << output("tab-1");
  EXPECT_NE(output("tab-1").find("got: hello"), std::string::npos);

  auto ev = events("tab-1");
  size_t last_output = 0, idle = 0, status = 0;
  std::string seen;  // the events in order, for a failure's message
  for (size_t i = 0; i < ev.size(); ++i) {
    if (ev[i].first == "vado-terminal-output") last_output = i;
    if (ev[i].first == "agent-status" && ev[i].second["status"] == "idle") idle = i;
    if (ev[i].first == "vado-terminal-status") status = i;
    seen += std::to_string(i) + " " + ev[i].first + " " + ev[i].second.dump() + "\n";
  }
  EXPECT_LT(last_output, idle) << seen;
  EXPECT_LT(idle, status) << seen;
  EXPECT_EQ(ev[status].second, json::parse(R"({"id":"tab-1","running":false,"exit_code":null})"));
  ASSERT_TRUE(wait_until([&] { return first("tab-1", "vado-terminal-exit").has_value(); }));
  EXPECT_EQ(*first("tab-1", "vado-terminal-exit"), json::parse(R"({"id":"tab-1","exit_code":3})"));
  EXPECT_FALSE(in_map("tab-1"));
}

TEST_F(PtySession, ExitCodes) {
  struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    int code;
    const char* shown;
  } cases[] = {
      {"exit", "/bin/sh", {"-c", "exit 3"}, 3, ""},
      {"killed", "/bin/sh", {"-c", "kill -9 $$"}, 137, ""},
      {"missing", "no-such-program-xyz", {}, 127, "no-such-program-xyz: command not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(spawn(c.name, c.program, c.args));
    ASSERT_TRUE(wait_until([&] { return ended(c.name) && first(c.name, "vado-terminal-exit"); }));
    EXPECT_EQ((*first(c.name, "vado-terminal-exit"))["exit_code"], c.code);
    EXPECT_NE(output(c.name).find(c.shown), std::string::npos) << output(c.name);
  }
}

bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  // A zombie whose parent has not reaped it yet is gone as far as we care, and so is one that vanishes while its
  // stat file is read (the read fails with ESRCH).
  auto all = test::read_text("/proc/" + std::to_string(pid) + "/stat");
  if (!all) return true;
  auto paren = all->rfind(')');
  return paren != std::string::npos && all->size() > paren + 2 && (*all)[paren + 2] == 'Z';
}

// A page that is behind holds the last output in the emitter while the child is long
// reaped: the exit event still comes after it (the page draws the end line on that event).
TEST_F(PtySession, TheExitEventComesAfterTheProgramsLastOutput) {
  auto pid_file = sandbox.tmp() / "child.pid";
  app->hold_room(true);
  ASSERT_TRUE(spawn("tab-last", script("last.sh", "echo $$ > " + pid_file.string() + "\necho last words\nexit 127\n")));
  ASSERT_TRUE(wait_until([&] {
    pid_t pid = 0;
    std::ifstream(pid_file) >> pid;
    return pid > 0 && process_gone(pid);
  }));
  // The watcher reaps the child at once; give it the time it would need to emit early.
  std::this_thread::sleep_for(200ms);
  app->hold_room(false);
  ASSERT_TRUE(wait_until([&] { return ended("tab-last") && first("tab-last", "vado-terminal-exit"); }));
  auto ev = events("tab-last");
  size_t last_output = 0, exit = 0;
  for (size_t i = 0; i < ev.size(); ++i) {
    if (ev[i].first == "vado-terminal-output") last_output = i;
    if (ev[i].first == "vado-terminal-exit") exit = i;
  }
  EXPECT_NE(output("tab-last").find("last words"), std::string::npos);
  EXPECT_LT(last_output, exit);
  EXPECT_EQ(ev[exit].second["exit_code"], 127);
}

// The hooks are installed off the main loop at start; a claude session started meanwhile
// waits for the install and finds what it wrote.
TEST_F(PtySession, AClaudeLaunchDuringTheHooksInstallFindsThemInPlace) {
  const auto installed = sandbox.tmp() / "hooks-in-place";
  state.hooks_installed.shut();
  std::thread installer([&] {
    std::this_thread::sleep_for(300ms);
    std::ofstream(installed) << "x";
    state.hooks_installed.open();
  });
  auto body = "test -f '" + installed.string() + "' && echo hooks-found || echo hooks-missing\n";
  Status started = spawn("tab-claude", script("claude.sh", body), {}, 80, 24, std::string("claude"));
  installer.join();
  ASSERT_TRUE(started);
  ASSERT_TRUE(wait_until([&] { return output_has("tab-claude", "hooks-"); }));
  EXPECT_TRUE(output_has("tab-claude", "hooks-found")) << output("tab-claude");
}

TEST_F(PtySession, KillEndsTheSessionAndAGrandchildThatIgnoresHangUp) {
  auto pid_file = sandbox.tmp() / "grandchild.pid";
  ASSERT_TRUE(spawn("tab-k", script("stubborn.sh",
                                    "trap '' HUP\n"
                                    "sh -c 'trap \"\" HUP; exec sleep 300' &\n"
                                    "echo $! > " + pid_file.string() + "\n"
                                    "echo ready\n"
                                    "wait\n")));
  ASSERT_TRUE(wait_until([&] { return output_has("tab-k", "ready"); }));
  pid_t grandchild = 0;
  std::ifstream(pid_file) >> grandchild;
  ASSERT_GT(grandchild, 0);

  ASSERT_TRUE(terminal_kill(map, "tab-k"));
  // The entry stays until the output ends; input still finds the session meanwhile.
  ASSERT_TRUE(wait_until([&] { return ended("tab-k"); }));
  EXPECT_FALSE(in_map("tab-k"));
  EXPECT_TRUE(wait_until([&] { return process_gone(grandchild); }));
  // A second kill of the same id, now unknown, is no error.
  EXPECT_TRUE(terminal_kill(map, "tab-k"));
}

TEST_F(PtySession, OpensAtLeast120By24AndResizeReachesTheChild) {
  ASSERT_TRUE(spawn("tab-r", script("size.sh",
                                    "trap 'echo \"size $(stty size)\"' WINCH\n"
                                    "echo \"size $(stty size)\"\n"
                                    "while :; do sleep 0.05; done\n"),
                    {}, 80, 10));
  ASSERT_TRUE(wait_until([&] { return output_has("tab-r", "size 24 120"); })) << output("tab-r");
  ASSERT_TRUE(terminal_resize(map, "tab-r", 100, 30));
  EXPECT_TRUE(wait_until([&] { return output_has("tab-r", "size 30 100"); })) << output("tab-r");
}

TEST_F(PtySession, TheChildLeadsItsOwnSessionOnTheTerminalWithNothingElseOpen) {
  // ls lists its own descriptors: the three standard ones and the folder it reads.
  ASSERT_TRUE(spawn("tab-fd", script("fds.sh",
                                     "tty\n"
                                     "echo \"leader $(ps -o sid= -p $$ | tr -d ' ') $$\"\n"
                                     "ls /proc/self/fd | tr '\\n' ' '\n")));
  ASSERT_TRUE(wait_until([&] { return ended("tab-fd"); }));
  std::string out = output("tab-fd");
  EXPECT_NE(out.find("/dev/pts/"), std::string::npos) << out;
  auto leader = out.find("leader ");
  ASSERT_NE(leader, std::string::npos) << out;
  std::string ids = out.substr(leader + 7, out.find('\r', leader) - leader - 7);
  EXPECT_EQ(ids.substr(0, ids.find(' ')), ids.substr(ids.find(' ') + 1)) << out;
  EXPECT_EQ(out.substr(out.rfind('\n') + 1), "0 1 2 3 ") << out;
}

TEST_F(PtySession, RequestedSizesAboveTheMinimumAreKept) {
  ASSERT_TRUE(spawn("tab-big", "/bin/sh", {"-c", "stty size"}, 200, 50));
  ASSERT_TRUE(wait_until([&] { return ended("tab-big"); }));
  EXPECT_NE(output("tab-big").find("50 200"), std::string::npos) << output("tab-big");
}

TEST_F(PtySession, SplitCharactersStayWholeAndFolderReportsBecomeEvents) {
  ASSERT_TRUE(spawn("tab-u", script("utf8.sh",
                                    "printf 'line \\342\\224'\n"
                                    "sleep 0.2\n"
                                    "printf '\\200 end\\n'\n"
                                    "printf '\\033]7;file://host/tmp/a%%20b\\007'\n")));
  ASSERT_TRUE(wait_until([&] { return ended("tab-u"); }));
  std::string out = output("tab-u");
  EXPECT_NE(out.find("line \u2500 end"), std::string::npos) << out;
  EXPECT_EQ(out.find("\uFFFD"), std::string::npos) << out;
  auto cwd = first("tab-u", "vado-terminal-cwd");
  ASSERT_TRUE(cwd);
  EXPECT_EQ((*cwd)["cwd"], "/tmp/a b");
}

TEST_F(PtySession, InputToAProgramThatNeverReadsFailsAfterItsDeadline) {
  ASSERT_TRUE(spawn("tab-w", "/bin/sh", {"-c", "stty raw -echo; echo ready; exec sleep 300"}));
  ASSERT_TRUE(wait_until([&] { return output_has("tab-w", "ready"); }));
  Status s = test::write_queued(map, "tab-w", std::string(1 << 20, 'x'), false);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().rfind("Write failed: ", 0), 0u) << s.error();
  EXPECT_NE(s.error().find("timed out"), std::string::npos) << s.error();
  // The session itself is untouched by the failed write.
  EXPECT_TRUE(in_map("tab-w"));
}

// Input to a pane whose program stopped reading once waited on the one serial worker that
// every synchronous command shares: keys to every other pane waited behind its deadline.
// Queued input runs on each pane's own thread, in the order it was asked for, and each
// caller waits at most one deadline from its ask, however many writes queue ahead of it.
TEST_F(PtySession, QueuedInputToAPaneThatNeverReadsHoldsUpOnlyThatPane) {
  ASSERT_TRUE(spawn("tab-stuck", "/bin/sh", {"-c", "stty raw -echo; echo ready; exec sleep 300"}));
  ASSERT_TRUE(spawn("tab-cat", "/bin/cat"));
  ASSERT_TRUE(wait_until([&] { return output_has("tab-stuck", "ready"); }));

  // Shared with the callbacks, which may outlive a test that failed early.
  struct Outcomes {
    std::mutex m;
    std::vector<std::pair<int, Status>> stuck;  // in the order they finished
    std::optional<Status> cat;
  };
  auto done = std::make_shared<Outcomes>();
  const auto asked = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) {
    queue_input(map, "tab-stuck", std::string(1 << 20, 'x'), false, [done, i](const Status& s) {
      std::lock_guard lock(done->m);
      done->stuck.emplace_back(i, s);
    });
  }
  queue_input(map, "tab-cat", "hello\r", true, [done](const Status& s) {
    std::lock_guard lock(done->m);
    done->cat = s;
  });
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(done->m);
    return done->cat.has_value();
  }));
  {
    std::lock_guard lock(done->m);
    EXPECT_TRUE(*done->cat) << done->cat->error();
    EXPECT_TRUE(done->stuck.empty()) << "the other pane's answer waited for the stuck pane";
  }
  EXPECT_TRUE(wait_until([&] { return output_has("tab-cat", "hello"); }));

  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(done->m);
    return done->stuck.size() == 3;
  }));
  // Three deadlines one after the other would take 6 s; a generous bound below that.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
  std::lock_guard lock(done->m);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(done->stuck[i].first, i);
    ASSERT_FALSE(done->stuck[i].second);
    EXPECT_EQ(done->stuck[i].second.error().rfind("Write failed: timed out after 2000 ms", 0), 0u)
        << done->stuck[i].second.error();
  }
}

TEST_F(PtySession, QueuedInputKeepsItsOrderAndAMissingPaneAnswersAtOnce) {
  ASSERT_TRUE(spawn("tab-order", "/bin/sh", {"-c", "stty raw -echo; echo ready; exec cat"}));
  ASSERT_TRUE(wait_until([&] { return output_has("tab-order", "ready"); }));
  std::string expected;
  auto failures = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < 100; ++i) {
    const std::string piece = "p" + std::to_string(i) + " ";
    expected += piece;
    queue_input(map, "tab-order", piece, false, [failures](const Status& s) { *failures += s ? 0 : 1; });
  }
  EXPECT_TRUE(wait_until([&] { return output_has("tab-order", expected); })) << output("tab-order");
  EXPECT_EQ(failures->load(), 0);

  std::optional<Status> missing;
  queue_input(map, "tab-none", "x", true, [&](const Status& s) { missing = s; });
  ASSERT_TRUE(missing.has_value()) << "answered on the caller, before queue_input returned";
  EXPECT_EQ(missing->error(), "No active terminal session for id: tab-none");
}

TEST_F(PtySession, AnInterruptDiscardsOutputOnItsWayOnlyWhenTheTerminalDriverWould) {
  struct Case {
    const char* stty;
    std::string input;
    bool discards;
  };
  const Case cases[] = {
      {"sane", "\x03", true},
      {"sane", "ls\r", false},
      {"-isig", "\x03", false},  // raw programs (editors, agents' screens) read Ctrl+C themselves
      {"noflsh", "\x03", false},
      {"intr ^G", "\x03", false},
      {"intr ^G", "a\x07", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stty) + " / " + json(c.input).dump());
    const std::string id = "tab-intr-" + std::to_string(n++);
    const size_t before = app->discards().size();
    ASSERT_TRUE(spawn(id, "/bin/sh", {"-c", std::string("stty ") + c.stty + "; echo ready; exec sleep 300"}));
    ASSERT_TRUE(wait_until([&] { return output_has(id, "ready"); }));
    ASSERT_TRUE(test::write_queued(map, id, c.input));
    auto discards = app->discards();
    ASSERT_EQ(discards.size() - before, c.discards ? 1u : 0u);
    if (c.discards) {
      EXPECT_EQ(discards.back().first, "vado-terminal-output");
      EXPECT_EQ(discards.back().second, "{\"id\":\"" + id + "\",");
    }
  }
}

TEST_F(PtySession, AFloodBehindASlowPageStopsAtCtrlCWithoutReplayingWhatWasQueued) {
  // The page takes nothing while the flood fills every stage (the emitter's pending output,
  // the reader's channel); Ctrl+C then discards all of it, and what follows the interrupt
  // still arrives.
  app->hold_room(true);
  ASSERT_TRUE(spawn("tab-flood", script("flood.sh", "trap 'echo; echo interrupted; exit 0' INT\nyes\n")));
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(test::write_queued(map, "tab-flood", "\x03"));
  app->hold_room(false);
  ASSERT_TRUE(wait_until([&] { return ended("tab-flood"); }));
  const std::string out = output("tab-flood");
  EXPECT_NE(out.find("interrupted"), std::string::npos);
  // Without the discard at least the emitter's 1 MiB and the channel's 4 MiB would follow.
  EXPECT_LT(out.size(), 1u << 20) << "bytes shown after the interrupt";
}

TEST_F(PtySession, SubmittedInputMakesTheAgentWorkUntilItsPromptReturns) {
  // "claude" finds its prompt markers; the program is the fake agent.
  ASSERT_TRUE(spawn("tab-s", script("agent2.sh",
                                    "printf '\\342\\235\\257 '\n"
                                    "read line\n"
                                    "sleep 1\n"
                                    "printf 'done\\n\\342\\235\\257 '\n"
                                    "read line\n"),
                    {}, 80, 24, "claude"));
  ASSERT_TRUE(wait_until([&] { return output_has("tab-s", "\u276F"); }));
  ASSERT_TRUE(test::write_queued(map, "tab-s", "go\r"));
  auto statuses = [&] {
    std::vector<std::string> s;
    for (const auto& [name, p] : events("tab-s"))
      if (name == "agent-status") s.push_back(p["status"]);
    return s;
  };
  ASSERT_TRUE(wait_until([&] { return statuses().size() >= 2; }));
  EXPECT_EQ(statuses(), (std::vector<std::string>{"working", "wait_input"}));
  auto working = first("tab-s", "agent-status");
  EXPECT_EQ((*working)["tool"], "claude");
}

TEST_F(PtySession, UnknownIdsAnswerAsThePageExpects) {
  EXPECT_EQ(test::write_queued(map, "abc", "x").error(), "No active terminal session for id: abc");
  EXPECT_EQ(test::write_queued(map, "abc", "x", false).error(), "No active terminal session for id: abc");
  EXPECT_TRUE(terminal_kill(map, "abc"));
  EXPECT_TRUE(terminal_resize(map, "abc", 0, 0));
}

TEST_F(PtySession, RestartUnderTheSameIdKeepsTheNewSession) {
  auto first_script = script("first.sh", "echo first-run\nexec sleep 300\n");
  auto second_script = script("second.sh", "echo second-run\nread line\necho \"echo: $line\"\nexec sleep 300\n");
  LaunchRequest r{"tab-x", "terminal", std::nullopt, 80, 24, "dark", "en", sandbox.tmp().string()};
  started_.push_back("tab-x");

  ASSERT_TRUE(base::set_tool_config("terminal", {first_script, {}, "", ""}));
  ASSERT_TRUE(start_terminal_session(app, state, map, r, std::nullopt));
  ASSERT_TRUE(wait_until([&] { return output_has("tab-x", "first-run"); }));

  ASSERT_TRUE(base::set_tool_config("terminal", {second_script, {}, "", ""}));
  ASSERT_TRUE(start_terminal_session(app, state, map, r, std::nullopt));
  // The old session ends (its end events carry the same id) and leaves the new one alone.
  ASSERT_TRUE(wait_until([&] { return ended("tab-x"); }));
  ASSERT_TRUE(wait_until([&] { return output_has("tab-x", "second-run"); }));
  EXPECT_TRUE(in_map("tab-x"));
  ASSERT_TRUE(test::write_queued(map, "tab-x", "ping\r"));
  EXPECT_TRUE(wait_until([&] { return output_has("tab-x", "echo: ping"); })) << output("tab-x");
  auto cwd = first("tab-x", "vado-terminal-cwd");
  ASSERT_TRUE(cwd);
  EXPECT_EQ((*cwd)["cwd"], sandbox.tmp().string());
}

// A pane's wiring files stay while anything may still read them: the launch, then its
// session until that has ended. A restart's own launch holds them across the old session's end.
TEST_F(PtySession, ThePaneFilesInUseAreHeldUntilTheirSessionHasEnded) {
  auto run = script("pane.sh", "echo running\nexec sleep 300\n");
  ASSERT_TRUE(base::set_tool_config("terminal", {run, {}, "", ""}));
  LaunchRequest r{"tab-p::pane-1", "terminal", std::nullopt, 80, 24, "dark", "en", sandbox.tmp().string()};
  started_.push_back(r.session_id);
  auto launch = [&](std::weak_ptr<const void>& use) {
    PaneInjection injection;
    injection.wiring_in_use = std::make_shared<int>(0);
    use = injection.wiring_in_use;
    return start_terminal_session(app, state, map, r, injection);
  };

  std::weak_ptr<const void> first_use, second_use;
  ASSERT_TRUE(launch(first_use));
  ASSERT_TRUE(wait_until([&] { return output_has(r.session_id, "running"); }));
  EXPECT_FALSE(first_use.expired());

  ASSERT_TRUE(launch(second_use));
  ASSERT_TRUE(wait_until([&] { return first_use.expired(); }));
  EXPECT_TRUE(ended(r.session_id));  // given back only after the old session's end
  EXPECT_FALSE(second_use.expired());

  ASSERT_TRUE(terminal_kill(map, r.session_id));
  ASSERT_TRUE(wait_until([&] { return second_use.expired(); }));
  EXPECT_FALSE(in_map(r.session_id));
}

TEST_F(PtySession, AFolderThatDoesNotExistFallsBackToHome) {
  LaunchRequest r{"tab-h", std::nullopt, std::nullopt, 80, 24, std::nullopt, std::nullopt,
                  (sandbox.tmp() / "missing").string()};
  started_.push_back("tab-h");
  ASSERT_TRUE(start_terminal_session(app, state, map, r, std::nullopt));
  auto cwd = [&] { return first("tab-h", "vado-terminal-cwd"); };
  ASSERT_TRUE(wait_until([&] { return cwd().has_value(); }));
  EXPECT_EQ((*cwd())["cwd"], sandbox.home().string());
}

TEST_F(PtySession, ASpawnThatFailsRegistersNothingAndSaysWhy) {
  // A C string cannot carry a NUL: the argument is refused instead of being cut short.
  ASSERT_TRUE(base::set_tool_config("codex", {"/bin/echo", {std::string("a\0b", 3)}, "", ""}));
  LaunchRequest r{"tab-f", "codex", std::nullopt, 80, 24, std::nullopt, std::nullopt, std::nullopt};
  Status s = start_terminal_session(app, state, map, r, std::nullopt);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().rfind("Failed to spawn PTY: ", 0), 0u) << s.error();
  EXPECT_FALSE(in_map("tab-f"));
  EXPECT_FALSE(first("tab-f", "vado-terminal-cwd"));
}

}  // namespace
}  // namespace tasven::terminal
