// The pane tools' readings run apart from the blocking pool, one per pane at a time; calls
// that wait together for a pane share one reading; past its client's bound, a call is refused
// at once; a cancelled call leaves at once.
#include "mcp_server/pane_readings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>

#include "mcp_server/pane_fixture.h"
#include "mcp_server/pane_tools.h"
#include "mcp_server/send_to_pane.h"
#include "support/control_text.h"
#include "support/wait_until.h"
#include "util/gate.h"

namespace tasven::mcp {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Calls started from one io thread, so that each has asked for its reading before whatever is
// posted after it runs; their results as they come.
class Callers {
 public:
  Callers() : work_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
  ~Callers() {
    // The io thread ends once every call is answered, so no step still holds.
    release_.open();
    work_.reset();
    thread_.join();
  }

  // Calls `read` for pane `pane` and key `key` with a step giving `value` (after `hold`, when
  // given, has opened), and gives the call's number. A call of its own cancellation slot is
  // cancelled by cancel(number).
  size_t call(PaneReadings& readings, const std::string& pane, const std::string& key, int value,
              const util::Gate* hold = nullptr, const std::string& client = "c") {
    size_t number;
    {
      std::lock_guard l(m_);
      number = results_.size();
      results_.emplace_back();
    }
    auto step = [this, value, hold]() -> Expected<int> {
      ++steps_;
      if (hold) hold->wait();
      return value;
    };
    auto signal = std::make_shared<asio::cancellation_signal>();
    {
      std::lock_guard l(m_);
      signals_.push_back(signal);
    }
    asio::co_spawn(io_, keep(readings.read<int>(client, pane, key, std::move(step)), number),
                   asio::bind_cancellation_slot(signal->slot(), asio::detached));
    return number;
  }
  // Calls with a step that holds its reading until release(), and waits until it runs.
  size_t held(PaneReadings& readings, const std::string& pane, const std::string& key, int value,
              const std::string& client = "c") {
    const int before = steps_;
    const size_t number = call(readings, pane, key, value, &release_, client);
    EXPECT_TRUE(tasven::test::wait_until([&] { return steps_ > before; }, 10s)) << "the held reading did not start";
    return number;
  }
  void release() { release_.open(); }
  // The call's client went away.
  void cancel(size_t number) {
    std::shared_ptr<asio::cancellation_signal> signal;
    {
      std::lock_guard l(m_);
      signal = signals_[number];
    }
    asio::post(io_, [signal] { signal->emit(asio::cancellation_type::terminal); });
  }
  // Every call made so far has asked for its reading.
  void asked() {
    std::promise<void> done;
    asio::post(io_, [&] { done.set_value(); });
    done.get_future().wait();
  }
  std::optional<Expected<int>> result(size_t number) {
    std::lock_guard l(m_);
    return results_[number];
  }
  bool answered(size_t number, std::chrono::milliseconds deadline = 10s) {
    return tasven::test::wait_until([&] { return result(number).has_value(); }, deadline);
  }
  int steps() const { return steps_; }

