// send_to_pane against hand-made sessions whose input side is a real pseudo-terminal that
// prints back what it receives; the pauses are shrunk through SendTimings.
#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/system/system_error.hpp>

#include "mcp_server/pane_fixture.h"
#include "mcp_server/pane_tools.h"
#include "mcp_server/send_to_pane.h"

namespace tasven::mcp {
namespace {

using namespace std::chrono_literals;
using terminal::Clock;

using test::make_session;
using test::SessionSpec;

SendTimings fast() {
  SendTimings t;
  t.submit_base = 5ms;
  t.submit_per_char = 0ms;
  t.submit_max = 5ms;
  t.resubmit_after = 20ms;
  t.first_check = 5ms;
  t.poll = 10ms;
  t.idle_silence_waiting = 150ms;
  t.idle_silence_working = 250ms;
  t.timeout_unit = 100ms;
  return t;
}

class SendToPane : public test::PaneFixture {
 protected:
  // Own pane T::pane-1 and target T::pane-2, each typing into a probe.
  void SetUp() override {
    put("T::pane-1", make_session({}, own_probe.writer()));
    put("T::pane-2", make_session(target_spec, target.writer()));
  }
  SessionSpec target_spec{.status = "wait_input"};

  std::string send(const McpPaneServer& server, SendToPaneArgs args, SendTimings timings = fast()) {
    return run(send_to_pane(server, std::move(args), timings));
  }
  void set_activity(const std::string& id, const std::string& status, Clock::time_point last_output) {
    auto a = get(id)->activity->lock();
    (*a)->status = status;
    (*a)->last_output_at = last_output;
  }
  void append(const std::string& id, const std::string& text) { (*get(id)->output_buffer->lock())->append(text); }
  // The target's agent: once the carriage return arrives, `respond` runs once (on the
  // probe's reader thread).
  void on_submit(std::function<void()> respond) {
    auto once = std::make_shared<std::once_flag>();
    target.on_data([once, respond](const std::string& seen) {
      if (seen.find('\r') != std::string::npos) std::call_once(*once, respond);
    });
  }

