// send_to_pane against hand-made sessions whose input side is a real pseudo-terminal that
// prints back what it receives; the pauses are shrunk through SendTimings.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <atomic>
#include <future>
#include <iostream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "hooks/loopback_client.h"
#include "mcp_server/handler.h"
#include "mcp_server/pane_fixture.h"
#include "mcp_server/pane_tools.h"
#include "mcp_server/send_to_pane.h"
#include "platform/process.h"
#include "support/fake_shell.h"
#include "support/wait_until.h"
#include "support/waiting_child.h"
#include "terminal/activity_monitor.h"
#include "terminal/commands.h"
#include "terminal/resume_profile.h"
#include "util/gate.h"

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
  t.shown_limit = 1s;
  t.screen_poll = 20ms;
  t.take_limit = 2s;
  t.answer_silence = 250ms;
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
  // An agent at work on a request since now.
  static std::shared_ptr<terminal::TerminalSession> busy(std::shared_ptr<terminal::TerminalSession> s) {
    auto a = s->activity->lock();
    (*a)->busy_since = (*a)->last_output_at = Clock::now();
    return s;
  }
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

// Nothing is typed after a call's deadline: a time-out of zero leaves no time to type.
TEST_F(SendToPane, ATimeOutOfZeroTypesNothing) {
  set_activity("T::pane-2", "working", Clock::now() - 1h);
  auto answer = json::parse(send(global_server(), {"T::pane-2", "x", 0, {}, {}}));
  EXPECT_EQ(answer["status"], "failed");
  EXPECT_TRUE(answer["error"].get<std::string>().ends_with("nothing was typed")) << answer.dump();
  EXPECT_EQ(target.seen_through_marker(), "");
}

TEST_F(SendToPane, APaneThatPrintsNothingIsNeverReportedCompleted) {
  // A pane that printed nothing at all after the text was reported "completed" once it had
  // been silent for 8 s. It gets its second Enter, then the call runs out its time-out.
  auto answer = json::parse(send(global_server(), {"T::pane-2", "x", 5, {}, {}}));
  EXPECT_EQ(answer["status"], "timeout");
  EXPECT_EQ(target.seen_through_marker(), "x\r\r");
  EXPECT_TRUE((*get("T::pane-2")->activity->lock())->busy_since.has_value());
}

// A stand-in for an agent CLI behind a probe: what is typed goes into its input box, an Enter
// it takes moves the text up into its history and an answer follows, and the whole screen is
// drawn anew into the session's output at each change, as a terminal interface does. For an
// agent whose prompt the monitor knows it also plays the monitor: while its prompt shows and
// it is silent, every busy period is closed at once. It may report its turns as the agents'
// hooks do, its answers naming the request they answer.
class FakeAgent {
 public:
  enum class Reports {
    None,
    Turns,         // the start of each turn with its request, its end with its answer
    BareTurns,     // the start and end of each turn, without request or answer
    TitleFirst,    // a turn of its own for a title, then the turn for the text as Turns
    EarlierOnly,   // an earlier turn, reported as it starts, and nothing of the text's turn (its hook never ran)
  };
  struct Behaviour {
    Reports reports = Reports::None;
    int enters_ignored = 0;                // Enters taken for part of the typing
    bool prompt_closes_early = false;      // the monitor closes the period before the text is taken
    std::chrono::milliseconds take_after{0};
    std::chrono::milliseconds answer_after{0};
    std::vector<std::string> history;
    std::optional<std::string> late_line;  // an earlier answer drawn only once this text is taken
    // Reads nothing from the text on until this long after an Enter came: then the two arrive
    // together, and the Enter goes into the text.
    std::chrono::milliseconds stalled{0};
    // A text longer than this shows in the box as a placeholder.
    size_t placeholder_over = std::string::npos;
    // At work on an earlier request for this long from the start, drawing a spinner; what is
    // typed meanwhile is lost (the worst an agent does with it).
    std::chrono::milliseconds busy_before{0};
    // Stopped by Esc or Ctrl+C before it answered, it puts the request back into its box, and
    // Ctrl+C clears a box that holds text (as Claude Code does).
    bool stop_puts_back = false;
    // Instead of answering, it puts a question to its user in its input box's place (a Codex
    // approval) and waits for the user.
    bool asks = false;
    // An Enter only grows its box by a row, the text still in it (a bordered box resized, a
    // completion accepted): nothing is sent.
    bool enter_grows_box = false;
    // Stopped by Esc before it answered, it draws Codex's stop line.
    bool draws_stop_line = false;
  };

  FakeAgent(std::shared_ptr<terminal::TerminalSession> session, Behaviour b)
      : session_(std::move(session)), b_(std::move(b)), history_(b_.history) {
    prompt_shows_ = b_.prompt_closes_early;
    if (b_.busy_before.count() > 0) {
      busy_ = true;
      (*session_->activity->lock())->busy_since = Clock::now();
      earlier_ = std::thread([this] { work_on_earlier_request(); });
    }
    draw();
    monitor_ = std::thread([this] {
      while (!stop_) {
        // Looked at under the record's lock, which the drawing of the taken text waits for.
        if (auto a = session_->activity->lock(); a && prompt_shows_ && (*a)->busy_since) {
          (*a)->busy_since.reset();
          (*a)->status = "wait_input";
        }
        std::this_thread::sleep_for(5ms);
      }
    });
  }
  // The probe's reader may still be in a call of it when the test is done with the agent.
  static std::shared_ptr<FakeAgent> start(std::shared_ptr<terminal::TerminalSession> session, test::PtyProbe& probe,
                                          Behaviour b) {
    auto agent = std::make_shared<FakeAgent>(std::move(session), std::move(b));
    if (agent->b_.reports == Reports::EarlierOnly) {
      agent->report(terminal::AgentReport::Kind::TurnBegan, "an earlier request", std::nullopt);
      agent->report(terminal::AgentReport::Kind::TurnEnded, "", "an earlier answer");
    }
    probe.on_data([weak = std::weak_ptr<FakeAgent>(agent)](const std::string& seen) {
      if (auto a = weak.lock()) a->on_input(seen);
    });
    return agent;
  }
  ~FakeAgent() {
    stop_ = true;
    monitor_.join();
    for (auto& w : workers_) w.join();
    if (thaw_.joinable()) thaw_.join();
    if (earlier_.joinable()) earlier_.join();
  }

