#pragma once
// Stand-ins for the window shell: they record what the command layer asks of them and
// answer as a test configures them. All methods are thread-safe, since commands call them
// from the runtime's threads.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/shell_api.h"

namespace tasven::test {

// A window that records every call, queries included, by name in call order:
// "minimize", "maximize", "unmaximize", "unminimize", "show", "set_focus", "close",
// "is_maximized", "is_visible". The queries answer what the test set; nothing is a failed
// query.
class FakeWindow : public base::Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}

  std::string label() const override { return label_; }
  void minimize() override { record("minimize"); }
  void maximize() override { record("maximize"); }
  void unmaximize() override { record("unmaximize"); }
  void unminimize() override { record("unminimize"); }
  void show() override { record("show"); }
  void set_focus() override { record("set_focus"); }
  void close() override { record("close"); }
  std::optional<bool> is_maximized() override;
  std::optional<bool> is_visible() override;

  void answer_is_maximized(std::optional<bool> answer);
  void answer_is_visible(std::optional<bool> answer);

  std::vector<std::string> calls() const;
  void clear_calls();

 private:
  void record(const char* call);

  const std::string label_;
  mutable std::mutex m_;
  std::vector<std::string> calls_;
  std::optional<bool> maximized_ = false;
  std::optional<bool> visible_ = false;
};

// The application handle. Windows are found by the label they were added with.
class FakeApp : public base::AppHandle {
 public:
  struct Emitted {
    std::string event;
    std::string payload_json;
  };

  FakeApp() = default;
  ~FakeApp() override;

  std::shared_ptr<FakeWindow> add_window(const std::string& label);
  void remove_window(const std::string& label);

  std::shared_ptr<base::Window> window_by_label(std::string_view label) override;
  bool request_exit(int code) override;
  void cleanup_before_exit() override;
  void emit(std::string_view event, std::string payload_json) override;
  bool wait_for_room(int timeout_ms) override;
  bool page_behind() override;
  void discard_queued(std::string_view event, std::string_view payload_prefix) override;
  void pick_folder(std::function<void(std::optional<std::string>)> done) override;

  // --- configuration
  // Whether request_exit reaches the event loop (default: yes).
  void set_exit_delivers(bool delivers);
  // Runs inside cleanup_before_exit (for example to leave a trace in a death test).
  void on_cleanup(std::function<void()> hook);
  // Every folder dialog closes at once with `answer` (none: cancelled); the answer comes
  // from another thread, as the shell's main thread would give it. This is the default,
  // with a cancel.
  void answer_picks_with(std::optional<std::string> answer);
  // Folder dialogs stay open until finish_pick().
  void hold_picks();
  // Waits until `count` held dialogs have been opened in total; false after the deadline.
  bool wait_for_held_picks(size_t count, std::chrono::milliseconds deadline);
  // Closes the held dialog number `index` (in opening order) with `answer`.
  void finish_pick(size_t index, std::optional<std::string> answer);

  // While held, producers that wait for room in the page's queue wait (as behind a page
  // that does not keep up).
  void hold_room(bool hold);
  // What page_behind() answers (default: behind, so output is gathered).
  void set_page_behind(bool behind);

  // --- what happened
  // (event, payload prefix) of every discard_queued call.
  std::vector<std::pair<std::string, std::string>> discards() const;
  std::vector<int> exit_requests() const;
  int cleanups() const;
  std::vector<Emitted> emitted() const;
  std::vector<std::string> lookups() const;  // labels passed to window_by_label

  // Joins the threads that delivered dialog answers and drops dialogs still held (their
  // commands then end without an answer). The harness calls this before stopping the
  // runtime, since a late answer posts to it.
  void shut_down();

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows_;
  bool exit_delivers_ = true;
  std::function<void()> cleanup_hook_;
  bool hold_picks_ = false;
  bool hold_room_ = false;
  bool page_behind_ = true;
  std::vector<std::pair<std::string, std::string>> discards_;
  std::optional<std::string> pick_answer_;
  std::vector<std::function<void(std::optional<std::string>)>> held_;
  size_t held_opened_ = 0;
  std::vector<std::thread> threads_;
  std::vector<int> exit_requests_;
  int cleanups_ = 0;
  std::vector<Emitted> emitted_;
  std::vector<std::string> lookups_;
};

}  // namespace tasven::test
