#pragma once
// The one thread that writes a pane's input, and the order in which the writes reach it.
//
// A write to a terminal waits while the program in it does not read (PaneWriter::kDeadline).
// Each pane's writes therefore run on a thread of that pane's own: a pane that stops reading
// holds up writes to itself only, never the serial worker of the synchronous commands, the
// blocking pool (terminal starts, pane tool steps) or the threads that serve the page's
// files, which every other pane and every new terminal need. One thread per pane also keeps
// the order: the user's keys and a hand-over's text reach the pane in the order they were
// asked for, and a step on the queue sees every key queued before it.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace tasven::terminal {

class InputQueue {
 public:
  using Job = std::function<void()>;

  InputQueue() = default;
  // The thread runs what is still queued, then ends; nothing waits for it here (this may run
  // on that very thread, when a job held the last reference).
  ~InputQueue();
  InputQueue(const InputQueue&) = delete;
  InputQueue& operator=(const InputQueue&) = delete;

  // Queues `job` behind every job posted before it; jobs run one at a time. The thread starts
  // with the first job. False, with the job dropped, when no thread can be started.
  bool post(Job job);

 private:
  struct Shared {
    std::mutex m;
    std::condition_variable cv;
    std::deque<Job> jobs;
    bool closed = false;
    bool running = false;
  };
  static void run(const std::shared_ptr<Shared>& shared);

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace tasven::terminal
