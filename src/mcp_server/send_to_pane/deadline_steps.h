#pragma once
// The deadline's step runners of send_to_pane: each waits for a step, a look or a pause no
// longer than the call's deadline allows.
#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "mcp_server/pane_ids.h"
#include "mcp_server/send_to_pane/phases.h"
#include "util/run_on.h"

namespace tasven::mcp::sending {

// What step_until's caller, its timer and its step share: the first to come resumes the caller.
template <class Handler, class Home, class Slot>
struct StepRace {
  using HomeType = Home;
  StepRace(Handler h, Home e, Slot s, boost::asio::steady_timer t)
      : handler(std::move(h)), caller_home(std::move(e)), caller_slot(s), timer(std::move(t)) {}
  std::mutex m;
  std::optional<Handler> handler;  // until the caller is resumed
  std::optional<Home> caller_home;  // counts as the caller's outstanding work until it is resumed
  Slot caller_slot;
  boost::asio::steady_timer timer;  // used on the caller's executor only
};

// Runs `step` (giving Expected<T>) on `context` (the blocking pool, or a pane's input queue)
// and resumes the caller with its result, or with nothing once `until` comes first: a step
// held up behind others, or slow on a busy machine, must not hold the call past its deadline.
// A step the caller stopped waiting for still runs to its end, and then hands its result to
// `late` on its own thread (a text it typed is taken back there). A cancelled caller resumes
// at once (throwing operation_aborted). Exactly one of the caller and `late` gets the result.
template <class T, class Context, class F, class Late>
boost::asio::awaitable<std::optional<Expected<T>>> step_until(Context* context, Clock::time_point until, F f,
                                                               Late late) {
  namespace asio = boost::asio;
  using Answer = std::optional<Expected<T>>;
  if (!context) co_return Answer(Expected<T>(fail("blocking task join failed: no pool for blocking work")));
  auto initiate = [context, until](auto handler, F step, Late late) {
    using Handler = decltype(handler);
    auto executor = asio::get_associated_executor(handler);
    auto home = asio::prefer(executor, asio::execution::outstanding_work.tracked);
    auto slot = asio::get_associated_cancellation_slot(handler);
    using Race = StepRace<Handler, decltype(home), decltype(slot)>;
    auto race = std::make_shared<Race>(std::move(handler), home, slot, asio::steady_timer(executor, until));
    // Resumes the caller unless it was resumed already; takes `answer` only then.
    auto resume = [](const std::shared_ptr<Race>& r, std::exception_ptr error, Answer& answer) {
      std::optional<Handler> h;
      std::optional<typename Race::HomeType> home;
      {
        std::lock_guard hold(r->m);
        if (!r->handler) return false;
        h.emplace(std::move(*r->handler));
        r->handler.reset();
        home.emplace(std::move(*r->caller_home));
        r->caller_home.reset();
      }
      // Posted, never run in place: the caller's slot is cleared on its own executor.
      asio::post(*home, [r, h = std::move(*h), error, answer = std::move(answer)]() mutable {
        if (r->caller_slot.is_connected()) r->caller_slot.clear();
        r->timer.cancel();
        std::move(h)(error, std::move(answer));
      });
      return true;
    };
    race->timer.async_wait([race, resume](boost::system::error_code) {
      Answer none;
      resume(race, nullptr, none);
    });
    if (slot.is_connected())
      slot.assign([race, resume](asio::cancellation_type) {
        Answer none;
        resume(race, std::make_exception_ptr(boost::system::system_error(asio::error::operation_aborted)), none);
      });
    auto job = [race, resume, step = std::move(step), late = std::move(late)]() mutable {
      Answer answer;
      try {
        answer.emplace(step());
      } catch (const std::exception& e) {
        answer.emplace(fail(std::string("blocking task join failed: ") + e.what()));
      } catch (...) {
        answer.emplace(fail("blocking task join failed: the step ended abnormally"));
      }
      if (!resume(race, nullptr, answer)) late(std::move(*answer));
    };
    if (!util::detail::hand_over(*context, std::move(job))) {
      Answer refused(Expected<T>(fail("blocking task join failed: no thread to run the step on")));
      resume(race, nullptr, refused);
    }
  };
  auto nothing_late = std::move(late);
  Answer answer = co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, Answer)>(
      std::move(initiate), asio::use_awaitable, std::move(f), std::move(nothing_late));
  co_return answer;
}

