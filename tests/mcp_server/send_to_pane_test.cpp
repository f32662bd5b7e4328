// send_to_pane against hand-made sessions whose input side is a real pseudo-terminal that
// prints back what it receives; the pauses are shrunk through SendTimings.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>

#include "mcp_server/pane_fixture.h"
#include "mcp_server/pane_tools.h"
#include "mcp_server/send_to_pane.h"
#include "support/wait_until.h"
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

TEST_F(SendToPane, APaneThatPrintsNothingIsNeverReportedCompleted) {
  // A pane that printed nothing at all after the text was reported "completed" once it had
  // been silent for 8 s. It gets its second Enter, then the call runs out its time-out.
  auto answer = json::parse(send(global_server(), {"T::pane-2", "x", 5, {}, {}}));
  EXPECT_EQ(answer["status"], "timeout");
  EXPECT_EQ(target.seen_through_marker(), "x\r\r");
  EXPECT_TRUE((*get("T::pane-2")->activity->lock())->busy_since.has_value());
}

// Codex and Gemini panes stay "working" after a request (the monitor knows no prompt of
// theirs) and a short answer was all printed within 1.1 s of the carriage return, before the
// wait began: the rule looked for output after the wait's start and every call ran out its
// time-out. A "wait_input" that the monitor gives after 120 s, with the busy period still
// open, made a slow answer "completed" before it came.
TEST(Answered, TheRuleAtItsEdges) {
  const SendTimings t;  // the real silence: 15 s
  const auto submitted = Clock::now();
  struct Case {
    const char* name;
    const char* status;
    bool busy;
    bool prompt_known;
    Clock::duration last_output;  // after the carriage return
    Clock::duration now;
    bool answered;
  } cases[] = {
      {"the monitor saw the prompt and closed the busy period", "wait_input", false, true, 1s, 1s, true},
      {"the monitor gave up after 120 s, the agent still printing", "wait_input", true, true, 120s, 121s, false},
      {"a known prompt, still working", "working", true, true, 1s, 2s, false},
      {"without a known prompt a closed period means nothing", "wait_input", false, false, 1s, 2s, false},
      {"answered before the wait began, then silent", "working", true, false, 1100ms, 1100ms + 15001ms, true},
      {"silent exactly 15 s", "working", true, false, 1100ms, 1100ms + 15s, false},
      {"a known prompt not seen, silent after printing", "working", true, true, 1s, 1s + 15001ms, true},
      {"nothing since the carriage return, however long", "working", true, false, -1ms, 600s, false},
      {"nothing since the carriage return, waiting for input", "wait_input", true, false, -1ms, 600s, false},
      {"still printing", "working", true, false, 30s, 30s, false},
      {"output newer than now is no silence", "working", true, false, 30s, 29s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PaneActivity pane{c.status, c.busy ? std::optional(submitted) : std::nullopt, submitted + c.last_output};
    EXPECT_EQ(answered(pane, submitted + c.now, submitted, c.prompt_known, t), c.answered);
  }
}

// Claude Code on a busy machine printed nothing for over a second while its prompt hook ran,
// its prompt in view: the monitor closed the busy period and the call answered "completed"
// before the agent had answered. Its hooks tell when its turn ends.
TEST(Answered, AnAgentThatReportsItsTurnsHasAnsweredAtTheEndOfTheTurnItBeganForTheText) {
  const SendTimings t;
  const auto submitted = Clock::now();
  using Turn = std::optional<Clock::duration>;  // after the carriage return
  struct Case {
    const char* name;
    Turn began, ended;
    bool period_closed;
    Clock::duration silent_for;
    bool answered;
  } cases[] = {
      {"its turn began and ended", 1s, 9s, false, 0s, true},
      {"its turn began, the monitor closed the period meanwhile", 1s, std::nullopt, true, 2s, false},
      {"the end of the turn before", -5s, 1s, true, 2s, false},
      {"an end before the turn began: still the turn before's", 3s, 2s, true, 2s, false},
      {"the end of its turn lost, silent past 15 s", 1s, std::nullopt, true, 15001ms, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto at = [&](Turn d) { return d ? std::optional(submitted + *d) : std::nullopt; };
    const auto now = submitted + 30s;
    const PaneActivity pane{c.period_closed ? "wait_input" : "working", c.period_closed ? std::nullopt : std::optional(submitted),
                            now - c.silent_for, at(c.began), at(c.ended)};
    EXPECT_EQ(answered(pane, now, submitted, true, t), c.answered);
  }
}

TEST(AtWork, AnAgentIsAtWorkWhileItsBusyPeriodLasts) {
  const SendTimings t;  // the real silence: 15 s
  const auto now = Clock::now();
  struct Case {
    const char* name;
    std::optional<Clock::duration> busy_for;
    bool prompt_known;
    Clock::duration silent_for;
    bool at_work;
  } cases[] = {
      {"no busy period", std::nullopt, true, 0s, false},
      {"a busy period, its prompt known", 5s, true, 60s, true},
      {"past the monitor's 120 s", 120s, true, 0s, false},
      {"just under 120 s", 119s, true, 0s, true},
      {"its prompt unknown, printing", 5s, false, 1s, true},
      {"its prompt unknown, silent exactly 15 s", 60s, false, 15s, true},
      {"its prompt unknown, silent past 15 s", 60s, false, 15001ms, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PaneActivity pane{"working", c.busy_for ? std::optional(now - *c.busy_for) : std::nullopt, now - c.silent_for};
    EXPECT_EQ(at_work(pane, now, c.prompt_known, t), c.at_work);
  }
  // A turn its hooks reported begun: at work until they report its end, though the monitor
  // closed the busy period; a lost end no longer than the pane keeps printing.
  const PaneActivity in_turn{"wait_input", std::nullopt, now - 2s, now - 5s, now - 60s};
  EXPECT_TRUE(at_work(in_turn, now, true, t));
  EXPECT_FALSE(at_work({"wait_input", std::nullopt, now - 2s, now - 5s, now - 1s}, now, true, t)) << "ended";
  EXPECT_FALSE(at_work({"wait_input", std::nullopt, now - 16s, now - 20s, std::nullopt}, now, true, t)) << "end lost";
}

// Whether an agent took a text, read from its screen as the pane tools read it. The screens
// are those the agent CLIs drew (Codex 0.177.3, Claude Code 2.1.347, Gemini CLI 0.61.0),
// shortened. A long text Claude Code shows only as a placeholder was reported "not taken"
// though the agent took it; Codex's footer, which repeats the first text of a session, showed
// a taken text still there; Codex's Enter taken as a line break left the text in the box.
TEST(TextOnScreen, WhatTypingDrewAndWhetherItLeft) {
  using Lines = std::vector<std::string>;
  const std::string text = "[From pane-1] say hello 2";
  const std::string codex_footer = "  fake-model default \u00B7 ~/proj \u00B7 [From pane-1] say hello 1";
  const Lines codex_history = {"\u203A [From pane-1] say hello 1", "\u2022 hello from fake llm 1", ""};
  auto codex = [&](Lines box) {
    Lines all = codex_history;
    all.insert(all.end(), box.begin(), box.end());
    all.insert(all.end(), {"", codex_footer});
    return all;
  };
  const Lines codex_empty = codex({"\u203A Ask Codex to do anything"});
  const Lines codex_typed = codex({"\u203A [From pane-1] say hello 2"});
  const Lines codex_wrapped = codex({"\u203A [From pane-1] say", "  hello 2"});

  const std::string rule(20, '-');
  const std::string claude_footer = "  \u23F5\u23F5 bypass permissions on";
  auto claude = [&](Lines above, std::string box) {
    above.insert(above.end(), {rule, "\u276F " + box, rule, claude_footer});
    return above;
  };
  const Lines claude_empty = claude({"\u276F say hi", "\u25CF hi"}, "");
  const std::string long_text = "say hello 3 " + std::string(1200, 'w');
  const Lines claude_pasted = claude({"\u276F say hi", "\u25CF hi"}, "[Pasted text #1]");

  struct Case {
    const char* name;
    std::string text;
    Lines untyped, typed, now;
    bool holds_text;
    bool left;
  } cases[] = {
      {"nothing changed", text, codex_empty, codex_typed, codex_typed, true, false},
      {"the Enter became a line break in the box", text, codex_empty, codex_typed,
       codex({"\u203A [From pane-1] say hello 2", ""}), true, false},
      {"wrapped, nothing changed", text, codex_empty, codex_wrapped, codex_wrapped, true, false},
      {"moved up into the history, a working line and a new box below", text, codex_empty, codex_typed,
       codex({"\u203A [From pane-1] say hello 2", "", "\u2022 Working (0s \u2022 esc to interrupt)",
              "\u203A Ask Codex to do anything"}),
       true, true},
      {"answered already", text, codex_empty, codex_wrapped,
       codex({"\u203A [From pane-1] say", "  hello 2", "\u2022 hello from fake llm 2", "",
              "\u203A Ask Codex to do anything"}),
       true, true},
      {"gone from the screen", text, codex_empty, codex_typed, {"cleared"}, true, true},
      {"a box that draws the text otherwise than the history (Gemini CLI)", "say hello",
       {" > say hi", "\u2726 hi", " *   Type your message"}, {" > say hi", "\u2726 hi", " * say hello"},
       {" > say hi", "\u2726 hi", " *   Type your message"}, true, true},
      {"a placeholder for a long paste, still in the box", long_text, claude_empty, claude_pasted, claude_pasted,
       false, false},
      {"a placeholder for a long paste, the text up in the history", long_text, claude_empty, claude_pasted,
       claude({"\u276F say hi", "\u25CF hi", "\u276F say hello 3 wwwwwwww", "  wwwwwwwwwwww", "\u273B Working\u2026"}, ""),
       false, true},
      {"held while the agent is busy (Claude Code's queue)", "say hello", claude({"\u273B Working\u2026"}, ""),
       claude({"\u273B Working\u2026"}, "say hello"),
       claude({"\u276F say hello", "  \u23BF  Queued", "\u273B Working\u2026"}, "Press up to edit queued messages"), true,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto drawing = typed_drawing(c.untyped, c.typed, c.text);
    ASSERT_TRUE(drawing.has_value());
    EXPECT_EQ(drawing->holds_text, c.holds_text) << drawing->line;
    EXPECT_EQ(drawing_left(*drawing, c.now), c.left);
  }
  EXPECT_FALSE(typed_drawing(codex_empty, codex_empty, text).has_value()) << "typing drew nothing";

  EXPECT_FALSE(text_shown(codex_empty, codex_empty, text));
  EXPECT_TRUE(text_shown(codex_empty, codex_typed, text));
  EXPECT_TRUE(text_shown(codex_empty, codex_wrapped, text));
  EXPECT_FALSE(text_shown(codex_typed, codex_typed, text)) << "the same text sent before is still on the screen";

  struct Late {
    const char* name;
    Lines now;
    bool taken;
  } late_cases[] = {
      {"drawn only after the Enter, where the empty box was", codex({"\u203A [From pane-1] say hello 2", ""}), false},
      {"drawn only after the Enter, up in the history",
       codex({"\u203A [From pane-1] say hello 2", "\u2022 Working", "", "\u203A Ask Codex to do anything"}), true},
      {"never drawn, the screen changed (a spinner)", codex({"\u2022 Working", "\u203A Ask Codex to do anything"}), false},
      {"never drawn, nothing changed", codex_empty, false},
  };
  for (const auto& c : late_cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(taken_though_drawn_late(codex_empty, c.now, text), c.taken);
  }

  const Lines late = {"\u2022 earlier answer", "", "\u203A [From pane-1] Hand over to", "  pane-2: say hello", "\u2022 hello"};
  EXPECT_EQ(from_text(late, "[From pane-1] Hand over to pane-2: say hello"),
            (Lines{"\u203A [From pane-1] Hand over to", "  pane-2: say hello", "\u2022 hello"}));
  EXPECT_EQ(from_text(late, "not there"), late);
}

// A stand-in for an agent CLI behind a probe: what is typed goes into its input box, an Enter
// it takes moves the text up into its history and an answer follows, and the whole screen is
// drawn anew into the session's output at each change, as a terminal interface does. For an
// agent whose prompt the monitor knows it also plays the monitor: while its prompt shows and
// it is silent, every busy period is closed at once.
class FakeAgent {
 public:
  struct Behaviour {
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
    probe.on_data([weak = std::weak_ptr<FakeAgent>(agent)](const std::string& seen) {
      if (auto a = weak.lock()) a->on_input(seen);
    });
    return agent;
  }
  ~FakeAgent() {
    stop_ = true;
    monitor_.join();
    if (worker_.joinable()) worker_.join();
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
      char c = seen[read_];
      if (busy_) continue;
      if (c != '\r' || stalled_) {
        if (c != '\r') input_ += c;
        if (c == '\r') enter_in_stall_ = true;
        continue;
      }
      if (enters_++ < b_.enters_ignored || worker_.joinable()) continue;
      worker_ = std::thread([this, text = input_] { answer(text); });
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
    std::this_thread::sleep_for(b_.answer_after);
    std::lock_guard lock(m_);
    history_.push_back("\u2022 hello from the agent");
    status_.clear();
    draw_locked();
    prompt_shows_ = terminal::find_resume_profile(session_->tool) != nullptr;
  }
  void draw() {
    std::lock_guard lock(m_);
    draw_locked();
  }
  void draw_locked() {
    if (stalled_) return;
    std::string screen = "\x1b[H\x1b[2J";
    for (const auto& line : history_) screen += line + "\r\n";
    const bool placeholder = input_.size() > b_.placeholder_over;
    screen += status_ + "\r\n\u203A " + (placeholder ? "[Pasted text #1]" : input_) + "\r\n\r\n  footer";
    (*session_->output_buffer->lock())->append(screen);
    (*session_->activity->lock())->last_output_at = Clock::now();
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
  std::atomic<bool> enter_in_stall_{false};
  std::atomic<bool> busy_{false};
  int frames_ = 0;
  std::thread worker_;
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
// with the earlier request's answer.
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
  } cases[] = {
      {"taken at once", "codex", {}, "completed", "say hello\r", "\u203A say hello\n\u2022 hello from the agent"},
      {"the first Enter did not take", "codex", {.enters_ignored = 1}, "completed", "say hello\r\r",
       "\u203A say hello\n\u2022 hello from the agent"},
      {"no Enter took", "codex", {.enters_ignored = 2}, "failed", "say hello\r\r", ""},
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the prompt rule can end the wait of an agent whose prompt is known before the time-out.
    timings.idle_silence_working = terminal::find_resume_profile(std::string(c.tool)) ? 1h : 250ms;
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
    } else {
      EXPECT_EQ(answer["output"], c.output);
    }
    EXPECT_EQ(probe.seen_through_marker(), c.typed);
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
