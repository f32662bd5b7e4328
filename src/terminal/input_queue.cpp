#include "terminal/input_queue.h"

#include <system_error>
#include <thread>

namespace tasven::terminal {

InputQueue::~InputQueue() {
  std::lock_guard lock(shared_->m);
  shared_->closed = true;
  shared_->cv.notify_all();
}

bool InputQueue::post(Job job) {
  std::lock_guard lock(shared_->m);
  if (!shared_->running) {
    try {
      std::thread([shared = shared_] { run(shared); }).detach();
    } catch (const std::system_error&) {
      return false;
    }
    shared_->running = true;
  }
  shared_->jobs.push_back(std::move(job));
  shared_->cv.notify_one();
  return true;
}

void InputQueue::run(const std::shared_ptr<Shared>& shared) {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(shared->m);
      shared->cv.wait(lock, [&] { return !shared->jobs.empty() || shared->closed; });
      if (shared->jobs.empty()) return;
      job = std::move(shared->jobs.front());
      shared->jobs.pop_front();
    }
    // A job that throws must not end the pane's input; its caller learns of the failure
    // through its own result.
    try {
      job();
    } catch (...) {
    }
    job = nullptr;  // what it held goes before the next wait, not at the next job
  }
}

}  // namespace tasven::terminal
