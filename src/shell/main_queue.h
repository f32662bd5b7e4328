#pragma once
// The one door to the GTK main thread: other threads post work here; a main-loop source
// runs it in posting order, a few milliseconds of it per turn of the loop.
#include <atomic>
#include <chrono>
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
  // Runs `fn` on the main thread at the loop's next turn, ahead of the items still queued:
  // the end of the program must not wait behind answers queued for a page that is closing.
  // Any thread.
  void post_ahead(std::function<void()> fn);
  bool on_main_thread() const { return std::this_thread::get_id() == main_id_; }
  // Runs `fn` on the main thread and waits for it (runs at once when already there). Gives
  // false when the main thread did not run it within `timeout_ms` (the loop has ended).
  bool run_sync(std::function<void()> fn, int timeout_ms = 5000);

  // How long one turn of the loop runs queued items before the loop's other sources (the
  // signals, the exit's timer, the page's messages) get theirs: a large answer (a listing of
  // a huge folder) is slow to hand to the page, and a queue of them must not hold the loop
  // for the whole queue.
  static constexpr std::chrono::milliseconds kTurn{5};

 private:
  static int drain(void* self);
  std::mutex m_;
  std::deque<std::function<void()>> items_;
  // Items of post_ahead not yet run: the queue gives way to them at once.
  std::atomic<int> ahead_ = 0;
  bool scheduled_ = false;
  std::thread::id main_id_;
};

}  // namespace tasven::shell
