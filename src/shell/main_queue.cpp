/*
 * Carries closures from other threads into the GLib main loop by two routes: a locked queue that
 * one idle source empties, and a separate high-priority source for each urgent item. The counter
 * ahead_ links the two, making drain yield between items while urgent work is pending. run_sync
 * adds a timed wait to the first route.
 */
#include "shell/main_queue.h"

#include <glib.h>

#include <condition_variable>
#include <memory>

namespace tasven::shell {

MainQueue::MainQueue() : main_id_(std::this_thread::get_id()) {}

void MainQueue::post(std::function<void()> fn) {
  bool schedule = false;
  {
    std::lock_guard g(m_);
    items_.push_back(std::move(fn));
    // Set under the same lock as the push, so drain cannot retire its source in between; three
    // quick posts add one source.
    if (!scheduled_) scheduled_ = schedule = true;
  }
  if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, this, nullptr);
}

void MainQueue::post_ahead(std::function<void()> fn) {
  struct Ahead {
    MainQueue* queue;
    std::function<void()> fn;
  };
  ahead_.fetch_add(1);
  g_idle_add_full(
      G_PRIORITY_HIGH,
      +[](gpointer data) -> gboolean {
        auto* a = static_cast<Ahead*>(data);
        a->queue->ahead_.fetch_sub(1);
        a->fn();
        return G_SOURCE_REMOVE;
      },
      new Ahead{this, std::move(fn)}, +[](gpointer data) { delete static_cast<Ahead*>(data); });
}

int MainQueue::drain(void* self_ptr) {
  auto* self = static_cast<MainQueue*>(self_ptr);
  const auto turn_ends = std::chrono::steady_clock::now() + kTurn;
  for (;;) {
    // The loop dispatches this source beside others of its priority; an item to run ahead waits for the next turn.
    if (self->ahead_.load() > 0) return G_SOURCE_CONTINUE;
    std::function<void()> fn;
    {
      std::lock_guard g(self->m_);
      if (self->items_.empty()) {
        self->scheduled_ = false;
        return G_SOURCE_REMOVE;
      }
      fn = std::move(self->items_.front());
      self->items_.pop_front();
    }
    // Runs unlocked, so an item may itself call post. The time limit is checked only between
    // items: a 20 ms item runs whole.
    fn();
    if (std::chrono::steady_clock::now() >= turn_ends) return G_SOURCE_CONTINUE;
  }
}

bool MainQueue::run_sync(std::function<void()> fn, int timeout_ms) {
  if (on_main_thread()) {
    fn();
    return true;
  }
  struct Done {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  // Done is shared because after a timeout the closure stays queued and may run once the caller
  // has returned.
  post([fn = std::move(fn), done] {
    fn();
    std::lock_guard g(done->m);
    done->done = true;
    done->cv.notify_all();
  });
  std::unique_lock g(done->m);
  return done->cv.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] { return done->done; });
}

}  // namespace tasven::shell