// A step that changes nothing: its late result is dropped.
template <class T, class Context, class F>
boost::asio::awaitable<std::optional<Expected<T>>> look_until(Context* context, Clock::time_point until, F f) {
  co_return co_await step_until<T>(context, until, std::move(f), [](Expected<T>) {});
}

// Pauses the calling coroutine until `until` (not at all once it has passed); cancellation of
// the caller ends the pause at once (by the operation_aborted that the awaitable machinery
// throws).
boost::asio::awaitable<void> pause_until(Clock::time_point until);

// Looks every `every` until `look` finds what it looks for, or until a look asked for at
// `until` or later has not. A look begun earlier (a reading of a full buffer on a busy machine
// takes seconds) may not show what changed meanwhile, so only such a look says "not by then".
// No look starts at or after `deadline`: the call's time is up.
template <class Look>
boost::asio::awaitable<Expected<bool>> look_every(Clock::time_point until, Clock::time_point deadline,
                                                  std::chrono::milliseconds every, Look look) {
  for (;;) {
    const auto asked_at = Clock::now();
    if (asked_at >= deadline) co_return false;
    Expected<bool> found = co_await look();
    if (!found || *found || asked_at >= until) co_return found;
    co_await pause_until(std::min(Clock::now() + every, until));
  }
}

// Runs a step that writes to the target on the target's input queue, behind the input asked
// for before it (a pane that does not read holds up its own writers only), until the deadline.
template <class T, class F, class Late>
boost::asio::awaitable<std::optional<Expected<T>>> write_step(HandOver& h, Clock::time_point until, F f, Late late) {
  std::shared_ptr<terminal::InputQueue> queue;
  {
    auto session = find_session(h.server.state->session_map, h.target);
    if (!session) co_return std::optional<Expected<T>>(Expected<T>(fail(step_error(h, session.error()))));
    queue = (*session)->input_queue;
  }
  auto done = co_await step_until<T>(queue.get(), until, std::move(f), std::move(late));
  if (done && !*done) *done = fail(step_error(h, done->error()));
  co_return done;
}

// A blocking step on the pool, waited for until the deadline: nothing when its time ran out.
template <class T, class F>
boost::asio::awaitable<std::optional<Expected<T>>> blocking_step(HandOver& h, F f) {
  auto done = co_await look_until<T>(h.server.state->blocking, h.deadline, std::move(f));
  if (done && !*done) *done = fail(step_error(h, done->error()));
  else if (done) h.pane_found = true;
  co_return done;
}

// A reading of the target through the pane readings, no longer waited for once `until` comes:
// its result, nothing for a reading refused, or `timed_out`. The caller's cancellation reaches
// the reading too.
template <class T, class F>
boost::asio::awaitable<std::optional<Expected<T>>> read_until(const HandOver& h, const std::string& key,
                                                               Clock::time_point until, F step, bool& timed_out) {
  namespace asio = boost::asio;
  auto executor = co_await asio::this_coro::executor;
  auto signal = std::make_shared<asio::cancellation_signal>();
  asio::steady_timer timer(executor, until);
  timer.async_wait([signal](boost::system::error_code ec) {
    if (!ec) signal->emit(asio::cancellation_type::terminal);
  });
  auto state = co_await asio::this_coro::cancellation_state;
  auto caller_slot = state.slot();
  if (caller_slot.is_connected()) caller_slot.assign([signal](asio::cancellation_type type) { signal->emit(type); });
  std::optional<Expected<T>> out;
  timed_out = false;
  try {
    auto reading = h.server.state->readings->read<T>(h.server.client, h.target, key, std::move(step));
    auto spawned = asio::co_spawn(executor, std::move(reading), asio::bind_cancellation_slot(signal->slot(), asio::use_awaitable));
    out = co_await std::move(spawned);
  } catch (const boost::system::system_error& e) {
    if (e.code() != asio::error::operation_aborted) throw;
    timed_out = true;
  }
  timer.cancel();
  if (caller_slot.is_connected()) caller_slot.clear();
  // A cancellation handed on to the reading may still be on its way to it, holding the signal.
  asio::post(executor, [signal] {});
  auto after = co_await asio::this_coro::cancellation_state;
  if (after.cancelled() != asio::cancellation_type::none) throw boost::system::system_error(asio::error::operation_aborted);
  co_return out;
}

}  // namespace tasven::mcp::sending
