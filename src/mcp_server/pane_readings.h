#pragma once
// Where the pane tools read a pane's output: on threads of their own, apart from the blocking
// pool. A reading plays the pane's output in the screen reader, which output that stalls the
// emulator keeps busy for its whole time limit; terminal starts, pane wiring and the tools'
// other steps must never wait behind that. A pane is read by one reading at a time; the calls
// that ask for the same reading of a pane while one waits to start are all answered by it;
// the readings running at once and the calls waiting are bounded.
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/expected.h"

namespace tasven::mcp {

class PaneReadings {
 public:
  struct Bounds {
    // Readings running at once: each is a reader process that may keep a core busy for its
    // whole time limit.
    unsigned readers = 2;
    // Calls waiting for a reading, started or not. One past it fails at once: what it would
    // wait for is readings that cannot start for a long while.
    size_t waiting_calls = 256;
  };

  explicit PaneReadings(Bounds bounds);
  ~PaneReadings();
  PaneReadings(const PaneReadings&) = delete;
  PaneReadings& operator=(const PaneReadings&) = delete;

  // The program's readings: every MCP server shares them, so that the calls of every client
  // to one pane share its readings. Never destroyed.
  static std::shared_ptr<PaneReadings> shared();

  // Runs `step` (which gives Expected<T>) as a reading of `pane` and resumes the caller with
  // its result. A call for the same `key` and T whose reading of this pane has not started
  // yet takes that reading's result instead of asking for one of its own; a reading already
  // running began before the call and is not taken. A step that throws gives "blocking task
  // join failed: " and its text. Past the bound on waiting calls, fails at once. Like a step
  // on a pool, a reading runs to its end when its callers are cancelled.
  template <class T, class F>
  boost::asio::awaitable<Expected<T>> read(std::string pane, std::string key, F step);

  // The text of the failure past the bound.
  std::string too_many_text() const;

 private:
  // One reading, waiting to start or running, and how many calls wait for it.
  struct Reading {
    std::string key;
    std::type_index type;
    size_t calls = 0;
    std::shared_ptr<void> callers;  // Callers<T> of the reading's T
    std::function<void()> run;      // runs the step and resumes every caller with its result
  };
  template <class T>
  struct Callers {
    std::vector<std::function<void(const Expected<T>&)>> resume;
  };
  struct PaneQueue {
    bool running = false;
    std::deque<std::shared_ptr<Reading>> waiting;
  };

  // Both under lock_.
  std::shared_ptr<Reading> waiting_reading(PaneQueue& queue, const std::string& key, std::type_index type);
  void start_next(const std::string& pane, PaneQueue& queue);
  void finished(const std::string& pane, const Reading& reading);

  const Bounds bounds_;
  std::mutex lock_;
  std::map<std::string, PaneQueue> panes_;
  size_t calls_ = 0;
  // Joined by the destructor while the members above are still there.
  boost::asio::thread_pool pool_;
};

template <class T, class F>
boost::asio::awaitable<Expected<T>> PaneReadings::read(std::string pane, std::string key, F step) {
  namespace asio = boost::asio;
  auto initiate = [this, &pane, &key](auto handler, F step) {
    // The caller's executor counts the reading as outstanding work until the caller resumes.
    auto home = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
    auto parts = std::make_shared<std::pair<decltype(handler), decltype(home)>>(std::move(handler), std::move(home));
    // Posted, never run in place: a refusal resumes from inside the caller's own initiation.
    auto resume = [parts](const Expected<T>& result) {
      asio::post(parts->second, [parts, result]() mutable { std::move(parts->first)(std::move(result)); });
    };
    std::unique_lock hold(lock_);
    if (calls_ >= bounds_.waiting_calls) {
      hold.unlock();
      resume(fail(too_many_text()));
      return;
    }
    PaneQueue& queue = panes_[pane];
    auto reading = waiting_reading(queue, key, typeid(T));
    if (!reading) {
      auto callers = std::make_shared<Callers<T>>();
      reading = std::make_shared<Reading>(Reading{key, typeid(T), 0, callers, {}});
      reading->run = [callers, step = std::move(step)]() mutable {
        Expected<T> result = fail("blocking task join failed: the step ended abnormally");
        try {
          result = step();
        } catch (const std::exception& e) {
          result = fail(std::string("blocking task join failed: ") + e.what());
        } catch (...) {
        }
        for (const auto& r : callers->resume) r(result);
      };
      queue.waiting.push_back(reading);
    }
    std::static_pointer_cast<Callers<T>>(reading->callers)->resume.push_back(std::move(resume));
    ++reading->calls;
    ++calls_;
    if (!queue.running) start_next(pane, queue);
  };
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Expected<T>)>(
      std::move(initiate), asio::use_awaitable, std::move(step));
}

}  // namespace tasven::mcp
