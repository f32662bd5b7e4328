// One hand-over at a time per pane: a sender waits for the front of the pane's queue in order
// within its own deadline, and one that is cancelled leaves the queue, or passes the front on,
// at once. No call that would close a circle of panes waiting on each other is put on record.
#include "mcp_server/hand_over_queues.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace tasven::mcp {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = HandOverQueues::Clock;

// Senders on one io context: each reaches the front of a pane's queue, notes when it got it (or why not), and
// holds it until released by name.
class Senders {
 public:
  // Starts a sender `name` for `pane` that waits at most `wait`; a call of its own cancellation.
  void start(const std::string& name, const std::string& pane, Clock::duration wait) {
    auto signal = std::make_shared<asio::cancellation_signal>();
    signals_[name] = signal;
    asio::co_spawn(io_, sender(name, pane, Clock::now() + wait), asio::bind_cancellation_slot(signal->slot(), asio::detached));
    poll();
  }
  void release(const std::string& name) {
    releases_[name] = true;
    if (auto it = holds_.find(name); it != holds_.end()) it->second->cancel();
    poll();
  }
  void cancel(const std::string& name) {
    signals_.at(name)->emit(asio::cancellation_type::terminal);
    poll();
  }
  // Runs what is ready; the context stops whenever it runs out of work.
  void poll() {
    io_.restart();
    io_.poll();
  }
  // Runs the context for a while (deadlines pass).
  void run_for(Clock::duration d) {
    io_.restart();
    io_.run_for(d);
  }
  std::vector<std::string> log() const { return log_; }

 private:
  asio::awaitable<void> sender(std::string name, std::string pane, Clock::time_point deadline) {
    try {
      auto place = co_await queues_->reach_front(pane, deadline);
      if (!place) {
        log_.push_back(name + " busy");
        co_return;
      }
      log_.push_back(name + " got");
      if (!releases_[name]) {
        asio::steady_timer hold(io_, Clock::time_point::max());
        holds_[name] = &hold;
        co_await hold.async_wait(asio::as_tuple(asio::use_awaitable));
        holds_.erase(name);
        auto cancelled = (co_await asio::this_coro::cancellation_state).cancelled();
        if (cancelled != asio::cancellation_type::none) throw boost::system::system_error(asio::error::operation_aborted);
      }
      log_.push_back(name + " done");
    } catch (const boost::system::system_error&) {
      log_.push_back(name + " cancelled");
    }
  }

  asio::io_context io_;
  std::shared_ptr<HandOverQueues> queues_ = std::make_shared<HandOverQueues>();
  std::map<std::string, std::shared_ptr<asio::cancellation_signal>> signals_;
  std::map<std::string, bool> releases_;
  std::map<std::string, asio::steady_timer*> holds_;
  std::vector<std::string> log_;
};

TEST(HandOverQueues, OneSenderAtATimePerPaneInTheOrderTheyCame) {
  Senders s;
  s.start("a", "p", 10s);
  s.start("b", "p", 10s);
  s.start("c", "p", 10s);
  s.start("other pane", "q", 10s);
  EXPECT_EQ(s.log(), (std::vector<std::string>{"a got", "other pane got"}));
  s.release("a");
  s.release("b");
  s.release("c");
  EXPECT_EQ(s.log(), (std::vector<std::string>{"a got", "other pane got", "a done", "b got", "b done", "c got", "c done"}));
}

TEST(HandOverQueues, ASenderWhoseTimeRunsOutIsToldThePaneIsBusy) {
  Senders s;
  s.start("a", "p", 10s);
  s.start("b", "p", 50ms);
  s.start("c", "p", 10s);
  s.run_for(200ms);
  EXPECT_EQ(s.log(), (std::vector<std::string>{"a got", "b busy"}));
  s.release("a");
  EXPECT_EQ(s.log(), (std::vector<std::string>{"a got", "b busy", "a done", "c got"}));
  s.release("c");
}