 private:
  asio::awaitable<void> keep(asio::awaitable<std::optional<Expected<int>>> call, size_t number) {
    std::optional<Expected<int>> r;
    try {
      auto answer = co_await std::move(call);
      r = answer ? std::move(*answer) : Expected<int>(fail("refused"));
    } catch (const boost::system::system_error& e) {
      r = Expected<int>(fail(std::string("thrown: ") + e.code().message()));
    }
    std::lock_guard l(m_);
    results_[number] = std::move(r);
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
  std::mutex m_;
  std::deque<std::optional<Expected<int>>> results_;
  std::deque<std::shared_ptr<asio::cancellation_signal>> signals_;
  std::atomic<int> steps_{0};
  util::Gate release_;
};

std::string text_of(const std::optional<Expected<int>>& r) {
  if (!r) return "(no answer)";
  return *r ? std::to_string(**r) : "error: " + r->error();
}

// The readers' pool and the readings on it; declared before the callers, which are done with
// every call before these go.
struct Readers {
  explicit Readers(PaneReadings::Bounds bounds, unsigned threads = 2)
      : pool(threads), readings(std::make_shared<PaneReadings>(pool, bounds)) {}
  asio::thread_pool pool;
  std::shared_ptr<PaneReadings> readings;
};

TEST(PaneReadings, CallsThatWaitTogetherForAPaneShareOneReading) {
  Readers r({.waiting_calls = 100});
  Callers c;
  const size_t first = c.held(*r.readings, "p", "k", 1);
  // These come while the first reading runs, which began before them: they share one reading of their own.
  std::vector<size_t> later;
  for (int i = 0; i < 20; ++i) later.push_back(c.call(*r.readings, "p", "k", 2));
  c.asked();
  c.release();
  for (size_t n : later) {
    ASSERT_TRUE(c.answered(n)) << n;
    EXPECT_EQ(text_of(c.result(n)), "2");
  }
  ASSERT_TRUE(c.answered(first));
  EXPECT_EQ(text_of(c.result(first)), "1");
  EXPECT_EQ(c.steps(), 2);
}

TEST(PaneReadings, APaneIsReadOnceAtATimeAndAStalledPaneHoldsUpNoOther) {
  Readers r({.waiting_calls = 100});
  Callers c;
  const size_t stalled = c.held(*r.readings, "a", "k", 1);
  // Another reading of the stalled pane waits for it; one of another pane does not.
  const size_t same_pane = c.call(*r.readings, "a", "other", 2);
  const size_t other_pane = c.call(*r.readings, "b", "k", 3);
  ASSERT_TRUE(c.answered(other_pane)) << "a reading of another pane waited behind the stalled one";
  EXPECT_EQ(text_of(c.result(other_pane)), "3");
  EXPECT_FALSE(c.result(same_pane).has_value()) << "the pane was read twice at once";
  c.release();
  ASSERT_TRUE(c.answered(same_pane));
  EXPECT_EQ(text_of(c.result(same_pane)), "2");
  ASSERT_TRUE(c.answered(stalled));
}

// The bound was one for the whole program: one client's calls waiting on a pane whose output
// stalls the reader made every other client's readings fail with "too many pane readings".
TEST(PaneReadings, ACallPastItsClientsBoundIsRefusedAtOnceAndNoOtherClientsIs) {
  // A reader for each held reading, and one for the other client.
  Readers r({.waiting_calls = 3}, 3);
  Callers c;
  c.held(*r.readings, "stalls", "k", 1, "greedy");
  const size_t second = c.call(*r.readings, "stalls", "k", 2, nullptr, "greedy");
  c.held(*r.readings, "q", "k", 3, "greedy");
  const size_t past = c.call(*r.readings, "stalls", "k", 4, nullptr, "greedy");
  // Answered while the readings it would wait for are still held.
  ASSERT_TRUE(c.answered(past));
  EXPECT_EQ(text_of(c.result(past)), "error: refused");
  // Another client's reading of a healthy pane is neither refused nor held up.
  const size_t other = c.call(*r.readings, "healthy", "k", 5, nullptr, "other");
  ASSERT_TRUE(c.answered(other));
  EXPECT_EQ(text_of(c.result(other)), "5");
  c.release();
  ASSERT_TRUE(c.answered(second));
  EXPECT_EQ(text_of(c.result(second)), "2");
  // The bound counts waiting calls: once they are answered there is room again.
  const size_t again = c.call(*r.readings, "stalls", "k", 6, nullptr, "greedy");
  ASSERT_TRUE(c.answered(again));
  EXPECT_EQ(text_of(c.result(again)), "6");
}

// A call whose client had gone kept its place: with the bound reached, its client's next
// readings were refused for minutes, and readings nobody waited for still ran one by one.
TEST(PaneReadings, ACancelledCallLeavesAtOnceAndAReadingNobodyWaitsForDoesNotRun) {
  Readers r({.waiting_calls = 3});
  Callers c;
  const size_t running = c.held(*r.readings, "p", "running", 1);
  const size_t queued = c.call(*r.readings, "p", "queued", 2);
  const size_t shared_a = c.call(*r.readings, "p", "shared", 3);
  c.asked();
  const int steps_before = c.steps();
  for (size_t n : {running, queued}) c.cancel(n);
  for (size_t n : {running, queued}) {
    ASSERT_TRUE(c.answered(n)) << "a cancelled call waited for its reading";
    EXPECT_EQ(text_of(c.result(n)).rfind("error: thrown: ", 0), 0u) << text_of(c.result(n));
  }
  // Their places are free again while the running reading still holds its reader.
  const size_t shared_b = c.call(*r.readings, "p", "shared", 4);
  const size_t more = c.call(*r.readings, "p", "more", 5);
  c.asked();
  EXPECT_FALSE(c.result(shared_b).has_value());
  EXPECT_NE(text_of(c.result(more)), "error: refused");
  c.release();
  for (size_t n : {shared_a, shared_b, more}) ASSERT_TRUE(c.answered(n)) << n;
  EXPECT_EQ(text_of(c.result(shared_a)), "3");
  EXPECT_EQ(text_of(c.result(shared_b)), "3") << "joined the reading that was waiting";
  EXPECT_EQ(text_of(c.result(more)), "5");
  // The held reading ran to its end; the one only the cancelled call waited for never started.
  EXPECT_EQ(c.steps() - steps_before, 2);
}

TEST(PaneReadings, AStepThatThrowsFailsEveryCallerOfItsReading) {
  Readers r({.waiting_calls = 10}, 1);
  Callers c;
  c.held(*r.readings, "p", "first", 1);
  std::vector<std::optional<std::optional<Expected<int>>>> seen(2);
  asio::io_context io;
  auto keep = [&](size_t i) -> asio::awaitable<void> {
    auto step = []() -> Expected<int> { throw std::runtime_error("broken"); };
    // Named: g++ 12 destroys a temporary written inside a co_await expression twice.
    const std::string client = "c", pane = "p", key = "k";
    seen[i] = co_await r.readings->read<int>(client, pane, key, step);
  };
  for (size_t i = 0; i < 2; ++i) asio::co_spawn(io, keep(i), asio::detached);
  io.poll();  // both have asked
  c.release();
  io.run_for(10s);
  for (const auto& got : seen) {
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(text_of(**got), "error: blocking task join failed: broken");
  }
}

using PaneToolReadings = test::PaneFixture;

TEST_F(PaneToolReadings, ReadingsThatStallTheReaderHoldUpNoJobOfTheBlockingPool) {
  // Readings on the blocking pool: four panes whose output stalls the screen reader kept
  // terminal starts and every other blocking step waiting for the reader's whole time limit.
  const std::string stalls = tasven::test::t("␛[5bx");
  asio::thread_pool four_readers(4);
  auto own_state = std::make_shared<const McpServerState>(
      McpServerState{map, &pool, std::make_shared<PaneReadings>(four_readers, PaneReadings::Bounds{})});
  std::vector<std::future<std::string>> readings;
  for (int i = 0; i < 4; ++i) {
    const std::string id = "T::pane-" + std::to_string(i);
    put(id, test::make_session({.entries = {stalls}}));
    ReadPaneArgs args{id, std::nullopt};
    readings.push_back(asio::co_spawn(io, read_pane(McpPaneServer{std::nullopt, own_state}, std::move(args)),
                                      asio::use_future));
  }
  std::thread runner([this] { io.run_for(30s); });
  std::promise<void> asked;
  asio::post(io, [&] { asked.set_value(); });
  asked.get_future().wait();  // every reading has been asked for
  std::promise<void> job;
  asio::post(pool, [&] { job.set_value(); });
  ASSERT_EQ(job.get_future().wait_for(2s), std::future_status::ready) << "a blocking-pool job waited behind the readings";
  for (auto& r : readings) EXPECT_NE(r.wait_for(0s), std::future_status::ready) << "a reading did not stall";
  for (auto& r : readings) {
    ASSERT_EQ(r.wait_for(30s), std::future_status::ready);
    // Read without its layout once the reader's time ran out.
    const std::string text = r.get();
    EXPECT_NE(text.find("\"output\": \"x\""), std::string::npos) << text;
  }
  runner.join();
}

// One client's 256 read_pane calls on a pane whose output stalls the emulator made a second
// client's readings of a healthy pane fail 50 of 50 ("too many pane readings waiting"), and
// the calls of a client that had gone kept their places for minutes.
TEST_F(PaneToolReadings, OneClientsStalledReadingsRefuseNoOtherClientsReading) {
  put("T::pane-1", test::make_session({.entries = {tasven::test::t("␛[5bx")}}));
  put("T::pane-2", test::make_session({.entries = {"healthy\r\n"}}));
  io.restart();
  auto work = asio::make_work_guard(io);
  std::thread runner([this] { io.run(); });
  const McpPaneServer greedy{std::nullopt, state, "greedy"};
  std::vector<std::unique_ptr<asio::cancellation_signal>> gone;
  std::vector<std::future<std::string>> stalled;
  for (int i = 0; i < 257; ++i) {
    gone.push_back(std::make_unique<asio::cancellation_signal>());
    stalled.push_back(asio::co_spawn(io, read_pane(greedy, {"T::pane-1", std::nullopt}),
                                     asio::bind_cancellation_slot(gone.back()->slot(), asio::use_future)));
  }
  ASSERT_EQ(stalled.back().wait_for(10s), std::future_status::ready) << "past its own bound, a call is refused at once";
  EXPECT_NE(stalled.back().get().find("too many pane readings of this client waiting (256)"), std::string::npos);
  auto other = asio::co_spawn(io, read_pane(McpPaneServer{std::nullopt, state, "other"}, {"T::pane-2", std::nullopt}),
                              asio::use_future);
  ASSERT_EQ(other.wait_for(10s), std::future_status::ready);
  EXPECT_NE(other.get().find("\"output\": \"healthy\""), std::string::npos);
  // The first client goes away: each of its calls ends at once, the one whose reading runs too.
  for (auto& signal : gone) asio::post(io, [s = signal.get()] { s->emit(asio::cancellation_type::terminal); });
  for (size_t i = 0; i + 1 < stalled.size(); ++i) {
    ASSERT_EQ(stalled[i].wait_for(2s), std::future_status::ready) << "call " << i << " stayed after its client went";
    EXPECT_THROW(stalled[i].get(), boost::system::system_error);
  }
  work.reset();
  runner.join();
}

TEST_F(PaneToolReadings, BothReadingToolsReadThroughTheReadings) {
  auto none_left = std::make_shared<const McpServerState>(
      McpServerState{map, &pool, std::make_shared<PaneReadings>(readers, PaneReadings::Bounds{.waiting_calls = 0})});
  put("T::pane-1", test::make_session({.entries = {"hello\r\n"}}));
  const std::string refused = failure_text(none_left->readings->refused_text());
  ReadPaneArgs read_args{"T::pane-1", std::nullopt};
  EXPECT_EQ(run(read_pane(McpPaneServer{std::nullopt, none_left}, std::move(read_args))), refused);

  tasven::test::TempSandbox sandbox;
  test::PtyProbe target;
  put("T::pane-2", test::make_session({}, target.writer()));
  SendTimings quick;
  quick.first_check = 1ms;
  quick.timeout_unit = 1ms;
  SendToPaneArgs send_args{.id = "T::pane-2", .text = "hi", .timeout_sec = 2000, .wait = true, .submit = false};
  // Its reading comes after the typing, which the failure says.
  EXPECT_EQ(run(send_to_pane(McpPaneServer{std::nullopt, none_left}, std::move(send_args), quick)),
            failure_text(none_left->readings->refused_text() + " (the text had been typed into pane-2)"));
}

}  // namespace
}  // namespace tasven::mcp
