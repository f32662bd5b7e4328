// The pane tools' readings run apart from the blocking pool, one per pane at a time; calls
// that wait together for a pane share one reading; past a bound, a call fails at once.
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
  // given, has opened), and gives the call's number.
  size_t call(PaneReadings& readings, const std::string& pane, const std::string& key, int value,
              const util::Gate* hold = nullptr) {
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
    asio::co_spawn(io_, keep(readings.read<int>(pane, key, std::move(step)), number), asio::detached);
    return number;
  }
  // Calls with a step that holds its reading until release(), and waits until it runs.
  size_t held(PaneReadings& readings, const std::string& pane, const std::string& key, int value) {
    const int before = steps_;
    const size_t number = call(readings, pane, key, value, &release_);
    EXPECT_TRUE(tasven::test::wait_until([&] { return steps_ > before; }, 10s)) << "the held reading did not start";
    return number;
  }
  void release() { release_.open(); }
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
  asio::awaitable<void> keep(asio::awaitable<Expected<int>> call, size_t number) {
    Expected<int> r = co_await std::move(call);
    std::lock_guard l(m_);
    results_[number] = std::move(r);
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
  std::mutex m_;
  std::deque<std::optional<Expected<int>>> results_;
  std::atomic<int> steps_{0};
  util::Gate release_;
};

std::string text_of(const std::optional<Expected<int>>& r) {
  if (!r) return "(no answer)";
  return *r ? std::to_string(**r) : "error: " + r->error();
}

TEST(PaneReadings, CallsThatWaitTogetherForAPaneShareOneReading) {
  PaneReadings readings({.readers = 2, .waiting_calls = 100});
  Callers c;
  const size_t first = c.held(readings, "p", "k", 1);
  // These come while the first reading runs, which began before them: they share one reading of their own.
  std::vector<size_t> later;
  for (int i = 0; i < 20; ++i) later.push_back(c.call(readings, "p", "k", 2));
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
  PaneReadings readings({.readers = 2, .waiting_calls = 100});
  Callers c;
  const size_t stalled = c.held(readings, "a", "k", 1);
  // Another reading of the stalled pane waits for it; one of another pane does not.
  const size_t same_pane = c.call(readings, "a", "other", 2);
  const size_t other_pane = c.call(readings, "b", "k", 3);
  ASSERT_TRUE(c.answered(other_pane)) << "a reading of another pane waited behind the stalled one";
  EXPECT_EQ(text_of(c.result(other_pane)), "3");
  EXPECT_FALSE(c.result(same_pane).has_value()) << "the pane was read twice at once";
  c.release();
  ASSERT_TRUE(c.answered(same_pane));
  EXPECT_EQ(text_of(c.result(same_pane)), "2");
  ASSERT_TRUE(c.answered(stalled));
}

TEST(PaneReadings, ACallPastTheBoundFailsAtOnce) {
  PaneReadings readings({.readers = 1, .waiting_calls = 3});
  Callers c;
  c.held(readings, "p", "k", 1);
  const size_t second = c.call(readings, "p", "k", 2);
  c.call(readings, "q", "k", 3);
  const size_t past = c.call(readings, "p", "k", 4);
  // Answered while the readings it would wait for are still held.
  ASSERT_TRUE(c.answered(past));
  EXPECT_EQ(text_of(c.result(past)), "error: " + readings.too_many_text());
  c.release();
  ASSERT_TRUE(c.answered(second));
  EXPECT_EQ(text_of(c.result(second)), "2");
  // The bound counts waiting calls: once they are answered there is room again.
  const size_t again = c.call(readings, "p", "k", 5);
  ASSERT_TRUE(c.answered(again));
  EXPECT_EQ(text_of(c.result(again)), "5");
}

TEST(PaneReadings, AStepThatThrowsFailsEveryCallerOfItsReading) {
  PaneReadings readings({.readers = 1, .waiting_calls = 10});
  Callers c;
  c.held(readings, "p", "first", 1);
  std::vector<std::optional<Expected<int>>> seen(2);
  asio::io_context io;
  auto keep = [&](size_t i) -> asio::awaitable<void> {
    auto step = []() -> Expected<int> { throw std::runtime_error("broken"); };
    // Named: g++ 12 destroys a temporary written inside a co_await expression twice.
    const std::string pane = "p", key = "k";
    seen[i] = co_await readings.read<int>(pane, key, step);
  };
  for (size_t i = 0; i < 2; ++i) asio::co_spawn(io, keep(i), asio::detached);
  io.poll();  // both have asked
  c.release();
  io.run_for(10s);
  for (const auto& r : seen) EXPECT_EQ(text_of(r), "error: blocking task join failed: broken");
}

using PaneToolReadings = test::PaneFixture;

TEST_F(PaneToolReadings, ReadingsThatStallTheReaderHoldUpNoJobOfTheBlockingPool) {
  // Readings on the blocking pool: four panes whose output stalls the screen reader kept
  // terminal starts and every other blocking step waiting for the reader's whole time limit.
  const std::string stalls = tasven::test::t("␛[5bx");
  auto own_state = std::make_shared<const McpServerState>(
      McpServerState{map, &pool, std::make_shared<PaneReadings>(PaneReadings::Bounds{.readers = 4})});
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

TEST_F(PaneToolReadings, BothReadingToolsReadThroughTheReadings) {
  auto none_left = std::make_shared<const McpServerState>(
      McpServerState{map, &pool, std::make_shared<PaneReadings>(PaneReadings::Bounds{.waiting_calls = 0})});
  put("T::pane-1", test::make_session({.entries = {"hello\r\n"}}));
  const std::string refused = failure_text(none_left->readings->too_many_text());
  ReadPaneArgs read_args{"T::pane-1", std::nullopt};
  EXPECT_EQ(run(read_pane(McpPaneServer{std::nullopt, none_left}, std::move(read_args))), refused);

  tasven::test::TempSandbox sandbox;
  test::PtyProbe target;
  put("T::pane-2", test::make_session({}, target.writer()));
  SendTimings quick;
  quick.first_check = 1ms;
  quick.timeout_unit = 1ms;
  SendToPaneArgs send_args{"T::pane-2", "hi", 0, true, false};
  EXPECT_EQ(run(send_to_pane(McpPaneServer{std::nullopt, none_left}, std::move(send_args), quick)), refused);
}

}  // namespace
}  // namespace tasven::mcp