 private:
  void on_input(const std::string& seen) {
    std::lock_guard lock(m_);
    if (b_.stalled.count() > 0 && !thaw_.joinable()) {
      stalled_ = true;
      thaw_ = std::thread([this] {
        tasven::test::wait_until([this] { return enter_in_stall_.load(); }, 10000ms);
        std::this_thread::sleep_for(b_.stalled);
        std::lock_guard lock(m_);
        stalled_ = false;
        draw_locked();
      });
    }
    for (; read_ < seen.size(); ++read_) {
      // A paste is text, its line breaks too; its brackets are no part of it.
      if (seen.compare(read_, 6, "\x1b[200~") == 0 || seen.compare(read_, 6, "\x1b[201~") == 0) {
        pasting_ = seen[read_ + 4] == '0';
        read_ += 5;
        continue;
      }
      char c = seen[read_];
      if (busy_) continue;
      if (b_.stop_puts_back && (c == '\x03' || c == '\x1b')) {
        if (answering_ && !stopped_) {
          stopped_ = true;
          input_ = history_.back().substr(std::string("\u203A ").size());
          history_.pop_back();
          status_.clear();
        } else if (c == '\x03') {
          input_.clear();
        }
        continue;
      }
      if (b_.draws_stop_line && c == '\x1b' && answering_ && !stopped_) {
        stopped_ = true;
        history_.push_back("\u25A0 Conversation interrupted - use /feedback if something went wrong");
        status_.clear();
        continue;
      }
      if (c == '\x1b') continue;  // a menu closed, or nothing
      if (pasting_) {
        input_ += c == '\r' ? '\n' : c;
        continue;
      }
      if (c != '\r' || stalled_) {
        if (c != '\r') input_ += c;
        if (c == '\r') enter_in_stall_ = true;
        continue;
      }
      if (b_.enter_grows_box) {
        box_grown_ = true;
        continue;
      }
      if (enters_++ < b_.enters_ignored || answering_) continue;
      answering_ = true;
      workers_.emplace_back([this, text = input_] { answer(text); });
    }
    draw_locked();
  }
  void work_on_earlier_request() {
    for (auto end = Clock::now() + b_.busy_before; Clock::now() < end && !stop_;) {
      {
        std::lock_guard lock(m_);
        status_ = "\u2022 Working " + std::to_string(++frames_);
        draw_locked();
      }
      std::this_thread::sleep_for(30ms);
    }
    std::lock_guard lock(m_);
    history_.push_back("\u2022 the earlier answer");
    status_.clear();
    busy_ = false;
    draw_locked();
    prompt_shows_ = terminal::find_resume_profile(session_->tool) != nullptr;
  }
  void answer(const std::string& text) {
    if (b_.prompt_closes_early) tasven::test::wait_until([&] { return !(*session_->activity->lock())->busy_since; }, 5000ms);
    std::this_thread::sleep_for(b_.take_after);
    {
      std::lock_guard lock(m_);
      prompt_shows_ = false;
      if (b_.late_line) history_.push_back(*b_.late_line);
      history_.push_back("\u203A " + text);
      input_.clear();
      status_ = "\u2022 Working";
      draw_locked();
    }
    using Kind = terminal::AgentReport::Kind;
    if (b_.reports == Reports::TitleFirst) {
      report(Kind::TurnBegan, "Generate a title for this chat", std::nullopt);
      report(Kind::TurnEnded, "", "A title");
    }
    if (b_.reports == Reports::Turns || b_.reports == Reports::TitleFirst) report(Kind::TurnBegan, text, std::nullopt);
    if (b_.reports == Reports::BareTurns) report(Kind::TurnBegan, "", std::nullopt);
    std::this_thread::sleep_for(b_.answer_after);
    if (stopped_) return;
    if (b_.asks) {
      std::lock_guard lock(m_);
      asking_ = true;
      draw_locked();
      return;
    }
    {
      std::lock_guard lock(m_);
      history_.push_back("\u2022 hello from the agent");
      status_.clear();
      draw_locked();
    }
    if (b_.reports == Reports::Turns || b_.reports == Reports::TitleFirst)
      report(Kind::TurnEnded, "", "reported answer to " + text);
    if (b_.reports == Reports::BareTurns) report(Kind::TurnEnded, "", std::nullopt);
    prompt_shows_ = terminal::find_resume_profile(session_->tool) != nullptr;
    answering_ = false;
  }
  void report(terminal::AgentReport::Kind kind, std::string prompt, std::optional<std::string> said) {
    if (auto a = session_->activity->lock())
      terminal::note_agent_report(**a, {kind, "", "", "", std::move(prompt), std::move(said)}, Clock::now());
  }
  void draw() {
    std::lock_guard lock(m_);
    draw_locked();
  }
  void draw_locked() {
    if (stalled_) return;
    std::string screen = "\x1b[H\x1b[2J";
    for (const auto& line : history_) screen += line + "\r\n";
    const std::string shown = input_.size() > b_.placeholder_over ? "[Pasted text #1]" : input_;
    if (asking_)
      screen += "Would you like to run the following command?\r\n\r\n  $ touch ../outside\r\n\r\n"
                "\u203A 1. Yes, proceed (y)\r\n  2. No, and tell Codex what to do differently (esc)\r\n\r\n"
                "  Press enter to confirm or esc to cancel";
    else  // the cursor back at the end of the box's text, as the agents leave it
      screen += status_ + "\r\n" + box(shown) + "\r\n\r\n  footer\x1b[" + (session_->tool == "claude" ? "3" : "2") +
                "A\x1b[" + std::to_string(3 + shown.size()) + "G";
    (*session_->output_buffer->lock())->append(screen);
    (*session_->activity->lock())->last_output_at = Clock::now();
  }

  // The input box as the tool draws it, so that its reader finds it: Claude Code's between two
  // rules, behind its own glyph.
  std::string box(const std::string& holds) const {
    if (session_->tool == "claude") {
      const std::string rule = "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500";
      return rule + "\r\n\u276F " + holds + "\r\n" + rule;
    }
    return (session_->tool == "gemini" ? "> " : "\u203A ") + holds + (box_grown_ ? "\r\n\u2502" : "");
  }

  std::shared_ptr<terminal::TerminalSession> session_;
  Behaviour b_;
  std::mutex m_;
  std::vector<std::string> history_;
  std::string input_, status_;
  size_t read_ = 0;
  int enters_ = 0;
  std::atomic<bool> prompt_shows_{false};
  std::atomic<bool> stop_{false};
  bool stalled_ = false;
  bool pasting_ = false;
  bool asking_ = false;
  bool box_grown_ = false;
  std::atomic<bool> stopped_{false};
  std::atomic<bool> enter_in_stall_{false};
  std::atomic<bool> busy_{false};
  int frames_ = 0;
  std::atomic<bool> answering_{false};
  std::vector<std::thread> workers_;
  std::thread earlier_;
  std::thread monitor_;
  std::thread thaw_;
};

