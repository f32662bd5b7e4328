#pragma once
// Where the pane tools read a pane's output: on the runtime's pane readers, apart from the
// blocking pool. A reading plays the pane's output in the screen reader, which output that
// stalls the emulator keeps busy for its whole time limit; terminal starts, pane wiring and the
// tools' other steps must never wait behind that. A pane is read by one reading at a time; the
// calls that ask for the same reading of a pane while one waits to start are all answered by
// it. The calls each client has waiting are bounded, so that one client's readings cannot
// refuse another's; a call whose caller is cancelled (its client went away) leaves at once,
// and a reading that nobody waits for any more is not started.
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "util/expected.h"

namespace tasven::mcp {

class PaneReadings : public std::enable_shared_from_this<PaneReadings> {
 public:
  struct Bounds {
    // Calls of one client waiting for a reading, started or not. One past it is refused at
    // once: what it would wait for is readings that cannot start for a long while.
    size_t waiting_calls = 256;
  };

  // Readings run on `readers`, whose threads bound how many run at once: each is a reader
  // process that may keep a core busy for its whole time limit. The pool must outlive every
  // reading handed to it.
  PaneReadings(boost::asio::thread_pool& readers, Bounds bounds);
  PaneReadings(const PaneReadings&) = delete;
  PaneReadings& operator=(const PaneReadings&) = delete;

  // Runs `step` (which gives Expected<T>) as a reading of `pane` for `client` and resumes the
  // caller with its result; nothing (no reading asked for) when the client already has its
  // bound of calls waiting, whose text is refused_text(). A call for the same `key` and T
  // whose reading of this pane has not started yet takes that reading's result instead of
  // asking for one of its own; a reading already running began before the call and is not
  // taken. A step that throws gives "blocking task join failed: " and its text. A cancelled
  // caller resumes at once (throwing operation_aborted); a running reading runs to its end.
  template <class T, class F>
  boost::asio::awaitable<std::optional<Expected<T>>> read(std::string client, std::string pane, std::string key,
                                                          F step);

  // Why a call was refused.
  std::string refused_text() const;

 private:
  struct Caller {
    explicit Caller(std::string c) : client(std::move(c)) {}
    virtual ~Caller() = default;
    // Resumes the caller as cancelled; under no lock.
    virtual void abandoned() = 0;
    std::string client;
    bool done = false;  // answered or abandoned; under lock_
  };
  template <class T>
  struct CallerOf : Caller {
    using Caller::Caller;
    void abandoned() override { resume(std::make_exception_ptr(boost::system::system_error(boost::asio::error::operation_aborted)), {}); }
    std::function<void(std::exception_ptr, std::optional<Expected<T>>)> resume;
  };
  // One reading, waiting to start or running, and the calls that wait for it.
  struct Reading {
    std::string key;
    std::type_index type;
    std::vector<std::shared_ptr<Caller>> callers;
    std::function<void()> run;  // runs the step and answers every caller still waiting
  };
  struct PaneQueue {
    bool running = false;
    std::deque<std::shared_ptr<Reading>> waiting;
  };

  // Under lock_: whether the client may add a call, and the counts of a call that joins or leaves.
  bool admit(const std::string& client);
  void leave(const Caller& caller);
  std::shared_ptr<Reading> waiting_reading(PaneQueue& queue, const std::string& key, std::type_index type);
  void start_next(PaneQueue& queue);
  // Takes the callers still waiting for `reading` (they are answered by the one who took them).
  std::vector<std::shared_ptr<Caller>> finish(const std::string& pane, Reading& reading);
  // A caller cancelled before its answer: it leaves, and so does a reading nobody waits for.
  void abandon(const std::string& pane, const std::shared_ptr<Reading>& reading, const std::shared_ptr<Caller>& caller);

  boost::asio::thread_pool& readers_;
  const Bounds bounds_;
  std::mutex lock_;
  std::map<std::string, PaneQueue> panes_;
  std::map<std::string, size_t> client_calls_;
};

template <class T, class F>
boost::asio::awaitable<std::optional<Expected<T>>> PaneReadings::read(std::string client, std::string pane,
                                                                      std::string key, F step) {
  namespace asio = boost::asio;
  using Answer = std::optional<Expected<T>>;
  auto initiate = [this, &client, &pane, &key](auto handler, F step) {
    // The caller's executor counts the reading as outstanding work until the caller resumes.
    auto home = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto parts = std::make_shared<std::tuple<decltype(handler), decltype(home), decltype(slot)>>(
        std::move(handler), std::move(home), slot);
    auto caller = std::make_shared<CallerOf<T>>(client);
    // Posted, never run in place: a refusal resumes from inside the caller's own initiation,
    // and the caller's cancellation slot is cleared on the caller's executor.
    caller->resume = [parts](std::exception_ptr error, Answer answer) {
      auto home = std::get<1>(*parts);
      asio::post(home, [parts, error, answer = std::move(answer)]() mutable {
        auto& [handler, executor, cancel_slot] = *parts;
        if (cancel_slot.is_connected()) cancel_slot.clear();
        std::move(handler)(error, std::move(answer));
      });
    };
    std::unique_lock hold(lock_);
    if (!admit(caller->client)) {
      hold.unlock();
      caller->resume(nullptr, std::nullopt);
      return;
    }
    PaneQueue& queue = panes_[pane];
    auto reading = waiting_reading(queue, key, typeid(T));
    if (!reading) {
      reading = std::make_shared<Reading>(Reading{key, typeid(T), {}, {}});
      reading->run = [self = shared_from_this(), pane, r = std::weak_ptr<Reading>(reading),
                      step = std::move(step)]() mutable {
        Expected<T> result = fail("blocking task join failed: the step ended abnormally");
        try {
          result = step();
        } catch (const std::exception& e) {
          result = fail(std::string("blocking task join failed: ") + e.what());
        } catch (...) {
        }
        auto reading = r.lock();
        if (!reading) return;
        for (const auto& c : self->finish(pane, *reading)) static_cast<CallerOf<T>&>(*c).resume(nullptr, result);
      };
      queue.waiting.push_back(reading);
    }
    reading->callers.push_back(caller);
    if (slot.is_connected()) {
      slot.assign([self = shared_from_this(), pane, weak = std::weak_ptr<Reading>(reading),
                   c = std::weak_ptr<Caller>(caller)](asio::cancellation_type) {
        auto r = weak.lock();
        auto me = c.lock();
        if (r && me) self->abandon(pane, r, me);
      });
    }
    if (!queue.running) start_next(queue);
  };
  std::optional<Answer> answer;
  answer.emplace(co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, Answer)>(
      std::move(initiate), asio::use_awaitable, std::move(step)));
  co_return std::move(*answer);
}

}  // namespace tasven::mcp
