#pragma once
// The one door to the GTK main thread: other threads post work here; a main-loop source
// runs it in posting order.
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tasven::shell {

class MainQueue {
 public:
  // Must be constructed on the main thread.
  MainQueue();
  void post(std::function<void()> fn);
  bool on_main_thread() const { return std::this_thread::get_id() == main_id_; }
  // Runs `fn` on the main thread and waits for it (runs at once when already there). Gives
  // false when the main thread did not run it within `timeout_ms` (the loop has ended).
  bool run_sync(std::function<void()> fn, int timeout_ms = 5000);

 private:
  static int drain(void* self);
  std::mutex m_;
  std::deque<std::function<void()>> items_;
  bool scheduled_ = false;
  std::thread::id main_id_;
};

}  // namespace tasven::shell