// Codex on a busy machine took an Enter for part of the typing: its text stayed in its input
// box, the pane went silent and the call answered "completed" with the typed line; the next
// text was typed behind it. A Claude Code pane whose prompt still showed while it was slow to
// take the text was "completed" before it answered; an answer drawn late brought the earlier
// exchanges with it. A text typed while the agent was at work on an earlier request was
// queued (Claude Code, Gemini CLI) or mixed into that request (Codex), and the call answered
// with the earlier request's answer. A text left in the box after a second Enter stayed there
// for the next text to be glued to. An agent that reports its turns waited out the silence rule
// and came back with the screen's guess at its answer.
TEST_F(SendToPane, AnAgentIsCompletedOnlyOnceItTookTheTextAndAnswered) {
  auto timings = fast();
  timings.resubmit_after = 1500ms;  // the fake agent takes a text at once
  struct Case {
    const char* name;
    const char* tool;
    FakeAgent::Behaviour behaviour;
    std::string status;
    std::string typed;
    std::string output;
    uint64_t timeout = 200;
    size_t earlier_output = 0;  // bytes the pane printed before the agent started
    bool only_reports = false;  // only a report can end the wait (no silence rule before the time-out)
  } cases[] = {
      {"taken at once", "codex", {}, "completed", "say hello\r", "\u203A say hello\n\u2022 hello from the agent"},
      {"the first Enter did not take", "codex", {.enters_ignored = 1}, "completed", "say hello\r\r",
       "\u203A say hello\n\u2022 hello from the agent"},
      {"no Enter took: the text taken back out of its box", "codex", {.enters_ignored = 2}, "failed",
       "say hello\r\r\x03", ""},
      {"read the text and its Enter together", "codex", {.stalled = 300ms}, "completed", "say hello\r\r",
       "\u203A say hello\n\u2022 hello from the agent"},
      {"slow to take while its prompt showed", "claude",
       {.prompt_closes_early = true, .take_after = 300ms, .answer_after = 500ms}, "completed", "say hello\r",
       "\u203A say hello\n\u2022 hello from the agent"},
      {"slow to answer", "gemini", {.answer_after = 1500ms}, "completed", "say hello\r",
       "\u203A say hello\n\u2022 hello from the agent"},
      {"an earlier answer drawn late", "codex", {.history = {"\u203A say hi"}, .late_line = "\u2022 hi there"},
       "completed", "say hello\r", "\u203A say hello\n\u2022 hello from the agent"},
      {"shown as a placeholder", "claude", {.placeholder_over = 4}, "completed", "say hello\r",
       "\u203A say hello\n\u2022 hello from the agent"},
      {"a placeholder whose Enter did not take", "codex", {.enters_ignored = 1, .placeholder_over = 4}, "completed",
       "say hello\r\r", "\u203A say hello\n\u2022 hello from the agent"},
      {"at work on an earlier request, its prompt known", "claude", {.busy_before = 1500ms}, "completed",
       "say hello\r", "\u203A say hello\n\u2022 hello from the agent"},
      {"at work on an earlier request, its prompt unknown", "codex", {.busy_before = 1500ms}, "completed",
       "say hello\r", "\u203A say hello\n\u2022 hello from the agent"},
      {"at work on an earlier request past the time-out", "claude", {.busy_before = 5s}, "failed", "", "", 10},
      {"after a full buffer of earlier output", "codex", {}, "completed", "say hello\r",
       "\u203A say hello\n\u2022 hello from the agent", 200, terminal::OutputBuffer::kMaxBytes},
      {"reports its turns: the answer its report carried", "codex",
       {.reports = FakeAgent::Reports::Turns, .answer_after = 300ms}, "completed", "say hello\r",
       "reported answer to say hello", 200, 0, true},
      // On a busy core Codex at times ran none of its hooks for a turn: the call waited for the
      // report until its time-out, the answer on its screen.
      {"reports its turns, and none of this one: the text seen to go in", "codex",
       {.reports = FakeAgent::Reports::EarlierOnly}, "completed", "say hello\r",
       "\u203A say hello\n\u2022 hello from the agent"},
      // Its row only moved: the silence rule ends no turn of a text still in the box.
      {"reports its turns, none of this one, the Enter only grew the box", "codex",
       {.reports = FakeAgent::Reports::EarlierOnly, .enter_grows_box = true}, "timeout", "say hello\r", "", 80},
      {"reports its turns, a turn of its own for a title first", "codex",
       {.reports = FakeAgent::Reports::TitleFirst, .answer_after = 300ms}, "completed", "say hello\r",
       "reported answer to say hello", 200, 0, true},
      // A report without its request answers no hand-over: the silence rule does.
      {"reports its turns without request or answer", "codex",
       {.reports = FakeAgent::Reports::BareTurns}, "completed", "say hello\r",
       "\u203A say hello\n\u2022 hello from the agent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the prompt rule can end the wait of an agent whose prompt is known before the time-out.
    const bool prompt_known = terminal::find_resume_profile(std::string(c.tool)) != nullptr;
    timings.answer_silence = prompt_known || c.only_reports ? 1h : 250ms;
    test::PtyProbe probe;
    auto session = make_session({.tool = c.tool}, probe.writer());
    put("T::pane-2", session);
    for (size_t n = 0; n < c.earlier_output; n += 4096) append("T::pane-2", std::string(4094, 'x') + "\r\n");
    auto agent = FakeAgent::start(session, probe, c.behaviour);
    auto answer = json::parse(send(global_server(), {"T::pane-2", "say hello", c.timeout, {}, {}}, timings));
    EXPECT_EQ(answer["status"], c.status) << answer.dump();
    if (c.status == "failed") {
      const auto error = answer["error"].get<std::string>();
      EXPECT_NE(error.find(c.typed.empty() ? "still at work" : "not taken"), std::string::npos) << error;
      // Taken back, not said to be submitted as well.
      EXPECT_EQ(error.find("submitted)"), std::string::npos) << error;
    } else if (c.status != "timeout") {
      EXPECT_EQ(answer["output"], c.output);
    }
    EXPECT_EQ(probe.seen_through_marker(), c.typed);
  }
}

// A hand-over sent while Gemini CLI started was typed into an input box that did not read it
// yet and came back "completed" with the start-up banner. A starting agent is waited for within
// the call's time-out; past it the call fails with nothing typed.
TEST_F(SendToPane, AnAgentStillStartingIsWaitedForAndNothingIsTypedUntilItIsReady) {
  for (bool gets_ready : {true, false}) {
    SCOPED_TRACE(gets_ready ? "ready a moment later" : "still starting at the time-out");
    test::PtyProbe probe;
    auto session = make_session({.tool = "codex"}, probe.writer());
    (*session->activity->lock())->ready = false;
    put("T::pane-2", session);
    std::thread readied;
    if (gets_ready)
      readied = std::thread([&] {
        std::this_thread::sleep_for(700ms);
        EXPECT_EQ(probe.seen(), "") << "typed before the agent was ready";
        (*session->activity->lock())->ready = true;
      });
    auto timings = fast();
    timings.answer_silence = 250ms;
    auto agent = gets_ready ? FakeAgent::start(session, probe, {}) : nullptr;
    const auto began = Clock::now();
    // Ready, the call ends with the answer: its time-out is only room for a loaded checked build.
    auto answer = json::parse(send(global_server(), {"T::pane-2", "say hello", gets_ready ? 100 : 2, {}, {}}, timings));
    if (readied.joinable()) readied.join();
    if (gets_ready) {
      EXPECT_EQ(answer["status"], "completed") << answer.dump();
      EXPECT_EQ(probe.seen_through_marker(), "say hello\r");
    } else {
      EXPECT_EQ(answer["status"], "failed") << answer.dump();
      EXPECT_EQ(answer["error"], "pane-2 is still starting: its agent cannot take a request yet; nothing was typed");
      EXPECT_EQ(probe.seen_through_marker(), "");
      EXPECT_LT(Clock::now() - began, 1s) << "far past its time-out of 200 ms";
    }
  }
}

// A hand-over failed as soon as one look at the target's screen found too many readings
// waiting, though the agent took its text a moment later: a refused look is taken again.
TEST_F(SendToPane, ALookAtTheScreenRefusedForTooManyReadingsIsTakenAgain) {
  asio::thread_pool one_reader(1);
  auto readings = std::make_shared<PaneReadings>(one_reader, PaneReadings::Bounds{.waiting_calls = 1});
  auto own_state = std::make_shared<const McpServerState>(McpServerState{map, &pool, readings});
  // A reading of another pane holds the only place until released.
  util::Gate release;
  std::atomic<bool> holding{false};
  asio::io_context other;
  auto held_step = [&]() -> Expected<int> {
    holding = true;
    release.wait();
    return 0;
  };
  std::optional<std::optional<Expected<int>>> held;
  auto hold = [&]() -> asio::awaitable<void> {
    // Named: g++ 12 destroys a temporary written inside a co_await expression twice. The same
    // client as the hand-over's.
    const std::string client, pane = "T::pane-9", key = "k";
    held = co_await readings->read<int>(client, pane, key, held_step);
  };
  asio::co_spawn(other, hold(), asio::detached);
  std::thread other_thread([&] { other.run(); });
  ASSERT_TRUE(tasven::test::wait_until([&] { return holding.load(); }, 10s));

  auto timings = fast();
  timings.resubmit_after = 1500ms;
  test::PtyProbe probe;
  auto session = make_session({.tool = "codex"}, probe.writer());
  put("T::pane-2", session);
  auto agent = FakeAgent::start(session, probe, {});
  std::thread releaser([&] {
    // Typed, and the looks at its drawing refused for a while.
    probe.wait_for([](const std::string& s) { return s.find("say hello") != std::string::npos; });
    std::this_thread::sleep_for(300ms);
    release.open();
  });
  auto answer = json::parse(send(McpPaneServer{std::nullopt, own_state}, {"T::pane-2", "say hello", 200, {}, {}}, timings));
  releaser.join();
  other_thread.join();
  ASSERT_TRUE(held && *held && **held);
  EXPECT_EQ(answer["status"], "completed") << answer.dump();
  EXPECT_EQ(answer["output"], "\u203A say hello\n\u2022 hello from the agent") << answer.dump();
  EXPECT_EQ(probe.seen_through_marker(), "say hello\r");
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

// With submit false a carriage return inside the text still ran the line before it; a Ctrl+C
// made the terminal drop part of what followed, and a fragment of the text ran.
TEST_F(SendToPane, WhatIsTypedAndCounted) {
  const std::string paste_on = "\x1b[?2004h$ ";
  struct Case {
    const char* name;
    bool global;
    std::string status;
    std::string text;
    std::optional<bool> submit;
    std::string typed;
    uint64_t bytes;
    std::vector<std::string> output = {};  // what the pane printed before
    std::string refusal = "";              // a part of the failure's text; nothing typed
  } cases[] = {
      {"marked by the sender", false, "working", "hi", {}, "[From pane-1] hi\r", 17},
      {"line ends trimmed", true, "working", "abc\r\n\n", {}, "abc\r", 4},
      {"inner line ends kept", true, "working", "a\nb\r\n", {}, "a\nb\r", 4},
      {"no submit", true, "working", "abc\n", false, "abc", 3},
      {"empty text submits only", true, "working", "\r\n", {}, "\r", 1},
      {"a silent pane waiting for input gets a second Enter", true, "wait_input", "x", {}, "x\r\r", 2},
      {"no second Enter without submit", true, "wait_input", "x", false, "x", 1},
      {"counts bytes, not characters", true, "working", "\xc3\xa9t\xc3\xa9", {}, "\xc3\xa9t\xc3\xa9\r", 6},
      {"not submitted, line breaks pasted", true, "working", "a\nb\r\nc", false,
       "\x1b[200~a\rb\rc\x1b[201~", 6, {paste_on}},
      {"not submitted, a line break where the program takes no paste", true, "working", "a\nb", false, "", 0, {},
       "would act as a key"},
      {"not submitted, paste turned off since", true, "working", "a\rb", false, "", 0,
       {paste_on, "ls\r\n\x1b[?2004l\r"}, "has not turned on bracketed paste"},
      {"an interrupt inside the text", true, "working", "echo a\x03touch x", {}, "", 0, {paste_on}, "U+0003"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::PtyProbe probe;
    put("T::pane-2", make_session({.status = c.status, .entries = c.output}, probe.writer()));
    auto server = c.global ? global_server() : pane_server("T::pane-1");
    auto answer = json::parse(send(server, {"T::pane-2", c.text, {}, false, c.submit}));
    if (c.refusal.empty()) {
      EXPECT_EQ(answer["status"], "submitted") << answer.dump();
      EXPECT_EQ(answer["bytes_written"], c.bytes);
      EXPECT_EQ(answer["pane_id"], "pane-2");
    } else {
      EXPECT_EQ(answer["status"], "failed");
      const auto error = answer["error"].get<std::string>();
      EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
      EXPECT_NE(error.find("nothing was typed"), std::string::npos) << error;
    }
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
  int left_in_line = 0;
  for (auto& f : stuck_sends) {
    ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
    auto answer = json::parse(f.get());
    EXPECT_EQ(answer["status"], "failed");
    const auto error = answer["error"].get<std::string>();
    EXPECT_EQ(error.rfind("pty write failed: timed out after 2000 ms", 0), 0u) << answer;
    if (error.find("could not be taken back") != std::string::npos) ++left_in_line;
  }
  // The first text filled the terminal's input and could not be taken back; the others wrote nothing.
  EXPECT_EQ(left_in_line, 1);
}

asio::awaitable<std::string> after(std::chrono::milliseconds pause, asio::awaitable<std::string> call) {
  asio::steady_timer timer(co_await asio::this_coro::executor, pause);
  co_await timer.async_wait(asio::use_awaitable);
  co_return co_await std::move(call);
}

// Runs every call at once, each on a strand of its own as the MCP connections do, on four
// threads; their answers in the order of the calls.
std::vector<json> run_at_once(asio::io_context& io, std::vector<asio::awaitable<std::string>> calls) {
  io.restart();
  std::vector<std::future<std::string>> answers;
  for (auto& call : calls) answers.push_back(asio::co_spawn(asio::make_strand(io), std::move(call), asio::use_future));
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&io] { io.run_for(60s); });
  for (auto& t : threads) t.join();
  std::vector<json> out;
  for (auto& a : answers) out.push_back(a.wait_for(0s) == std::future_status::ready ? json::parse(a.get()) : json("no answer"));
  return out;
}

// The lines a shell was given: what was typed between its Enters (a second Enter gives an empty
// one, left out).
std::vector<std::string> lines_given(const std::string& typed) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t cr = typed.find('\r'); cr != std::string::npos; start = cr + 1, cr = typed.find('\r', start))
    if (cr > start) lines.push_back(typed.substr(start, cr - start));
  if (start < typed.size()) lines.push_back(typed.substr(start) + " (no Enter)");
  return lines;
}

