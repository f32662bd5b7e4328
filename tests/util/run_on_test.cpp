// Blocking steps on a pool, awaited from coroutines.
#include "util/run_on.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

namespace tasven::util {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr auto kDeadline = 10s;

class RunOn : public ::testing::Test {
 protected:
  void TearDown() override {
    work_.reset();
    io_thread_.join();
    pool_.join();
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::thread io_thread_{[this] { io_.run(); }};
  asio::thread_pool pool_{1};
};

asio::awaitable<int> wait_for_step(asio::thread_pool& pool, std::shared_future<void> release,
                                   std::promise<void>* started) {
  auto step = [release, started] {
    started->set_value();
    release.wait_for(kDeadline);
    return 7;
  };
  co_return co_await run_on(pool, std::move(step));
}

TEST_F(RunOn, ACallerCancelledWhileItsStepRunsGetsTheResultAndLeavesNothingBehind) {
  // Fault: the steps were awaited through co_spawn(pool, ..., use_awaitable), which (Boost
  // 1.81) gives the pool a pointer into the caller's cancellation slot when the caller is
  // cancelled. A caller cancelled while its step ran, and resumed before the pool got to that
  // pointer, had already freed it: a use-after-free on the pool thread (an MCP call cancelled
  // during read_pane, found by the checked build's fuzzer).
  std::promise<void> started, release, emitted;
  std::promise<int> result;
  asio::cancellation_signal cancel;
  asio::co_spawn(io_, wait_for_step(pool_, release.get_future().share(), &started),
                 asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, int v) {
                   if (e)
                     result.set_exception(e);
                   else
                     result.set_value(v);
                 }));
  ASSERT_EQ(started.get_future().wait_for(kDeadline), std::future_status::ready);

  // Whatever the cancellation hands the pool queues behind this, which waits for the caller
  // to have resumed and finished.
  std::shared_future<int> done = result.get_future().share();
  asio::post(pool_, [done] { done.wait_for(kDeadline); });
  asio::post(io_, [&] {
    cancel.emit(asio::cancellation_type::terminal);
    emitted.set_value();
  });
  ASSERT_EQ(emitted.get_future().wait_for(kDeadline), std::future_status::ready);
  release.set_value();

  ASSERT_EQ(done.wait_for(kDeadline), std::future_status::ready);
  EXPECT_EQ(done.get(), 7);
  // Everything queued on the pool has run by now.
  auto drained = asio::post(pool_, asio::use_future);
  EXPECT_EQ(drained.wait_for(kDeadline), std::future_status::ready);
}

TEST_F(RunOn, AStepThatThrowsRethrowsInTheCallerAndAVoidStepReturns) {
  auto throws = [] () -> std::string { throw std::runtime_error("disk on fire"); };
  auto failed = asio::co_spawn(io_, run_on(pool_, std::move(throws)), asio::use_future);
  ASSERT_EQ(failed.wait_for(kDeadline), std::future_status::ready);
  try {
    failed.get();
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "disk on fire");
  }

  std::thread::id ran_on;
  auto nothing = [&ran_on] { ran_on = std::this_thread::get_id(); };
  auto finished = asio::co_spawn(io_, run_on(pool_, std::move(nothing)), asio::use_future);
  ASSERT_EQ(finished.wait_for(kDeadline), std::future_status::ready);
  finished.get();
  EXPECT_NE(ran_on, std::thread::id());
  EXPECT_NE(ran_on, io_thread_.get_id());
}

// A queue of its own (not an Asio context) that takes jobs, or refuses them all.
struct ListQueue {
  bool refuse = false;
  std::vector<std::function<void()>> jobs;
  bool post(std::function<void()> job) {
    if (refuse) return false;
    jobs.push_back(std::move(job));
    return true;
  }
};

TEST_F(RunOn, AQueueOfItsOwnRunsTheStepAndARefusalFailsTheCallerWithoutRunningIt) {
  ListQueue queue;
  auto step = [] { return 7; };
  auto answered = asio::co_spawn(io_, run_on(queue, step), asio::use_future);
  asio::post(io_, asio::use_future).get();  // the coroutine has run up to its hand-over
  ASSERT_EQ(queue.jobs.size(), 1u);
  EXPECT_NE(answered.wait_for(0s), std::future_status::ready);
  queue.jobs[0]();
  ASSERT_EQ(answered.wait_for(kDeadline), std::future_status::ready);
  EXPECT_EQ(answered.get(), 7);

  queue.refuse = true;
  bool ran = false;
  auto refused_step = [&ran] { ran = true; };
  auto refused = asio::co_spawn(io_, run_on(queue, refused_step), asio::use_future);
  ASSERT_EQ(refused.wait_for(kDeadline), std::future_status::ready);
  EXPECT_THROW(refused.get(), NoThread);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tasven::util
