// The hook server over real loopback connections: what each kind of line is answered
// with, what reaches the interface as an event and what the log says.
#include "hook_server/hook_server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <chrono>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "hooks/loopback_client.h"
#include "hook_server/report_sender.h"
#include "base/runtime.h"
#include "support/fake_shell.h"
#include "support/stderr_capture.h"
#include "support/temp_env.h"
#include "support/wait_until.h"
#include "support/waiting_child.h"
#include "terminal/session.h"

namespace tasven::hooks {
namespace {

using namespace std::chrono_literals;
using test::AfterSend;
using test::loopback_exchange;

constexpr std::string_view kToken = "00112233445566778899aabbccddeeff";
constexpr std::string_view kOtherToken = "ffeeddccbbaa99887766554433221100";

// Every session's secret is kToken but tab-other's, which has a secret of its own, and tab-none's,
// which has none.
std::optional<std::string> secret_of(std::string_view tab) {
  // A name other than these two gets kToken, so a case may use a tab such as "t" without setting
  // anything up. nullopt stands for a session that has no secret at all.
  if (tab == "tab-none") return std::nullopt;
  return std::string(tab == "tab-other" ? kOtherToken : kToken);
}

// The reports come from this test's own process, which stands for every pane's program: the
// kernel's word on the sender is looked up as for a real pane.
Status from_this_process(std::string_view, int fd) { return check_report_sender(fd, platform::own_process_stamp()); }

// The log line of the n-th accepted report: one at the 1st, 10th, 100th, ...
std::string accepted_log(size_t n, const std::string& latest) {
  // For n = 10 the loop tries 1, then 10, and returns the line; for n = 11 it tries 1 and 10, then
  // 100 ends it, and the result is empty. n counts the reports one server has accepted, so a test
  // that starts another server starts again from 1.
  for (size_t due = 1; due <= n; due *= 10)
    if (due == n) return "[hook-server] accepted reports: " + std::to_string(n) + " (the latest: " + latest + ")\n";
  return "";
}
// The number also stands in the expected log text "no line within 300 ms", so the two change
// together. Each case whose client stays silent takes about this long.
constexpr auto kShortCap = 300ms;

// The members are raw JSON text without the outer braces and are pasted in unescaped, so a test
// can build broken or repeated members. They must not be empty, or the line would begin with a
// comma.
std::string with_token(const std::string& members) {
  return "{" + members + ",\"token\":\"" + std::string(kToken) + "\"}";
}
const std::string kMembers = R"("tab_id":"tab-1","tool":"claude","status":"working","event":"PreToolUse")";
// These strings are filled in at program start in the order they stand here, so kMembers has to
// stay above the lines built from it.
const std::string kLine = with_token(kMembers);
// Payloads are compared as text, not as parsed JSON, so the order of the members and the lack of
// spaces count. It is kLine without the token, which must not reach the interface.
const std::string kEvent = R"({"tab_id":"tab-1","tool":"claude","status":"working","event":"PreToolUse"})";
// This is the part that accepted_log puts after "the latest:", made of the tool, the event and the
// status.
const std::string kAcceptedLog = "claude PreToolUse \u2192 working";

// Each test gets a fixture of its own, with a running server on `port`. Tests that need another
// config or other callbacks start a further server on the same runtime and app. Their callbacks
// capture locals of the test by reference, while the server runs until TearDown, so every exchange
// has to end inside the test body.
class HookServer : public ::testing::Test {
 protected:
  void SetUp() override { port = start(kShortCap); }
  void TearDown() override { runtime.shutdown(); }

  uint16_t start(std::chrono::milliseconds cap) {
    HookServerConfig config;
    config.connection_cap = cap;
    // The capture has to begin before the server starts, because the listening line is written
    // during the start. Taking it here also keeps it out of the captures the tests open later.
    test::StderrCapture log;
    auto p = start_hook_server(runtime.io(), runtime.blocking(), app, secret_of, from_this_process, config);
    std::string text = log.finish();
    EXPECT_TRUE(p) << (p ? "" : p.error());
    // A failed start is recorded as a failure above and gives port 0, since a function that
    // returns a value cannot use ASSERT.
    if (!p) return 0;
    EXPECT_EQ(text, "[hook-server] listening on 127.0.0.1:" + std::to_string(*p) + "\n");
    return *p;
  }

  // The fake app keeps what was emitted during the whole test, so a caller that wants the effect
  // of one exchange passes the count from before it as `from`. The payloads come back in the order
  // of emission.
  std::vector<std::string> agent_status_payloads(size_t from = 0) const {
    std::vector<std::string> out;
    auto all = app->emitted();
    for (size_t i = from; i < all.size(); ++i) {
      EXPECT_EQ(all[i].event, "agent-status");
      out.push_back(all[i].payload_json);
    }
    return out;
  }