// Twenty sends at once of "touch DIR/cN" to one shell pane made files such as "c10touch": their
// texts and Enters went into one line. From the pane servers and the global server alike, they
// now take turns: each text is a line of its own.
TEST_F(SendToPane, TwentyHandOversAtOnceToAShellAreTwentyLinesNeverGlued) {
  std::vector<asio::awaitable<std::string>> calls;
  std::vector<std::string> texts;
  for (int i = 0; i < 20; ++i) {
    const bool global = i % 2 == 0;
    const std::string text = "touch dir/c" + std::to_string(i);
    texts.push_back(global ? text : "[From pane-1] " + text);
    SendToPaneArgs args{.id = global ? "T::pane-2" : "pane-2", .text = text, .timeout_sec = 100, .wait = false};
    calls.push_back(send_to_pane(global ? global_server() : pane_server("T::pane-1"), std::move(args), fast()));
  }
  const auto answers = run_at_once(io, std::move(calls));
  for (const auto& a : answers) EXPECT_EQ(a["status"], "submitted") << a.dump();
  auto given = lines_given(target.seen_through_marker());
  std::sort(given.begin(), given.end());
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(given, texts);
}

// Two hand-overs at once to one agent: Codex got one request, "say hello alphasay hello
// bravo", and both calls answered "completed" with its one answer. Each now waits for the
// other's answer and gets its own, or is told the pane is busy when its time runs out first;
// nothing is typed into a line that holds another sender's text.
TEST_F(SendToPane, TwoHandOversAtOnceToAnAgentEachGetTheirOwnAnswerOrAreToldItIsBusy) {
  auto timings = fast();
  timings.resubmit_after = 1500ms;  // the fake agent takes a text at once
  timings.answer_silence = 1h;      // only its reports end a wait
  struct Case {
    const char* name;
    uint64_t second_timeout;
    bool second_busy;
  } cases[] = {
      {"both wait long enough", 200, false},
      {"the second's time runs out while the first waits for its answer", 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::PtyProbe probe;
    auto session = make_session({.tool = "codex"}, probe.writer());
    put("T::pane-2", session);
    auto agent = FakeAgent::start(session, probe, {.reports = FakeAgent::Reports::Turns, .answer_after = 1s});
    std::vector<asio::awaitable<std::string>> calls;
    calls.push_back(send_to_pane(pane_server("T::pane-1"), {"pane-2", "say hello alpha", 200, {}, {}}, timings));
    // A moment later, while the first is under way.
    calls.push_back(after(300ms, send_to_pane(global_server(), {"T::pane-2", "say hello bravo", c.second_timeout, {}, {}}, timings)));
    const auto answers = run_at_once(io, std::move(calls));
    EXPECT_EQ(answers[0]["status"], "completed") << answers[0].dump();
    EXPECT_EQ(answers[0]["output"], "reported answer to [From pane-1] say hello alpha");
    if (c.second_busy) {
      EXPECT_EQ(answers[1]["status"], "failed") << answers[1].dump();
      EXPECT_EQ(answers[1]["error"], "pane-2 is busy with another hand-over, which did not end within the time-out; "
                                     "nothing was typed");
      EXPECT_EQ(probe.seen_through_marker(), "[From pane-1] say hello alpha\r");
    } else {
      EXPECT_EQ(answers[1]["status"], "completed") << answers[1].dump();
      EXPECT_EQ(answers[1]["output"], "reported answer to say hello bravo");
      EXPECT_EQ(probe.seen_through_marker(), "[From pane-1] say hello alpha\rsay hello bravo\r");
    }
  }
}

// A text that could not be written whole (its program read too slowly) stayed in the shell's
// line, and the next sender's "; touch .../after-partial" was appended to it and ran.
TEST_F(SendToPane, ATextWrittenOnlyInPartIsTakenBackOutOfTheLine) {
  test::PtyProbe slow("sh -c 'sleep 3; exec cat'");
  put("T::pane-2", make_session({}, slow.writer()));
  const std::string text(256 << 10, 'x');
  auto answer = json::parse(send(global_server(), {"T::pane-2", text, {}, false, false}));
  ASSERT_EQ(answer["status"], "failed") << answer.dump();
  const auto error = answer["error"].get<std::string>();
  const size_t of = error.find(" of " + std::to_string(text.size()) + " bytes written");
  ASSERT_NE(of, std::string::npos) << error;
  const size_t number = error.rfind('(', of) + 1;
  const size_t written = std::stoul(error.substr(number, of - number));
  EXPECT_GT(written, 0u);
  EXPECT_NE(error.find("were taken back out of pane-2's input line"), std::string::npos) << error;
  slow.wait_for([](const std::string& seen) { return seen.ends_with('\x15'); });
  EXPECT_EQ(slow.seen_through_marker(), std::string(written, 'x') + "\x15");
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
  // An agent in pane-1 that calls the global endpoint: its own pane waited out the whole time-out.
  McpPaneServer from_inside = global_server();
  from_inside.waiting_pane = "T::pane-1";
  EXPECT_EQ(send(from_inside, {"T::pane-1", "hello", {}, false, {}}), self);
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
            R"x({"error":"pane-2 was closed (the text had been typed into pane-2 and submitted)","status":"failed"})x");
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

// A call abandoned between its text and its Enter left the text in the pane's line, where the
// next sender's text was glued to it.
TEST_F(SendToPane, CancellingBeforeTheEnterTypesNoEnterAndTakesTheTextBack) {
  auto slow = fast();
  slow.submit_base = slow.submit_max = 1h;
  slow.timeout_unit = 1h;
  target.on_data([this](const std::string& seen) {
    if (seen == "typed") cancel();
  });
  EXPECT_TRUE(cancelled([&] { send(global_server(), {"T::pane-2", "typed", 100, {}, {}}, slow); }));
  // Taken back on the pane's input thread, after the call has ended.
  target.wait_for([](const std::string& seen) { return seen.size() > 5; });
  EXPECT_EQ(target.seen_through_marker(), "typed\x15");
}

// A call cancelled after the user typed behind its text cleared the line with the user's keys.
TEST_F(SendToPane, CancellingAfterTheUserTypedBehindTheTextKeepsTheirKeys) {
  auto slow = fast();
  slow.submit_base = slow.submit_max = 1h;
  slow.timeout_unit = 1h;
  target.on_data([this](const std::string& seen) {
    if (seen == "typed") terminal::queue_input(map, "T::pane-2", "x", true, [this](const Status&) { cancel(); });
  });
  EXPECT_TRUE(cancelled([&] { send(global_server(), {"T::pane-2", "typed", 100, {}, {}}, slow); }));
  // Behind the take-back on the pane's input thread: once it shows, the take-back has run.
  terminal::queue_input(map, "T::pane-2", "!", false, [](const Status&) {});
  target.wait_for([](const std::string& seen) { return seen.ends_with("!"); });
  EXPECT_EQ(target.seen_through_marker(), "typedx!");
}

TEST_F(SendToPane, CancellingWhileWaitingForIdleEndsTheCall) {
  auto slow = fast();
  slow.timeout_unit = 1h;
  set_activity("T::pane-2", "working", Clock::now() - 1h);
  on_submit([this] { cancel(); });
  EXPECT_TRUE(cancelled([&] { send(global_server(), {"T::pane-2", "x", 100, {}, {}}, slow); }));
}

// Two agents asked at once to hand work to each other each called send_to_pane, and each call
// waited for the other pane, at work on its own call, until both timed out. The second call
// that would close the circle is refused at once, naming who waits on whom, with nothing typed.
TEST_F(SendToPane, ACallThatWouldCloseACircleOfWaitingPanesIsRefusedAtOnce) {
  test::PtyProbe third_probe;
  put("T::pane-3", busy(make_session({.tool = "codex", .status = "working"}, third_probe.writer())));
  put("T::pane-2", busy(make_session({.tool = "codex", .status = "working"}, target.writer())));
  Clock::duration refused_after{};
  std::vector<asio::awaitable<std::string>> calls;
  // pane-1 waits on pane-2, which is at work; pane-2's agent then calls pane-3, which calls pane-1.
  calls.push_back(send_to_pane(pane_server("T::pane-1"), {"pane-2", "one", 20, {}, {}}, fast()));
  calls.push_back(after(50ms, send_to_pane(pane_server("T::pane-2"), {"pane-3", "two", 20, {}, {}}, fast())));
  auto third = [this, &refused_after]() -> asio::awaitable<std::string> {
    const auto start = Clock::now();
    // Named: g++ 12 destroys a temporary written inside a co_await expression twice.
    auto call = send_to_pane(pane_server("T::pane-3"), {"pane-1", "three", 20, {}, {}}, fast());
    auto answer = co_await std::move(call);
    refused_after = Clock::now() - start;
    co_return answer;
  };
  // Well after the two others are on record, also on a loaded checked build: started 50 ms after the
  // second, it once came first there, and the second call was the one that closed the circle.
  calls.push_back(after(1s, third()));
  const auto answers = run_at_once(io, std::move(calls));
  EXPECT_EQ(answers[2], (json{{"status", "failed"},
                              {"error", "pane-1 is waiting on its own hand-over to pane-2, which is waiting on its own "
                                        "hand-over to pane-3 (this pane); a hand-over to it now would leave all 3 "
                                        "waiting on each other. Nothing was typed: answer your request without it, "
                                        "or send again once your turn has ended"}}));
  EXPECT_LT(refused_after, 500ms);
  EXPECT_EQ(own_probe.seen_through_marker(), "");
  // The calls that were on record were not refused.
  for (int i : {0, 1}) EXPECT_EQ(answers[i].dump().find("waiting on each other"), std::string::npos) << answers[i];
}

// An agent inside a pane may be given the global endpoint's URL. Its calls there were no pane's
// wait, so a circle through its pane went unseen and both panes waited on each other until their
// time-outs. The kernel names the pane whose tree holds the caller's end of the connection.
TEST_F(SendToPane, ACallOnTheGlobalEndpointFromInsideAPaneWaitsAsThatPane) {
  tasven::test::LoopbackListener listener;
  const uint16_t port = listener.port();
  tasven::test::WaitingChild agent([port] { return tasven::test::connect_loopback_raw(port, 10) >= 0; });
  ASSERT_GT(agent.pid, 0);
  auto from_agent = std::make_shared<const platform::UniqueFd>(listener.accept());
  platform::UniqueFd own(tasven::test::connect_loopback_raw(port, 10));
  auto from_outside = std::make_shared<const platform::UniqueFd>(listener.accept());
  auto program = platform::process_stamp(agent.pid);
  ASSERT_TRUE(program);
  put("T::pane-2", busy(make_session({.tool = "codex", .status = "working"}, target.writer())));
  get("T::pane-2")->program = *program;

  RequestHandler global = make_pane_handler_factory(std::nullopt, state)();
  Clock::duration refused_after{};
  auto send_global = [&](std::shared_ptr<const platform::UniqueFd> socket,
                         std::string text) -> asio::awaitable<std::string> {
    const auto start = Clock::now();
    const json params{{"name", "send_to_pane"},
                      {"arguments", {{"id", "T::pane-1"}, {"text", text}, {"timeout_sec", 20u}, {"wait", false}}}};
    auto call = global("tools/call", params, CallOrigin{std::move(socket)});
    RpcOutcome outcome = co_await std::move(call);
    if (text == "two") refused_after = Clock::now() - start;
    const json* answer = std::get_if<json>(&outcome);
    co_return answer ? answer->at("content").at(0).at("text").get<std::string>()
                     : json(std::get<RpcError>(outcome).message).dump();
  };
  std::vector<asio::awaitable<std::string>> calls;
  // pane-1 waits on pane-2, which is at work; pane-2's agent, then a process outside every pane,
  // call pane-1 through the global endpoint.
  calls.push_back(send_to_pane(pane_server("T::pane-1"), {"pane-2", "one", 20, {}, {}}, fast()));
  calls.push_back(after(50ms, send_global(from_agent, "two")));
  calls.push_back(after(100ms, send_global(from_outside, "three")));
  const auto answers = run_at_once(io, std::move(calls));
  EXPECT_EQ(answers[1], (json{{"status", "failed"},
                              {"error", "pane-1 is waiting on its own hand-over to pane-2 (this pane); a hand-over to "
                                        "it now would leave both waiting on each other. Nothing was typed: answer "
                                        "your request without it, or send again once your turn has ended"}}));
  EXPECT_LT(refused_after, 500ms);
  // The global endpoint's call from outside every pane goes in as before, unmarked.
  EXPECT_EQ(answers[2].value("status", ""), "submitted") << answers[2];
  const std::string typed = own_probe.seen_through_marker();
  EXPECT_TRUE(typed.starts_with("three\r")) << typed;
  EXPECT_EQ(answers[0].dump().find("waiting on each other"), std::string::npos) << answers[0];
}

// A hand-over was typed onto a request the user had typed and not yet sent, and submitted it
// with its own. A pane whose line holds the user's unsent text is not free: the call waits for
// the user to send or clear it, and then types; or, its time-out run out, says so with nothing
// typed. Keys the user types between the text and its Enter keep the Enter back.
TEST_F(SendToPane, APaneHoldingTheUsersUnsentTextIsNeverTypedInto) {
  struct Case {
    const char* name;
    std::string draft;
    std::optional<std::string> user_then;  // sent by the user 200 ms into the call
    std::string status;
    std::string seen;
  };
  const std::vector<Case> cases{
      {"the draft stays", "my draft", std::nullopt, "failed", "my draft"},
      // A shell silent after the Enter gets a second one.
      {"the user sends it", "my draft", "\r", "submitted", "my draft\rhello\r\r"},
      {"the user clears it", "my draft", "\x15", "submitted", "my draft\x15hello\r\r"},
      {"the user took it all back", "ab\x7f\x7f", std::nullopt, "submitted", "ab\x7f\x7fhello\r\r"},
  };
  auto user_types = [this](std::string keys) {
    std::promise<void> written;
    terminal::queue_input(map, "T::pane-2", std::move(keys), true, [&](const Status&) { written.set_value(); });
    written.get_future().wait();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::PtyProbe probe;
    put("T::pane-2", make_session({}, probe.writer()));
    user_types(c.draft);
    std::thread user;
    if (c.user_then)
      user = std::thread([&] {
        std::this_thread::sleep_for(200ms);
        user_types(*c.user_then);
      });
    auto answer =
        json::parse(send(global_server(), {.id = "T::pane-2", .text = "hello", .timeout_sec = 10, .wait = false}));
    if (user.joinable()) user.join();
    EXPECT_EQ(answer["status"], c.status) << answer.dump();
    if (c.status == "failed") {
      EXPECT_EQ(answer["error"], "pane-2 holds text the user typed and has not sent; nothing was typed");
    }
    EXPECT_EQ(probe.seen_through_marker(), c.seen);
  }
}

// A real Codex's screens, recorded through edits of its input box
// (tests/fixtures/agent_screens/box-codex.*): its output, its size and the marks of each edit.
struct CodexBoxRecording {
  CodexBoxRecording() {
    const std::string base = std::string(TASVEN_TEST_FIXTURES) + "/agent_screens/box-codex";
    std::ifstream out_file(base + ".out", std::ios::binary), facts_file(base + ".json");
    output.assign(std::istreambuf_iterator<char>(out_file), std::istreambuf_iterator<char>());
    facts = json::parse(facts_file);
  }
  // Where the output stands at the mark `name`.
  size_t at(const std::string& name) const {
    for (const auto& m : facts["marks"])
      if (m["name"] == name) return m["at"].get<size_t>();
    ADD_FAILURE() << "no mark " << name;
    return 0;
  }
  std::string output;
  json facts;
};

// An agent's input is read from its screen, not from the keys: text left after Ctrl+U with the
// cursor moved left was taken as an empty line and submitted with the hand-over, a yank made the
// line unknown until the user sent or cleared it, and a hand-over's text answered an approval
// the agent asked its user for. The screens are a real Codex's, recorded through those edits
// (tests/fixtures/agent_screens/box-codex.*).
TEST_F(SendToPane, AnAgentsInputIsReadFromItsScreenNotFromTheKeys) {
  const CodexBoxRecording recording;
  const std::string& output = recording.output;
  const json& facts = recording.facts;
  auto at = [&](const std::string& name) { return recording.at(name); };
  struct Case {
    const char* name;
    const char* mark;
    std::string keys;  // the user's, before the call
    std::string error;  // none: the text goes in
  };
  const std::vector<Case> cases{
      {"the box shows what Ctrl+U left", "killed before the cursor", "",
       "pane-2 holds text the user typed and has not sent; nothing was typed. Its input box shows: \"tail\""},
      {"the box is empty after keys that left it unknown", "killed the rest", "yankword\x15\x19", ""},
      {"an approval on screen", "asking", "",
       "pane-2's agent is asking its user a question (a question, an approval or a menu is on its screen) and "
       "waits for their answer; nothing was typed"},
  };
  auto timings = fast();
  timings.user_grace = 300ms;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::PtyProbe probe;
    auto session = make_session({.tool = "codex"}, probe.writer());
    {
      auto buffer = session->output_buffer->lock();
      (*buffer)->resize(facts["cols"], facts["rows"]);
      (*buffer)->append(output.substr(0, at(c.mark)));
    }
    put("T::pane-2", session);
    if (!c.keys.empty()) {
      std::promise<void> written;
      terminal::queue_input(map, "T::pane-2", c.keys, true, [&](const Status&) { written.set_value(); });
      written.get_future().wait();
    }
    auto answer = json::parse(send(
        global_server(), {.id = "T::pane-2", .text = "hello", .timeout_sec = 50, .wait = false, .submit = false},
        timings));
    if (c.error.empty()) {
      EXPECT_EQ(answer["status"], "submitted") << answer.dump();
      EXPECT_EQ(probe.seen_through_marker(), c.keys + "hello");
    } else {
      EXPECT_EQ(answer, (json{{"status", "failed"}, {"error", c.error}}));
      EXPECT_EQ(probe.seen_through_marker(), c.keys) << "nothing typed";
    }
  }
}

