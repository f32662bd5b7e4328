// The async runtime's pieces that bodies rely on: the coroutine mutex and run_blocking.
#include "base/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <future>
#include <stdexcept>

#include "base/async_mutex.h"

namespace tasven::base {
namespace {

constexpr auto kDeadline = std::chrono::seconds(10);

// Spawns `fn` on `ex` and waits for it; an exception inside becomes a test failure.
template <class Executor, class F>
void run_and_wait(Executor ex, F fn) {
  std::promise<void> done;
  auto fut = done.get_future();
  asio::co_spawn(ex, std::move(fn), [&done](std::exception_ptr e) {
    if (e)
      done.set_exception(e);
    else
      done.set_value();
  });
  ASSERT_EQ(fut.wait_for(kDeadline), std::future_status::ready) << "coroutine did not finish";
  fut.get();
}

TEST(AsyncMutex, OnlyOneCoroutineAtATimeHoldsIt) {
  Runtime rt(4, 1);
  AsyncMutex m;
  std::atomic<int> inside{0};
  std::atomic<int> max_inside{0};
  std::atomic<int> finished{0};
  constexpr int kTasks = 16, kRounds = 50;
  std::promise<void> all_done;

  for (int t = 0; t < kTasks; ++t) {
    asio::co_spawn(
        rt.io(),
        [&]() -> asio::awaitable<void> {
          for (int r = 0; r < kRounds; ++r) {
            auto guard = co_await m.lock();
            int now = ++inside;
            int seen = max_inside.load();
            while (now > seen && !max_inside.compare_exchange_weak(seen, now)) {
            }
            // Give up the thread while holding the lock so that others run and try to enter.
            co_await asio::post(rt.io(), asio::use_awaitable);
            --inside;
          }
          if (++finished == kTasks) all_done.set_value();
        },
        asio::detached);
  }
  ASSERT_EQ(all_done.get_future().wait_for(kDeadline), std::future_status::ready);
  EXPECT_EQ(max_inside.load(), 1);
  EXPECT_TRUE(m.try_lock()) << "still locked after every guard went";
}

TEST(AsyncMutex, WaitersGetItInArrivalOrder) {
  Runtime rt(4, 1);
  AsyncMutex m;
  ASSERT_TRUE(m.try_lock());  // held while the waiters queue up

  // The waiters start on one strand, so each reaches lock() before the next starts; they
  // resume on the io threads' strand as the lock is handed on.
  auto strand = asio::make_strand(rt.io());
  std::mutex order_m;
  std::vector<int> order;
  constexpr int kWaiters = 8;
  std::promise<void> all_done;
  std::atomic<int> finished{0};
  for (int i = 0; i < kWaiters; ++i) {
    asio::co_spawn(
        strand,
        [&, i]() -> asio::awaitable<void> {
          auto guard = co_await m.lock();
          {
            std::lock_guard g(order_m);
            order.push_back(i);
          }
          // Released before the test is told: the last guard's unlock used to run after the
          // test had returned and its mutex was gone (a use after scope in the checked build).
          guard.release();
          if (++finished == kWaiters) all_done.set_value();
        },
        asio::detached);
  }
  // Runs after every waiter has suspended in lock().
  std::promise<void> queued;
  asio::post(strand, [&] { queued.set_value(); });
  ASSERT_EQ(queued.get_future().wait_for(kDeadline), std::future_status::ready);
  EXPECT_TRUE(order.empty());

  m.unlock();
  ASSERT_EQ(all_done.get_future().wait_for(kDeadline), std::future_status::ready);
  std::vector<int> expected(kWaiters);
  for (int i = 0; i < kWaiters; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
}

TEST(Runtime, RunBlockingComputesOnTheBlockingPoolAndResumesOnTheIoThreads) {
  Runtime rt(2, 2);
  run_and_wait(rt.io().get_executor(), [&]() -> asio::awaitable<void> {
    bool on_pool = false;
    int value = co_await rt.run_blocking([&] {
      on_pool = rt.blocking().get_executor().running_in_this_thread() &&
                !rt.io().get_executor().running_in_this_thread();
      return 42;
    });
    EXPECT_EQ(value, 42);
    EXPECT_TRUE(on_pool);
    EXPECT_TRUE(rt.io().get_executor().running_in_this_thread());

    // A failure in the blocking work reaches the waiting coroutine.
    try {
      co_await rt.run_blocking([]() -> int { throw std::runtime_error("disk gone"); });
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "disk gone");
    }

    // Work that owns its data (named first: see run_blocking) hands a result back by move.
    auto owning = [s = std::string(1000, 'x')]() mutable { return std::move(s); };
    std::string moved = co_await rt.run_blocking(std::move(owning));
    EXPECT_EQ(moved, std::string(1000, 'x'));
  });
}

// Lanes were names looked up on every dispatch, made on first use, and that one lane never
// waits for another rested on the pool having a thread for each name. Lanes are held one
// after another here; with every earlier lane still held, each later lane still runs its job,
// and a lane's second job waits for its first.
TEST(Runtime, AJobHeldInOneLaneDelaysNoOtherLane) {
  Runtime rt(2, 1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::vector<std::future<void>> second_jobs;
  for (std::size_t held = 0; held < kLaneCount; ++held) {
    SCOPED_TRACE(held);
    std::promise<void> holding;
    asio::post(rt.lane(static_cast<Lane>(held)), [&holding, released] {
      holding.set_value();
      released.wait();
    });
    ASSERT_EQ(holding.get_future().wait_for(kDeadline), std::future_status::ready) << "waited for another lane";
    auto second = std::make_shared<std::promise<void>>();
    second_jobs.push_back(second->get_future());
    asio::post(rt.lane(static_cast<Lane>(held)), [second] { second->set_value(); });
  }
  for (auto& f : second_jobs) EXPECT_EQ(f.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  release.set_value();
  for (auto& f : second_jobs) EXPECT_EQ(f.wait_for(kDeadline), std::future_status::ready);
}

}  // namespace
}  // namespace tasven::base
