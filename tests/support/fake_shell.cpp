/*
 * Records the calls made on the fake window and application and answers them from values a test
 * sets beforehand. Each object guards its changing state with one mutex, and the accessors return
 * copies, so a test can read while runtime threads still call in. Folder dialogs are either
 * answered from a new thread or held until finish_pick(), and callbacks run outside the lock so
 * that they may call back into the fake. shut_down() joins those threads and drops the dialogs
 * still held.
 */
#include "support/fake_shell.h"

#include <gtest/gtest.h>

namespace tasven::test {

void FakeWindow::record(const char* call) {
  std::lock_guard g(m_);
  calls_.emplace_back(call);
}

std::optional<bool> FakeWindow::is_maximized() {
  std::lock_guard g(m_);
  calls_.emplace_back("is_maximized");
  return maximized_;
}

std::optional<bool> FakeWindow::is_visible() {
  std::lock_guard g(m_);
  calls_.emplace_back("is_visible");
  return visible_;
}

void FakeWindow::answer_is_maximized(std::optional<bool> answer) {
  std::lock_guard g(m_);
  maximized_ = answer;
}

void FakeWindow::answer_is_visible(std::optional<bool> answer) {
  std::lock_guard g(m_);
  visible_ = answer;
}

std::vector<std::string> FakeWindow::calls() const {
  std::lock_guard g(m_);
  return calls_;
}

void FakeWindow::clear_calls() {
  std::lock_guard g(m_);
  calls_.clear();
}

FakeApp::~FakeApp() { shut_down(); }

// A second window with the same label replaces the first in the map; the old one lives on while
// somebody holds a pointer to it.
std::shared_ptr<FakeWindow> FakeApp::add_window(const std::string& label) {
  auto w = std::make_shared<FakeWindow>(label);
  std::lock_guard g(m_);
  windows_[label] = w;
  return w;
}

void FakeApp::remove_window(const std::string& label) {
  std::lock_guard g(m_);
  windows_.erase(label);
}

// The label is noted before the search, so lookups() also lists those that found nothing.
std::shared_ptr<base::Window> FakeApp::window_by_label(std::string_view label) {
  std::lock_guard g(m_);
  lookups_.emplace_back(label);
  auto it = windows_.find(label);
  if (it == windows_.end()) return nullptr;
  return it->second;
}

// The request is recorded even when the fake is set to report that it was not delivered.
bool FakeApp::request_exit(int code) {
  std::lock_guard g(m_);
  exit_requests_.push_back(code);
  return exit_delivers_;
}

void FakeApp::cleanup_before_exit() {
  std::function<void()> hook;
  {
    std::lock_guard g(m_);
    ++cleanups_;
    // The hook is copied out and run after the lock is released, since the mutex is not recursive
    // and a hook that used this object would block itself.
    hook = cleanup_hook_;
  }
  if (hook) hook();
}

void FakeApp::emit(std::string_view event, std::string payload_json) {
  std::lock_guard g(m_);
  emitted_.push_back({std::string(event), std::move(payload_json)});
}

// Returns true at once unless room is held. The wait releases the mutex, which lets
// hold_room(false) in to end it; false means the time ran out.
bool FakeApp::wait_for_room(int timeout_ms) {
  std::unique_lock g(m_);
  return cv_.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] { return !hold_room_; });
}

bool FakeApp::page_behind() {
  std::lock_guard g(m_);
  return page_behind_;
}

void FakeApp::set_page_behind(bool behind) {
  std::lock_guard g(m_);
  page_behind_ = behind;
}

void FakeApp::hold_room(bool hold) {
  std::lock_guard g(m_);
  hold_room_ = hold;
  cv_.notify_all();
}

void FakeApp::discard_queued(std::string_view event, std::string_view payload_prefix) {
  std::lock_guard g(m_);
  discards_.emplace_back(std::string(event), std::string(payload_prefix));
}

std::vector<std::pair<std::string, std::string>> FakeApp::discards() const {
  std::lock_guard g(m_);
  return discards_;
}

void FakeApp::pick_folder(std::function<void(std::optional<std::string>)> done) {
  std::lock_guard g(m_);
  if (hold_picks_) {
    held_.push_back(std::move(done));
    ++held_opened_;
    cv_.notify_all();
    return;
  }
  // The answer is copied when the dialog opens, so a later answer_picks_with() does not change it.
  // The thread is kept for shut_down() to join.
  threads_.emplace_back([done = std::move(done), answer = pick_answer_]() mutable { done(std::move(answer)); });
}

void FakeApp::set_exit_delivers(bool delivers) {
  std::lock_guard g(m_);
  exit_delivers_ = delivers;
}

void FakeApp::on_cleanup(std::function<void()> hook) {
  std::lock_guard g(m_);
  cleanup_hook_ = std::move(hook);
}

// This affects dialogs opened from now on; those already held stay open.
void FakeApp::answer_picks_with(std::optional<std::string> answer) {
  std::lock_guard g(m_);
  hold_picks_ = false;
  pick_answer_ = std::move(answer);
}

void FakeApp::hold_picks() {
  std::lock_guard g(m_);
  hold_picks_ = true;
}

bool FakeApp::wait_for_held_picks(size_t count, std::chrono::milliseconds deadline) {
  std::unique_lock g(m_);
  // The total does not fall when a dialog is finished: after two were opened and one closed, a
  // wait for 2 still succeeds.
  return cv_.wait_for(g, deadline, [&] { return held_opened_ >= count; });
}

void FakeApp::finish_pick(size_t index, std::optional<std::string> answer) {
  std::function<void(std::optional<std::string>)> done;
  {
    std::lock_guard g(m_);
    if (index >= held_.size() || !held_[index]) {
      ADD_FAILURE() << "no open folder dialog number " << index;
      return;
    }
    done = std::move(held_[index]);
    // The slot is emptied, not erased, so the other numbers stay valid: after finishing 0 of
    // three, 1 and 2 still mean the same dialogs. Finishing 0 again fails the test.
    held_[index] = nullptr;
  }
  done(std::move(answer));
}

std::vector<int> FakeApp::exit_requests() const {
  std::lock_guard g(m_);
  return exit_requests_;
}

int FakeApp::cleanups() const {
  std::lock_guard g(m_);
  return cleanups_;
}

std::vector<FakeApp::Emitted> FakeApp::emitted() const {
  std::lock_guard g(m_);
  return emitted_;
}

std::vector<std::string> FakeApp::lookups() const {
  std::lock_guard g(m_);
  return lookups_;
}

void FakeApp::shut_down() {
  std::vector<std::thread> threads;
  std::vector<std::function<void(std::optional<std::string>)>> held;
  {
    std::lock_guard g(m_);
    // Swapping leaves the members empty, so a repeated call, such as the destructor's, finds
    // nothing to do. Joining happens without the lock, because a thread being joined may need it
    // to finish its callback.
    threads.swap(threads_);
    held.swap(held_);
  }
  for (auto& t : threads) {
    // The last reference to this object may go on one of its own threads.
    if (t.get_id() == std::this_thread::get_id())
      t.detach();
    else
      t.join();
  }
  // Dropped after the joins and outside the lock, as destroying a callback may run code of the
  // command it belongs to.
  held.clear();
}

}  // namespace tasven::test