// A call that ran out of time before its Enter wrote a Ctrl+C whatever the box showed: into a box
// the agent had emptied, which Claude Code and Gemini CLI take as a stop of the turn at work. The
// box is looked at first, as the screen shows it; the screen here is a real Codex's, emptied
// after the text was typed (tests/fixtures/agent_screens/box-codex.*).
TEST_F(SendToPane, ATextTheBoxNoLongerShowsIsNotTakenBackWithACtrlC) {
  const CodexBoxRecording recording;
  const std::string& output = recording.output;
  const json& facts = recording.facts;
  auto at = [&](const std::string& name) { return recording.at(name); };
  test::PtyProbe probe;
  auto session = make_session({.tool = "codex"}, probe.writer());
  {
    auto buffer = session->output_buffer->lock();
    (*buffer)->resize(facts["cols"], facts["rows"]);
    (*buffer)->append(output.substr(0, at("started")));
  }
  put("T::pane-2", session);
  auto once = std::make_shared<std::once_flag>();
  probe.on_data([&, once](const std::string& seen) {
    if (seen == "say hello")
      std::call_once(*once, [&] {
        (*session->output_buffer->lock())->append(output.substr(at("started"), at("killed the rest") - at("started")));
        (*session->activity->lock())->last_output_at = Clock::now();
      });
  });
  auto timings = fast();
  timings.shown_limit = 1h;
  // Time enough to type on a loaded checked build: the call waits for the emptied box until then.
  timings.timeout_unit = 1s;
  auto answer = json::parse(send(global_server(), {"T::pane-2", "say hello", 2, {}, {}}, timings));
  EXPECT_EQ(answer, (json{{"status", "failed"},
                          {"error", "the time-out ran out before pane-2 was given the Enter; the text was not submitted "
                                    "(the text had been typed into pane-2; its input line no longer holds it, and "
                                    "nothing was taken back)"}}));
  terminal::queue_input(map, "T::pane-2", "!", false, [](const Status&) {});
  probe.wait_for([](const std::string& seen) { return seen.ends_with("!"); });
  EXPECT_EQ(probe.seen_through_marker(), "say hello!");
}

