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
    if (!scheduled_) scheduled_ = schedule = true;
  }
  if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, this, nullptr);
}

int MainQueue::drain(void* self_ptr) {
  auto* self = static_cast<MainQueue*>(self_ptr);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard g(self->m_);
    batch.swap(self->items_);
    self->scheduled_ = false;
  }
  for (auto& fn : batch) fn();
  return G_SOURCE_REMOVE;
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
