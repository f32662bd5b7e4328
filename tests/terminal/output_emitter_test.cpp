// The output emitter without a pseudo-terminal: blocks go in by hand, events come out of a
// fake application handle.
//
// The fake page is behind unless a test says otherwise, so a flush happens when 8 ms have
// passed since the last one (or 1 MiB is pending), and the emitter counts from its
// construction. Where a test needs a block flushed at once it
// sleeps past that interval first; that is setup, nothing here asserts on time.
#include "terminal/session_threads.h"

#include <gtest/gtest.h>

#include "support/poison.h"
#include <nlohmann/json.hpp>

#include <thread>

#include "support/fake_shell.h"
#include "support/stderr_capture.h"
#include "terminal/events.h"
#include "terminal/resume_profile.h"
#include "util/utf8.h"

namespace tasven::terminal {
namespace {

using test::FakeApp;
using Events = std::vector<std::pair<std::string, std::string>>;

const std::string kId = "tab-4";
const std::string kFffd = "\xEF\xBF\xBD";

void past_interval() { std::this_thread::sleep_for(OutputEmitter::kInterval + std::chrono::milliseconds(2)); }

using test::poison;

struct Session {
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  SessionMapHandle map = std::make_shared<util::Guarded<base::SessionMap>>();
  std::shared_ptr<util::Guarded<AgentActivity>> activity = std::make_shared<util::Guarded<AgentActivity>>();
  std::shared_ptr<util::Guarded<OutputBuffer>> buffer = std::make_shared<util::Guarded<OutputBuffer>>();
  std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
  const Clock::time_point started = Clock::now() - std::chrono::seconds(2);

  Session() { (**activity->lock()).last_output_at = started; }

  EmitterParts parts(std::shared_ptr<const RE2> capture = nullptr) {
    return EmitterParts{app, kId, map, activity, buffer, alive, std::move(capture)};
  }

  // A record as the spawn registers it, holding the only sender of its close channel.
  std::shared_ptr<TerminalSession> record(std::shared_ptr<util::Guarded<AgentActivity>> with_activity) {
    auto channel = std::make_shared<CloseChannel>();
    return std::make_shared<TerminalSession>(
        TerminalSession{CloseChannel::Sender(channel), "claude", nullptr, nullptr, std::move(with_activity), buffer});
  }