// A call whose client had gone held its place in the line, or the pane itself, until its
// time-out ran out.
TEST(HandOverQueues, ACancelledSenderLeavesTheQueueOrPassesTheFrontOnAtOnce) {
  Senders s;
  s.start("a", "p", 10s);
  s.start("b", "p", 10s);
  s.start("c", "p", 10s);
  s.cancel("b");
  EXPECT_EQ(s.log(), (std::vector<std::string>{"a got", "b cancelled"}));
  s.cancel("a");
  EXPECT_EQ(s.log(), (std::vector<std::string>{"a got", "b cancelled", "a cancelled", "c got"}));
  s.release("c");
  s.start("d", "p", 10s);
  EXPECT_EQ(s.log().back(), "d got");
  s.release("d");
}

using Outcome = std::variant<HandOverQueues::Call, HandOverQueues::Circle>;

// The circle a refused call would have closed, or "on record".
std::string outcome_text(const Outcome& outcome) {
  const auto* circle = std::get_if<HandOverQueues::Circle>(&outcome);
  if (!circle) return "on record";
  std::string text;
  for (const auto& pane : circle->panes) text += (text.empty() ? "" : " > ") + pane;
  return text;
}

// Two agents asked at once to hand work to each other waited on each other's pane until both
// calls timed out.
TEST(HandOverQueues, ACallThatWouldCloseACircleOfWaitingPanesIsRefused) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::optional<std::string>, std::string>> under_way;  // calls on record first
    std::optional<std::string> from;
    std::string to;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"two panes", {{"a", "b"}}, "b", "a", "a > b"},
      {"three panes", {{"a", "b"}, {"b", "c"}}, "c", "a", "a > b > c"},
      {"a chain that does not come back", {{"a", "b"}, {"b", "c"}}, "a", "c", "on record"},
      {"the same target twice", {{"a", "b"}}, "a", "b", "on record"},
      {"a branch of the chain", {{"a", "b"}, {"a", "c"}, {"c", "d"}}, "d", "a", "a > c > d"},
      // Nothing waits on the global endpoint: its calls close no circle.
      {"the endpoint in the chain", {{std::nullopt, "a"}, {"a", "b"}}, "b", "c", "on record"},
      {"the endpoint calling into a circle's panes", {{"a", "b"}}, std::nullopt, "a", "on record"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto queues = std::make_shared<HandOverQueues>();
    std::vector<Outcome> kept;
    for (const auto& [from, to] : c.under_way) {
      kept.push_back(queues->begin_call(from, to));
      ASSERT_EQ(outcome_text(kept.back()), "on record");
    }
    EXPECT_EQ(outcome_text(queues->begin_call(c.from, c.to)), c.expected);
  }
}

TEST(HandOverQueues, ACallThatEndsTakesItsPlaceInACircleWithIt) {
  auto queues = std::make_shared<HandOverQueues>();
  std::optional<Outcome> a_to_b = queues->begin_call("a", "b");
  std::optional<Outcome> a_to_b_again = queues->begin_call("a", "b");
  a_to_b.reset();
  EXPECT_EQ(outcome_text(queues->begin_call("b", "a")), "a > b");  // the second call from a still waits
  a_to_b_again.reset();
  EXPECT_EQ(outcome_text(queues->begin_call("b", "a")), "on record");
  // A refused call leaves nothing on record.
  std::optional<Outcome> b_to_a = queues->begin_call("b", "a");
  EXPECT_EQ(outcome_text(queues->begin_call("a", "b")), "b > a");
  b_to_a.reset();
  EXPECT_EQ(outcome_text(queues->begin_call("a", "b")), "on record");
}

TEST(HandOverQueues, OfTwoCallsMadeAtOnceThatCloseACircleExactlyOneIsRefused) {
  for (int round = 0; round < 200; ++round) {
    auto queues = std::make_shared<HandOverQueues>();
    std::optional<Outcome> first, second;
    std::atomic<bool> go{false};
    std::thread one([&] {
      while (!go) {
      }
      first.emplace(queues->begin_call("a", "b"));
    });
    std::thread two([&] {
      while (!go) {
      }
      second.emplace(queues->begin_call("b", "a"));
    });
    go = true;
    one.join();
    two.join();
    const int refused = (outcome_text(*first) != "on record") + (outcome_text(*second) != "on record");
    ASSERT_EQ(refused, 1) << "round " << round;
  }
}

}  // namespace
}  // namespace tasven::mcp