  // Members are built from the top down and destroyed in reverse, so the sandbox is in place
  // before the runtime exists and goes away after it. TearDown has already shut the runtime down
  // by then.
  test::TempSandbox sandbox;
  base::Runtime runtime{2, 1};
  std::shared_ptr<test::FakeApp> app = std::make_shared<test::FakeApp>();
  uint16_t port = 0;
};

struct Case {
  const char* name;
  std::string sent;
  // HalfClose ends the client's sending side, so the server sees the end of the stream. With
  // KeepOpen no end comes, and the server has to act on the line feed, the length limit or the
  // time cap alone.
  AfterSend after;
  std::string answer;                // what the client reads before the server closes
  std::optional<std::string> event;  // the one agent-status payload, if any
  std::string log;                   // everything the server writes to stderr meanwhile
};

// Builds an accepted line of exactly `total` bytes, not counting a line feed. It first makes the
// line with an empty "pad" member and then fills the gap.
std::string padded_line(size_t total) {
  std::string head = R"("tab_id":"tab-1","tool":"claude","status":"working","event":"PreToolUse","pad":")";
  std::string line = with_token(head + "\"");
  // The search finds the two quotes of the empty pad value, and the + 1 puts the filling between
  // them. `total` must be at least the length of the unpadded line, because the subtraction is
  // unsigned and would wrap round to a huge count.
  line.insert(line.find("\"\",\"token\"") + 1, std::string(total - line.size(), 'x'));
  return line;
}

TEST_F(HookServer, AnswersEachKindOfLineAsTheProtocolSays) {
  const std::string dup =
      with_token(R"("tab_id":"tab-1","tool":"claude","status":"working","status":"idle","event":"Stop")");
  // The error names the column of the closing quote of the second "status", counted from 1. Its
  // opening quote is at offset 53 counted from 0, and the 8 characters of "status" with its quotes
  // make that column 61.
  const size_t dup_column = dup.find("\"status\"", dup.find("\"status\"") + 1) + 8;
  // Escapes do not work inside a raw string, so the byte 0xFF comes from an ordinary literal
  // between two raw ones. That byte cannot occur in valid UTF-8.
  const std::string not_utf8 =
      with_token(R"("tab_id":"tab-)" "\xff" R"(","tool":"claude","status":"working","event":"PreToolUse")");
  const std::string ok_then_bad = kLine + "\n" + "\xff\xfe\n";
  // The cases add the line feed themselves, so this line of 1048576 bytes passes only if the line
  // feed is not counted against the limit. The next one is a single byte longer and must fail.
  const std::string at_limit = padded_line(1024 * 1024);
  const std::string over_limit = padded_line(1024 * 1024 + 1);
  // A line that could be read is answered with {} whether it is accepted or refused, so the answer
  // does not tell a sender which it was. A failed read or a blank line gets no answer, and the
  // blank line is not logged either. For a member that is missing or of the wrong type, the
  // expected log shows the parsed members in alphabetical order without the token; a line refused
  // for its syntax or a repeated member is shown as it was sent, with the secret masked.
  const Case cases[] = {
      {"valid line", kLine + "\n", AfterSend::HalfClose, "{}\n", kEvent, kAcceptedLog},
      {"valid line, connection kept open", kLine + "\n", AfterSend::KeepOpen, "{}\n", kEvent, kAcceptedLog},
      {"no line feed, then the end of the stream", kLine, AfterSend::HalfClose, "{}\n", kEvent, kAcceptedLog},
      {"CR LF and Unicode blanks around the line", "\u00A0 " + kLine + " \r\n", AfterSend::HalfClose, "{}\n", kEvent,
       kAcceptedLog},
      {"extra member: the event still has only the four",
       with_token(kMembers + R"(,"extra":{"nested":[1,2]},"session_id":"abc")") + "\n", AfterSend::HalfClose, "{}\n",
       kEvent, kAcceptedLog},
      {"two lines: only the first counts",
       kLine + "\n" + with_token(R"("tab_id":"tab-2","tool":"claude","status":"idle","event":"Stop")") + "\n",
       AfterSend::HalfClose, "{}\n", kEvent, kAcceptedLog},
      {"bytes after the first line are not read as text", ok_then_bad, AfterSend::HalfClose, "{}\n", kEvent,
       kAcceptedLog},
      // The server closes with these bytes unread, which resets the connection: the answer
      // sent before the reset still reaches the client.
      {"a long second line still lets the answer through", kLine + "\n" + std::string(32 * 1024, 'y') + "\n",
       AfterSend::HalfClose, "{}\n", kEvent, kAcceptedLog},
      {"status passed on as sent, control characters escaped in the log",
       with_token(R"("tab_id":"t","tool":"a\u001b[2Jb","status":"thinking","event":"X\r")") + "\n",
       AfterSend::HalfClose, "{}\n",
       "{\"tab_id\":\"t\",\"tool\":\"a\\u001b[2Jb\",\"status\":\"thinking\",\"event\":\"X\\r\"}",
       "a\\u001b[2Jb X\\u000d \u2192 thinking"},
      {"line of exactly 1 MiB", at_limit + "\n", AfterSend::HalfClose, "{}\n", kEvent, kAcceptedLog},
      {"missing member", with_token(R"("tab_id":"tab-1","tool":"claude","status":"working")") + "\n",
       AfterSend::HalfClose, "{}\n", std::nullopt,
       "[hook-server] bad JSON (missing field `event`): "
       "{\"status\":\"working\",\"tab_id\":\"tab-1\",\"tool\":\"claude\"}\n"},
      {"a request and an answer: the event still has only the four, the log neither",
       with_token(kMembers + R"(,"prompt":"fix the bug","answer":"Fixed \u2014 see x.c")") + "\n", AfterSend::HalfClose,
       "{}\n", kEvent, kAcceptedLog},
      {"a request that is not a text: the log shows the other members",
       with_token(kMembers + R"(,"prompt":["secret plan"],"answer":"the answer")") + "\n", AfterSend::HalfClose, "{}\n",
       std::nullopt,
       "[hook-server] bad JSON (invalid type: sequence, expected a string for `prompt`): "
       "{\"event\":\"PreToolUse\",\"status\":\"working\",\"tab_id\":\"tab-1\",\"tool\":\"claude\"}\n"},
      {"member of the wrong type",
       with_token(R"("tab_id":"tab-1","tool":"claude","status":1,"event":"Stop")") + "\n", AfterSend::HalfClose,
       "{}\n", std::nullopt,
       "[hook-server] bad JSON (invalid type: integer `1`, expected a string for `status`): "
       "{\"event\":\"Stop\",\"status\":1,\"tab_id\":\"tab-1\",\"tool\":\"claude\"}\n"},
      {"repeated member", dup + "\n", AfterSend::HalfClose, "{}\n", std::nullopt,
       "[hook-server] bad JSON (duplicate key `status` at line 1, column " + std::to_string(dup_column) + "): " +
           dup.substr(0, dup.find(kToken)) + "<secret>\"}\n"},
      {"not JSON", "{\"tab_id\":\n", AfterSend::HalfClose, "{}\n", std::nullopt,
       "[hook-server] bad JSON (parse error at line 1, column 11: syntax error while parsing value - unexpected end "
       "of input; expected '[', '{', or a literal): {\"tab_id\":\n"},
      {"not an object", "[1,2]\n", AfterSend::HalfClose, "{}\n", std::nullopt,
       "[hook-server] bad JSON (invalid type: sequence, expected a hook payload object): [1,2]\n"},
      {"wrong token", "{" + kMembers + ",\"token\":\"ffffffffffffffffffffffffffffffff\"}\n", AfterSend::HalfClose,
       "{}\n", std::nullopt, "[hook-server] refused a line without the secret of the session it names\n"},
      {"token cut short", "{" + kMembers + ",\"token\":\"" + std::string(kToken.substr(0, 31)) + "\"}\n",
       AfterSend::HalfClose, "{}\n", std::nullopt, "[hook-server] refused a line without the secret of the session it names\n"},
      {"token longer", "{" + kMembers + ",\"token\":\"" + std::string(kToken) + "0\"}\n", AfterSend::HalfClose,
       "{}\n", std::nullopt, "[hook-server] refused a line without the secret of the session it names\n"},
      {"the secret of another session", "{" + kMembers + ",\"token\":\"" + std::string(kOtherToken) + "\"}\n",
       AfterSend::HalfClose, "{}\n", std::nullopt,
       "[hook-server] refused a line without the secret of the session it names\n"},
      {"a session without a secret",
       with_token(R"("tab_id":"tab-none","tool":"claude","status":"working","event":"PreToolUse")") + "\n",
       AfterSend::HalfClose, "{}\n", std::nullopt,
       "[hook-server] refused a line without the secret of the session it names\n"},
      {"token not a string", "{" + kMembers + ",\"token\":5}\n", AfterSend::HalfClose, "{}\n", std::nullopt,
       "[hook-server] refused a line without the secret of the session it names\n"},
      {"no token", "{" + kMembers + "}\n", AfterSend::HalfClose, "{}\n", std::nullopt,
       "[hook-server] refused a line without the secret of the session it names\n"},
      {"not UTF-8", not_utf8 + "\n", AfterSend::HalfClose, "", std::nullopt,
       "[hook-server] read error: stream did not contain valid UTF-8\n"},
      {"line over 1 MiB", over_limit + "\n", AfterSend::HalfClose, "", std::nullopt,
       "[hook-server] read error: line longer than 1048576 bytes\n"},
      {"endless line without a line feed", std::string(1100 * 1024, 'x'), AfterSend::KeepOpen, "", std::nullopt,
       "[hook-server] read error: line longer than 1048576 bytes\n"},
      {"closed without sending anything", "", AfterSend::HalfClose, "", std::nullopt, ""},
      {"only white space", " \t\r\n", AfterSend::HalfClose, "", std::nullopt, ""},
      {"idle client", "", AfterSend::KeepOpen, "", std::nullopt, "[hook-server] read error: no line within 300 ms\n"},
      {"half a line, then silence", "{\"tab_id\":", AfterSend::KeepOpen, "", std::nullopt,
       "[hook-server] read error: no line within 300 ms\n"},
  };
  // Counts the accepted cases so far, which has to match the server's own count. That holds
  // because the cases run one after another against the server from SetUp, which nothing else has
  // used.
  size_t accepted = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The events and the log are looked at as soon as the exchange returns, so the server has to
    // emit and log before it closes the connection.
    size_t before = app->emitted().size();
    test::StderrCapture log;
    std::string answer = loopback_exchange(port, c.sent, c.after);
    std::string logged = log.finish();
    EXPECT_EQ(answer, c.answer);
    // For an accepted case c.log is just the text after "the latest:", while for the others it is
    // all of stderr. Of the eleven accepted cases the 1st and the 10th, the line of exactly 1 MiB,
    // expect a log line and the rest expect silence. Adding or moving an accepted case shifts
    // which one is the 10th.
    EXPECT_EQ(logged, c.event ? accepted_log(++accepted, c.log) : c.log);
    std::vector<std::string> events = agent_status_payloads(before);
    if (c.event) {
      // Comparing with a list of one also catches an event that was emitted twice.
      EXPECT_EQ(events, std::vector<std::string>{*c.event});
    } else {
      // The message is built only when the check fails, and then there is a first element to show.
      EXPECT_TRUE(events.empty()) << events.front();
    }
  }
}

// What the activity record is given of each accepted line: the payload, and the request and
// answer the line carried.
TEST_F(HookServer, PassesTheReportsDetailsOnToWhatNotesThem) {
  struct Noted {
    HookPayload payload;
    ReportDetails texts;
  };
  std::mutex m;
  std::vector<Noted> noted;
  HookServerConfig config;
  config.connection_cap = kShortCap;
  test::StderrCapture started;
  auto noting = start_hook_server(runtime.io(), runtime.blocking(), app, secret_of, from_this_process, config,
                                  [&](const HookPayload& p, ReportDetails texts) {
                                    std::lock_guard g(m);
                                    noted.push_back({p, std::move(texts)});
                                    return true;
                                  });
  started.finish();
  ASSERT_TRUE(noting) << noting.error();
  // A long answer of many lines and characters JSON escapes, near the script's 64 KiB.
  std::string answer;
  while (answer.size() < 60 * 1024) answer += "line \"quoted\"\tand \u2726 \x01\n";
  const std::string ended = R"("tab_id":"tab-1","tool":"codex","status":"idle","event":"Stop")";
  const struct {
    const char* name;
    std::string members;
    // The initializers below go by position: prompt, answer, session, source, turn. So {{}, {},
    // "s-1", {}, "t-7"} expects a session and a turn and leaves the other three out.
    ReportDetails texts;
  } cases[] = {
      {"neither", kMembers, {}},
      {"a request", kMembers + R"(,"prompt":"say hello")", {"say hello"}},
      {"a request and a long answer", ended + R"(,"prompt":"say hello","answer":)" + nlohmann::json(answer).dump(),
       {"say hello", answer}},
      {"empty texts", ended + R"(,"prompt":"","answer":"")", {"", ""}},
      {"a session's start", kMembers + R"(,"session":"s-1","source":"clear")", {{}, {}, "s-1", "clear"}},
      {"a turn's id", ended + R"(,"session":"s-1","turn":"t-7")", {{}, {}, "s-1", {}, "t-7"}},
  };
  test::StderrCapture log;
  // The exchanges run one at a time, so the notes arrive in the order of the cases and can be
  // compared by index below. The long answer is 2560 copies of a 24-byte line, 61440 bytes in all;
  // escaping makes each copy 33 bytes, about 84 KB of JSON, still far below the 1 MiB limit for a
  // line.
  for (const auto& c : cases) EXPECT_EQ(loopback_exchange(*noting, with_token(c.members) + "\n"), "{}\n") << c.name;
  const std::string logged = log.finish();
  // The request and the answer are private to the activity record, so the log must hold neither.
  // "quoted" occurs in each line of the long answer and would give away even a part of it.
  EXPECT_EQ(logged.find("say hello"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("quoted"), std::string::npos) << logged;
  // The callback fills the list on a thread of the runtime, so reading it takes the same lock.
  std::lock_guard g(m);
  ASSERT_EQ(noted.size(), std::size(cases));
  for (size_t i = 0; i < noted.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(noted[i].texts.prompt, cases[i].texts.prompt);
    EXPECT_EQ(noted[i].texts.answer, cases[i].texts.answer);
    EXPECT_EQ(noted[i].texts.session, cases[i].texts.session);
    EXPECT_EQ(noted[i].texts.source, cases[i].texts.source);
    EXPECT_EQ(noted[i].texts.turn, cases[i].texts.turn);
  }
  // Index 2 is the case with the long answer, the first one built on `ended`, so its payload
  // differs from kMembers in tool, status and event.
  EXPECT_EQ(noted[2].payload, (HookPayload{"tab-1", "codex", "idle", "Stop"}));
}

TEST_F(HookServer, AnIdleClientDoesNotHoldUpOthers) {
  // With a cap far beyond the client's own 20 s read limit, a server that served one
  // connection at a time would fail the second exchange instead of answering it.
  uint16_t slow_port = start(60s);
  int idle = test::loopback_connect(slow_port);
  ASSERT_GE(idle, 0);
  // Ten bytes are the whole of this unfinished line. MSG_NOSIGNAL makes a send to a closed
  // connection return an error instead of ending the test process with SIGPIPE.
  ASSERT_EQ(::send(idle, "{\"tab_id\":", 10, MSG_NOSIGNAL), 10);
  test::StderrCapture log;
  EXPECT_EQ(loopback_exchange(slow_port, kLine + "\n"), "{}\n");
  // The server on slow_port has its own count, so this is its 1st accepted report and is logged.
  EXPECT_EQ(log.finish(), accepted_log(1, kAcceptedLog));
  // The waiting connection is still served when its client finishes.
  test::StderrCapture late;
  ::shutdown(idle, SHUT_WR);
  // Only the sending side was shut, so the answer can still come back. The end of the stream
  // completes the half line, which is then answered and logged like any other bad JSON.
  EXPECT_EQ(test::read_all(idle), "{}\n");
  ::close(idle);
  EXPECT_EQ(late.finish(), "[hook-server] bad JSON (parse error at line 1, column 11: syntax error while parsing "
                           "value - unexpected end of input; expected '[', '{', or a literal): {\"tab_id\":\n");
}

TEST_F(HookServer, LogsRefusedInputInABoundedAmount) {
  // Fault: every refused line and every idle connection wrote a log line; one client
  // sending bad lines in a loop wrote megabytes of log a second.
  HookServerConfig config;
  // The idle client below waits this long, and it has to be done with the four refused lines well
  // inside the 2500 ms window, or the counts would be split over two windows.
  config.connection_cap = 200ms;
  config.refusals_logged = 3;
  config.refusal_log_window = 2500ms;
  test::StderrCapture started;
  auto limited = start_hook_server(runtime.io(), runtime.blocking(), app, secret_of, from_this_process, config);
  started.finish();
  ASSERT_TRUE(limited) << limited.error();
  const std::string refused = "[hook-server] refused a line without the secret of the session it names\n";
  const std::string no_token = "{" + kMembers + "}\n";

  test::StderrCapture log;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(loopback_exchange(*limited, no_token), "{}\n");
  EXPECT_EQ(loopback_exchange(*limited, "", AfterSend::KeepOpen), "");  // idle: counted too
  // Accepted lines are not limited.
  EXPECT_EQ(loopback_exchange(*limited, kLine + "\n"), "{}\n");
  // Of the five refusals the first three use up the limit. The fourth refused line and the idle
  // client's read error are left out, which gives the 2 reported after the pause.
  EXPECT_EQ(log.finish(), refused + refused + refused + accepted_log(1, kAcceptedLog));

  // The next window starts with the count of what was left out.
  std::this_thread::sleep_for(2600ms);
  test::StderrCapture next;
  EXPECT_EQ(loopback_exchange(*limited, no_token), "{}\n");
  EXPECT_EQ(next.finish(), "[hook-server] 2 more lines about refused input were not logged\n" + refused);
}

// In braces this is the payload the interface should get, and through with_token it is the line to
// send, so the test below builds both from one text.
std::string stop_members(int tab) {
  return R"("tab_id":"tab-)" + std::to_string(tab) + R"(","tool":"claude","status":"idle","event":"Stop")";
}

TEST_F(HookServer, ManyClientsAtOnceEachGetTheirEvent) {
  constexpr int kClients = 32;
  std::vector<std::thread> clients;
  // The vector has its full size before the threads start, so each thread writes its own element
  // and nothing is reallocated under them.
  std::vector<std::string> answers(kClients);
  test::StderrCapture log;
  for (int i = 0; i < kClients; ++i) {
    // `i` is captured by value because the loop changes it while the threads run.
    clients.emplace_back([&, i] {
      answers[i] = loopback_exchange(port, with_token(stop_members(i)) + "\n");
    });
  }
  for (auto& t : clients) t.join();
  // Which client's report is the 1st or the 10th depends on timing, so the text is captured but
  // not compared.
  log.finish();
  for (const auto& a : answers) EXPECT_EQ(a, "{}\n");
  std::vector<std::string> events = agent_status_payloads();
  // Events arrive in any order, so both lists are sorted as text before they are compared. That
  // puts tab-10 before tab-2, which does no harm as long as both are sorted alike.
  std::sort(events.begin(), events.end());
  std::vector<std::string> expected;
  for (int i = 0; i < kClients; ++i)
    expected.push_back("{" + stop_members(i) + "}");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(events, expected);
}

TEST(HookToken, ComparesWholeTexts) {
  EXPECT_TRUE(equal_in_constant_time("abc", "abc"));
  EXPECT_FALSE(equal_in_constant_time("abd", "abc"));
  EXPECT_FALSE(equal_in_constant_time("ab", "abc"));
  EXPECT_FALSE(equal_in_constant_time("abcd", "abc"));
  EXPECT_FALSE(equal_in_constant_time("", "abc"));
  // The explicit length keeps the NUL inside the view. A comparison that stopped at the NUL, as C
  // string functions do, would take the two for equal.
  EXPECT_FALSE(equal_in_constant_time(std::string_view("abc\0", 4), "abc"));
  // A session without a secret accepts nothing.
  const SessionSecret empty = [](std::string_view) { return std::optional<std::string>(""); };
  EXPECT_EQ(read_hook_line("{" + kMembers + ",\"token\":\"\"}", empty).kind, HookLine::Kind::WrongToken);
}

TEST(HookLog, ARefusedLineNeverShowsTheToken) {
  // Fault: a line refused for its shape (not JSON, not an object, a repeated member) went to
  // the log as sent, token and all, so anyone reading the log could send accepted lines.
  const std::string token(kToken);
  // The first two lines give no session name that could be parsed, so the masking has none to go
  // by. In the last one the secret is also the tool's value, so dropping the token member alone
  // would not hide it.
  const struct {
    const char* name;
    std::string line;
  } cases[] = {
      {"not JSON", "{\"token\":\"" + token + "\", oops"},
      {"not an object", "[\"" + token + "\"]"},
      {"repeated member", with_token(R"("tab_id":"a","tab_id":"b")")},
      {"a member of the wrong type holding the token too",
       with_token(R"("tab_id":"tab-1","tool":")" + token + R"(","status":1,"event":"Stop")")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HookLine h = read_hook_line(c.line, secret_of);
    ASSERT_EQ(h.kind, HookLine::Kind::BadJson);
    std::string log = hook_log_text(h);
    EXPECT_EQ(log.find(token), std::string::npos) << log;
    // The mark has to be there as well, which shows that the text was logged with the secret
    // replaced and not simply left out.
    EXPECT_NE(log.find("<secret>"), std::string::npos) << log;
  }
}

// A line with the right secret from a process outside the pane counts for nothing: any process
// of the user can read the secret from the agent's environment.
TEST_F(HookServer, ALineWithTheSecretFromOutsideThePaneIsRefused) {
  // The child plays the pane's program, while the connections come from the test process. That
  // process is the child's parent and not part of its program, so the check has to turn it down.
  test::WaitingChild pane_program;
  ASSERT_GT(pane_program.pid, 0);
  const auto program = platform::process_stamp(pane_program.pid);
  ASSERT_TRUE(program);
  std::vector<std::string> checked;
  std::mutex m;
  HookServerConfig config;
  config.connection_cap = kShortCap;
  test::StderrCapture started;
  auto outside = start_hook_server(
      runtime.io(), runtime.blocking(), app, secret_of,
      [&](std::string_view tab, int fd) {
        // The check and the test body run on different threads, and both touch `checked`.
        std::lock_guard g(m);
        checked.emplace_back(tab);
        return check_report_sender(fd, *program);
      },
      config, [](const HookPayload&, ReportDetails) {
        ADD_FAILURE() << "a refused line was noted";
        return true;
      });
  started.finish();
  ASSERT_TRUE(outside) << outside.error();
  test::StderrCapture log;
  EXPECT_EQ(test::loopback_exchange(*outside, kLine + "\n"), "{}\n");
  // A line without the secret is refused before its sender is looked up.
  EXPECT_EQ(test::loopback_exchange(*outside, "{" + kMembers + "}\n"), "{}\n");
  const std::string logged = log.finish();
  // rfind from position 0 tests whether the log begins with this text. The refusal of the second
  // line follows it, so the whole log would not be equal.
  EXPECT_EQ(logged.rfind("[hook-server] refused a report for tab-1: sent by no process of the pane's program (pid " +
                             std::to_string(pane_program.pid) + ")\n",
                         0),
            0u)
      << logged;
  // Both lines name tab-1, so a single entry shows that the line without the secret never got as
  // far as the check.
  EXPECT_EQ(checked, std::vector<std::string>{"tab-1"});
  EXPECT_TRUE(agent_status_payloads().empty());
}

// Fault: the sender check ran on the io thread, and a pane running a large build (hundreds of
// processes, each with its descriptors to read) held up every other report past the
// forwarder's 3 s limit. With one io thread, a second connection is answered while the first
// one's check is still under way.
TEST(HookServerChecks, ASenderCheckUnderWayHoldsUpNoOtherConnection) {
  test::TempSandbox sandbox;
  // The second blocking thread is needed here: the held check keeps one of them, and the other
  // connection's check has to run on the other.
  base::Runtime runtime{1, 2};
  auto app = std::make_shared<test::FakeApp>();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> checking = false;
  HookServerConfig config;
  // Long enough that the first connection does not reach its cap while its check is held.
  config.connection_cap = 30s;
  test::StderrCapture log;
  auto port = start_hook_server(runtime.io(), runtime.blocking(), app, secret_of,
                                [&](std::string_view tab, int) {
                                  if (tab == "tab-1") {
                                    // Set before the wait, so that the test knows the first check
                                    // is under way and sends the second report only then.
                                    checking = true;
                                    released.wait();
                                  }
                                  return Status::success();
                                },
                                config);
  ASSERT_TRUE(port) << port.error();
  // launch::async gives the first client a thread of its own at once. A deferred call would not
  // send anything until get(), and the wait for `checking` would time out.
  auto slow = std::async(std::launch::async, [&] { return loopback_exchange(*port, kLine + "\n"); });
  ASSERT_TRUE(test::wait_until([&] { return checking.load(); }, 10s));
  const std::string other = with_token(R"("tab_id":"tab-2","tool":"codex","status":"idle","event":"Stop")");
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(loopback_exchange(*port, other + "\n"), "{}\n");
  // The first check is released further down, so a server that was held up by it could not answer
  // within this time.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
  EXPECT_EQ(slow.wait_for(0s), std::future_status::timeout) << "the first report was answered before its check ended";
  release.set_value();
  EXPECT_EQ(slow.get(), "{}\n");
  log.finish();
  std::vector<std::string> events;
  for (const auto& e : app->emitted()) events.push_back(e.payload_json);
  // The order is part of the check: tab-2 overtakes the first report, which is emitted after the
  // release.
  EXPECT_EQ(events, (std::vector<std::string>{R"({"tab_id":"tab-2","tool":"codex","status":"idle","event":"Stop"})",
                                              kEvent}));
  // The check refers to `checking` and `released`, which are destroyed before the runtime because
  // they are declared after it. Shutting down here stops the server while they still exist.
  runtime.shutdown();
}

// A report that would change nothing goes on without a look at its sender, and is still noted
// (a tool step keeps the agent's turn at work); every other one is looked up, and refused when it
// comes from outside the pane.
TEST_F(HookServer, OnlyAReportThatChangesNothingSkipsTheSenderCheck) {
  std::atomic<int> checks = 0;
  std::mutex noted_m;
  std::vector<std::string> noted;
  HookServerConfig config;
  config.connection_cap = kShortCap;
  test::StderrCapture started;
  auto server = start_hook_server(
      runtime.io(), runtime.blocking(), app, secret_of,
      [&](std::string_view, int) -> Status {
        ++checks;
        // The check refuses whatever it is asked about, so a report that still reaches the
        // interface cannot have passed through it.
        return fail("sent by no process of the pane's program");
      },
      config,
      [&](const HookPayload& p, ReportDetails) {
        std::lock_guard lock(noted_m);
        noted.push_back(p.event);
        return true;
      },
      [](const HookPayload& p, const ReportDetails&) { return p.event == "PreToolUse"; });
  started.finish();
  ASSERT_TRUE(server) << server.error();
  test::StderrCapture log;
  EXPECT_EQ(loopback_exchange(*server, kLine + "\n"), "{}\n");
  EXPECT_EQ(checks, 0);
  {
    std::lock_guard lock(noted_m);
    EXPECT_EQ(noted, std::vector<std::string>{"PreToolUse"});
  }
  EXPECT_EQ(agent_status_payloads(), std::vector<std::string>{kEvent});
  const std::string ended = with_token(R"("tab_id":"tab-1","tool":"claude","status":"idle","event":"Stop")");
  EXPECT_EQ(loopback_exchange(*server, ended + "\n"), "{}\n");
  EXPECT_EQ(checks, 1);
  // The list covers the whole test, so the same single event means that the refused Stop report
  // added nothing.
  EXPECT_EQ(agent_status_payloads(), std::vector<std::string>{kEvent});
  const std::string logged = log.finish();
  EXPECT_NE(logged.find("refused a report for tab-1: sent by no process of the pane's program"), std::string::npos)
      << logged;
}

TEST(HookReport, ChangesNothingOnlyForAToolStepOfTheOwnSessionWithThePanesStatus) {
  struct Row {
    const char* name;
    std::string event, status;
    std::optional<std::string> session;
    std::string own_session, pane_status;
    bool changes_nothing;
  };
  // The first row meets all the conditions: a tool step, the pane's own session and the status it
  // already shows. Most of the false rows break one of them, so a failing row points to the
  // condition that was lost. An empty own_session means that the pane has no known session yet.
  const Row rows[] = {
      {"a tool step while at work", "PreToolUse", "working", "s1", "s1", "working", true},
      {"its end", "PostToolUse", "working", "s1", "s1", "working", true},
      {"no session named by either", "PostToolUse", "working", std::nullopt, "", "working", true},
      {"a status the pane does not show", "PreToolUse", "working", "s1", "s1", "wait_input", false},
      {"a notification of a question", "Notification", "wait_input", "s1", "s1", "working", false},
      {"another session's step (a nested agent)", "PreToolUse", "working", "s2", "s1", "working", false},
      {"the first session named: it becomes the pane's", "PreToolUse", "working", "s1", "", "working", false},
      {"no session while the pane's is known", "PreToolUse", "working", std::nullopt, "s1", "working", false},
      {"a turn begins", "UserPromptSubmit", "working", "s1", "s1", "working", false},
      {"a turn begins (Gemini CLI)", "BeforeAgent", "working", "s1", "s1", "working", false},
      {"a turn ends", "Stop", "idle", "s1", "s1", "idle", false},
      {"a turn ends (Gemini CLI)", "AfterAgent", "working", "s1", "s1", "working", false},
      {"a session starts", "SessionStart", "working", "s1", "s1", "working", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    terminal::AgentActivity a;
    a.own_session = row.own_session;
    a.status = row.pane_status;
    ReportDetails details;
    details.session = row.session;
    // HookPayload takes the status before the event, while Row holds the event first. Both are
    // strings, so a swap would still compile.
    EXPECT_EQ(report_changes_nothing(a, HookPayload{"tab-1", "claude", row.status, row.event}, details),
              row.changes_nothing);
  }
}

TEST(HookServerStart, RefusesToRunWithoutSecrets) {
  base::Runtime runtime{1, 1};
  // SessionSecret() holds no lookup function at all, unlike secret_of for tab-none, which runs and
  // finds nothing. The start has to fail here, before there is a port to connect to.
  auto p = start_hook_server(runtime.io(), runtime.blocking(), std::make_shared<test::FakeApp>(), SessionSecret(),
                             from_this_process);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), "no session secrets");
  runtime.shutdown();
}

}  // namespace
}  // namespace tasven::hooks
