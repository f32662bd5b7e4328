// One hand-over at a time per pane: a sender waits its turn in order within its own deadline,
// and one that is cancelled leaves the queue, or passes its turn on, at once.
#include "mcp_server/hand_over_turns.h"

#include <gtest/gtest.h>

#include <map>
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
using Clock = HandOverTurns::Clock;

// Senders on one io context: each takes a pane's turn, notes when it got it (or why not), and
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
      auto turn = co_await turns_->take(pane, deadline);
      if (!turn) {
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
  std::shared_ptr<HandOverTurns> turns_ = std::make_shared<HandOverTurns>();
  std::map<std::string, std::shared_ptr<asio::cancellation_signal>> signals_;
  std::map<std::string, bool> releases_;
  std::map<std::string, asio::steady_timer*> holds_;
  std::vector<std::string> log_;
};

TEST(HandOverTurns, OneSenderAtATimePerPaneInTheOrderTheyCame) {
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

TEST(HandOverTurns, ASenderWhoseTimeRunsOutIsToldThePaneIsBusy) {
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
TEST(HandOverTurns, ACancelledSenderLeavesTheQueueOrPassesItsTurnOnAtOnce) {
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

}  // namespace
}  // namespace tasven::mcp