  Events events() const {
    Events out;
    for (const auto& e : app->emitted()) out.emplace_back(e.event, e.payload_json);
    return out;
  }
  std::vector<std::string> output_data() const {
    std::vector<std::string> out;
    for (const auto& e : app->emitted())
      if (e.event == "vado-terminal-output") out.push_back(nlohmann::json::parse(e.payload_json).at("data"));
    return out;
  }
  std::vector<std::string> cwds() const {
    std::vector<std::string> out;
    for (const auto& e : app->emitted())
      if (e.event == "vado-terminal-cwd") {
        auto p = nlohmann::json::parse(e.payload_json);
        EXPECT_EQ(p.at("id"), kId);
        out.push_back(p.at("cwd"));
      }
    return out;
  }
  std::vector<std::string> buffered() {
    auto b = buffer->lock();
    return {(*b)->entries.begin(), (*b)->entries.end()};
  }
  AgentActivity activity_now() { return **activity->lock(); }
};

TEST(OutputEmitter, PlainTextIsOneOutputEventAndFeedsActivityAndBuffer) {
  Session s;
  OutputEmitter e(s.parts());
  past_interval();
  const Clock::time_point before = Clock::now();
  e.on_block("hello \"w\"\r\n");

  EXPECT_EQ(s.events(), (Events{{"vado-terminal-output", R"({"id":"tab-4","data":"hello \"w\"\r\n"})"}}));
  EXPECT_EQ(s.buffered(), (std::vector<std::string>{"hello \"w\"\r\n"}));
  AgentActivity a = s.activity_now();
  EXPECT_EQ(a.output_tail, "hello \"w\"\r\n");
  EXPECT_GE(a.last_output_at, before);
  EXPECT_EQ(a.status, "wait_input");  // the monitor's field
  EXPECT_FALSE(a.busy_since);
  EXPECT_FALSE(e.flush_deadline()) << "nothing left pending";
}

TEST(OutputEmitter, EscapeOnlyOutputIsSentButLeavesActivityAlone) {
  Session s;
  (**s.activity->lock()).output_tail = "prompt> ";
  OutputEmitter e(s.parts());
  past_interval();
  const std::string escapes = "\x1b[2J\x1b[H\x1b[38;5;208m\x1b]0;title\x07\x1b[?25l";
  e.on_block(escapes);

  EXPECT_EQ(s.output_data(), (std::vector<std::string>{escapes}));
  EXPECT_EQ(s.buffered(), (std::vector<std::string>{escapes}));
  AgentActivity a = s.activity_now();
  EXPECT_EQ(a.last_output_at, s.started);
  EXPECT_EQ(a.output_tail, "prompt> ");
}

TEST(OutputEmitter, TailKeepsTheLast200CharactersWithoutEscapes) {
  Session s;
  std::string old_tail;
  for (int i = 0; i < 150; ++i) old_tail += "\u00E9";  // 2 bytes each: the limit counts characters
  (**s.activity->lock()).output_tail = old_tail;
  OutputEmitter e(s.parts());
  past_interval();
  e.on_block("\x1b[1m" + std::string(50, 'a') + "\x1b[0m" + std::string(50, 'b'));

  std::string expected;
  for (int i = 0; i < 100; ++i) expected += "\u00E9";
  expected += std::string(50, 'a') + std::string(50, 'b');
  EXPECT_EQ(s.activity_now().output_tail, expected);
}

TEST(OutputEmitter, EveryFlushWithAnOsc7ReportsTheFolder) {
  Session s;
  OutputEmitter e(s.parts());
  const std::string report = "\x1b]7;file://box/home/u/my%20dir\x07$ ";
  past_interval();
  e.on_block(report);
  past_interval();
  e.on_block(report);

  const Events got = s.events();
  ASSERT_EQ(got.size(), 4u);
  const std::string cwd = R"({"id":"tab-4","cwd":"/home/u/my dir"})";
  EXPECT_EQ(got[0].first, "vado-terminal-output");
  EXPECT_EQ(got[1], (std::pair<std::string, std::string>{"vado-terminal-cwd", cwd}));
  EXPECT_EQ(got[2].first, "vado-terminal-output");
  EXPECT_EQ(got[3], (std::pair<std::string, std::string>{"vado-terminal-cwd", cwd}));
  EXPECT_EQ(s.output_data(), (std::vector<std::string>{report, report}));  // the sequence stays in the output
}

TEST(OutputEmitter, OnlyTheFirstOsc7OfAFlushCounts) {
  Session s;
  OutputEmitter e(s.parts());
  e.on_block("\x1b]7;file://h/first\x07\x1b]7;file://h/second\x07");
  e.finish();
  EXPECT_EQ(s.cwds(), (std::vector<std::string>{"/first"}));
}

TEST(OutputEmitter, AFolderReportCutBetweenTwoFlushesIsStillReported) {
  // Fault: each flush was searched for OSC 7 on its own, so a report that a read boundary
  // cut in two was lost and the pane kept showing the old folder.
  const std::string report = "ls\r\n\x1b]7;file://box/home/u/my%20dir\x07$ ";
  for (size_t cut = 1; cut < report.size(); ++cut) {
    SCOPED_TRACE(cut);
    Session s;
    OutputEmitter e(s.parts());
    past_interval();
    e.on_block(report.substr(0, cut));
    past_interval();
    e.on_block(report.substr(cut));
    EXPECT_EQ(s.cwds(), (std::vector<std::string>{"/home/u/my dir"}));
  }
}

TEST(OutputEmitter, AFolderReportBegunBeforeAnInterruptIsNotContinuedAfterIt) {
  Session s;
  OutputEmitter e(s.parts());
  past_interval();
  e.on_block("\x1b]7;file://h/old");
  e.on_discard();
  past_interval();
  e.on_block("-tail\x07\x1b]7;file://h/new\x07");
  // Without the reset the joined text would report "/old-tail" first.
  EXPECT_EQ(s.cwds(), (std::vector<std::string>{"/new"}));
}

// A character whose bytes arrive in two reads reaches the page whole: the flush keeps its
// first bytes back for the next one.
TEST(OutputEmitter, CharacterSplitBetweenFlushesArrivesWhole) {
  const std::string text = "a\u00E9\u276F\U0001F600z";
  for (size_t cut = 1; cut < text.size(); ++cut) {
    SCOPED_TRACE(cut);
    Session s;
    OutputEmitter e(s.parts());
    past_interval();
    e.on_block(text.substr(0, cut));
    past_interval();
    e.on_block(text.substr(cut));

    std::vector<std::string> data = s.output_data();
    ASSERT_FALSE(data.empty());
    std::string joined;
    for (const auto& d : data) joined += d;
    EXPECT_EQ(joined, text);
    EXPECT_EQ(s.buffered(), data);
    EXPECT_FALSE(e.flush_deadline()) << "the whole text was flushed";
  }
}

TEST(OutputEmitter, LoneLeadBytesWaitAndAreNotDue) {
  Session s;
  OutputEmitter e(s.parts());
  past_interval();
  e.on_block("\xE2\x9D");
  EXPECT_TRUE(s.events().empty());
  EXPECT_FALSE(e.flush_deadline()) << "an unfinished character alone is not due";
  past_interval();
  e.on_block("\xAF ");
  EXPECT_EQ(s.output_data(), (std::vector<std::string>{"\u276F "}));
}

TEST(OutputEmitter, UnfinishedCharacterAtTheEndBecomesOneReplacement) {
  Session s;
  OutputEmitter e(s.parts());
  past_interval();
  e.on_block("x\xF0\x9F\x98");
  e.finish();
  EXPECT_EQ(s.output_data(), (std::vector<std::string>{"x", kFffd}));
}

TEST(OutputEmitter, InvalidBytesAreReplacedNotHeldBack) {
  Session s;
  OutputEmitter e(s.parts());
  past_interval();
  e.on_block("a\xFF\xC3(b");
  EXPECT_EQ(s.output_data(), (std::vector<std::string>{"a" + kFffd + kFffd + "(b"}));
}

// Blocks that arrive within the interval wait for the deadline; at it, the thread's
// time-out sends them. (On a slow machine a block may already have gone out on its own;
// what arrives is the same.)
TEST(OutputEmitter, PendingOutputIsFlushedOnTimeout) {
  Session s;
  OutputEmitter e(s.parts());
  e.on_block("a");
  e.on_block("b");
  if (auto deadline = e.flush_deadline()) {
    std::this_thread::sleep_until(*deadline + std::chrono::milliseconds(1));
    e.on_timeout();
  }
  std::string joined;
  for (const auto& d : s.output_data()) joined += d;
  EXPECT_EQ(joined, "ab");
  EXPECT_FALSE(e.flush_deadline());
}

// Fault: an echo that came within the interval after other output waited for it, though the
// page had taken everything already; typing lagged by up to 8 ms per key.
TEST(OutputEmitter, OutputGoesOutAtOnceWhileThePageIsNotBehind) {
  Session s;
  s.app->set_page_behind(false);
  OutputEmitter e(s.parts());
  e.on_block("a");
  e.on_block("b");
  EXPECT_EQ(s.output_data(), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(e.flush_deadline());
}

TEST(OutputEmitter, AMebibytePendingIsFlushedAtOnce) {
  Session s;
  OutputEmitter e(s.parts());
  e.on_block(std::string(OutputEmitter::kMaxPending, 'x'));
  ASSERT_EQ(s.output_data().size(), 1u) << "flushed at 1 MiB, whatever the time";
  EXPECT_EQ(s.output_data()[0].size(), OutputEmitter::kMaxPending);
}

TEST(OutputEmitter, FinishSendsTheRestThenIdleThenTheEndOfTheSession) {
  Session s;
  auto own = s.record(s.activity);
  std::weak_ptr<TerminalSession> watched = own;
  auto other = s.record(std::make_shared<util::Guarded<AgentActivity>>());
  (**s.map->lock())[kId] = std::move(own);
  (**s.map->lock())["tab-5"] = other;

  OutputEmitter e(s.parts());
  e.on_block("bye\r\n");
  e.finish();

  EXPECT_EQ(s.events(), (Events{
                            {"vado-terminal-output", R"({"id":"tab-4","data":"bye\r\n"})"},
                            {"agent-status", R"({"id":"tab-4","status":"idle","silence_ms":0,"tool":null})"},
                            {"vado-terminal-status", R"({"id":"tab-4","running":false,"exit_code":null})"},
                        }));
  EXPECT_FALSE(s.alive->load());
  auto map = s.map->lock();
  EXPECT_EQ((*map)->count(kId), 0u);
  EXPECT_EQ((*map)->at("tab-5"), other);
  EXPECT_TRUE(watched.expired()) << "the record, and with it the closer's sender, must be gone";
}

TEST(OutputEmitter, FinishWithNothingPendingSendsNoOutput) {
  Session s;
  OutputEmitter e(s.parts());
  e.finish();
  EXPECT_EQ(s.events(), (Events{
                            {"agent-status", R"({"id":"tab-4","status":"idle","silence_ms":0,"tool":null})"},
                            {"vado-terminal-status", R"({"id":"tab-4","running":false,"exit_code":null})"},
                        }));
}

// A restart puts a new record under the same id before the old session's output ends; the
// old emitter must leave it there.
TEST(OutputEmitter, FinishLeavesARestartedRecordInPlace) {
  Session s;
  auto restarted = s.record(std::make_shared<util::Guarded<AgentActivity>>());
  (**s.map->lock())[kId] = restarted;
  OutputEmitter e(s.parts());
  e.finish();
  auto map = s.map->lock();
  ASSERT_EQ((*map)->count(kId), 1u);
  EXPECT_EQ((*map)->at(kId), restarted);
}

TEST(OutputEmitter, PoisonedLocksSkipOnlyTheirOwnStep) {
  Session s;
  poison(*s.activity);
  poison(*s.buffer);
  poison(*s.map);
  OutputEmitter e(s.parts());
  past_interval();
  e.on_block("still here");
  e.finish();
  const Events got = s.events();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].first, "vado-terminal-output");
  EXPECT_EQ(got[1].first, "agent-status");
  EXPECT_EQ(got[2].first, "vado-terminal-status");
  EXPECT_FALSE(s.alive->load());
}

std::shared_ptr<const RE2> claude_capture() {
  const ResumeProfile* profile = find_resume_profile(std::string("claude"));
  EXPECT_NE(profile, nullptr);
  auto re = std::make_shared<const RE2>(*profile->token_capture_pattern);
  EXPECT_TRUE(re->ok()) << re->error();
  return re;
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(OutputEmitter, CapturesTheSessionTokenOnce) {
  Session s;
  test::StderrCapture log;
  {
    OutputEmitter e(s.parts(claude_capture()));
    past_interval();
    e.on_block("Session ID: (starting)\r\n");
    past_interval();
    // Searched in the text without escapes.
    e.on_block("Session ID: \x1b[1;36m0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0\x1b[0m\r\n");
    past_interval();
    e.on_block("Session ID: 11111111-2222-3333-4444-555555555555\r\n");
    e.finish();
  }
  const std::string text = log.finish();
  EXPECT_EQ(count(text, "Captured session token"), 1u) << text;
  EXPECT_EQ(count(text, "[Vado Terminal] Captured session token: 0f1e2d3c-4b5...\n"), 1u) << text;
  EXPECT_EQ(s.output_data().size(), 3u);
}

TEST(OutputEmitter, NoCaptureWithoutAPattern) {
  Session s;
  test::StderrCapture log;
  {
    OutputEmitter e(s.parts());
    e.on_block("Session ID: 0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0\r\n");
    e.finish();
  }
  EXPECT_EQ(count(log.finish(), "Captured"), 0u);
}

// The thread body with a channel filled and closed beforehand: everything sent comes out
// once, in order, and the reader's later sends fail.
TEST(OutputEmitter, ThreadDrainsTheChannelThenEndsTheSession) {
  Session s;
  auto channel = std::make_shared<BlockChannel>();
  std::string sent;
  bool split = false;  // every seventh block ends inside a character that the next one ends
  for (int i = 0; i < 50; ++i) {
    std::string block = (split ? "\xAF" : "") + ("line " + std::to_string(i));
    split = i % 7 == 0;
    block += split ? " \xE2\x9D" : "\r\n";
    sent += block;
    ASSERT_TRUE(channel->send(block));
  }
  channel->close();
  output_emitter_thread(channel, s.parts());

  std::string joined;
  for (const auto& d : s.output_data()) joined += d;
  EXPECT_EQ(joined, util::decode_utf8_lossy(sent));
  const Events got = s.events();
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[got.size() - 2].first, "agent-status");
  EXPECT_EQ(got.back().first, "vado-terminal-status");
  EXPECT_FALSE(s.alive->load());
  EXPECT_FALSE(channel->send("late")) << "the emitter is gone";
}

TEST(OutputPayload, EscapesWhatJsonRequiresAndKeepsUtf8) {
  const std::string cases[] = {
      "",
      "plain",
      R"(quote " and backslash \ )",
      "\r\n\t\b\f",
      std::string("\x00\x01\x1b\x1f\x7f", 5),
      "\x1b[31mred\x1b[0m",
      "caf\u00E9 \u276F \U0001F600",
      "\u2028\u2029",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    const std::string payload = output_payload("tab \"1\"\\", text);
    nlohmann::json parsed;
    ASSERT_NO_THROW(parsed = nlohmann::json::parse(payload)) << payload;
    EXPECT_EQ(parsed, (nlohmann::json{{"id", "tab \"1\"\\"}, {"data", text}}));
    EXPECT_EQ(payload.rfind(R"({"id":)", 0), 0u) << "id first";
  }
  EXPECT_EQ(output_payload("t", std::string("a\"b\\c\n\x1b\x01\x7f", 9)),
            "{\"id\":\"t\",\"data\":\"a\\\"b\\\\c\\n\\u001b\\u0001\x7f\"}");
  EXPECT_EQ(output_payload("t", "\u00E9\U0001F600"), "{\"id\":\"t\",\"data\":\"\u00E9\U0001F600\"}")
      << "UTF-8 goes as it is, not as \\u escapes";
}

// A stream through the channel, as the thread takes it: the whole output in order, and no
// event larger than a flush's worth (1 MiB and the block that reached it).
TEST(OutputEmitter, ThreadSendsAStreamInFlushesOfAtMostAMebibyte) {
  Session s;
  auto channel = std::make_shared<BlockChannel>();
  constexpr size_t kBlock = 4096;
  std::string sent;
  for (int i = 0; sent.size() < 3 * OutputEmitter::kMaxPending; ++i) {
    const std::string block(kBlock, static_cast<char>('a' + i % 26));
    sent += block;
    ASSERT_TRUE(channel->send(block));
  }
  channel->close();
  output_emitter_thread(channel, s.parts());

  std::string joined;
  for (const auto& d : s.output_data()) {
    EXPECT_LE(d.size(), OutputEmitter::kMaxPending + kBlock);
    joined += d;
  }
  EXPECT_EQ(joined, sent);
  EXPECT_GE(s.output_data().size(), 3u);
}

// The drawn-output time was set before the output reached the buffer that the pane's readings
// copy: while the page was behind, a key the user had just typed counted as drawn though no
// reading could show its echo yet, and a hand-over read the box as empty. The time is now set
// once the output is in the buffer.
TEST(OutputEmitter, TheOutputTimeIsSetOnlyOnceTheOutputIsInTheBuffer) {
  Session s;
  s.app->hold_room(true);
  OutputEmitter e(s.parts());
  past_interval();
  std::thread flush([&] { e.on_block("my draft"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(s.buffered().empty());
  EXPECT_EQ(s.activity_now().last_output_at, s.started) << "output not in the buffer counts as not drawn";
  const Clock::time_point released = Clock::now();
  s.app->hold_room(false);
  flush.join();
  EXPECT_EQ(s.buffered(), (std::vector<std::string>{"my draft"}));
  EXPECT_GE(s.activity_now().last_output_at, released);
}

// A hand-over waited a fixed second for the echo of the user's last key, and typed onto keys an
// agent slower to echo had not drawn yet. The emitter notes how soon output followed the first
// key not yet followed by any; the wait follows the slowest of the last few. Output long after a
// key (one that changed nothing drew nothing) is no echo of it.
TEST(OutputEmitter, NotesHowSoonOutputFollowedTheUsersKey) {
  Session s;
  OutputEmitter e(s.parts());
  const auto key = [&](Clock::duration ago) {
    auto a = s.activity->lock();
    (*a)->echo.key(Clock::now() - ago);
    (*a)->echo.key(Clock::now());  // a later key before the output: the first one counts
  };
  key(std::chrono::milliseconds(1500));
  past_interval();
  e.on_block("k");
  EchoTimes echo = s.activity_now().echo;
  EXPECT_EQ(echo.count, 1u);
  EXPECT_GE(echo.slowest(), std::chrono::milliseconds(1500));
  EXPECT_FALSE(echo.key_at);
  past_interval();
  e.on_block("spinner");
  EXPECT_EQ(s.activity_now().echo.count, 1u) << "output with no key before it";
  key(std::chrono::seconds(6));
  past_interval();
  e.on_block("much later");
  echo = s.activity_now().echo;
  EXPECT_EQ(echo.count, 1u);
  EXPECT_FALSE(echo.key_at);
  for (int i = 0; i < 8; ++i) {
    echo.key(Clock::now());
    echo.output(Clock::now());
  }
  EXPECT_LT(echo.slowest(), std::chrono::milliseconds(1500)) << "only the last eight are kept";
}

}  // namespace
}  // namespace tasven::terminal