// The user's first request to an agent that reports its turns, its report slow to come: the
// screen rules alone found the agent free (the monitor closed the Enter's busy period at its
// input box), and a hand-over was typed into the turn of the user's request. It now waits for
// that turn's end and gets its own answer.
TEST_F(SendToPane, AHandOverWaitsForTheTurnOfTheUsersFirstRequest) {
  test::PtyProbe probe;
  auto session = make_session({.tool = "claude"}, probe.writer());
  session->hook_secret = "the session's secret";
  put("T::pane-2", session);
  auto agent = FakeAgent::start(session, probe,
                                {.reports = FakeAgent::Reports::Turns,
                                 .prompt_closes_early = true,
                                 .take_after = 600ms,
                                 .answer_after = 200ms});
  std::promise<void> written;
  terminal::queue_input(map, "T::pane-2", "my request\r", true, [&](const Status&) { written.set_value(); });
  written.get_future().wait();
  auto answer = json::parse(send(global_server(), {"T::pane-2", "say hello", 100, {}, {}}));
  EXPECT_EQ(answer["status"], "completed") << answer.dump();
  EXPECT_EQ(answer["output"], "reported answer to say hello") << answer.dump();
  // Typed after the user's request (an Enter more when the agent was slow to take it).
  EXPECT_TRUE(probe.seen_through_marker().starts_with("my request\rsay hello\r")) << probe.seen_through_marker();
}

