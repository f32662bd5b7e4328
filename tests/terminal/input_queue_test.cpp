// The thread that writes one pane's input: order, and the end of its life.
#include "terminal/input_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tasven::terminal {
namespace {

using namespace std::chrono_literals;

TEST(InputQueue, RunsJobsOneAtATimeInTheirOrderOnAThreadOfItsOwnEvenAfterOneThrows) {
  InputQueue queue;
  std::mutex m;
  std::vector<int> ran;
  std::set<std::thread::id> threads;
  std::promise<void> last;
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(queue.post([&, i] {
      {
        std::lock_guard lock(m);
        ran.push_back(i);
        threads.insert(std::this_thread::get_id());
      }
      if (i == 10) throw std::runtime_error("a failed write");
      if (i == 49) last.set_value();
    }));
  }
  ASSERT_EQ(last.get_future().wait_for(10s), std::future_status::ready);
  std::lock_guard lock(m);
  ASSERT_EQ(ran.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(ran[i], i);
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

TEST(InputQueue, ADroppedQueueStillRunsWhatWasQueuedAndMayBeDroppedByItsOwnJob) {
  auto queue = std::make_shared<InputQueue>();
  std::promise<void> release, finished;
  auto released = release.get_future().share();
  // The first job holds the thread while the owner drops its reference; the second then
  // holds the only one, so the queue is destroyed on its own thread, with the third job still
  // queued behind it.
  ASSERT_TRUE(queue->post([released] { released.wait_for(10s); }));
  ASSERT_TRUE(queue->post([keep = queue] {}));
  ASSERT_TRUE(queue->post([&finished] { finished.set_value(); }));
  std::weak_ptr<InputQueue> watch = queue;
  queue.reset();
  EXPECT_FALSE(watch.expired());
  release.set_value();
  ASSERT_EQ(finished.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace tasven::terminal