  tasven::test::TempSandbox sandbox;
  test::PtyProbe own_probe;
  test::PtyProbe target;
};

TEST_F(SendToPane, ReturnsOnlyTheNewOutputEvenWhenTheBufferWasFull) {
  // Regression: the 2000-entry buffer drops its oldest entry with every new one once full,
  // so telling new output by a prefix of the earlier text returned 200 lines of old output.
  set_activity("T::pane-2", "working", Clock::now() - 1h);  // idle only once the agent answers
  for (int i = 0; i < 2000; ++i) append("T::pane-2", "old " + std::to_string(i) + "\r\n");
  on_submit([this] {
    append("T::pane-2", "\x1b[32mnew one\x1b[0m\r\n");
    append("T::pane-2", "new two\n");
    set_activity("T::pane-2", "wait_input", Clock::now());
  });
  auto answer = json::parse(send(pane_server("T::pane-1"), {"pane-2", "do it", 100, {}, {}}));
  EXPECT_EQ(answer, (json{{"status", "completed"},
                          {"output", "new one\nnew two"},
                          {"pane_id", "pane-2"},
                          {"bytes_written", std::string("[From pane-1] do it").size() + 1}}));
  EXPECT_TRUE(target.seen_through_marker().starts_with("[From pane-1] do it\r"));
}

TEST_F(SendToPane, TheAnswerIsPrettyWithSortedKeys) {
  set_activity("T::pane-2", "working", Clock::now() - 1h);  // idle only once the agent answers
  on_submit([this] {
    append("T::pane-2", "ok\n");
    set_activity("T::pane-2", "wait_input", Clock::now());
  });
  EXPECT_EQ(send(global_server(), {"T::pane-2", "go", 100, {}, {}}),
            "{\n  \"bytes_written\": 3,\n  \"output\": \"ok\",\n  \"pane_id\": \"pane-2\",\n  \"status\": "
            "\"completed\"\n}");
}

TEST_F(SendToPane, AWorkingPaneThatStaysBusyTimesOutWithWhatItPrintedSoFar) {
  append("T::pane-2", "before\r\n");
  set_activity("T::pane-2", "working", Clock::now() - 1h);
  on_submit([this] {
    append("T::pane-2", "partial\n");
    set_activity("T::pane-2", "working", Clock::now() + 1h);  // keeps printing
  });
  auto answer = json::parse(send(global_server(), {"T::pane-2", "long job", 2, {}, {}}));
  EXPECT_EQ(answer["status"], "timeout");
  EXPECT_EQ(answer["output"], "partial");
}

TEST_F(SendToPane, ATimeoutOfZeroAnswersAtTheFirstCheck) {
  set_activity("T::pane-2", "working", Clock::now() - 1h);
  auto answer = json::parse(send(global_server(), {"T::pane-2", "x", 0, {}, {}}));
  EXPECT_EQ(answer["status"], "timeout");
  EXPECT_EQ(answer["output"], "");
}

TEST_F(SendToPane, APaneWaitingForInputThatStaysSilentIsCompletedAfterItsSilence) {
  // No answer at all: the second Enter goes out, then the silence makes it idle.
  auto answer = json::parse(send(global_server(), {"T::pane-2", "x", 100, {}, {}}));
  EXPECT_EQ(answer["status"], "completed");
  EXPECT_EQ(target.seen_through_marker(), "x\r\r");
  EXPECT_TRUE((*get("T::pane-2")->activity->lock())->busy_since.has_value());
}

// Codex and Gemini panes stay "working" after a request (the monitor knows no prompt of
// theirs) and a short answer was all printed within 1.1 s of the carriage return, before the
// wait began: the rule looked for output after the wait's start and every call ran out its
// time-out.
TEST(IdleBySilence, TheRuleAtItsEdges) {
  const SendTimings t;  // the real silences: 8 s waiting for input, 15 s otherwise
  const auto submitted = Clock::now();
  const IdleMarks marks{submitted + 1900ms, submitted};
  struct Case {
    const char* name;
    const char* status;
    Clock::duration last_output;  // after the carriage return
    Clock::duration now;
    bool idle;
  } cases[] = {
      {"working, answered before the wait began, then silent", "working", 1100ms, 1100ms + 15001ms, true},
      {"working, answered before the wait began, silent exactly 15 s", "working", 1100ms, 1100ms + 15s, false},
      {"working, answered during the wait, then silent", "working", 5s, 5s + 15001ms, true},
      {"working, nothing since the carriage return", "working", -1ms, 60s, false},
      {"working, still printing", "working", 30s, 30s, false},
      {"an unknown status counts as working", "unknown", 1100ms, 1100ms + 15001ms, true},
      {"waiting, printed since the wait began", "wait_input", 2s, 2s, true},
      {"waiting, printed only before the wait began", "wait_input", 1100ms, 1100ms + 8s, false},
      {"waiting, silent for more than 8 s", "wait_input", -1s, 7001ms, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(idle_by_silence(c.status, submitted + c.last_output, submitted + c.now, marks, t), c.idle);
  }
}

TEST_F(SendToPane, AWorkingPaneThatAnswersBeforeTheWaitBeginsIsCompleted) {
  set_activity("T::pane-2", "working", Clock::now() - 1h);
  on_submit([this] {
    append("T::pane-2", "hello\n");
    set_activity("T::pane-2", "working", Clock::now());  // the status stays "working"
  });
  auto answer = json::parse(send(global_server(), {"T::pane-2", "say hello", 30, {}, {}}));
  EXPECT_EQ(answer["status"], "completed");
  EXPECT_EQ(answer["output"], "hello");
}

TEST_F(SendToPane, WhatIsTypedAndCounted) {
  struct Case {
    const char* name;
    bool global;
    std::string status;
    std::string text;
    std::optional<bool> submit;
    std::string typed;
    uint64_t bytes;
  } cases[] = {
      {"marked by the sender", false, "working", "hi", {}, "[From pane-1] hi\r", 17},
      {"line ends trimmed", true, "working", "abc\r\n\n", {}, "abc\r", 4},
      {"inner line ends kept", true, "working", "a\nb\r\n", {}, "a\nb\r", 4},
      {"no submit", true, "working", "abc\n", false, "abc", 3},
      {"empty text submits only", true, "working", "\r\n", {}, "\r", 1},
      {"a silent pane waiting for input gets a second Enter", true, "wait_input", "x", {}, "x\r\r", 2},
      {"no second Enter without submit", true, "wait_input", "x", false, "x", 1},
      {"counts bytes, not characters", true, "working", "\xc3\xa9t\xc3\xa9", {}, "\xc3\xa9t\xc3\xa9\r", 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::PtyProbe probe;
    put("T::pane-2", make_session({.status = c.status}, probe.writer()));
    auto server = c.global ? global_server() : pane_server("T::pane-1");
    auto answer = json::parse(send(server, {"T::pane-2", c.text, {}, false, c.submit}));
    EXPECT_EQ(answer["status"], "submitted");
    EXPECT_EQ(answer["bytes_written"], c.bytes);
    EXPECT_EQ(answer["pane_id"], "pane-2");
    EXPECT_EQ(probe.seen_through_marker(), c.typed);
  }
}

// Every write of send_to_pane ran on the shared blocking pool: writes into a pane whose
// program did not read held its threads for their two-second deadline each, and sends to
// every other pane (and terminal starts) waited behind them.
TEST_F(SendToPane, APaneThatDoesNotReadHoldsUpOnlyItsOwnSenders) {
  test::PtyProbe stuck("sleep 300");
  put("T::pane-3", make_session({.status = "working"}, stuck.writer()));
  io.restart();
  // The io context runs on its own thread here, so that the test can watch the calls.
  struct Runner {
    asio::io_context& io;
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::thread thread{[this] { io.run(); }};
    ~Runner() {
      work.reset();
      thread.join();
    }
  } runner{io};
  // More stuck senders than the pool has threads.
  std::vector<std::future<std::string>> stuck_sends;
  for (int i = 0; i < 4; ++i)
    stuck_sends.push_back(asio::co_spawn(
        io, send_to_pane(global_server(), {"T::pane-3", std::string(256 << 10, 'x'), {}, false, false}, fast()),
        asio::use_future));
  auto other = asio::co_spawn(io, send_to_pane(global_server(), {"T::pane-2", "hello", {}, false, false}, fast()),
                              asio::use_future);
  ASSERT_EQ(other.wait_for(30s), std::future_status::ready);
  for (auto& f : stuck_sends) EXPECT_NE(f.wait_for(0s), std::future_status::ready) << "answered before the deadline";
  EXPECT_EQ(json::parse(other.get())["status"], "submitted");
  EXPECT_EQ(target.seen_through_marker(), "hello");
  for (auto& f : stuck_sends) {
    ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
    auto answer = json::parse(f.get());
    EXPECT_EQ(answer["status"], "failed");
    EXPECT_EQ(answer["error"].get<std::string>().rfind("pty write failed: timed out after 2000 ms", 0), 0u) << answer;
  }
}

bool is_uuid_v4(const std::string& s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (s[i] != '-') return false;
    } else if (!((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f'))) {
      return false;
    }
  }
  return s[14] == '4' && std::string("89ab").find(s[19]) != std::string::npos;
}

TEST_F(SendToPane, WithoutWaitingEachCallGetsAFreshJobId) {
  auto first = json::parse(send(global_server(), {"T::pane-2", "a", {}, false, false}));
  auto second = json::parse(send(global_server(), {"T::pane-2", "b", {}, false, false}));
  EXPECT_TRUE(is_uuid_v4(first["job_id"])) << first.dump();
  EXPECT_TRUE(is_uuid_v4(second["job_id"])) << second.dump();
  EXPECT_NE(first["job_id"], second["job_id"]);
}

TEST_F(SendToPane, RefusalsComeBeforeAnythingIsTyped) {
  put("U::pane-2", make_session({}, target.writer()));
  put("V", make_session({}, target.writer()));
  const std::string self = R"({"error":"cannot send_to_pane to self","self_pane_id":"T::pane-1","status":"failed"})";
  auto other_tab = [](const std::string& tab) {
    return R"({"error":"target pane belongs to a different Tab; cross-Tab dispatch is not supported",)"
           R"("self_tab":"T","status":"failed","target_tab":")" +
           tab + "\"}";
  };
  struct Case {
    std::string id, answer;
  } cases[] = {
      {"pane-1", self}, {"1", self}, {"T::pane-1", self},
      {"U::pane-2", other_tab("U")}, {"V", other_tab("V")}, {"pane-2x", other_tab("pane-2x")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(send(pane_server("T::pane-1"), {c.id, "hello", {}, false, {}}), c.answer);
  }
  EXPECT_EQ(own_probe.seen_through_marker(), "");
  EXPECT_EQ(target.seen_through_marker(), "");
}

TEST_F(SendToPane, TheGlobalServerLooksShortIdsUpUnchanged) {
  EXPECT_EQ(send(global_server(), {"pane-2", "hello", {}, false, {}}),
            R"({"error":"pane not found: pane-2","status":"failed"})");
  EXPECT_EQ(json::parse(send(global_server(), {"T::pane-2", "hello", {}, false, false}))["status"], "submitted");
}

TEST_F(SendToPane, APaneThatEndsWhileWaitedForFailsTheCall) {
  // A busy pane that prints nothing is never idle, so only its end can finish the wait, however
  // late the removal comes on a loaded machine.
  set_activity("T::pane-2", "working", Clock::now() - 1h);
  on_submit([this] { remove("T::pane-2"); });
  EXPECT_EQ(send(pane_server("T::pane-1"), {"pane-2", "quit", 100, {}, {}}),
            R"({"error":"pane not found: T::pane-2","status":"failed"})");
}

TEST_F(SendToPane, APaneRestartedUnderTheSameIdReturnsAllOfItsOutput) {
  // The old record never turns idle, so the answer can only come from the new one.
  set_activity("T::pane-2", "working", Clock::now() - 1h);
  on_submit([this] {
    // The new record's input is the same probe: a late second Enter must reach a real terminal.
    put("T::pane-2",
        make_session({.status = "wait_input", .silent_for = 0s, .entries = {"fresh\r\n", "start\n"}}, target.writer()));
  });
  auto answer = json::parse(send(global_server(), {"T::pane-2", "restart", 100, {}, {}}));
  EXPECT_EQ(answer["status"], "completed");
  EXPECT_EQ(answer["output"], "fresh\nstart");
}

TEST_F(SendToPane, PoisonedLocksFailTheStepThatNeedsThem) {
  struct Case {
    const char* name;
    std::function<void(terminal::TerminalSession&)> poison;
    std::string error;
  } cases[] = {
      {"writer", [](auto& s) { test::poison(*s.pane_writer); }, "pane writer poisoned"},
      {"buffer", [](auto& s) { test::poison(*s.output_buffer); }, "output buffer poisoned"},
      // Submitting passes over it; the first idle check cannot.
      {"activity", [](auto& s) { test::poison(*s.activity); }, "activity poisoned"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::PtyProbe probe;
    auto s = make_session({}, probe.writer());
    c.poison(*s);
    put("T::pane-2", s);
    EXPECT_EQ(send(global_server(), {"T::pane-2", "x", 100, {}, {}}),
              R"({"error":")" + c.error + R"(","status":"failed"})");
  }
  test::poison(*map);
  EXPECT_EQ(send(global_server(), {"T::pane-2", "x", 100, {}, {}}),
            R"({"error":"session map poisoned","status":"failed"})");
}

bool cancelled(const std::function<void()>& call) {
  try {
    call();
  } catch (const boost::system::system_error& e) {
    return e.code() == boost::asio::error::operation_aborted;
  }
  return false;
}

TEST_F(SendToPane, CancellingDuringThePauseBeforeEnterTypesNoEnter) {
  auto slow = fast();
  slow.submit_base = slow.submit_max = 1h;
  target.on_data([this](const std::string& seen) {
    if (seen == "typed") cancel();
  });
  EXPECT_TRUE(cancelled([&] { send(global_server(), {"T::pane-2", "typed", 100, {}, {}}, slow); }));
  EXPECT_EQ(target.seen_through_marker(), "typed");
}

TEST_F(SendToPane, CancellingWhileWaitingForIdleEndsTheCall) {
  auto slow = fast();
  slow.timeout_unit = 1h;
  set_activity("T::pane-2", "working", Clock::now() - 1h);
  on_submit([this] { cancel(); });
  EXPECT_TRUE(cancelled([&] { send(global_server(), {"T::pane-2", "x", 100, {}, {}}, slow); }));
}

}  // namespace
}  // namespace tasven::mcp