// Keys the user types between the text and its Enter keep the Enter back when they edit the
// line: it would submit what they made of it. Their own text is never cleared with the
// hand-over's; a text they only deleted from is taken back. A lone Esc, an arrow, Home or End
// edits nothing: the Enter was held back for them, and the hand-over's text left in the box.
TEST_F(SendToPane, KeysTheUserTypesBeforeTheEnterKeepItBack) {
  auto slow = fast();
  slow.submit_base = slow.submit_max = 300ms;
  const std::string typed_into = "(the text had been typed into pane-2";
  struct Case {
    const char* name;
    std::string keys;
    std::string answer;  // the status, or the failure's text
    std::string seen;
  };
  const std::vector<Case> cases{
      {"a letter", "x",
       R"x(the user typed into pane-2 while the text waited for its Enter; it was not submitted )x" + typed_into +
           " and is left in its input line with what the user typed after it)",
       "hellox"},
      {"Backspace", "\x7f",
       R"x(the user typed into pane-2 while the text waited for its Enter; it was not submitted )x" + typed_into +
           " and was taken back out of its input line)",
       "hello\x7f\x15"},
      // A shell silent after the Enter gets a second one.
      {"Esc", "\x1b", "submitted", "hello\x1b\r\r"},
      {"Left", "\x1b[D", "submitted", "hello\x1b[D\r\r"},
      {"Home", "\x1b[H", "submitted", "hello\x1b[H\r\r"},
      {"End", "\x1bOF", "submitted", "hello\x1bOF\r\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::PtyProbe probe;
    put("T::pane-2", make_session({}, probe.writer()));
    auto once = std::make_shared<std::once_flag>();
    probe.on_data([&, once](const std::string& seen) {
      if (seen == "hello")
        std::call_once(*once, [&] { terminal::queue_input(map, "T::pane-2", c.keys, true, [](const Status&) {}); });
    });
    auto answer = json::parse(
        send(global_server(), {.id = "T::pane-2", .text = "hello", .timeout_sec = 10, .wait = false}, slow));
    if (c.answer == "submitted")
      EXPECT_EQ(answer["status"], "submitted") << answer.dump();
    else
      EXPECT_EQ(answer, (json{{"status", "failed"}, {"error", c.answer}}));
    EXPECT_EQ(probe.seen_through_marker(), c.seen);
  }
}

// A call's time-out bounded when its phases started, not when it ended: a look at the screen or
// a step held up behind others ran on past it, the last reading had no limit, and the Enter was
// written after the waits had given up. With timeout_sec 2, every phase now ends the call
// within 3.5 s (room for a loaded checked build), long before the agent's answer at 5 s, and
// nothing is typed or submitted after its deadline.
TEST_F(SendToPane, EveryPhaseEndsTheCallSoonAfterItsTimeOut) {
  auto timings = fast();
  timings.timeout_unit = 1s;
  timings.shown_limit = timings.take_limit = timings.resubmit_after = 1h;
  timings.answer_silence = 1h;
  struct Case {
    const char* name;
    SessionSpec spec;
    std::function<void(test::PtyProbe&, std::shared_ptr<terminal::TerminalSession>)> set_up;
    std::string status;
    std::optional<std::string> seen;  // what the pane got, when nothing answers it
  };
  std::shared_ptr<FakeAgent> agent;
  std::optional<std::future<std::string>> holder;
  std::shared_ptr<test::PtyProbe> stuck;
  const std::vector<Case> cases{
      {"waiting for the front of the queue", {.tool = "codex", .status = "working"},
       [&](test::PtyProbe&, auto) {
         holder = asio::co_spawn(io, send_to_pane(global_server(), {"T::pane-2", "first", 3, {}, {}}, timings),
                                 asio::use_future);
       },
       "failed", ""},
      {"waiting for the pane to be free", {.tool = "codex", .status = "working"}, nullptr, "failed", ""},
      {"waiting for a step the pool is too busy to run", {},
       [&](test::PtyProbe&, auto) {
         for (int i = 0; i < 2; ++i) asio::post(pool, [] { std::this_thread::sleep_for(4s); });
       },
       "failed", ""},
      {"typing behind a write to a pane that does not read", {},
       [&](test::PtyProbe&, auto session) {
         stuck = std::make_shared<test::PtyProbe>("sleep 300");
         session->pane_writer = stuck->writer();
         terminal::queue_input(map, "T::pane-2", std::string(256 << 10, 'x'), false, [](const Status&) {});
         std::this_thread::sleep_for(100ms);
       },
       "failed", ""},
      // Typed, never submitted: taken back once the time is up.
      {"waiting for the drawing", {.tool = "codex"}, nullptr, "failed", "say hello\x03"},
      {"waiting for the drawing while the screen readings queue", {.tool = "codex"},
       [&](test::PtyProbe&, auto) {
         for (int i = 0; i < 2; ++i) asio::post(readers, [] { std::this_thread::sleep_for(4s); });
       },
       "failed", "say hello\x03"},
      // Submitted, still in its box at the time-out: taken back.
      {"waiting for the agent to accept the text", {.tool = "codex"},
       [&](test::PtyProbe& probe, auto session) {
         agent = FakeAgent::start(session, probe, {.enters_ignored = 1000});
       },
       "failed", "say hello\r\x03"},
      {"waiting for the answer", {.tool = "codex"},
       [&](test::PtyProbe& probe, auto session) {
         agent = FakeAgent::start(session, probe, {.reports = FakeAgent::Reports::Turns, .answer_after = 5s});
       },
       "timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::PtyProbe probe;
    auto session = make_session(c.spec, probe.writer());
    if (c.spec.status == "working") busy(session);
    put("T::pane-2", session);
    if (c.set_up) c.set_up(probe, session);
    Clock::duration took{};
    auto timed = [&]() -> asio::awaitable<std::string> {
      const auto start = Clock::now();
      auto call = send_to_pane(global_server(), {"T::pane-2", "say hello", 2, {}, {}}, timings);
      auto answer = co_await std::move(call);
      took = Clock::now() - start;
      co_return answer;
    };
    auto answer = json::parse(run(timed()));
    EXPECT_EQ(answer["status"], c.status) << answer.dump();
    EXPECT_LT(took, 3500ms) << answer.dump();
    EXPECT_GT(took, 1900ms) << answer.dump();
    if (c.seen) {
      // A take-back is queued behind the call's own writes as the call ends, and may reach the
      // pane a moment after the answer.
      probe.wait_for([&](const std::string& seen) { return seen.ends_with(*c.seen); }, 5s);
      EXPECT_EQ(probe.seen_through_marker(), *c.seen);
    }
    std::cout << c.name << ": \"" << answer["status"].get<std::string>() << "\" in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
    holder.reset();
    agent.reset();
    // The pools' sleepers are done before the next case.
    for (auto* p : {&pool, &readers})
      for (int i = 0; i < 2; ++i) asio::post(*p, asio::use_future).wait();
  }
}

// The user pressed Ctrl+C 3 s into a hand-over's turn: Claude Code's call came back "completed"
// 15 s later with its own request, Codex's with its "Conversation interrupted", Gemini CLI's with
// "[no response text]". Keys that stop the agent's turn, as the box they were pressed over tells
// (see mcp/stop_keys), end the call at once, "interrupted", and the pane is waiting. Codex's
// Ctrl+C may only ask what to do: its keys alone do not end the call (the line it draws for a
// stopped turn does, see the monitor); nor does an Esc that only closes a completion menu.
TEST_F(SendToPane, AHandOverWhoseTurnTheUserStopsEndsInterruptedAtOnce) {
  auto timings = fast();
  timings.answer_silence = 1h;
  struct Case {
    const char* tool;
    std::string keys;
    std::string status;
    // A request drawn as a placeholder of a long paste was never looked for once put back.
    size_t placeholder_over = std::string::npos;
    std::string typed_first = "";
    // Codex on a busy core at times runs none of its hooks for a turn: the start of the
    // hand-over's turn never reported.
    FakeAgent::Reports reports = FakeAgent::Reports::Turns;
  } cases[] = {
      {"claude", "\x03", "interrupted"},
      {"claude", "\x03", "interrupted", 4},
      {"gemini", "\x1b", "interrupted"},
      {"codex", "\x1b", "interrupted"},
      {"codex", "\x03", "completed"},
      {"codex", "\x1b", "completed", std::string::npos, "@sr"},
      {"codex", "\x1b", "interrupted", std::string::npos, "", FakeAgent::Reports::EarlierOnly},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + (c.keys == "\x03" ? ", Ctrl+C" : ", Esc") + " after \"" + c.typed_first + "\"" +
                 (c.placeholder_over != std::string::npos ? ", a placeholder" : "") +
                 (c.reports == FakeAgent::Reports::EarlierOnly ? ", its turn unreported" : ""));
    test::PtyProbe probe;
    auto session = make_session({.tool = c.tool}, probe.writer());
    put("T::pane-2", session);
    const bool puts_back = std::string(c.tool) == "claude";
    const bool unreported = c.reports == FakeAgent::Reports::EarlierOnly;
    auto agent = FakeAgent::start(session, probe,
                                  {.reports = c.reports,
                                   .answer_after = 3s,
                                   .placeholder_over = c.placeholder_over,
                                   .stop_puts_back = puts_back,
                                   .draws_stop_line = unreported});
    // A key in a turn never reported is left to the agent's stop line, which the monitor reads.
    auto alive = std::make_shared<std::atomic<bool>>(true);
    std::thread monitor;
    if (unreported)
      monitor = std::thread(terminal::activity_monitor_thread,
                            terminal::MonitorParts{std::make_shared<tasven::test::FakeApp>(), "T::pane-2", {}, {},
                                                   std::string(c.tool), alive, session->activity,
                                                   session->output_buffer});
    std::atomic<int64_t> pressed_at{0};
    std::thread user([&] {
      // Once the agent is at work on the text: its turn reported, or (unreported) its Enter in.
      tasven::test::wait_until(
          [&] {
            auto a = session->activity->lock();
            return terminal::reports_turns(**a) &&
                   ((*a)->turns.back().request == "say hello" ||
                    ((*a)->busy_since && *(*a)->busy_since > (*a)->turns.back().began_at));
          },
          10s);
      std::this_thread::sleep_for(300ms);
      if (!c.typed_first.empty()) {
        terminal::queue_input(map, "T::pane-2", c.typed_first, true, [](const Status&) {});
        std::this_thread::sleep_for(300ms);
      }
      pressed_at = Clock::now().time_since_epoch().count();
      terminal::queue_input(map, "T::pane-2", c.keys, true, [](const Status&) {});
    });
    auto answer = json::parse(send(global_server(), {"T::pane-2", "say hello", 100, {}, {}}, timings));
    const auto took = Clock::now() - Clock::time_point(Clock::duration(pressed_at.load()));
    user.join();
    alive->store(false);
    if (monitor.joinable()) monitor.join();
    EXPECT_EQ(answer["status"], c.status) << answer.dump();
    if (c.status != "interrupted") continue;
    // At once: far inside the silence rule's 15 s, with room for a loaded checked build.
    EXPECT_LT(took, 4s);
    if (puts_back) {
      // The request alone is no answer (its placeholder may still show as the output is read);
      // put back into the box, it is taken back out.
      if (c.placeholder_over == std::string::npos) EXPECT_EQ(answer["output"], "");
      probe.wait_for([](const std::string& seen) { return seen.ends_with("\x03\x03"); }, 5s);
      EXPECT_EQ(probe.seen_through_marker(), "say hello\r\x03\x03");
    }
    auto a = session->activity->lock();
    EXPECT_EQ(terminal::reported_status(**a, Clock::now()), "wait_input");
    EXPECT_FALSE((*a)->busy_since);
  }
}

// Codex asked its user to approve a command during a hand-over's turn: the call came back only
// once the turn's silence rule ended it, 16 s later. A question drawn in the box's place ends
// the call within a moment of the screen going quiet, "waiting_for_user", the question its
// output; what typing would answer it is not sent.
TEST_F(SendToPane, AHandOverWhoseAgentAsksItsUserEndsWaitingForTheUserOnceTheScreenIsQuiet) {
  auto timings = fast();
  timings.answer_silence = 1h;
  timings.question_quiet = 300ms;
  test::PtyProbe probe;
  auto session = make_session({.tool = "codex"}, probe.writer());
  put("T::pane-2", session);
  auto agent = FakeAgent::start(session, probe, {.reports = FakeAgent::Reports::Turns, .answer_after = 200ms, .asks = true});
  const auto start = Clock::now();
  auto answer = json::parse(send(global_server(), {"T::pane-2", "say hello", 100, {}, {}}, timings));
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_EQ(answer["status"], "waiting_for_user") << answer.dump();
  EXPECT_NE(answer["output"].get<std::string>().find("Would you like to run the following command?"), std::string::npos)
      << answer.dump();
  EXPECT_EQ(probe.seen_through_marker(), "say hello\r");
}

// A request longer than a few lines of keys, or with line breaks, goes to an agent's box as one
// bracketed paste and its Enter apart: typed as keys, Codex kept a 20 KiB request in its box as
// "[Pasted Content …]" and Gemini CLI stopped reading its input part-way.
TEST_F(SendToPane, ALongOrMultiLineRequestReachesAnAgentAsOnePaste) {
  const std::string paste_on = "\x1b[?2004h";
  const std::string long_text = "say hello " + std::string(20 << 10, 'x');
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> output;  // what the pane printed before
    std::string typed;
  } cases[] = {
      {"20 KiB", long_text, {paste_on}, "\x1b[200~" + long_text + "\x1b[201~\r"},
      {"two lines", "say hello\nand more", {paste_on}, "\x1b[200~say hello\rand more\x1b[201~\r"},
      {"paste on, its switch no longer in the kept output", long_text, {}, "\x1b[200~" + long_text + "\x1b[201~\r"},
      {"a short request is typed", "say hello", {paste_on}, "say hello\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::PtyProbe probe;
    auto session = make_session({.tool = "codex", .entries = c.output}, probe.writer());
    put("T::pane-2", session);
    auto agent = FakeAgent::start(session, probe, {.reports = FakeAgent::Reports::Turns, .placeholder_over = 1000});
    auto timings = fast();
    timings.answer_silence = 1h;
    auto answer = json::parse(send(global_server(), {"T::pane-2", c.text, 100, {}, {}}, timings));
    EXPECT_EQ(answer["status"], "completed") << answer.dump().substr(0, 400);
    EXPECT_EQ(answer["output"], "reported answer to " + c.text);
    EXPECT_EQ(probe.seen_through_marker(), c.typed);
  }
}

// A multi-line request to an agent whose kept output last turned bracketed paste off was typed
// as keys: its first line went as a request of its own, the rest as another. The switch may be
// text the agent only printed, and no agent takes line breaks typed as keys as text: the call
// refuses before it types.
TEST_F(SendToPane, AMultiLineRequestIsNeverTypedAsKeys) {
  test::PtyProbe probe;
  put("T::pane-2", make_session({.tool = "codex", .entries = {"\x1b[?2004h", "done\r\n\x1b[?2004l"}}, probe.writer()));
  auto answer = json::parse(send(global_server(), {"T::pane-2", "say hello\nand more", 10, {}, {}}));
  EXPECT_EQ(answer["status"], "failed") << answer.dump();
  EXPECT_NE(answer["error"].get<std::string>().find("bracketed paste off"), std::string::npos) << answer.dump();
  EXPECT_NE(answer["error"].get<std::string>().find("nothing was typed"), std::string::npos) << answer.dump();
  EXPECT_EQ(probe.seen_through_marker(), "");
}

// An Enter held up behind other keys until after the deadline is not written, and the call
// stops waiting for it at the deadline: nothing took the text back, and it stayed in the line.
TEST_F(SendToPane, ATextWhoseEnterCameTooLateIsTakenBack) {
  auto timings = fast();
  timings.timeout_unit = 500ms;
  timings.submit_base = timings.submit_max = 300ms;
  // Reads the text, then nothing for a while: keys the user sent meanwhile hold up the queue.
  test::PtyProbe probe("sh -c 'head -c 9; sleep 1.5; exec cat'");
  put("T::pane-2", make_session({}, probe.writer()));
  auto once = std::make_shared<std::once_flag>();
  probe.on_data([&, once](const std::string& seen) {
    if (seen == "say hello")
      std::call_once(*once, [&] { terminal::queue_input(map, "T::pane-2", std::string(16 << 10, 'k'), false, [](const Status&) {}); });
  });
  const auto start = Clock::now();
  auto answer = json::parse(send(global_server(), {"T::pane-2", "say hello", 2, {}, {}}, timings));
  EXPECT_LT(Clock::now() - start, 1500ms);
  EXPECT_EQ(answer["status"], "failed");
  const auto error = answer["error"].get<std::string>();
  EXPECT_NE(error.find("taken back"), std::string::npos) << error;
  probe.wait_for([](const std::string& seen) { return seen.ends_with("\x15"); }, 10s);
  const std::string seen = probe.seen_through_marker();
  EXPECT_TRUE(seen == "say hello" + std::string(16 << 10, 'k') + "\x15")
      << seen.size() << " bytes, ending " << seen.substr(seen.size() - std::min<size_t>(seen.size(), 40));
}

}  // namespace
}  // namespace tasven::mcp

namespace tasven::mcp {
namespace {

// A hand-over was typed into a Gemini CLI box in its shell mode (the user had typed "!") and run
// there as a shell command. A box in another mode than its plain request one is the user's: the
// call says which mode and types nothing, and the pane is listed waiting for its user. The
// screens are the real CLIs' (tests/fixtures/agent_screens/modes-*). Claude Code's vim normal
// mode, told only by its insert mode's mark missing under the box with the user's settings
// turning vim mode on, took a hand-over as vim commands ("s" of "say" substituting).
TEST_F(SendToPane, ABoxInAnotherModeIsTheUsers) {
  struct Case {
    const char* cli;
    const char* mark;
    const char* mode;  // none: the box takes the text
  };
  const Case cases[] = {
      {"gemini", "shell mode", "shell mode"},
      {"gemini", "shell mode left", nullptr},
      {"claude", "shell mode with a command", "shell mode"},
      {"codex", "history search", "history search"},
      {"gemini", "vim normal mode", "vim normal mode"},
      {"claude", "vim normal mode", "vim normal mode"},
      {"claude", "vim normal mode draft", "vim normal mode"},
      {"claude", "vim insert mode", nullptr},
  };
  auto timings = fast();
  timings.user_grace = 300ms;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cli) + ": " + c.mark);
    const std::string dir = std::string(TASVEN_TEST_FIXTURES) + "/agent_screens/";
    std::ifstream out_file(dir + "modes-" + c.cli + ".out", std::ios::binary), facts_file(dir + "modes-" + c.cli + ".json");
    const std::string output((std::istreambuf_iterator<char>(out_file)), std::istreambuf_iterator<char>());
    const auto facts = json::parse(facts_file);
    std::string shown;
    json settings = json::object();
    for (const auto& run : facts["runs"])
      for (const auto& m : run["marks"])
        if (m["name"] == c.mark) {
          shown = output.substr(run["from"].get<size_t>(), m["at"].get<size_t>());
          if (run["settings"].is_object()) settings = run["settings"];
        }
    ASSERT_FALSE(shown.empty());
    // The CLI's settings of the recording, where the pane's CLI reads them.
    tasven::test::write_text(sandbox.home() / ".claude.json", settings.dump());
    test::PtyProbe probe;
    auto session = make_session({.tool = c.cli}, probe.writer());
    {
      auto buffer = session->output_buffer->lock();
      (*buffer)->resize(facts["cols"], facts["rows"]);
      (*buffer)->append(shown);
    }
    put("T::pane-2", session);
    json row;
    for (const auto& r : json::parse(run(list_panes(pane_server("T::pane-1")))))
      if (r["id"] == "pane-2") row = r;
    const auto read = json::parse(run(read_pane(pane_server("T::pane-1"), ReadPaneArgs{"pane-2", 5})));
    auto answer = json::parse(send(global_server(),
                                   {.id = "T::pane-2",
                                    .text = "say hello; touch made",
                                    .timeout_sec = 50,
                                    .wait = false,
                                    .submit = false},
                                   timings));
    if (c.mode) {
      EXPECT_EQ(row["state"], "waiting_for_user") << row.dump();
      EXPECT_EQ(read["is_idle"], false);
      EXPECT_EQ(answer, (json{{"status", "failed"},
                              {"error", std::string("pane-2's input box is in its ") + c.mode + "; nothing was typed"}}));
      EXPECT_EQ(probe.seen_through_marker(), "") << "nothing typed";
    } else {
      EXPECT_EQ(row["state"], "idle") << row.dump();
      EXPECT_EQ(answer["status"], "submitted") << answer.dump();
      EXPECT_EQ(probe.seen_through_marker(), "say hello; touch made");
    }
  }
}

}  // namespace
}  // namespace tasven::mcp
